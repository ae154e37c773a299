#pragma once

#include "dsp_core/periodic/taylor/preparation.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

namespace dsp_core::periodic::taylor {

using TaylorCoefficients = std::array<Enclosure, 25>;

// The 25 Taylor coefficient enclosures of one to four lanes sharing one phase, over the cell
// [start, end] in turns, in one pass over the harmonics. Per lane: none when the cell is not
// finite, the midpoint expansion fails, or the lane's sums overflow; 25 exact zeros for a
// silent lane. Instances exist for N = 1, 2, 3 and 4.
template <std::size_t N>
std::array<std::optional<TaylorCoefficients>, N>
evaluate_batch(const std::array<std::reference_wrapper<const TaylorPreparation>, N>& lanes,
               double start, double end) noexcept;

} // namespace dsp_core::periodic::taylor
