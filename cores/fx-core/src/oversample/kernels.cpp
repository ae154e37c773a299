/*
 * Builds Kaiser-windowed sinc low-pass kernels and runs the half-band filter that halves a sample
 * rate. The Bessel series supplies the window, and the window shapes both kernels. The half-band
 * filter keeps no state of its own: the caller owns the ring and its position and passes the same
 * pair each time, so filtering continues across blocks.
 */
#include "fx_core/oversample/kernels.hpp"

#include <algorithm>
#include <cmath>

namespace fx_core::oversample {

namespace {

constexpr uint32_t MAX_BESSEL_TERMS = 23;
constexpr float PI_F32 = 3.1415927410125732f;
constexpr float HALF_PI_F32 = 1.5707963705062866f;
// A fraction of the Nyquist frequency at the filter's input rate. Halving the rate puts the new
// Nyquist at 0.5, so the cutoff sits below it: at 96 kHz input it is 20.88 kHz, under 24 kHz.
constexpr float DECIMATOR_CUTOFF = 0.435f;
constexpr float DECIMATOR_CUTOFF_PI = 1.3665928840637207f; // 0.435 x pi in binary32
constexpr int32_t HALFBAND_HALF_LENGTH = 23;
constexpr double HALFBAND_BETA = 8.0;

// The power series with x/2 given directly: sum of ((x/2)^k / k!)^2.
BesselSeries bessel_series_of_half(double half) noexcept {
    BesselSeries series{1.0, 0};
    double term = 1.0;
    for (uint32_t k = 1; k <= MAX_BESSEL_TERMS; ++k) {
        const double step = half / static_cast<double>(k);
        // Each term comes from the one before, with no factorials or powers: for half = 1 the
        // terms run 1, 1, 0.25, 0.0278.
        term = term * (step * step);
        series.value = series.value + term;
        series.terms = k;
        if (term < series.value * 1e-12) {
            break;
        }
    }
    return series;
}

} // namespace

KernelLayout decimator_layout() noexcept {
    return {DECIMATOR_TAPS, DECIMATOR_TAPS * sizeof(float)};
}

BesselSeries bessel_i0_series(double beta) noexcept {
    return bessel_series_of_half(beta / 2.0);
}

float kaiser_window(int32_t offset, int32_t half_length, double beta) noexcept {
    const float ratio = static_cast<float>(offset) / static_cast<float>(half_length);
    // The clamp keeps the root real for offsets beyond the half length, which then get the edge
    // value 1 / I0(beta). Offset 0 gives 1.
    const float root = std::sqrt(std::max(0.0f, 1.0f - ratio * ratio));
    const double half = static_cast<double>(root) * beta * 0.5;
    const float numerator = static_cast<float>(bessel_series_of_half(half).value);
    return numerator / static_cast<float>(bessel_i0(beta));
}

void kaiser_sinc_kernel(std::span<float> taps, int32_t centre, int32_t half_length,
                        double beta) noexcept {
    for (size_t i = 0; i < taps.size(); ++i) {
        const int32_t offset = static_cast<int32_t>(i) - centre;
        // The limit of the sinc at offset 0, where the formula below would divide zero by zero.
        float sinc = DECIMATOR_CUTOFF;
        if (offset != 0) {
            const float e = static_cast<float>(offset);
            sinc = std::sin(e * DECIMATOR_CUTOFF_PI) / (e * PI_F32);
        }
        taps[i] = sinc * kaiser_window(offset, half_length, beta);
    }
}

std::array<float, DECIMATOR_TAPS> decimator_kernel() noexcept {
    std::array<float, DECIMATOR_TAPS> taps;
    kaiser_sinc_kernel(taps, DECIMATOR_CENTRE, DECIMATOR_CENTRE, DECIMATOR_BETA);
    return taps;
}

std::array<float, HALFBAND_TAPS> halfband_kernel() noexcept {
    std::array<float, HALFBAND_TAPS> taps;
    for (size_t j = 0; j < HALFBAND_TAPS; ++j) {
        // A half-band sinc is zero at even offsets other than 0, so only odd ones are stored: -23,
        // -21, -19 and so on. The centre tap is left to halfband_decimate.
        const int32_t offset = 2 * static_cast<int32_t>(j) - HALFBAND_HALF_LENGTH; // odd, != 0
        const float m = static_cast<float>(offset);
        const float sinc = std::sin(m * HALF_PI_F32) / (m * PI_F32);
        taps[j] = sinc * kaiser_window(offset, HALFBAND_HALF_LENGTH, HALFBAND_BETA);
    }
    return taps;
}

size_t halfband_decimate(const std::array<float, HALFBAND_TAPS>& taps,
                         std::array<float, HALFBAND_HISTORY>& history, uint64_t& position,
                         std::span<const float> input, std::span<float> output) noexcept {
    constexpr uint64_t MASK = HALFBAND_HISTORY - 1;
    // An unpaired last input sample is not consumed, and a short output limits how much input is
    // read.
    const size_t count = std::min(input.size() / 2, output.size());
    for (size_t n = 0; n < count; ++n) {
        const uint64_t newest = position + 2;
        history[(position + 1) & MASK] = input[2 * n];
        history[newest & MASK] = input[2 * n + 1];
        position = newest & MASK;
        // The centre tap, 0.5, lies 23 samples back, midway between the stored taps. The unsigned
        // subtraction may wrap below zero; the mask still finds the right slot because the ring
        // length is a power of two.
        float sum = 0.5f * history[(newest - HALFBAND_HALF_LENGTH) & MASK];
        for (uint64_t j = 0; j < HALFBAND_TAPS; ++j) {
            sum += taps[j] * history[(newest - 2 * j) & MASK];
        }
        output[n] = sum;
    }
    return count;
}

} // namespace fx_core::oversample
