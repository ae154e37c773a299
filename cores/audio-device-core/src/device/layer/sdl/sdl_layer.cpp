#include "audio_device_core/device/layer/sdl/sdl_layer.hpp"

#include "audio_device_core/device/layer/device_layer.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

namespace audio_device_core::device::layer::sdl {

namespace {

// SDL reports no buffer-size range and converts any rate, so every device lists one range.
constexpr uint32_t LOWEST_RATE = 8000;
constexpr uint32_t HIGHEST_RATE = 384000;
// What a default device the driver says nothing about is taken to play.
constexpr DeviceConfig UNTOLD_DEFAULT_CONFIG{48000, 2, SampleFormat::F32, std::nullopt};

// SDL keeps per-thread data (its error text) that it frees only for threads it started itself;
// a thread that calls into the layer frees its own when it ends.
struct ThreadData {
    ThreadData() = default;
    ThreadData(const ThreadData&) = delete;
    ThreadData& operator=(const ThreadData&) = delete;
    ~ThreadData() { SDL_TLSCleanup(); }
};

void release_sdl_data_at_thread_end() {
    thread_local ThreadData data;
    (void)data;
}

struct AudioStart {
    bool started = false;
    std::string error;
};

// SDL audio starts once, on first use, and stays for the life of the process. Events start with
// it so that a device's removal reaches the stream's watch.
const AudioStart& start_audio() {
    release_sdl_data_at_thread_end();
    static const AudioStart start = [] {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
            return AudioStart{false, SDL_GetError()};
        }
        return AudioStart{true, {}};
    }();
    return start;
}

// SDL's formats as the device's own sample format; those SDL does not have stay out.
std::optional<SampleFormat> sample_format_of(SDL_AudioFormat format) {
    const int bits = SDL_AUDIO_BITSIZE(format);
    if (SDL_AUDIO_ISFLOAT(format)) {
        return bits == 32 ? std::optional(SampleFormat::F32) : std::nullopt;
    }
    if (SDL_AUDIO_ISSIGNED(format)) {
        switch (bits) {
        case 8:
            return SampleFormat::I8;
        case 16:
            return SampleFormat::I16;
        case 32:
            return SampleFormat::I32;
        default:
            return std::nullopt;
        }
    }
    switch (bits) {
    case 8:
        return SampleFormat::U8;
    case 16:
        return SampleFormat::U16;
    default:
        return std::nullopt;
    }
}

// Native-endian SDL formats; the stream opens in exactly this one.
std::optional<SDL_AudioFormat> sdl_format_of(SampleFormat format) {
    switch (format) {
    case SampleFormat::I8:
        return AUDIO_S8;
    case SampleFormat::I16:
        return AUDIO_S16SYS;
    case SampleFormat::I32:
        return AUDIO_S32SYS;
    case SampleFormat::U8:
        return AUDIO_U8;
    case SampleFormat::U16:
        return AUDIO_U16SYS;
    case SampleFormat::F32:
        return AUDIO_F32SYS;
    default:
        return std::nullopt;
    }
}

DeviceConfig config_of(const SDL_AudioSpec& spec) {
    return DeviceConfig{static_cast<uint32_t>(std::max(spec.freq, 0)), spec.channels,
                        sample_format_of(spec.format).value_or(SampleFormat::F32), std::nullopt};
}

template <typename Sample> DeviceBuffer span_of(Uint8* bytes, int length) {
    return DeviceBuffer(std::in_place_type<std::span<Sample>>, reinterpret_cast<Sample*>(bytes),
                        static_cast<std::size_t>(std::max(length, 0)) / sizeof(Sample));
}

DeviceBuffer device_buffer(SampleFormat format, Uint8* bytes, int length) {
    switch (format) {
    case SampleFormat::I8:
        return span_of<int8_t>(bytes, length);
    case SampleFormat::I16:
        return span_of<int16_t>(bytes, length);
    case SampleFormat::I32:
        return span_of<int32_t>(bytes, length);
    case SampleFormat::U8:
        return span_of<uint8_t>(bytes, length);
    case SampleFormat::U16:
        return span_of<uint16_t>(bytes, length);
    default:
        return span_of<float>(bytes, length);
    }
}

// What SDL's audio thread and the removal watch reach of a stream.
struct StreamState {
    std::unique_ptr<DataHandler> data;
    std::unique_ptr<ErrorHandler> error;
    SampleFormat format = SampleFormat::F32;
    SDL_AudioDeviceID id = 0;
    int64_t ahead_ns = 0; // one obtained buffer's duration
};

void SDLCALL render_into(void* userdata, Uint8* bytes, int length) {
    StreamState& state = *static_cast<StreamState*>(userdata);
    // SDL gives no times: the buffer plays one buffer's duration after now.
    const std::chrono::nanoseconds now = std::chrono::steady_clock::now().time_since_epoch();
    state.data->on_buffer(device_buffer(state.format, bytes, length),
                          CallbackTimes{now, now + std::chrono::nanoseconds(state.ahead_ns)});
}

// SDL tells of a lost device only by an event.
int SDLCALL watch_removal(void* userdata, SDL_Event* event) {
    const StreamState& state = *static_cast<const StreamState*>(userdata);
    if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0 &&
        event->adevice.which == state.id) {
        state.error->on_error(StreamErrorKind::DeviceNotAvailable);
    }
    return 1;
}

class SdlStream final : public Stream {
public:
    explicit SdlStream(std::unique_ptr<StreamState> state) : state(std::move(state)) {
        SDL_AddEventWatch(watch_removal, this->state.get());
    }

    // Closing joins SDL's audio thread; the handlers (with the render state) then go on this
    // thread, so nothing is freed on the real-time one.
    ~SdlStream() override {
        SDL_CloseAudioDevice(state->id);
        SDL_DelEventWatch(watch_removal, state.get());
        state.reset();
    }

    std::expected<void, LayerError> play() override {
        SDL_PauseAudioDevice(state->id, 0);
        return {};
    }

private:
    std::unique_ptr<StreamState> state;
};

class SdlDevice final : public Device {
public:
    // `open_name` none opens the system's default device.
    SdlDevice(std::optional<std::string> name, std::optional<std::string> open_name,
              std::expected<DeviceConfig, LayerError> config)
        : device_name(std::move(name)), open_name(std::move(open_name)), config(std::move(config)) {
    }

    std::expected<std::string, LayerError> name() const override {
        if (!device_name.has_value()) {
            return std::unexpected(LayerError{"the audio driver does not name this device"});
        }
        return *device_name;
    }

    std::expected<DeviceConfig, LayerError> default_output_config() const override {
        return config;
    }

    std::expected<std::vector<ConfigRange>, LayerError> supported_output_configs() const override {
        if (!config.has_value()) {
            return std::unexpected(config.error());
        }
        return std::vector<ConfigRange>{ConfigRange{std::nullopt, LOWEST_RATE, HIGHEST_RATE,
                                                    config->channels, config->sample_format}};
    }

    std::expected<std::unique_ptr<Stream>, LayerError>
    build_output_stream(const StreamConfig& stream_config, SampleFormat format,
                        std::unique_ptr<DataHandler> data,
                        std::unique_ptr<ErrorHandler> error) override {
        const std::optional<SDL_AudioFormat> sdl_format = sdl_format_of(format);
        if (!sdl_format.has_value()) {
            return std::unexpected(LayerError{"SDL audio has no such sample format"});
        }
        auto state = std::make_unique<StreamState>();
        state->data = std::move(data);
        state->error = std::move(error);
        state->format = format;

        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(std::min<uint32_t>(stream_config.sample_rate, INT_MAX));
        wanted.format = *sdl_format;
        wanted.channels = static_cast<Uint8>(std::min<uint16_t>(stream_config.channels, 255));
        // 0 lets SDL choose.
        wanted.samples = static_cast<Uint16>(
            std::min<uint32_t>(stream_config.buffer_frames.value_or(0), UINT16_MAX));
        wanted.callback = render_into;
        wanted.userdata = state.get();
        SDL_AudioSpec obtained{};
        // Opened paused, in exactly the wanted format: SDL converts for the hardware.
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(
            open_name.has_value() ? open_name->c_str() : nullptr, 0, &wanted, &obtained, 0);
        if (id == 0) {
            return std::unexpected(LayerError{SDL_GetError()});
        }
        state->id = id;
        state->ahead_ns = obtained.freq > 0
                              ? static_cast<int64_t>(obtained.samples) * 1000000000 / obtained.freq
                              : 0;
        return std::make_unique<SdlStream>(std::move(state));
    }

private:
    std::optional<std::string> device_name;
    std::optional<std::string> open_name;
    std::expected<DeviceConfig, LayerError> config;
};

class SdlLayer final : public DeviceLayer {
public:
    std::unique_ptr<Device> default_output_device() override {
        if (!start_audio().started) {
            return nullptr;
        }
        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) {
            // The driver does not tell: no name, and the usual configuration.
            return std::make_unique<SdlDevice>(std::nullopt, std::nullopt, UNTOLD_DEFAULT_CONFIG);
        }
        std::optional<std::string> device_name;
        if (name != nullptr) {
            device_name = name;
            SDL_free(name);
        }
        return std::make_unique<SdlDevice>(std::move(device_name), std::nullopt, config_of(spec));
    }

    std::expected<std::vector<std::unique_ptr<Device>>, LayerError> output_devices() override {
        if (!start_audio().started) {
            return std::unexpected(LayerError{start_audio().error});
        }
        const int count = SDL_GetNumAudioDevices(0);
        if (count < 0) {
            return std::unexpected(LayerError{SDL_GetError()});
        }
        std::vector<std::unique_ptr<Device>> devices;
        for (int index = 0; index < count; ++index) {
            const char* name = SDL_GetAudioDeviceName(index, 0);
            std::optional<std::string> device_name;
            if (name != nullptr) {
                device_name = name;
            }
            SDL_AudioSpec spec{};
            std::expected<DeviceConfig, LayerError> config =
                SDL_GetAudioDeviceSpec(index, 0, &spec) == 0
                    ? std::expected<DeviceConfig, LayerError>(config_of(spec))
                    : std::unexpected(LayerError{SDL_GetError()});
            devices.push_back(std::make_unique<SdlDevice>(device_name, device_name, config));
        }
        return devices;
    }
};

} // namespace

std::shared_ptr<DeviceLayer> sdl_device_layer() {
    static const std::shared_ptr<DeviceLayer> layer = std::make_shared<SdlLayer>();
    return layer;
}

} // namespace audio_device_core::device::layer::sdl
