// The multi-segment envelope engine in both forms: timing, holds, releases, loops, stalls,
// restarts, reset, freeze, changes while running, and checkpoint copies.
#include "synth_core/modular/envelope/mseg/mseg_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace mseg_engine_test {

namespace {

using synth_core::envelope::MsegEngine;
using synth_core::envelope::MsegFlags;
using synth_core::envelope::MsegLoopMode;
using synth_core::envelope::MsegSettings;
using synth_core::envelope::MsegState;
using synth_core::envelope::MsegStep;

constexpr uint32_t GATE = MsegFlags::GATE;
constexpr uint32_t TRIGGER = MsegFlags::TRIGGER;
constexpr uint32_t RESET = MsegFlags::RESET;
constexpr uint32_t FREEZE = MsegFlags::FREEZE;

// One table row. Times are in milliseconds, so at the fixture's 48 kHz a time of 10 is 480
// samples, which is where the counts 240, 480 and 960 in the tests come from. A curve of 0 gives a
// straight line.
struct Seg {
    double time;
    double value;
    double curve = 0.0;
};

// Runs each typed test once with float and once with double as the type of the stored settings and
// segments. Steps report doubles in both forms, so tolerances as tight as 1e-12 apply to the float
// form too.
template <class V> class Mseg : public ::testing::Test {
protected:
    using Engine = MsegEngine<V>;

    static Engine make(const std::vector<Seg>& segs, MsegSettings<V> settings = {},
                       bool gated = false) {
        // Numbers are narrowed to V before the engine sees them, so a target that float can't hold
        // exactly is already rounded in the table.
        std::vector<typename Engine::Segment> table;
        for (const Seg& s : segs) {
            table.push_back(
                {static_cast<V>(s.time), static_cast<V>(s.value), static_cast<V>(s.curve)});
        }
        return Engine::create(48000.0f, gated, std::move(table), settings);
    }
    // Advances n samples under the flags; returns the last step.
    static MsegStep run(Engine& engine, uint32_t flags, int n) {
        // With n = 0 the engine is left alone and a default step comes back.
        MsegStep step;
        for (int i = 0; i < n; ++i) {
            step = engine.advance(flags);
        }
        return step;
    }
    static MsegSettings<V> settings() { return {}; }
    // A value as the form stores it.
    static double stored(double x) { return static_cast<double>(static_cast<V>(x)); }
};

using Forms = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Mseg, Forms);

// These targets are exact in float as well as in double, so landing on them can be tested with
// equality in both forms.
const std::vector<Seg> THREE{{10, 1}, {10, 0.5}, {10, 0}};

TYPED_TEST(Mseg, ThreeSegmentsLandExactlyOnTheirTargetsThenFinish) {
    auto engine = this->make(THREE);
    EXPECT_EQ(engine.state(), MsegState::Idle);
    int ends = 0;
    // Counting starts at 1, so n is the number of samples spent when the step returns. The step
    // that completes a segment already reports the target: 480, 960 and 1440 are the three ends,
    // and n = 240 is half of the first ramp from 0 to 1.
    for (int n = 1; n <= 1440; ++n) {
        const MsegStep step = engine.advance(GATE);
        ends += step.segment_ended ? 1 : 0;
        if (n == 480 || n == 960 || n == 1440) {
            EXPECT_TRUE(step.segment_ended) << n;
            EXPECT_EQ(step.value, n == 480 ? 1.0 : (n == 960 ? 0.5 : 0.0)) << n;
        }
        if (n == 240) {
            EXPECT_NEAR(step.value, 0.5, 1e-12);
            EXPECT_EQ(step.progress, 0.5);
            EXPECT_EQ(step.segment_index, 0);
        }
        if (n == 1440) {
            EXPECT_TRUE(step.finished);
            EXPECT_FALSE(step.active);
            EXPECT_EQ(step.progress, 1.0);
        }
    }
    EXPECT_EQ(ends, 3);
    // The gate stays on, so no new edge arrives and the finished engine keeps its last target.
    const MsegStep after = this->run(engine, GATE, 10);
    EXPECT_TRUE(after.finished);
    EXPECT_EQ(after.value, 0.0);
}

TYPED_TEST(Mseg, HoldsAfterItsSegmentAndLeavesByMode) {
    const std::vector<Seg> four{{10, 1}, {10, 0.5}, {10, -1}, {10, 0}};
    auto settings = this->settings();
    settings.hold_enabled = true;
    settings.hold_segment = 1; // "hold after segment 2"
    settings.release_start = 3;
    // Both forms hold at 0.5 once segments 0 and 1 have run for 960 samples, well inside the 2000
    // advanced. When the gate falls, the one-shot form goes on to segment 2, while the gated form
    // jumps to its release segment, 3, and counts as released.
    for (bool gated : {false, true}) {
        SCOPED_TRACE(gated ? "gated" : "one shot");
        auto engine = this->make(four, settings, gated);
        const MsegStep held = this->run(engine, GATE, 2000);
        EXPECT_EQ(engine.state(), MsegState::Holding);
        EXPECT_EQ(held.value, 0.5);
        EXPECT_TRUE(held.active);
        EXPECT_EQ(held.progress, 1.0);
        EXPECT_EQ(held.segment_index, 1);
        const MsegStep fall = engine.advance(0);
        EXPECT_EQ(fall.segment_index, gated ? 3 : 2);
        EXPECT_TRUE(engine.released() == gated);
        // The step with the falling gate already spent the first sample, so 479 more complete the
        // 480. Segment 3 ends at 0 and segment 2 at -1, which tells the two paths apart.
        const MsegStep end = this->run(engine, 0, 479);
        EXPECT_EQ(end.value, gated ? 0.0 : -1.0);
    }
}

TYPED_TEST(Mseg, ReleaseAtCountFinishesAtOnceHoldingTheValue) {
    auto settings = this->settings();
    // The table has segments 0 to 2, so a release start of 3 equals the count and leaves nothing
    // to play. The gate's fall then finishes the envelope in the same step, at the level reached
    // after 100 samples and not at a segment's target.
    settings.release_start = 3;
    auto engine = this->make(THREE, settings, true);
    const MsegStep before = this->run(engine, GATE, 100);
    const MsegStep fall = engine.advance(0);
    EXPECT_TRUE(fall.finished);
    EXPECT_EQ(fall.value, before.value);
    EXPECT_EQ(this->run(engine, GATE, 1).segment_index, 0) << "a new gate starts again";
}

TYPED_TEST(Mseg, LoopsWhileTheGateIsOnThenContinues) {
    const std::vector<Seg> four{{10, 1}, {10, 0.2}, {10, 0.8}, {10, 0}};
    auto settings = this->settings();
    settings.loop_mode = MsegLoopMode::WhileGate;
    settings.loop_start = 1;
    settings.loop_end = 2;
    auto engine = this->make(four, settings);
    int loops = 0;
    // Segment 0 takes 480 samples and one pass of segments 1 and 2 takes 960, so the wraps come at
    // 1440, 2400 and 3360. Each of these leaves 480 when divided by 960.
    for (int n = 1; n <= 480 + 960 * 3; ++n) {
        const MsegStep step = engine.advance(GATE);
        loops += step.looped ? 1 : 0;
        if (n > 480) {
            EXPECT_TRUE(step.segment_index == 1 || step.segment_index == 2) << n;
        }
        if (step.looped) {
            EXPECT_EQ(n % 960, 480) << n;
            // The wrapping step still reports the target of the last loop segment. In the float
            // form 0.8 is the nearest float widened to double, so the expected value must go
            // through the same rounding.
            EXPECT_EQ(step.value, this->stored(0.8));
        }
    }
    EXPECT_EQ(loops, 3);
    // The gate falls at the loop's start: segments 1 and 2 run out, then segment 3.
    this->run(engine, 0, 960);
    EXPECT_EQ(engine.current_segment(), 3);
    const MsegStep last = this->run(engine, 0, 480);
    EXPECT_TRUE(last.finished);
    EXPECT_EQ(last.value, 0.0);
}

TYPED_TEST(Mseg, AZeroTimeLoopStallsAndAGateFallOrChangeFreesIt) {
    const std::vector<Seg> four{{10, 1}, {0, 0.3}, {0, 0.7}, {10, 0}};
    for (MsegLoopMode mode : {MsegLoopMode::WhileGate, MsegLoopMode::Always}) {
        auto settings = this->settings();
        settings.loop_mode = mode;
        settings.loop_start = 1;
        settings.loop_end = 2;
        auto engine = this->make(four, settings);
        // Segment 0 uses 480 samples. After that both loop segments have no length, and going
        // round them would spend no time and never end, so the engine reports a stall at the last
        // target, 0.7, and stays active.
        const MsegStep stalled = this->run(engine, GATE, 481);
        EXPECT_TRUE(stalled.stalled);
        EXPECT_TRUE(stalled.active);
        EXPECT_EQ(stalled.progress, 0.0);
        EXPECT_EQ(stalled.value, this->stored(0.7));
        EXPECT_TRUE(this->run(engine, GATE, 5).stalled) << "stays stalled";
        // This step carries the falling edge and the next one shows where the engine settled: in
        // segment 3 under WhileGate, still stalled under Always.
        engine.advance(0);
        const MsegStep next = engine.advance(0);
        if (mode == MsegLoopMode::WhileGate) {
            EXPECT_FALSE(next.stalled);
            EXPECT_EQ(next.segment_index, 3);
        } else {
            EXPECT_TRUE(next.stalled) << "an always loop ignores the gate";
            // A segment change re-enters the stalled segment, which now has time.
            EXPECT_TRUE(engine.set_segment(1, 10, 0.3, 0));
            const MsegStep freed = engine.advance(0);
            EXPECT_FALSE(freed.stalled);
            EXPECT_EQ(freed.segment_index, 1);
        }
    }
}

TYPED_TEST(Mseg, ATriggerRestartsFromTheCurrentOrTheInitialLevel) {
    for (bool from_initial : {false, true}) {
        auto settings = this->settings();
        settings.initial_value = static_cast<TypeParam>(0.25);
        settings.restart_from_initial = from_initial;
        auto engine = this->make({{10, 1}}, settings);
        // Half of the ramp from 0.25 to 1 gives 0.625, the level that the restart takes over when
        // it does not go back to the initial value.
        const double start = this->run(engine, GATE, 240).value;
        // The gate was already on, so the trigger is the one rising edge. The restarting step also
        // spends the first sample, hence an elapsed count of 1 and a value one 480th of the way to
        // the target.
        const MsegStep restart = engine.advance(GATE | TRIGGER);
        EXPECT_EQ(engine.elapsed(), 1u);
        const double from = from_initial ? 0.25 : start;
        EXPECT_NEAR(restart.value, from + (1.0 - from) / 480.0, 1e-12) << from_initial;
        // With the restarting step this makes 240 samples, half of the segment: 0.8125 when
        // starting from 0.625, and 0.625 when starting from 0.25.
        EXPECT_NEAR(this->run(engine, GATE, 239).value, from + (1.0 - from) * 0.5, 1e-12);
    }
}

TYPED_TEST(Mseg, ARisingResetIdlesAtTheInitialValueAndHidesTheGateEdge) {
    auto settings = this->settings();
    settings.initial_value = static_cast<TypeParam>(-0.5);
    auto engine = this->make(THREE, settings);
    this->run(engine, GATE, 100);
    // The gate has to drop first, so that the next step raises gate and reset together. The reset
    // wins and uses up the gate's edge, and a gate that merely stays on afterwards starts nothing.
    engine.advance(0);
    const MsegStep reset = engine.advance(GATE | RESET);
    EXPECT_EQ(engine.state(), MsegState::Idle);
    EXPECT_EQ(reset.value, -0.5);
    EXPECT_FALSE(reset.active);
    EXPECT_EQ(this->run(engine, GATE, 10).value, -0.5) << "the gate edge was taken by the reset";
    // A held reset lets the engine run: a trigger starts it.
    EXPECT_FALSE(engine.advance(GATE | RESET).active);
    // Reset was on in the previous step too, so it has no edge here and the trigger can act. The
    // ramp runs from -0.5 towards 1, so even its first sample lies above the initial value.
    const MsegStep started = engine.advance(GATE | RESET | TRIGGER);
    EXPECT_TRUE(started.active);
    EXPECT_GT(started.value, -0.5);
}

TYPED_TEST(Mseg, FreezeStopsTheValueButNotTheEdges) {
    auto settings = this->settings();
    settings.release_start = 2;
    auto engine = this->make(THREE, settings, true);
    // The gate's rise starts the envelope under freeze, but no sample is spent. The 120 steps that
    // follow therefore give 120 / 480 = 0.25, with nothing lost or gained.
    const MsegStep frozen = engine.advance(GATE | FREEZE);
    EXPECT_TRUE(frozen.active);
    EXPECT_EQ(frozen.value, 0.0);
    EXPECT_EQ(engine.elapsed(), 0u);
    const double moved = this->run(engine, GATE, 120).value;
    EXPECT_NEAR(moved, 0.25, 1e-12);
    EXPECT_EQ(this->run(engine, GATE | FREEZE, 50).value, moved);
    // The gate's fall still enters the release segment; the value waits for the thaw.
    const MsegStep fall = engine.advance(FREEZE);
    EXPECT_TRUE(engine.released());
    EXPECT_EQ(fall.segment_index, 2);
    EXPECT_EQ(fall.value, moved);
    EXPECT_EQ(engine.elapsed(), 0u);
    // The release runs from the frozen 0.25 down to 0 over its full 480 samples, so 240 of them
    // leave 0.125.
    EXPECT_NEAR(this->run(engine, 0, 240).value, moved * 0.5, 1e-12);
}

TYPED_TEST(Mseg, TheTimeMultiplierHalfwayKeepsTheSpentSamples) {
    auto engine = this->make({{10, 1}});
    EXPECT_EQ(this->run(engine, GATE, 240).value, 0.5);
    auto settings = engine.settings();
    // Doubling the scale makes the segment 960 samples long with 240 already spent. The level does
    // not jump back to 240 / 960 = 0.25: the remaining 720 samples lead from the current 0.5 to 1,
    // so 360 more give 0.75.
    settings.time_scale = 2;
    engine.apply_settings(settings);
    EXPECT_EQ(engine.length(), 960u);
    EXPECT_EQ(engine.elapsed(), 240u);
    EXPECT_NEAR(this->run(engine, GATE, 360).value, 0.75, 1e-12);
    // 240 + 360 + 359 = 959 samples, one short of the new length, so the end must come on exactly
    // the next step.
    const MsegStep before = this->run(engine, GATE, 359);
    EXPECT_FALSE(before.segment_ended);
    const MsegStep end = engine.advance(GATE);
    EXPECT_TRUE(end.segment_ended);
    EXPECT_EQ(end.value, 1.0);
}

TYPED_TEST(Mseg, SegmentChangesReplanRunningAndHeldSegments) {
    auto settings = this->settings();
    settings.hold_enabled = true;
    settings.hold_segment = 0;
    auto engine = this->make({{10, 1}, {10, 0}}, settings);
    this->run(engine, GATE, 240);
    // Running: the rest of the segment glides from 0.5 to the new target.
    EXPECT_TRUE(engine.set_segment(0, 10, 2, 0));
    // The spent samples still count after the change. Of the remaining 240, the next 120 are half,
    // which gives 0.5 + 1.5 / 2 = 1.25.
    EXPECT_EQ(engine.elapsed(), 240u);
    EXPECT_NEAR(this->run(engine, GATE, 120).value, 1.25, 1e-12);
    EXPECT_EQ(this->run(engine, GATE, 120).value, 2.0);
    EXPECT_EQ(engine.state(), MsegState::Holding);
    // Holding: a new target glides there over the segment time, then holds again.
    EXPECT_TRUE(engine.set_segment(0, 10, 3, 0));
    EXPECT_EQ(engine.state(), MsegState::Running);
    // A glide out of a hold gets the whole 480 samples, here from 2 to 3, so it stands at 2.5
    // after 240.
    EXPECT_NEAR(this->run(engine, GATE, 240).value, 2.5, 1e-12);
    EXPECT_EQ(this->run(engine, GATE, 240).value, 3.0);
    EXPECT_EQ(engine.state(), MsegState::Holding);
    // A time change of the held segment keeps the hold; no such segment is refused.
    EXPECT_TRUE(engine.set_segment(0, 20, 3, 0));
    EXPECT_EQ(engine.state(), MsegState::Holding);
    EXPECT_FALSE(engine.set_segment(2, 10, 0, 0));
}

TYPED_TEST(Mseg, SettingsAndSegmentsAreSanitised) {
    const TypeParam nan = std::numeric_limits<TypeParam>::quiet_NaN();
    // Out-of-range indices are treated differently. With three segments, loop bounds of 9 become
    // the last index, 2, and a release start of 9 becomes the count, 3, which means no release
    // segment. A hold on segment 3, which does not exist, is switched off instead of moved.
    MsegSettings<TypeParam> raw;
    raw.initial_value = nan;
    raw.time_scale = 0;
    raw.loop_start = 9;
    raw.loop_end = 9;
    raw.release_start = 9;
    raw.hold_enabled = true;
    raw.hold_segment = 3;
    auto engine = this->make({{nan, nan, nan}, {1e9, -1e9, 100}, {-5, 1, -100}}, raw);
    const auto& s = engine.settings();
    EXPECT_EQ(s.initial_value, 0);
    // The lowest scale is the float nearest to 0.001 in both forms, so the double form shows the
    // same widened digits.
    EXPECT_EQ(static_cast<double>(s.time_scale), 0.0010000000474974513);
    EXPECT_EQ(s.loop_start, 2);
    EXPECT_EQ(s.loop_end, 2);
    EXPECT_EQ(s.release_start, 3);
    EXPECT_FALSE(s.hold_enabled);
    const auto& table = engine.segments();
    // A NaN time becomes 100 ms, while a NaN value or curve becomes 0. Finite numbers go to the
    // nearest limit, as in the next two rows: 1e9 ms becomes 60000 and a curve of 100 becomes 8.
    EXPECT_EQ(table[0].time, 100);
    EXPECT_EQ(table[0].value, 0);
    EXPECT_EQ(table[0].curve, 0);
    EXPECT_EQ(table[1].time, 60000);
    EXPECT_EQ(table[1].value, -1000000);
    EXPECT_EQ(table[1].curve, 8);
    EXPECT_EQ(table[2].time, 0);
    EXPECT_EQ(table[2].curve, -8);
    // 100 ms at the lowest scale is 4.8 samples: 5.
    engine.advance(GATE);
    EXPECT_EQ(engine.length(), 5u);
    // A NaN rate falls back to 48000 Hz, whereas a finite one that is too low is raised to 8000
    // Hz.
    EXPECT_EQ(MsegEngine<TypeParam>::create(NAN, false, {}, {}).sample_rate(), 48000.0);
    EXPECT_EQ(MsegEngine<TypeParam>::create(100.0f, false, {}, {}).sample_rate(), 8000.0);
    auto empty = MsegEngine<TypeParam>::create(48000.0f, false, {}, {});
    EXPECT_TRUE(empty.advance(GATE).finished) << "no segments finish at the start";
}

TYPED_TEST(Mseg, ACheckpointCopyContinuesIdentically) {
    auto settings = this->settings();
    settings.loop_mode = MsegLoopMode::Always;
    settings.loop_end = 2;
    auto a = this->make({{3, 1, 4}, {7, -2, -6}, {5, 0.5, 0.001}}, settings);
    // One loop lasts 15 ms, or 720 samples, and its last segment begins at 480. Sample 700
    // therefore lies inside a curved segment, and the copy has to carry a partly run segment as
    // well as the table and the settings, which differ in b.
    this->run(a, GATE, 700);
    auto b = this->make({{1, 0}, {1, 0}, {1, 0}});
    b.copy_state_from(a);
    for (int n = 0; n < 2000; ++n) {
        // Sample 900 raises the trigger and drops the gate in one step, so the copied edge memory
        // must agree for both flags.
        const uint32_t flags = n == 900 ? TRIGGER : GATE;
        ASSERT_EQ(a.advance(flags), b.advance(flags)) << n;
    }
}

TEST(MsegForms, SegmentLengthsRoundUp) {
    using synth_core::envelope::mseg_segment_length;
    // The length is time times scale times rate / 1000, rounded up: 10.01 ms gives 480.48 and so
    // 481 samples. Only a time of 0 gives no samples, which is what makes the stalled loops
    // possible.
    EXPECT_EQ(mseg_segment_length(10.0, 1.0, 48000.0), 480u);
    EXPECT_EQ(mseg_segment_length(10.01, 1.0, 48000.0), 481u);
    EXPECT_EQ(mseg_segment_length(1e-9, 0.001, 8000.0), 1u) << "any time is a sample";
    EXPECT_EQ(mseg_segment_length(0.0, 1000.0, 48000.0), 0u);
    EXPECT_EQ(mseg_segment_length(60000.0, 1000.0, 1536000.0), 92160000000u);
    // A product too large for 64 bits gives the largest count, as converting it directly would be
    // undefined.
    EXPECT_EQ(mseg_segment_length(1e300, 1e10, 1e10), std::numeric_limits<uint64_t>::max());
}

TEST(MsegForms, TheTwoFormsAgreeOnACurvedRun) {
    using Seg32 = MsegEngine<float>::Segment;
    using Seg64 = MsegEngine<double>::Segment;
    auto narrow = MsegEngine<float>::create(
        48000.0f, false, {Seg32{10, 1, -4}, Seg32{20, -1, 6}, Seg32{5, 0, 0}}, {});
    auto wide = MsegEngine<double>::create(
        48000.0f, false, {Seg64{10, 1, -4}, Seg64{20, -1, 6}, Seg64{5, 0, 0}}, {});
    // The segments last 1680 samples together, so the last 120 steps compare the finished state.
    // The table values are exact in both types, and 1e-9 is finer than float's spacing near 1, so
    // the narrow form can't do its curve arithmetic in float.
    for (int n = 0; n < 1800; ++n) {
        const MsegStep a = narrow.advance(GATE);
        const MsegStep b = wide.advance(GATE);
        ASSERT_NEAR(a.value, b.value, 1e-9) << n;
        ASSERT_EQ(a.segment_index, b.segment_index) << n;
        ASSERT_EQ(a.segment_ended, b.segment_ended) << n;
    }
}

} // namespace

} // namespace mseg_engine_test
