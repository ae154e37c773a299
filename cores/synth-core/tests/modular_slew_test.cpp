// The slew limiter and the sample-and-hold cell through the node dispatch.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/slew.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace modular_slew_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::Slew;
using synth_core::modular::nodes::SlewLaw;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::SlewMode;
using synth_core::testing::NodeFixture;

// Drives slew and sample-and-hold nodes frame by frame and compares their outputs with values
// worked out by hand. The fixture builds a node from numbered settings, and render sends six input
// lanes through the dispatch at 48000 Hz. A node keeps its value between calls, so the order of
// renders within a test is part of the expected result. Some tests step a Slew directly instead,
// to see its coefficients and its binary64 value.
constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();

// The lanes in the order render passes them. With the defaults nothing is restarted, snapped or
// held and the rates stay as set, so a test names just the lanes it drives, in this declaration
// order.
struct Inputs {
    float target = 0.0f;
    float restart = 0.0f;
    float snap = 0.0f;
    float hold = 0.0f;
    float rise_offset = 0.0f;
    float fall_offset = 0.0f;
};

// Advances the node by one frame. The results read as follows: out[1] is the slewed value, out[0]
// is that value times gain plus offset, out[2] is 1 while rising, out[3] is 1 while falling and
// out[4] is 1 while the value moves.
std::array<float, 5> render(NodeStorage& node, Inputs in) {
    const std::array<float, 6> inputs{in.target, in.restart,     in.snap,
                                      in.hold,   in.rise_offset, in.fall_offset};
    std::array<float, 5> out{};
    GraphWorkCounters work;
    EXPECT_TRUE(
        NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f, out, work));
    return out;
}

// Rise and fall are units per second in the linear mode but milliseconds in the exponential mode,
// so the same number means very different speeds.
NodeStorage slew(SlewMode mode, double rise, double fall, double initial = 0.0, double gain = 1.0,
                 double offset = 0.0) {
    return NodeFixture::of(NodeKind::slew(mode))
        .set(0, rise)
        .set(1, fall)
        .set(2, initial)
        .set(4, gain)
        .set(5, offset)
        .build();
}

TEST(SlewNode, LinearMovesOneUnitPerFrameAndLands) {
    // At 48000 Hz these rates give 1 unit up and 2 units down per frame. Gain 2 and offset 0.5
    // affect out[0] only: frame 3 has value 3 and output 6.5.
    NodeStorage node = slew(SlewMode::Linear, 48000.0, 96000.0, 0.0, 2.0, 0.5);
    for (int frame = 1; frame <= 10; ++frame) {
        const auto out = render(node, {.target = 10.5f});
        EXPECT_EQ(out[1], static_cast<float>(frame));
        EXPECT_EQ(out[0], 2.0f * static_cast<float>(frame) + 0.5f);
        EXPECT_EQ(out[2], 1.0f);
        EXPECT_EQ(out[3], 0.0f);
        EXPECT_EQ(out[4], 1.0f);
    }
    EXPECT_EQ(render(node, {.target = 10.5f})[1], 10.5f); // lands, no overshoot
    // The landing frame had 0.5 left and still counted as a move; this one has no distance left,
    // so the moving flag drops.
    const auto settled = render(node, {.target = 10.5f});
    EXPECT_EQ(settled[1], 10.5f);
    EXPECT_EQ(settled[4], 0.0f);
    // Falling uses the fall rate (2 per frame); the fall offset input adds to it.
    EXPECT_EQ(render(node, {.target = 0.0f})[1], 8.5f);
    // The offset is in units per second as well: (96000 + 48000) / 48000 = 3 per frame, so 8.5
    // becomes 5.5.
    const auto faster = render(node, {.target = 0.0f, .fall_offset = 48000.0f});
    EXPECT_EQ(faster[1], 5.5f);
    EXPECT_EQ(faster[3], 1.0f);
    EXPECT_EQ(faster[2], 0.0f);
}

TEST(SlewNode, LinearSumStaysExactOverManySteps) {
    // 0.1 per frame is inexact in binary64; the compensated sum stays on n / 10.
    Slew law = Slew::create(48000.0, SlewLaw::Linear, {4800.0f, 4800.0f, 0.0f});
    double plain = 0.0;
    for (int frame = 0; frame < 10000; ++frame) {
        // The target lies far beyond the 1000 units covered in 10000 steps, so no step is cut
        // short by landing and the sum alone is measured.
        law.step({.target = 5000.0});
        plain += 0.1;
    }
    EXPECT_NEAR(law.value, 1000.0, 1e-12);
    EXPECT_GT(std::abs(plain - 1000.0), 1e-11); // the plain sum drifts
}

TEST(SlewNode, ExponentialApproachesWithoutPassing) {
    for (const float target : {1.0f, -1.0f, 1000000.0f}) {
        NodeStorage node = slew(SlewMode::Exponential, 0.01, 0.01);
        float previous = 0.0f;
        // The time is 0.01 ms, widened from binary32 because the node holds its setting in that
        // width. The exponent is -1000 / 480, so about 0.875 of the remaining way is covered per
        // frame.
        const double c = -std::expm1(-1000.0 / (static_cast<double>(0.01f) * 48000.0));
        EXPECT_FLOAT_EQ(render(node, {.target = target})[1], static_cast<float>(c * target));
        for (int frame = 0; frame < 200; ++frame) {
            const float value = render(node, {.target = target})[1];
            // Starting from 0, magnitudes serve for targets of both signs: they may not shrink and
            // may not pass the target.
            EXPECT_LE(std::abs(value), std::abs(target));
            EXPECT_GE(std::abs(value), std::abs(previous));
            previous = value;
        }
        // About an eighth of the distance remains after each frame, so 200 frames are ample for
        // the binary32 output to equal the target exactly.
        EXPECT_EQ(previous, target);
    }
    // A one-pole step at 10 ms: 1 - exp(-1/480) of the way in one frame.
    NodeStorage node = slew(SlewMode::Exponential, 10.0, 10.0);
    EXPECT_FLOAT_EQ(render(node, {.target = 1.0f})[1],
                    static_cast<float>(-std::expm1(-1000.0 / (10.0 * 48000.0))));
}

TEST(SlewNode, RestartSnapHoldAndBadValues) {
    NodeStorage node = slew(SlewMode::Linear, 48000.0, 48000.0, -3.0);
    EXPECT_EQ(render(node, {.target = 5.0f})[1], -2.0f); // starts at the initial value
    // Brings the value to -1, so that the restart to -3 is a visible jump downwards and sets the
    // falling flag.
    render(node, {.target = 5.0f});
    // A held restart jumps once, then follows the target.
    const auto jump = render(node, {.target = 5.0f, .restart = 1.0f});
    EXPECT_EQ(jump[1], -3.0f);
    EXPECT_EQ(jump[3], 1.0f);
    EXPECT_EQ(render(node, {.target = 5.0f, .restart = 1.0f})[1], -2.0f);
    EXPECT_EQ(render(node, {.target = 5.0f, .restart = 1.0f})[1], -1.0f);
    // The low restart lane in this frame arms the edge again; without it the next high value would
    // count as still held.
    EXPECT_EQ(render(node, {.target = 5.0f})[1], 0.0f);
    EXPECT_EQ(render(node, {.target = 5.0f, .restart = 1.0f})[1], -3.0f); // a new restart
    // Hold keeps the value; snap takes the target at once (and wins over hold).
    const auto held = render(node, {.target = 5.0f, .hold = 1.0f});
    EXPECT_EQ(held[1], -3.0f);
    EXPECT_EQ(held[4], 0.0f);
    EXPECT_EQ(render(node, {.target = 5.0f, .snap = 1.0f, .hold = 1.0f})[1], 5.0f);
    // A NaN target counts as 0; a huge one is held at 1000000.
    EXPECT_EQ(render(node, {.target = NAN32, .snap = 1.0f})[1], 0.0f);
    EXPECT_EQ(render(node, {.target = 3e9f, .snap = 1.0f})[1], 1000000.0f);

    // NaN settings take the defaults (24 and 36 per second; 120 and 250 ms).
    const Slew linear = Slew::create(NAN32, SlewLaw::Linear, {NAN32, NAN32, NAN32});
    EXPECT_EQ(linear.sample_rate, 48000.0);
    EXPECT_EQ(linear.rise_coefficient, 24.0 / 48000.0);
    EXPECT_EQ(linear.fall_coefficient, 36.0 / 48000.0);
    EXPECT_EQ(linear.value, 0.0);
    // Out-of-range settings are clamped: the sample rate to 1536000, the fall time up to 0.01 ms
    // and the initial value to 1000000. The NaN rise alone takes its default.
    const Slew exponential = Slew::create(1e9, SlewLaw::Exponential, {NAN32, -5.0f, 2e7f});
    EXPECT_EQ(exponential.sample_rate, 1536000.0);
    EXPECT_EQ(exponential.rise, 120.0f);
    EXPECT_EQ(exponential.fall, 0.01f);
    EXPECT_EQ(exponential.value, 1000000.0);
}

TEST(SlewNode, RetuneSwitchesLawAndKeepsValue) {
    Slew law = Slew::create(48000.0, SlewLaw::Linear, {48000.0f, 48000.0f, 0.0f});
    law.step({.target = 4.0});
    // The linear step has left the value at 1. Retuning replaces both coefficients using the
    // sample rate given at creation, and must not move the value, which would be heard as a jump.
    law.retune(SlewLaw::Exponential, {10.0f, 20.0f, 0.0f});
    EXPECT_EQ(law.mode, SlewLaw::Exponential);
    EXPECT_EQ(law.value, 1.0);
    EXPECT_EQ(law.rise_coefficient, -std::expm1(-1000.0 / (10.0 * 48000.0)));
    EXPECT_EQ(law.fall_coefficient, -std::expm1(-1000.0 / (20.0 * 48000.0)));
    EXPECT_EQ(law.compensation, 0.0);
}

TEST(SlewNode, BinaryWideLanesRunTheLawInBinary64) {
    NodeStorage node = slew(SlewMode::Linear, 48000.0, 48000.0);
    // Neighbouring binary32 values near 0.1 are about 7e-9 apart, so a detour through binary32
    // would lose the added 1e-12. The step of 1 per frame lets the node land in its first frame.
    const double target = 0.1 + 1e-12; // no binary32 value is this close
    const std::array<double, 6> inputs{target, 0.0, 0.0, 0.0, 0.0, 0.0};
    std::array<double, 5> out{};
    std::array<float, 8> in_scratch{};
    std::array<float, 8> out_scratch{};
    GraphWorkCounters work;
    ASSERT_TRUE(NodeDispatch::render_node(node, inputs, false, {}, 0, 48000.0f, out, in_scratch,
                                          out_scratch, work, false));
    EXPECT_EQ(out[1], target);
    EXPECT_EQ(out[0], target);
    EXPECT_EQ(out[2], 1.0);
}

TEST(SampleHold, TakesTheSignalOnARisingTrigger) {
    NodeStorage node = NodeFixture::of(NodeKind::sample_hold()).build();
    struct Frame {
        float signal;
        float trigger;
        float held;
    };
    // The trigger is high from 0.5 upwards, and 0.49 arms it again. A NaN trigger counts as low:
    // it holds 0.9 and lets the following 2.0 take -2.5. The last NaN signal is ignored because no
    // edge comes with it.
    const Frame frames[] = {{0.3f, 0.0f, 0.0f},   {0.4f, 0.5f, 0.4f},  {0.7f, 1.0f, 0.4f},
                            {0.8f, 0.49f, 0.4f},  {0.9f, 0.6f, 0.9f},  {-2.0f, NAN32, 0.9f},
                            {-2.5f, 2.0f, -2.5f}, {NAN32, 0.0f, -2.5f}};
    for (const Frame f : frames) {
        const std::array<float, 2> inputs{f.signal, f.trigger};
        std::array<float, 1> out{};
        GraphWorkCounters work;
        ASSERT_TRUE(
            NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f, out, work));
        EXPECT_EQ(out[0], f.held) << f.signal << " " << f.trigger;
    }
}

TEST(SlewNode, RendersWithoutAllocating) {
    NodeStorage linear = slew(SlewMode::Linear, 100.0, 100.0);
    NodeStorage exponential = slew(SlewMode::Exponential, 5.0, 5.0);
    NodeStorage hold = NodeFixture::of(NodeKind::sample_hold()).build();
    // Counting starts after the nodes are built, so storage taken during construction is left out.
    base_core::testing::CountAllocations counter;
    GraphWorkCounters work;
    std::array<float, 5> out{};
    for (int frame = 0; frame < 100; ++frame) {
        const std::array<float, 6> inputs{static_cast<float>(frame % 7), 0.0f, 0.0f, 0.0f,
                                          static_cast<float>(frame),     0.0f};
        NodeDispatch::render_node_binary32(linear, inputs, false, {}, 0, 48000.0f, out, work);
        NodeDispatch::render_node_binary32(exponential, inputs, false, {}, 0, 48000.0f, out, work);
        // The cell has two inputs and one output, so it gets the leading parts of the shared
        // arrays.
        NodeDispatch::render_node_binary32(hold, std::span(inputs).first(2), false, {}, 0, 48000.0f,
                                           std::span(out).first(1), work);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace

} // namespace modular_slew_test
