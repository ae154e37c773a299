/*
 * Drives the animation helpers frame by frame on a simulated clock and checks the value each call
 * returns and whether it asks for another frame. Every test builds its own TestUi, moves its time
 * with advance_time, then calls transition, animate_bool, cycle or cycle_start, mostly inside run.
 * The helpers keep their state in the context's memory under an Id derived from the widget's, so
 * consecutive frames must use the same TestUi and Id to continue one animation. Some tests read or
 * plant that stored state directly to pin down its key and type.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/animation/cycle.hpp"
#include "kestro_core/animation/transition.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace animation_test {

using namespace kestro_core::animation;
using namespace kestro_core::toolkit;

namespace {

// Serves as a target, a duration and a period. It compares unequal even to itself, so a plain "has
// the argument changed" comparison would be true on every frame.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr auto LIN = TransitionCurve::Linear;

// One frame of a scenario: the call's arguments at an absolute time, and what it gives.
struct Step {
    // Absolute seconds; the test turns it into a difference for advance_time, so a later step may
    // hold an earlier time.
    double time;
    float target;
    float duration;
    TransitionCurve curve;
    bool immediate;
    // Scales the duration by the distance to travel, up to the full duration: 0.3 to 0.5 at 0.2 s
    // takes 0.2 * 0.2 = 0.04 s, while 0 to 3 still takes 0.2 s.
    bool scaled;
    float value;
    bool repaint; // the frame asks for the next one
};

// The steps run in order on one TestUi and Id, so each depends on the state left by those before
// it. The first step only sets the resting value.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

} // namespace

TEST(Transition, StepsThroughTheScenarioTable) {
    // Values follow from the shown value at the last restart. Retargeting at 1.1 starts from 0.5,
    // so 0.1 s into 0.2 s gives 0.25. With the new curve, half time gives 0.5 + 0.5 * 0.875 =
    // 0.9375. With the new distance flag, the remaining 0.5 takes 0.1 s, so 1.15 is halfway and
    // gives 0.75. Smoothstep at one quarter is 3/16 - 2/64 = 0.15625. The NaN target is repeated
    // on each frame and must not restart the transition, or 1.1 would still show 1.
    const Scenario scenarios[] = {
        {"first call rests on its target", {{0.0, 1.0f, 5.0f, LIN, false, false, 1.0f, false}}},
        {"linear 0 to 1 over 0.2 s",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, 0.2f, LIN, false, false, 0.0f, true},
          {1.1, 1.0f, 0.2f, LIN, false, false, 0.5f, true},
          {1.2, 1.0f, 0.2f, LIN, false, false, 1.0f, false},
          {1.5, 1.0f, 0.2f, LIN, false, false, 1.0f, false}}},
        {"retarget halfway restarts from the shown value for the full duration",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, 0.2f, LIN, false, false, 0.0f, true},
          {1.1, 0.0f, 0.2f, LIN, false, false, 0.5f, true},
          {1.2, 0.0f, 0.2f, LIN, false, false, 0.25f, true},
          {1.3, 0.0f, 0.2f, LIN, false, false, 0.0f, false}}},
        {"a new duration restarts likewise",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, 0.2f, LIN, false, false, 0.0f, true},
          {1.1, 1.0f, 0.4f, LIN, false, false, 0.5f, true},
          {1.3, 1.0f, 0.4f, LIN, false, false, 0.75f, true}}},
        {"a new curve restarts likewise",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, 0.2f, LIN, false, false, 0.0f, true},
          {1.1, 1.0f, 0.2f, TransitionCurve::EaseOutCubic, false, false, 0.5f, true},
          {1.2, 1.0f, 0.2f, TransitionCurve::EaseOutCubic, false, false, 0.9375f, true}}},
        {"a new distance flag restarts likewise",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, 0.2f, LIN, false, false, 0.0f, true},
          {1.1, 1.0f, 0.2f, LIN, false, true, 0.5f, true},
          {1.15, 1.0f, 0.2f, LIN, false, true, 0.75f, true},
          {1.2, 1.0f, 0.2f, LIN, false, true, 1.0f, false}}},
        {"distance 0.3 to 0.5 takes 0.04 s",
         {{0.0, 0.3f, 0.2f, LIN, false, true, 0.3f, false},
          {1.0, 0.5f, 0.2f, LIN, false, true, 0.3f, true},
          {1.02, 0.5f, 0.2f, LIN, false, true, 0.4f, true},
          {1.041, 0.5f, 0.2f, LIN, false, true, 0.5f, false}}},
        {"distance 0 to 3 takes the whole 0.2 s",
         {{0.0, 0.0f, 0.2f, LIN, false, true, 0.0f, false},
          {1.0, 3.0f, 0.2f, LIN, false, true, 0.0f, true},
          {1.1, 3.0f, 0.2f, LIN, false, true, 1.5f, true},
          {1.2, 3.0f, 0.2f, LIN, false, true, 3.0f, false}}},
        {"a zero duration snaps",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, 0.0f, LIN, false, false, 1.0f, false}}},
        {"the immediate flag snaps",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, 0.2f, LIN, true, false, 1.0f, false}}},
        {"a clock going back snaps",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, 0.2f, LIN, false, false, 0.0f, true},
          {0.5, 0.0f, 0.2f, LIN, false, false, 0.0f, false}}},
        {"ease-out cubic at one half gives 0.875",
         {{0.0, 0.0f, 0.2f, TransitionCurve::EaseOutCubic, false, false, 0.0f, false},
          {1.0, 1.0f, 0.2f, TransitionCurve::EaseOutCubic, false, false, 0.0f, true},
          {1.1, 1.0f, 0.2f, TransitionCurve::EaseOutCubic, false, false, 0.875f, true}}},
        {"smoothstep at one quarter and one half",
         {{0.0, 0.0f, 0.4f, TransitionCurve::Smoothstep, false, false, 0.0f, false},
          {1.0, 1.0f, 0.4f, TransitionCurve::Smoothstep, false, false, 0.0f, true},
          {1.1, 1.0f, 0.4f, TransitionCurve::Smoothstep, false, false, 0.15625f, true},
          {1.2, 1.0f, 0.4f, TransitionCurve::Smoothstep, false, false, 0.5f, true}}},
        {"curve byte 7 eases as smoothstep",
         {{0.0, 0.0f, 0.4f, TransitionCurve{7}, false, false, 0.0f, false},
          {1.0, 1.0f, 0.4f, TransitionCurve{7}, false, false, 0.0f, true},
          {1.1, 1.0f, 0.4f, TransitionCurve{7}, false, false, 0.15625f, true}}},
        {"a NaN target animates towards 0",
         {{0.0, 1.0f, 0.2f, LIN, false, false, 1.0f, false},
          {1.0, NaN, 0.2f, LIN, false, false, 1.0f, true},
          {1.1, NaN, 0.2f, LIN, false, false, 0.5f, true},
          {1.2, NaN, 0.2f, LIN, false, false, 0.0f, false}}},
        {"a NaN duration snaps",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, NaN, LIN, false, false, 1.0f, false}}},
        {"a negative duration snaps",
         {{0.0, 0.0f, 0.2f, LIN, false, false, 0.0f, false},
          {1.0, 1.0f, -1.0f, LIN, false, false, 1.0f, false}}},
    };
    const Id id = Id::root("animated");
    for (const Scenario& sc : scenarios) {
        // A fresh context per scenario lets all of them share one Id without inheriting each
        // other's state.
        TestUi t;
        for (const Step& s : sc.steps) {
            // advance_time takes a difference, which is negative in the scenario where the clock
            // goes back.
            t.advance_time(s.time - t.time());
            // No row expects this value, so a callback that never ran would fail the comparison.
            float value = -100.0f;
            t.run([&](Ui& ui) {
                value =
                    transition(ui.ctx(), id, s.target, s.duration, s.curve, s.immediate, s.scaled);
            });
            EXPECT_NEAR(value, s.value, 1e-5f) << sc.name << " at " << s.time;
            EXPECT_EQ(t.repaint_due(), s.repaint) << sc.name << " at " << s.time;
        }
    }
}

TEST(Transition, FinishesWhenTheEffectiveDurationHasPassed) {
    // 0.999 towards 1 with distance scaling takes a thousandth of the duration.
    TestUi t;
    const Id id = Id::root("near");
    t.run([&](Ui& ui) { transition(ui.ctx(), id, 0.999f, 1.0f, LIN, false, true); });
    t.advance_time(1.0);
    t.run([&](Ui& ui) { transition(ui.ctx(), id, 1.0f, 1.0f, LIN, false, true); });
    EXPECT_TRUE(t.repaint_due());
    // Just beyond the scaled 0.001 s but far short of the unscaled 1 s, at which point the value
    // would still be moving.
    t.advance_time(0.0011);
    float v = 0.0f;
    t.run([&](Ui& ui) { v = transition(ui.ctx(), id, 1.0f, 1.0f, LIN, false, true); });
    // Exact equality on purpose: a finished transition must give the target itself, not a value
    // that rounding left close to it.
    EXPECT_EQ(v, 1.0f);
    EXPECT_FALSE(t.repaint_due());
    // The state is kept under the widget's Id with "kestro-transition".
    const auto state = t.ctx().memory().get_temp<TransitionState>(id.with("kestro-transition"));
    // Ends the test here if nothing is stored, before the optional is dereferenced.
    ASSERT_TRUE(state);
    EXPECT_EQ(state->to, 1.0f);
}

// Runs both settings of the flag on one stored transition: the jump to 1 must leave a state from
// which a normal fade can start once reduced motion is off.
TEST(Transition, ABoolTransitionJumpsUnderReducedMotion) {
    kestro_core::theme::Theme theme;
    theme.reduced_motion = true;
    TestUi t;
    float v = 0.0f;
    t.run([&](Ui& ui) { animate_bool(theme, ui.ctx(), Id::root("b"), false, 0.1f, LIN); });
    t.advance_time(1.0);
    t.run([&](Ui& ui) { v = animate_bool(theme, ui.ctx(), Id::root("b"), true, 0.1f, LIN); });
    EXPECT_EQ(v, 1.0f);
    EXPECT_FALSE(t.repaint_due());
    theme.reduced_motion = false;
    t.advance_time(1.0);
    t.run([&](Ui& ui) {
        v = animate_bool(theme, ui.ctx(), Id::root("b"), false, 0.1f, TransitionCurve::Linear);
    });
    // The frame that changes the target still shows the old value; movement is visible from the
    // next frame on.
    EXPECT_EQ(v, 1.0f);
    t.advance_time(0.05);
    t.run([&](Ui& ui) { v = animate_bool(theme, ui.ctx(), Id::root("b"), false, 0.1f, LIN); });
    // 0.05 s of the 0.1 s duration has passed, so the linear fade from 1 to 0 is halfway.
    EXPECT_NEAR(v, 0.5f, 1e-5f);
}

TEST(Cycle, RunsFromItsStartAndForgetsItWhenStopped) {
    TestUiOptions options;
    options.start_time = 10.0;
    TestUi t(options);
    const Id id = Id::root("busy");
    const Id start_id = id.with("kestro-cycle");
    // Runs one frame at an absolute time and returns its phase. The initial -1 is not an expected
    // phase, so a skipped call shows up. Calls must follow in time order to keep the clock moving
    // forward.
    const auto phase_at = [&](double time, float period, bool reduced, bool running) {
        t.advance_time(time - t.time());
        float phase = -1.0f;
        t.run([&](Ui& ui) { phase = cycle(ui.ctx(), id, period, reduced, running); });
        return phase;
    };
    EXPECT_EQ(phase_at(10.0, 1.2f, false, true), 0.0f);
    // 0.3 s after the start at 10.0, with a period of 1.2 s, is a quarter turn.
    EXPECT_NEAR(phase_at(10.3, 1.2f, false, true), 0.25f, 1e-6f);
    ASSERT_TRUE(t.next_repaint_in());
    EXPECT_NEAR(*t.next_repaint_in(), 0.016, 1e-9);
    // 1.5 s / 1.2 s = 1.25 turns, and only the fraction counts. The stored start stays at 10.0
    // rather than moving on with each turn.
    EXPECT_NEAR(phase_at(11.5, 1.2f, false, true), 0.25f, 1e-6f);
    EXPECT_EQ(t.ctx().memory().get_temp<double>(start_id), 10.0);

    // Arguments that must each stop a running cycle: an unusable period, reduced motion, or the
    // running flag switched off.
    struct Stop {
        float period;
        bool reduced;
        bool running;
    };
    const Stop stops[] = {
        {0.0f, false, true}, {-1.0f, false, true}, {INFINITY, false, true},
        {NaN, false, true},  {1.2f, true, true},   {1.2f, false, false},
    };
    // Each case uses two frames 0.5 s apart and the next begins 2 s later, so time only moves
    // forward.
    double base = 12.0;
    for (const Stop& s : stops) {
        phase_at(base, 1.2f, false, true); // running again: a start is stored
        ASSERT_TRUE(t.ctx().memory().get_temp<double>(start_id));
        // A cycle still running would be at 0.5 / 1.2, about 0.42, so 0 here really means stopped.
        EXPECT_EQ(phase_at(base + 0.5, s.period, s.reduced, s.running), 0.0f);
        EXPECT_FALSE(t.ctx().memory().get_temp<double>(start_id)) << s.period;
        EXPECT_FALSE(t.next_repaint_in());
        base += 2.0;
    }
    // Forgotten, the next run starts at phase 0.
    EXPECT_EQ(phase_at(base, 1.2f, false, true), 0.0f);
    // 0.6 s of 1.2 s, counted from the new start at base and not from any earlier one.
    EXPECT_NEAR(phase_at(base + 0.6, 1.2f, false, true), 0.5f, 1e-6f);
}

TEST(Cycle, ANonFiniteFrameTimeKeepsTheStart) {
    TestUi t;
    const Id id = Id::root("sheen");
    t.advance_time(2.0);
    t.run([&](Ui& ui) { cycle(ui.ctx(), id, 1.0f, false, true); });
    // Makes the elapsed time infinite, from which no phase can be computed. The result falls back
    // to 0, and the start must survive unchanged.
    t.advance_time(std::numeric_limits<double>::infinity());
    float phase = -1.0f;
    t.run([&](Ui& ui) { phase = cycle(ui.ctx(), id, 1.0f, false, true); });
    EXPECT_EQ(phase, 0.0f);
    EXPECT_EQ(t.ctx().memory().get_temp<double>(id.with("kestro-cycle")), 2.0);
}

TEST(Cycle, AStartLaterThanNowRestartsTheCycle) {
    TestUi t;
    const Id cycle_id = Id::root("c").with("kestro-cycle");
    // The value has to be stored as a double, the type under which the other tests read the start.
    t.ctx().memory().insert_temp(cycle_id, 5.0);
    EXPECT_EQ(cycle_start(t.ctx(), cycle_id, 3.0), 3.0);
    // Returns 3.0 and not 4.0, which shows that the previous call stored its replacement start
    // over the 5.0.
    EXPECT_EQ(cycle_start(t.ctx(), cycle_id, 4.0), 3.0);
}

} // namespace animation_test
