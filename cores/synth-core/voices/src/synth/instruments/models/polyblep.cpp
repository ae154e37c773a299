/*
 * Generates sine, saw, pulse and triangle from one phase running from 0 to 1, smoothing the jumps
 * with a short polynomial to reduce aliasing. The triangle integrates the smoothed square, so it
 * carries state besides the phase. The increment and leak depend on the sample rate and are
 * refreshed by set_frequency.
 */
#include "synth_core/synth/instruments/models/polyblep.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth_core::instruments::models {

// Non-zero only within one step of the wrap: with dt 0.1, t = 0.05 gives -0.25 and t = 0.95 gives
// 0.25.
float polyblep(float t, float dt) noexcept {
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

PolyBlepOscillator PolyBlepOscillator::create(float sample_rate) noexcept {
    PolyBlepOscillator oscillator;
    oscillator.sample_rate = std::max(sample_rate, 8000.0f);
    oscillator.set_frequency(440.0f);
    return oscillator;
}

void PolyBlepOscillator::set_frequency(float frequency) noexcept {
    increment = std::min(frequency, 0.45f * sample_rate) / sample_rate;
    const float floor_loss = 1.0f / (0.15f * sample_rate);
    // The leak drains offset from the triangle integrator. The frequency term exceeds the floor
    // above about 26.7 Hz.
    leak = 1.0f - (std::isnan(increment) ? floor_loss : std::max(floor_loss, increment / 4.0f));
}

void PolyBlepOscillator::set_waveform(PolyBlepWaveform shape) noexcept {
    if (shape == PolyBlepWaveform::Triangle && waveform != PolyBlepWaveform::Triangle) {
        // Starts the integrator where a triangle would be at this phase: -1 at phase 0, 1 at phase
        // 0.5.
        triangle_state = 1.0f - 4.0f * std::fabs(phase - 0.5f);
    }
    waveform = shape;
}

float PolyBlepOscillator::next_sample() noexcept {
    const float p = phase;
    const float dt = increment;
    const auto square_at = [&](float width) {
        // q is the phase measured from the falling edge, so the same correction serves both edges.
        float q = p - width;
        if (q < 0.0f) {
            q += 1.0f;
        }
        return (p < width ? 1.0f : -1.0f) + polyblep(p, dt) - polyblep(q, dt);
    };
    float value = 0.0f;
    switch (waveform) {
    case PolyBlepWaveform::Sine:
        value = std::sin(2.0f * std::numbers::pi_v<float> * p);
        break;
    case PolyBlepWaveform::Saw:
        value = 2.0f * p - 1.0f - polyblep(p, dt);
        break;
    case PolyBlepWaveform::Pulse:
        value = square_at(pulse_width);
        break;
    case PolyBlepWaveform::Triangle:
        // A half cycle lasts 0.5 / dt samples, so steps of 4 * dt climb by 2, from -1 to 1.
        triangle_state =
            std::clamp(4.0f * dt * square_at(0.5f) + leak * triangle_state, -2.0f, 2.0f);
        value = triangle_state;
        break;
    }
    phase = p + dt;
    if (phase >= 1.0f) {
        phase -= 1.0f;
    }
    return std::clamp(value, -1.0f, 1.0f);
}

} // namespace synth_core::instruments::models
