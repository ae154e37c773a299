/*
 * Bounds 25 Taylor coefficients for each of one to four lanes over one cell, sharing the costly
 * phasor work between them. evaluate_batch builds a phasor ball for the cell from the first
 * non-silent lane's rate, raises it to successive powers, and lets accumulate add each lane's
 * harmonics into that lane's block of 25 accumulators; finish_row then turns each block into a
 * row. Only one lane's rate and one lane's row table are read, so the non-silent lanes of a batch
 * have to agree in both. A lane without a usable bound comes back without its present mark.
 */
#include "dsp_core/proof/periodic/taylor/batch.hpp"

#include "dsp_core/proof/periodic/taylor/phasor.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace dsp_core::periodic::taylor {

namespace {

using enclosure::negate_or_whole;
using enclosure::round_down;
using enclosure::round_up;

constexpr Enclosure ZERO{0.0, 0.0};

bool is_zero(ComplexPoint a) noexcept {
    return a.re == 0.0 && a.im == 0.0;
}

// 2 x, widened; an exact zero stays as it is.
Enclosure twice(Enclosure x) noexcept {
    if (x.is_exact_zero()) {
        return x;
    }
    return {round_down(2.0 * x.lower), round_up(2.0 * x.upper)};
}

// Whether lane `lane` has a non-zero coefficient at index i.
bool contributes(const TaylorPreparation& lane, std::size_t i) noexcept {
    return !lane.silent && i < lane.coefficients.size() && !is_zero(lane.coefficients[i]);
}

// Adds one harmonic's contribution z = a e^(ik theta) to the accumulators: c_0 = 2 Re z,
// c_1 = -2 Im z row[0], c_n = -c_(n-2) row[n - 1]. A product too large to negate gives the
// whole line, which makes the lane absent at the finish.
void accumulate(std::span<Enclosure, 25> acc, ComplexPoint a,
                const enclosure::ComplexEnclosure& phasor, const RecurrenceRow& row) noexcept {
    const enclosure::ComplexEnclosure z = Enclosure::mul_point_complex(a, phasor);
    // slot keeps this harmonic's own latest even and odd coefficients. The recurrence can't read
    // acc[n - 2] instead, because that sum already contains other harmonics.
    std::array<Enclosure, 2> slot{twice(z.re), twice(z.im)};
    slot[1] = negate_or_whole(Enclosure::mul_zero_exact(slot[1], row[0]));
    acc[0] = Enclosure::add_zero_exact(acc[0], slot[0]);
    acc[1] = Enclosure::add_zero_exact(acc[1], slot[1]);
    // Each slot is overwritten in place: at n = 4, slot[0] still holds this harmonic's c_2 and
    // becomes c_4 = -c_2 row[3].
    for (std::size_t n = 2; n <= 24; ++n) {
        Enclosure& s = slot[n % 2];
        s = negate_or_whole(Enclosure::mul_zero_exact(s, row[n - 1]));
        acc[n] = Enclosure::add_zero_exact(acc[n], s);
    }
}

} // namespace

namespace batch {

// Turns one lane's accumulators into its row. A silent lane is present with fill in every place
// and its accumulators are not read.
template <std::size_t N>
TaylorRow finish_row(const TaylorLanes<N>& lanes, const Enclosure& fill,
                     std::span<const Enclosure> accumulators, std::size_t row) noexcept {
    base_core::check(row < N, "Taylor batch row index out of bounds");
    base_core::check(accumulators.size() == 25 * N, "Taylor batch accumulators out of bounds");
    const TaylorPreparation& lane = lanes[row].get();
    TaylorRow result;
    if (lane.silent) {
        result.present = 1;
        result.coefficients.fill(fill);
        return result;
    }
    const std::span<const Enclosure> acc = accumulators.subspan(25 * row, 25);
    // One non-finite bound rejects the whole row, which is returned before present is set.
    for (const Enclosure& x : acc) {
        if (!x.is_finite()) {
            return result;
        }
    }
    result.present = 1;
    for (std::size_t n = 0; n < 25; ++n) {
        // The sum is cut to the lane's own bound for this order, which can only narrow it: a sum
        // of [-3, 1] with bound 2 becomes [-2, 1].
        const double bound = lane.coefficient_bounds[n];
        result.coefficients[n] = Enclosure::clamp_to(acc[n], {-bound, bound});
    }
    return result;
}

// The row used when there is no phasor: a silent lane needs none and is still present, while the
// row of another lane stays unmarked.
TaylorRow fallback_row(const Enclosure& fill, const TaylorPreparation& lane) noexcept {
    TaylorRow result;
    if (lane.silent) {
        result.present = 1;
        result.coefficients.fill(fill);
    }
    return result;
}

// The template bodies live in this source file, so other sources can link only to the sizes
// instantiated here, the same 1 to 4 that evaluate_batch asserts.
template TaylorRow finish_row<1>(const TaylorLanes<1>&, const Enclosure&,
                                 std::span<const Enclosure>, std::size_t) noexcept;
template TaylorRow finish_row<2>(const TaylorLanes<2>&, const Enclosure&,
                                 std::span<const Enclosure>, std::size_t) noexcept;
template TaylorRow finish_row<3>(const TaylorLanes<3>&, const Enclosure&,
                                 std::span<const Enclosure>, std::size_t) noexcept;
template TaylorRow finish_row<4>(const TaylorLanes<4>&, const Enclosure&,
                                 std::span<const Enclosure>, std::size_t) noexcept;

} // namespace batch

template <std::size_t N>
std::array<TaylorRow, N> evaluate_batch(const TaylorLanes<N>& lanes, double start,
                                        double end) noexcept {
    static_assert(N >= 1 && N <= 4);
    std::array<TaylorRow, N> results{};
    const TaylorPreparation* base = nullptr;
    // base stays null when every lane is silent; the fallback below then marks all rows present
    // with zeros.
    for (const TaylorPreparation& lane : lanes) {
        if (!lane.silent) {
            base = &lane;
            break;
        }
    }
    // A cell that is not finite cannot be expanded either.
    const auto first =
        base == nullptr || !std::isfinite(start) || !std::isfinite(end)
            ? std::nullopt
            : expand_phasor_at_midpoint(base->rate.lower, base->rate.upper, start, end);
    if (!first) {
        for (std::size_t l = 0; l < N; ++l) {
            results[l] = batch::fallback_row(ZERO, lanes[l].get());
        }
        return results;
    }

    // The rows lane: the longest non-silent lane, the last of equals.
    const TaylorPreparation* rows_lane = base;
    for (const TaylorPreparation& lane : lanes) {
        if (!lane.silent && lane.coefficients.size() >= rows_lane->coefficients.size()) {
            rows_lane = &lane;
        }
    }
    // Shorter lanes need no padding, since contributes returns false past the end of their
    // coefficients.
    const std::size_t harmonics = rows_lane->coefficients.size();

    std::array<Enclosure, 25 * N> acc;
    acc.fill(ZERO);
    PhasorBall power = *first;
    for (std::size_t i = 0; i < harmonics; ++i) {
        // power is the first phasor raised to i + 1, so index 0 is the first harmonic. It has to
        // advance before the skip below: with coefficients {a, 0, b}, index 2 still needs the
        // third power.
        if (i > 0) {
            power = PhasorBall::mul(power, *first);
        }
        bool any = false;
        for (const TaylorPreparation& lane : lanes) {
            any = any || contributes(lane, i);
        }
        if (!any) {
            continue;
        }
        const TaylorRowTable& table = rows_lane->rows.get();
        // The table may be shorter than the coefficient list as long as no lane has a non-zero
        // coefficient beyond its end, because those harmonics are skipped before this check.
        base_core::check(i < table.size(), "Taylor row table lacks a visited harmonic");
        const enclosure::ComplexEnclosure phasor = PhasorBall::to_enclosures(power);
        for (std::size_t l = 0; l < N; ++l) {
            if (contributes(lanes[l], i)) {
                // Lane l owns acc[25 l] to acc[25 l + 24], the same layout that finish_row cuts
                // out.
                accumulate(std::span<Enclosure, 25>(acc.data() + 25 * l, 25),
                           lanes[l].get().coefficients[i], phasor, table[i]);
            }
        }
    }
    for (std::size_t l = 0; l < N; ++l) {
        results[l] = batch::finish_row<N>(lanes, ZERO, acc, l);
    }
    return results;
}

template std::array<TaylorRow, 1> evaluate_batch<1>(const TaylorLanes<1>&, double, double) noexcept;
template std::array<TaylorRow, 2> evaluate_batch<2>(const TaylorLanes<2>&, double, double) noexcept;
template std::array<TaylorRow, 3> evaluate_batch<3>(const TaylorLanes<3>&, double, double) noexcept;
template std::array<TaylorRow, 4> evaluate_batch<4>(const TaylorLanes<4>&, double, double) noexcept;

} // namespace dsp_core::periodic::taylor
