#pragma once

#include "score_audio_core/plan/offline.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

// WAV export: rendered audio written as a 16-bit PCM RIFF WAVE file (mono or stereo, a
// 44-byte header, interleaved little-endian samples). Full scale maps to +-32767.
namespace score_audio_core::plan {

// The audio file error.
struct WavError {
    struct Io {
        std::error_code error;
        bool operator==(const Io&) const = default;
    };
    struct Decode {
        std::string text;
        bool operator==(const Decode&) const = default;
    };
    struct Encode {
        std::string text;
        bool operator==(const Encode&) const = default;
    };
    struct UnsupportedChannelLayout {
        std::string text;
        bool operator==(const UnsupportedChannelLayout&) const = default;
    };
    struct InvalidInput {
        std::string text;
        bool operator==(const InvalidInput&) const = default;
    };
    struct Limit {
        std::string what;
        uint64_t value = 0;
        uint64_t limit = 0;
        bool operator==(const Limit&) const = default;
    };
    struct AllocationFailed {
        std::string what;
        uint64_t requested_bytes = 0;
        bool operator==(const AllocationFailed&) const = default;
    };
    struct BackendUnavailable {
        std::string text;
        bool operator==(const BackendUnavailable&) const = default;
    };

    std::variant<Io, Decode, Encode, UnsupportedChannelLayout, InvalidInput, Limit,
                 AllocationFailed, BackendUnavailable>
        cause;

    uint32_t tag() const noexcept { return static_cast<uint32_t>(cause.index()); }
    // "io error: ...", "encode failed: ...", "unsupported channel layout: ...",
    // "invalid input: ...", "audio ... exceeds its limit (... > ...)", ...
    std::string message() const;

    bool operator==(const WavError&) const = default;
};

inline constexpr std::size_t WAV_HEADER_BYTES = 44;
// The most sample bytes a RIFF size field can describe beside the header.
inline constexpr uint64_t MAX_WAV_DATA_BYTES = 0xFFFFFFFFull - (WAV_HEADER_BYTES - 8);

// A sample as written: clamped to -1..=1, times 32767, truncated toward zero; NaN gives 0.
int16_t wav_sample(float x) noexcept;

// The 44 header bytes of a 16-bit PCM file.
std::array<uint8_t, WAV_HEADER_BYTES> wav_header(uint16_t channels, uint32_t sample_rate,
                                                 uint32_t data_bytes) noexcept;

// Writes the audio to `path` (created or replaced). Only mono and stereo with a sample rate
// and whole frames are written; a failure after the file was created leaves it behind.
std::expected<void, WavError> write_wav_pcm16(const std::filesystem::path& path,
                                              const RenderedAudio& audio);

// write_wav_pcm16 with the render's error texts: no whole frame is "there is nothing to play
// yet" (nothing written); a file-system failure keeps its kind.
std::expected<void, RenderError> export_wav(const RenderedAudio& audio,
                                            const std::filesystem::path& path);

} // namespace score_audio_core::plan
