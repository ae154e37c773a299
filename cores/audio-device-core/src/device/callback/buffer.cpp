#include "audio_device_core/device/callback/buffer.hpp"

#include "audio_device_core/device/callback/conversion.hpp"
#include "audio_device_core/device/callback/render_state.hpp"
#include "audio_device_core/device/promotion/promotion.hpp"

#include "pcm_core/layout/conversion.hpp"
#include "pcm_core/waveform/capture.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <span>

namespace audio_device_core::device::callback {

namespace {

using engine::Instant;
using pcm_core::layout::conversion::map_output_channel;

// The buffer's expected playback instant on the monotonic clock: now plus how far ahead of
// its callback the layer plays it; none when the layer plays it before calling back or the
// sum does not fit.
std::optional<Instant> expected_playback_instant(const layer::CallbackTimes& times) noexcept {
    int64_t ahead = 0;
    if (times.playback < times.callback ||
        __builtin_sub_overflow(times.playback.count(), times.callback.count(), &ahead)) {
        return std::nullopt;
    }
    const int64_t now = Instant::clock::now().time_since_epoch().count();
    int64_t at = 0;
    if (__builtin_add_overflow(now, ahead, &at)) {
        return std::nullopt;
    }
    return Instant(Instant::duration(at));
}

// The instant of chunk `k`: k chunks of `chunk_frames` frames at `rate` Hz after the buffer's
// instant; none when that does not fit.
std::optional<Instant> chunk_anchor(std::optional<Instant> instant, uint64_t k,
                                    uint64_t chunk_frames, uint64_t rate) noexcept {
    constexpr uint64_t NANOS = 1000000000;
    if (!instant.has_value()) {
        return std::nullopt;
    }
    uint64_t frames = 0;
    uint64_t whole = 0;
    int64_t at = 0;
    if (__builtin_mul_overflow(k, chunk_frames, &frames) ||
        __builtin_mul_overflow(frames / rate, NANOS, &whole)) {
        return std::nullopt;
    }
    // The remainder is below the rate (at most 2^32), so its product fits.
    const uint64_t offset = whole + frames % rate * NANOS / rate;
    if (offset < whole || offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        __builtin_add_overflow(instant->time_since_epoch().count(), static_cast<int64_t>(offset),
                               &at)) {
        return std::nullopt;
    }
    return Instant(Instant::duration(at));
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

    void on_buffer(layer::DeviceBuffer buffer,
                   const layer::CallbackTimes& times) noexcept override {
        if (std::span<Sample>* samples = std::get_if<std::span<Sample>>(&buffer)) {
            render_callback(*samples, times);
        }
    }

private:
    void render_callback(std::span<Sample> samples, const layer::CallbackTimes& times) noexcept {
        if (!install_render_state()) {
            std::fill(samples.begin(), samples.end(), silence_sample<Sample>());
            return;
        }
        RenderState& state = *slot;
        const std::optional<Instant> instant = expected_playback_instant(times);
        if (state.promotion.pending) {
            // Asked once per stream, whatever the answer.
            state.promotion.pending = false;
            promotion::promote_audio_thread(state.promotion.buffer_frames,
                                            state.promotion.sample_rate);
        }
        const std::size_t channels = std::max<std::size_t>(state.channels, 1);
        const std::size_t chunk_frames = std::max<std::size_t>(state.chunk_frames, 1);
        const uint64_t rate = std::max<uint32_t>(stream_rate, 1);
        std::size_t at = 0;
        for (uint64_t k = 0; at < samples.size(); ++k) {
            const std::size_t n = std::min(samples.size() - at, chunk_frames * channels);
            const std::size_t frames = n / channels;
            const std::span<Sample> chunk = samples.subspan(at, n);
            const std::span<float> left = std::span(state.left).first(frames);
            const std::span<float> right = std::span(state.right).first(frames);
            if (frames > 0) {
                state.prepared->set_block_anchor(chunk_anchor(instant, k, chunk_frames, rate));
                state.prepared->render(left, right);
                if (pcm_core::waveform::WaveformWriter* writer =
                        state.prepared->waveform_writer()) {
                    (void)writer->capture(left, right, state.prepared->sample_rate());
                }
            }
            write_chunk(chunk, left, right, channels);
            at += n;
        }
    }

    // Frame by frame, every device channel; the samples of a trailing partial frame get
    // silence.
    static void write_chunk(std::span<Sample> chunk, std::span<const float> left,
                            std::span<const float> right, std::size_t channels) noexcept {
        const uint32_t count = static_cast<uint32_t>(channels);
        std::size_t i = 0;
        for (std::size_t frame = 0; frame < left.size(); ++frame) {
            for (uint32_t channel = 0; channel < count; ++channel) {
                chunk[i++] = convert_sample<Sample>(
                    map_output_channel(left[frame], right[frame], channel, count));
            }
        }
        std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(i), chunk.end(),
                  silence_sample<Sample>());
    }

    // Takes the state from the cell once; true when a state is installed. A state taken by
    // another stream of the same cell, or none at all, leaves this stream silent.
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
