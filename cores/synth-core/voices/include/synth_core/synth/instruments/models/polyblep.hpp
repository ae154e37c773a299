#pragma once

#include "synth_core/synth/instruments/models/parameters.hpp"

// The band-limited oscillator: sine, saw, pulse and triangle, the saw and pulse edges
// smoothed by a two-sample polynomial correction and the triangle integrated from a
// band-limited square. Stepped one sample at a time by its owner.
namespace synth_core::instruments::models {

struct PolyBlepOscillator {
    float sample_rate = 48000.0f;
    float phase = 0.0f;     // cycles, [0, 1)
    float increment = 0.0f; // cycles per sample, at most 0.45
    float pulse_width = 0.5f;
    float triangle_state = -1.0f; // within [-2, 2]
    float leak = 1.0f;
    PolyBlepWaveform waveform = PolyBlepWaveform::Saw;

    // At 440 Hz, phase 0, a saw; the rate raised to at least 8000.
    static PolyBlepOscillator create(float sample_rate) noexcept;

    // Limited to 0.45 x the rate; also derives the triangle's leak.
    void set_frequency(float frequency) noexcept;
    // Switching to the triangle continues it from the current phase without a jump.
    void set_waveform(PolyBlepWaveform shape) noexcept;
    // The value at the current phase, clamped to [-1, 1]; then the phase advances.
    float next_sample() noexcept;

    bool operator==(const PolyBlepOscillator&) const = default;
};

// The edge correction at position t for an increment dt.
float polyblep(float t, float dt) noexcept;

} // namespace synth_core::instruments::models
