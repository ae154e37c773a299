// The levels of a prepared sample: each the one before halved by the decimating lowpass,
// with the sample's edge beyond the ends, down to a single frame.
#include "synth_core/signal/sample/prepared/levels/reduction.hpp"

#include "fx_core/oversample/kernels.hpp"
#include "sample_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sample_levels_test {

namespace {

using namespace sample_test_support;
using synth_core::sample::halve_level;
using synth_core::sample::prepare_sample;
using synth_core::sample::reduce_levels;
using synth_core::sample::SampleReduction;

constexpr double PI = std::numbers::pi;

std::vector<float> sine(std::size_t frames, double cycles_per_frame, double amplitude = 0.5) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * PI * cycles_per_frame * static_cast<double>(i)));
    }
    return out;
}

double rms(const std::vector<float>& values, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(values[i]) * values[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

} // namespace

TEST(SampleLevels, EachLevelHalvesTheOneBeforeDownToOneFrame) {
    struct Case {
        std::size_t frames;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {
        {1, {}},
        {2, {1}},
        {3, {2, 1}},
        {1000, {500, 250, 125, 63, 32, 16, 8, 4, 2, 1}},
        {1024, {512, 256, 128, 64, 32, 16, 8, 4, 2, 1}},
    };
    for (const Case& c : cases) {
        auto [left, right] = noise(c.frames, 7);
        const auto base = base_data(left, right);
        const auto levels = reduce_levels(*base, SampleEdge::Clamp, SampleReduction::OrderedF64);
        ASSERT_EQ(levels.size(), c.lengths.size()) << c.frames;
        double factor = 1.0;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            factor *= 2.0;
            EXPECT_EQ(levels[k].left.size(), c.lengths[k]) << c.frames << " level " << k;
            EXPECT_EQ(levels[k].right.size(), c.lengths[k]);
            EXPECT_EQ(levels[k].factor, factor);
        }
        // A prepared sample takes them as they are: factors above 1 and increasing.
        const auto prepared = prepare_sample(base.clone(), SampleEdge::Clamp);
        EXPECT_EQ(prepared.levels().size(), c.lengths.size());
    }
}

TEST(SampleLevels, TheFilterPassesTheLowBandAndStopsWhatWouldFold) {
    constexpr std::size_t N = 4096;
    for (const auto reduction : {SampleReduction::OrderedF64, SampleReduction::BalancedF64}) {
        // 205 cycles over the sample (about 0.05 cycles per frame, 0.1 of the halved rate, in
        // its passband), periodic: level frame j is the base at frame 2j, delayed by nothing.
        const std::vector<float> low = sine(N, 205.0 / N);
        const std::vector<float> halved = halve_level(low, SampleEdge::Periodic, reduction);
        ASSERT_EQ(halved.size(), N / 2);
        double worst = 0.0;
        for (std::size_t j = 0; j < halved.size(); ++j) {
            worst = std::max(worst, std::fabs(static_cast<double>(halved[j]) - low[2 * j]));
        }
        EXPECT_LT(worst, 2e-4); // the kernel's passband ripple on an amplitude of 0.5
        // About 0.3 cycles per frame would fold to 0.4 of the halved rate: gone below -70 dB.
        const std::vector<float> high = sine(N, 1229.0 / N);
        const std::vector<float> stopped = halve_level(high, SampleEdge::Periodic, reduction);
        EXPECT_LT(rms(stopped, 0, stopped.size()) / rms(high, 0, N), std::pow(10.0, -70.0 / 20.0));
        // DC stays DC.
        const std::vector<float> flat(N, 0.25f);
        for (const float v : halve_level(flat, SampleEdge::Clamp, reduction)) {
            EXPECT_NEAR(v, 0.25f, 0.25f * 1e-4f);
        }
    }
}

TEST(SampleLevels, EdgesFollowTheSample) {
    // A step from 0 to 1 halfway: held ends see 0 before the start, a wrapped sample sees the
    // ones of its end.
    std::vector<float> step(256, 0.0f);
    std::fill(step.begin() + 128, step.end(), 1.0f);
    const std::vector<float> held =
        halve_level(step, SampleEdge::Clamp, SampleReduction::OrderedF64);
    const std::vector<float> wrapped =
        halve_level(step, SampleEdge::Periodic, SampleReduction::OrderedF64);
    EXPECT_NEAR(held.front(), 0.0f, 1e-6f);
    EXPECT_NEAR(held.back(), 1.0f, 1e-4f);
    // Centred on the wrap's jump: the taps before the centre weigh the ones.
    const auto taps = fx_core::oversample::decimator_kernel();
    double before = 0.0;
    for (std::size_t i = 0; i < 39; ++i) {
        before += taps[i];
    }
    EXPECT_NEAR(wrapped.front(), before, 1e-6);
    EXPECT_NEAR(wrapped[32], 0.0f, 1e-6f); // 64 frames in, beyond the taps' reach
    // A level shorter than the filter wraps around itself several times.
    const std::vector<float> tiny{1.0f, 1.0f, 1.0f};
    for (const float v : halve_level(tiny, SampleEdge::Periodic, SampleReduction::BalancedF64)) {
        EXPECT_NEAR(v, 1.0f, 1e-4f);
    }
}

TEST(SampleLevels, BothReductionsSumTheSameProductsInBinary64) {
    // Every output against a long-double sum of the same products: the two orders differ
    // only in binary64 rounding, far below binary32's.
    const auto taps = fx_core::oversample::decimator_kernel();
    auto [left, right] = noise(301, 11);
    for (const auto reduction : {SampleReduction::OrderedF64, SampleReduction::BalancedF64}) {
        const std::vector<float> halved = halve_level(left, SampleEdge::Clamp, reduction);
        for (std::size_t j = 0; j < halved.size(); ++j) {
            long double sum = 0.0L;
            for (std::size_t i = 0; i < taps.size(); ++i) {
                const auto index = static_cast<int64_t>(2 * j + i) - 39;
                const float x = left[static_cast<std::size_t>(
                    std::clamp<int64_t>(index, 0, static_cast<int64_t>(left.size()) - 1))];
                sum += static_cast<long double>(taps[i]) * x;
            }
            EXPECT_EQ(halved[j], static_cast<float>(sum)) << j;
        }
    }
}

TEST(SampleLevels, EqualChannelsAreReducedOnceAndStereoKeepsItsSides) {
    const std::vector<float> tone = sine(500, 0.01);
    const auto mono =
        reduce_levels(*base_data(tone, tone), SampleEdge::Clamp, SampleReduction::OrderedF64);
    for (const auto& level : mono) {
        EXPECT_EQ(level.left, level.right);
    }
    std::vector<float> negated(tone);
    for (float& v : negated) {
        v = -v;
    }
    const auto stereo =
        reduce_levels(*base_data(tone, negated), SampleEdge::Clamp, SampleReduction::OrderedF64);
    for (const auto& level : stereo) {
        for (std::size_t i = 0; i < level.left.size(); ++i) {
            EXPECT_EQ(level.right[i], -level.left[i]);
        }
    }
}

} // namespace sample_levels_test
