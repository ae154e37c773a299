/*
 * Exercises the binary64 and binary32 smoothed parameters from creation to the end of a glide.
 * Creation turns a time and a sample rate into a coefficient; next() then moves current towards
 * target by that fraction of the remaining distance, and advance(n) must land where n calls of
 * next() would. Several tests skip creation and fill the state directly as current, target,
 * coefficient, so that a glide starts from known numbers.
 */
#include "filter_core/smoothing/smoothed_parameter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace smoothing_test {

using namespace filter_core::smoothing;

namespace {
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(SmoothedParameter, CoefficientFollowsTimeAndRate) {
    // The coefficient is 1 - exp(-1 / span), with the span in samples: 15 ms at 48000 Hz is 720
    // samples, which gives about 0.001388, and 5 ms is 240 samples, about 0.004158.
    EXPECT_EQ(SmoothedParameter::create(0.0, 15.0, 48000.0).coefficient, 0.0013879248290916827);
    EXPECT_EQ(SmoothedParameter::create(0.0, 5.0, 48000.0).coefficient, 0.004157998154890056);
    // Rates of 0 or below count as 1 Hz: 1000 ms is then a span of one sample.
    EXPECT_EQ(SmoothedParameter::create(0.0, 1000.0, 0.0).coefficient, 1.0 - std::exp(-1.0));
    EXPECT_EQ(SmoothedParameter::create(0.0, 1000.0, -44100.0).coefficient, -std::expm1(-1.0));
}

// A coefficient of 1 means the next step lands on the target. It results from a time that is zero,
// negative, non-finite or vanishingly short, and from a non-finite rate. A non-finite value
// becomes 0 on its own account, so NaN with 15 ms still gets a smoothing coefficient.
TEST(SmoothedParameter, DegenerateInputsMeanNoSmoothing) {
    struct Case {
        double value, time_ms, rate, expected_value;
        bool unsmoothed;
    };
    const Case cases[] = {
        {0.25, 0.0, 48000.0, 0.25, true},    {0.25, -5.0, 48000.0, 0.25, true},
        {0.25, NaN, 48000.0, 0.25, true},    {0.25, INF, 48000.0, 0.25, true},
        {0.25, 15.0, INF, 0.25, true},       {0.25, 15.0, NaN, 0.25, true},
        {0.25, 1e-300, 48000.0, 0.25, true}, {NaN, 15.0, 48000.0, 0.0, false},
        {-INF, 0.0, 48000.0, 0.0, true},     {0.25, 1e300, 48000.0, 0.25, false},
    };
    for (const Case& c : cases) {
        const SmoothedParameter s = SmoothedParameter::create(c.value, c.time_ms, c.rate);
        EXPECT_EQ(s.coefficient == 1.0, c.unsmoothed) << c.time_ms << " ms at " << c.rate;
        // Guards the 1e300 ms case: 1 - exp(-x) would round to 0 for so small an x, and a
        // coefficient of 0 would freeze the parameter short of its target for good.
        EXPECT_GT(s.coefficient, 0.0);
        EXPECT_EQ(s.current, c.expected_value);
        EXPECT_EQ(s.target, c.expected_value);
    }
}

TEST(SmoothedParameter, NextGlidesAndCoefficientOneJumps) {
    // From 0 towards 1 at 0.25: the first step gives 0.25, the second 0.25 + 0.25 x 0.75 = 0.4375.
    // These values are exact in binary, so plain equality holds.
    SmoothedParameter s{0.0, 1.0, 0.25};
    EXPECT_EQ(s.next(), 0.25);
    EXPECT_EQ(s.next(), 0.4375);
    SmoothedParameter jump = SmoothedParameter::create(0.0, 0.0, 48000.0);
    jump.target = -3.0;
    EXPECT_EQ(jump.next(), -3.0);
}

// Two ways to have no work: zero frames while a glide is under way, and many frames when current
// already equals target. Both must leave the whole state equal to what it was, with no rounding
// drift.
TEST(SmoothedParameter, AdvanceWithoutWorkChangesNothing) {
    SmoothedParameter moving{0.5, 1.0, 0.01};
    const SmoothedParameter before = moving;
    EXPECT_EQ(moving.advance(0), 0.5);
    EXPECT_EQ(moving, before);
    SmoothedParameter resting{0.5, 0.5, 0.01};
    EXPECT_EQ(resting.advance(1000), 0.5);
    EXPECT_EQ(resting, (SmoothedParameter{0.5, 0.5, 0.01}));
}

// The distance to the target shrinks by the factor (1 - coefficient) per frame. For {0.5, 3, -1,
// 1} the steps give 0, 0.5, 0.75, and the direct form gives 1 - 2 x 0.125 = 0.75.
TEST(SmoothedParameter, AdvanceMatchesRepeatedSteps) {
    struct Case {
        double coefficient;
        uint64_t frames;
        double current, target;
    };
    const Case cases[] = {
        {0.0013879248290916827, 1, 0.0, 1.0},
        {0.0013879248290916827, 64, 0.0, 1.0},
        {0.0013879248290916827, 4800, 1.0, -2.0},
        {0.004157998154890056, 512, 0.3, 0.9},
        {0.5, 3, -1.0, 1.0},
        {0.5, 40, 100.0, 0.0},
        {1e-7, 100000, 0.0, 1e6},
        {0.9, 7, 1e-300, -1e-300},
    };
    for (const Case& c : cases) {
        SmoothedParameter stepped{c.current, c.target, c.coefficient};
        SmoothedParameter closed = stepped;
        double last = 0.0;
        for (uint64_t i = 0; i < c.frames; ++i) {
            last = stepped.next();
        }
        const double advanced = closed.advance(c.frames);
        EXPECT_EQ(advanced, closed.current);
        // Scaling by the larger endpoint keeps the check meaningful at any magnitude: a fixed
        // tolerance would accept any tiny result in the 1e-300 case and be too strict for the 1e6
        // one.
        const double scale = std::max(std::fabs(c.current), std::fabs(c.target));
        // Rounding accumulates over the single steps: allow a few ulps per step of scale.
        const double tolerance =
            scale * 4.0 * std::numeric_limits<double>::epsilon() * static_cast<double>(c.frames);
        EXPECT_NEAR(advanced, last, tolerance)
            << "coefficient " << c.coefficient << ", " << c.frames << " frames";
        EXPECT_EQ(closed.target, c.target);
    }
}

// With 2^64 - 1 frames the remaining fraction underflows to 0, so the result must equal the target
// exactly. A coefficient of 1 leaves nothing after a single frame.
TEST(SmoothedParameter, AdvanceByTheLargestCountLandsOnTarget) {
    SmoothedParameter s{-7.0, 3.5, 0.5};
    EXPECT_EQ(s.advance(std::numeric_limits<uint64_t>::max()), 3.5);
    SmoothedParameter slow{0.0, 1.0, 0.0013879248290916827};
    EXPECT_EQ(slow.advance(std::numeric_limits<uint64_t>::max()), 1.0);
    SmoothedParameter unsmoothed{0.0, 2.0, 1.0};
    EXPECT_EQ(unsmoothed.advance(1), 2.0);
}

TEST(SmoothedParameter, InfiniteTargetIsReachedWithoutNaN) {
    for (const double target : {INF, -INF}) {
        SmoothedParameter stepped{0.5, target, 0.01};
        // The second call is the critical one: once current is infinite, target - current is
        // infinity minus infinity, which is NaN in a plain step.
        EXPECT_EQ(stepped.next(), target);
        EXPECT_EQ(stepped.next(), target);
        SmoothedParameter closed{0.5, target, 0.01};
        EXPECT_EQ(closed.advance(1), target);
        SmoothedParameter closed_far{0.5, target, 0.01};
        EXPECT_EQ(closed_far.advance(1000), target);
    }
}

// This variant takes its time in seconds, not milliseconds: 0.015f is 15 ms. A zero, NaN or very
// short time again gives coefficient 1.
TEST(SmoothedParameterF32, BuildsLikeItsUsers) {
    const SmoothedParameterF32 s = SmoothedParameterF32::create(0.5f, 0.015f, 48000.0f);
    EXPECT_EQ(s.current, 0.5f);
    EXPECT_EQ(s.target, 0.5f);
    EXPECT_EQ(s.coefficient, 1.0f - std::exp(-1.0f / (48000.0f * 0.015f)));
    EXPECT_EQ(SmoothedParameterF32::create(0.0f, 0.0f, 48000.0f).coefficient, 1.0f);
    EXPECT_EQ(SmoothedParameterF32::create(0.0f, 1e-8f, 1.0f).coefficient, 1.0f);
    EXPECT_EQ(SmoothedParameterF32::create(0.0f, std::nanf(""), 48000.0f).coefficient, 1.0f);
}

TEST(SmoothedParameterF32, StepsAndAdvances) {
    SmoothedParameterF32 s{0.0f, 1.0f, 0.5f};
    EXPECT_EQ(s.next(), 0.5f);
    EXPECT_EQ(s.next(), 0.75f);
    SmoothedParameterF32 closed{0.0f, 1.0f, 0.5f};
    EXPECT_EQ(closed.advance(2), 0.75f);
    EXPECT_EQ(closed.advance(0), 0.75f);

    SmoothedParameterF32 stepped{0.2f, -0.4f, 0.004f};
    SmoothedParameterF32 jumped = stepped;
    float last = 0.0f;
    for (int i = 0; i < 300; ++i) {
        last = stepped.next();
    }
    // After 300 steps the glide is still under way, at about -0.22, so this compares moving values
    // and not two that have both settled on the target.
    EXPECT_NEAR(jumped.advance(300), last, 1e-5f);
}

TEST(SmoothedParameterF32, AdvanceByTheLargestCount) {
    SmoothedParameterF32 s{0.0f, 1.0f, 1e-12f}; // 1 - coefficient rounds to 1 in binary32
    // The per-frame factor is exactly 1 here, and any power of it stays 1, so the value does not
    // move however many frames pass.
    EXPECT_EQ(s.advance(std::numeric_limits<uint64_t>::max()), 0.0f);
    SmoothedParameterF32 full{0.25f, -2.0f, 1.0f};
    EXPECT_EQ(full.advance(std::numeric_limits<uint64_t>::max()), -2.0f);
}

} // namespace smoothing_test
