/*
 * Steps a phase and shapes it into the chosen waveform. set_frequency() derives the increment and
 * the leak from the sample rate, so create() sets the rate first. next_sample() picks the
 * waveform's step on every call.
 */
#include "synth_core/voices/instruments/models/polyblep.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth_core::instruments::models {

PolyBlepOscillator PolyBlepOscillator::create(float sample_rate) noexcept {
    PolyBlepOscillator oscillator;
    oscillator.sample_rate = std::max(sample_rate, 8000.0f);
    oscillator.set_frequency(440.0f);
    return oscillator;
}

void PolyBlepOscillator::set_frequency(float frequency) noexcept {
    increment = std::min(frequency, 0.45f * sample_rate) / sample_rate;
    const float floor_loss = 1.0f / (0.15f * sample_rate);
    // At 48000 Hz the floor is 1/7200; a quarter of the increment passes it above about 26.7 Hz. A
    // NaN increment takes the floor.
    leak = 1.0f - (std::isnan(increment) ? floor_loss : std::max(floor_loss, increment / 4.0f));
}

void PolyBlepOscillator::set_waveform(PolyBlepWaveform shape) noexcept {
    if (shape == PolyBlepWaveform::Triangle && waveform != PolyBlepWaveform::Triangle) {
        // Starts the triangle where the phase stands: -1 at phase 0, 0 at 0.25, 1 at 0.5.
        triangle_state = 1.0f - 4.0f * std::fabs(phase - 0.5f);
    }
    waveform = shape;
}

float PolyBlepOscillator::next_sample() noexcept {
    switch (waveform) {
    case PolyBlepWaveform::Sine:
        return next_sample_as<PolyBlepWaveform::Sine>();
    case PolyBlepWaveform::Saw:
        return next_sample_as<PolyBlepWaveform::Saw>();
    case PolyBlepWaveform::Pulse:
        return next_sample_as<PolyBlepWaveform::Pulse>();
    case PolyBlepWaveform::Triangle:
        return next_sample_as<PolyBlepWaveform::Triangle>();
    }
    // Another value plays nothing, as before: 0, and the phase moves on.
    const float p = phase;
    phase = p + increment;
    if (phase >= 1.0f) {
        phase -= 1.0f;
    }
    return 0.0f;
}

} // namespace synth_core::instruments::models
