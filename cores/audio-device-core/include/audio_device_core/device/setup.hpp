#pragma once

#include "audio_device_core/device/errors.hpp"
#include "audio_device_core/device/layer/device_layer.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The worker's device steps: choose the device, read its configuration, settle the buffer
// size, build and start the stream.
namespace audio_device_core::device {

struct StreamStatus;
namespace callback {
struct RenderStateCell;
}

inline constexpr uint32_t DEFAULT_BUFFER_FRAMES = 512;
inline constexpr uint32_t MIN_BUFFER_FRAMES = 16;
inline constexpr uint32_t MAX_BUFFER_FRAMES = 16384;
// How many names of other devices an unknown device name's error lists.
inline constexpr std::size_t MAX_LISTED_DEVICE_NAMES = 8;

// The default device when no name is given; otherwise the first listed device whose name is
// byte for byte the given one (devices whose name cannot be read are passed over).
std::expected<std::unique_ptr<layer::Device>, AudioError>
choose_output_device(layer::DeviceLayer& layer, const std::optional<std::string>& name);

// "output device not found: " and the name, then the names seen, if any.
std::string format_not_found(const std::string& name, const std::vector<std::string>& seen);

// The device's default configuration; with another requested rate, the first supported range
// covering it (the default's format and channels preferred) at that rate. A rate no range
// covers, or ranges that cannot be read, leave the default.
std::expected<layer::DeviceConfig, AudioError>
read_output_config(const layer::Device& device, std::optional<uint32_t> requested_rate);

// 0 becomes 512; any other request is held to 16..=16384, then to the device's range when it
// reports one; never below 1.
uint32_t negotiate_buffer_frames(uint32_t requested,
                                 std::optional<layer::BufferSizeRange> range) noexcept;

// Builds a paused stream with the render callback of `format` and an error handler that
// stores into `status`.
std::expected<std::unique_ptr<layer::Stream>, AudioError>
build_output_stream(layer::Device& device, const layer::StreamConfig& config,
                    layer::SampleFormat format, std::shared_ptr<callback::RenderStateCell> cell,
                    std::shared_ptr<StreamStatus> status);

// The text of a stream that failed with both buffer sizes (full error texts inside).
std::string combine_buffer_errors(const AudioError& fixed, const AudioError& fallback);

// The worker's stream step: the stream with a fixed buffer of `buffer_frames`, else with the
// device's default buffer size; the configuration's rate, channels and sample format.
std::expected<std::unique_ptr<layer::Stream>, AudioError>
open_output_stream(layer::Device& device, const layer::DeviceConfig& config, uint32_t buffer_frames,
                   const std::shared_ptr<callback::RenderStateCell>& cell,
                   const std::shared_ptr<StreamStatus>& status);

// Starts a built stream; on failure the caller drops it.
std::expected<void, AudioError> start_output_stream(layer::Stream& stream);

} // namespace audio_device_core::device
