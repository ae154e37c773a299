/*
 * Evaluates one to four harmonic series together as enclosures of their Taylor coefficients at the
 * middle of [start, end]. One phasor is expanded from the first non-silent lane's rate and
 * multiplied by itself for the higher harmonics, and the row table comes from the longest lane, so
 * lanes passed together must agree on both. Each lane sums its own contributions and is finished
 * separately, so one lane that overflows becomes absent without affecting the rest.
 */
#include "dsp_core/periodic/taylor/batch.hpp"

#include "dsp_core/periodic/taylor/phasor.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace dsp_core::periodic::taylor {

namespace {

using enclosure::negate_or_whole;
using enclosure::round_down;
using enclosure::round_up;

constexpr TaylorCoefficients zeros() noexcept {
    TaylorCoefficients values;
    values.fill(Enclosure{0.0, 0.0});
    return values;
}

bool is_zero(ComplexPoint a) noexcept {
    // Negative zero counts as zero too, while a NaN coefficient does not, so it still enters the
    // sums.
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
    // A lane shorter than the longest one simply stops contributing once i passes its end.
    return !lane.silent && i < lane.coefficients.size() && !is_zero(lane.coefficients[i]);
}

// Adds one harmonic's contribution z = a e^(ik theta) to the accumulators: c_0 = 2 Re z,
// c_1 = -2 Im z row[0], c_n = -c_(n-2) row[n - 1]. A product too large to negate gives the
// whole line, which makes the lane absent at the finish.
void accumulate(TaylorCoefficients& acc, ComplexPoint a, const enclosure::ComplexEnclosure& phasor,
                const TaylorRow& row) noexcept {
    const enclosure::ComplexEnclosure z = Enclosure::mul_point_complex(a, phasor);
    // Slot 0 carries the even orders and slot 1 the odd ones, each overwritten by its next term.
    // With r for row, the terms run 2 Re z, -2 Im z r[0], -2 Re z r[1], +2 Im z r[0] r[2], +2 Re z
    // r[1] r[3].
    std::array<Enclosure, 2> slot{twice(z.re), twice(z.im)};
    slot[1] = negate_or_whole(Enclosure::mul_zero_exact(slot[1], row[0]));
    acc[0] = Enclosure::add_zero_exact(acc[0], slot[0]);
    acc[1] = Enclosure::add_zero_exact(acc[1], slot[1]);
    for (std::size_t n = 2; n <= 24; ++n) {
        Enclosure& s = slot[n % 2];
        s = negate_or_whole(Enclosure::mul_zero_exact(s, row[n - 1]));
        acc[n] = Enclosure::add_zero_exact(acc[n], s);
    }
}

std::optional<TaylorCoefficients> finish(const TaylorPreparation& lane,
                                         const TaylorCoefficients& acc) noexcept {
    if (lane.silent) {
        return zeros();
    }
    // This must come before the clamp, which could cut an infinite enclosure down to the finite
    // range of the bound and hide the overflow.
    for (const Enclosure& x : acc) {
        if (!std::isfinite(x.lower) || !std::isfinite(x.upper)) {
            return std::nullopt;
        }
    }
    TaylorCoefficients result;
    for (std::size_t n = 0; n < result.size(); ++n) {
        const double bound = lane.coefficient_bounds[n];
        result[n] = Enclosure::clamp_to(acc[n], {-bound, bound});
    }
    return result;
}

} // namespace

template <std::size_t N>
std::array<std::optional<TaylorCoefficients>, N>
evaluate_batch(const std::array<std::reference_wrapper<const TaylorPreparation>, N>& lanes,
               double start, double end) noexcept {
    static_assert(N >= 1 && N <= 4);
    std::array<std::optional<TaylorCoefficients>, N> results;
    // A non-finite interval makes every lane absent, silent ones included, unlike a failed phasor
    // expansion below, where silent lanes still give zeros.
    if (!std::isfinite(start) || !std::isfinite(end)) {
        return results;
    }
    const TaylorPreparation* base = nullptr;
    for (const TaylorPreparation& lane : lanes) {
        if (!lane.silent) {
            base = &lane;
            break;
        }
    }
    // With all lanes silent the answer is exact zeros, and no phasor is needed.
    if (base == nullptr) {
        results.fill(zeros());
        return results;
    }
    const auto first = expand_phasor_at_midpoint(base->rate.lower, base->rate.upper, start, end);
    if (!first) {
        for (std::size_t l = 0; l < N; ++l) {
            if (lanes[l].get().silent) {
                results[l] = zeros();
            }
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
    // Taking the longest lane makes the loop visit each coefficient of every non-silent lane.
    const std::size_t harmonics = rows_lane->coefficients.size();

    std::array<TaylorCoefficients, N> acc;
    acc.fill(zeros());
    PhasorBall power = *first;
    for (std::size_t i = 0; i < harmonics; ++i) {
        // The power must advance before the skip below, or later harmonics would use the wrong
        // one. Index i stands for harmonic i + 1: at i = 2 two multiplications have made the cube
        // of the first phasor.
        if (i > 0) {
            power = PhasorBall::mul(power, *first);
        }
        bool any = false;
        for (const TaylorPreparation& lane : lanes) {
            any = any || contributes(lane, i);
        }
        // A harmonic that is zero in all lanes needs no row, so the table size is checked only for
        // harmonics in use.
        if (!any) {
            continue;
        }
        const TaylorRowTable& table = rows_lane->rows.get();
        base_core::check(i < table.size(), "Taylor row table lacks a visited harmonic");
        // The conversion is done once per harmonic and shared by the contributing lanes.
        const enclosure::ComplexEnclosure phasor = PhasorBall::to_enclosures(power);
        for (std::size_t l = 0; l < N; ++l) {
            if (contributes(lanes[l], i)) {
                accumulate(acc[l], lanes[l].get().coefficients[i], phasor, table[i]);
            }
        }
    }
    for (std::size_t l = 0; l < N; ++l) {
        results[l] = finish(lanes[l], acc[l]);
    }
    return results;
}

// The template body is defined in a source file, so each permitted N needs an explicit
// instantiation here; a new size also needs the static_assert changed.
template std::array<std::optional<TaylorCoefficients>, 1>
evaluate_batch<1>(const std::array<std::reference_wrapper<const TaylorPreparation>, 1>&, double,
                  double) noexcept;
template std::array<std::optional<TaylorCoefficients>, 2>
evaluate_batch<2>(const std::array<std::reference_wrapper<const TaylorPreparation>, 2>&, double,
                  double) noexcept;
template std::array<std::optional<TaylorCoefficients>, 3>
evaluate_batch<3>(const std::array<std::reference_wrapper<const TaylorPreparation>, 3>&, double,
                  double) noexcept;
template std::array<std::optional<TaylorCoefficients>, 4>
evaluate_batch<4>(const std::array<std::reference_wrapper<const TaylorPreparation>, 4>&, double,
                  double) noexcept;

} // namespace dsp_core::periodic::taylor
