#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The audio output device layer: devices, their configurations, and output streams whose
// data handler the layer calls on a thread of its own.
namespace audio_device_core::device::layer {

// A device's sample type, in this order.
enum class SampleFormat : uint8_t {
    I8 = 0,
    I16 = 1,
    I32 = 2,
    I64 = 3,
    U8 = 4,
    U16 = 5,
    U32 = 6,
    U64 = 7,
    F32 = 8,
    F64 = 9,
};

inline constexpr std::size_t SAMPLE_FORMAT_COUNT = 10;

// A device buffer: frames interleaved, one sample per device channel; the alternative is the
// stream's sample format (index = the format's number).
using DeviceBuffer =
    std::variant<std::span<int8_t>, std::span<int16_t>, std::span<int32_t>, std::span<int64_t>,
                 std::span<uint8_t>, std::span<uint16_t>, std::span<uint32_t>, std::span<uint64_t>,
                 std::span<float>, std::span<double>>;

struct BufferSizeRange {
    uint32_t min = 0; // frames
    uint32_t max = 0;

    bool operator==(const BufferSizeRange&) const = default;
};

struct DeviceConfig {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    SampleFormat sample_format = SampleFormat::F32;
    std::optional<BufferSizeRange> buffer_size_range; // none: the device reports none

    bool operator==(const DeviceConfig&) const = default;
};

// One supported output configuration range.
struct ConfigRange {
    std::optional<BufferSizeRange> buffer_size_range;
    uint32_t min_sample_rate = 0;
    uint32_t max_sample_rate = 0;
    uint16_t channels = 0;
    SampleFormat sample_format = SampleFormat::F32;

    bool operator==(const ConfigRange&) const = default;
};

struct StreamConfig {
    std::optional<uint32_t> buffer_frames; // none: the device's default buffer size
    uint32_t sample_rate = 0;
    uint16_t channels = 0;

    bool operator==(const StreamConfig&) const = default;
};

// A failure the layer reports, in its own words.
struct LayerError {
    std::string text;

    bool operator==(const LayerError&) const = default;
};

enum class StreamErrorKind : uint8_t {
    DeviceNotAvailable = 0,
    Other = 1,
};

// A time on the layer's stream clock; only differences of two are meaningful.
using StreamTime = std::chrono::nanoseconds;

// When the layer calls back, and when the buffer is expected to be played.
struct CallbackTimes {
    StreamTime callback{0};
    StreamTime playback{0};
};

// Called on the layer's stream thread, one call at a time, for every device buffer.
class DataHandler {
public:
    virtual ~DataHandler() = default;
    virtual void on_buffer(DeviceBuffer buffer, const CallbackTimes& times) noexcept = 0;
};

// Called on the layer's stream thread when the running stream fails.
class ErrorHandler {
public:
    virtual ~ErrorHandler() = default;
    virtual void on_error(StreamErrorKind kind) noexcept = 0;
};

// A built output stream. Dropping it stops the layer's stream thread and joins it; its
// handlers are released before the drop returns.
class Stream {
public:
    virtual ~Stream() = default;
    virtual std::expected<void, LayerError> play() = 0;
};

class Device {
public:
    virtual ~Device() = default;

    virtual std::expected<std::string, LayerError> name() const = 0;
    virtual std::expected<DeviceConfig, LayerError> default_output_config() const = 0;
    virtual std::expected<std::vector<ConfigRange>, LayerError>
    supported_output_configs() const = 0;
    // Builds a paused stream for one sample format; no build timeout.
    virtual std::expected<std::unique_ptr<Stream>, LayerError>
    build_output_stream(const StreamConfig& config, SampleFormat format,
                        std::unique_ptr<DataHandler> data, std::unique_ptr<ErrorHandler> error) = 0;
};

class DeviceLayer {
public:
    virtual ~DeviceLayer() = default;

    // Null when the system has no default output device.
    virtual std::unique_ptr<Device> default_output_device() = 0;
    virtual std::expected<std::vector<std::unique_ptr<Device>>, LayerError> output_devices() = 0;
};

} // namespace audio_device_core::device::layer
