#pragma once

#include "audio_device_core/device/errors.hpp"
#include "audio_device_core/device/layer/device_layer.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

// The worker's device steps: choose the device, read its configuration, settle the buffer
// size, build and start the stream.
namespace audio_device_core::device {

struct StreamStatus;
namespace callback {
struct RenderStateCell;
}

// The default device when no name is given; otherwise the first device whose name is the
// given one.
std::expected<std::unique_ptr<layer::Device>, AudioError>
choose_output_device(layer::DeviceLayer& layer, const std::optional<std::string>& name);

// The device's default configuration.
std::expected<layer::DeviceConfig, AudioError>
read_output_config(const layer::Device& device, std::optional<uint32_t> requested_rate);

// 0 becomes 512; any other request stands.
uint32_t negotiate_buffer_frames(uint32_t requested,
                                 std::optional<layer::BufferSizeRange> range) noexcept;

// Builds a paused stream with the render callback of `format` and an error handler that
// stores into `status`.
std::expected<std::unique_ptr<layer::Stream>, AudioError>
build_output_stream(layer::Device& device, const layer::StreamConfig& config,
                    layer::SampleFormat format, std::shared_ptr<callback::RenderStateCell> cell,
                    std::shared_ptr<StreamStatus> status);

// The worker's stream step: the stream with a fixed buffer of `buffer_frames`.
std::expected<std::unique_ptr<layer::Stream>, AudioError>
open_output_stream(layer::Device& device, const layer::DeviceConfig& config, uint32_t buffer_frames,
                   const std::shared_ptr<callback::RenderStateCell>& cell,
                   const std::shared_ptr<StreamStatus>& status);

// Starts a built stream; on failure the caller drops it.
std::expected<void, AudioError> start_output_stream(layer::Stream& stream);

} // namespace audio_device_core::device
