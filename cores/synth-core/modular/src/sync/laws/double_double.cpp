/*
 * Computes with numbers held as the sum of a high and a low double, and converts them to one
 * double scaled by 2^-512. Multiplication and division are built on add_assign, which renormalises
 * its result. The scaled conversions pass small inputs to to_f64_tiny, because rounding to a
 * double and then again to a subnormal could give the wrong neighbour.
 */
#include "synth_core/modular/sync/laws/double_double.hpp"

#include <cmath>

namespace synth_core::sync {

namespace {
// 2^-510 times 2^-512 is 2^-1022, the smallest normal double. Above this limit the scaling by
// ldexp is exact.
constexpr double TINY_LIMIT = 0x1p-510;
} // namespace

void DoubleDouble::add_assign(DoubleDouble added) noexcept {
    if (added.low != 0.0) {
        added = two_sum(added.high, added.low);
    }
    const DoubleDouble sum = two_sum(high, added.high);
    // With no error terms the sum is already exact, so renormalising is skipped.
    if (low == 0.0 && added.low == 0.0 && sum.low == 0.0) {
        high = sum.high + added.low;
        low = 0.0;
        return;
    }
    const double tail = (low + added.low) + sum.low;
    DoubleDouble result = two_sum(sum.high, tail);
    result = two_sum(result.high, result.low);
    *this = result;
}

DoubleDouble DoubleDouble::mul(DoubleDouble a, DoubleDouble b) noexcept {
    a = two_sum(a.high, a.low);
    b = two_sum(b.high, b.low);
    DoubleDouble acc = two_product(a.high, b.high);
    acc.add_assign(two_product(a.high, b.low));
    acc.add_assign(two_product(a.low, b.high));
    acc.add_assign(two_product(a.low, b.low));
    return acc;
}

// Refines the quotient in three steps. Each remainder a - quotient * b shows what the estimate
// still lacks, and dividing it by b gives the next correction.
DoubleDouble DoubleDouble::div(DoubleDouble a, DoubleDouble b) noexcept {
    const double divisor = b.high + b.low;
    const double q1 = (a.high + a.low) / divisor;
    const auto remainder = [&](DoubleDouble quotient) {
        DoubleDouble product = mul(quotient, b);
        DoubleDouble r = a;
        r.add_assign({-product.high, -product.low});
        return r;
    };
    const DoubleDouble r1 = remainder({q1, 0.0});
    const double q2 = r1.high / divisor;
    DoubleDouble quotient = two_sum(q1, q2);
    quotient.add_assign({r1.low / divisor, 0.0});
    const DoubleDouble r2 = remainder(quotient);
    const double q3 = (r2.high + r2.low) / divisor;
    quotient.add_assign({q3, 0.0});
    return quotient;
}

double DoubleDouble::to_f64_scaled(double high, double low) noexcept {
    if ((low == 0.0 && std::fabs(high) > TINY_LIMIT) || std::fabs(high + low) > TINY_LIMIT) {
        return std::ldexp(high + low, -512);
    }
    const DoubleDouble normal = two_sum(high, low);
    return to_f64_tiny(normal.high, normal.low, 0);
}

double DoubleDouble::to_f64_scaled_directed(double high, double low, int8_t direction) noexcept {
    const DoubleDouble normal = two_sum(high, low);
    // Written as a negated comparison so that a NaN takes the tiny path too.
    if (!(std::fabs(normal.high) > TINY_LIMIT)) {
        return to_f64_tiny(normal.high, normal.low, direction);
    }
    double result = normal.high;
    // A positive low part means high lies below the exact sum, so rounding upwards needs the next
    // double. The downward case mirrors this.
    if (direction > 0 && normal.low > 0.0) {
        result = std::nextafter(result, INFINITY);
    } else if (direction < 0 && normal.low < 0.0) {
        result = std::nextafter(result, -INFINITY);
    }
    return std::ldexp(result, -512);
}

double DoubleDouble::to_f64_tiny(double high, double low, int8_t direction) noexcept {
    // One unit of x is the smallest subnormal (2^-1074 = 2^-512 x 2^-562).
    const double x = std::ldexp(high, 562);
    // The magnitude of x is at most about 2^52, so n is exact. The remainder includes the low
    // part: x = 2.5 with a tiny positive low gives n = 2 and a rest just above 0.5, so n becomes
    // 3. Without the low part the tie stays at the even 2.
    double n = std::nearbyint(x);
    const DoubleDouble rest = two_sum(x - n, std::ldexp(low, 562));
    const auto above = [&](double bound) {
        return rest.high > bound || (rest.high == bound && rest.low > 0.0);
    };
    const auto below = [&](double bound) {
        return rest.high < bound || (rest.high == bound && rest.low < 0.0);
    };
    if (direction > 0) {
        if (above(0.0)) {
            n += 1.0;
        }
    } else if (direction < 0) {
        if (below(0.0)) {
            n -= 1.0;
        }
    } else if (above(0.5) || (rest.high == 0.5 && rest.low == 0.0 && std::fmod(n, 2.0) != 0.0)) {
        n += 1.0;
    } else if (below(-0.5) || (rest.high == -0.5 && rest.low == 0.0 && std::fmod(n, 2.0) != 0.0)) {
        n -= 1.0;
    }
    if (n == 0.0) {
        // Keeps the sign, so a negative value that rounds to zero gives -0.0.
        return std::copysign(0.0, high);
    }
    return std::ldexp(n, -1074);
}

} // namespace synth_core::sync
