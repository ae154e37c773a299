/*
 * Runs a mono or stereo phaser: a chain of second-order allpass stages whose centre frequency is
 * swept by a sine LFO, blended with the dry input. A channel owns the memory of its stages and its
 * LFO phase, and process advances both by one sample. The stereo wrapper gives both channels the
 * same settings and rewrites them only when the incoming values differ from the cached ones.
 */
#include "fx_core/modulation/phaser.hpp"

#include "filter_core/silence/silence.hpp"
#include "fx_core/graph/cached_values.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include "base_core/numbers.hpp"

namespace fx_core::modulation {

namespace {


// The order of values is rate, depth, feedback, mix. Only settings are written, so stage memory
// and LFO phase carry on through a change.
void apply(PhaserChannel& channel, const std::array<float, 4>& v) noexcept {
    channel.lfo_rate_hz = v[0];
    channel.depth = std::clamp(v[1], 0.0f, 1.0f);
    channel.feedback = std::clamp(v[2], -0.95f, 0.95f);
    channel.mix = std::clamp(v[3], 0.0f, 1.0f);
}

} // namespace

PhaserChannel PhaserChannel::create(uint64_t stages, float sample_rate) {
    base_core::check(stages > 0, "a phaser has at least one stage");
    PhaserChannel channel;
    // make_unique zeroes the arrays, so a new channel starts with empty stage memory without a
    // reset.
    channel.stage_x1 = std::make_unique<float[]>(stages);
    channel.stage_x2 = std::make_unique<float[]>(stages);
    channel.stage_y1 = std::make_unique<float[]>(stages);
    channel.stage_y2 = std::make_unique<float[]>(stages);
    channel.stages = stages;
    channel.sample_rate = sample_rate;
    return channel;
}

float PhaserChannel::sweep_frequency() const noexcept {
    // The sweep stays centred on 1100 Hz: depth 1 spans 200 to 2000 Hz, and depth 0 holds 0.5 *
    // 1800 + 200 = 1100 Hz.
    return ((std::sin(lfo_phase) * 0.5f + 0.5f) * depth + (1.0f - depth) * 0.5f) * 1800.0f + 200.0f;
}

float PhaserChannel::process(float input) noexcept {
    // The coefficients are computed once per sample and shared by the stages, so they all turn the
    // phase around the same frequency.
    const float w = sweep_frequency() * base_core::TWO_PI_F / sample_rate;
    const float alpha = std::sin(w) * 0.5f;
    const float a = (1.0f - alpha) / (1.0f + alpha);
    const float b = 2.0f * std::cos(w) / (1.0f + alpha);
    float s = input;
    for (uint64_t i = 0; i < stages; ++i) {
        const float y = a * (s - stage_y2[i]) - b * (stage_x1[i] - stage_y1[i]) + stage_x2[i];
        // The older slot takes the previous value before the newer one is overwritten; swapping
        // the lines would lose a sample of delay.
        stage_x2[i] = stage_x1[i];
        stage_x1[i] = s;
        stage_y2[i] = stage_y1[i];
        stage_y1[i] = y;
        s = y;
    }
    lfo_phase += lfo_rate_hz * base_core::TWO_PI_F / sample_rate;
    // A single subtraction suffices while the LFO rate does not exceed the sample rate.
    if (lfo_phase > base_core::TWO_PI_F) {
        lfo_phase -= base_core::TWO_PI_F;
    }
    return (feedback * input * 0.3f + s) * mix + (1.0f - mix) * input;
}

void PhaserChannel::reset() noexcept {
    std::fill_n(stage_x1.get(), stages, 0.0f);
    std::fill_n(stage_x2.get(), stages, 0.0f);
    std::fill_n(stage_y1.get(), stages, 0.0f);
    std::fill_n(stage_y2.get(), stages, 0.0f);
    lfo_phase = 0.0f;
}

bool PhaserChannel::is_silent() const noexcept {
    using filter_core::silence::is_silent_value;
    for (uint64_t i = 0; i < stages; ++i) {
        if (!is_silent_value(stage_x1[i]) || !is_silent_value(stage_x2[i]) ||
            !is_silent_value(stage_y1[i]) || !is_silent_value(stage_y2[i])) {
            return false;
        }
    }
    return true;
}

StereoPhaser StereoPhaser::create(uint64_t stages, float sample_rate,
                                  std::span<const double> values) {
    const std::array<float, 4> v = graph::first_as_f32<4>(values);
    StereoPhaser phaser{PhaserChannel::create(stages, sample_rate),
                        PhaserChannel::create(stages, sample_rate), v,
                        static_cast<uint32_t>(stages)};
    // The cache already holds v, so a refresh with equal values returns early; the settings must
    // therefore be applied here.
    apply(phaser.left, v);
    apply(phaser.right, v);
    return phaser;
}

void StereoPhaser::refresh(std::span<const double> values) noexcept {
    const std::array<float, 4> v = graph::first_as_f32<4>(values);
    if (graph::same_bits(v, cached_values)) {
        return;
    }
    apply(left, v);
    apply(right, v);
    cached_values = v;
}

static_assert(sizeof(StereoPhaser) <= 280, "the phaser fits its planned block");

} // namespace fx_core::modulation
