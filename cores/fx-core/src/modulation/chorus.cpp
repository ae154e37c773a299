#include "fx_core/modulation/chorus.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"
#include "base_core/lane_math.hpp"
#include "fx_core/graph/cached_values.hpp"
#include "fx_core/history/line_sizes.hpp"

#include "base_core/numbers.hpp"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <type_traits>
#include <utility>

namespace fx_core::modulation {

namespace {

using base_core::finite_or;

ChorusSettings settings_of(const std::array<float, 7>& v) noexcept {
    return {history::saturate_to_u64(v[0]), v[1], v[2], v[3], v[4], v[5], v[6]};
}

// The frames whose LFO, depth and mix values the stereo chorus works out ahead of its taps,
// and the most voices a chorus has.
constexpr uint64_t CHORUS_RUN = 64;
constexpr uint64_t MAX_CHORUS_VOICES = 4;

// The ring position `back` samples before `at`, for 1 <= back < n: at + n - back lies below
// 2 n, so one subtraction wraps it.
uint64_t chorus_tap(uint64_t at, uint64_t back, uint64_t n) noexcept {
    const uint64_t position = at + n - back;
    return position >= n ? position - n : position;
}

// The voices' delays in samples at this frame's LFO phase and depth excursion, each kept
// within 2 .. `longest`, in the lanes of one register (lanes past the chorus's voices hold
// delays no voice reads): voice i's LFO runs i voice steps ahead. Each lane takes the scalar
// operations; max4(d, 2) is 2 < d ? d : 2, as std::max(2, d) takes it, and min4(m, longest)
// is m < longest ? m : longest, as std::min(longest, m).
[[gnu::always_inline]] inline base_core::lane_math::F4
voice_delays(const ChorusSettings& settings, float voice_step, float lfo_phase, float excursion,
             float per_ms, float longest) noexcept {
    using base_core::lane_math::F4;
    using base_core::lane_math::splat;
    static_assert(MAX_CHORUS_VOICES == 4, "a chorus's voices fill the lanes of one register");
    const F4 voices{0.0f, 1.0f, 2.0f, 3.0f};
    const F4 sines = base_core::lane_math::sine_lanes(splat(voice_step) * voices + lfo_phase);
    const F4 delay_ms = sines * excursion + (voices * 0.27f + 1.0f) * settings.base_delay_ms;
    using base_core::lane_math::max4;
    using base_core::lane_math::min4;
    return min4(max4(delay_ms * per_ms, splat(2.0f)), splat(longest));
}

// A voice's delay (2 .. the ring's length, far below 2^31) in whole samples, and back: through
// signed integers each is one instruction, where the unsigned conversions take a dozen on the
// baseline instruction set; the values are the same.
uint64_t whole_samples(float delay) noexcept {
    return static_cast<uint64_t>(static_cast<int64_t>(delay));
}

float as_float(uint64_t samples) noexcept {
    return static_cast<float>(static_cast<int64_t>(samples));
}

// A tap's four points, the oldest first: the ring's samples `whole + 2` back from `at` up to
// `whole - 1` back (2 <= whole, whole + 2 < n). Where they lie side by side in the ring they
// are one load; where the ring wraps among them, one at a time.
[[gnu::always_inline]] inline base_core::lane_math::F4
oldest_first(const float* ring, uint64_t at, uint64_t whole, uint64_t n) noexcept {
    const uint64_t oldest = chorus_tap(at, whole + 2, n);
    if (oldest + 3 < n) {
        return base_core::lane_math::load4(ring + oldest);
    }
    base_core::lane_math::F4 points;
    for (uint64_t k = 0; k < 4; ++k) {
        points[k] = ring[chorus_tap(at, whole + 2 - k, n)];
    }
    return points;
}

// Rows of four points, one per voice, turned into one row per point with the voices in its
// lanes: row k holds each voice's point k.
[[gnu::always_inline]] inline std::array<base_core::lane_math::F4, 4>
by_point(const std::array<base_core::lane_math::F4, 4>& rows) noexcept {
    using base_core::lane_math::F4;
    using base_core::lane_math::I4;
    const F4 low_01 = __builtin_shuffle(rows[0], rows[1], I4{0, 4, 1, 5});
    const F4 high_01 = __builtin_shuffle(rows[0], rows[1], I4{2, 6, 3, 7});
    const F4 low_23 = __builtin_shuffle(rows[2], rows[3], I4{0, 4, 1, 5});
    const F4 high_23 = __builtin_shuffle(rows[2], rows[3], I4{2, 6, 3, 7});
    return {__builtin_shuffle(low_01, low_23, I4{0, 1, 4, 5}),
            __builtin_shuffle(low_01, low_23, I4{2, 3, 6, 7}),
            __builtin_shuffle(high_01, high_23, I4{0, 1, 4, 5}),
            __builtin_shuffle(high_01, high_23, I4{2, 3, 6, 7})};
}

// The four-point cubic through `before`, `p0`, `p1`, `p2`, read `f` of the way from p0 to p1:
// of one tap, or of the voices' taps side by side in the lanes of one register.
template <typename V> V cubic_tap(V before, V p0, V p1, V p2, V f) noexcept {
    const V c3 = 1.5f * p0 - 0.5f * before - 1.5f * p1 + 0.5f * p2;
    const V c2 = 2.0f * p1 + (-2.5f * p0 + before) - 0.5f * p2;
    const V c1 = 0.5f * p1 - 0.5f * before;
    return ((c3 * f + c2) * f + c1) * f + p0;
}

// The LFO phase one frame on, wrapped into 0 .. 2 pi. A phase already within 0 .. 2 pi is
// its own remainder (fmod is exact), so the division is left to the frame that wraps: the
// phase does not wait on it every frame.
float advanced_lfo(float phase, float increment) noexcept {
    const float sum = phase + increment;
    if (sum >= 0.0f && sum < base_core::TWO_PI_F) {
        return sum;
    }
    float next = std::fmod(sum, base_core::TWO_PI_F);
    if (next < 0.0f) {
        next += base_core::TWO_PI_F;
    }
    return next;
}

bool same_float_bits(float a, float b) noexcept {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

bool same_smoother_bits(const filter_core::smoothing::SmoothedParameterF32& a,
                        const filter_core::smoothing::SmoothedParameterF32& b) noexcept {
    return same_float_bits(a.current, b.current) && same_float_bits(a.target, b.target) &&
           same_float_bits(a.coefficient, b.coefficient);
}

void settle(filter_core::smoothing::SmoothedParameterF32& smoother) noexcept {
    if (std::isfinite(smoother.target)) {
        smoother.current = smoother.target;
    }
}

} // namespace

ChorusSettings sanitize_chorus_settings(ChorusSettings raw) noexcept {
    return ChorusSettings{
        std::clamp<uint64_t>(raw.voices, 1, MAX_CHORUS_VOICES),
        std::clamp(finite_or(raw.lfo_rate_hz, 0.8f), 0.01f, 16.0f),
        std::clamp(finite_or(raw.depth, 0.5f), 0.0f, 1.0f),
        std::clamp(finite_or(raw.spread, 0.7f), 0.0f, 1.0f),
        std::clamp(finite_or(raw.mix, 0.35f), 0.0f, 1.0f),
        std::clamp(finite_or(raw.base_delay_ms, 14.0f), 1.0f, 30.0f),
        std::clamp(finite_or(raw.max_depth_ms, 6.0f), 0.0f, 12.0f),
    };
}

ChorusChannel ChorusChannel::create(uint64_t ring_length, float sample_rate,
                                    ChorusSettings settings) {
    base_core::check(ring_length >= 6, "chorus rings hold their whole delay range");
    using filter_core::smoothing::SmoothedParameterF32;
    ChorusChannel channel;
    channel.history = history::HistoryRing::create(ring_length);
    channel.sample_rate = sample_rate;
    channel.settings = sanitize_chorus_settings(settings);
    channel.depth_smoother =
        SmoothedParameterF32::create(channel.settings.depth, 0.025f, sample_rate);
    channel.mix_smoother = SmoothedParameterF32::create(channel.settings.mix, 0.015f, sample_rate);
    return channel;
}

void ChorusChannel::configure(ChorusSettings raw) noexcept {
    settings = sanitize_chorus_settings(raw);
    depth_smoother.target = settings.depth;
    mix_smoother.target = settings.mix;
}

void ChorusChannel::process(std::span<float> samples) noexcept {
    const uint64_t n = history.length();
    const float voices = static_cast<float>(settings.voices);
    const float increment = (settings.lfo_rate_hz * base_core::TWO_PI_F) / sample_rate;
    const float voice_step = settings.spread * base_core::TWO_PI_F / voices;
    const float per_ms = sample_rate / 1000.0f;
    const float longest = static_cast<float>(n - 4);
    for (float& sample : samples) {
        const float x = sample;
        const uint64_t d = write_position;
        history.write(d, x);
        const float excursion = settings.max_depth_ms * depth_smoother.next();

        const base_core::lane_math::F4 delays =
            voice_delays(settings, voice_step, lfo_phase, excursion, per_ms, longest);
        float sum = 0.0f;
        for (uint64_t i = 0; i < settings.voices; ++i) {
            const float delay = delays[i];
            const uint64_t whole = whole_samples(delay);
            const float f = delay - as_float(whole);
            const auto at = [&](uint64_t back) { return history.read(chorus_tap(d, back, n)); };
            sum += cubic_tap(at(whole - 1), at(whole), at(whole + 1), at(whole + 2), f);
        }
        write_position = d + 1 == n ? 0 : d + 1;
        const float wet = sum * (1.0f / voices);
        lfo_phase = advanced_lfo(lfo_phase, increment);
        const float m = mix_smoother.next();
        sample = wet * m + (1.0f - m) * x;
    }
}

void ChorusChannel::reset() noexcept {
    history.clear();
    write_position = 0;
    lfo_phase = 0.0f;
    settle(depth_smoother);
    settle(mix_smoother);
}

StereoChorus StereoChorus::create(uint64_t ring_length, float sample_rate,
                                  std::span<const double> values) {
    const std::array<float, 7> v = graph::first_as_f32<7>(values);
    const ChorusSettings settings = sanitize_chorus_settings(settings_of(v));
    return StereoChorus{ChorusChannel::create(ring_length, sample_rate, settings),
                        ChorusChannel::create(ring_length, sample_rate, settings), v};
}

bool StereoChorus::in_lockstep() const noexcept {
    return left.settings == right.settings && left.write_position == right.write_position &&
           left.history.length() == right.history.length() &&
           same_float_bits(left.lfo_phase, right.lfo_phase) &&
           same_float_bits(left.sample_rate, right.sample_rate) &&
           same_smoother_bits(left.depth_smoother, right.depth_smoother) &&
           same_smoother_bits(left.mix_smoother, right.mix_smoother);
}

void StereoChorus::process(std::span<float> left_samples, std::span<float> right_samples) noexcept {
    base_core::check(left_samples.size() == right_samples.size(),
                     "a stereo chorus block has as many left samples as right");
    if (!in_lockstep()) {
        left.process(left_samples);
        right.process(right_samples);
        return;
    }
    // The two channels share their LFO, delays and smoothers: each is worked out once a frame
    // and read for both, with the same operations as ChorusChannel::process.
    const ChorusSettings& settings = left.settings;
    const float sample_rate = left.sample_rate;
    const uint64_t n = left.history.length();
    const float voices = static_cast<float>(settings.voices);
    const float increment = (settings.lfo_rate_hz * base_core::TWO_PI_F) / sample_rate;
    const float voice_step = settings.spread * base_core::TWO_PI_F / voices;
    const float per_ms = sample_rate / 1000.0f;
    const float longest = static_cast<float>(n - 4);
    uint64_t d = left.write_position;
    float lfo_phase = left.lfo_phase;
    filter_core::smoothing::SmoothedParameterF32 depth = left.depth_smoother;
    filter_core::smoothing::SmoothedParameterF32 mix = left.mix_smoother;
    for (std::size_t done = 0; done < left_samples.size();) {
        // At most a ring's length at a time, so that no position is written twice between
        // taking the range's samples out of the silence count and counting them back in.
        const uint64_t count = std::min<uint64_t>(n, left_samples.size() - done);
        const uint64_t first = d;
        float* const ring_left = left.history.open_range(first, count);
        float* const ring_right = right.history.open_range(first, count);
        // The `count` frames from `done` on, within both sides (checked equal in length).
        float* const block_left = left_samples.data() + done;
        float* const block_right = right_samples.data() + done;
        for (uint64_t run = 0; run < count; run += CHORUS_RUN) {
            const uint64_t frames = std::min<uint64_t>(CHORUS_RUN, count - run);
            // The LFO, the depth and the mix do not hear the signal: their values for the run
            // first, in the frames' order, then the taps.
            std::array<base_core::lane_math::F4, CHORUS_RUN> delays;
            std::array<float, CHORUS_RUN> mixes;
            for (uint64_t j = 0; j < frames; ++j) {
                const float excursion = settings.max_depth_ms * depth.next();
                delays[j] =
                    voice_delays(settings, voice_step, lfo_phase, excursion, per_ms, longest);
                lfo_phase = advanced_lfo(lfo_phase, increment);
                mixes[j] = mix.next();
            }
            for (uint64_t j = 0; j < frames; ++j) {
                float& sample_left = block_left[run + j];
                float& sample_right = block_right[run + j];
                const float x_left = sample_left;
                const float x_right = sample_right;
                ring_left[d] = x_left;
                ring_right[d] = x_right;
                // Each voice's four points from both rings, a row per voice turned into a row
                // per point with the voices in its lanes; then all voices' taps at once and
                // their sums in the voices' order, as the channel's own loop adds them.
                using base_core::lane_math::F4;
                // The delays (2 .. the ring's length) truncated once, as whole_samples and
                // as_float take them.
                using base_core::lane_math::I4;
                const I4 wholes = __builtin_convertvector(delays[j], I4);
                const F4 fraction = delays[j] - __builtin_convertvector(wholes, F4);
                std::array<F4, MAX_CHORUS_VOICES> rows_left{};
                std::array<F4, MAX_CHORUS_VOICES> rows_right{};
                // Voice by voice with constant lanes (a lane picked by a loop's index goes
                // through memory): the chorus's count of them, up to the register's four.
                const auto for_voices = [&](auto each) {
                    const auto up_to = [&]<std::size_t... V>(std::index_sequence<V...>) {
                        (each(std::integral_constant<std::size_t, V>{}), ...);
                    };
                    switch (settings.voices) {
                    case 1:
                        up_to(std::make_index_sequence<1>{});
                        break;
                    case 2:
                        up_to(std::make_index_sequence<2>{});
                        break;
                    case 3:
                        up_to(std::make_index_sequence<3>{});
                        break;
                    default:
                        up_to(std::make_index_sequence<MAX_CHORUS_VOICES>{});
                        break;
                    }
                };
                for_voices([&](auto voice) {
                    constexpr std::size_t i = decltype(voice)::value;
                    const auto whole = static_cast<uint64_t>(wholes[i]);
                    rows_left[i] = oldest_first(ring_left, d, whole, n);
                    rows_right[i] = oldest_first(ring_right, d, whole, n);
                });
                const std::array<F4, 4> points_left = by_point(rows_left);
                const std::array<F4, 4> points_right = by_point(rows_right);
                const F4 taps_left = cubic_tap(points_left[3], points_left[2], points_left[1],
                                               points_left[0], fraction);
                const F4 taps_right = cubic_tap(points_right[3], points_right[2], points_right[1],
                                                points_right[0], fraction);
                float sum_left = 0.0f;
                float sum_right = 0.0f;
                for_voices([&](auto voice) {
                    constexpr std::size_t i = decltype(voice)::value;
                    sum_left += taps_left[i];
                    sum_right += taps_right[i];
                });
                d = d + 1 == n ? 0 : d + 1;
                const float wet_left = sum_left * (1.0f / voices);
                const float wet_right = sum_right * (1.0f / voices);
                const float m = mixes[j];
                sample_left = wet_left * m + (1.0f - m) * x_left;
                sample_right = wet_right * m + (1.0f - m) * x_right;
            }
        }
        left.history.close_range(first, count);
        right.history.close_range(first, count);
        done += count;
    }
    for (ChorusChannel* channel : {&left, &right}) {
        channel->write_position = d;
        channel->lfo_phase = lfo_phase;
        channel->depth_smoother = depth;
        channel->mix_smoother = mix;
    }
}

void StereoChorus::refresh(std::span<const double> values) noexcept {
    const std::array<float, 7> v = graph::first_as_f32<7>(values);
    if (graph::same_bits(v, cached_values)) {
        return;
    }
    const ChorusSettings settings = settings_of(v);
    left.configure(settings);
    right.configure(settings);
    cached_values = v;
}

static_assert(sizeof(StereoChorus) <= 240, "the chorus fits its planned block");

} // namespace fx_core::modulation
