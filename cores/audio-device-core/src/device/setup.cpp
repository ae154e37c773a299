/*
 * Takes the output from an optional device name to a playing stream, turning the device layer's
 * failures into AudioError. The worker runs the steps in order: choose the device, read its
 * configuration, negotiate the buffer size, open the stream and start it. The functions keep no
 * state between calls; the render state cell and the StreamStatus handed to the open step are what
 * a running stream shares with its surroundings.
 */
#include "audio_device_core/device/setup.hpp"

#include "audio_device_core/device/callback/buffer.hpp"
#include "audio_device_core/device/callback/render_state.hpp"
#include "audio_device_core/device/status.hpp"

#include <algorithm>

namespace audio_device_core::device {

namespace {

// Stores the kind of a running stream's failure; nothing else.
class StatusErrorHandler final : public layer::ErrorHandler {
public:
    explicit StatusErrorHandler(std::shared_ptr<StreamStatus> status) noexcept
        : status(std::move(status)) {}

    void on_error(layer::StreamErrorKind kind) noexcept override {
        // A later error overwrites an earlier one, so the status holds the newest kind. Relaxed
        // order is enough because no other data is published with it.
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
    std::vector<std::string> seen;
    for (std::unique_ptr<layer::Device>& device : *devices) {
        auto device_name = device->name();
        // A device without a readable name can neither match nor be listed, so it is skipped and
        // the search goes on.
        if (!device_name.has_value()) {
            continue;
        }
        // Byte for byte: no case folding, no trimming.
        if (*device_name == *name) {
            // The move takes the device out of the list; the other devices are destroyed with the
            // list on return. Of two devices with the same name the first wins.
            return std::move(device);
        }
        // The cap limits the names in the message, not the search: devices after the cap are still
        // compared.
        if (seen.size() < MAX_LISTED_DEVICE_NAMES) {
            seen.push_back(std::move(*device_name));
        }
    }
    return std::unexpected(AudioError::device(format_not_found(*name, seen)));
}

// For X with A and B seen, the text is "output device not found: X; available output devices: A,
// B". With nothing seen it ends after the name.
std::string format_not_found(const std::string& name, const std::vector<std::string>& seen) {
    std::string text = "output device not found: " + name;
    if (seen.empty()) {
        return text;
    }
    text += "; available output devices: ";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        text += (i == 0 ? "" : ", ") + seen[i];
    }
    return text;
}

std::expected<layer::DeviceConfig, AudioError>
read_output_config(const layer::Device& device, std::optional<uint32_t> requested_rate) {
    auto config = device.default_output_config();
    if (!config.has_value()) {
        return std::unexpected(
            AudioError::device("could not read the default output format: " + config.error().text));
    }
    if (!requested_rate.has_value() || *requested_rate == config->sample_rate) {
        return *config;
    }
    const uint32_t rate = *requested_rate;
    // Unreadable ranges, or none covering the rate: the default stands, without an error.
    const auto ranges = device.supported_output_configs();
    if (!ranges.has_value()) {
        return *config;
    }
    std::optional<layer::ConfigRange> fallback;
    for (const layer::ConfigRange& range : *ranges) {
        // Both bounds are inclusive: a range from 44100 to 48000 covers either rate.
        if (range.min_sample_rate > rate || range.max_sample_rate < rate) {
            continue;
        }
        // A range with the default's format and channel count wins even when a fallback was found
        // earlier. With an F32 stereo default, an I16 range followed by an F32 stereo range gives
        // the F32 one; without the latter, the first covering range is used.
        if (range.sample_format == config->sample_format && range.channels == config->channels) {
            return layer::DeviceConfig{rate, config->channels, config->sample_format,
                                       range.buffer_size_range};
        }
        if (!fallback.has_value()) {
            fallback = range;
        }
    }
    if (fallback.has_value()) {
        return layer::DeviceConfig{rate, fallback->channels, fallback->sample_format,
                                   fallback->buffer_size_range};
    }
    return *config;
}

// Zero selects the default size; other requests are clamped to the general limits. The device's
// range is applied afterwards and has the last word, so it may push the result outside those
// limits.
uint32_t negotiate_buffer_frames(uint32_t requested,
                                 std::optional<layer::BufferSizeRange> range) noexcept {
    uint32_t frames = requested == 0 ? DEFAULT_BUFFER_FRAMES
                                     : std::clamp(requested, MIN_BUFFER_FRAMES, MAX_BUFFER_FRAMES);
    if (range.has_value()) {
        // std::clamp is undefined when low exceeds high, so a reversed range is put in order
        // first: min 4096 and max 256 clamp to 256..4096.
        const auto [low, high] = std::minmax(range->min, range->max);
        frames = std::clamp(frames, low, high);
    }
    // A range reaching only 0 would leave the callback no room for a frame.
    return std::max<uint32_t>(frames, 1);
}

std::expected<std::unique_ptr<layer::Stream>, AudioError>
build_output_stream(layer::Device& device, const layer::StreamConfig& config,
                    layer::SampleFormat format, std::shared_ptr<callback::RenderStateCell> cell,
                    std::shared_ptr<StreamStatus> status) {
    // Each call makes new handlers with their own share of the cell and status, so a failed build
    // uses up nothing that a second attempt needs.
    auto stream = device.build_output_stream(
        config, format, callback::make_render_callback(format, std::move(cell), config.sample_rate),
        std::make_unique<StatusErrorHandler>(std::move(status)));
    if (!stream.has_value()) {
        return std::unexpected(AudioError::stream(stream.error().text));
    }
    return std::move(*stream);
}

std::string combine_buffer_errors(const AudioError& fixed, const AudioError& fallback) {
    return "output stream failed with fixed buffer (" + fixed.message() +
           "); default buffer also failed: " + fallback.message();
}

std::expected<std::unique_ptr<layer::Stream>, AudioError>
open_output_stream(layer::Device& device, const layer::DeviceConfig& config, uint32_t buffer_frames,
                   const std::shared_ptr<callback::RenderStateCell>& cell,
                   const std::shared_ptr<StreamStatus>& status) {
    const layer::StreamConfig fixed{buffer_frames, config.sample_rate, config.channels};
    auto stream = build_output_stream(device, fixed, config.sample_format, cell, status);
    if (stream.has_value()) {
        return stream;
    }
    // Once more with the device's own buffer size; the render state is still in its cell.
    const layer::StreamConfig by_default{std::nullopt, config.sample_rate, config.channels};
    auto second = build_output_stream(device, by_default, config.sample_format, cell, status);
    if (second.has_value()) {
        return second;
    }
    // Both texts are kept, since the second error alone would not tell why the fixed size failed.
    return std::unexpected(
        AudioError::stream(combine_buffer_errors(stream.error(), second.error())));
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
