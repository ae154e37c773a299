#include "fx_core/modulation/chorus.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"
#include "fx_core/graph/cached_values.hpp"
#include "fx_core/history/line_sizes.hpp"

#include <algorithm>
#include <cmath>
#include "base_core/numbers.hpp"

namespace fx_core::modulation {

namespace {

using base_core::finite_or;

ChorusSettings settings_of(const std::array<float, 7>& v) noexcept {
    return {history::saturate_to_u64(v[0]), v[1], v[2], v[3], v[4], v[5], v[6]};
}

void settle(filter_core::smoothing::SmoothedParameterF32& smoother) noexcept {
    if (std::isfinite(smoother.target)) {
        smoother.current = smoother.target;
    }
}

} // namespace

ChorusSettings sanitize_chorus_settings(ChorusSettings raw) noexcept {
    return ChorusSettings{
        std::clamp<uint64_t>(raw.voices, 1, 4),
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

        float sum = 0.0f;
        for (uint64_t i = 0; i < settings.voices; ++i) {
            const float voice = static_cast<float>(i);
            const float delay_ms = std::sin(voice_step * voice + lfo_phase) * excursion +
                                   (voice * 0.27f + 1.0f) * settings.base_delay_ms;
            const float delay = std::min(longest, std::max(2.0f, delay_ms * per_ms));
            const uint64_t whole = static_cast<uint64_t>(delay);
            const float f = delay - static_cast<float>(whole);
            const auto at = [&](uint64_t back) { return history.read((d + n - back) % n); };
            const float before = at(whole - 1);
            const float p0 = at(whole);
            const float p1 = at(whole + 1);
            const float p2 = at(whole + 2);
            const float c3 = 1.5f * p0 - 0.5f * before - 1.5f * p1 + 0.5f * p2;
            const float c2 = 2.0f * p1 + (-2.5f * p0 + before) - 0.5f * p2;
            const float c1 = 0.5f * p1 - 0.5f * before;
            sum += ((c3 * f + c2) * f + c1) * f + p0;
        }
        write_position = (d + 1) % n;
        const float wet = sum * (1.0f / voices);
        lfo_phase = std::fmod(lfo_phase + increment, base_core::TWO_PI_F);
        if (lfo_phase < 0.0f) {
            lfo_phase += base_core::TWO_PI_F;
        }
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
