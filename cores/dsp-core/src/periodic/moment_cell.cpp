/*
 * Integrates a degree-7 polynomial against the eight degree-7 Bernstein polynomials with an
 * eight-node rule, returning each moment as an interval. The input enclosures are first reduced to
 * midpoints and radii. The midpoints drive the quadrature, while the radii, together with p0 and
 * p1, feed a single upward-rounded error bound that widens each moment on both sides. Inputs that
 * fail validation and non-finite results give nullopt instead of an interval.
 */
#include "dsp_core/periodic/moment_cell.hpp"

#include "base_core/check.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace dsp_core::periodic {

namespace {

using enclosure::round_down;
using enclosure::round_up;

// Bit patterns fix each constant to the last bit, which matters for neighbours such as TWO_M53 and
// U_PLUS that differ by one unit in the last place.
constexpr double from_bits(uint64_t b) {
    return std::bit_cast<double>(b);
}

constexpr double TWO_M53 = from_bits(0x3ca0000000000000);
constexpr double U_PLUS = from_bits(0x3ca0000000000001);
constexpr double NEXT_UP_TWO_M51 = from_bits(0x3cc0000000000001);
constexpr double TWO_M49 = from_bits(0x3ce0000000000000);
constexpr double TWO_M47 = from_bits(0x3d00000000000000);
constexpr double DELTA = from_bits(0x3d00000000000001);
constexpr double TAU = from_bits(0x20);
constexpr double SIGMA = from_bits(0x80);

// Zero-exact upward sum and product.
double up_sum(double x, double y) noexcept {
    // Adding an exact zero causes no rounding error, so the other operand passes through without
    // being widened.
    if (x == 0.0) {
        return y;
    }
    if (y == 0.0) {
        return x;
    }
    return round_up(x + y);
}

double up_product(double x, double y) noexcept {
    if (x == 0.0 || y == 0.0) {
        return 0.0;
    }
    return round_up(x * y);
}

double unit_clamp(double x) noexcept {
    // fmax and fmin return the operand that is a number, so a NaN becomes 0.0 here.
    return std::fmin(1.0, std::fmax(0.0, x));
}

bool valid_input(Enclosure x) noexcept {
    // The order of the two ends is not tested here; clamped_midpoint_radius checks it.
    return std::isfinite(x.lower) && std::isfinite(x.upper) && x.lower >= 0.0 && x.upper <= 1.0;
}

} // namespace

const std::array<double, 8> POINT_RULE_NODES{
    from_bits(0x3f9454e34f533998), from_bits(0x3fba06d536d82f86), from_bits(0x3fce5dad4f9af699),
    from_bits(0x3fda214dac30e32e), from_bits(0x3fe2ef5929e78e68), from_bits(0x3fe86894ac194259),
    from_bits(0x3fecbf255924fa0f), from_bits(0x3fef5d58e5856633)};
const std::array<double, 8> POINT_RULE_WEIGHTS{
    from_bits(0x3fa9ea1d04ca0374), from_bits(0x3fbc76fb531d2b94), from_bits(0x3fc413c50a255616),
    from_bits(0x3fc736360b199343), from_bits(0x3fc736360b199343), from_bits(0x3fc413c50a255616),
    from_bits(0x3fbc76fb531d2b94), from_bits(0x3fa9ea1d04ca0374)};

MidpointRadius clamped_midpoint_radius(Enclosure x) noexcept {
    base_core::check(x.lower <= x.upper, "midpoint of an unordered enclosure");
    // Halving before adding avoids overflow in the sum; the clamp then keeps a rounded midpoint
    // inside the enclosure.
    double mid = 0.5 * x.upper + 0.5 * x.lower;
    mid = mid < x.lower ? x.lower : (mid > x.upper ? x.upper : mid);
    // A midpoint equal to an end has distance exactly 0, so a point enclosure gets radius 0. For
    // [0.25, 0.75] the midpoint is 0.5 and both distances are 0.25 before rounding up.
    const double r1 = mid == x.lower ? 0.0 : round_up(mid - x.lower);
    const double r2 = mid == x.upper ? 0.0 : round_up(x.upper - mid);
    return {mid, r1 < r2 ? r2 : r1};
}

std::array<MidpointRadius, 4> midpoint_radius_cell(Enclosure a, Enclosure b, Enclosure d,
                                                   Enclosure f) noexcept {
    return {clamped_midpoint_radius(a), clamped_midpoint_radius(b), clamped_midpoint_radius(d),
            clamped_midpoint_radius(f)};
}

double inflate_radius(double r) noexcept {
    // Even a zero radius is inflated, because the sample points computed from it still carry
    // rounding error. With r at 0 the first sum is exact and needs no rounding step.
    if (r == 0.0) {
        return round_up(TWO_M53 + NEXT_UP_TWO_M51);
    }
    return round_up(round_up(r + TWO_M53) + NEXT_UP_TWO_M51);
}

double moment_error_bound(double p0, double p1, double r_t, double r_s, double d_w,
                          double w) noexcept {
    // The bound is built in stages, each rounded up: e1 is the error of the polynomial value,
    // where p1 turns the position radius r_t into a value error, and l is the relative error on
    // the s side. Then t combines them, and r adds the width error d_w times p0 to w times t.
    const double h = p0 == 0.0 ? TAU : round_up(round_up(TWO_M49 * p0) + TAU);
    const double e1 = up_sum(h, up_product(p1, r_t));
    const double d = r_s == 0.0 ? DELTA : round_up(round_up(14.0 * r_s) + DELTA);
    const double l = round_up(d + round_up(round_up(1.0 + d) * TWO_M47));
    const double s = up_sum(p0, e1);
    const double t = up_sum(e1, up_product(l, s));
    const double r = up_sum(up_product(d_w, p0), up_product(w, t));
    return r == 0.0 ? SIGMA : round_up(r + SIGMA);
}

std::optional<CellMoments> evaluate_moment_cell(double p0, double p1,
                                                const std::array<double, 8>& c, Enclosure a,
                                                Enclosure b, Enclosure d, Enclosure f) noexcept {
    if (!std::isfinite(p0) || !std::isfinite(p1)) {
        return std::nullopt;
    }
    for (double x : c) {
        if (!std::isfinite(x)) {
            return std::nullopt;
        }
    }
    if (!valid_input(a) || !valid_input(b) || !valid_input(d) || !valid_input(f) ||
        !(d.lower <= f.upper)) {
        return std::nullopt;
    }
    const auto [ma, mb, md, mf] = midpoint_radius_cell(a, b, d, f);
    // Overlapping enclosures can pass the test above with midpoints in reverse: d = [0.4, 0.6] and
    // f = [0.3, 0.5] satisfy 0.4 <= 0.5, yet w would be negative.
    if (md.midpoint > mf.midpoint) {
        return std::nullopt;
    }
    bool all_zero = true;
    for (double x : c) {
        all_zero = all_zero && x == 0.0;
    }
    // A zero polynomial has moments of exactly zero, so it skips the error bound, which would
    // widen them by at least SIGMA. Validation still comes first.
    if (all_zero) {
        CellMoments zeros;
        zeros.fill({0.0, 0.0});
        return zeros;
    }
    // Each t lies between the midpoints of a and b, so the larger of their radii covers it; the
    // same holds for s with d and f.
    const double r_t = inflate_radius(ma.radius < mb.radius ? mb.radius : ma.radius);
    const double r_s = inflate_radius(md.radius < mf.radius ? mf.radius : md.radius);
    const double radius_sum = up_sum(md.radius, mf.radius);
    const double d_w = radius_sum == 0.0 ? U_PLUS : round_up(radius_sum + U_PLUS);
    const double w = mf.midpoint - md.midpoint;
    const double m = moment_error_bound(p0, p1, r_t, r_s, d_w, w);
    if (!std::isfinite(m)) {
        return std::nullopt;
    }
    // This may be negative, since a and b need not be in order.
    const double delta_a = mb.midpoint - ma.midpoint;
    std::array<double, 8> acc{};
    for (std::size_t i = 0; i < 8; ++i) {
        const double t = unit_clamp(delta_a * POINT_RULE_NODES[i] + ma.midpoint);
        // Horner's scheme, from the highest coefficient down to c[0].
        double v = c[7];
        for (int k = 6; k >= 0; --k) {
            v = v * t + c[k];
        }
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
        const double s = unit_clamp(POINT_RULE_NODES[i] * w + md.midpoint);
        const double q = unit_clamp(1.0 - s);
        const double s2 = s * s, q2 = q * q;
        const double s3 = s * s2, q3 = q * q2;
        const double q4 = q * q3, q5 = q * q4, q6 = q * q5;
        const double s4 = s * s3, s5 = s * s4, s6 = s * s5;
        const double g = v * POINT_RULE_WEIGHTS[i];
        // The eight factors before g are the binomial terms of (q + s)^7, which sum to 1 when q +
        // s = 1. At s = q = 0.5 the middle ones are 35/128 each and the outer ones 1/128.
        acc[0] += (q6 * q) * g;
        acc[1] += ((s * q6) * 7.0) * g;
        acc[2] += ((q5 * s2) * 21.0) * g;
        acc[3] += ((q4 * s3) * 35.0) * g;
        acc[4] += ((s4 * q3) * 35.0) * g;
        acc[5] += ((s5 * q2) * 21.0) * g;
        acc[6] += ((s6 * q) * 7.0) * g;
        acc[7] += (s6 * s) * g;
    }
    CellMoments moments;
    for (std::size_t k = 0; k < 8; ++k) {
        // The nodes and weights belong to the unit interval, so w scales the sum to the span from
        // d to f.
        const double value = w * acc[k];
        const double lower = round_down(value - m);
        const double upper = round_up(value + m);
        // An overflow or NaN in the accumulators shows up here and makes the whole cell absent.
        if (!std::isfinite(lower) || !std::isfinite(upper) || upper < lower) {
            return std::nullopt;
        }
        moments[k] = {lower, upper};
    }
    return moments;
}

} // namespace dsp_core::periodic
