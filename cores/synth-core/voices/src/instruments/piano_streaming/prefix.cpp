/*
 * Loads the opening frames of a piano sample into memory as two float channels, for playback to
 * start from. The declared metadata, the requested length and the caller's limits are all checked
 * before the file is opened, so a bad request costs no file access and no large allocation. The
 * file must then agree with the metadata on rate and channel count, and packets are read until the
 * prefix is full. A file that ends early is an error, never a shorter prefix.
 */
#include "synth_core/voices/instruments/piano_streaming/prefix.hpp"

#include "audio_file.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "base_core/arith.hpp"

namespace synth_core::instruments::piano_streaming {

using engine::OfflineRenderError;
using piano::AssetMetadata;

namespace {

constexpr uint64_t PREFIX_FRAME_BYTES = 8; // two f32

std::unexpected<OfflineRenderError> refused(std::string text) {
    return std::unexpected(OfflineRenderError::invalid_input(std::move(text)));
}

std::unexpected<OfflineRenderError> undecodable(std::string text) {
    return std::unexpected(OfflineRenderError{OfflineRenderError::DecodeError{std::move(text)}});
}


} // namespace

// The same rounded-up quarter second that the bank demands of each asset when it is created: 44100
// Hz gives 11025 frames, 11025 Hz gives 2757. The two formulas must stay equal, or a prefix
// accepted here could be refused there.
std::expected<uint64_t, OfflineRenderError> attack_prefix_frames(uint32_t sample_rate) {
    if (sample_rate < MIN_SOURCE_RATE || sample_rate > MAX_SOURCE_RATE) {
        return refused("streamed piano source rate " + std::to_string(sample_rate) +
                       " is outside " + std::to_string(MIN_SOURCE_RATE) +
                       "..=" + std::to_string(MAX_SOURCE_RATE));
    }
    return (uint64_t{sample_rate} + 3) / 4;
}

std::expected<void, OfflineRenderError> check_asset(const AssetMetadata& metadata) {
    if (auto frames = attack_prefix_frames(metadata.sample_rate); !frames) {
        return std::unexpected(frames.error());
    }
    if (metadata.channels == 0) {
        return refused("streamed piano asset has zero channels");
    }
    if (metadata.total_frames == 0) {
        return refused("streamed piano asset has zero total frames");
    }
    return {};
}

namespace prefix {

std::expected<dsp_core::memory::Shared<instrument::SampleData>, OfflineRenderError>
load_attack_prefix(const std::string& path, const AssetMetadata& metadata, uint64_t requested,
                   uint64_t frame_limit, uint64_t byte_limit) {
    if (auto checked = check_asset(metadata); !checked) {
        return std::unexpected(checked.error());
    }
    // Reading the value without a test is allowed because check_asset has just accepted this same
    // rate.
    const uint64_t minimum = *attack_prefix_frames(metadata.sample_rate);
    if (requested < minimum) {
        return refused("piano attack request has " + std::to_string(requested) + " frames; at " +
                       std::to_string(metadata.sample_rate) + " Hz at least " +
                       std::to_string(minimum) + " frames are required");
    }
    // One frame beyond the request is loaded so that interpolation at the last requested frame has
    // a neighbour. Unchecked, the largest 64-bit request would wrap to 0 and pass the tests that
    // follow.
    uint64_t needed = 0;
    if (__builtin_add_overflow(requested, uint64_t{1}, &needed)) {
        return refused("piano attack-prefix frame count overflow");
    }
    // The extra frame must exist too: a request for 11025 frames needs 11026, so an asset of
    // exactly 11025 is refused.
    if (needed > metadata.total_frames) {
        return refused("piano attack prefix plus interpolation guard needs " +
                       std::to_string(needed) + " frames but metadata declares " +
                       std::to_string(metadata.total_frames));
    }
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(needed, PREFIX_FRAME_BYTES, &bytes)) {
        return refused("piano attack-prefix byte count overflow");
    }
    // Both limits are inclusive and count the extra frame: 11026 frames take 88208 bytes.
    if (needed > frame_limit || bytes > byte_limit) {
        return refused("piano attack prefix needs " + std::to_string(needed) + " frames/" +
                       std::to_string(bytes) + " bytes but limits are " +
                       std::to_string(frame_limit) + "/" + std::to_string(byte_limit));
    }

    auto opened = AudioFile::open(path);
    if (!opened) {
        if (opened.error().kind == AudioFile::OpenError::Kind::Io) {
            return std::unexpected(
                OfflineRenderError{OfflineRenderError::IoError{opened.error().text}});
        }
        return undecodable("prefix probe failed: " + opened.error().text);
    }
    AudioFile& file = *opened;
    // libsndfile always reports a rate and a channel count.
    if (file.sample_rate() != metadata.sample_rate || file.channels() != metadata.channels) {
        return undecodable(
            "piano asset metadata mismatch: expected " + std::to_string(metadata.sample_rate) +
            " Hz/" + std::to_string(metadata.channels) + " channels, container reports Some(" +
            std::to_string(file.sample_rate()) + ") Hz/Some(" + std::to_string(file.channels()) +
            ") channels");
    }

    // Both channels sized once and filled packet by packet.
    std::vector<float> left(needed);
    std::vector<float> right(needed);
    const uint16_t channels = file.channels();
    // A mono file gives its one channel to both sides. With more than two channels, the first two
    // are used and the rest skipped.
    const size_t second = channels >= 2 ? 1 : 0;
    // Room for a full packet in every channel. The channel count is not zero here, as it equals
    // the checked metadata, so an empty packet can only mean the end of the file.
    std::vector<float> packet(AudioFile::PACKET_FRAMES * channels);
    uint64_t filled = 0;
    while (filled < needed) {
        auto frames = file.read_packet(packet);
        if (!frames) {
            // Unlike a failed open, a read failure at this point is returned as a decode error;
            // only the wording tells the two causes apart.
            const bool io = frames.error().kind == AudioFile::ReadError::Kind::Io;
            return undecodable(
                (io ? "piano prefix packet failed: " : "piano prefix decode failed: ") +
                frames.error().text);
        }
        // Also what ends the loop when the file holds fewer frames than its metadata declares.
        if (*frames == 0) {
            return undecodable("piano prefix truncated at " + std::to_string(filled) + " of " +
                               std::to_string(needed) + " frames");
        }
        // Cuts the last packet to what is still needed: 11026 frames take 4096, 4096 and then
        // 2834. Without it the writes would run past both vectors.
        const uint64_t count = std::min<uint64_t>(*frames, needed - filled);
        const float* frame = packet.data();
        for (uint64_t i = 0; i < count; ++i, frame += channels) {
            // A float file can store NaN or infinity; such samples become silence here, before
            // they reach the voices.
            left[filled + i] = base_core::finite_or(frame[0], 0.0f);
            right[filled + i] = base_core::finite_or(frame[second], 0.0f);
        }
        filled += count;
    }
    // The result holds the requested frames plus the extra one.
    return instrument::SampleData::from_channels(std::move(left), std::move(right),
                                                 metadata.sample_rate);
}

} // namespace prefix

} // namespace synth_core::instruments::piano_streaming
