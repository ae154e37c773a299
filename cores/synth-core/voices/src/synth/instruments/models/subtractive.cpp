/*
 * Mixes two oscillators and noise into a low-pass filter, then applies an amplitude envelope and
 * the squared velocity. One LFO bends the pitch of both oscillators, while a second envelope, the
 * key and the velocity move the cutoff. Pitch and cutoff are worked out again for each sample from
 * the stored parameters, so start and apply_parameters need no retuning step.
 */
#include "synth_core/synth/instruments/models/subtractive.hpp"

#include <bit>
#include <cmath>
#include <numbers>

namespace synth_core::instruments::models {

namespace {

AdsrSettings filter_settings(const SubtractiveParameters& p) noexcept {
    return {p.filter_attack_ms, p.filter_decay_ms, p.filter_sustain, p.filter_release_ms};
}

AdsrSettings amp_settings(const SubtractiveParameters& p) noexcept {
    return {p.amp_attack_ms, p.amp_decay_ms, p.amp_sustain, p.amp_release_ms};
}

// The stored byte as a waveform; a byte outside the four shapes plays the saw.
PolyBlepWaveform waveform_of(uint8_t byte) noexcept {
    return byte <= static_cast<uint8_t>(PolyBlepWaveform::Triangle)
               ? static_cast<PolyBlepWaveform>(byte)
               : PolyBlepWaveform::Saw;
}

void configure(PolyBlepOscillator& oscillator, const SubtractiveOscillatorSettings& s) noexcept {
    oscillator.set_waveform(waveform_of(s.waveform));
    // The limits keep the two edges of the pulse apart. NaN would pass through the clamp, so a
    // non-finite width becomes 0.5.
    oscillator.pulse_width =
        std::isfinite(s.pulse_width) ? std::clamp(s.pulse_width, 0.05f, 0.95f) : 0.5f;
}

float lfo_increment(float rate_hz, float sample_rate) noexcept {
    // The 40 Hz ceiling keeps the step far below 1 at audio rates, so the LFO can wrap with a
    // single subtraction.
    return std::clamp(rate_hz, 0.0f, 40.0f) / sample_rate;
}

} // namespace

SubtractiveVoice::SubtractiveVoice(float sample_rate, const SubtractiveParameters& p,
                                   uint32_t seed) noexcept
    : filter_envelope(AdsrEnvelope::create(sample_rate, filter_settings(p), false)),
      amp_envelope(AdsrEnvelope::create(sample_rate, amp_settings(p), false)),
      filter(filter_core::svf::Svf32::create(sample_rate)), noise_seed(seed), noise_state(seed),
      fade(StopFade::create(sample_rate)), oscillator_1(PolyBlepOscillator::create(sample_rate)),
      oscillator_2(PolyBlepOscillator::create(sample_rate)),
      parameters(p), lfo{sample_rate, 0.0f, lfo_increment(p.lfo_rate_hz, sample_rate)} {
    // The envelopes and LFO already have their settings, but the oscillators get waveform and
    // pulse width only here.
    apply_parameters(p);
}

void SubtractiveVoice::apply_parameters(const SubtractiveParameters& p) noexcept {
    parameters = p;
    configure(oscillator_1, p.oscillator_1);
    configure(oscillator_2, p.oscillator_2);
    filter_envelope.reconfigure(filter_settings(p));
    amp_envelope.reconfigure(amp_settings(p));
    lfo.increment = lfo_increment(p.lfo_rate_hz, lfo.sample_rate);
}

void SubtractiveVoice::start(uint8_t key, float detune_cents, float note_velocity) noexcept {
    if (fade.fading) {
        clear_after_fade();
    }
    pitch = note_pitch(key, detune_cents);
    // The plain velocity is kept for the cutoff; its square sets the loudness.
    velocity = unit_velocity(note_velocity);
    velocity_gain = velocity * velocity;
    filter_envelope.gate_on();
    amp_envelope.gate_on();
}

void SubtractiveVoice::release() noexcept {
    filter_envelope.gate_off();
    amp_envelope.gate_off();
}

void SubtractiveVoice::clear_after_fade() noexcept {
    filter_envelope.reset();
    amp_envelope.reset();
    // Clears the filter memory so that the old note does not ring into the next. Oscillator and
    // LFO phases run on, unlike in reset.
    filter.ic1eq = 0.0f;
    filter.ic2eq = 0.0f;
    fade.clear();
}

float SubtractiveVoice::next_noise() noexcept {
    // A xorshift step. A state of zero would stay zero for good, so the seed must not be zero.
    uint32_t x = noise_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise_state = x;
    // The top 24 bits times 2^-23 cover 0 up to just under 2, so the result lies from -1 to just
    // under 1.
    return static_cast<float>(x >> 8) * 0x1p-23f - 1.0f;
}

float SubtractiveVoice::cutoff_power(float exponent) noexcept {
    const auto bits = std::bit_cast<uint32_t>(exponent);
    // exp2 is costly per sample, and the exponent stands still while the envelope holds. Comparing
    // bits lets even a NaN match itself. The stored bits and power must be written together.
    if (bits != cutoff_exponent_bits_) {
        cutoff_exponent_bits_ = bits;
        cutoff_power_ = std::exp2(exponent);
    }
    return cutoff_power_;
}

float SubtractiveVoice::next_sample() noexcept {
    const float l = std::sin(2.0f * std::numbers::pi_v<float> * lfo.phase);
    lfo.phase += lfo.increment;
    if (lfo.phase >= 1.0f) {
        lfo.phase -= 1.0f;
    }
    const auto tune = [&](PolyBlepOscillator& oscillator, const SubtractiveOscillatorSettings& s) {
        // Pitch counts in semitones: octave -1 with 50 cents of detune lowers it by 11.5. Both
        // oscillators share the same LFO value within a sample.
        const float p = pitch + 12.0f * static_cast<float>(s.octave) +
                        (s.detune_cents + parameters.vibrato_cents * l) / 100.0f;
        oscillator.set_frequency(pitch_frequency(p));
    };
    tune(oscillator_1, parameters.oscillator_1);
    tune(oscillator_2, parameters.oscillator_2);
    // Drawn even at noise level 0, so the sequence depends only on how many samples have run.
    const float noise = next_noise();
    const float first = oscillator_1.next_sample() * parameters.oscillator_1.level;
    const float mixed = first + oscillator_2.next_sample() * parameters.oscillator_2.level +
                        noise * parameters.noise_level;
    const float fe = filter_envelope.next_sample();
    // The exponent adds up octaves. With 1000 Hz, 2 envelope octaves at level 0.5, full key
    // tracking at pitch 72 and no velocity share, it is 1 + 1 = 2, giving 4000 Hz.
    const float cutoff =
        parameters.cutoff_hz * cutoff_power(parameters.filter_env_octaves * fe +
                                            parameters.key_tracking * (pitch - 60.0f) / 12.0f +
                                            2.0f * parameters.velocity_to_cutoff * velocity);
    filter.set_cutoff_resonance(cutoff, parameters.resonance);
    const float y = filter.process(mixed).low;
    const float a = amp_envelope.next_sample();
    return a * y * velocity_gain;
}

void SubtractiveVoice::reset() noexcept {
    filter_envelope.reset();
    amp_envelope.reset();
    filter.ic1eq = 0.0f;
    filter.ic2eq = 0.0f;
    fade.clear();
    for (PolyBlepOscillator* oscillator : {&oscillator_1, &oscillator_2}) {
        oscillator->phase = 0.0f;
        // The triangle's value at phase 0, so integrator and phase start in step.
        oscillator->triangle_state = -1.0f;
    }
    lfo.phase = 0.0f;
    // Returning to the seed makes the noise repeat exactly after a reset.
    noise_state = noise_seed;
    pitch = 60.0f;
    velocity = 0.0f;
    velocity_gain = 0.0f;
}

SubtractiveSynth::SubtractiveSynth(float sample_rate, uint64_t voice_count,
                                   const SubtractiveParameters& parameters)
    : ModelSkeleton(sample_rate, voice_count, parameters,
                    [](float rate, const SubtractiveParameters& p, uint32_t i) {
                        // Adding 1 to the index keeps voice 0 from multiplying by zero, and the
                        // final OR makes the seed odd, hence never zero as the noise generator
                        // requires. Voice 1 gets 0x3C6EF373.
                        const uint32_t seed = ((i + 1u) * 0x9E3779B9u) | 1u;
                        return SubtractiveVoice(rate, p, seed);
                    }) {}

} // namespace synth_core::instruments::models
