/*
 * Encloses eight moments of a polynomial against the degree-7 Bernstein weights, where the
 * polynomial's argument runs from a to b while the weights' argument runs from d to f. rule_inputs
 * checks the cell, replaces the four enclosures by midpoints and folds their radii and the
 * rounding errors into one error bound. A point rule with eight nodes, scalar or AVX2, then works
 * on the midpoints in plain arithmetic. moments_of scales the sums by the width and widens them by
 * that bound, which is where the result becomes an enclosure.
 */
#include "dsp_core/proof/periodic/moment_cell.hpp"

#include "base_core/check.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dsp_core::periodic {

namespace {

using enclosure::round_down;
using enclosure::round_up;

constexpr double from_bits(uint64_t b) {
    return std::bit_cast<double>(b);
}

// Given as bit patterns so that each value is exact. U_PLUS, NEXT_UP_TWO_M51 and DELTA are the
// next doubles above 2^-53, 2^-51 and 2^-47.
constexpr double TWO_M53 = from_bits(0x3ca0000000000000);
constexpr double U_PLUS = from_bits(0x3ca0000000000001);
constexpr double NEXT_UP_TWO_M51 = from_bits(0x3cc0000000000001);
constexpr double TWO_M49 = from_bits(0x3ce0000000000000);
constexpr double TWO_M47 = from_bits(0x3d00000000000000);
constexpr double DELTA = from_bits(0x3d00000000000001);
// TAU and SIGMA are 32 and 128 times the smallest subnormal; they keep the error bound positive
// when the terms proportional to the polynomial vanish.
constexpr double TAU = from_bits(0x20);
constexpr double SIGMA = from_bits(0x80);

// Zero-exact upward sum and product.
double up_sum(double x, double y) noexcept {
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

// min(1, max(0, x)) with NaN giving 0 and either zero giving +0, written out so that it
// inlines; the vector form below has the same cases. (The sign of a zero node cannot reach
// the moments: it only signs zero terms of sums that are then widened by the error bound.)
double unit_clamp(double x) noexcept {
    return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0;
}

// NaN fails the finite tests. The order of the two ends is not tested here, so callers must pass
// ordered enclosures; clamped_midpoint_radius checks for that.
bool valid_input(Enclosure x) noexcept {
    return std::isfinite(x.lower) && std::isfinite(x.upper) && x.lower >= 0.0 && x.upper <= 1.0;
}

} // namespace

// Ascending and strictly between 0 and 1. Entry i belongs to weight i below, and the vector rule
// loads both tables as entries 0 to 3 and 4 to 7, so they must be reordered together or not at
// all.
const std::array<double, 8> POINT_RULE_NODES{
    from_bits(0x3f9454e34f533998), from_bits(0x3fba06d536d82f86), from_bits(0x3fce5dad4f9af699),
    from_bits(0x3fda214dac30e32e), from_bits(0x3fe2ef5929e78e68), from_bits(0x3fe86894ac194259),
    from_bits(0x3fecbf255924fa0f), from_bits(0x3fef5d58e5856633)};
const std::array<double, 8> POINT_RULE_WEIGHTS{
    from_bits(0x3fa9ea1d04ca0374), from_bits(0x3fbc76fb531d2b94), from_bits(0x3fc413c50a255616),
    from_bits(0x3fc736360b199343), from_bits(0x3fc736360b199343), from_bits(0x3fc413c50a255616),
    from_bits(0x3fbc76fb531d2b94), from_bits(0x3fa9ea1d04ca0374)};

// The rounded midpoint is clamped into the enclosure, and the radius is the larger distance to an
// end, rounded up. [0.25, 0.75] gives midpoint 0.5 and a radius just above 0.25. A point gives
// exactly 0, which inflate_radius and rule_inputs treat as a case of its own.
MidpointRadius clamped_midpoint_radius(Enclosure x) noexcept {
    base_core::check(x.lower <= x.upper, "midpoint of an unordered enclosure");
    double mid = 0.5 * x.upper + 0.5 * x.lower;
    mid = mid < x.lower ? x.lower : (mid > x.upper ? x.upper : mid);
    const double r1 = mid == x.lower ? 0.0 : round_up(mid - x.lower);
    const double r2 = mid == x.upper ? 0.0 : round_up(x.upper - mid);
    return {mid, r1 < r2 ? r2 : r1};
}

std::array<MidpointRadius, 4> midpoint_radius_cell(Enclosure a, Enclosure b, Enclosure d,
                                                   Enclosure f) noexcept {
    return {clamped_midpoint_radius(a), clamped_midpoint_radius(b), clamped_midpoint_radius(d),
            clamped_midpoint_radius(f)};
}

// Adds a fixed allowance of slightly more than 2^-53 + 2^-51 to the radius, with each sum rounded
// up, so even a point input gets a positive radius.
double inflate_radius(double r) noexcept {
    if (r == 0.0) {
        return round_up(TWO_M53 + NEXT_UP_TWO_M51);
    }
    return round_up(round_up(r + TWO_M53) + NEXT_UP_TWO_M51);
}

// Combines the errors from the inside out: e1 for the polynomial's value, l for the weight, t for
// their product, and r after the interval's width w with its own error d_w. The caller must supply
// p0 and p1 as bounds on the polynomial and its slope. For p0 = 1, p1 = 2, w = 1 and r_t = r_s =
// d_w = 0.01, e1 is about 0.02, l 0.14, t 0.02 + 0.14 * 1.02 = 0.163, and the result about 0.173.
double moment_error_bound(double p0, double p1, double r_t, double r_s, double d_w,
                          double w) noexcept {
    const double h = p0 == 0.0 ? TAU : round_up(round_up(TWO_M49 * p0) + TAU);
    const double e1 = up_sum(h, up_product(p1, r_t));
    const double d = r_s == 0.0 ? DELTA : round_up(round_up(14.0 * r_s) + DELTA);
    const double l = round_up(d + round_up(round_up(1.0 + d) * TWO_M47));
    const double s = up_sum(p0, e1);
    const double t = up_sum(e1, up_product(l, s));
    const double r = up_sum(up_product(d_w, p0), up_product(w, t));
    return r == 0.0 ? SIGMA : round_up(r + SIGMA);
}

namespace moment_cell_detail {

// What the point rule needs of the cell, once the inputs are checked.
struct RuleInputs {
    double delta_a = 0.0; // midB - midA
    double a_mid = 0.0;   // midA
    double w = 0.0;       // midF - midD
    double d_mid = 0.0;   // midD
    double m = 0.0;       // the error bound
    bool zero = false;    // every coefficient is 0
};

std::optional<RuleInputs> rule_inputs(double p0, double p1, const std::array<double, 8>& c,
                                      Enclosure a, Enclosure b, Enclosure d, Enclosure f) noexcept {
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
    // The width must not be negative, because the error bound multiplies by it. d = [0.2, 0.4]
    // with f = [0.1, 0.5] has equal midpoints and passes with w = 0, while f = [0.1, 0.3] overlaps
    // d but is refused.
    if (md.midpoint > mf.midpoint) {
        return std::nullopt;
    }
    RuleInputs in;
    in.zero = true;
    for (double x : c) {
        in.zero = in.zero && x == 0.0;
    }
    // Returns before the error bound is computed, so the caller can give exact zeros instead of a
    // widened result.
    if (in.zero) {
        return in;
    }
    // A node's argument is a weighted mean of the two midpoints, so its error is at most the
    // larger radius. The width is a difference of two midpoints, so there the radii add: 0.01 and
    // 0.03 give an r_s just above 0.03 but a d_w just above 0.04.
    const double r_t = inflate_radius(ma.radius < mb.radius ? mb.radius : ma.radius);
    const double r_s = inflate_radius(md.radius < mf.radius ? mf.radius : md.radius);
    const double radius_sum = up_sum(md.radius, mf.radius);
    const double d_w = radius_sum == 0.0 ? U_PLUS : round_up(radius_sum + U_PLUS);
    in.w = mf.midpoint - md.midpoint;
    in.m = moment_error_bound(p0, p1, r_t, r_s, d_w, in.w);
    if (!std::isfinite(in.m)) {
        return std::nullopt;
    }
    in.delta_a = mb.midpoint - ma.midpoint;
    in.a_mid = ma.midpoint;
    in.d_mid = md.midpoint;
    return in;
}

// The eight moment sums of the point rule; none when the polynomial is not finite at a node.
std::optional<std::array<double, 8>> point_rule(const std::array<double, 8>& c,
                                                const RuleInputs& in) noexcept {
    std::array<double, 8> acc{};
    for (std::size_t i = 0; i < 8; ++i) {
        // Rounding can carry the argument slightly past 0 or 1; the clamp returns it to the range
        // that the inputs were checked against.
        const double t = unit_clamp(in.delta_a * POINT_RULE_NODES[i] + in.a_mid);
        double v = c[7];
        for (int k = 6; k >= 0; --k) {
            v = v * t + c[k];
        }
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
        const double s = unit_clamp(POINT_RULE_NODES[i] * in.w + in.d_mid);
        const double q = unit_clamp(1.0 - s);
        const double s2 = s * s, q2 = q * q;
        const double s3 = s * s2, q3 = q * q2;
        const double q4 = q * q3, q5 = q * q4, q6 = q * q5;
        const double s4 = s * s3, s5 = s * s4, s6 = s * s5;
        const double g = v * POINT_RULE_WEIGHTS[i];
        // Sum k collects binomial * s^k * q^(7 - k) * g; at s = q = 0.5 the factor for k = 3 is 35
        // / 128. The grouping of the products is part of the contract: point_rule_avx2 repeats it,
        // and regrouping one side alone would end the bit-for-bit agreement.
        acc[0] += (q6 * q) * g;
        acc[1] += ((s * q6) * 7.0) * g;
        acc[2] += ((q5 * s2) * 21.0) * g;
        acc[3] += ((q4 * s3) * 35.0) * g;
        acc[4] += ((s4 * q3) * 35.0) * g;
        acc[5] += ((s5 * q2) * 21.0) * g;
        acc[6] += ((s6 * q) * 7.0) * g;
        acc[7] += (s6 * s) * g;
    }
    return acc;
}

#if defined(__x86_64__)
// The same rule with the eight nodes in two vectors of four: every lane performs the scalar
// node's operations in the same order (no fused multiply-add), the clamps have its cases
// (the maximum returns its second operand, 0, for NaN and for -0), and the sums run over the
// nodes in order, so the results are the scalar rule's bit for bit.
__attribute__((target("avx2"))) inline __m256d unit_clamp_avx2(__m256d x) noexcept {
    return _mm256_min_pd(_mm256_max_pd(x, _mm256_setzero_pd()), _mm256_set1_pd(1.0));
}

// (x * binomial) * g, as the scalar rule scales a term.
__attribute__((target("avx2"))) inline __m256d scaled_term_avx2(__m256d x, double binomial,
                                                                __m256d g) noexcept {
    return _mm256_mul_pd(_mm256_mul_pd(x, _mm256_set1_pd(binomial)), g);
}

// Contains AVX2 instructions, so it may run only on a processor that has them; the caller decides
// this through the avx2 flag of evaluate_moment_cell.
__attribute__((target("avx2"))) std::optional<std::array<double, 8>>
point_rule_avx2(const std::array<double, 8>& c, const RuleInputs& in) noexcept {
    // Indexed by moment, then node. The aligned stores need 32-byte addresses, which hold because
    // a row is 64 bytes and each half starts at a multiple of 32.
    alignas(32) double terms[8][8];
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d infinity = _mm256_set1_pd(INFINITY);
    const __m256d sign = _mm256_set1_pd(-0.0);
    for (std::size_t half = 0; half < 2; ++half) {
        const __m256d node = _mm256_loadu_pd(&POINT_RULE_NODES[4 * half]);
        const __m256d t = unit_clamp_avx2(_mm256_add_pd(
            _mm256_mul_pd(_mm256_set1_pd(in.delta_a), node), _mm256_set1_pd(in.a_mid)));
        __m256d v = _mm256_set1_pd(c[7]);
        for (int k = 6; k >= 0; --k) {
            v = _mm256_add_pd(_mm256_mul_pd(v, t), _mm256_set1_pd(c[static_cast<std::size_t>(k)]));
        }
        // Clears the sign and compares with infinity; the ordered comparison is false for NaN too,
        // so a full mask means that all four values are finite.
        const __m256d finite = _mm256_cmp_pd(_mm256_andnot_pd(sign, v), infinity, _CMP_LT_OQ);
        if (_mm256_movemask_pd(finite) != 0xF) {
            return std::nullopt;
        }
        const __m256d s = unit_clamp_avx2(
            _mm256_add_pd(_mm256_mul_pd(node, _mm256_set1_pd(in.w)), _mm256_set1_pd(in.d_mid)));
        const __m256d q = unit_clamp_avx2(_mm256_sub_pd(one, s));
        const __m256d s2 = _mm256_mul_pd(s, s), q2 = _mm256_mul_pd(q, q);
        const __m256d s3 = _mm256_mul_pd(s, s2), q3 = _mm256_mul_pd(q, q2);
        const __m256d q4 = _mm256_mul_pd(q, q3), q5 = _mm256_mul_pd(q, q4);
        const __m256d q6 = _mm256_mul_pd(q, q5);
        const __m256d s4 = _mm256_mul_pd(s, s3), s5 = _mm256_mul_pd(s, s4);
        const __m256d s6 = _mm256_mul_pd(s, s5);
        const __m256d g = _mm256_mul_pd(v, _mm256_loadu_pd(&POINT_RULE_WEIGHTS[4 * half]));
        _mm256_store_pd(&terms[0][4 * half], _mm256_mul_pd(_mm256_mul_pd(q6, q), g));
        _mm256_store_pd(&terms[1][4 * half], scaled_term_avx2(_mm256_mul_pd(s, q6), 7.0, g));
        _mm256_store_pd(&terms[2][4 * half], scaled_term_avx2(_mm256_mul_pd(q5, s2), 21.0, g));
        _mm256_store_pd(&terms[3][4 * half], scaled_term_avx2(_mm256_mul_pd(q4, s3), 35.0, g));
        _mm256_store_pd(&terms[4][4 * half], scaled_term_avx2(_mm256_mul_pd(s4, q3), 35.0, g));
        _mm256_store_pd(&terms[5][4 * half], scaled_term_avx2(_mm256_mul_pd(s5, q2), 21.0, g));
        _mm256_store_pd(&terms[6][4 * half], scaled_term_avx2(_mm256_mul_pd(s6, q), 7.0, g));
        _mm256_store_pd(&terms[7][4 * half], _mm256_mul_pd(_mm256_mul_pd(s6, s), g));
    }
    std::array<double, 8> acc{};
    // Adds node by node, as the scalar loop does. Summing the two halves separately and joining
    // them would round differently.
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t k = 0; k < 8; ++k) {
            acc[k] += terms[k][i];
        }
    }
    return acc;
}
#endif

std::optional<CellMoments> moments_of(const std::array<double, 8>& acc,
                                      const RuleInputs& in) noexcept {
    CellMoments moments;
    for (std::size_t k = 0; k < 8; ++k) {
        // The sums are over the unit interval, so the width is applied here. A value of 0.5 with m
        // = 0.01 becomes an interval just outside [0.49, 0.51]. Even a width of 0 leaves an
        // interval of about m on either side of 0.
        const double value = in.w * acc[k];
        const double lower = round_down(value - in.m);
        const double upper = round_up(value + in.m);
        if (!std::isfinite(lower) || !std::isfinite(upper) || upper < lower) {
            return std::nullopt;
        }
        moments[k] = {lower, upper};
    }
    return moments;
}

} // namespace moment_cell_detail

// Runs the scalar rule, which needs no processor support; both rules return the same bits.
std::optional<CellMoments> evaluate_moment_cell(double p0, double p1,
                                                const std::array<double, 8>& c, Enclosure a,
                                                Enclosure b, Enclosure d, Enclosure f) noexcept {
    return evaluate_moment_cell(false, p0, p1, c, a, b, d, f);
}

// Gives none when the input is rejected, the error bound or a node's value is not finite, or a
// widened moment overflows. The avx2 flag must be true only where the processor supports AVX2, as
// it is not tested here; on other architectures it has no effect.
std::optional<CellMoments> evaluate_moment_cell(bool avx2, double p0, double p1,
                                                const std::array<double, 8>& c, Enclosure a,
                                                Enclosure b, Enclosure d, Enclosure f) noexcept {
    using namespace moment_cell_detail;
    const auto in = rule_inputs(p0, p1, c, a, b, d, f);
    if (!in) {
        return std::nullopt;
    }
    // With all coefficients zero the moments are exactly [0, 0], with no widening by the error
    // bound.
    if (in->zero) {
        CellMoments zeros;
        zeros.fill({0.0, 0.0});
        return zeros;
    }
#if defined(__x86_64__)
    const auto acc = avx2 ? point_rule_avx2(c, *in) : point_rule(c, *in);
#else
    (void)avx2;
    const auto acc = point_rule(c, *in);
#endif
    if (!acc) {
        return std::nullopt;
    }
    return moments_of(*acc, *in);
}

} // namespace dsp_core::periodic
