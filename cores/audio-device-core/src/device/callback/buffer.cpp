#include "audio_device_core/device/callback/buffer.hpp"

#include "audio_device_core/device/callback/render_state.hpp"

#include "pcm_core/layout/conversion.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>

namespace audio_device_core::device::callback {

namespace {

using pcm_core::layout::conversion::map_output_channel;

template <typename Sample> constexpr bool IS_RENDERED = std::is_same_v<Sample, float>;

template <typename Sample> constexpr Sample silence_of() noexcept {
    if constexpr (std::is_same_v<Sample, uint8_t>) {
        return 128;
    } else if constexpr (std::is_same_v<Sample, uint16_t>) {
        return 32768;
    } else if constexpr (std::is_same_v<Sample, uint32_t>) {
        return 2147483648u;
    } else if constexpr (std::is_same_v<Sample, uint64_t>) {
        return 9223372036854775808ull;
    } else {
        return Sample{0};
    }
}

// One stream's callback: the installed state (empty until the first successful take), the
// cell it takes it from, and the stream's rate.
template <typename Sample> class RenderCallback final : public layer::DataHandler {
public:
    RenderCallback(std::shared_ptr<RenderStateCell> cell, uint32_t stream_rate) noexcept
        : cell(std::move(cell)), stream_rate(stream_rate) {}

    // The state goes before the reference to its cell.
    ~RenderCallback() override {
        slot.reset();
        cell.reset();
    }

    void on_buffer(layer::DeviceBuffer buffer, const layer::CallbackTimes&) noexcept override {
        std::span<Sample>* samples = std::get_if<std::span<Sample>>(&buffer);
        if (samples == nullptr) {
            return;
        }
        if (!install_render_state() || !IS_RENDERED<Sample>) {
            std::fill(samples->begin(), samples->end(), silence_of<Sample>());
            return;
        }
        render(*samples);
    }

private:
    // Takes the state from the cell once; true when a state is installed.
    bool install_render_state() noexcept {
        if (!slot.has_value() && cell != nullptr) {
            uint8_t expected = 0;
            if (cell->taken.compare_exchange_strong(expected, 1, std::memory_order_acq_rel) &&
                cell->state.has_value()) {
                slot.emplace(std::move(*cell->state));
                cell->state.reset();
            }
        }
        return slot.has_value();
    }

    void render(std::span<Sample> samples) noexcept {
        RenderState& state = *slot;
        const std::size_t channels = std::max<std::size_t>(state.channels, 1);
        const std::size_t chunk_frames = std::max<std::size_t>(state.chunk_frames, 1);
        std::size_t at = 0;
        while (at < samples.size()) {
            const std::size_t n = std::min(samples.size() - at, chunk_frames * channels);
            const std::size_t frames = n / channels;
            std::span<Sample> chunk = samples.subspan(at, n);
            if (frames > 0) {
                state.prepared->render(std::span(state.left).first(frames),
                                       std::span(state.right).first(frames));
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t frame = i / channels;
                chunk[i] =
                    frame < frames
                        ? static_cast<Sample>(map_output_channel(
                              state.left[frame], state.right[frame],
                              static_cast<uint32_t>(i % channels), static_cast<uint32_t>(channels)))
                        : silence_of<Sample>();
            }
            at += n;
        }
    }

    std::optional<RenderState> slot;
    std::shared_ptr<RenderStateCell> cell;
    uint32_t stream_rate = 0;
};

template <typename Sample>
std::unique_ptr<layer::DataHandler> make(std::shared_ptr<RenderStateCell> cell, uint32_t rate) {
    return std::make_unique<RenderCallback<Sample>>(std::move(cell), rate);
}

} // namespace

std::unique_ptr<layer::DataHandler> make_render_callback(layer::SampleFormat format,
                                                         std::shared_ptr<RenderStateCell> cell,
                                                         uint32_t stream_rate) {
    using layer::SampleFormat;
    switch (format) {
    case SampleFormat::I8:
        return make<int8_t>(std::move(cell), stream_rate);
    case SampleFormat::I16:
        return make<int16_t>(std::move(cell), stream_rate);
    case SampleFormat::I32:
        return make<int32_t>(std::move(cell), stream_rate);
    case SampleFormat::I64:
        return make<int64_t>(std::move(cell), stream_rate);
    case SampleFormat::U8:
        return make<uint8_t>(std::move(cell), stream_rate);
    case SampleFormat::U16:
        return make<uint16_t>(std::move(cell), stream_rate);
    case SampleFormat::U32:
        return make<uint32_t>(std::move(cell), stream_rate);
    case SampleFormat::U64:
        return make<uint64_t>(std::move(cell), stream_rate);
    case SampleFormat::F32:
        return make<float>(std::move(cell), stream_rate);
    case SampleFormat::F64:
        break;
    }
    return make<double>(std::move(cell), stream_rate);
}

} // namespace audio_device_core::device::callback
