// The LFO node through the node dispatch: its rate prologue, both forms and both shapes.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/laws/lfo.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace modular_lfo_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::LfoNode;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeLaws;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::patch::LawAccuracy;
using synth_core::modular::patch::LfoShape;
using synth_core::modular::patch::NodeKind;
using synth_core::testing::NodeFixture;

// Used as a requested rate. NaN compares false with everything, so a plain minimum and maximum
// cannot be relied on to limit it, and the tests expect 1 Hz instead.
constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();

// Control slots are 0 for rate, 1 for level and 2 for offset. The default level 1 and offset 0
// leave the bare wave, so a test can compare shapes directly.
NodeStorage lfo(LfoShape shape, bool accurate, double rate, double level = 1.0,
                double offset = 0.0) {
    NodeLaws laws;
    laws.lfo_phase_law = accurate ? LawAccuracy::Accurate : LawAccuracy::LegacyF32;
    return NodeFixture::of(NodeKind::lfo(shape), laws)
        .set(0, rate)
        .set(1, level)
        .set(2, offset)
        .build();
}

// Renders one frame at 48 kHz and leaves the node one step further on, so consecutive calls form a
// continuous signal. The value returned belongs to the phase before that step.
float render(NodeStorage& node) {
    std::array<float, 1> out{};
    GraphWorkCounters work;
    EXPECT_TRUE(NodeDispatch::render_node_binary32(node, {}, false, {}, 0, 48000.0f, out, work));
    return out[0];
}

TEST(LfoNode, RateIsLimitedAndNanGivesOneHertz) {
    struct Case {
        float requested;
        float rate;
    };
    // Finite rates are held to 0 to 40 Hz, but infinity falls back to 1 like NaN rather than to
    // the upper limit.
    for (const Case c : {Case{50.0f, 40.0f}, Case{NAN32, 1.0f}, Case{-3.0f, 0.0f},
                         Case{INFINITY, 1.0f}, Case{2.5f, 2.5f}}) {
        EXPECT_EQ(LfoNode::clamp_rate(c.requested), c.rate) << c.requested;
    }
    // The dispatch applies it every frame: the single form's increment follows.
    NodeStorage node = lfo(LfoShape::Sine, false, 1.0);
    // Writing the control directly puts an unlimited rate in front of the node, so the limit has
    // to be applied during the render.
    node.controls.values[0] = 50.0f;
    render(node);
    EXPECT_EQ(std::get<LfoNode>(node.state.payload).increment, 40.0f / 48000.0f);
    node.controls.values[0] = NAN32;
    render(node);
    EXPECT_EQ(std::get<LfoNode>(node.state.payload).increment, 1.0f / 48000.0f);
}

TEST(LfoNode, SingleFormShapesLevelAndOffset) {
    // 40 Hz at 48 kHz: 1200 frames a cycle.
    NodeStorage sine = lfo(LfoShape::Sine, false, 40.0, 0.5, 0.25);
    NodeStorage triangle = lfo(LfoShape::Triangle, false, 40.0, 2.0, -1.0);
    float phase = 0.0f;
    // Two cycles make the phase wrap inside the run as well as at its end.
    for (int frame = 0; frame < 2400; ++frame) {
        const float s = render(sine);
        const float t = render(triangle);
        EXPECT_EQ(s, std::sin(2.0f * std::numbers::pi_v<float> * phase) * 0.5f + 0.25f);
        // At phase 0 the bare triangle is 1 - 4 x 0.5 = -1, which gives -1 x 2 - 1 = -3. At phase
        // 0.5 it is 1, which gives 1.
        EXPECT_EQ(t, (1.0f - 4.0f * std::abs(phase - 0.5f)) * 2.0f - 1.0f);
        // The reference repeats the same rounded additions as the node. Computing the phase as
        // frame x increment would round differently and break the exact comparisons.
        phase += 40.0f / 48000.0f;
        if (phase >= 1.0f) {
            phase -= 1.0f;
        }
    }
    EXPECT_EQ(std::get<LfoNode>(sine.state.payload).phase, phase); // binary32 steps, as stated
}

TEST(LfoNode, AccurateTriangleAndHeldRate) {
    NodeStorage triangle = lfo(LfoShape::Triangle, true, 40.0);
    // The extra value is the first frame of the second cycle. One frame is 40 / 48000 = 1/1200
    // cycle, so indices 300, 600 and 900 are the quarter points.
    std::array<float, 1201> values{};
    for (float& v : values) {
        v = render(triangle);
    }
    EXPECT_EQ(values[0], -1.0f);
    EXPECT_EQ(values[300], 0.0f);
    EXPECT_EQ(values[600], 1.0f);
    EXPECT_EQ(values[900], 0.0f);
    EXPECT_EQ(values[1200], -1.0f); // one exact cycle

    // Rate 0 holds the phase the clock stands on: 100 frames at 40 Hz is 1/12 cycle.
    NodeStorage sine = lfo(LfoShape::Sine, true, 40.0, 2.0, 1.0);
    for (int frame = 0; frame < 100; ++frame) {
        render(sine);
    }
    sine.controls.values[0] = 0.0f;
    // A twelfth of a cycle is 30 degrees, whose sine is 0.5, so the held output is about 0.5 x 2 +
    // 1 = 2.
    const auto held = static_cast<float>(std::sin(2.0 * std::numbers::pi / 12.0));
    for (int frame = 0; frame < 50; ++frame) {
        EXPECT_EQ(render(sine), held * 2.0f + 1.0f);
    }
    sine.controls.values[0] = 40.0f; // moves on from there
    // The first frame at the restored rate still shows the held phase, because the step follows
    // the output. Movement appears one frame later.
    EXPECT_EQ(render(sine), held * 2.0f + 1.0f);
    EXPECT_NE(render(sine), held * 2.0f + 1.0f);
}

TEST(LfoNode, AccurateSineStaysOnTheExactPhaseForLongRuns) {
    NodeStorage node = lfo(LfoShape::Sine, true, 3.3);
    // The reference lets the loop call the node's own render, without the dispatch and its rate
    // limit. 3.3 Hz lies within the limit anyway.
    LfoNode& law = std::get<LfoNode>(node.state.payload);
    const std::array<float, 3> values{3.3f, 1.0f, 0.0f};
    std::array<float, 1> out{};
    // Widened from the binary32 value, which is about 4.8e-8 below 3.3. Over these 350 seconds
    // that gap would grow to some 1.7e-5 cycles, far beyond the tolerance.
    const long double rate = 3.3f;
    long double worst = 0.0L;
    constexpr uint32_t FRAMES = 1u << 24;
    for (uint32_t frame = 0; frame < FRAMES; ++frame) {
        law.render(values, out);
        if (frame % 64 == 0 || frame > FRAMES - 64) {
            // A 24-bit frame count times a 24-bit significand needs at most 48 bits, so the
            // product is exact, and fmod adds no rounding. The reference therefore does not drift.
            const long double phase = std::fmod(frame * rate, 48000.0L) / 48000.0L;
            const long double expected = std::sin(2.0L * std::numbers::pi_v<long double> * phase);
            worst = std::max(worst, std::abs(static_cast<long double>(out[0]) - expected));
        }
    }
    EXPECT_LT(worst, 1e-7L);
}

TEST(LfoNode, RendersWithoutAllocating) {
    NodeStorage single = lfo(LfoShape::Sine, false, 5.0);
    NodeStorage accurate = lfo(LfoShape::Triangle, true, 5.0);
    // Counting starts after both nodes are built, so their construction is not included.
    base_core::testing::CountAllocations counter;
    for (int frame = 0; frame < 100; ++frame) {
        // The rate runs through 0 to 44, which covers a held phase and values above the 40 Hz
        // limit.
        single.controls.values[0] = static_cast<float>(frame % 45);
        render(single);
        render(accurate);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace

} // namespace modular_lfo_test
