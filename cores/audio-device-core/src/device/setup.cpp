#include "audio_device_core/device/setup.hpp"

#include "audio_device_core/device/callback/buffer.hpp"
#include "audio_device_core/device/callback/render_state.hpp"
#include "audio_device_core/device/status.hpp"

namespace audio_device_core::device {

namespace {

// Stores the kind of a running stream's failure; nothing else.
class StatusErrorHandler final : public layer::ErrorHandler {
public:
    explicit StatusErrorHandler(std::shared_ptr<StreamStatus> status) noexcept
        : status(std::move(status)) {}

    void on_error(layer::StreamErrorKind kind) noexcept override {
        status->kind.store(kind == layer::StreamErrorKind::DeviceNotAvailable
                               ? StreamStatus::DEVICE_NOT_AVAILABLE
                               : StreamStatus::OTHER_FAILURE,
                           std::memory_order_relaxed);
    }

private:
    std::shared_ptr<StreamStatus> status;
};

} // namespace

std::expected<std::unique_ptr<layer::Device>, AudioError>
choose_output_device(layer::DeviceLayer& layer, const std::optional<std::string>& name) {
    if (!name.has_value()) {
        std::unique_ptr<layer::Device> device = layer.default_output_device();
        if (device == nullptr) {
            return std::unexpected(AudioError::device("no default output device available"));
        }
        return device;
    }
    auto devices = layer.output_devices();
    if (!devices.has_value()) {
        return std::unexpected(
            AudioError::device("could not enumerate output devices: " + devices.error().text));
    }
    for (std::unique_ptr<layer::Device>& device : *devices) {
        const auto device_name = device->name();
        if (device_name.has_value() && *device_name == *name) {
            return std::move(device);
        }
    }
    return std::unexpected(AudioError::device("output device not found: " + *name));
}

std::expected<layer::DeviceConfig, AudioError> read_output_config(const layer::Device& device,
                                                                  std::optional<uint32_t>) {
    auto config = device.default_output_config();
    if (!config.has_value()) {
        return std::unexpected(
            AudioError::device("could not read the default output format: " + config.error().text));
    }
    return *config;
}

uint32_t negotiate_buffer_frames(uint32_t requested,
                                 std::optional<layer::BufferSizeRange>) noexcept {
    return requested == 0 ? 512 : requested;
}

std::expected<std::unique_ptr<layer::Stream>, AudioError>
build_output_stream(layer::Device& device, const layer::StreamConfig& config,
                    layer::SampleFormat format, std::shared_ptr<callback::RenderStateCell> cell,
                    std::shared_ptr<StreamStatus> status) {
    auto stream = device.build_output_stream(
        config, format, callback::make_render_callback(format, std::move(cell), config.sample_rate),
        std::make_unique<StatusErrorHandler>(std::move(status)));
    if (!stream.has_value()) {
        return std::unexpected(AudioError::stream(stream.error().text));
    }
    return std::move(*stream);
}

std::expected<std::unique_ptr<layer::Stream>, AudioError>
open_output_stream(layer::Device& device, const layer::DeviceConfig& config, uint32_t buffer_frames,
                   const std::shared_ptr<callback::RenderStateCell>& cell,
                   const std::shared_ptr<StreamStatus>& status) {
    const layer::StreamConfig fixed{buffer_frames, config.sample_rate, config.channels};
    return build_output_stream(device, fixed, config.sample_format, cell, status);
}

std::expected<void, AudioError> start_output_stream(layer::Stream& stream) {
    auto started = stream.play();
    if (!started.has_value()) {
        return std::unexpected(
            AudioError::stream("could not start the output stream: " + started.error().text));
    }
    return {};
}

} // namespace audio_device_core::device
