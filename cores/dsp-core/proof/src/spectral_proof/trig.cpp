/*
 * Encloses sine and cosine of an angle range given in turns. sin_cos_turns reduces the start to
 * the nearest quarter turn, lets sin_cos_kernel sum the Taylor series for the small remainder in
 * radians, and puts the quarter turns back with rotate_quadrant. The value at the start is then
 * widened to cover the rest of the range. Each step rounds outward and results are clamped to [-1,
 * 1].
 */
#include "dsp_core/proof/spectral_proof/trig.hpp"

#include "base_core/check.hpp"

#include <array>
#include <cmath>

namespace dsp_core::spectral_proof::trig {

using enclosure::magnitude;
using enclosure::round_down;
using enclosure::round_up;

namespace {

constexpr Enclosure UNIT{-1.0, 1.0};

// Quadrant points of sine and cosine, indexed by k = m & 3.
constexpr std::array<double, 4> QUADRANT_SINE{0.0, 1.0, 0.0, -1.0};
constexpr std::array<double, 4> QUADRANT_COSINE{1.0, 0.0, -1.0, 0.0};

// Clamps to [0, 1], so the whole line as a square becomes [0, 1].
double unit_clamp(double x) noexcept {
    const double raised = x < 0.0 ? 0.0 : x;
    return raised > 1.0 ? 1.0 : raised;
}

// (term x q) / divisor, outward; the series terms stay finite and ordered by construction.
Enclosure next_term(Enclosure term, Enclosure q, double divisor) noexcept {
    const Enclosure product = Enclosure::mul(term, q);
    double lo = product.lower / divisor;
    double hi = product.upper / divisor;
    if (hi < lo) {
        std::swap(lo, hi);
    }
    const Enclosure next{round_down(lo), round_up(hi)};
    base_core::check(std::isfinite(next.upper) && std::isfinite(next.lower) &&
                         next.lower <= next.upper,
                     "sine-cosine series term is not finite and ordered");
    return next;
}

Enclosure widen_by(Enclosure sum, double radius) noexcept {
    const Enclosure widened = Enclosure::ordered_outward(sum.lower - radius, sum.upper + radius);
    return Enclosure::clamp_to(widened, UNIT);
}

} // namespace

Enclosure two_pi() noexcept {
    const Enclosure pi = Enclosure::pi();
    return {round_down(2.0 * pi.lower), round_up(2.0 * pi.upper)};
}

// Returns nullopt for non-finite ends, and [-1, 1] for both values once the range reaches a
// quarter turn.
std::optional<SineCosine> sin_cos_turns(double start, double end) noexcept {
    if (!std::isfinite(start) || !std::isfinite(end)) {
        return std::nullopt;
    }
    const double h = start - std::trunc(start);
    // For start 1.3, h is 0.3, m is 1 and the remainder is 0.05 turn. A negative m works too: -1 &
    // 3 is 3, whose sine is -1.
    const auto m = static_cast<int32_t>(std::round(4.0 * h));
    const auto k = static_cast<uint32_t>(m) & 3u;
    const Enclosure tau = two_pi();

    SineCosine value;
    // On an exact quarter turn the values are exactly 0, 1 or -1 and get no width.
    if (h == m * 0.25) {
        value = {{QUADRANT_SINE[k], QUADRANT_SINE[k]}, {QUADRANT_COSINE[k], QUADRANT_COSINE[k]}};
    } else {
        const double r = h - m * 0.25;
        const Enclosure residual =
            std::isnan(r) ? Enclosure::whole() : Enclosure{round_down(r), round_up(r)};
        value = rotate_quadrant(sin_cos_kernel(Enclosure::mul(residual, tau)), k);
    }
    if (start == end) {
        return value;
    }

    const double w = round_up(end - start);
    if (!std::isfinite(w) || w >= 0.25) {
        return SineCosine{UNIT, UNIT};
    }
    // Sine and cosine change by no more than the angle in radians, so rho = 2 pi w covers the
    // range; w = 0.01 gives about 0.063. An end below the start, such as 0.4 after 0.5, makes rho
    // negative and gives nullopt.
    const double a = tau.lower * w;
    const double b = tau.upper * w;
    const double rho = std::isnan(a) || std::isnan(b) ? enclosure::INF : round_up(a < b ? b : a);
    if (std::isnan(rho) || std::isinf(rho) || rho < 0.0) {
        return std::nullopt;
    }
    const Enclosure spread{-rho, rho};
    return SineCosine{Enclosure::clamp_to(Enclosure::add(value.sine, spread), UNIT),
                      Enclosure::clamp_to(Enclosure::add(value.cosine, spread), UNIT)};
}

// Needs |x| <= 1, because the square is clamped to [0, 1]. The caller's remainder of at most an
// eighth turn, about 0.785, stays within that.
SineCosine sin_cos_kernel(Enclosure x) noexcept {
    Enclosure m;
    if (x.lower >= 0.0) {
        m = x;
    } else if (x.upper <= 0.0) {
        m = {-x.upper, -x.lower};
    } else {
        // A range across zero has 0 as its smallest magnitude: [-0.1, 0.3] becomes [0, 0.3], so q
        // is about [0, 0.09].
        m = {0.0, std::isnan(-x.lower) || x.upper >= -x.lower ? x.upper : -x.lower};
    }
    const double s00 = m.lower * m.lower;
    const double s01 = m.lower * m.upper;
    const double s11 = m.upper * m.upper;
    Enclosure q = Enclosure::whole();
    if (!std::isnan(s00) && !std::isnan(s01) && !std::isnan(s11)) {
        q = {round_down(std::fmin(std::fmin(s00, s01), s11)),
             round_up(std::fmax(std::fmax(s00, s01), s11))};
    }
    q = {unit_clamp(q.lower), unit_clamp(q.upper)};

    Enclosure t = x;
    Enclosure p = x;
    Enclosure u{1.0, 1.0};
    Enclosure c{1.0, 1.0};
    // t and u carry the sign of the series. At i = 3 they become x^3/6 and x^2/2, are subtracted
    // and then negated, so that the next subtraction adds x^5/120 and x^4/24.
    for (int i = 3; i <= 31; i += 2) {
        t = next_term(t, q, static_cast<double>(i * (i - 1)));
        u = next_term(u, q, static_cast<double>((i - 1) * (i - 2)));
        p = Enclosure::sub(p, t);
        c = Enclosure::sub(c, u);
        t = Enclosure::neg(t);
        u = Enclosure::neg(u);
    }
    // 1056 = 33 * 32 and 992 = 32 * 31 give the first omitted terms, x^33/33! and x^32/32!. For
    // |x| <= 1 the terms alternate and shrink, so the truncation error is no larger than these.
    const double rho_s = magnitude(next_term(t, q, 1056.0));
    const double rho_c = magnitude(next_term(u, q, 992.0));
    base_core::check(rho_s >= 0.0 && rho_c >= 0.0, "sine-cosine remainder is negative");
    return {widen_by(p, rho_s), widen_by(c, rho_c)};
}

// Adds k quarter turns: for k = 1, sin(x + 1/4 turn) is cos x and the cosine is -sin x.
SineCosine rotate_quadrant(SineCosine value, uint32_t k) noexcept {
    switch (k & 3u) {
    case 1:
        return {value.cosine, Enclosure::neg(value.sine)};
    case 2:
        return {Enclosure::neg(value.sine), Enclosure::neg(value.cosine)};
    case 3:
        return {Enclosure::neg(value.cosine), value.sine};
    default:
        return value;
    }
}

} // namespace dsp_core::spectral_proof::trig
