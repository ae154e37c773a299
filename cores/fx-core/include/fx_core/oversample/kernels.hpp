#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The Kaiser-windowed sinc kernels that bring an oversampled signal back to the output rate:
// a 79-tap lowpass decimating by two (cutoff 0.435 of the input half-band, beta 7) and a
// 47-tap halfband filter (beta 8) of which only the 24 odd taps and the centre 0.5 are
// non-zero. The designs run in a fixed mix of binary32 and binary64 so that every caller
// building a kernel gets the same bits.
namespace fx_core::oversample {

inline constexpr size_t DECIMATOR_TAPS = 79;
inline constexpr int32_t DECIMATOR_CENTRE = 39; // also the window's half-length
inline constexpr double DECIMATOR_BETA = 7.0;
inline constexpr size_t HALFBAND_TAPS = 24; // the odd taps of the 47-tap halfband filter
inline constexpr size_t HALFBAND_HISTORY = 64;

// Storage geometry of one decimator kernel, for storage plans.
struct KernelLayout {
    uint64_t taps = 0;
    uint64_t bytes = 0;

    bool operator==(const KernelLayout&) const = default;
};

// (79 taps, 316 bytes).
KernelLayout decimator_layout() noexcept;

struct BesselSeries {
    double value = 1.0;
    uint32_t terms = 0; // the series terms added after the leading 1
};

// The zeroth-order modified Bessel function I0(beta) by its power series in binary64,
// stopping once the term just added is below sum x 1e-12, or after 23 terms.
BesselSeries bessel_i0_series(double beta) noexcept;
inline double bessel_i0(double beta) noexcept {
    return bessel_i0_series(beta).value;
}

// Kaiser window of a tap `offset` taps from the centre of a window of half-length
// `half_length`, in binary32.
float kaiser_window(int32_t offset, int32_t half_length, double beta) noexcept;

// The decimating lowpass: tap i is sin(0.435 pi e)/(pi e) x kaiser(e), e = i - centre, and
// 0.435 at the centre. Fills every entry of `taps`.
void kaiser_sinc_kernel(std::span<float> taps, int32_t centre, int32_t half_length,
                        double beta) noexcept;

// The 79 decimator taps (centre 39, beta 7), symmetric.
std::array<float, DECIMATOR_TAPS> decimator_kernel() noexcept;

// The odd taps of the halfband filter: tap j sits at delay 2j; the centre 0.5 at delay 23.
std::array<float, HALFBAND_TAPS> halfband_kernel() noexcept;

// Halves `input` through the halfband filter: per input pair one output, as many as both
// spans allow; `history` and `position` carry the filter state between calls. Returns the
// number of outputs written.
size_t halfband_decimate(const std::array<float, HALFBAND_TAPS>& taps,
                         std::array<float, HALFBAND_HISTORY>& history, uint64_t& position,
                         std::span<const float> input, std::span<float> output) noexcept;

} // namespace fx_core::oversample
