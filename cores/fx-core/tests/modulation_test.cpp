/*
 * Checks the chorus and phaser by running known signals through them and comparing output and
 * internal state with values worked out beforehand. Settings go in as an array of doubles at
 * create or refresh, are clamped into per-channel settings, and are also kept raw in a cache.
 * Audio is then processed in place for the chorus and sample by sample for the phaser, which moves
 * the LFO phase and the stored signal history on. Since each channel carries that state between
 * calls, the tests depend on call order, and reset is what brings a used effect back to silence.
 * Many comparisons are exact rather than approximate, so a change in arithmetic order can fail
 * them.
 */
#include "fx_core/history/line_sizes.hpp"
#include "fx_core/modulation/chorus.hpp"
#include "fx_core/modulation/phaser.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace modulation_test {

using fx_core::modulation::ChorusChannel;
using fx_core::modulation::ChorusSettings;
using fx_core::modulation::PhaserChannel;
using fx_core::modulation::StereoChorus;
using fx_core::modulation::StereoPhaser;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr float RATE = 48000.0f;
constexpr float TWO_PI = 6.2831855f;

// The ring is longer than the delay line alone by a fixed padding, and the line length follows the
// sample rate, so a test at another rate must pass that rate here too.
uint64_t chorus_ring(float rate = RATE) {
    return fx_core::history::chorus_line_frames(rate) + fx_core::history::CHORUS_RING_PADDING;
}

} // namespace

TEST(Chorus, SettingsSanitized) {
    // NaN falls back to the default of its own slot, while 0 voices is a real number and is
    // clamped up to 1.
    const std::array<double, 7> odd{0.0, NaN, NaN, NaN, NaN, NaN, NaN};
    const StereoChorus chorus = StereoChorus::create(chorus_ring(), RATE, odd);
    EXPECT_EQ(chorus.left.settings, (ChorusSettings{1, 0.8f, 0.5f, 0.7f, 0.35f, 14.0f, 6.0f}));
    EXPECT_EQ(chorus.right.settings, chorus.left.settings);
    EXPECT_EQ(chorus.cached_values[0], 0.0f);
    EXPECT_TRUE(std::isnan(chorus.cached_values[1])); // raw values are kept for the refresh

    // Each value but the rightmost default case lies outside its range, so both ends of the clamps
    // are hit: 9 voices become 4, 100 becomes 16, -1 becomes 0 and 50 becomes 12.
    const std::array<double, 7> wide{9.0, 100.0, 2.0, -1.0, 3.0, 0.0, 50.0};
    const StereoChorus clamped = StereoChorus::create(chorus_ring(), RATE, wide);
    EXPECT_EQ(clamped.left.settings, (ChorusSettings{4, 16.0f, 1.0f, 0.0f, 1.0f, 1.0f, 12.0f}));
    // The smoothers start at the clamped target, not at zero, so a new chorus has no fade-in.
    EXPECT_EQ(clamped.left.depth_smoother.current, 1.0f);
    EXPECT_EQ(clamped.left.mix_smoother.current, 1.0f);
    // One-pole coefficients for time constants of 25 ms and 15 ms. At 48 kHz, 25 ms is 1200
    // samples, giving 1 - exp(-1/1200), about 0.00083 per sample.
    EXPECT_EQ(clamped.left.depth_smoother.coefficient, 1.0f - std::exp(-1.0f / (0.025f * RATE)));
    EXPECT_EQ(clamped.left.mix_smoother.coefficient, 1.0f - std::exp(-1.0f / (0.015f * RATE)));
    EXPECT_EQ(chorus_ring(), 2888u);
}

TEST(Chorus, OneStillVoiceDelaysTheInputExactly) {
    // One voice, fully wet, with a 10 ms delay and a last value of 0 that keeps the delay still:
    // 10 ms at 48 kHz is 480 samples. A whole number of samples lets the test demand exact
    // equality, with no interpolation error.
    const std::array<double, 7> values{1.0, 0.8, 0.5, 0.7, 1.0, 10.0, 0.0};
    StereoChorus chorus = StereoChorus::create(chorus_ring(), RATE, values);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> input(3000);
    for (float& x : input) {
        x = noise(random);
    }
    // Processing overwrites its buffer, so the input is kept apart as the reference.
    std::vector<float> output = input;
    for (float& sample : output) { // one sample per call, as the graph runs it
        chorus.left.process({&sample, 1});
    }
    for (size_t i = 0; i < output.size(); ++i) {
        // The ring starts out zeroed, so the first 480 outputs are exactly 0.
        ASSERT_EQ(output[i], i < 480 ? 0.0f : input[i - 480]) << i;
    }
}

TEST(Chorus, CountsASampleUntilItIsOverwritten) {
    ChorusChannel channel = ChorusChannel::create(600, RATE, ChorusSettings{});
    // 1000 zeros are more than the 600-frame ring holds, so the write position has already gone
    // round once before the sample arrives.
    std::vector<float> zeros(1000, 0.0f);
    channel.process(zeros);
    EXPECT_EQ(channel.history.nonzero_count(), 0u);
    float one = 0.5f;
    channel.process({&one, 1});
    EXPECT_EQ(channel.history.nonzero_count(), 1u);
    EXPECT_FALSE(channel.is_silent());
    // These 599 zero writes fill the other slots of the ring. The sample still sits in its slot,
    // so the channel must not report silence yet, even though its recent input was zero.
    for (int i = 1; i < 600; ++i) {
        float zero = 0.0f;
        channel.process({&zero, 1});
        ASSERT_EQ(channel.history.nonzero_count(), 1u) << i;
    }
    float zero = 0.0f;
    channel.process({&zero, 1}); // the 600th write lands on the sample
    EXPECT_EQ(channel.history.nonzero_count(), 0u);
    EXPECT_TRUE(channel.is_silent());
}

TEST(Chorus, RefreshAndReset) {
    const std::array<double, 7> values{3.0, 0.8, 0.5, 0.7, 0.35, 14.0, 6.0};
    StereoChorus chorus = StereoChorus::create(chorus_ring(), RATE, values);
    std::array<double, 7> next = values;
    next[0] = 2.9; // truncated to 2 voices
    next[2] = 1.0;
    next[4] = 0.0;
    // A refresh moves the smoother targets and leaves their current values where they are, while
    // the voice count changes at once.
    chorus.refresh(next);
    EXPECT_EQ(chorus.left.settings.voices, 2u);
    EXPECT_EQ(chorus.right.settings.voices, 2u);
    EXPECT_EQ(chorus.left.depth_smoother.target, 1.0f);
    EXPECT_EQ(chorus.left.depth_smoother.current, 0.5f); // depth and mix glide
    EXPECT_EQ(chorus.left.mix_smoother.target, 0.0f);
    std::vector<float> block(100, 0.25f);
    chorus.left.process(block);
    EXPECT_GT(chorus.left.lfo_phase, 0.0f);
    EXPECT_GT(chorus.left.depth_smoother.current, 0.5f);
    // Reset clears the audio state but keeps the refreshed settings: the smoothers land on the new
    // targets, depth 1 and mix 0, not on the values given at create.
    chorus.reset();
    EXPECT_TRUE(chorus.is_silent());
    EXPECT_EQ(chorus.left.write_position, 0u);
    EXPECT_EQ(chorus.left.lfo_phase, 0.0f);
    EXPECT_EQ(chorus.left.depth_smoother.current, 1.0f);
    EXPECT_EQ(chorus.left.mix_smoother.current, 0.0f);
}

TEST(Chorus, LfoPhaseWraps) {
    // Several values sit at their upper clamps, such as 4 voices, 16 and 12. Blocks of one sample
    // let the phase be checked after each step, over one second at 8 kHz.
    const std::array<double, 7> fast{4.0, 16.0, 1.0, 1.0, 0.5, 30.0, 12.0};
    StereoChorus chorus = StereoChorus::create(chorus_ring(8000.0f), 8000.0f, fast);
    std::vector<float> block(1);
    for (int i = 0; i < 8000; ++i) {
        block[0] = std::sin(static_cast<float>(i) * 0.05f);
        chorus.left.process(block);
        ASSERT_GE(chorus.left.lfo_phase, 0.0f);
        ASSERT_LT(chorus.left.lfo_phase, TWO_PI);
        ASSERT_TRUE(std::isfinite(block[0]));
    }
}

// Both channels over one block in step give, bit for bit, what each channel gives alone:
// the output, the ring's silence count, the position, the phase and the smoothers. Blocks
// longer than the ring, and channels no longer in step, are among the cases.
TEST(Chorus, StereoBlockMatchesChannelByChannel) {
    struct Case {
        std::array<double, 7> values;
        float rate;
        std::vector<size_t> blocks;
        bool out_of_step; // the right channel's phase moved on first
    };
    // At 48 kHz the ring holds 2888 frames, so the blocks of 4096 and 7000 write over their own
    // start. The short blocks of 37 and 1 make the next block begin at an uneven position.
    const std::vector<Case> cases{
        {{3.0, 0.38, 0.35, 0.75, 0.24, 11.0, 3.5}, RATE, {512, 512, 37, 1, 4096}, false},
        {{4.0, 16.0, 1.0, 1.0, 0.5, 30.0, 12.0}, 8000.0f, {300, 2000, 513}, false},
        {{1.0, 0.8, 0.5, 0.7, 1.0, 10.0, 0.0}, RATE, {7000}, false},
        {{2.0, 1.1, 0.6, 0.8, 0.4, 8.0, 4.0}, RATE, {700, 33}, false},
        {{2.0, 3.0, 0.9, 0.5, 0.6, 5.0, 2.0}, RATE, {512, 512}, true},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& test = cases[c];
        StereoChorus joint = StereoChorus::create(chorus_ring(test.rate), test.rate, test.values);
        StereoChorus apart = StereoChorus::create(chorus_ring(test.rate), test.rate, test.values);
        if (test.out_of_step) {
            float one = 0.5f;
            // Both objects get the same extra sample on the right, so they still match each other
            // while left and right differ within each. The sample is set again before the second
            // call because processing overwrote it.
            joint.right.process({&one, 1});
            one = 0.5f;
            apart.right.process({&one, 1});
            EXPECT_FALSE(joint.in_lockstep()) << c;
        } else {
            EXPECT_TRUE(joint.in_lockstep()) << c;
        }
        std::mt19937 random(static_cast<uint32_t>(c) + 5);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (const size_t frames : test.blocks) {
            std::vector<float> left(frames);
            std::vector<float> right(frames);
            for (size_t i = 0; i < frames; ++i) {
                left[i] = noise(random);
                // Zeros in every third right sample make the two channels' nonzero counts differ,
                // so a count shared between them would be noticed.
                right[i] = i % 3 == 0 ? 0.0f : noise(random);
            }
            std::vector<float> apart_left = left;
            std::vector<float> apart_right = right;
            joint.process(left, right);
            apart.left.process(apart_left);
            apart.right.process(apart_right);
            for (size_t i = 0; i < frames; ++i) {
                // Comparing bits also tells -0 from +0, which a plain float comparison treats as
                // equal.
                ASSERT_EQ(std::bit_cast<uint32_t>(left[i]), std::bit_cast<uint32_t>(apart_left[i]))
                    << c << " " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(right[i]),
                          std::bit_cast<uint32_t>(apart_right[i]))
                    << c << " " << i;
            }
            for (const auto& [a, b] :
                 {std::pair{&joint.left, &apart.left}, std::pair{&joint.right, &apart.right}}) {
                // State is compared after each block, because the next block starts from it and a
                // difference here might not be audible yet.
                EXPECT_EQ(a->history.nonzero_count(), b->history.nonzero_count()) << c;
                EXPECT_EQ(a->write_position, b->write_position) << c;
                EXPECT_EQ(std::bit_cast<uint32_t>(a->lfo_phase),
                          std::bit_cast<uint32_t>(b->lfo_phase))
                    << c;
                EXPECT_EQ(a->depth_smoother, b->depth_smoother) << c;
                EXPECT_EQ(a->mix_smoother, b->mix_smoother) << c;
            }
        }
    }
}

TEST(Phaser, SweepAndMix) {
    // The values are LFO rate, depth, feedback and mix. With depth 0 the sweep stays at its
    // middle, 1100 Hz, whatever the phase does.
    const std::array<double, 4> still{0.3, 0.0, 0.5, 0.0};
    StereoPhaser phaser = StereoPhaser::create(6, RATE, still);
    EXPECT_EQ(phaser.stages, 6u);
    EXPECT_EQ(phaser.left.stages, 6u);
    EXPECT_EQ(phaser.left.sweep_frequency(), 1100.0f);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const float x = noise(random);
        ASSERT_EQ(phaser.left.process(x), x); // mix 0: the input exactly
        ASSERT_EQ(phaser.left.sweep_frequency(), 1100.0f);
    }
    EXPECT_FALSE(phaser.left.is_silent()); // the chain runs all the same

    const std::array<double, 4> swept{0.3, 1.0, 0.5, 0.6};
    StereoPhaser full = StereoPhaser::create(4, RATE, swept);
    EXPECT_EQ(full.left.sweep_frequency(), 1100.0f); // sin(0) = 0: the middle of the sweep
    // At full depth the sweep reaches 900 Hz to either side of 1100: a quarter turn gives sin = 1
    // and 2000 Hz, three quarters give sin = -1 and 200 Hz.
    full.left.lfo_phase = TWO_PI / 4.0f;
    EXPECT_FLOAT_EQ(full.left.sweep_frequency(), 2000.0f);
    full.left.lfo_phase = 3.0f * TWO_PI / 4.0f;
    EXPECT_FLOAT_EQ(full.left.sweep_frequency(), 200.0f);
}

// With mix 1 and feedback 0 the output is the all-pass chain's: a settled sine keeps its
// amplitude.
TEST(Phaser, AllPassKeepsASinesAmplitude) {
    for (const double depth : {0.0, 0.8}) {
        for (const uint32_t stages : {2u, 12u}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", stages " << stages);
            const std::array<double, 4> values{0.3, depth, 0.0, 1.0};
            StereoPhaser phaser = StereoPhaser::create(stages, RATE, values);
            // The sine is computed in double from the index, so no rounding error builds up over
            // the 96000 samples.
            const double step = 6.283185307179586 * 440.0 / 48000.0;
            float peak = 0.0f;
            for (int i = 0; i < 96000; ++i) {
                const float out = phaser.left.process(static_cast<float>(std::sin(step * i)));
                // The first second is left out as settling time. At 440 Hz samples lie 3.3 degrees
                // apart, so a crest is missed by at most about 1.65 degrees, an error near 0.0004,
                // which fits the tolerance of 0.001.
                if (i >= 48000) {
                    peak = std::max(peak, std::fabs(out));
                }
            }
            EXPECT_NEAR(peak, 1.0f, 1e-3f);
        }
    }
}

TEST(Phaser, ValuesClampedAndPhaseStaysInRange) {
    const std::array<double, 4> wide{16.0, 2.0, -3.0, 7.0};
    StereoPhaser phaser = StereoPhaser::create(12, RATE, wide);
    EXPECT_EQ(phaser.right.lfo_rate_hz, 16.0f);
    EXPECT_EQ(phaser.right.depth, 1.0f);
    EXPECT_EQ(phaser.right.feedback, -0.95f);
    EXPECT_EQ(phaser.right.mix, 1.0f);
    // The cache holds the values as given, not as clamped: depth 2 is cached although the channel
    // uses 1.
    EXPECT_EQ(phaser.cached_values, (std::array<float, 4>{16.0f, 2.0f, -3.0f, 7.0f}));
    // 48000 samples are one second, so at 16 Hz the phase has to wrap about 16 times. Unlike in
    // the chorus test, the upper bound itself is allowed.
    for (int i = 0; i < 48000; ++i) {
        phaser.right.process(0.5f);
        ASSERT_GE(phaser.right.lfo_phase, 0.0f);
        ASSERT_LE(phaser.right.lfo_phase, TWO_PI);
    }
    const std::array<double, 4> calm{0.5, 0.5, 0.25, 0.5};
    phaser.refresh(calm);
    // The phaser has no glide here: refreshed depth and feedback are in place before another
    // sample is processed.
    EXPECT_EQ(phaser.left.depth, 0.5f);
    EXPECT_EQ(phaser.left.feedback, 0.25f);
    // Only the right channel is guaranteed a fresh signal, and one sounding channel is enough to
    // keep the pair from being silent.
    phaser.right.process(0.5f);
    EXPECT_FALSE(phaser.is_silent());
    phaser.reset();
    EXPECT_TRUE(phaser.is_silent());
    EXPECT_EQ(phaser.right.lfo_phase, 0.0f);
    // Index 11 is the last of the 12 stages, so the silence check has to reach the end of the
    // chain. NaN must count as sound, which a check of the form "magnitude above a limit" would
    // miss.
    phaser.left.stage_y2[11] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(phaser.is_silent());
    phaser.left.stage_y2[11] = 1e-40f; // subnormal: silent
    EXPECT_TRUE(phaser.is_silent());
}

} // namespace modulation_test
