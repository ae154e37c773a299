/*
 * Builds a tone from a bank of sine partials, each with its own phase, level and decay, then
 * scales the sum by an envelope and the squared velocity. retune turns pitch and parameters into
 * the per-partial tables that next_sample reads, so a change to either takes effect only once it
 * has run.
 */
#include "synth_core/synth/instruments/models/additive.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace synth_core::instruments::models {

namespace {

AdsrSettings settings_of(const AdditiveParameters& p) noexcept {
    return {p.attack_ms, p.decay_ms, p.sustain, p.release_ms};
}

} // namespace

AdditiveVoice::AdditiveVoice(float rate, const AdditiveParameters& p) noexcept
    : envelope(AdsrEnvelope::create(rate, settings_of(p), false)), parameters(p), sample_rate(rate),
      fade(StopFade::create(rate)) {
    // retune sets the decay factors but leaves the decay levels alone, so they need their full
    // starting value here.
    partial_decay_levels.fill(1.0f);
    partial_decay_factors.fill(1.0f);
    retune();
}

void AdditiveVoice::retune() noexcept {
    const float f0 = pitch_frequency(pitch);
    // The cap keeps the loops in next_sample inside the fixed arrays.
    active_partials = std::min<uint64_t>(parameters.partial_count, MAX_PARTIALS);
    // Partials at or above 45% of the sample rate are silenced, which keeps them below Nyquist,
    // where they would alias.
    const float limit = 0.45f * sample_rate;
    float sum = 0.0f;
    for (std::size_t k = 0; k < MAX_PARTIALS; ++k) {
        const auto h = static_cast<float>(k + 1);
        if (k >= active_partials) {
            partial_levels[k] = 0.0f;
            partial_increments[k] = 0.0f;
            partial_decay_factors[k] = 1.0f;
            continue;
        }
        // The fundamental has h = 1 and does not decay here. With damping 1, the second partial
        // falls to exp(-3), about 0.05, after one second.
        partial_decay_factors[k] =
            std::exp(-3.0f * parameters.partial_damping * (h - 1.0f) / sample_rate);
        const float f = f0 * h * std::sqrt(1.0f + parameters.inharmonicity * h * h);
        if (f >= limit) {
            partial_levels[k] = 0.0f;
            partial_increments[k] = 0.0f;
            continue;
        }
        const float balance = parameters.even_odd_balance;
        // Balance 1 doubles the even partials and halves the odd ones; balance -1 silences the
        // even ones and leaves the odd at 1.
        const float w = (k + 1) % 2 == 0 ? 1.0f + balance : 1.0f - 0.5f * std::max(balance, 0.0f);
        partial_levels[k] =
            std::pow(10.0f, parameters.tilt_db_per_octave * std::log2(h) / 20.0f) * w;
        partial_increments[k] = f / sample_rate;
        sum += partial_levels[k];
    }
    // Scales the levels to add up to 1, so loudness does not grow with the partial count. The test
    // avoids a division by zero when no partial is audible.
    if (sum > 1.1920929e-7f) {
        for (float& level : partial_levels) {
            level /= sum;
        }
    }
}

void AdditiveVoice::apply_parameters(const AdditiveParameters& p) noexcept {
    parameters = p;
    envelope.reconfigure(settings_of(p));
    retune();
}

void AdditiveVoice::start(uint8_t key, float detune_cents, float velocity) noexcept {
    // A note that lands during a stop fade must drop that fade and the old envelope, or it would
    // begin under them.
    if (fade.fading) {
        clear_after_fade();
    }
    pitch = note_pitch(key, detune_cents);
    const float v = unit_velocity(velocity);
    velocity_gain = v * v;
    retune();
    partial_decay_levels.fill(1.0f);
    envelope.gate_on();
}

void AdditiveVoice::release() noexcept {
    envelope.gate_off();
}

float AdditiveVoice::next_sample() noexcept {
    // The sines first, back to back, then the sum and the steps in the partials' order.
    std::array<float, MAX_PARTIALS> sine;
    for (std::size_t k = 0; k < active_partials; ++k) {
        // Silent partials leave their sine entry unset, so the loop below has to skip exactly the
        // same ones.
        if (partial_levels[k] != 0.0f) {
            sine[k] = std::sin(2.0f * std::numbers::pi_v<float> * partial_phases[k]);
        }
    }
    float s = 0.0f;
    for (std::size_t k = 0; k < active_partials; ++k) {
        if (partial_levels[k] == 0.0f) {
            continue;
        }
        s += sine[k] * partial_levels[k] * partial_decay_levels[k];
        partial_phases[k] += partial_increments[k];
        // Increments stay below 0.45, so one subtraction is enough to wrap.
        if (partial_phases[k] >= 1.0f) {
            partial_phases[k] -= 1.0f;
        }
        partial_decay_levels[k] *= partial_decay_factors[k];
        // Cut to zero before the repeated product sinks into denormal numbers, which are slow on
        // many processors.
        if (partial_decay_levels[k] < 1e-9f) {
            partial_decay_levels[k] = 0.0f;
        }
    }
    return s * envelope.next_sample() * velocity_gain;
}

void AdditiveVoice::clear_after_fade() noexcept {
    envelope.reset();
    fade.clear();
}

void AdditiveVoice::reset() noexcept {
    envelope.reset();
    fade.clear();
    partial_phases.fill(0.0f);
    partial_decay_levels.fill(1.0f);
    pitch = 60.0f;
    velocity_gain = 0.0f;
    // Must follow the pitch assignment, since the tables are derived from it.
    retune();
}

AdditiveSynth::AdditiveSynth(float sample_rate, uint64_t voice_count,
                             const AdditiveParameters& parameters)
    : ModelSkeleton(sample_rate, voice_count, parameters,
                    [](float rate, const AdditiveParameters& p, uint32_t) {
                        return AdditiveVoice(rate, p);
                    }) {}

} // namespace synth_core::instruments::models
