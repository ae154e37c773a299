/*
 * Gives sample data a stable index by content and computes the SHA-256 digests that this rests on.
 * A lookup first tries the address of the left channel, which costs no hashing, and falls back to
 * a digest of the rate, length and samples. Registering an instrument walks its sample handles
 * through that same path, while index_of accepts only addresses already recorded. External files
 * are hashed separately, as raw bytes read in blocks.
 */
#include "synth_core/engine/scene/assets.hpp"

#include "little_endian.hpp"

#include "synth_core/voices/instrument/contract/factory.hpp"

#include "base_core/check.hpp"
#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"
#include "base_core/overloaded.hpp"

#include <openssl/evp.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace synth_core::scene {

void Sha256::Free::operator()(evp_md_ctx_st* context) const noexcept {
    EVP_MD_CTX_free(context);
}

// Allocation and start are both checked here, so update and finish can count on a running digest.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    base_core::check(context_ != nullptr, "digest context allocation");
    base_core::check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1,
                     "SHA-256 digest start");
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

// An empty span may carry a null pointer, so it never reaches OpenSSL. Skipping it does not alter
// the digest.
void Sha256::update(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    base_core::check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1,
                     "SHA-256 digest update");
}

// Ends the computation: OpenSSL accepts no further update on this context without a new start, so
// call it once, last.
Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    base_core::check(EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1 &&
                         length == digest.size(),
                     "SHA-256 digest end");
    return digest;
}

Digest sha256(std::span<const uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::expected<FileDigest, SceneError> hash_external_file(const std::string& path) {
    const auto io_error = [](int code) {
        return std::unexpected(SceneError::of(SceneError::Code::Io, std::strerror(code)));
    };
    // Opened without waiting, and only as a regular file within the asset size limit.
    auto opened =
        base_core::input_file::open_input(path, base_core::input_limits::SCENE_ASSET_BYTES);
    if (!opened) {
        const base_core::input_file::InputFileError& error = opened.error();
        // Something that is neither a regular file nor a directory is reported as EINVAL. A
        // directory keeps its own error code, as do other failures to open.
        return io_error(error.kind == base_core::input_file::InputFileError::NotRegular &&
                                error.error != std::errc::is_a_directory
                            ? EINVAL
                            : error.error.value());
    }
    std::vector<uint8_t> buffer(65536);
    Sha256 hash;
    FileDigest result;
    for (;;) {
        const ssize_t read = ::read(opened->fd.get(), buffer.data(), buffer.size());
        // A signal cut the read short before any data came; nothing is lost by trying again.
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return io_error(errno);
        }
        const auto got = static_cast<std::size_t>(read);
        // A read of zero bytes marks the end of the file. An empty file thus gives size 0 and the
        // digest of no bytes.
        if (got == 0) {
            break;
        }
        // Compared by subtraction, since adding first could wrap round and hide the overflow.
        if (result.size > std::numeric_limits<uint64_t>::max() - got) {
            return std::unexpected(SceneError::of(SceneError::Code::Limit));
        }
        result.size += got;
        hash.update({buffer.data(), got});
    }
    result.digest = hash.finish();
    return result;
}

namespace {

// Callers name T outright, so the width fed to the digest does not hang on the type of the
// argument.
template <typename T> void feed_le(Sha256& hash, T value) {
    hash.update(little_endian(value));
}

void feed_samples(Sha256& hash, const std::vector<float>& samples) {
    // Fed in pieces through a small buffer: the samples' own bytes would follow the machine's
    // order, the message's are little-endian.
    std::array<uint8_t, 4096> chunk{};
    std::size_t used = 0;
    for (const float sample : samples) {
        // The exact bits are hashed, so 0.0 and -0.0 give different digests although they compare
        // equal.
        for (const uint8_t byte : little_endian(std::bit_cast<uint32_t>(sample))) {
            chunk[used++] = byte;
        }
        // 4096 is a multiple of 4, so the buffer fills exactly at the end of a sample, after 1024
        // of them. With 1500 samples, one full chunk is fed here and the other 476 leave 1904
        // bytes for the last update.
        if (used == chunk.size()) {
            hash.update(chunk);
            used = 0;
        }
    }
    hash.update({chunk.data(), used});
}

} // namespace

// The order and widths of these fields define the digest: prefix, 32-bit rate, 64-bit frame count,
// then the whole left channel and the whole right. A change to any of them gives the same audio a
// different digest.
Digest planar_pcm_digest(const instrument::SampleData& data) {
    static constexpr char PREFIX[] = "dorvel-planar-pcm-v1";
    Sha256 hash;
    hash.update({reinterpret_cast<const uint8_t*>(PREFIX), sizeof(PREFIX)}); // with its zero
    feed_le<uint32_t>(hash, data.sample_rate);
    feed_le<uint64_t>(hash, data.frames());
    feed_samples(hash, data.left);
    feed_samples(hash, data.right);
    return hash.finish();
}

// Returns the existing index when the buffer address or the content is already known, and
// otherwise appends an entry. The handle must not be null.
std::expected<uint32_t, SceneError>
SceneAssetTable::register_data(const dsp_core::memory::Shared<instrument::SampleData>& data) {
    base_core::check(!data.is_null(), "registered sample data");
    const float* identity = data->left.data();
    if (const auto known = by_identity_.find(identity); known != by_identity_.end()) {
        return known->second;
    }
    const Digest digest = planar_pcm_digest(*data);
    // Counts full hashes, so a hit by address leaves it unchanged.
    ++digests_computed_;
    if (const auto same = by_digest_.find(digest); same != by_digest_.end()) {
        by_identity_.emplace(identity, same->second);
        return same->second;
    }
    // Checked after both lookups, so a full table still resolves samples it already has.
    if (entries_.size() >= MAX_ENTRIES) {
        return std::unexpected(SceneError::of(SceneError::Code::Limit));
    }
    // The index is the entry's position, so entries must not be removed or reordered once one has
    // been given out.
    const auto index = static_cast<uint32_t>(entries_.size());
    entries_.push_back(data);
    by_digest_.emplace(digest, index);
    by_identity_.emplace(identity, index);
    return index;
}

// Stops at the first failure, and samples added before it stay registered. Models other than
// sampler and piano have nothing to add here and succeed.
std::expected<void, SceneError>
SceneAssetTable::register_instrument(const instrument::InstrumentSpec& spec) {
    const auto add = [this](const dsp_core::memory::Shared<instrument::SampleData>& data)
        -> std::expected<void, SceneError> {
        // A missing sample counts as nothing to do; register_data would fail its check on it.
        if (data.is_null()) {
            return {};
        }
        auto index = register_data(data);
        if (!index) {
            return std::unexpected(std::move(index.error()));
        }
        return {};
    };
    if (const auto* sampler = std::get_if<instrument::spec::Sampler>(&spec.model)) {
        return add(sampler->samples);
    }
    const auto* piano = std::get_if<instrument::spec::Piano>(&spec.model);
    if (piano == nullptr) {
        return {};
    }
    if (const auto* resident = piano->bank.resident(); resident != nullptr && resident->layers) {
        for (const auto& layer : *resident->layers) {
            if (auto added = add(layer.samples); !added) {
                return added;
            }
        }
    }
    // For streamed assets, just the prefix held in each asset is registered.
    if (const auto* streamed = piano->bank.streamed(); streamed != nullptr && streamed->assets) {
        for (const auto& asset : *streamed->assets) {
            if (auto added = add(asset.prefix); !added) {
                return added;
            }
        }
    }
    return {};
}

// Looks up by address alone and never hashes. An equal copy in another buffer is refused as
// Noncanonical until it has been registered itself.
std::expected<uint32_t, SceneError>
SceneAssetTable::index_of(const instrument::SampleData& data) const {
    if (const auto known = by_identity_.find(data.left.data()); known != by_identity_.end()) {
        return known->second;
    }
    return std::unexpected(SceneError::of(SceneError::Code::Noncanonical));
}

} // namespace synth_core::scene
