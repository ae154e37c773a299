#include "synth_core/modular/nodes/ramps/segment_ramp.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace synth_core::modular::nodes {

using sync::DoubleDouble;

namespace {

// Values at most this large are scaled by 2^512 before the series is summed, so that tiny
// values keep their precision until the one rounding.
constexpr double SCALE_LIMIT = 0x1p500;
constexpr int SCALE_EXPONENT = 512;

// A 64-bit count as an exact double-double.
DoubleDouble exact_count(uint64_t count) noexcept {
    const double high = std::ldexp(static_cast<double>(count >> 32), 32);
    const double low = static_cast<double>(count & 0xFFFFFFFFu);
    return DoubleDouble::two_sum(high, low);
}

// The double-double `v`, held as v x 2^exponent (0 or 512), rounded once to binary64: to
// nearest, or toward +inf (direction > 0) or -inf (direction < 0).
double round_once(DoubleDouble v, int exponent, int8_t direction) noexcept {
    if (exponent == SCALE_EXPONENT) {
        return DoubleDouble::to_f64_scaled_directed(v.high, v.low, direction);
    }
    const DoubleDouble normal = DoubleDouble::two_sum(v.high, v.low);
    double result = normal.high;
    if (direction > 0 && normal.low > 0.0) {
        result = std::nextafter(result, std::numeric_limits<double>::infinity());
    } else if (direction < 0 && normal.low < 0.0) {
        result = std::nextafter(result, -std::numeric_limits<double>::infinity());
    }
    return result;
}

// The per-sample double-double operations, in their short forms (a relative error near
// 2^-104 each, far below what a binary64 result can show).
DoubleDouble quick_two_sum(double a, double b) noexcept {
    const double s = a + b;
    return {s, b - (s - a)};
}
DoubleDouble multiply(DoubleDouble a, DoubleDouble b) noexcept {
    DoubleDouble p = DoubleDouble::two_product(a.high, b.high);
    if (!std::isfinite(p.high)) {
        return p;
    }
    p.low += a.high * b.low + a.low * b.high;
    return quick_two_sum(p.high, p.low);
}
DoubleDouble add(DoubleDouble a, DoubleDouble b) noexcept {
    DoubleDouble s = DoubleDouble::two_sum(a.high, b.high);
    if (!std::isfinite(s.high)) {
        return s;
    }
    s.low += a.low + b.low;
    return quick_two_sum(s.high, s.low);
}

DoubleDouble divide(DoubleDouble a, DoubleDouble b) noexcept {
    const double q1 = a.high / b.high;
    const DoubleDouble p = multiply({q1, 0.0}, b);
    const DoubleDouble r = add(a, {-p.high, -p.low});
    return quick_two_sum(q1, r.high / b.high);
}

int8_t sign_of(double v) noexcept {
    return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
}

} // namespace

namespace {

// 1 / (j + 1)!, j = 0..=12, in double-double.
std::array<DoubleDouble, SegmentRamp::SERIES_TERMS> reciprocal_factorials() noexcept {
    std::array<DoubleDouble, SegmentRamp::SERIES_TERMS> terms{};
    double factorial = 1.0; // exact up to 13!
    for (std::size_t j = 0; j < terms.size(); ++j) {
        factorial *= static_cast<double>(j + 1);
        terms[j] = DoubleDouble::div({1.0, 0.0}, {factorial, 0.0});
    }
    return terms;
}

} // namespace

DoubleDouble expm1_double_double(double x) noexcept {
    if (!std::isfinite(x) || x == 0.0 || x > 710.0) {
        return {std::expm1(x), 0.0};
    }
    if (x < -40.0) { // -1 + e^x, e^x below 2^-57
        return DoubleDouble::two_sum(-1.0, std::exp(x));
    }
    int halvings = 0;
    double y = x;
    while (std::fabs(y) > SegmentRamp::SERIES_LIMIT) {
        y *= 0.5;
        ++halvings;
    }
    const auto terms = reciprocal_factorials();
    DoubleDouble sum = terms[SegmentRamp::SERIES_TERMS - 1];
    for (std::size_t j = SegmentRamp::SERIES_TERMS - 1; j-- > 0;) {
        sum = DoubleDouble::mul(sum, {y, 0.0});
        sum.add_assign(terms[j]);
    }
    DoubleDouble e = DoubleDouble::mul(sum, {y, 0.0});
    // expm1(2y) = expm1(y) (expm1(y) + 2)
    for (int i = 0; i < halvings; ++i) {
        DoubleDouble plus_two = e;
        plus_two.add_assign({2.0, 0.0});
        e = DoubleDouble::mul(e, plus_two);
    }
    return e;
}

SegmentRamp SegmentRamp::create(double start, double target, uint64_t length,
                                double curvature) noexcept {
    SegmentRamp ramp;
    ramp.start = start;
    ramp.target = target;
    ramp.length = length == 0 ? 1 : length;
    const double c = std::isfinite(curvature) ? curvature : 0.0;
    ramp.curvature = c;
    const double n = static_cast<double>(ramp.length);
    if (std::fabs(c) <= SERIES_LIMIT) {
        if (c != 0.0) {
            // c^j / (j + 1)! over expm1(c) / c, the sum of the same terms.
            const auto terms = reciprocal_factorials();
            DoubleDouble power{1.0, 0.0};
            DoubleDouble ratio;
            for (std::size_t j = 0; j < SERIES_TERMS; ++j) {
                ramp.coefficients[j] = DoubleDouble::mul(power, terms[j]);
                ratio.add_assign(ramp.coefficients[j]);
                power = DoubleDouble::mul(power, {c, 0.0});
            }
            for (DoubleDouble& coefficient : ramp.coefficients) {
                coefficient = DoubleDouble::div(coefficient, ratio);
            }
        }
        return ramp;
    }
    // A(k + 1) = A(k) + (m A(k) + increment) gives A(k) = expm1(c k / n) / expm1(c).
    ramp.multiplier = expm1_double_double(c / n);
    ramp.increment = DoubleDouble::div(ramp.multiplier, expm1_double_double(c));
    if (!std::isfinite(ramp.increment.high) || !std::isfinite(ramp.increment.low)) {
        ramp.increment = {}; // expm1(c) overflows: the start holds until the last sample
    }
    return ramp;
}

double SegmentRamp::next() noexcept {
    if (counter != std::numeric_limits<uint64_t>::max()) {
        ++counter;
    }
    if (counter >= length || std::bit_cast<uint64_t>(start) == std::bit_cast<uint64_t>(target)) {
        return target;
    }
    return std::fabs(curvature) <= SERIES_LIMIT ? series_value() : recurrence_value();
}

double SegmentRamp::series_value() const noexcept {
    const int exponent =
        std::fmax(std::fabs(start), std::fabs(target)) <= SCALE_LIMIT ? SCALE_EXPONENT : 0;
    const double scaled_start = std::ldexp(start, exponent);
    const double scaled_target = std::ldexp(target, exponent);
    const DoubleDouble k = exact_count(counter);
    const DoubleDouble n = exact_count(length);
    if (curvature == 0.0) {
        // (start (n - k) + target k) / n
        const DoubleDouble sum = add(multiply({scaled_start, 0.0}, exact_count(length - counter)),
                                     multiply({scaled_target, 0.0}, k));
        return round_once(divide(sum, n), exponent, 0);
    }
    // P(k) = t E(c t) / E(c), t = k / n, E(y) = expm1(y) / y from its series.
    const DoubleDouble t = divide(k, n);
    DoubleDouble series = coefficients[SERIES_TERMS - 1];
    for (std::size_t j = SERIES_TERMS - 1; j-- > 0;) {
        series = add(multiply(series, t), coefficients[j]);
    }
    const DoubleDouble shape = multiply(t, series);
    const DoubleDouble value = add(
        multiply(DoubleDouble::two_sum(scaled_target, -scaled_start), shape), {scaled_start, 0.0});
    // The curve bends away from the straight line toward the start for c > 0 and toward the
    // target for c < 0: the one rounding goes the way it bends.
    const auto direction = static_cast<int8_t>(-sign_of(curvature) * sign_of(target - start));
    return round_once(value, exponent, direction);
}

double SegmentRamp::recurrence_value() noexcept {
    // A(k + 1) = A(k) + (m A(k) + increment), A(k) = expm1(c k / n) / expm1(c).
    accumulator = add(accumulator, add(multiply(multiplier, accumulator), increment));
    const double high = accumulator.high;
    if (high > 1.0 || (high == 1.0 && accumulator.low >= 0.0)) {
        return target;
    }
    if (high <= 0.0) {
        return start;
    }
    const DoubleDouble value =
        add(multiply(DoubleDouble::two_sum(target, -start), accumulator), {start, 0.0});
    return value.high + value.low;
}

} // namespace synth_core::modular::nodes
