#pragma once

// Test helpers for the rigorous kernels: bit-pattern comparison of enclosures, a
// binary128 reference type and random enclosures.
#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>

namespace enclosure_support {

using dsp_core::enclosure::Enclosure;

// g++'s binary128: products of doubles are exact, sums and quotients far closer than one
// binary64 step.
__extension__ typedef __float128 Quad;

inline constexpr double INF = std::numeric_limits<double>::infinity();
inline constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
inline constexpr double TINY = std::numeric_limits<double>::denorm_min();

inline uint64_t bits(double x) {
    return std::bit_cast<uint64_t>(x);
}
inline double from_bits(uint64_t b) {
    return std::bit_cast<double>(b);
}
inline double next_up(double x) {
    return std::nextafter(x, INF);
}
inline double next_down(double x) {
    return std::nextafter(x, -INF);
}

inline std::string text(const Enclosure& x) {
    std::ostringstream out;
    out << x;
    return out.str();
}

// Equal bit patterns in both bounds (so -0 differs from +0, and NaN equals a NaN of the
// same pattern).
inline ::testing::AssertionResult same_bits(const Enclosure& actual, const Enclosure& expected) {
    if (bits(actual.lower) == bits(expected.lower) && bits(actual.upper) == bits(expected.upper)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << text(actual) << " is not " << text(expected);
}

inline ::testing::AssertionResult same_bits(std::span<const Enclosure> actual,
                                            std::span<const Enclosure> expected) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "lengths " << actual.size() << " and " << expected.size();
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (auto same = same_bits(actual[i], expected[i]); !same) {
            return same << " at element " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

// The largest double not above q, and the smallest not below it.
inline double floor_double(Quad q) {
    double d = static_cast<double>(q);
    if (static_cast<Quad>(d) > q) {
        d = next_down(d);
    }
    return d;
}
inline double ceil_double(Quad q) {
    double d = static_cast<double>(q);
    if (static_cast<Quad>(d) < q) {
        d = next_up(d);
    }
    return d;
}

// Whether [lower, upper] holds [exact_lower, exact_upper] and each bound lies at most one
// step beyond the nearest double on its side of the exact extreme.
inline ::testing::AssertionResult tight_hull(const Enclosure& x, Quad exact_lower,
                                             Quad exact_upper) {
    const bool holds =
        static_cast<Quad>(x.lower) <= exact_lower && static_cast<Quad>(x.upper) >= exact_upper;
    const bool tight = x.lower >= next_down(floor_double(exact_lower)) &&
                       x.upper <= next_up(ceil_double(exact_upper));
    if (holds && tight) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << text(x) << (holds ? " is too wide around [" : " misses [")
           << static_cast<double>(exact_lower) << ", " << static_cast<double>(exact_upper) << "]";
}

inline ::testing::AssertionResult holds(const Enclosure& x, Quad exact_lower, Quad exact_upper) {
    if (static_cast<Quad>(x.lower) <= exact_lower && static_cast<Quad>(x.upper) >= exact_upper) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << text(x) << " misses [" << static_cast<double>(exact_lower) << ", "
           << static_cast<double>(exact_upper) << "]";
}

// Random finite enclosures: magnitudes 2^-25 to 2^25 with mixed signs, points, exact zeros
// of both signs and a few subnormal bounds.
class RandomEnclosures {
public:
    explicit RandomEnclosures(uint64_t seed) : rng_(seed) {}

    std::mt19937_64& rng() { return rng_; }

    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    double magnitude() { return std::ldexp(uniform(1.0, 2.0), integer(-25, 24)); }
    double signed_value() { return chance(0.5) ? -magnitude() : magnitude(); }
    double subnormal() {
        const double v =
            from_bits(std::uniform_int_distribution<uint64_t>(1, (uint64_t{1} << 52) - 1)(rng_));
        return chance(0.5) ? -v : v;
    }
    double zero() { return chance(0.5) ? -0.0 : 0.0; }

    Enclosure exact_zero() { return {zero(), zero()}; }

    Enclosure any() {
        const int kind = integer(0, 99);
        if (kind < 8) {
            return exact_zero();
        }
        if (kind < 25) {
            const double v = kind < 12 ? subnormal() : signed_value();
            return {v, v};
        }
        double a = kind < 30 ? subnormal() : signed_value();
        double b = kind < 28 ? zero() : signed_value();
        if (b < a) {
            std::swap(a, b);
        }
        return {a, b};
    }

private:
    std::mt19937_64 rng_;
};

} // namespace enclosure_support
