#pragma once

#include <cstdint>
#include <string>
#include <variant>

// The audio error of the render path: the offline render, sample data and the steps around
// them that decode and write audio files.
namespace synth_core::engine {

struct OfflineRenderError {
    struct IoError {
        std::string text;
        bool operator==(const IoError&) const = default;
    };
    struct DecodeError {
        std::string text;
        bool operator==(const DecodeError&) const = default;
    };
    struct EncodeError {
        std::string text;
        bool operator==(const EncodeError&) const = default;
    };
    struct UnsupportedSampleRate {
        uint32_t rate = 0;
        bool operator==(const UnsupportedSampleRate&) const = default;
    };
    struct InvalidInput {
        std::string text;
        bool operator==(const InvalidInput&) const = default;
    };
    struct AllocationFailed {
        std::string context;
        uint64_t requested_bytes = 0;
        bool operator==(const AllocationFailed&) const = default;
    };
    struct BackendUnavailable {
        std::string text;
        bool operator==(const BackendUnavailable&) const = default;
    };

    // The alternative's index is the error's tag.
    std::variant<IoError, DecodeError, EncodeError, UnsupportedSampleRate, InvalidInput,
                 AllocationFailed, BackendUnavailable>
        cause;

    static OfflineRenderError invalid_input(std::string text) {
        return OfflineRenderError{InvalidInput{std::move(text)}};
    }

    uint32_t tag() const noexcept { return static_cast<uint32_t>(cause.index()); }
    // "invalid input: ...", "audio allocation failed for ... (N bytes requested)", ...
    std::string message() const;

    bool operator==(const OfflineRenderError&) const = default;
};

} // namespace synth_core::engine
