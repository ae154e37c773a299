#include "base_core/lane_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

namespace {

using namespace base_core::lane_math;

// Each function against binary64 over the range its callers give it: its largest error, and
// the same bits from every lane of four as from the scalar.
TEST(LaneMath, StaysCloseToTheExactValueAndLanesMatchTheScalar) {
    struct Case {
        const char* name;
        float from;
        float to;
        float step;
        float (*scalar)(float);
        F4 (*lanes)(F4);
        std::function<double(double)> exact;
        bool relative;
        double bound;
    };
    const Case cases[] = {
        // Pitches and cutoff exponents, then past the held ends.
        {"exp2", -20.0f, 8.0f, 0.000917f, exp2_lanes<float>, exp2_lanes<F4>,
         [](double x) { return std::exp2(x); }, true, 2.5e-7},
        {"exp2 held", -140.0f, 140.0f, 0.0137f, exp2_lanes<float>, exp2_lanes<F4>,
         [](double x) { return std::exp2(std::clamp(x, -126.0, 127.0)); }, true, 2.5e-7},
        {"sine of turns", 0.0f, 1.0f, 0.0000317f, sine_of_turns_lanes<float>,
         sine_of_turns_lanes<F4>, [](double t) { return std::sin(2.0 * std::numbers::pi * t); },
         false, 2e-7},
        // A chorus's voices: its LFO's phase plus up to a turn between voices, either way.
        {"sine", -15.0f, 15.0f, 0.0000917f, sine_lanes<float>, sine_lanes<F4>,
         [](double x) { return std::sin(x); }, false, 2e-7},
        // A filter's pi x cutoff / rate: 20 Hz at 384 kHz up to 0.45 of the rate.
        {"tangent", 0.00016f, 1.4137167f, 0.0000371f, tangent_lanes<float>, tangent_lanes<F4>,
         [](double x) { return std::tan(x); }, true, 4e-7},
    };
    for (const Case& c : cases) {
        double worst = 0.0;
        for (float x = c.from; x < c.to; x += c.step) {
            const float got = c.scalar(x);
            const double exact = c.exact(x);
            const double error = std::fabs(got - exact) / (c.relative ? std::fabs(exact) : 1.0);
            worst = std::max(worst, error);
            const F4 four = c.lanes(F4{x, c.from, x, c.to});
            ASSERT_EQ(std::bit_cast<uint32_t>(four[0]), std::bit_cast<uint32_t>(got))
                << c.name << " at " << x;
            ASSERT_EQ(std::bit_cast<uint32_t>(four[1]), std::bit_cast<uint32_t>(c.scalar(c.from)));
        }
        EXPECT_LE(worst, c.bound) << c.name;
    }
    EXPECT_TRUE(std::isnan(exp2_lanes(std::nanf(""))));
    EXPECT_TRUE(std::isnan(exp2_lanes(F4{std::nanf(""), 0.0f, 0.0f, 0.0f})[0]));
}

// Where the lanes take a shortcut of their own (minimum and maximum for the clamps, the sign
// bit for the rounding and the negation): signed zeros, the rounding's half-way points, the
// clamps' ends, infinities, subnormals and NaN give the scalar's bits in every lane.
TEST(LaneMath, EdgeValuesGiveTheScalarsBits) {
    const float edges[] = {0.0f,    -0.0f,    0.5f,     -0.5f,     1.5f,   -1.5f,
                           126.5f,  -126.5f,  127.0f,   -126.0f,   127.5f, -127.5f,
                           1e-45f,  -1e-45f,  1e-38f,   -1e-38f,   0.25f,  -0.25f,
                           3.0e38f, -3.0e38f, INFINITY, -INFINITY, 0.125f, -0.375f};
    const auto same = [](float a, float b) {
        return (std::isnan(a) && std::isnan(b)) ||
               std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    };
    struct Function {
        const char* name;
        float (*scalar)(float);
        F4 (*lanes)(F4);
    };
    const Function functions[] = {
        {"exp2", exp2_lanes<float>, exp2_lanes<F4>},
        {"sine of turns", sine_of_turns_lanes<float>, sine_of_turns_lanes<F4>},
        {"sine", sine_lanes<float>, sine_lanes<F4>},
    };
    for (const Function& f : functions) {
        for (const float x : edges) {
            const F4 four = f.lanes(F4{x, -x, x * 0.5f, std::nanf("")});
            EXPECT_TRUE(same(four[0], f.scalar(x))) << f.name << " at " << x;
            EXPECT_TRUE(same(four[1], f.scalar(-x))) << f.name << " at " << -x;
            EXPECT_TRUE(same(four[2], f.scalar(x * 0.5f))) << f.name << " at " << x * 0.5f;
            EXPECT_TRUE(std::isnan(four[3])) << f.name;
        }
    }
    for (const float x : edges) {
        for (const auto& [low, high] : {std::pair{-1.0f, 1.0f}, std::pair{0.0f, 0.0f},
                                        std::pair{-0.0f, 127.0f}, std::pair{-126.0f, 127.0f}}) {
            const F4 clamped = clamp4(F4{x, -x, std::nanf(""), 0.0f}, low, high);
            EXPECT_EQ(std::bit_cast<uint32_t>(clamped[0]),
                      std::bit_cast<uint32_t>(std::clamp(x, low, high)))
                << x << " in " << low << ".." << high;
            EXPECT_EQ(std::bit_cast<uint32_t>(clamped[1]),
                      std::bit_cast<uint32_t>(std::clamp(-x, low, high)))
                << -x << " in " << low << ".." << high;
            EXPECT_TRUE(std::isnan(clamped[2]));
        }
    }
}

} // namespace
