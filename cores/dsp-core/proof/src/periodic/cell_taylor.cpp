/*
 * Bounds the terms of degree 24 and above in a product of up to three series with an outer
 * polynomial of an inner series, on a disc of radius a, and separately re-expands a degree-7
 * polynomial over a cell. The tail search turns coefficients into magnitudes, picks trial radii in
 * plain arithmetic and evaluates the bound at each one with enclosures. The choice of radii
 * therefore affects how sharp the bound is, not whether it holds. An optional cache shares the
 * 24th powers between searches with the same a.
 */
#include "dsp_core/proof/periodic/cell_taylor.hpp"

#include <bit>
#include <cmath>

namespace dsp_core::periodic::cell_taylor {

namespace {

using enclosure::magnitude;

constexpr Enclosure ZERO{0.0, 0.0};
constexpr Enclosure ONE{1.0, 1.0};

template <std::size_t N> bool all_finite(const std::array<Enclosure, N>& p) noexcept {
    for (const Enclosure& x : p) {
        if (!x.is_finite()) {
            return false;
        }
    }
    return true;
}

// The largest index k >= 1 whose coefficient is not an exact zero, or 0.
template <std::size_t N> uint64_t degree(const std::array<Enclosure, N>& p) noexcept {
    for (std::size_t k = N - 1; k >= 1; --k) {
        if (!p[k].is_exact_zero()) {
            return k;
        }
    }
    return 0;
}

template <std::size_t N> bool all_zero(const std::array<Enclosure, N>& p) noexcept {
    for (const Enclosure& x : p) {
        if (!x.is_exact_zero()) {
            return false;
        }
    }
    return true;
}

// sum of coefficients[k] x^k by Horner's rule with zero-exact operations.
template <std::size_t N>
Enclosure enclosed_value(const std::array<double, N>& coefficients, Enclosure x) noexcept {
    Enclosure acc = ZERO;
    for (std::size_t k = N; k-- > 0;) {
        acc = Enclosure::add_zero_exact(Enclosure::mul_zero_exact(acc, x),
                                        Enclosure::point(coefficients[k]));
    }
    return acc;
}

// The value and the derivative of a majorant at z, in plain binary64, from the top
// coefficient down.
template <std::size_t N> double plain_value(const std::array<double, N>& c, double z) noexcept {
    double t = c[N - 1];
    for (std::size_t k = N - 1; k-- > 0;) {
        t = t * z + c[k];
    }
    return t;
}

template <std::size_t N>
double plain_derivative(const std::array<double, N>& c, double z) noexcept {
    double t = static_cast<double>(N - 1) * c[N - 1];
    // The index stops at 1 because the constant term has no derivative: c = {5, 3, 2} gives 4 z +
    // 3.
    for (std::size_t k = N - 1; k-- > 1;) {
        t = t * z + static_cast<double>(k) * c[k];
    }
    return t;
}

} // namespace

std::optional<int> power_of_two_exponent(double x) noexcept {
    const auto bits = std::bit_cast<uint64_t>(x);
    // A clear sign bit and fraction leave the powers of two, zero and infinity, and the exponent
    // range below removes the last two. 8.0 gives 3, while 6.0 and 0.5 give none.
    if ((bits >> 63) != 0 || (bits & ((uint64_t{1} << 52) - 1)) != 0) {
        return std::nullopt;
    }
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    if (exponent < 0 || exponent > 30) {
        return std::nullopt;
    }
    return exponent;
}

// Performs the same multiplications as the loop in tail_power does for n = 24, so an answer does
// not depend on whether a cache was passed.
Enclosure power24(Enclosure q) noexcept {
    if (q.is_exact_zero()) {
        return ZERO;
    }
    Enclosure acc = ONE;
    for (int i = 0; i < 24; ++i) {
        acc = Enclosure::mul_zero_exact(acc, q);
    }
    return acc;
}

Enclosure TailPowerCache::fill(PowerSlot& slot, Enclosure q) noexcept {
    slot.power = power24(q);
    slot.state = 1;
    return slot.power;
}

// The cache serves one disc radius, fixed by the first eligible call, with one slot per exponent
// of rho. The caller must pass q as the enclosed quotient a / rho: the slot is chosen by rho
// alone, and a stored power is returned without looking at q. For a = 3 and rho = 4 the slot is 2.
Enclosure tail_power(TailPowerCache* cache, double a, double rho, Enclosure q,
                     uint64_t n) noexcept {
    const auto k = power_of_two_exponent(rho);
    if (cache != nullptr && n == 24 && a > 0.0 && std::isfinite(a) && k && a < rho) {
        if (cache->keyed == 0) {
            cache->keyed = 1;
            cache->disc_radius = a;
        }
        // For the same rho another a has another quotient, so such a call computes its power
        // afresh and leaves the slots alone.
        if (std::bit_cast<uint64_t>(cache->disc_radius) == std::bit_cast<uint64_t>(a)) {
            PowerSlot& slot = cache->powers[*k];
            return slot.state == 1 ? slot.power : TailPowerCache::fill(slot, q);
        }
        return power24(q);
    }
    if (q.is_exact_zero()) {
        return ZERO;
    }
    Enclosure acc = ONE;
    for (uint64_t i = 0; i < n; ++i) {
        acc = Enclosure::mul_zero_exact(acc, q);
    }
    return acc;
}

TailAnswer tail_bound_at_radius(const OuterMajorant& outer, const SeriesMajorant& inner,
                                std::span<const SeriesMajorant> factors, double disc_radius,
                                double rho, TailPowerCache* cache) noexcept {
    const Enclosure q = Enclosure::div(Enclosure::point(disc_radius), Enclosure::point(rho));
    // The bound contains q^24 + q^25 + ... = q^24 / (1 - q), which needs q < 1. For a = 1 and rho
    // = 2 this is 2^-24 / (1/2) = 2^-23.
    if (!q.is_finite() || !(q.upper < 1.0)) {
        return {};
    }
    const Enclosure d = Enclosure::sub(ONE, q);
    if (!(d.lower > 0.0)) {
        return {};
    }
    const Enclosure power = tail_power(cache, disc_radius, rho, q, 24);
    const Enclosure radius = Enclosure::point(rho);
    // The majorants have nonnegative coefficients, so their combined value at rho is at least each
    // product coefficient times rho^k. On the disc of radius a the term of degree k is then at
    // most that value times q^k, and the geometric sum covers them from k = 24 on.
    const Enclosure g = enclosed_value(inner, radius);
    const Enclosure r = enclosed_value(outer, g);
    Enclosure h = factors.empty() ? ZERO : enclosed_value(factors[0], radius);
    for (std::size_t i = 1; i < factors.size(); ++i) {
        h = Enclosure::mul_zero_exact(h, enclosed_value(factors[i], radius));
    }
    const Enclosure e = Enclosure::div(power, d);
    const Enclosure f = Enclosure::mul_zero_exact(r, e);
    const Enclosure b = Enclosure::mul_zero_exact(h, f);
    if (!g.is_finite() || !r.is_finite() || !h.is_finite() || !std::isfinite(b.lower) ||
        !std::isfinite(b.upper) || b.upper < 0.0) {
        return {};
    }
    return {true, b.upper};
}

OuterMajorant majorant(const OuterPolynomial& coefficients) noexcept {
    OuterMajorant m;
    for (std::size_t k = 0; k < m.size(); ++k) {
        m[k] = magnitude(coefficients[k]);
    }
    return m;
}

SeriesMajorant majorant(const SeriesPolynomial& coefficients) noexcept {
    SeriesMajorant m;
    for (std::size_t k = 0; k < m.size(); ++k) {
        m[k] = magnitude(coefficients[k]);
    }
    return m;
}

// Resets found and evaluations on entry but writes bound only together with found = 1, so a caller
// must test found before reading bound. Rejected input returns with both at 0.
void solve_amplitude_bounds_from(AmplitudeTailBound& result, const OuterPolynomial& outer,
                                 const SeriesPolynomial& inner,
                                 std::span<const SeriesPolynomial> factors, double a,
                                 TailPowerCache* cache) noexcept {
    result.found = 0;
    result.evaluations = 0;
    bool factors_finite = true;
    for (const SeriesPolynomial& p : factors) {
        factors_finite = factors_finite && all_finite(p);
    }
    // At most three factors fit the majorant array below, and the inner series must start with an
    // exact zero.
    if (!all_finite(outer) || !all_finite(inner) || factors.empty() || factors.size() > 3 ||
        !inner[0].is_exact_zero() || !factors_finite || !(a > 0.0) || !std::isfinite(a)) {
        return;
    }

    bool empty_tail = all_zero(outer);
    // The highest power in the product: outer degree 3, inner degree 7 and one factor of degree 2
    // give 3 * 7 + 2 = 23, so no term reaches degree 24 and the tail is exactly 0. A factor of
    // degree 3 would give 24 and go on to the search.
    uint64_t total_degree = degree(outer) * degree(inner);
    for (const SeriesPolynomial& p : factors) {
        empty_tail = empty_tail || all_zero(p);
        total_degree += degree(p);
    }
    if (empty_tail || total_degree <= 23) {
        result.found = 1;
        result.bound = 0.0;
        return;
    }

    const OuterMajorant r = majorant(outer);
    const SeriesMajorant g = majorant(inner);
    std::array<SeriesMajorant, 3> p{};
    for (std::size_t i = 0; i < factors.size(); ++i) {
        p[i] = majorant(factors[i]);
    }
    const std::span<const SeriesMajorant> used(p.data(), factors.size());

    // The smallest power of two that is at least 1 and strictly above a, since the bound needs a /
    // rho < 1: a = 0.5 gives 1, a = 3 gives 4 and a = 4 gives 8. Powers of two are also what the
    // cache slots accept. When a reaches the last trial value there is no usable radius and found
    // stays 0.
    double rho0 = 1.0;
    if (a >= 1.0) {
        double x = 1.0;
        while (a >= x && x < MAX_TRIAL_RADIUS) {
            x *= 2.0;
        }
        if (a >= x) {
            return;
        }
        rho0 = x;
    }

    // The radius where the majorant's logarithmic growth rate crosses 24.
    double current = rho0;
    while (current < MAX_TRIAL_RADIUS) {
        const double z = 2.0 * current;
        const double u = plain_value(g, z);
        const double du = plain_derivative(g, z);
        const double v = plain_value(r, u);
        const double dv = plain_derivative(r, u);
        // The growth rate z f'(z) / f(z) of z^d is d; rates add over a product and multiply
        // through a composition, so an outer cube of an inner square times a factor of degree 5
        // has rate 3 * 2 + 5 = 11. The majorant over z^24 falls while the rate is below 24 and
        // rises above it, so the best radius lies near the crossing.
        double e = u > 0.0 && v > 0.0 ? ((z * du) / u) * ((dv * u) / v) : 0.0;
        for (const SeriesMajorant& factor : used) {
            const double w = plain_value(factor, z);
            if (w > 0.0) {
                e += (z * plain_derivative(factor, z)) / w;
            }
        }
        // Stopping before the assignment leaves current at the last radius that passed, or at rho0
        // when the first doubling already fails.
        if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(e) || e > 24.0) {
            break;
        }
        current = z;
    }
    const double y = current;

    // Neighbours of y are tried too, because the search moves in factors of two and ignores the
    // factor 1 / (1 - q). With rho0 = 1 and y = 8 the radii are 1, 4, 8, 16 and 32, unless the cap
    // cuts the last ones.
    const double rho2 = std::fmax(rho0, y / 2.0);
    const double rho4 = std::fmin(2.0 * y, MAX_TRIAL_RADIUS);
    const double rho5 = std::fmin(4.0 * y, MAX_TRIAL_RADIUS);
    // Each radius is evaluated once: if y = rho0 = 1 then rho2 is also 1, and just 1, 2 and 4
    // remain, again subject to the cap.
    const bool run[5] = {true, rho2 != rho0, y != rho0 && y != rho2,
                         rho4 != y && rho4 != rho0 && rho4 != rho2,
                         rho5 != y && rho5 != rho0 && rho5 != rho2 && rho5 != rho4};
    const double radii[5] = {rho0, rho2, y, rho4, rho5};
    for (int i = 0; i < 5; ++i) {
        if (!run[i]) {
            continue;
        }
        const TailAnswer answer = tail_bound_at_radius(r, g, used, a, radii[i], cache);
        ++result.evaluations;
        // Each successful answer is a valid bound by itself, so the smallest can be kept; a failed
        // radius still counts as an evaluation.
        if (answer.ok && (result.found == 0 || answer.value < result.bound)) {
            result.found = 1;
            result.bound = answer.value;
        }
    }
}

void solve_amplitude_bounds(AmplitudeTailBound& result, const OuterPolynomial& outer,
                            const SeriesPolynomial& inner,
                            std::span<const SeriesPolynomial> factors, double a) noexcept {
    solve_amplitude_bounds_from(result, outer, inner, factors, a, nullptr);
}

// Gives coefficients of p(t + x) in powers of x that hold for each t in [a, b], by Horner's rule
// on the polynomial itself: every step multiplies q by (cell + x) and adds the next c[j].
std::optional<std::array<Enclosure, 8>> bound_polynomial(const std::array<double, 8>& c, double a,
                                                         double b) noexcept {
    for (double x : c) {
        if (!std::isfinite(x)) {
            return std::nullopt;
        }
    }
    if (!std::isfinite(a) || !std::isfinite(b) || b > 1.0 || a < 0.0) {
        return std::nullopt;
    }
    const Enclosure cell{a, b};
    std::array<Enclosure, 8> q;
    q.fill(ZERO);
    q[0] = Enclosure::point(c[7]);
    for (int j = 6; j >= 0; --j) {
        // Runs downwards because q[k] needs the q[k - 1] of the previous step. After step j the
        // degree is 7 - j, so the first step, j = 6, sets q[1] = c[7] and q[0] = c[7] * cell +
        // c[6].
        for (int k = 7 - j; k >= 1; --k) {
            q[k] = Enclosure::add_zero_exact(Enclosure::mul_zero_exact(q[k], cell), q[k - 1]);
        }
        q[0] = Enclosure::add_zero_exact(Enclosure::mul_zero_exact(q[0], cell),
                                         Enclosure::point(c[j]));
    }
    if (!all_finite(q)) {
        return std::nullopt;
    }
    return q;
}

} // namespace dsp_core::periodic::cell_taylor
