/*
 * Brings raw instrument settings into the ranges that the voices' arithmetic relies on. Each
 * sanitize returns a new struct and leaves its input untouched, passing the float fields through
 * bounded with a default and two limits and clamping the integer fields directly. The sanitize_for
 * overloads at the end give three of the models one common call.
 */
#include "synth_core/voices/instruments/models/additive.hpp"
#include "synth_core/voices/instruments/models/fm.hpp"
#include "synth_core/voices/instruments/models/subtractive.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::instruments::models {

namespace {

SubtractiveOscillatorSettings
sanitize_oscillator(const SubtractiveOscillatorSettings& raw) noexcept {
    // Starts from a copy, so fields not listed below pass through unchanged.
    SubtractiveOscillatorSettings s = raw;
    s.detune_cents = bounded(raw.detune_cents, 0.0f, -100.0f, 100.0f);
    s.level = bounded(raw.level, 1.0f, 0.0f, 1.0f);
    // Stops short of 0 and 1, where a pulse would turn into a constant.
    s.pulse_width = bounded(raw.pulse_width, 0.5f, 0.05f, 0.95f);
    // Tuning::of counts 12 semitones per octave, so this allows a shift of up to 36 either way.
    s.octave = std::clamp<int8_t>(raw.octave, -3, 3);
    return s;
}

} // namespace

SubtractiveParameters SubtractiveParameters::sanitize(float sample_rate,
                                                      const SubtractiveParameters& raw) noexcept {
    // Starts from the defaults, not from raw: a field added to the struct must get a line here, or
    // its raw value is dropped.
    SubtractiveParameters s;
    // The lower limits of the times lie above zero, so no envelope stage is asked to last no time
    // at all.
    s.filter_attack_ms = bounded(raw.filter_attack_ms, 5.0f, 0.5f, 20000.0f);
    s.filter_decay_ms = bounded(raw.filter_decay_ms, 150.0f, 1.0f, 20000.0f);
    s.filter_sustain = bounded(raw.filter_sustain, 0.7f, 0.0f, 1.0f);
    s.filter_release_ms = bounded(raw.filter_release_ms, 250.0f, 2.0f, 30000.0f);
    s.amp_attack_ms = bounded(raw.amp_attack_ms, 5.0f, 0.5f, 20000.0f);
    s.amp_decay_ms = bounded(raw.amp_decay_ms, 150.0f, 1.0f, 20000.0f);
    s.amp_sustain = bounded(raw.amp_sustain, 0.7f, 0.0f, 1.0f);
    s.amp_release_ms = bounded(raw.amp_release_ms, 250.0f, 2.0f, 30000.0f);
    s.lfo_rate_hz = bounded(raw.lfo_rate_hz, 5.0f, 0.0f, 12.0f);
    s.vibrato_cents = bounded(raw.vibrato_cents, 0.0f, 0.0f, 100.0f);
    s.noise_level = bounded(raw.noise_level, 0.0f, 0.0f, 1.0f);
    // The upper limit follows the sample rate, which is why this sanitize takes one and the others
    // do not.
    s.cutoff_hz = bounded(raw.cutoff_hz, 1200.0f, 20.0f, 0.45f * model_sample_rate(sample_rate));
    s.resonance = bounded(raw.resonance, 0.2f, 0.0f, 1.0f);
    s.filter_env_octaves = bounded(raw.filter_env_octaves, 2.5f, -6.0f, 6.0f);
    s.key_tracking = bounded(raw.key_tracking, 0.5f, 0.0f, 1.0f);
    s.velocity_to_cutoff = bounded(raw.velocity_to_cutoff, 0.4f, 0.0f, 1.0f);
    s.gain = bounded(raw.gain, 1.0f, 0.0f, 4.0f);
    s.oscillator_1 = sanitize_oscillator(raw.oscillator_1);
    s.oscillator_2 = sanitize_oscillator(raw.oscillator_2);
    return s;
}

AdditiveParameters AdditiveParameters::sanitize(const AdditiveParameters& raw) noexcept {
    AdditiveParameters s;
    s.attack_ms = bounded(raw.attack_ms, 5.0f, 0.5f, 20000.0f);
    s.decay_ms = bounded(raw.decay_ms, 150.0f, 1.0f, 20000.0f);
    s.sustain = bounded(raw.sustain, 0.7f, 0.0f, 1.0f);
    s.release_ms = bounded(raw.release_ms, 250.0f, 2.0f, 30000.0f);
    // With no positive tilt, a higher partial gets no boost over the first from this setting.
    s.tilt_db_per_octave = bounded(raw.tilt_db_per_octave, -9.0f, -24.0f, 0.0f);
    // Below -1 the even harmonics' weight in AdditiveVoice::retune would turn negative.
    s.even_odd_balance = bounded(raw.even_odd_balance, 0.0f, -1.0f, 1.0f);
    // Not being negative, it keeps the square root in retune at 1 or more.
    s.inharmonicity = bounded(raw.inharmonicity, 0.0006f, 0.0f, 0.02f);
    s.partial_damping = bounded(raw.partial_damping, 0.5f, 0.0f, 1.0f);
    s.gain = bounded(raw.gain, 1.0f, 0.0f, 4.0f);
    // A count of 0 becomes 1, so a voice has at least one partial to play.
    s.partial_count = std::clamp<uint8_t>(raw.partial_count, 1, MAX_PARTIALS);
    return s;
}

FmParameters FmParameters::sanitize(const FmParameters& raw) noexcept {
    FmParameters s;
    for (std::size_t i = 0; i < s.operators.size(); ++i) {
        const FmOperatorParameters& r = raw.operators[i];
        FmOperatorParameters& o = s.operators[i];
        o.attack_ms = bounded(r.attack_ms, 5.0f, 0.5f, 20000.0f);
        o.decay_ms = bounded(r.decay_ms, 150.0f, 1.0f, 20000.0f);
        o.sustain = bounded(r.sustain, 0.7f, 0.0f, 1.0f);
        o.release_ms = bounded(r.release_ms, 250.0f, 2.0f, 30000.0f);
        // Reaches from two octaves below the note to four above it.
        o.ratio = bounded(r.ratio, 1.0f, 0.25f, 16.0f);
        o.detune_cents = bounded(r.detune_cents, 0.0f, -100.0f, 100.0f);
        o.level = bounded(r.level, 1.0f, 0.0f, 1.0f);
        // Within 0 to 1 the operator's gain stays between level times velocity and level.
        o.velocity_sensitivity = bounded(r.velocity_sensitivity, 0.0f, 0.0f, 1.0f);
    }
    s.feedback = bounded(raw.feedback, 0.0f, 0.0f, 1.0f);
    s.gain = bounded(raw.gain, 1.0f, 0.0f, 4.0f);
    // A byte past the table would index beyond it on the audio thread.
    s.algorithm = std::min<uint8_t>(raw.algorithm, ALGORITHMS - 1);
    return s;
}

PluckParameters PluckParameters::sanitize(const PluckParameters& raw) noexcept {
    PluckParameters s;
    s.decay_seconds = bounded(raw.decay_seconds, 2.5f, 0.05f, 20.0f);
    s.damping = bounded(raw.damping, 0.35f, 0.0f, 1.0f);
    s.brightness = bounded(raw.brightness, 0.8f, 0.0f, 1.0f);
    s.pluck_position = bounded(raw.pluck_position, 0.2f, 0.0f, 1.0f);
    s.gain = bounded(raw.gain, 1.0f, 0.0f, 4.0f);
    return s;
}

SamplerParameters SamplerParameters::sanitize(uint64_t frames,
                                              const SamplerParameters& raw) noexcept {
    // Copies raw first, because the loop points are kept as they are when they fit.
    SamplerParameters s = raw;
    s.attack_ms = bounded(raw.attack_ms, 5.0f, 0.5f, 20000.0f);
    s.decay_ms = bounded(raw.decay_ms, 150.0f, 1.0f, 20000.0f);
    s.sustain = bounded(raw.sustain, 0.7f, 0.0f, 1.0f);
    s.release_ms = bounded(raw.release_ms, 250.0f, 2.0f, 30000.0f);
    s.tune_cents = bounded(raw.tune_cents, 0.0f, -100.0f, 100.0f);
    s.gain = bounded(raw.gain, 1.0f, 0.0f, 4.0f);
    // 127 is the highest MIDI key.
    s.root_key = std::min<uint8_t>(raw.root_key, 127);
    // The loop must end within the sample and span more than 8 frames: 0 to 8 is refused, 0 to 9
    // accepted. The sum is made in 64 bits, since in 32 a start of 4294967290 plus 8 would wrap to
    // 2 and pass as small.
    const bool loop_fits =
        uint64_t{raw.loop_end} <= frames && uint64_t{raw.loop_start} + 8 < uint64_t{raw.loop_end};
    if (!loop_fits) {
        // Falls back to the whole sample, so 500 frames loop from 0 to 500. The end is capped at
        // the largest 32-bit value because the field holds no more.
        s.loop_start = 0;
        s.loop_end = static_cast<uint32_t>(std::min<uint64_t>(frames, 4294967295u));
    }
    return s;
}

// The overloads share one signature, so code generic over the parameter type can call any of them;
// only this one uses the rate.
SubtractiveParameters sanitize_for(float sample_rate, const SubtractiveParameters& raw) noexcept {
    return SubtractiveParameters::sanitize(sample_rate, raw);
}
AdditiveParameters sanitize_for(float, const AdditiveParameters& raw) noexcept {
    return AdditiveParameters::sanitize(raw);
}
FmParameters sanitize_for(float, const FmParameters& raw) noexcept {
    return FmParameters::sanitize(raw);
}

} // namespace synth_core::instruments::models
