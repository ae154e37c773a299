/*
 * Encloses the eight integrals over s in [0, 1] of a degree-7 Bernstein polynomial times e^(i
 * theta s), for theta anywhere in the given interval. subdivision_search sums the power series in
 * theta one level at a time and, after each level, asks series_tail_accept to widen the partial
 * sums by a bound on the remaining terms. The search ends at the first level where all sixteen
 * real and imaginary parts meet the tolerance.
 */
#include "dsp_core/proof/periodic/exponential_moments.hpp"

#include <cmath>

namespace dsp_core::periodic {

namespace {

using enclosure::magnitude;
using enclosure::round_down;
using enclosure::round_up;

// Each of the eight Bernstein polynomials integrates to 1/8, which is the level 0 term and the
// exact answer for theta = 0.
constexpr ComplexEnclosure EIGHTH{{0.125, 0.125}, {0.0, 0.0}};
constexpr int32_t MAX_LEVEL = 127;

// [down(d), up(d)] of a difference, by its magnitude.
double outward_magnitude(double d) noexcept {
    return magnitude({round_down(d), round_up(d)});
}

// The component widened by tau, or none when it is not finite or its radius passes the
// tolerance.
std::optional<Enclosure> widened_within(Enclosure c, double tau, double tolerance) noexcept {
    const Enclosure w = Enclosure::ordered_outward(c.lower - tau, c.upper + tau);
    if (!w.is_finite()) {
        return std::nullopt;
    }
    // A single point keeps radius 0; otherwise the radius is the larger distance from the rounded
    // midpoint to an end, rounded up so that it is not understated.
    double radius = 0.0;
    if (w.lower != w.upper) {
        const double mid = 0.5 * w.upper + 0.5 * w.lower;
        if (!std::isfinite(mid)) {
            return std::nullopt;
        }
        const double r1 = outward_magnitude(mid - w.lower);
        const double r2 = outward_magnitude(w.upper - mid);
        radius = r1 < r2 ? r2 : r1;
        if (!std::isfinite(radius)) {
            return std::nullopt;
        }
    }
    if (tolerance < radius) {
        return std::nullopt;
    }
    return w;
}

} // namespace

std::optional<ComplexMoments> series_tail_accept(const ComplexMoments& terms,
                                                 const ComplexMoments& sums, double h, int32_t n,
                                                 double tolerance) noexcept {
    // Going from level m - 1 to m multiplies a term by at most h / m, because (m + j) / (m + 8) <
    // 1 for j <= 7. The rest after level n is therefore at most the last term times e / (1 - e).
    // With h = 2, level 1 gives e = 1 and is refused, while level 3 gives e = 0.5 and a tail no
    // larger than the last term.
    const double ratio = h / static_cast<double>(n + 1);
    const double e = std::isnan(ratio) ? enclosure::INF : round_up(ratio);
    if (!std::isfinite(e) || e < 0.0 || e >= 1.0) {
        return std::nullopt;
    }
    const double v = round_down(1.0 - e);
    if (v <= 0.0) {
        return std::nullopt;
    }
    ComplexMoments widened;
    for (std::size_t j = 0; j < 8; ++j) {
        const double re = magnitude(terms[j].re);
        const double im = magnitude(terms[j].im);
        // The sum of the two magnitudes is at least the complex modulus; a zero part is skipped so
        // that the other is not rounded up needlessly.
        const double u = re == 0.0 ? im : im == 0.0 ? re : round_up(re + im);
        const double tau = round_up(round_up(u * e) / v);
        if (!std::isfinite(tau) || tau < 0.0) {
            return std::nullopt;
        }
        const auto wide_re = widened_within(sums[j].re, tau, tolerance);
        if (!wide_re) {
            return std::nullopt;
        }
        const auto wide_im = widened_within(sums[j].im, tau, tolerance);
        if (!wide_im) {
            return std::nullopt;
        }
        widened[j] = {*wide_re, *wide_im};
    }
    return widened;
}

ExponentialMoments subdivision_search(double theta_lower, double theta_upper,
                                      double tolerance) noexcept {
    ExponentialMoments result;
    if (!std::isfinite(theta_lower) || !std::isfinite(theta_upper) || !(tolerance > 0.0) ||
        !std::isfinite(tolerance)) {
        return result;
    }
    if (theta_lower == 0.0 && theta_upper == 0.0) {
        result.found = 1;
        result.moments.fill(EIGHTH);
        return result;
    }
    const Enclosure theta{theta_lower, theta_upper};
    const double h = std::fmax(std::fabs(theta_lower), std::fabs(theta_upper));
    ComplexMoments terms;
    terms.fill(EIGHTH);
    ComplexMoments sums = terms;

    if (const auto accepted = series_tail_accept(terms, sums, h, 0, tolerance)) {
        return {1, *accepted, 1};
    }
    for (int32_t n = 1; n <= MAX_LEVEL; ++n) {
        result.levels = static_cast<uint32_t>(n + 1);
        for (int32_t j = 0; j < 8; ++j) {
            // The ratio of successive series terms without theta: at n = 1 it is 1/9 for j = 0 and
            // 8/9 for j = 7. The quotient is rounded, so the product below uses the interval
            // around it.
            const double w = static_cast<double>(n + j) / static_cast<double>(n * (n + 8));
            const Enclosure p = Enclosure::mul_zero_exact(theta, {round_down(w), round_up(w)});
            const Enclosure a1 = Enclosure::mul_zero_exact(terms[j].re, p);
            const Enclosure a2 = Enclosure::mul_zero_exact(terms[j].im, p);
            if (!a1.is_finite() || !a2.is_finite() || a2.lower > a2.upper) {
                return result;
            }
            // The old term times i P.
            terms[j] = {{-a2.upper, -a2.lower}, a1};
            sums[j].re = Enclosure::add_zero_exact(sums[j].re, terms[j].re);
            sums[j].im = Enclosure::add_zero_exact(sums[j].im, terms[j].im);
            if (!sums[j].re.is_finite() || !sums[j].im.is_finite()) {
                return result;
            }
        }
        if (const auto accepted = series_tail_accept(terms, sums, h, n, tolerance)) {
            result.found = 1;
            result.moments = *accepted;
            return result;
        }
    }
    // The tolerance was not met by level 127; levels is then 128, as level 0 is counted.
    return result;
}

SlotTable SlotTable::create() noexcept {
    return SlotTable{};
}

} // namespace dsp_core::periodic
