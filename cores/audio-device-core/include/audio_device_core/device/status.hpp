#pragma once

#include <atomic>
#include <cstdint>

namespace audio_device_core::device {

// The kind of the last failure the device layer reported for a running stream. Written by
// the stream's error handler on the layer's thread, read by anyone; nothing rebuilds the
// stream.
struct StreamStatus {
    static constexpr uint8_t NONE = 0;
    static constexpr uint8_t DEVICE_NOT_AVAILABLE = 1;
    static constexpr uint8_t OTHER_FAILURE = 2;

    std::atomic<uint8_t> kind{NONE};

    uint8_t load() const noexcept { return kind.load(std::memory_order_relaxed); }
};

} // namespace audio_device_core::device
