#pragma once

#include "filter_core/svf/svf.hpp"
#include "synth_core/voices/instruments/models/polyblep.hpp"
#include "synth_core/voices/instruments/models/skeleton.hpp"

// The analogue-style synth: two band-limited oscillators and white noise through a resonant
// lowpass whose cutoff follows its envelope, the key and the velocity, then an amplitude
// envelope; a sine LFO adds vibrato.
namespace synth_core::instruments::models {

SubtractiveParameters sanitize_for(float sample_rate, const SubtractiveParameters& raw) noexcept;

struct SubtractiveLfo {
    float sample_rate = 48000.0f;
    float phase = 0.0f;
    float increment = 0.0f;
};

class SubtractiveVoice {
public:
    SubtractiveVoice(float sample_rate, const SubtractiveParameters& parameters,
                     uint32_t seed) noexcept;

    bool sounding() const noexcept { return amp_envelope.stage() != AdsrStage::Idle; }
    bool releasing() const noexcept { return amp_envelope.stage() == AdsrStage::Release; }
    bool gated() const noexcept { return sounding() && !releasing() && !fade.fading; }
    void start(uint8_t key, float detune_cents, float velocity) noexcept;
    void release() noexcept;
    float next_sample() noexcept;
    // Adds the voice's samples to `mono` while it sounds, under its stop fade, cleared when
    // the fade ends: the same samples as next_sample and the fade one at a time, bit for
    // bit, with each part of the voice stepped through a run of samples at once.
    void add_run(std::span<float> mono) noexcept;
    void clear_after_fade() noexcept;
    void apply_parameters(const SubtractiveParameters& parameters) noexcept;
    void reset() noexcept;

    AdsrEnvelope filter_envelope;
    AdsrEnvelope amp_envelope;
    filter_core::svf::Svf32 filter;
    uint32_t noise_seed = 1;
    uint32_t noise_state = 1;
    float pitch = 60.0f;
    float velocity = 0.0f;
    float velocity_gain = 0.0f;
    StopFade fade;
    PolyBlepOscillator oscillator_1;
    PolyBlepOscillator oscillator_2;
    SubtractiveParameters parameters;
    SubtractiveLfo lfo;

private:
    float next_noise() noexcept;
    // An oscillator's pitch under the vibrato's LFO value.
    float vibrato_pitch(const SubtractiveOscillatorSettings& s, float lfo_value) const noexcept {
        return pitch + 12.0f * static_cast<float>(s.octave) +
               (s.detune_cents + parameters.vibrato_cents * lfo_value) / 100.0f;
    }
    // The cutoff's exponent (octaves over the cutoff) at a filter envelope level.
    float cutoff_exponent(float filter_level) const noexcept {
        return parameters.filter_env_octaves * filter_level +
               parameters.key_tracking * (pitch - 60.0f) / 12.0f +
               2.0f * parameters.velocity_to_cutoff * velocity;
    }
    // 2^x of the cutoff's exponent, kept for the exponent it was made from (bit for bit):
    // through the sustain the exponent stays, and so does the filter's tuning.
    float cutoff_power(float exponent) noexcept;
    // The same with 2^x worked out ahead (taken only when the exponent moved).
    float cutoff_power(float exponent, float power) noexcept;
    // Whether a run of cutoff exponents leaves the filter's tuning as it is: each is the one
    // the kept power was made from, and that power gives the filter's cutoff.
    bool tuning_stays(std::span<const float> exponents) const noexcept;
    // The filter tuned through a run of `n` cutoff exponents (held in whole fours), each
    // sample's g into `g`: the powers and tangents four samples at a time.
    void tune_filter(std::span<float> exponents, std::size_t n, std::span<float> g) noexcept;

    uint32_t cutoff_exponent_bits_ = 0;
    float cutoff_power_ = 1.0f; // 2^0
    bool wide_tuning_ = false; // the oscillators tuned eight lanes at a time (AVX2)
};

class SubtractiveSynth final : public ModelSkeleton<SubtractiveVoice, SubtractiveParameters,
                                                    instrument::InstrumentKind::Subtractive> {
public:
    // Voice i gets the odd noise seed ((i + 1) x 0x9E3779B9) | 1.
    SubtractiveSynth(float sample_rate, uint64_t voice_count,
                     const SubtractiveParameters& parameters);
};

} // namespace synth_core::instruments::models
