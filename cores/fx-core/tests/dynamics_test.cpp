/*
 * Checks a stereo compressor and a bus stage that puts an optional compressor in front of a peak
 * guard. Settings arrive as plain arrays of doubles, are sanitized into float settings and
 * coefficients, and then drive an envelope in dB that carries over from frame to frame. Both
 * channels get the same gain. The tests read and sometimes overwrite that public state, to tell a
 * recalculation from a kept value. Many comparisons are exact, so the expected expressions follow
 * a particular order of float operations.
 */
#include "fx_core/graph/compressor.hpp"
#include "fx_core/graph/stereo_bus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace dynamics_test {

using fx_core::graph::Compressor;
using fx_core::graph::CompressorSettings;
using fx_core::graph::LinkedBusDynamics;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr float RATE = 48000.0f;

// threshold_db, ratio, attack_ms, release_ms, knee_db, makeup_db, mix
using CompressorValues = std::array<double, 7>;
// compressor_enabled, threshold_db, ratio, attack_ms, release_ms, knee_db, makeup_db,
// ceiling, peak_release_ms
using BusValues = std::array<double, 9>;

// Tests change single entries by index, and the two layouts differ by one: the ratio is entry 1
// here but entry 2 in BusValues, after the enable switch.
constexpr CompressorValues HARD_KNEE{-20.0, 4.0, 10.0, 120.0, 0.0, 0.0, 1.0};
constexpr BusValues GUARD_ONLY{0.0, -20.0, 4.0, 10.0, 120.0, 6.0, 0.0, 0.95, 60.0};

// Feeds opposite signs to the two channels, so the level must come from magnitudes, and returns
// the last left sample. The default of 48000 frames is one second, or 100 attack times of 10 ms.
float settle(Compressor& compressor, float level, int frames = 48000) {
    float out = 0.0f;
    for (int i = 0; i < frames; ++i) {
        out = compressor.process(level, -level).first;
    }
    return out;
}

} // namespace

TEST(Compressor, GainChangeOfTheKnee) {
    using fx_core::graph::compressor_gain_change_db;
    const CompressorSettings soft{-20.0f, 4.0f, 10.0f, 120.0f, 6.0f, 0.0f};
    EXPECT_EQ(compressor_gain_change_db(soft, -20.0f), -0.5625f); // (1/4 - 1) x 3^2 / 12
    EXPECT_EQ(compressor_gain_change_db(soft, -23.0f), 0.0f);     // the knee's lower end
    EXPECT_EQ(compressor_gain_change_db(soft, -10.0f), -7.5f);    // above the knee: 10 x -3/4
    // With a knee of 0 the quadratic part, which divides by the knee width, must not be used: 20
    // dB over the threshold gives 20 x -3/4 = -15.
    const CompressorSettings hard{-20.0f, 4.0f, 10.0f, 120.0f, 0.0f, 0.0f};
    EXPECT_EQ(compressor_gain_change_db(hard, 0.0f), -15.0f);
    EXPECT_EQ(compressor_gain_change_db(hard, -30.0f), 0.0f);
    const CompressorSettings unity{-20.0f, 1.0f, 10.0f, 120.0f, 6.0f, 0.0f};
    EXPECT_EQ(compressor_gain_change_db(unity, 0.0f), 0.0f);
}

TEST(Compressor, SteadyLevelsSettle) {
    Compressor loud = Compressor::create(RATE, HARD_KNEE);
    const float out = settle(loud, 1.0f);
    // Level 1.0 is 0 dB, 20 dB above the threshold, so a ratio of 4 settles at -15 dB, a gain of
    // about 0.178.
    EXPECT_NEAR(loud.section.envelope_db, -15.0f, 1e-3f);
    EXPECT_NEAR(out, std::pow(10.0f, -15.0f / 20.0f), 1e-4f);

    Compressor quiet = Compressor::create(RATE, HARD_KNEE);
    const float level = std::pow(10.0f, -30.0f / 20.0f);
    // At -30 dB the level is below the threshold and the envelope never leaves 0, so the gain is
    // exactly 1 and the output can be compared bit for bit.
    EXPECT_EQ(settle(quiet, level), level);
    EXPECT_EQ(quiet.section.envelope_db, 0.0f);

    CompressorValues unity = HARD_KNEE;
    unity[1] = 1.0;
    Compressor flat = Compressor::create(RATE, unity);
    EXPECT_EQ(settle(flat, 0.9f), 0.9f);
}

TEST(Compressor, MixAndMakeup) {
    CompressorValues dry = HARD_KNEE;
    dry[6] = 0.0;
    Compressor bypass = Compressor::create(RATE, dry);
    for (int i = 0; i < 1000; ++i) {
        // Runs from -0.3 to about 0.7, and the left channel is three times that, well over the
        // threshold of 0.1, so the dry path is tested while the compressor is working.
        const float x = 0.001f * static_cast<float>(i) - 0.3f;
        const auto [l, r] = bypass.process(x * 3.0f, x);
        ASSERT_EQ(l, x * 3.0f);
        ASSERT_EQ(r, x);
    }
    EXPECT_LT(bypass.section.envelope_db, 0.0f); // the envelope moves in any case

    CompressorValues makeup = HARD_KNEE;
    makeup[5] = 6.0;
    Compressor boost = Compressor::create(RATE, makeup);
    EXPECT_NEAR(boost.section.makeup_gain, 1.9953f, 1e-4f);
    // These samples lie near -40 and -34 dB, under the threshold, so makeup is the only gain
    // applied.
    EXPECT_EQ(boost.process(0.01f, 0.02f),
              std::make_pair(0.01f * boost.section.makeup_gain, 0.02f * boost.section.makeup_gain));

    CompressorValues half = makeup;
    half[6] = 0.5;
    Compressor parallel = Compressor::create(RATE, half);
    const float g = parallel.section.makeup_gain;
    // Makeup belongs to the compressed half alone: 0.01 x 1.9953 x 0.5 + 0.005 is about 0.015.
    // Boosting after the blend would give about 0.02.
    EXPECT_EQ(parallel.process(0.01f, 0.0f).first, 0.01f * g * 0.5f + 0.01f * 0.5f);
}

TEST(Compressor, SettingsSanitized) {
    const Compressor c = Compressor::create(RATE, HARD_KNEE);
    EXPECT_EQ(c.section.attack_coefficient, 1.0f - std::exp(-1.0f / 480.0f));
    // The release is 120 ms, or 5760 frames. It is written as seconds times rate to match the
    // rounding of the exact comparison.
    EXPECT_EQ(c.section.release_coefficient, 1.0f - std::exp(-1.0f / (0.12f * 48000.0f)));

    const Compressor odd =
        Compressor::create(RATE, CompressorValues{NaN, 500.0, 0.0, 0.0, -1.0, 100.0, 1.0});
    // NaN falls back to -20 dB, while the others are held to a limit: ratio 500 to 100, attack 0
    // to 0.01 ms, release 0 to 1 ms, knee -1 to 0 and makeup 100 to 48 dB.
    EXPECT_EQ(odd.section.settings, (CompressorSettings{-20.0f, 100.0f, 0.01f, 1.0f, 0.0f, 48.0f}));
    // The raw settings keep the attack as it was before the clamp, 0 rather than 0.01.
    EXPECT_EQ(odd.raw_settings.attack_ms, 0.0f);

    const Compressor slow = Compressor::create(NaN, HARD_KNEE);
    // A NaN rate becomes 1000 here, whereas the bus stage falls back to 48000.
    EXPECT_EQ(slow.section.rate, 1000.0f);
}

TEST(Compressor, RefreshConfiguresOnlyOnChange) {
    Compressor c = Compressor::create(RATE, HARD_KNEE);
    settle(c, 1.0f, 4800);
    const float envelope = c.section.envelope_db;
    CompressorValues next = HARD_KNEE;
    next[6] = 0.25;
    // Marks the coefficient with a value that the settings would not produce, so any recalculation
    // shows up as a change.
    c.section.attack_coefficient = 0.5f; // a refresh without a settings change leaves this
    c.refresh(next);
    EXPECT_EQ(c.mix, 0.25f);
    EXPECT_EQ(c.section.attack_coefficient, 0.5f);
    next[0] = -10.0;
    c.refresh(next);
    EXPECT_EQ(c.section.settings.threshold_db, -10.0f);
    EXPECT_EQ(c.section.attack_coefficient, 1.0f - std::exp(-1.0f / 480.0f));
    // New settings recompute the coefficients but keep the envelope, so a parameter change in
    // mid-signal does not make the gain jump; reset is what clears it.
    EXPECT_EQ(c.section.envelope_db, envelope);
    c.reset();
    EXPECT_EQ(c.section.envelope_db, 0.0f);
}

TEST(LinkedBusDynamics, PeakGuardHoldsTheCeilingAndReleases) {
    LinkedBusDynamics bus = LinkedBusDynamics::create(RATE, GUARD_ONLY);
    EXPECT_FALSE(bus.enabled);
    // The guard acts within the same frame: the larger peak, 2.0, needs 0.95 / 2 = 0.475, and the
    // right channel takes that gain too, which keeps the stereo balance.
    EXPECT_EQ(bus.process(2.0f, -0.5f), std::make_pair(0.95f, -0.2375f));
    EXPECT_EQ(bus.peak_guard_gain, 0.475f);
    const float c = bus.peak_release_coefficient;
    EXPECT_EQ(c, 1.0f - std::exp(-1.0f / (60.0f * 48000.0f / 1000.0f)));
    // One release step closes a 1/2880 part, roughly, of the distance to 1, and the new gain
    // already applies to the frame that computes it.
    const float released = 0.475f + (1.0f - 0.475f) * c;
    EXPECT_EQ(bus.process(0.1f, 0.1f), std::make_pair(0.1f * released, 0.1f * released));
    // The release comes back to within 1e-4 of 1 (in binary32 the step then rounds away).
    for (int i = 0; i < 48000; ++i) {
        bus.process(0.1f, 0.1f);
    }
    // Near 1 the step falls below half the float spacing, about 3e-8, once the gain is some 8.6e-5
    // short. It therefore stalls before 0.999999, and the snap has to be tested by setting the
    // gain by hand.
    EXPECT_NEAR(bus.peak_guard_gain, 1.0f, 1e-4f);
    // A gain above 0.999999 with nothing to limit snaps to exactly 1.
    bus.peak_guard_gain = 0.9999995f;
    bus.process(0.1f, 0.1f);
    EXPECT_EQ(bus.peak_guard_gain, 1.0f);
}

TEST(LinkedBusDynamics, CeilingAndSamplesSanitized) {
    struct Case {
        double ceiling;
        float expected;
    };
    for (const Case& c : {Case{1.5, 1.0f}, Case{0.0, 0.01f}, Case{NaN, 0.95f}}) {
        BusValues values = GUARD_ONLY;
        values[7] = c.ceiling;
        LinkedBusDynamics bus = LinkedBusDynamics::create(RATE, values);
        EXPECT_EQ(bus.ceiling, c.expected);
        const auto [l, r] = bus.process(NAN, 5.0f);
        EXPECT_EQ(l, 0.0f);
        // The NaN on the left counts as 0 and must not reach the shared gain, or the right channel
        // would be lost as well; 5.0 still comes down to the ceiling.
        EXPECT_EQ(r, c.expected);
    }
    LinkedBusDynamics bus = LinkedBusDynamics::create(NaN, GUARD_ONLY);
    EXPECT_EQ(bus.sample_rate, 48000.0f);
    EXPECT_EQ(LinkedBusDynamics::create(100.0f, GUARD_ONLY).sample_rate, 1000.0f);
}

TEST(LinkedBusDynamics, SwitchingTheCompressor) {
    BusValues values = GUARD_ONLY;
    values[0] = 1.0;
    LinkedBusDynamics bus = LinkedBusDynamics::create(RATE, values);
    EXPECT_TRUE(bus.enabled);
    for (int i = 0; i < 4800; ++i) {
        // Configuring with the same values before each frame must keep the envelope. Clearing it
        // every time would leave only one attack step, about -0.03 dB, far from the -5 dB checked
        // below.
        bus.configure(values);
        bus.process(0.9f, 0.9f);
    }
    const float envelope = bus.section.envelope_db;
    EXPECT_LT(envelope, -5.0f);

    BusValues off = values;
    off[0] = 0.4999999;
    off[1] = -50.0;
    bus.configure(off);
    EXPECT_FALSE(bus.enabled);
    EXPECT_EQ(bus.section.envelope_db, envelope); // kept while off
    // Settings that arrive while the compressor is off are not taken over, so the new threshold of
    // -50 has to wait for the switch.
    EXPECT_EQ(bus.section.settings.threshold_db, -20.0f);
    EXPECT_EQ(bus.process(0.5f, 0.25f), std::make_pair(0.5f, 0.25f)); // the guard alone

    BusValues on = off;
    // As a float this value is a tie between 0.5 and the next lower number, and rounds to even,
    // giving 0.5. The 0.4999999 above is further away and stays below the switching point.
    on[0] = 0.4999999850988388; // 0.5 - 2^-26 switches it on
    bus.configure(on);
    EXPECT_TRUE(bus.enabled);
    // Switching on starts from a cleared envelope, so gain reduction from before the pause does
    // not come back.
    EXPECT_EQ(bus.section.envelope_db, 0.0f);
    EXPECT_EQ(bus.section.settings.threshold_db, -50.0f);
    bus.process(0.9f, 0.9f);
    EXPECT_LT(bus.section.envelope_db, 0.0f);
    // A peak this far over the ceiling pulls the guard gain below 1, so the reset has both states
    // to restore.
    bus.process(5.0f, 0.0f);
    bus.reset();
    EXPECT_EQ(bus.section.envelope_db, 0.0f);
    EXPECT_EQ(bus.peak_guard_gain, 1.0f);
}

// Created with the section off, the compressor fields hold defined settings.
TEST(LinkedBusDynamics, SectionOffStillHasDefinedSettings) {
    const LinkedBusDynamics bus = LinkedBusDynamics::create(RATE, GUARD_ONLY);
    EXPECT_EQ(bus.section.settings, CompressorSettings{});
    EXPECT_EQ(bus.section.rate, 48000.0f);
    EXPECT_EQ(bus.section.attack_coefficient, 1.0f - std::exp(-1.0f / 480.0f));
    // A makeup of 0 dB is a gain of 1.
    EXPECT_EQ(bus.section.makeup_gain, 1.0f);
    EXPECT_EQ(bus.section.envelope_db, 0.0f);
}

} // namespace dynamics_test
