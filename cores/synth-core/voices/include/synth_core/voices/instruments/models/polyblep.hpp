#pragma once

#include "synth_core/voices/instruments/models/parameters.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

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
    // next_sample for an oscillator whose waveform is `shape`, for a loop that chose it once.
    template <PolyBlepWaveform shape> float next_sample_as() noexcept;

    bool operator==(const PolyBlepOscillator&) const = default;
};

// The edge correction at position t for an increment dt.
inline float polyblep(float t, float dt) noexcept {
    if (t < dt) {
        const float x = t / dt;
        return 2.0f * x - x * x - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float x = (t - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }
    return 0.0f;
}

template <PolyBlepWaveform shape> float PolyBlepOscillator::next_sample_as() noexcept {
    const float p = phase;
    const float dt = increment;
    const auto square_at = [&](float width) {
        float q = p - width;
        if (q < 0.0f) {
            q += 1.0f;
        }
        return (p < width ? 1.0f : -1.0f) + polyblep(p, dt) - polyblep(q, dt);
    };
    float value = 0.0f;
    if constexpr (shape == PolyBlepWaveform::Sine) {
        value = std::sin(2.0f * std::numbers::pi_v<float> * p);
    } else if constexpr (shape == PolyBlepWaveform::Saw) {
        value = 2.0f * p - 1.0f - polyblep(p, dt);
    } else if constexpr (shape == PolyBlepWaveform::Pulse) {
        value = square_at(pulse_width);
    } else {
        triangle_state =
            std::clamp(4.0f * dt * square_at(0.5f) + leak * triangle_state, -2.0f, 2.0f);
        value = triangle_state;
    }
    phase = p + dt;
    if (phase >= 1.0f) {
        phase -= 1.0f;
    }
    return std::clamp(value, -1.0f, 1.0f);
}

} // namespace synth_core::instruments::models
