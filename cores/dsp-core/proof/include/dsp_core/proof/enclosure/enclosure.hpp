#pragma once

#include "base_core/check.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <limits>

// Closed intervals of reals that are guaranteed to hold the value they stand for. Every
// operation computes its bounds in round-to-nearest and then widens them one step outward
// by stepping the bit patterns (never by changing the rounding mode); results that cannot
// be bounded become the whole line [-inf, +inf].
namespace dsp_core::enclosure {

inline constexpr double INF = std::numeric_limits<double>::infinity();
// The number of least magnitude, 2^-1074: what a zero bound becomes when widened.
inline constexpr double LEAST_SUBNORMAL = std::numeric_limits<double>::denorm_min();

// The next double below x: -inf stays, a zero of either sign becomes -2^-1074, +inf becomes
// the largest finite double.
inline double round_down(double x) noexcept {
    if (x == -INF) {
        return x;
    }
    if (x == 0.0) {
        return -LEAST_SUBNORMAL;
    }
    const auto bits = std::bit_cast<int64_t>(x);
    return std::bit_cast<double>(bits < 0 ? bits + 1 : bits - 1);
}

// The next double above x: +inf stays, a zero of either sign becomes +2^-1074, -inf becomes
// the most negative finite double.
inline double round_up(double x) noexcept {
    if (x == INF) {
        return x;
    }
    if (x == 0.0) {
        return LEAST_SUBNORMAL;
    }
    const auto bits = std::bit_cast<int64_t>(x);
    return std::bit_cast<double>(bits < 0 ? bits - 1 : bits + 1);
}

// (midpoint, radius) of an enclosure: [midpoint - radius, midpoint + radius] holds it.
struct MidpointRadius {
    double midpoint = 0.0;
    double radius = 0.0;

    bool operator==(const MidpointRadius&) const = default;
};

struct ComplexEnclosure;

// A complex number given as a plain point.
struct ComplexPoint {
    double re = 0.0;
    double im = 0.0;

    bool operator==(const ComplexPoint&) const = default;
};

struct Enclosure {
    double lower = 0.0;
    double upper = 0.0;

    // Compares values: -0 equals 0, NaN equals nothing.
    bool operator==(const Enclosure&) const = default;

    static constexpr Enclosure whole() noexcept { return {-INF, INF}; }
    // [x, x], or the whole line when x is NaN.
    static Enclosure point(double x) noexcept { return std::isnan(x) ? whole() : Enclosure{x, x}; }
    // Both bounds compare equal to zero (either sign).
    bool is_exact_zero() const noexcept { return lower == 0.0 && upper == 0.0; }
    // Both bounds finite (neither infinite nor NaN).
    bool is_finite() const noexcept { return std::isfinite(lower) && std::isfinite(upper); }

    static Enclosure add(Enclosure x, Enclosure y) noexcept {
        return ordered_outward(x.lower + y.lower, x.upper + y.upper);
    }

    static Enclosure sub(Enclosure x, Enclosure y) noexcept {
        return ordered_outward(x.lower - y.upper, x.upper - y.lower);
    }

    static Enclosure mul(Enclosure x, Enclosure y) noexcept {
        const double p1 = x.lower * y.lower;
        const double p2 = x.lower * y.upper;
        if (std::isnan(p1) || std::isnan(p2)) {
            return whole();
        }
        const double p3 = x.upper * y.lower;
        const double p4 = x.upper * y.upper;
        if (std::isnan(p3) || std::isnan(p4)) {
            return whole();
        }
        return {round_down(least(p1, p2, p3, p4)), round_up(greatest(p1, p2, p3, p4))};
    }

    static Enclosure div(Enclosure x, Enclosure y) noexcept {
        if (y.lower <= 0.0 && y.upper >= 0.0) {
            return whole();
        }
        const double q1 = x.lower / y.lower;
        const double q2 = x.upper / y.lower;
        const double q3 = x.lower / y.upper;
        const double q4 = x.upper / y.upper;
        if (std::isnan(q1) || std::isnan(q2) || std::isnan(q3) || std::isnan(q4)) {
            return whole();
        }
        return {round_down(least(q1, q2, q3, q4)), round_up(greatest(q1, q2, q3, q4))};
    }

    // Each bound of x moved into range, not widened; a NaN bound of x comes through.
    static Enclosure clamp_to(Enclosure x, Enclosure range) noexcept {
        if (!(range.lower <= range.upper)) {
            return whole();
        }
        return {clamp_bound(x.lower, range), clamp_bound(x.upper, range)};
    }

    // As add, but an exact-zero operand returns the other one unchanged.
    static Enclosure add_zero_exact(Enclosure x, Enclosure y) noexcept {
        if (x.is_exact_zero()) {
            return y;
        }
        if (y.is_exact_zero()) {
            return x;
        }
        return add(x, y);
    }

    // As mul, but an exact-zero operand gives exactly [+0, +0].
    static Enclosure mul_zero_exact(Enclosure x, Enclosure y) noexcept {
        if (x.is_exact_zero() || y.is_exact_zero()) {
            return {0.0, 0.0};
        }
        return mul(x, y);
    }

    // [a, b] x c with each end moved one step outward: [0, 0] when x is an exact zero or c
    // is 0, the whole line for an unordered product.
    static Enclosure scale(Enclosure x, double c) noexcept {
        if (x.is_exact_zero() || c == 0.0) {
            return {0.0, 0.0};
        }
        const double p = x.lower * c;
        const double q = x.upper * c;
        if (std::isnan(p) || std::isnan(q)) {
            return whole();
        }
        return q < p ? Enclosure{round_down(q), round_up(p)}
                     : Enclosure{round_down(p), round_up(q)};
    }

    // [-upper, -lower], exact; only for finite, ordered operands.
    static Enclosure neg(Enclosure x) noexcept {
        base_core::check(x.is_finite() && x.lower <= x.upper,
                         "negated enclosure is not finite and ordered");
        return {-x.upper, -x.lower};
    }

    static MidpointRadius midpoint_radius(Enclosure x) noexcept {
        const double mid = 0.5 * x.upper + 0.5 * x.lower;
        const double r1 = sub(point(mid), point(x.lower)).upper;
        const double r2 = sub(point(x.upper), point(mid)).upper;
        return {mid, std::isnan(r1) ? r2 : (r1 < r2 ? r2 : r1)};
    }

    // (x + iy)(re + i im) with exact zeros: real = x re - y im, imaginary = x im + y re; a
    // point factor is [x, x] (NaN: the whole line), an exact-zero product is [0, 0], a sum
    // or difference with an exact-zero operand takes the other one (negated when it is
    // subtracted: see `sub_zero_exact`).
    static ComplexEnclosure mul_point_complex(ComplexPoint a, const ComplexEnclosure& z) noexcept;

    // The double nearest to pi (below it) and the next double above.
    static constexpr Enclosure pi() noexcept {
        return {std::bit_cast<double>(uint64_t{0x400921FB54442D18}),
                std::bit_cast<double>(uint64_t{0x400921FB54442D19})};
    }

    // The sum or difference bounds rounded outward, or the whole line when unordered.
    static Enclosure ordered_outward(double lower, double upper) noexcept {
        if (!(upper >= lower)) {
            return whole();
        }
        return {round_down(lower), round_up(upper)};
    }

private:
    static double least(double a, double b, double c, double d) noexcept {
        const double ab = b < a ? b : a;
        const double cd = d < c ? d : c;
        return cd < ab ? cd : ab;
    }
    static double greatest(double a, double b, double c, double d) noexcept {
        const double ab = b > a ? b : a;
        const double cd = d > c ? d : c;
        return cd > ab ? cd : ab;
    }
    static double clamp_bound(double x, Enclosure range) noexcept {
        const double raised = range.lower > x ? range.lower : x;
        return range.upper < raised ? range.upper : raised;
    }
};

// The exact enclosures of zero and one, and the unit roundoff of binary64 (half an ulp of 1).
inline constexpr Enclosure EXACT_ZERO{0.0, 0.0};
inline constexpr Enclosure EXACT_ONE{1.0, 1.0};
inline constexpr double UNIT_ROUNDOFF = 0x1p-53;
static_assert(sizeof(Enclosure) == 16, "packed kernels read arrays of two doubles per enclosure");

struct ComplexEnclosure {
    Enclosure re;
    Enclosure im;

    bool operator==(const ComplexEnclosure&) const = default;
};

// The larger magnitude of the bounds: upper when lower >= 0, -lower when upper <= 0, else
// the larger of -lower and upper (-lower on a tie, upper when -lower is NaN).
inline double magnitude(Enclosure x) noexcept {
    if (x.lower >= 0.0) {
        return x.upper;
    }
    if (x.upper <= 0.0) {
        return -x.lower;
    }
    return -x.lower >= x.upper ? -x.lower : x.upper;
}

// w (x) s: a point weight times an enclosure. [0, 0] for a finite w and an exact-zero s;
// otherwise w s.lower and w s.upper ordered and widened one step outward; the whole line when
// either product is NaN.
inline Enclosure scale_by_point(double w, Enclosure s) noexcept {
    if (std::isfinite(w) && s.is_exact_zero()) {
        return {0.0, 0.0};
    }
    const double p = s.lower * w;
    const double q = s.upper * w;
    if (std::isnan(p) || std::isnan(q)) {
        return Enclosure::whole();
    }
    return q < p ? Enclosure{round_down(q), round_up(p)} : Enclosure{round_down(p), round_up(q)};
}

// [-upper, -lower] for a finite, ordered operand; the whole line for anything else (where
// `Enclosure::neg` would stop the program).
inline Enclosure negate_or_whole(Enclosure x) noexcept {
    if (x.is_finite() && x.lower <= x.upper) {
        return {-x.upper, -x.lower};
    }
    return Enclosure::whole();
}

// x - y with exact zeros: x when y is an exact zero, -y when x is one, else `Enclosure::sub`.
inline Enclosure sub_zero_exact(Enclosure x, Enclosure y) noexcept {
    if (y.is_exact_zero()) {
        return x;
    }
    if (x.is_exact_zero()) {
        return negate_or_whole(y);
    }
    return Enclosure::sub(x, y);
}

inline ComplexEnclosure Enclosure::mul_point_complex(ComplexPoint a,
                                                     const ComplexEnclosure& z) noexcept {
    const Enclosure x = point(a.re);
    const Enclosure y = point(a.im);
    return {sub_zero_exact(mul_zero_exact(x, z.re), mul_zero_exact(y, z.im)),
            add_zero_exact(mul_zero_exact(x, z.im), mul_zero_exact(y, z.re))};
}

// Debug form with round-trip digits, for test messages.
std::ostream& operator<<(std::ostream& out, const Enclosure& x);

} // namespace dsp_core::enclosure
