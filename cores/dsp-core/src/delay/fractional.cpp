/*
 * Designs a windowed-sinc kernel that delays by a fraction of a sample, with a Kaiser window built
 * from bessel_series.
 */
#include "dsp_core/delay/fractional.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include "base_core/numbers.hpp"

namespace dsp_core::delay::fractional {

namespace {

using base_core::PI;
constexpr uint32_t MAX_SERIES_TERMS = 23;
constexpr double SERIES_THRESHOLD = 1e-12;
constexpr double WINDOW_CENTRE = 31.5;
constexpr double SINC_CENTRE_TAP = 31.0;

} // namespace

// Sums (y^k / k!)^2 from k = 1, the series of the Bessel function I0(2y), which is why callers
// pass half the argument. For y = 2 the terms are 4, 4, 1.78 and so on, until one is negligible or
// the limit is reached.
BesselSeries bessel_series(double y) noexcept {
    BesselSeries series;
    double term = 1.0;
    for (uint32_t k = 1; k <= MAX_SERIES_TERMS; ++k) {
        const double ratio = y / static_cast<double>(k);
        term = term * (ratio * ratio);
        series.sum = series.sum + term;
        series.terms = k;
        if (term < series.sum * SERIES_THRESHOLD) {
            break;
        }
    }
    return series;
}

std::array<float, KERNEL_TAPS> design_kernel(float fraction) noexcept {
    base_core::check(fraction > 0.0f && fraction < 1.0f,
                     "assertion failed: fraction > 0.0 && fraction < 1.0");
    const double denominator = bessel_series(KAISER_BETA * 0.5).sum;
    // For fraction 0.25 the sinc peaks at 31.25, between taps 31 and 32, while the window stays
    // centred on 31.5.
    const double centre = static_cast<double>(fraction) + SINC_CENTRE_TAP;
    std::array<double, KERNEL_TAPS> taps{};
    for (std::size_t j = 0; j < KERNEL_TAPS; ++j) {
        const auto tap = static_cast<double>(j);
        const double d = tap - centre;
        double sinc = 1.0;
        // A tiny fraction such as 1e-20 vanishes when added to 31, so d can be exactly 0.
        if (d != 0.0) {
            const double angle = PI * d;
            sinc = std::sin(angle) / angle;
        }
        const double r = (tap - WINDOW_CENTRE) / WINDOW_CENTRE;
        const double y = std::sqrt(std::max(1.0 - r * r, 0.0)) * KAISER_BETA * 0.5;
        const double window = bessel_series(y).sum / denominator;
        taps[j] = sinc * window;
    }
    double sum = 0.0;
    for (const double tap : taps) {
        sum += tap;
    }
    std::array<float, KERNEL_TAPS> kernel{};
    for (std::size_t j = 0; j < KERNEL_TAPS; ++j) {
        // Dividing by the sum makes the taps add up to 1, apart from rounding, so a constant
        // signal keeps its level.
        kernel[j] = static_cast<float>(taps[j] / sum);
    }
    return kernel;
}

} // namespace dsp_core::delay::fractional
