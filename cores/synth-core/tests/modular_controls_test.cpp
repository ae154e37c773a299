// The control sequencer's step engine, the sequential switch and the musical clock, as engines
// (frame scripts) and as nodes through the dispatch.
#include "synth_core/modular/nodes/adapters/controls.hpp"
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/voices/records/instrument_records.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace modular_controls_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::instrument::MusicalTransport;
using synth_core::modular::nodes::ControlSequencer;
using synth_core::modular::nodes::ControlSequencerInputs;
using synth_core::modular::nodes::ControlSequencerOutputs;
using synth_core::modular::nodes::ControlSequencerSettings;
using synth_core::modular::nodes::ControlStep;
using synth_core::modular::nodes::InputConnection;
using synth_core::modular::nodes::MusicalClock;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::RunState;
using synth_core::modular::nodes::RuntimeInputs;
using synth_core::modular::nodes::SequentialSwitch;
using synth_core::modular::nodes::StepDirection;
using synth_core::modular::nodes::StepSettings;
using synth_core::modular::patch::NodeKind;
using synth_core::testing::NodeFixture;

// Fed in as a threshold, a select value, a ratio and an offset. The expected results are fixed
// fallbacks: threshold 0.5, step 0, ratio 1 and offset 0.
constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();

// Pairs the engine with the step table it reads. The engine is handed the table on each frame
// instead of keeping it, so a test can edit a step between two frames and the next frame sees the
// edit.
struct Sequencer {
    ControlSequencer engine;
    std::vector<ControlStep> steps;

    // The reset step goes in unchecked, which lets a test pass one beyond the last step. The count
    // is narrowed to eight bits for the active length, so it must stay at 255 or below for the
    // table and the length to agree.
    Sequencer(std::size_t count, StepDirection direction, bool loop, uint8_t reset = 0,
              float rate = 4.0f) {
        ControlSequencerSettings settings;
        settings.rate = rate;
        settings.length = static_cast<uint8_t>(count);
        settings.initial_step = reset;
        settings.direction = direction;
        settings.loop = loop;
        steps.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            steps[i].rows = {static_cast<float>(i), 0.0f, 0.0f};
        }
        engine = ControlSequencer::create(48000.0f, settings, count);
    }
    // Advances the engine by one sample frame. Edges are found by comparing with earlier frames,
    // so the order and number of calls are part of each test's script.
    ControlSequencerOutputs frame(const ControlSequencerInputs& in) {
        return engine.update_steps(steps, in);
    }
};

// The connected flag is separate from the level: a clock held at 0 still counts as an external
// clock, whereas default inputs leave the flag off and the engine runs on its internal rate.
ControlSequencerInputs clocked(float clock) {
    ControlSequencerInputs in;
    in.clock = clock;
    in.clock_connected = true;
    return in;
}

// Clock pulses (high then low frames); returns the step and events seen on each high frame.
std::vector<ControlSequencerOutputs> pulses(Sequencer& s, int count) {
    std::vector<ControlSequencerOutputs> seen;
    for (int i = 0; i < count; ++i) {
        seen.push_back(s.frame(clocked(1.0f)));
        // The low frame re-arms the trigger so that the next high frame is a rising edge again.
        // Its outputs are dropped, and the clock is left low when the function returns.
        s.frame(clocked(0.0f));
    }
    return seen;
}

TEST(ControlSequencer, ForwardLoopWrapsWithAOneFrameEvent) {
    Sequencer s(4, StepDirection::Forward, true);
    const auto seen = pulses(s, 5); // the first edge starts at step 0
    // The first edge enters step 0 rather than leaving it, so five edges are needed to see the
    // wrap from step 3 back to 0 at index 4.
    const std::array<uint8_t, 5> expected{0, 1, 2, 3, 0};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].step, expected[i]) << i;
        EXPECT_TRUE(seen[i].step_changed) << i;
        EXPECT_EQ(seen[i].wrapped, i == 4) << i;
        EXPECT_TRUE(seen[i].gate) << i; // the clock trigger's level while running
    }
    // The wrap lasts one frame.
    const ControlSequencerOutputs next = s.frame(clocked(0.0f));
    EXPECT_FALSE(next.wrapped);
    EXPECT_FALSE(next.step_changed);
    EXPECT_FALSE(next.gate);
}

TEST(ControlSequencer, SkipStepsArePassedAndAllSkipsStall) {
    Sequencer s(4, StepDirection::Forward, true);
    // Mode 1 marks a step to be passed over. With steps 1 and 2 marked, the edges land on 0, 3 and
    // 0, and the third one still reports the wrap.
    s.steps[1].mode = 1;
    s.steps[2].mode = 1;
    const auto seen = pulses(s, 3);
    EXPECT_EQ(seen[0].step, 0);
    EXPECT_EQ(seen[1].step, 3);
    EXPECT_EQ(seen[2].step, 0);
    EXPECT_TRUE(seen[2].wrapped);

    Sequencer all(4, StepDirection::Forward, true);
    for (ControlStep& step : all.steps) {
        step.mode = 1;
    }
    const ControlSequencerOutputs out = all.frame({}); // internal clock: starts at once
    // With no playable step to land on, the search has to end in a state of its own instead of
    // circling the table: the engine stalls, keeps the gate low and reports idle.
    EXPECT_EQ(all.engine.run_state, RunState::Stalled);
    EXPECT_FALSE(out.gate);
    EXPECT_TRUE(out.idle);
}

// With looping off and a reset step of 1, four steps give three playable positions. The fourth
// edge finds nothing after step 3, so it keeps that step, raises the finished flag and clears the
// running gate.
TEST(ControlSequencer, OnceTraversalFinishesAndStartRestarts) {
    Sequencer s(4, StepDirection::Forward, false, 1);
    auto seen = pulses(s, 4); // steps 1, 2, 3, then the end
    EXPECT_EQ(seen[2].step, 3);
    EXPECT_TRUE(seen[3].finished);
    EXPECT_EQ(seen[3].step, 3);
    EXPECT_TRUE(seen[3].idle);
    EXPECT_EQ(s.engine.run_state, RunState::Finished);
    EXPECT_FALSE(s.engine.gate_run);
    // Further clock edges do nothing; a start edge restarts from the reset step.
    EXPECT_EQ(pulses(s, 1)[0].step, 3);
    // The clock stays low here, so the restart can come from the start input alone. Start was
    // unconnected until now, and its first high level counts as a rising edge.
    ControlSequencerInputs start = clocked(0.0f);
    start.start = 1.0f;
    start.start_connected = true;
    const ControlSequencerOutputs restarted = s.frame(start);
    EXPECT_EQ(restarted.step, 1);
    EXPECT_TRUE(restarted.step_changed);
    EXPECT_EQ(s.engine.run_state, RunState::Running);
    EXPECT_TRUE(s.engine.gate_run);
}

// Mode 2 marks a stop step. The second edge lands on step 1 with the gate low and the third edge
// is ignored. A start edge then goes on to step 2, unlike after a finished run, where it goes back
// to the reset step.
TEST(ControlSequencer, StopStepPausesUntilStartThenMovesOn) {
    Sequencer s(3, StepDirection::Forward, true);
    s.steps[1].mode = 2;
    auto seen = pulses(s, 3);
    EXPECT_EQ(seen[1].step, 1);
    EXPECT_FALSE(seen[1].gate);
    EXPECT_EQ(seen[2].step, 1); // held at the stop step
    EXPECT_EQ(s.engine.run_state, RunState::AtStop);
    ControlSequencerInputs start = clocked(0.0f);
    start.start = 1.0f;
    start.start_connected = true;
    EXPECT_EQ(s.frame(start).step, 2);
}

// Both directions begin at the reset step 0. Reverse then goes below 0 and continues from step 2.
// Ping-pong turns at the ends without repeating the end step, and its turns do not count as wraps.
TEST(ControlSequencer, ReverseAndPingPongTraversals) {
    Sequencer reverse(3, StepDirection::Reverse, true);
    std::vector<int> steps;
    for (const auto& out : pulses(reverse, 5)) {
        steps.push_back(out.step);
    }
    EXPECT_EQ(steps, (std::vector<int>{0, 2, 1, 0, 2}));

    Sequencer ping(3, StepDirection::PingPong, true);
    steps.clear();
    for (const auto& out : pulses(ping, 7)) {
        steps.push_back(out.step);
        EXPECT_FALSE(out.wrapped);
    }
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 1, 0, 1, 2}));
}

TEST(ControlSequencer, ResetStepBeyondTheActiveStepsStartsAtTheLast) {
    // Reset step 9 with four active steps is limited to index 3, and the internal clock enters
    // that step on the first frame.
    Sequencer s(4, StepDirection::Forward, true, 9);
    EXPECT_EQ(s.frame({}).step, 3);
}

TEST(ControlSequencer, InternalClockStepLengthAndGateFraction) {
    // A rate of 2 steps a second at 48000 Hz gives 24000 frames a step, and a gate fraction of
    // 0.25 holds the gate for frames 0 to 5999.
    Sequencer s(2, StepDirection::Forward, true, 0, 2.0f);
    s.steps[0].gate_fraction = 0.25f;
    s.steps[1].gate_fraction = 0.25f;
    int gate_frames = 0;
    for (int frame = 0; frame < 24000; ++frame) {
        const ControlSequencerOutputs out = s.frame({});
        ASSERT_EQ(out.step, 0) << frame;
        ASSERT_EQ(out.gate, frame < 6000) << frame;
        // Compared exactly, so a rounding error that builds up in the step position fails the test
        // even when it is far too small to move the step boundary.
        ASSERT_EQ(out.progress, frame / 24000.0);
        gate_frames += out.gate ? 1 : 0;
    }
    EXPECT_EQ(gate_frames, 6000);
    // This is frame 24000, the first frame of step 1, which has a step change and a fresh gate.
    const ControlSequencerOutputs next = s.frame({});
    EXPECT_EQ(next.step, 1);
    EXPECT_TRUE(next.step_changed);
    EXPECT_TRUE(next.gate);
    // A duration multiplier of 0.5 halves the next step; a rate offset of -2 stops time.
    s.steps[0].duration = 0.5f;
    // Counting begins at 1 because step 1 has already had its first frame above. The remaining
    // 23999 frames finish the step, so the loop below starts on the first frame of step 0.
    for (int frame = 1; frame < 24000; ++frame) {
        s.frame({});
    }
    int frames = 0;
    // The call that ends the loop is the first frame of step 1 and is not counted, which leaves
    // exactly the 12000 frames of the halved step.
    while (s.frame({}).step == 0) {
        ++frames;
    }
    EXPECT_EQ(frames, 12000);
    ControlSequencerInputs stopped;
    stopped.rate_offset = -2.0f;
    // The engine is one frame into step 1, where the gate would normally be high. Rate 2 with
    // offset -2 gives 0, so the low gate below comes from the stopped time and not from the gate
    // fraction.
    const double before = s.engine.position;
    EXPECT_FALSE(s.frame(stopped).gate);
    EXPECT_EQ(s.engine.position, before);
}

TEST(ControlSequencer, StepTriggersSelectAndStopTakePrecedenceInOrder) {
    Sequencer s(4, StepDirection::Forward, true);
    ControlSequencerInputs in;
    // The step inputs are connected at level 0 for one frame first, so that raising them on the
    // next frame makes two rising edges at once.
    in.steps_connected[2] = true;
    in.steps_connected[3] = true;
    s.frame(in); // starts at step 0
    in.steps[2] = 1.0f;
    in.steps[3] = 1.0f;
    EXPECT_EQ(s.frame(in).step, 3); // the highest rising index wins
    // Stop pauses; the reset edge outranks it.
    ControlSequencerInputs stop;
    stop.stop = 1.0f;
    stop.stop_connected = true;
    EXPECT_TRUE(s.frame(stop).idle);
    EXPECT_EQ(s.engine.run_state, RunState::Paused);
    // The reset edge does two things: it selects step 0 and it brings the paused engine back to
    // running, with no start edge needed.
    stop.stop = 0.0f;
    stop.reset = 1.0f;
    stop.reset_connected = true;
    EXPECT_EQ(s.frame(stop).step, 0);
    EXPECT_EQ(s.engine.run_state, RunState::Running);
    // A connected select value chooses the step, rounded half away from zero and clamped.
    const std::array<std::pair<float, int>, 4> selects{
        {{1.5f, 2}, {-3.0f, 0}, {8.0f, 3}, {NAN32, 0}}};
    for (const auto& [value, step] : selects) {
        // Fresh inputs leave the other triggers unconnected, so the select value alone decides the
        // step. NaN, which neither rounding nor clamping can settle, chooses step 0.
        ControlSequencerInputs select;
        select.select = value;
        select.select_connected = true;
        EXPECT_EQ(s.frame(select).step, step) << value;
    }
}

TEST(SequentialSwitch, PingPongOverThreeStagesAndALowGate) {
    // The values are threshold, hysteresis, active stages and reset stage, then the direction.
    StepSettings settings{0.5f, 0.0f, 3, 0, StepDirection::PingPong};
    SequentialSwitch law = SequentialSwitch::create(settings, true, false, false);
    std::vector<int> stages{law.current};
    for (int i = 0; i < 5; ++i) {
        // The high call makes the move and the low call re-arms the clock. The stage is read from
        // the low call, which also shows that a falling edge leaves it where it was.
        law.update_triggers(1.0f, 0.0f, 0.0f, true);
        stages.push_back(law.update_triggers(0.0f, 0.0f, 0.0f, true).stage);
    }
    EXPECT_EQ(stages, (std::vector<int>{0, 1, 2, 1, 0, 1}));
    // The gate at 0.2 (low): clock edges do not move it, the output is disabled.
    for (int i = 0; i < 3; ++i) {
        const auto step = law.update_triggers(1.0f, 0.0f, 0.0f, false);
        EXPECT_FALSE(step.gate);
        EXPECT_EQ(step.stage, 1);
        law.update_triggers(0.0f, 0.0f, 0.0f, false);
    }
    // Forward wraps with its flag; a binary64 position selects the stage.
    law.refresh(StepSettings{0.5f, 0.0f, 3, 0, StepDirection::Forward});
    // The refresh changed the direction but kept the current stage 1, so the first edge goes to
    // stage 2 and the second wraps to 0. Had it gone back to stage 0, the second edge would reach
    // only stage 2.
    law.update_triggers(1.0f, 0.0f, 0.0f, true);
    law.update_triggers(0.0f, 0.0f, 0.0f, true);
    const auto wrapped = law.update_triggers(1.0f, 0.0f, 0.0f, true);
    EXPECT_EQ(wrapped.stage, 0);
    EXPECT_TRUE(wrapped.wrapped);
    EXPECT_TRUE(wrapped.changed);
    law.position_connected = true;
    // The clock is low, so there is no edge to move the switch: once the position counts as
    // connected, the value 1.5 by itself picks stage 2.
    EXPECT_EQ(law.update_triggers_binary64(0.0, 0.0, 1.5, true).stage, 2);
}

TEST(SequentialSwitch, ClampsItsSettings) {
    // The reset stage is limited by the stage count after that has been clamped. Zero stages
    // become one, so reset stage 7 becomes 0; below, 40 stages become 16, so reset stage 20
    // becomes 15, which is also where the new switch starts.
    const SequentialSwitch law = SequentialSwitch::create(
        StepSettings{NAN32, -3.0f, 0, 7, StepDirection::Forward}, false, false, false);
    EXPECT_EQ(law.active_stages, 1);
    EXPECT_EQ(law.reset_stage, 0);
    EXPECT_EQ(law.threshold, 0.5f);
    EXPECT_EQ(law.hysteresis, 0.0f);
    const SequentialSwitch wide = SequentialSwitch::create(
        StepSettings{40.0f, 99.0f, 40, 20, StepDirection::Forward}, false, false, false);
    EXPECT_EQ(wide.active_stages, 16);
    EXPECT_EQ(wide.current, 15);
    EXPECT_EQ(wide.threshold, 16.0f);
    EXPECT_EQ(wide.hysteresis, 32.0f);
}

// Describes a time as a position in quarters at an anchor plus the frames played since then. The
// sample rate is fixed at 48000, so the default tempo gives 24000 frames a quarter.
MusicalTransport transport_at(double quarter, uint64_t frames, double tempo = 120.0) {
    MusicalTransport t;
    t.beat_position = quarter;
    t.frames_since_anchor = frames;
    t.tempo = tempo;
    t.sample_rate = 48000.0;
    return t;
}

TEST(MusicalClock, RatioOffsetAndAnchorCache) {
    // One clock serves the whole script, so its ratio and anchor carry over from call to call. In
    // the first call 75 / 24000 of a quarter times 64 cycles is phase 0.2.
    MusicalClock clock;
    // 120 BPM: a quarter lasts 24000 frames. Ratio 100 acts as 64 cycles a quarter.
    EXPECT_DOUBLE_EQ(clock.phase_at(transport_at(0.0, 75), 100.0f, 0.0f), 0.2);
    EXPECT_EQ(clock.ratio, 64.0f);
    EXPECT_DOUBLE_EQ(clock.phase_at(transport_at(0.0, 6000), NAN32, 0.0f), 0.25);
    EXPECT_EQ(clock.ratio, 1.0f);
    // An offset of 1 is a whole cycle and folds back to phase 0, so the result stays below 1. The
    // NaN offset on the next line counts as 0.
    EXPECT_EQ(clock.phase_at(transport_at(0.0, 0), 1.0f, 1.0f), 0.0);
    EXPECT_EQ(clock.phase_at(transport_at(0.0, 0), 1.0f, NAN32), 0.0);
    // The anchor: frac(2.75 x 0.5) = 0.375.
    EXPECT_DOUBLE_EQ(clock.phase_at(transport_at(2.75, 0), 0.5f, 0.0f), 0.375);
    // With the quarter position and ratio unchanged the cached anchor is used.
    clock.anchor = 0.125;
    EXPECT_DOUBLE_EQ(clock.phase_at(transport_at(2.75, 0), 0.5f, 0.0f), 0.125);
    // A new quarter position replaces the planted anchor: 2.5 x 0.5 = 1.25, which folds to 0.25.
    EXPECT_DOUBLE_EQ(clock.phase_at(transport_at(2.5, 0), 0.5f, 0.0f), 0.25);
    // A negative position folds into 0..1.
    EXPECT_DOUBLE_EQ(clock.phase_at(transport_at(-0.25, 0), 1.0f, 0.0f), 0.75);
}

TEST(MusicalClockNode, OutputsWithQuadratureAndAStoppedTransport) {
    NodeFixture f = NodeFixture::of(NodeKind::musical_clock());
    f.node.quadrature = true;
    f.node.output_count = 6;
    f.set(0, 1.0).set(1, 0.0).set(2, 0.5);
    NodeStorage node = f.build();
    MusicalTransport t = transport_at(0.0, 6000); // phase 0.25
    RuntimeInputs runtime;
    // The runtime holds a pointer to the transport, so the later edits to t reach the second
    // render without setting this again.
    runtime.transport = &t;
    std::array<float, 6> out{};
    GraphWorkCounters work;
    ASSERT_TRUE(
        NodeDispatch::render_node_binary32(node, {}, false, runtime, 0, 48000.0f, out, work));
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 1.0f);
    // At phase 0.25 the sine is 1 and its quadrature partner is 0, the latter up to binary32
    // rounding. Output 4 equals 120 / 60 quarters a second at ratio 1.
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_NEAR(out[3], 0.0f, 1e-7f);
    EXPECT_EQ(out[4], 2.0f);
    EXPECT_EQ(out[5], 1.0f);
    // Stopped: no gate and not running; the phase is still written. Without the quadrature
    // flag outputs 2 and 3 stay 0.
    t.flag = 0;
    t.frames_since_anchor = 18000;
    f.node.quadrature = false;
    // The flag was changed on the fixture, not on the node already built, so a second node is
    // needed to see it. The output array still holds the first render's values, so the zeros
    // expected below must be written by the node.
    NodeStorage plain = f.build();
    ASSERT_TRUE(
        NodeDispatch::render_node_binary32(plain, {}, false, runtime, 0, 48000.0f, out, work));
    EXPECT_EQ(out, (std::array<float, 6>{0.75f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f}));
}

// Makes one connection list for each input and puts a default connection in the listed ones. The
// entry just makes the input count as connected; its value still comes from the input span given
// to the dispatch.
std::vector<std::vector<InputConnection>> ports(std::size_t count,
                                                std::initializer_list<std::size_t> connected) {
    std::vector<std::vector<InputConnection>> inputs(count);
    for (const std::size_t i : connected) {
        inputs[i].push_back({});
    }
    return inputs;
}

TEST(SequentialSwitchNode, RoutesTheStageWithGainsAndAOneHotOutput) {
    NodeFixture f = NodeFixture::of(NodeKind::sequential_switch(3));
    f.node.input_count = 7;
    f.node.inputs = ports(7, {0});
    f.node.output_count = 7;
    // Slot 6 scales the routed input, slot 7 is added afterwards, and the stage gains start at
    // slot 8. Stage 0 gives 10 x 2 + 0.5 = 20.5; stage 1 gives 20 x -3 x 2 + 0.5 = -119.5.
    f.set(6, 2.0).set(7, 0.5).set(8 + 1, -3.0);
    NodeStorage node = f.build();
    GraphWorkCounters work;
    std::array<float, 7> out{};
    std::array<float, 7> in{0.0f, 0.0f, 1.0f, 0.0f, 10.0f, 20.0f, 30.0f};
    const auto frame = [&](float clock) {
        in[0] = clock;
        EXPECT_TRUE(
            NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work));
    };
    // A low frame comes first so that the next one is a rising edge. Stage 0 is routed even before
    // the first edge.
    frame(0.0f);
    EXPECT_EQ(out, (std::array<float, 7>{10.0f * 2.0f + 0.5f, 0, 0, 0, 1, 0, 0}));
    frame(1.0f);
    EXPECT_EQ(out, (std::array<float, 7>{20.0f * -3.0f * 2.0f + 0.5f, 1, 1, 0, 0, 1, 0}));
    // Gate low: the stage is reported, the output and the one-hot outputs stay 0.
    in[2] = 0.2f;
    frame(0.0f);
    EXPECT_EQ(out, (std::array<float, 7>{0, 1, 0, 0, 0, 0, 0}));
}

TEST(ControlSequencerNode, RowsGainsAndOneHotThroughTheDispatch) {
    NodeFixture f = NodeFixture::of(NodeKind::control_sequencer(3));
    f.node.input_count = 10;
    f.node.inputs = ports(10, {0});
    f.node.output_count = 13;
    f.set(8, 2.0).set(11, 1.0); // row 1: 1 + 2 x value
    for (std::size_t s = 0; s < 3; ++s) {
        // Step records lie six slots apart, so the first row's values 10, 20 and 30 go to slots
        // 14, 20 and 26. With the gain and offset above they come out as 21, 41 and 61.
        f.set(14 + 6 * s, 10.0 * static_cast<double>(s + 1));
    }
    NodeStorage node = f.build();
    GraphWorkCounters work;
    std::array<float, 13> out{};
    std::array<float, 10> in{};
    in[2] = 1.0f;                              // run
    std::vector<std::pair<float, float>> seen; // (row 1, stage)
    // Space is reserved before the counter starts, so storing the results does not add allocations
    // to those counted for the renders.
    seen.reserve(4);
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 4; ++i) {
        in[0] = 1.0f;
        ASSERT_TRUE(
            NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work));
        seen.emplace_back(out[0], out[3]);
        for (std::size_t s = 0; s < 3; ++s) {
            // Outputs 10 to 12 must agree with the stage number in output 3: the one at the
            // current stage is 1 and the others are 0.
            EXPECT_EQ(out[10 + s], s == static_cast<std::size_t>(out[3]) ? 1.0f : 0.0f);
        }
        EXPECT_EQ(out[4], 1.0f);
        EXPECT_EQ(out[5], 1.0f);
        in[0] = 0.0f;
        ASSERT_TRUE(
            NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work));
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(seen, (std::vector<std::pair<float, float>>{{21, 0}, {41, 1}, {61, 2}, {21, 0}}));
    EXPECT_EQ(out[6], 0.0f);
    // Run low: no gate and no one-hot output.
    in[2] = 0.0f;
    ASSERT_TRUE(NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work));
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[10] + out[11] + out[12], 0.0f);
}

} // namespace

} // namespace modular_controls_test
