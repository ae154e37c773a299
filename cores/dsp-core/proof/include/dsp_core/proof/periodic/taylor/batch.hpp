#pragma once

#include "dsp_core/proof/periodic/taylor/preparation.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace dsp_core::periodic::taylor {

using TaylorCoefficients = std::array<Enclosure, 25>;

// One lane's result: present (1) with its 25 coefficient enclosures, degree 0 first, or
// absent (0), when the coefficients carry no meaning.
struct TaylorRow {
    uint64_t present = 0;
    TaylorCoefficients coefficients{};

    bool operator==(const TaylorRow&) const = default;
};

template <std::size_t N>
using TaylorLanes = std::array<std::reference_wrapper<const TaylorPreparation>, N>;

namespace batch {

// Row `row` of a batch of width N from its accumulators (25 per lane, lane after lane): a
// silent lane gives 25 copies of `fill`; any non-finite accumulator bound makes the row
// absent; otherwise each coefficient is clamped into [-B_i, B_i]. A row index at or above N
// stops the program. Instances exist for N = 1, 2, 3 and 4.
template <std::size_t N>
TaylorRow finish_row(const TaylorLanes<N>& lanes, const Enclosure& fill,
                     std::span<const Enclosure> accumulators, std::size_t row) noexcept;

// The row of a lane whose cell could not be expanded: 25 copies of `fill` for a silent lane,
// absent for any other.
TaylorRow fallback_row(const Enclosure& fill, const TaylorPreparation& lane) noexcept;

} // namespace batch

// The 25 Taylor coefficient enclosures of one to four lanes sharing one phase, over the cell
// [start, end] in turns, in one pass over the harmonics. Per lane: absent when the cell is not
// finite, the midpoint expansion fails, or the lane's sums overflow; 25 exact zeros for a
// silent lane. Instances exist for N = 1, 2, 3 and 4.
template <std::size_t N>
std::array<TaylorRow, N> evaluate_batch(const TaylorLanes<N>& lanes, double start,
                                        double end) noexcept;

} // namespace dsp_core::periodic::taylor
