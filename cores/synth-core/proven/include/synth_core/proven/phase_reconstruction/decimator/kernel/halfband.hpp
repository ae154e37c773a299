#pragma once

#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace synth_core::phase_reconstruction::halfband {

// Output i of a halfband stage with `count` outputs (16, 8, 4 or 2): with W the newest
// count + 31 even inputs (oldest first) and O the odd inputs at the stage's centre,
// 0.5 x O[i] + S, where S sums h_k x (W[i + k] + W[i + 31 - k]) from 0.0 in ascending k.
// An index at or past the count stops the program.
template <std::size_t COUNT>
double output_at(std::span<const double, COUNT + 31> window, std::span<const double, COUNT> odd,
                 const std::array<double, HALFBAND_TAPS>& taps, std::size_t i) noexcept;

extern template double output_at<16>(std::span<const double, 47>, std::span<const double, 16>,
                                     const std::array<double, HALFBAND_TAPS>&,
                                     std::size_t) noexcept;
extern template double output_at<8>(std::span<const double, 39>, std::span<const double, 8>,
                                    const std::array<double, HALFBAND_TAPS>&, std::size_t) noexcept;
extern template double output_at<4>(std::span<const double, 35>, std::span<const double, 4>,
                                    const std::array<double, HALFBAND_TAPS>&, std::size_t) noexcept;
extern template double output_at<2>(std::span<const double, 33>, std::span<const double, 2>,
                                    const std::array<double, HALFBAND_TAPS>&, std::size_t) noexcept;

} // namespace synth_core::phase_reconstruction::halfband
