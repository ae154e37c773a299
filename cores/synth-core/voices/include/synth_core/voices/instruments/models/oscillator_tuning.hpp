#pragma once

#include "synth_core/voices/instruments/models/parameters.hpp"
#include "synth_core/voices/instruments/models/polyblep.hpp"

#include <span>

// The synth voice's oscillator tuning through a run of samples: for each sample's LFO value,
// the vibrato's pitch, its frequency and the oscillator's increment and triangle leak, with
// the operations of the voice's own sample-by-sample path, so that every sample gets its bits.
namespace synth_core::instruments::models::oscillator_tuning {

// What stays through a run.
struct Tuning {
    float base = 60.0f;         // the note's pitch with the oscillator's octave
    float detune_cents = 0.0f;  // the oscillator's own
    float vibrato_cents = 0.0f; // the LFO's depth
    float rate = 48000.0f;      // the oscillator's sample rate
    float highest = 21600.0f;   // the highest frequency: 0.45 x the rate
    float floor_loss = 0.0f;    // the triangle's least loss: 1 / (0.15 x the rate)

    static Tuning of(const PolyBlepOscillator& oscillator, const SubtractiveOscillatorSettings& s,
                     float pitch, float vibrato_cents) noexcept;
};

// Each lane's increment and leak from its LFO value, four lanes at a time: the three spans
// have one length, a multiple of 4.
void tune(const Tuning& tuning, std::span<const float> lfo_value, std::span<float> increment,
          std::span<float> leak) noexcept;

// The same eight lanes at a time, with AVX2 (dsp_core::avx2_available()): the spans' length
// is a multiple of 8.
void tune_avx2(const Tuning& tuning, std::span<const float> lfo_value,
               std::span<float> increment, std::span<float> leak) noexcept;

} // namespace synth_core::instruments::models::oscillator_tuning
