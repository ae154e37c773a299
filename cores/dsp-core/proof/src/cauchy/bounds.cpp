/*
 * Bounds the tail from order n of a power series over a disc of radius r, for a product of one to
 * three polynomials times an exponential of the phase, scaled by x. After the input checks and the
 * cases that are exactly zero, a search in plain binary64 picks at most five power-of-two radii,
 * and an outward-rounded estimate is computed at each. The smallest estimate wins. Rounding in the
 * search can cost tightness but not validity, because each accepted radius gives a bound by
 * itself. The phase plan and power caches carry work over between radii.
 */
#include "dsp_core/proof/cauchy/bounds.hpp"

#include "dsp_core/proof/spectral_proof/trig.hpp"

#include <cmath>

namespace dsp_core::cauchy {

namespace {

using periodic::cell_taylor::MAX_TRIAL_RADIUS;

// Up to 2^53 each integer converts to binary64 exactly, so the point enclosure built from d in
// `bounds` loses nothing.
constexpr uint64_t MAX_HARMONIC = uint64_t{1} << 53;

// The limit of 20 matches the fixed magnitude arrays, so no coefficient of an accepted polynomial
// is dropped there.
bool valid_polynomial(std::span<const Enclosure> p) noexcept {
    if (p.empty() || p.size() > 20) {
        return false;
    }
    for (const Enclosure& x : p) {
        if (!x.is_finite()) {
            return false;
        }
    }
    return true;
}

// The index of the last coefficient that is not an exact zero (0 when none).
std::size_t last_nonzero(std::span<const Enclosure> p) noexcept {
    // The body sees k from size - 1 down to 1; index 0 needs no test because the answer is 0
    // either way.
    for (std::size_t k = p.size(); k-- > 1;) {
        if (!p[k].is_exact_zero()) {
            return k;
        }
    }
    return 0;
}

// True for an empty span, so a phase with just a constant term counts as constant in `bounds`.
bool all_zero(std::span<const Enclosure> p) noexcept {
    for (const Enclosure& x : p) {
        if (!x.is_exact_zero()) {
            return false;
        }
    }
    return true;
}

// Enclosed sum of m_k rho^k over k = 0..19 (zero-exact Horner).
Enclosure enclosed_majorant(const std::array<double, 20>& m, double rho) noexcept {
    const Enclosure radius = Enclosure::point(rho);
    Enclosure acc{0.0, 0.0};
    for (int k = 19; k >= 0; --k) {
        acc = Enclosure::add_zero_exact(Enclosure::mul_zero_exact(acc, radius),
                                        Enclosure::point(m[k]));
    }
    return acc;
}

// The logarithmic slope of the factors' majorant, in plain binary64.
double factor_slopes(const FactorMagnitudes& mu, std::size_t count, double rho) noexcept {
    double sum = 0.0;
    for (std::size_t s = 0; s < count; ++s) {
        // Numerator and denominator are Horner sums of k mu_k rho^k and mu_k rho^k. For mu = {1,
        // 2} and rho = 2 they are 4 and 5, a slope of 0.8.
        double numerator = 19.0 * mu[s][19];
        for (int k = 18; k >= 1; --k) {
            numerator = static_cast<double>(k) * mu[s][k] + numerator * rho;
        }
        numerator = numerator * rho;
        double denominator = mu[s][19];
        for (int k = 18; k >= 0; --k) {
            denominator = mu[s][k] + denominator * rho;
        }
        // A zero polynomial adds nothing. If both sums overflow, the quotient is NaN, which ends
        // the radius search in the caller.
        if (denominator > 0.0) {
            sum += numerator / denominator;
        }
    }
    return sum;
}

} // namespace

FactorMagnitudes factor_magnitudes(std::span<const std::span<const Enclosure>> factors) noexcept {
    FactorMagnitudes mu{};
    for (std::size_t s = 0; s < factors.size() && s < mu.size(); ++s) {
        for (std::size_t k = 0; k < factors[s].size() && k < mu[s].size(); ++k) {
            mu[s][k] = enclosure::magnitude(factors[s][k]);
        }
    }
    return mu;
}

// Cauchy's estimate summed from order n gives x F(rho) E q^n / (1 - q) with q = r / rho. For r =
// 1, rho = 2, n = 3 the last factor is 0.125 / 0.5 = 0.25.
std::optional<double> bound_at_radius(const FactorMagnitudes& mu, std::size_t count, double x,
                                      Enclosure w, double r, double rho,
                                      BoundContext& context) noexcept {
    if (rho <= r) {
        return std::nullopt;
    }
    const Enclosure radius = Enclosure::point(rho);
    // Must come before exponential_bound: for a power-of-two radius it enters the slot that call
    // looks up and fills.
    const Enclosure growth = context.plans.growth(rho);
    Enclosure f = enclosed_majorant(mu[0], rho);
    for (std::size_t s = 1; s < count; ++s) {
        f = Enclosure::mul_zero_exact(f, enclosed_majorant(mu[s], rho));
    }
    const std::optional<double> e =
        context.plans.exponential_bound(rho, context.harmonic, w, growth);
    if (!e) {
        return std::nullopt;
    }
    const Enclosure q = Enclosure::div(Enclosure::point(r), radius);
    const Enclosure d = Enclosure::sub({1.0, 1.0}, q);
    // Outward rounding can bring the lower end of 1 - q to zero when rho is barely above r;
    // dividing by it would give no usable bound.
    if (!(d.lower > 0.0)) {
        return std::nullopt;
    }
    const Enclosure g = periodic::cell_taylor::tail_power(context.powers, r, rho, q, context.order);
    const Enclosure p1 = Enclosure::mul_zero_exact(Enclosure::point(x), f);
    const Enclosure p2 = Enclosure::mul_zero_exact(Enclosure::point(*e), Enclosure::div(g, d));
    // Only the upper end of the last product is needed.
    const double t = Enclosure::mul_zero_exact(p1, p2).upper;
    if (!std::isfinite(t) || t < 0.0) {
        return std::nullopt;
    }
    return t;
}

std::optional<double> bounds(PhasePlanCache& cache,
                             std::span<const std::span<const Enclosure>> factors, double x,
                             uint64_t d, double r, uint64_t n,
                             TailPowerCache* power_cache) noexcept {
    bool factors_valid = !factors.empty() && factors.size() <= 3;
    for (std::span<const Enclosure> p : factors) {
        factors_valid = factors_valid && valid_polynomial(p);
    }
    if (!valid_polynomial(cache.phase) || !factors_valid || !std::isfinite(x) || x < 0.0 ||
        d > MAX_HARMONIC || !std::isfinite(r) || r < 0.0 || n < 1 || n > 64) {
        return std::nullopt;
    }

    if (x == 0.0 || r == 0.0) {
        return 0.0;
    }
    std::size_t degree_sum = 0;
    for (std::span<const Enclosure> p : factors) {
        if (all_zero(p)) {
            return 0.0;
        }
        degree_sum += last_nonzero(p);
    }
    // With a constant phase the exponential is a constant, leaving a polynomial of degree at most
    // degree_sum. Degrees 3 and 5 give 8, so nothing is left from order 24 on.
    const bool constant_phase = d == 0 || all_zero(cache.phase.subspan(1));
    if (constant_phase && degree_sum < n) {
        return 0.0;
    }

    cache.magnitudes();
    const FactorMagnitudes mu = factor_magnitudes(factors);
    const Enclosure w =
        Enclosure::mul(spectral_proof::trig::two_pi(), Enclosure::point(static_cast<double>(d)));
    if (!w.is_finite()) {
        return std::nullopt;
    }

    // The smallest power of two above r, and at least 1: r = 5 gives 8, and r = 4 also gives 8
    // because equality doubles again. At r = 2^30 or more no trial radius is left.
    double start = 1.0;
    if (r >= 1.0) {
        while (r >= start && start < MAX_TRIAL_RADIUS) {
            start *= 2.0;
        }
        if (r >= start) {
            return std::nullopt;
        }
    }
    // The radius where the majorant's logarithmic slope reaches n.
    double previous = start;
    // Doubling rho pays while the majorant grows more slowly than rho^n. The loop keeps the last
    // radius whose slope is at most n, or start when the first doubling already exceeds it.
    while (previous < MAX_TRIAL_RADIUS) {
        const double rho = 2.0 * previous;
        const double slope =
            cache.growth_slope(rho) * w.upper + factor_slopes(mu, factors.size(), rho);
        if (slope > static_cast<double>(n) || !std::isfinite(slope)) {
            break;
        }
        previous = rho;
    }

    // start = 1 and previous = 8 give 1, 4, 8, 16, 32; previous = 1 gives 1, 1, 1, 2, 4. The
    // values are exact powers of two, so comparing them with == finds the repeats.
    const double candidates[5] = {start, std::fmax(start, previous / 2.0), previous,
                                  std::fmin(2.0 * previous, MAX_TRIAL_RADIUS),
                                  std::fmin(4.0 * previous, MAX_TRIAL_RADIUS)};
    BoundContext context{cache, d, n, power_cache};
    std::optional<double> least;
    for (int i = 0; i < 5; ++i) {
        bool repeated = false;
        for (int j = 0; j < i; ++j) {
            repeated = repeated || candidates[j] == candidates[i];
        }
        if (repeated) {
            continue;
        }
        const auto value = bound_at_radius(mu, factors.size(), x, w, r, candidates[i], context);
        // A radius without a bound is skipped; the result is none when all of them fail.
        if (value && (!least || *value < *least)) {
            least = value;
        }
    }
    return least;
}

} // namespace dsp_core::cauchy
