// The step sequencer through the node dispatch, and the step and control-sequencer settings.
#include "synth_core/modular/nodes/adapters/controls.hpp"
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/sequencing.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace modular_sequencing_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::ControlSequencerNode;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::StepDirection;
using synth_core::modular::nodes::StepSequencerNode;
using synth_core::modular::nodes::StepSettings;
using synth_core::modular::patch::NodeKind;
using synth_core::testing::NodeFixture;

constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();

// Steps i hold the value 10 + i.
NodeStorage sequencer(double rate, double length, double duty) {
    NodeFixture f = NodeFixture::of(NodeKind::step_sequencer());
    // Slot 0 is the rate in steps per second, slot 1 the length and slot 2 the gate's share of a
    // step; the 32 step values follow from slot 3.
    f.set(0, rate).set(1, length).set(2, duty);
    for (std::size_t i = 0; i < 32; ++i) {
        // Each step has its own value, so an output names the step that played: 12 means step 2.
        f.set(3 + i, 10.0 + static_cast<double>(i));
    }
    return f.build();
}

// Each call is one frame at 48 kHz. With external at 0 the node runs on its own rate, and with 1
// it steps on the clock input. Output 0 is the step value and output 1 the gate.
std::array<float, 2> render(NodeStorage& node, float clock, float run, uint8_t external) {
    const std::array<float, 2> inputs{clock, run};
    std::array<float, 2> out{};
    GraphWorkCounters work;
    EXPECT_TRUE(
        NodeDispatch::render_node_binary32(node, inputs, false, {}, external, 48000.0f, out, work));
    return out;
}

TEST(StepSequencer, InternalClockStepsOfExactlyTwelveThousandFrames) {
    // Rate 4, duty 0.5 at 48 kHz, 8 steps: 100 steps of 12000 frames, the gate high for the
    // first 6000 of each.
    NodeStorage node = sequencer(4.0, 8.0, 0.5);
    // 1.2 million frames are checked one by one, so a clock that drifted by even a single frame
    // over 100 steps would fail. Step 9 wraps to index 1 and gives 11.
    for (int step = 0; step < 100; ++step) {
        int gate_frames = 0;
        for (int frame = 0; frame < 12000; ++frame) {
            const auto out = render(node, 0.0f, 1.0f, 0);
            ASSERT_EQ(out[0], 10.0f + static_cast<float>(step % 8)) << step << " " << frame;
            ASSERT_EQ(out[1], frame < 6000 ? 1.0f : 0.0f) << step << " " << frame;
            gate_frames += out[1] == 1.0f ? 1 : 0;
        }
        ASSERT_EQ(gate_frames, 6000);
    }
}

TEST(StepSequencer, ExternalClockFirstEdgePlaysStepZero) {
    NodeStorage node = sequencer(4.0, 3.0, 0.5);
    const std::vector<float> clock{0, 1, 1, 0, 1, 0, 1, 0, 1, 0};
    // The edge at index 1 plays step 0 and does not advance past it; index 2 is still high and is
    // no new edge. The edges at 4 and 6 give 11 and 12, and the one at 8 wraps to 10 because the
    // length is 3.
    const std::vector<float> value{10, 10, 10, 10, 11, 11, 12, 12, 10, 10};
    for (std::size_t i = 0; i < clock.size(); ++i) {
        const auto out = render(node, clock[i], 1.0f, 1);
        EXPECT_EQ(out[0], value[i]) << i;
        // With an external clock the gate copies the clock level, so the duty of 0.5 plays no
        // part.
        EXPECT_EQ(out[1], clock[i]) << i;
    }
    // Run low: the step's value, no gate, and no edge is taken.
    EXPECT_EQ(render(node, 1.0f, 0.0f, 1), (std::array<float, 2>{10.0f, 0.0f}));
    // The frame before raised the clock while run was low; had that edge been taken, the value
    // would now be 11. A NaN run level leaves the step in place as well.
    EXPECT_EQ(render(node, 0.0f, NAN32, 1)[0], 10.0f);
}

TEST(StepSequencer, LengthZeroPlaysOneStep) {
    // A whole part below 1, a negative length and NaN all act as a length of one step.
    for (const double length : {0.0, 0.9, -4.0, static_cast<double>(NAN32)}) {
        NodeStorage node = sequencer(48000.0, length, 0.5); // a step a frame
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(render(node, 0.0f, 1.0f, 0)[0], 10.0f) << length;
        }
    }
    // A length shortened while running takes the index modulo the new length.
    NodeStorage node = sequencer(48000.0, 8.0, 0.5);
    // Six frames at one step per frame play steps 0 to 5, so the next index is 6 when the length
    // changes.
    for (int i = 0; i < 6; ++i) {
        render(node, 0.0f, 1.0f, 0);
    }
    node.controls.values[1] = 4.0f;
    EXPECT_EQ(render(node, 0.0f, 1.0f, 0)[0], 12.0f); // index 6 -> 2
}

TEST(StepSequencer, RendersWithoutAllocating) {
    NodeStorage node = sequencer(480.0, 16.0, 0.25);
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 1000; ++i) {
        // The clock source switches on every frame and the clock level every ten, so both the
        // internal and the external path run while allocations are counted.
        render(node, (i / 10) % 2 == 0 ? 1.0f : 0.0f, 1.0f, static_cast<uint8_t>(i % 2));
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

TEST(StepSettings, DecodesCountsDirectionAndBounds) {
    struct Case {
        std::array<float, 5> values;
        StepSettings expected;
    };
    // The values are ordered count, reset index, direction, threshold, hysteresis, but the
    // expected settings begin with the two bounds. Counts lose their fraction and are held to
    // 0..255, with NaN as 0; directions 1 and 2 are reverse and ping-pong, while 3 and NaN fall
    // back to forward. Threshold and hysteresis pass through unlimited, even 99 and -1.
    const Case cases[] = {
        {{4.9f, 2.2f, 1.0f, 0.3f, 0.1f}, {0.3f, 0.1f, 4, 2, StepDirection::Reverse}},
        {{NAN32, -3.0f, 2.7f, 0.5f, 0.0f}, {0.5f, 0.0f, 0, 0, StepDirection::PingPong}},
        {{300.0f, 255.9f, 3.0f, 99.0f, -1.0f}, {99.0f, -1.0f, 255, 255, StepDirection::Forward}},
        {{1.0f, 0.0f, NAN32, NAN32, 2.0f}, {NAN32, 2.0f, 1, 0, StepDirection::Forward}},
    };
    for (const Case& c : cases) {
        const StepSettings s = synth_core::modular::nodes::step_settings_from_values(c.values);
        EXPECT_EQ(s.active_count, c.expected.active_count);
        EXPECT_EQ(s.reset_index, c.expected.reset_index);
        EXPECT_EQ(s.direction, c.expected.direction);
        // NaN never equals itself, so whether it is NaN is compared first and the values only when
        // a number is expected.
        EXPECT_EQ(std::isnan(s.threshold), std::isnan(c.expected.threshold));
        if (!std::isnan(c.expected.threshold)) {
            EXPECT_EQ(s.threshold, c.expected.threshold);
        }
        EXPECT_EQ(s.hysteresis, c.expected.hysteresis);
        // The doubles are widened from the binary32 values, so both decoders see the same numbers
        // and must agree on counts and direction.
        const std::array<double, 5> wide{c.values[0], c.values[1], c.values[2], c.values[3],
                                         c.values[4]};
        const auto s64 = synth_core::modular::nodes::step_settings_from_values_f64(wide);
        EXPECT_EQ(s64.active_count, s.active_count);
        EXPECT_EQ(s64.reset_index, s.reset_index);
        EXPECT_EQ(s64.direction, s.direction);
    }
}

TEST(ControlSequencerSettings, ReadsTheFixedSlots) {
    // The order differs from the step settings: rate, length, initial step, direction, threshold,
    // hysteresis, loop. The length of 7.9 is cut to 7.
    const std::array<float, 8> values{2.5f, 7.9f, 3.0f, 2.0f, 0.4f, 0.2f, 1.0f, 0.5f};
    const auto s = ControlSequencerNode::read_parameters(values);
    EXPECT_EQ(s.rate, 2.5f);
    EXPECT_EQ(s.length, 7);
    EXPECT_EQ(s.initial_step, 3);
    EXPECT_EQ(s.direction, StepDirection::PingPong);
    EXPECT_EQ(s.threshold, 0.4f);
    EXPECT_EQ(s.hysteresis, 0.2f);
    EXPECT_TRUE(s.loop);
    // Out-of-range values are held to the limits of a byte: -1 becomes 0 and 999 becomes 255.
    const std::array<float, 8> other{NAN32, -1.0f, 999.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.49f};
    const auto t = ControlSequencerNode::read_parameters(other);
    EXPECT_EQ(t.length, 0);
    EXPECT_EQ(t.initial_step, 255);
    EXPECT_EQ(t.direction, StepDirection::Reverse);
    EXPECT_FALSE(t.loop);
    // The reader insists on all eight values, so a span that is one short ends the program.
    EXPECT_DEATH((void)ControlSequencerNode::read_parameters(std::span(other).first(7)),
                 "eight parameter values");
}

} // namespace

} // namespace modular_sequencing_test
