/*
 * Computes one output of a halfband decimation stage in scalar code, from a window of even samples
 * and the delayed odd samples. The explicit instantiations for 16, 8, 4 and 2 outputs let other
 * translation units link against the template.
 */
#include "synth_core/proven/phase_reconstruction/decimator/kernel/halfband.hpp"

#include "base_core/check.hpp"

namespace synth_core::phase_reconstruction::halfband {

template <std::size_t COUNT>
double output_at(std::span<const double, COUNT + 31> window, std::span<const double, COUNT> odd,
                 const std::array<double, HALFBAND_TAPS>& taps, std::size_t i) noexcept {
    // The window's extent holds i + 31 entries exactly when i is below the count.
    base_core::check(i < COUNT, "halfband output index is below the output count");
    // The taps are symmetric, so 16 of them cover 32 even samples. Output 0 pairs window entries 0
    // and 31, then 1 and 30, down to 15 and 16.
    double sum = 0.0;
    for (std::size_t k = 0; k < HALFBAND_TAPS; ++k) {
        sum += taps[k] * (window[i + k] + window[i + 31 - k]);
    }
    // The centre tap is added last; another order could round differently.
    return 0.5 * odd[i] + sum;
}

template double output_at<16>(std::span<const double, 47>, std::span<const double, 16>,
                              const std::array<double, HALFBAND_TAPS>&, std::size_t) noexcept;
template double output_at<8>(std::span<const double, 39>, std::span<const double, 8>,
                             const std::array<double, HALFBAND_TAPS>&, std::size_t) noexcept;
template double output_at<4>(std::span<const double, 35>, std::span<const double, 4>,
                             const std::array<double, HALFBAND_TAPS>&, std::size_t) noexcept;
template double output_at<2>(std::span<const double, 33>, std::span<const double, 2>,
                             const std::array<double, HALFBAND_TAPS>&, std::size_t) noexcept;

} // namespace synth_core::phase_reconstruction::halfband
