// What the effect states share: their history rings, falling silent after sound, and
// allocating nothing once built.
#include "filter_core/eq/eq_biquad.hpp"
#include "fx_core/delay/echo.hpp"
#include "fx_core/graph/compressor.hpp"
#include "fx_core/graph/stereo_bus.hpp"
#include "fx_core/history/history_ring.hpp"
#include "fx_core/history/line_sizes.hpp"
#include "fx_core/modulation/chorus.hpp"
#include "fx_core/modulation/phaser.hpp"
#include "fx_core/reverb/plate_reverb.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>

namespace effect_states_test {

using fx_core::history::HistoryRing;

namespace {

constexpr float NaN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float RATE = 48000.0f;

// The ring is longer than the line it serves: the capacity for the longest delay at 48 kHz, plus a
// fixed padding.
uint64_t echo_ring(float maximum_delay_ms) {
    return fx_core::history::echo_line_capacity(maximum_delay_ms, RATE) +
           fx_core::history::ECHO_RING_PADDING;
}

// One state behind a frame function, so the silence table can run each alike.
struct Subject {
    std::string name;
    std::function<void(float, float)> process;
    std::function<bool()> is_silent;
    std::function<void()> reset;
};

// The 350 ms delay fits well inside a ring sized for 1000 ms. Feedback of 0.35 makes the state
// recursive, and the damping frequency is the one setting that differs between callers.
fx_core::delay::EchoState make_echo(double damping_hz) {
    return fx_core::delay::EchoState::create(
        echo_ring(1000.0f), RATE,
        fx_core::delay::EchoSettings{350.0, 0.35, 0.25, damping_hz, 80.0, false});
}

} // namespace

TEST(HistoryRing, CountsSamplesThatStillSound) {
    HistoryRing ring = HistoryRing::create(4);
    EXPECT_EQ(ring.length(), 4u);
    EXPECT_TRUE(ring.is_silent());
    ring.write(0, 0.5f);
    ring.write(1, NaN_F);
    ring.write(2, 1e-40f); // subnormal: silent
    ring.write(3, -0.0f);
    // The 0.5 and the NaN count, while 1e-40 and -0.0 do not, which leaves 2.
    EXPECT_EQ(ring.nonzero_count(), 2u);
    ring.write(0, -0.25f); // sounding over sounding
    EXPECT_EQ(ring.nonzero_count(), 2u);
    ring.write(1, 0.0f); // the NaN keeps sounding until it is overwritten
    EXPECT_EQ(ring.nonzero_count(), 1u);
    ring.write(2, 1.17549435e-38f); // the smallest normal sounds
    EXPECT_EQ(ring.nonzero_count(), 2u);
    // The count and the samples must be wiped together. Slot 2 holds the smallest normal at this
    // point, so the read of 0.0 below shows that the data went too.
    ring.clear();
    EXPECT_TRUE(ring.is_silent());
    EXPECT_EQ(ring.read(2), 0.0f);
}

TEST(HistoryRing, RangeCountsAgreeWithTheSampleBySampleTest) {
    // Every kind of value at the silence boundary, in a ring long enough for whole vectors,
    // counted over every start and length (wrapping ones included).
    constexpr float SMALLEST_NORMAL = std::numeric_limits<float>::min();
    constexpr float LARGEST_SUBNORMAL = 1.1754942e-38f;
    constexpr float INF = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f,
                            -0.0f,
                            SMALLEST_NORMAL,
                            -SMALLEST_NORMAL,
                            LARGEST_SUBNORMAL,
                            -LARGEST_SUBNORMAL,
                            std::numeric_limits<float>::denorm_min(),
                            NaN_F,
                            -NaN_F,
                            INF,
                            -INF,
                            0.5f,
                            -1e-30f};
    constexpr uint64_t LENGTH = 45;
    HistoryRing ring = HistoryRing::create(LENGTH);
    for (uint64_t i = 0; i < LENGTH; ++i) {
        // Stepping by 7 through 13 values reaches all of them, since the two numbers share no
        // factor: i = 0, 1, 2 take entries 0, 7, 1. Over 45 slots every value turns up at least
        // three times.
        ring.write(i, values[(i * 7) % std::size(values)]);
    }
    for (uint64_t at = 0; at < LENGTH; ++at) {
        for (uint64_t count = 0; count <= LENGTH; ++count) {
            uint64_t expected = 0;
            for (uint64_t k = 0; k < count; ++k) {
                expected +=
                    filter_core::silence::is_silent_value(ring.read((at + k) % LENGTH)) ? 0 : 1;
            }
            // An ASSERT stops at the first wrong range; there are 45 * 46 = 2070 of them to report
            // otherwise.
            ASSERT_EQ(ring.sounding_in_range(at, count), expected) << at << " " << count;
        }
    }
}

TEST(HistoryRing, RangesWrittenInPlaceKeepTheCount) {
    // A range opened, written through the raw samples and closed leaves the count of a ring
    // written sample by sample: from rings all silent, all sounding and mixed, with ranges
    // that wrap, that fill the whole ring, and new values silent, sounding or mixed.
    constexpr uint64_t LENGTH = 12;
    // Pattern 0 is silent and pattern 1 sounds. Pattern 2 puts a subnormal, silent but not zero,
    // at every third index, so a full ring of 12 counts 8.
    const auto fill = [](uint64_t i, int pattern) {
        return pattern == 0 ? 0.0f : pattern == 1 ? 0.5f : (i % 3 == 0 ? 1e-40f : -0.25f);
    };
    for (const int before : {0, 1, 2}) {
        for (const int after : {0, 1, 2}) {
            // From 9, six samples wrap to slots 9, 10, 11, 0, 1, 2. The empty range at 7 must
            // leave the count as it was.
            for (const auto& [at, count] :
                 {std::pair<uint64_t, uint64_t>{0, 5}, {9, 6}, {4, LENGTH}, {7, 0}}) {
                SCOPED_TRACE(testing::Message()
                             << before << " " << after << " " << at << " " << count);
                HistoryRing ring = HistoryRing::create(LENGTH);
                for (uint64_t i = 0; i < LENGTH; ++i) {
                    ring.write(i, fill(i, before));
                }
                // The pointer addresses slot 0 of the ring, not the start of the range, so the
                // writer does the wrapping itself: with at = 9, k = 3 lands in slot 0.
                float* samples = ring.open_range(at, count);
                for (uint64_t k = 0; k < count; ++k) {
                    samples[(at + k) % LENGTH] = fill(k, after);
                }
                // Raw stores bypass write() and its counting, so the close has to follow the last
                // of them and name the same range as the open.
                ring.close_range(at, count);
                uint64_t expected = 0;
                for (uint64_t i = 0; i < LENGTH; ++i) {
                    expected += filter_core::silence::is_silent_value(ring.read(i)) ? 0 : 1;
                }
                // For example, a ring all sounding with six samples from slot 9 made silent must
                // go from 12 to 6.
                EXPECT_EQ(ring.nonzero_count(), expected);
            }
        }
    }
}

TEST(HistoryRingDeathTest, IndexOutsideTheRingStops) {
    HistoryRing ring = HistoryRing::create(4);
    // Valid indices are 0 to 3, so 4 is the first one refused. Each statement dies in a child
    // process, which leaves this ring usable for the next check.
    EXPECT_DEATH(ring.write(4, 1.0f), "history ring index within its ring");
    EXPECT_DEATH((void)ring.read(9), "history ring index within its ring");
    EXPECT_DEATH((void)HistoryRing::create(0), "history rings hold at least one sample");
}

// Recursive states in binary floating point stall on subnormal values instead of reaching
// exact zero; by the silence rule they still fall silent in finite time. The frame counts
// are printed for the record.
TEST(EffectStateSilence, FallsSilentAfterNoise) {
    auto echo_4500 = make_echo(4500.0);
    auto echo_20000 = make_echo(20000.0);
    auto reverb =
        fx_core::reverb::PlateReverb::create(*fx_core::reverb::PlateReverbLayout::create(RATE));
    using filter_core::eq::EqBandType;
    auto highpass =
        filter_core::eq::EqBiquad::create(RATE, {28.0, 0.0, 0.707, EqBandType::Highpass});
    // The echo is held by reference, as in the lambdas below, so the states must outlive the
    // subjects. The spans cover the by-value arguments, and whatever is written there is lost on
    // return.
    const auto run_echo = [](fx_core::delay::EchoState& echo) {
        return [&echo](float l, float r) { echo.process({&l, 1}, {&r, 1}); };
    };
    std::vector<Subject> subjects{
        {"echo 4500 Hz", run_echo(echo_4500), [&] { return echo_4500.is_silent(); },
         [&] { echo_4500.reset(); }},
        {"echo 20000 Hz", run_echo(echo_20000), [&] { return echo_20000.is_silent(); },
         [&] { echo_20000.reset(); }},
        {"plate reverb", [&](float l, float r) { reverb.process(l, r); },
         [&] { return reverb.is_silent(); }, [&] { reverb.reset(); }},
        {"highpass 28 Hz", [&](float l, float r) { highpass.process(l, r); },
         [&] { return highpass.is_silent(); }, [&] { highpass.reset(); }},
    };
    for (Subject& subject : subjects) {
        SCOPED_TRACE(subject.name);
        // Reseeding for each subject keeps its noise, and so its printed frame count, independent
        // of the order of the table.
        std::mt19937 random(17);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int i = 0; i < 4800; ++i) {
            subject.process(noise(random), noise(random));
        }
        // Without this, a state that never took up the noise would pass the loop below with zero
        // frames.
        ASSERT_FALSE(subject.is_silent());
        int frames = 0;
        // The cap of 2,880,000 frames turns a state that stalls above silence into a failed test
        // instead of an endless one.
        while (!subject.is_silent() && frames < 60 * 48000) {
            subject.process(0.0f, 0.0f);
            ++frames;
        }
        EXPECT_TRUE(subject.is_silent()) << "still sounding after 60 s";
        std::printf("[          ] %s falls silent %d frames (%.2f s) after the noise\n",
                    subject.name.c_str(), frames, frames / 48000.0);
        subject.process(0.0f, 0.0f);
        EXPECT_TRUE(subject.is_silent()) << "silence holds";

        // The state has to sound again first, or the reset would have nothing to silence.
        subject.process(0.5f, 0.25f);
        EXPECT_FALSE(subject.is_silent());
        subject.reset();
        EXPECT_TRUE(subject.is_silent()) << "a reset silences at once";
    }
}

TEST(EffectStateSilence, NaNKeepsAnEchoSounding) {
    auto echo = make_echo(4500.0);
    float l = NaN_F, r = 0.0f;
    echo.process({&l, 1}, {&r, 1});
    EXPECT_EQ(echo.left.nonzero_count(), 1u);
    // One second of zeros is longer than the 350 ms delay, so the NaN comes round through the
    // feedback. Scaling it by 0.35 gives NaN again, so it cannot decay as noise does, and the
    // reset is what ends it.
    for (int i = 0; i < 48000; ++i) {
        float zl = 0.0f, zr = 0.0f;
        echo.process({&zl, 1}, {&zr, 1});
    }
    EXPECT_FALSE(echo.is_silent());
    echo.reset();
    EXPECT_TRUE(echo.is_silent());
}

// Built once; afterwards processing, configuring, resetting and the silence tests allocate
// and free nothing.
TEST(EffectStateAllocations, NoneAfterTheBuild) {
    using base_core::testing::CountAllocations;
    auto echo = make_echo(4500.0);
    auto reverb =
        fx_core::reverb::PlateReverb::create(*fx_core::reverb::PlateReverbLayout::create(RATE));
    const std::array<double, 7> compressor_values{-20.0, 4.0, 10.0, 120.0, 6.0, 0.0, 1.0};
    auto compressor = fx_core::graph::Compressor::create(RATE, compressor_values);
    std::array<double, 9> bus_values{1.0, -20.0, 4.0, 10.0, 120.0, 6.0, 0.0, 0.95, 60.0};
    auto bus = fx_core::graph::LinkedBusDynamics::create(RATE, bus_values);
    std::array<double, 7> chorus_values{3.0, 0.8, 0.5, 0.7, 0.35, 14.0, 6.0};
    auto chorus = fx_core::modulation::StereoChorus::create(
        fx_core::history::chorus_line_frames(RATE) + fx_core::history::CHORUS_RING_PADDING, RATE,
        chorus_values);
    std::array<double, 4> phaser_values{0.3, 0.8, 0.5, 0.6};
    auto phaser = fx_core::modulation::StereoPhaser::create(12, RATE, phaser_values);

    // Building the states may allocate, so the counter starts after the last of them.
    CountAllocations counter;
    bool silent = true;
    for (int i = 0; i < 4800; ++i) {
        float l = std::sin(static_cast<float>(i) * 0.01f), r = -l;
        // Values that change from frame to frame keep the calls below from seeing the same
        // settings each time, so work done on a change is counted too.
        bus_values[1] = -20.0 - (i % 7);
        chorus_values[2] = 0.5 + (i % 3) * 0.1;
        phaser_values[1] = 0.8 - (i % 5) * 0.1;
        echo.configure({350.0 + (i % 11), 0.35, 0.25, 4500.0, 80.0, i % 2 == 0});
        echo.process({&l, 1}, {&r, 1});
        std::tie(l, r) = reverb.process(l, r);
        reverb.apply_settings(0.8, 0.4 + (i % 3) * 0.1, 0.3, 20.0);
        compressor.refresh(compressor_values);
        std::tie(l, r) = compressor.process(l, r);
        bus.configure(bus_values);
        std::tie(l, r) = bus.process(l, r);
        chorus.refresh(chorus_values);
        chorus.left.process({&l, 1});
        chorus.right.process({&r, 1});
        phaser.refresh(phaser_values);
        l = phaser.left.process(l);
        r = phaser.right.process(r);
        // Once a state has sounded this stays false for the rest of the loop.
        silent = silent && echo.is_silent() && reverb.is_silent() && chorus.is_silent() &&
                 phaser.is_silent();
    }
    echo.reset();
    reverb.reset();
    compressor.reset();
    bus.reset();
    chorus.reset();
    phaser.reset();
    // Storing the answer in a plain bool keeps these silence tests within the counted stretch,
    // ahead of the checks.
    const bool all_silent =
        echo.is_silent() && reverb.is_silent() && chorus.is_silent() && phaser.is_silent();
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
    // Shows that the states were really working while the counts stayed at zero.
    EXPECT_FALSE(silent);
    EXPECT_TRUE(all_silent);
}

} // namespace effect_states_test
