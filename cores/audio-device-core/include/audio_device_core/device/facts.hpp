#pragma once

#include <cstdint>
#include <string>

namespace audio_device_core::device {

// What the worker reports once the stream plays.
struct StreamFacts {
    std::string label;          // the device's name, else the requested name, else "default"
    uint32_t sample_rate = 0;   // Hz
    uint32_t buffer_frames = 0; // the negotiated frames per buffer
    uint16_t channels = 0;      // the device's channel count, at least 1

    bool operator==(const StreamFacts&) const = default;
};

} // namespace audio_device_core::device
