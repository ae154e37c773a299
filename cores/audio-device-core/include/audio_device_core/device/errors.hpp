#pragma once

#include "audio_device_core/device/engine/output_engine.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace audio_device_core::device {

// A failure of the audio output itself: its device, its stream or the start-up wait.
struct AudioError {
    enum class Kind : uint8_t {
        Device = 0,        // "audio device error: " + text
        Stream = 1,        // "audio stream error: " + text
        StartTimedOut = 2, // "audio stream start timed out after " + milliseconds + " ms"
    };

    Kind kind = Kind::Stream;
    std::string text;          // Device and Stream
    uint64_t milliseconds = 0; // StartTimedOut

    static AudioError device(std::string text);
    static AudioError stream(std::string text);
    static AudioError start_timed_out(uint64_t milliseconds);

    std::string message() const;
    bool operator==(const AudioError&) const = default;
};

// The error of starting an output: the prepared output's set-up error passed through with
// its own number (0..6), or the audio output's own error (7).
struct OutputError {
    static constexpr uint32_t AUDIO = 7;

    std::variant<engine::OutputSetupError, AudioError> error;

    OutputError(engine::OutputSetupError setup) : error(std::move(setup)) {}
    OutputError(AudioError audio) : error(std::move(audio)) {}

    uint32_t number() const noexcept;
    std::string message() const;
    bool operator==(const OutputError&) const = default;
};

} // namespace audio_device_core::device
