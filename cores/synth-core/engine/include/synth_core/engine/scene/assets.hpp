#pragma once

#include "dsp_core/memory/shared.hpp"
#include "synth_core/engine/scene/scene_error.hpp"
#include "synth_core/signal/instrument/sample_data.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct evp_md_ctx_st;

namespace synth_core::instrument {
struct InstrumentSpec;
}

// A scene names its content by SHA-256 digests: of its external files, of each piece of
// planar sample data (so that equal data are stored once), and of its whole canonical
// encoding (its identity).
namespace synth_core::scene {

using Digest = std::array<uint8_t, 32>;

// One SHA-256 computation fed in pieces.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const uint8_t> bytes);
    // The digest of everything fed so far; the computation is then finished.
    Digest finish();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

Digest sha256(std::span<const uint8_t> bytes);

// The scene identity: the digest of the canonical bytes, with no prefix.
inline Digest scene_identity(std::span<const uint8_t> bytes) {
    return sha256(bytes);
}

struct FileDigest {
    Digest digest{};
    uint64_t size = 0; // bytes
    bool operator==(const FileDigest&) const = default;
};

// Streams the file through one 65536-byte buffer. A file that cannot be opened or read
// gives error 35 with the system's text; a size past the u64 range gives 27.
std::expected<FileDigest, SceneError> hash_external_file(const std::string& path);

// SHA-256 of "dorvel-planar-pcm-v1", a zero byte, the rate (u32) and the frame count (u64),
// then every sample of the first channel and of the second (when it holds any) as the
// little-endian bytes of its binary32 pattern.
Digest planar_pcm_digest(const instrument::SampleData& data);

// Every distinct piece of sample data of one scene under a dense index, in the order of
// registration. Data are known by their identity (the address of their first channel) and
// by their content's digest: equal content held twice gets one index.
class SceneAssetTable {
public:
    static constexpr std::size_t MAX_ENTRIES = 65535;

    // The index of the data, registering them when new. Fails with 27 when a new, distinct
    // piece would pass the table's limit.
    std::expected<uint32_t, SceneError>
    register_data(const dsp_core::memory::Shared<instrument::SampleData>& data);
    // The sample data of one track's instrument: a sampler's data, a resident piano's layers,
    // a streamed piano's file prefixes, in order.
    std::expected<void, SceneError> register_instrument(const instrument::InstrumentSpec& spec);
    // 28 for data never registered.
    std::expected<uint32_t, SceneError> index_of(const instrument::SampleData& data) const;

    const std::vector<dsp_core::memory::Shared<instrument::SampleData>>& entries() const noexcept {
        return entries_;
    }
    // How many planar digests registration has computed.
    uint64_t digests_computed() const noexcept { return digests_computed_; }

private:
    std::vector<dsp_core::memory::Shared<instrument::SampleData>> entries_;
    std::map<const float*, uint32_t> by_identity_;
    std::map<Digest, uint32_t> by_digest_;
    uint64_t digests_computed_ = 0;
};

} // namespace synth_core::scene
