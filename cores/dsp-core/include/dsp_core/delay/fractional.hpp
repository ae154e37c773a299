#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The 64-tap filter that delays a signal by a fraction of a frame: a Kaiser-windowed sinc
// centred on tap 31 + fraction, normalised to unit gain at zero frequency. It is designed
// once, when a delay line is built; designing allocates nothing.
namespace dsp_core::delay::fractional {

inline constexpr std::size_t KERNEL_TAPS = 64;
inline constexpr double KAISER_BETA = 8.6;

// The power series of the zeroth-order modified Bessel function I0(2y): the sum and the
// number of terms added after the leading 1 (at most 23; it stops after the first term
// below sum x 1e-12).
struct BesselSeries {
    double sum = 1.0;
    uint32_t terms = 0;
};
BesselSeries bessel_series(double y) noexcept;

// The taps for a fraction strictly between 0 and 1. Any other fraction (NaN included) is a
// broken invariant of the caller and stops the program.
std::array<float, KERNEL_TAPS> design_kernel(float fraction) noexcept;

} // namespace dsp_core::delay::fractional
