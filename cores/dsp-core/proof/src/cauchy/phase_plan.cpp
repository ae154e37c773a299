/*
 * Computes and remembers, per trial radius, how fast the phase majorant grows and an upper bound
 * of the exponential of that growth. Coefficient magnitudes are taken once and feed both the plain
 * slope used to choose radii and the enclosed growth used for the bound. Growth for a power-of-two
 * radius goes into a small ring of plans, and exponential_bound then completes the same plan, so
 * growth has to be called first for the result to be kept. Other radii are computed afresh each
 * time.
 */
#include "dsp_core/proof/cauchy/phase_plan.hpp"

#include "dsp_core/proof/periodic/cell_taylor.hpp"

#include <bit>
#include <cmath>

namespace dsp_core::cauchy {

namespace {

using enclosure::round_down;
using enclosure::round_up;
using periodic::cell_taylor::power_of_two_exponent;

bool same_bits(double x, double y) noexcept {
    return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
}

} // namespace

// Keeps a view of the coefficients, so they must outlive the cache and stay unchanged: the stored
// values are not recomputed.
PhasePlanCache PhasePlanCache::create(std::span<const Enclosure> phase) noexcept {
    PhasePlanCache cache;
    cache.phase = phase;
    return cache;
}

const std::array<double, 20>& PhasePlanCache::magnitudes() noexcept {
    if (!magnitude_cell.filled) {
        for (std::size_t k = 0; k < magnitude_cell.values.size(); ++k) {
            magnitude_cell.values[k] = k < phase.size() ? enclosure::magnitude(phase[k]) : 0.0;
        }
        magnitude_cell.filled = true;
    }
    return magnitude_cell.values;
}

double PhasePlanCache::growth_slope(double rho) noexcept {
    const auto b = power_of_two_exponent(rho);
    // Bit b of the mask says that slopes[b] is filled, since a slope of 0 is a valid stored value.
    if (b && (slope_mask >> *b & 1u) != 0) {
        return slopes[*b];
    }
    const std::array<double, 20>& m = magnitudes();
    // Sums k m_k rho^k. For m_1 = 3, m_2 = 1 and rho = 2 the loop ends at 7 and the slope is 14.
    // There is no division by the majorant because this sum stands in the exponent.
    double t = 19.0 * m[19];
    for (int k = 18; k >= 1; --k) {
        t = static_cast<double>(k) * m[k] + t * rho;
    }
    const double slope = t * rho;
    if (b) {
        slopes[*b] = slope;
        slope_mask |= 1u << *b;
    }
    return slope;
}

Enclosure PhasePlanCache::growth(double rho) noexcept {
    const auto b = power_of_two_exponent(rho);
    if (b) {
        for (const PhasePlan& plan : plans) {
            // Growth does not depend on the harmonic, so a plan in any filled state will do.
            if (plan.state != PhasePlanState::Empty && same_bits(plan.radius, rho)) {
                return plan.growth;
            }
        }
    }
    const std::array<double, 20>& m = magnitudes();
    const Enclosure radius = Enclosure::point(rho);
    Enclosure acc{0.0, 0.0};
    for (int k = 19; k >= 1; --k) {
        acc = Enclosure::add_zero_exact(Enclosure::mul_zero_exact(acc, radius),
                                        Enclosure::point(m[k]));
    }
    // The loop stops at k = 1 and this product supplies the missing power of rho, which leaves the
    // constant coefficient out.
    const Enclosure a = Enclosure::mul_zero_exact(acc, radius);
    if (b) {
        plans[next_plan] = {PhasePlanState::GrowthOnly, 0.0, 0, rho, a};
        next_plan = (next_plan + 1) % plans.size();
    }
    return a;
}

std::optional<double> PhasePlanCache::exponential_bound(double rho, uint64_t harmonic, Enclosure w,
                                                        Enclosure a) noexcept {
    PhasePlan* found = nullptr;
    for (PhasePlan& plan : plans) {
        if (plan.state != PhasePlanState::Empty && same_bits(plan.radius, rho)) {
            found = &plan;
            break;
        }
    }
    // The key is radius and harmonic; w and a are not compared, so they must belong to that pair.
    // A GrowthOnly plan holds harmonic 0 and can match here, but it passes both state tests and is
    // computed below.
    if (found != nullptr && found->harmonic == harmonic) {
        if (found->state == PhasePlanState::ExponentialAbsent) {
            return std::nullopt;
        }
        if (found->state == PhasePlanState::ExponentialPresent) {
            return found->exponential;
        }
    }
    // The upper end of W A: 0 for an exact-zero factor, +inf for a NaN corner product.
    const double u = Enclosure::mul_zero_exact(w, a).upper;
    const std::optional<double> e = exp_upper_bound(u);
    if (found != nullptr) {
        found->state = e ? PhasePlanState::ExponentialPresent : PhasePlanState::ExponentialAbsent;
        found->exponential = e.value_or(0.0);
        found->harmonic = harmonic;
    }
    return e;
}

std::optional<double> exp_upper_bound(double a) noexcept {
    if (!std::isfinite(a) || a < 0.0 || a > 1024.0) {
        return std::nullopt;
    }
    if (a == 0.0) {
        return 1.0;
    }
    int halvings = 0;
    // Halving is exact here. For a = 1 four halvings reach 0.0625, and four squarings at the end
    // undo them.
    while (a > 0.0625) {
        a = 0.5 * a;
        ++halvings;
    }
    double term = 1.0;
    double sum = 1.0;
    for (int j = 1; j <= 12; ++j) {
        term = round_up(term * a);
        term = round_up(term / j);
        sum = round_up(sum + term);
    }
    // The remainder from degree 13 is at most (a^13 / 13!) / (1 - a / 14).
    double tail = round_up(term * a);
    tail = round_up(tail / 13.0);
    const double ratio = round_up(a / 14.0);
    // Rounded down because it is a divisor: a smaller gap makes the tail larger, which keeps the
    // upper bound.
    const double gap = round_down(1.0 - ratio);
    tail = round_up(tail / gap);
    sum = round_up(sum + tail);
    for (int i = 0; i < halvings; ++i) {
        sum = round_up(sum * sum);
        // The squarings overflow for arguments above about 709, so part of the accepted range up
        // to 1024 still yields none.
        if (!std::isfinite(sum)) {
            return std::nullopt;
        }
    }
    if (!std::isfinite(sum) || !(sum >= 1.0)) {
        return std::nullopt;
    }
    return sum;
}

} // namespace dsp_core::cauchy
