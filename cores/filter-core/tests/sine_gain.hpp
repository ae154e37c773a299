#pragma once

#include <cmath>
#include <numbers>

namespace filter_core::testing {

// Gain (dB) of a filter for a steady sine at an integer frequency at 48 kHz: half a second
// to settle, then one second (whole periods) correlated with sine and cosine. `step` takes
// one input sample and returns one output sample.
template <typename Step> double steady_sine_gain_db(Step step, double frequency) {
    constexpr int RATE = 48000;
    const double w = 2.0 * std::numbers::pi * frequency / RATE;
    for (int n = 0; n < RATE / 2; ++n) {
        step(static_cast<float>(std::sin(w * n)));
    }
    double in_phase = 0.0, quadrature = 0.0;
    for (int n = RATE / 2; n < RATE / 2 + RATE; ++n) {
        const double y = static_cast<double>(step(static_cast<float>(std::sin(w * n))));
        in_phase += y * std::sin(w * n);
        quadrature += y * std::cos(w * n);
    }
    return 20.0 * std::log10(2.0 * std::hypot(in_phase, quadrature) / RATE);
}

} // namespace filter_core::testing
