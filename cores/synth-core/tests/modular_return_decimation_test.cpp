// The graph return's decimator and the stereo output stage.
#include "synth_core/modular/nodes/adapters/return_decimation.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace modular_return_decimation_test {

namespace {

using synth_core::modular::nodes::GeneratorReturnPlan;
using synth_core::modular::nodes::ReturnDecimator;
using synth_core::modular::nodes::StereoDecimator;

// A plan with chosen coefficients makes each result predictable to the last bit, so the checks use
// exact equality and not a tolerance.
TEST(ReturnDecimator, EdgeCasesOfTheFactorsAndTheHalfband) {
    const GeneratorReturnPlan plan = GeneratorReturnPlan::build();
    ReturnDecimator state;
    const std::array<double, 1> one{0.123456789};
    // Factor code 0 takes one frame and hands it back unchanged, even though the plan holds real
    // taps.
    EXPECT_EQ(state.decimate(plan, 0, one), 0.123456789);

    // Only g0 = 1: factor code 1 returns the newer of its two frames.
    GeneratorReturnPlan unit{};
    unit.taps[0] = 1.0;
    ReturnDecimator pass;
    // The 400 samples run well past the 79 taps, so history that has been filled and reused is
    // covered too. At i = 3 the frames are 6 and 7, and the result is 7.
    for (int i = 0; i < 200; ++i) {
        const std::array<double, 2> frames{double(2 * i), double(2 * i + 1)};
        ASSERT_EQ(pass.decimate(unit, 1, frames), 2.0 * i + 1);
    }

    // No halfband taps: half the sample written 23 positions before the newest.
    const GeneratorReturnPlan centre{};
    ReturnDecimator half;
    std::vector<double> written;
    for (int i = 0; i < 100; ++i) {
        // Every written value is different and exact in binary, so a delay that is off by one
        // position gives another number and the halving adds no rounding.
        const double older = 3.0 * i + 0.5;
        const double newer = 3.0 * i + 1.25;
        written.push_back(older);
        written.push_back(newer);
        const double y = half.halfband(centre, older, newer);
        // Until 24 samples are in, the centre position still holds the initial zero. At i = 11 the
        // size is 24, so written[0] = 0.5 gives 0.25; at i = 12 it is written[2] = 3.5, giving
        // 1.75.
        const double expected = written.size() >= 24 ? 0.5 * written[written.size() - 24] : 0.0;
        ASSERT_EQ(y, expected) << i;
    }
}

TEST(ReturnDecimator, FourTimesIsTheHalfbandThenTheDecimator) {
    const GeneratorReturnPlan plan = GeneratorReturnPlan::build();
    // Each state keeps its own history, so the direct path and the two-stage path need separate
    // objects; sharing one would feed it the signal twice.
    ReturnDecimator four;
    ReturnDecimator halves;
    ReturnDecimator two;
    for (int i = 0; i < 300; ++i) {
        std::array<double, 4> frames{};
        for (int k = 0; k < 4; ++k) {
            frames[k] = std::sin(0.05 * (4 * i + k)) + 0.25 * std::cos(1.3 * (4 * i + k));
        }
        // A braced list is evaluated left to right, so the older pair enters the halfband first.
        // Swapping the two calls would put the history out of time order.
        const std::array<double, 2> middle{halves.halfband(plan, frames[0], frames[1]),
                                           halves.halfband(plan, frames[2], frames[3])};
        ASSERT_EQ(four.decimate(plan, 2, frames), two.decimate(plan, 1, middle)) << i;
    }
}

TEST(StereoDecimator, MirroredChannelsRunOneDecimatorUntilTheyDiffer) {
    for (const uint8_t factor : {uint8_t{2}, uint8_t{4}}) {
        SCOPED_TRACE(int(factor));
        StereoDecimator stage = StereoDecimator::create(factor);
        StereoDecimator reference = StereoDecimator::create(factor);
        // Clearing the flag before the first render makes the reference run both decimators from
        // the start.
        reference.mirrored = false;
        std::vector<float> left(factor);
        std::vector<float> right(factor);
        for (int i = 0; i < 400; ++i) {
            for (int k = 0; k < factor; ++k) {
                const float t = float(i * factor + k);
                left[k] = std::sin(0.01f * t);
                right[k] = i < 150 ? left[k] : std::sin(0.013f * t); // diverge at frame 150
            }
            const auto frame = stage.render(left, right, 0.5f);
            // The reference runs both decimators throughout: before the divergence its right
            // decimator saw the same samples as the left one, as the copied state says.
            const auto expected = reference.render(left, right, 0.5f);
            // From frame 150 on, this holds only if the right decimator starts with the history
            // the left one built up while the channels matched.
            ASSERT_EQ(frame, expected) << i;
            // The flag drops in the very call that sees the first differing samples: still true at
            // i = 149, false at i = 150 and after.
            ASSERT_EQ(stage.mirrored, i < 150) << i;
            if (i < 150) {
                ASSERT_EQ(frame.left, frame.right);
            }
        }
    }
    StereoDecimator single = StereoDecimator::create(1);
    const std::array<float, 1> l{0.5f};
    const std::array<float, 1> r{-0.25f};
    // Factor 1 leaves only the gain: 0.5 x 2 = 1 and -0.25 x 2 = -0.5.
    EXPECT_EQ(single.render(l, r, 2.0f), (synth_core::modular::nodes::StereoFrame{1.0f, -0.5f}));
}

TEST(ReturnDecimation, RenderingAllocatesNothing) {
    const GeneratorReturnPlan plan = GeneratorReturnPlan::build();
    ReturnDecimator state;
    StereoDecimator stage = StereoDecimator::create(4);
    const std::array<double, 4> frames{0.1, 0.2, 0.3, 0.4};
    const std::array<float, 4> left{0.1f, 0.2f, 0.3f, 0.4f};
    const std::array<float, 4> right{0.4f, 0.3f, 0.2f, 0.1f};
    // Counting starts after the plan and both states are built, so only the render calls are
    // measured.
    base_core::testing::CountAllocations counter;
    double sum = 0.0;
    for (int i = 0; i < 64; ++i) {
        sum += state.decimate(plan, 2, frames);
        // Left and right differ from the first frame, so this measures the path that runs both
        // decimators.
        sum += stage.render(left, right, 1.0f).right;
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

using ReturnDecimationDeathTest = ::testing::Test;

TEST(ReturnDecimationDeathTest, FactorsBeyondFourEndTheProgram) {
    const GeneratorReturnPlan plan = GeneratorReturnPlan::build();
    ReturnDecimator state;
    const std::array<double, 8> frames{};
    EXPECT_DEATH(state.decimate(plan, 3, frames), "graph return factor code is 0, 1 or 2");
    EXPECT_DEATH(StereoDecimator::create(8), "stereo decimation factor is 1, 2 or 4");
    StereoDecimator stage = StereoDecimator::create(4);
    // create() refuses 8 by itself, so the field is overwritten afterwards to reach the separate
    // check in render().
    stage.factor = 8;
    const std::array<float, 8> samples{};
    EXPECT_DEATH(stage.render(samples, samples, 1.0f), "stereo decimation factor is at most 4");
}

} // namespace

} // namespace modular_return_decimation_test
