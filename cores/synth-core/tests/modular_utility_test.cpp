// The utility node laws through the node dispatch, and the voice's performance signals.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/performance/performance_signals.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace modular_utility_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CompiledNodeKind;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::RuntimeInputs;
using synth_core::modular::patch::MathOperation;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::performance::PerformanceSignals;
using synth_core::testing::NodeFixture;

// Serves as a bad input or parameter. NaN compares unequal even to itself, so the tests expect the
// finite result a node must give in its place.
constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();

// Renders one frame through the binary32 dispatch and returns the eight output lanes. The node is
// taken by reference, so state it keeps would carry into a later call. A refused render is a
// non-fatal failure, and the caller still gets the array.
std::array<float, 8> render(NodeStorage& node, std::vector<float> inputs,
                            const RuntimeInputs& runtime = {}) {
    // Zeroed first, so lanes a node leaves unwritten have a defined value when a test compares the
    // whole array.
    std::array<float, 8> out{};
    GraphWorkCounters work;
    EXPECT_TRUE(
        NodeDispatch::render_node_binary32(node, inputs, false, runtime, 0, 48000.0f, out, work));
    return out;
}

// Input 0 is the signal and input 1 the control. Slot 0 scales the result and slot 2 bends the
// control response, with 0 meaning linear.
TEST(UtilityNode, VcaResponse) {
    struct Case {
        float curve;
        float control;
        float expected;
    };
    // The curved response is expm1(curve * control) / expm1(curve). Curve 8 at control 0.5 gives
    // expm1(4) / expm1(8), about 53.598 / 2979.958 = 0.017986.
    const float curved = static_cast<float>(std::expm1(4.0) / std::expm1(8.0));
    // A finite control is held to 0 through 1, so 1.5 gives full gain and -0.1 gives silence. NaN
    // and infinity both give silence, so infinity must be caught before the upper limit would turn
    // it into 1.
    for (const Case c :
         {Case{0.0f, 0.25f, 0.25f}, Case{0.0f, 1.5f, 1.0f}, Case{8.0f, 0.5f, curved},
          Case{0.0f, 0.0f, 0.0f}, Case{0.0f, -0.1f, 0.0f}, Case{2.0f, NAN32, 0.0f},
          Case{8.0f, std::numeric_limits<float>::infinity(), 0.0f}, Case{3.0f, 3.0f, 1.0f}}) {
        NodeStorage node = NodeFixture::of(NodeKind::vca()).set(0, 2.0).set(2, c.curve).build();
        ASSERT_EQ(node.state.kind, CompiledNodeKind::Utility);
        // The product is signal times response times slot 0. For curve 0 and control 0.25 that is
        // 0.5 * 0.25 * 2 = 0.25.
        EXPECT_FLOAT_EQ(render(node, {0.5f, c.control})[0], 0.5f * c.expected * 2.0f)
            << c.curve << " " << c.control;
    }
    // Pins the reference to a written number, so the case above does not rest on the formula
    // alone.
    EXPECT_NEAR(curved, 0.017986, 1e-6);

    // A NaN curve after a curve of 2 returns to linear at once.
    NodeStorage node = NodeFixture::of(NodeKind::vca()).set(2, 2.0).build();
    // Written straight into the controls after the build, so the render has to notice the changed
    // curve itself. Had it kept curve 2, control 0.25 would give expm1(0.5) / expm1(2), about
    // 0.10, instead of 0.25.
    node.controls.values[2] = NAN32;
    EXPECT_EQ(render(node, {1.0f, 0.25f})[0], 0.25f);
}

TEST(UtilityNode, MathMixerConstantOutputAndPerformance) {
    struct Case {
        MathOperation operation;
        float a;
        float b;
        float expected;
    };
    // Clamp limits a to plus or minus the magnitude of b, so 5 with -2 gives 2. A NaN limit leaves
    // a as it is, and Minimum returns whichever operand is a number. Absolute ignores b, here 9.
    for (const Case c : {Case{MathOperation::Clamp, 5.0f, -2.0f, 2.0f},
                         Case{MathOperation::Clamp, -5.0f, 2.0f, -2.0f},
                         Case{MathOperation::Clamp, 5.0f, NAN32, 5.0f},
                         Case{MathOperation::Minimum, 3.0f, NAN32, 3.0f},
                         Case{MathOperation::Minimum, NAN32, 3.0f, 3.0f},
                         Case{MathOperation::Maximum, 3.0f, 4.0f, 4.0f},
                         Case{MathOperation::Subtract, 3.0f, 4.0f, -1.0f},
                         Case{MathOperation::Absolute, -3.0f, 9.0f, 3.0f}}) {
        NodeStorage node = NodeFixture::of(NodeKind::math(c.operation)).build();
        // Inputs reach laws cleaned by the voice, but a law must not stop on a NaN either.
        EXPECT_EQ(std::get<synth_core::modular::nodes::UtilityNode>(node.state.payload).operation,
                  static_cast<uint8_t>(c.operation));
        const auto out = render(node, {c.a, c.b});
        // Exact comparison works because these small whole numbers have exact binary32 forms.
        // Slots 0 and 1 keep their defaults, which must leave the raw result unchanged.
        EXPECT_EQ(out[0], c.expected) << static_cast<int>(c.operation);
    }
    // Slot 0 scales the result and slot 1 is added afterwards: 3 * 4 * 2 + 0.5 = 24.5. Adding
    // before scaling would give 25.
    NodeStorage scaled =
        NodeFixture::of(NodeKind::math(MathOperation::Multiply)).set(0, 2.0).set(1, 0.5).build();
    EXPECT_EQ(render(scaled, {3.0f, 4.0f})[0], 24.5f);

    // Each slot is the gain of the input with the same number. Four different gains on unit inputs
    // sum to 1 + 2 + 3 + 4 = 10, so a dropped input changes the total.
    NodeStorage mixer =
        NodeFixture::of(NodeKind::mixer()).set(0, 1.0).set(1, 2.0).set(2, 3.0).set(3, 4.0).build();
    EXPECT_EQ(render(mixer, {1.0f, 1.0f, 1.0f, 1.0f})[0], 10.0f);

    NodeStorage constant = NodeFixture::of(NodeKind::constant()).set(0, -7.5).build();
    EXPECT_EQ(render(constant, {})[0], -7.5f);

    // Slot 0 is the level and slot 1 the pan from -1 to 1. The sides are scaled by sqrt(1 - pan)
    // and sqrt(1 + pan), so their squares sum to 2 at any pan. Pan 0.5 gives sqrt(0.5) and
    // sqrt(1.5).
    NodeStorage output = NodeFixture::of(NodeKind::output()).set(0, 1.0).set(1, 0.5).build();
    const auto sides = render(output, {1.0f, 1.0f});
    EXPECT_EQ(sides[0], std::sqrt(0.5f));
    EXPECT_EQ(sides[1], std::sqrt(1.5f));
    // The level is left at its default, which must be 1 for the left side to reach sqrt(2). The
    // right side must be exactly zero.
    NodeStorage hard_left = NodeFixture::of(NodeKind::output()).set(1, -1.0).build();
    const auto left = render(hard_left, {1.0f, 1.0f});
    EXPECT_EQ(left[0], std::sqrt(2.0f));
    EXPECT_EQ(left[1], 0.0f);

    // This node has no inputs. It copies the runtime values to its lanes in a fixed order:
    // frequency, pitch, gate, velocity, then the four performance channels.
    NodeStorage performance = NodeFixture::of(NodeKind::performance()).build();
    RuntimeInputs runtime;
    runtime.frequency = 440.0f;
    runtime.pitch = 69.0f;
    runtime.gate = 1.0f;
    runtime.velocity = 0.75f;
    // The last channel is above the output limit and must come out as 1e6, while the others pass
    // unchanged.
    runtime.performance = {0.1f, 0.2f, 0.3f, 2e6f};
    EXPECT_EQ(render(performance, {}, runtime),
              (std::array<float, 8>{440.0f, 69.0f, 1.0f, 0.75f, 0.1f, 0.2f, 0.3f, 1e6f}));
}

TEST(UtilityNode, RendersWithoutAllocating) {
    NodeStorage vca = NodeFixture::of(NodeKind::vca()).set(2, 4.0).build();
    NodeStorage output = NodeFixture::of(NodeKind::output()).build();
    // Counting starts after both nodes are built, so setup is left out. The loop calls the
    // dispatch directly with fixed arrays, because the render helper takes a vector that would
    // allocate.
    base_core::testing::CountAllocations counter;
    std::array<float, 8> out{};
    GraphWorkCounters work;
    const std::array<float, 2> inputs{0.5f, 0.5f};
    for (int frame = 0; frame < 100; ++frame) {
        // The curve runs through 0 to 8 and back to 0, so curve changes and the linear case both
        // fall inside the counted region.
        vca.controls.values[2] = static_cast<float>(frame % 9);
        NodeDispatch::render_node_binary32(vca, inputs, false, {}, 0, 48000.0f, out, work);
        NodeDispatch::render_node_binary32(output, inputs, false, {}, 0, 48000.0f, out, work);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

// Renders one frame on binary64 lanes. The dispatch also takes two binary32 scratch arrays of the
// same width, which the caller must supply.
std::array<double, 8>
render_wide(NodeStorage& node, const std::vector<double>& inputs,
            const synth_core::modular::nodes::WideRuntimeInputs& runtime = {}) {
    std::array<double, 8> out{};
    std::array<float, 8> in_scratch{};
    std::array<float, 8> out_scratch{};
    GraphWorkCounters work;
    EXPECT_TRUE(NodeDispatch::render_node(node, inputs, false, runtime, 0, 48000.0f, out,
                                          in_scratch, out_scratch, work, false));
    return out;
}

// Binary64 lanes run the utility laws natively: on values a binary32 graph can hold they
// give the binary32 render's results (to its rounding), with binary32 or binary64 parameters
// alike, and they keep what binary32 would round away.
TEST(UtilityNode, Binary64LanesAgreeWithBinary32OnBinary32Values) {
    struct Case {
        NodeKind kind;
        std::vector<std::pair<std::size_t, double>> slots;
        std::vector<float> inputs;
    };
    const std::vector<Case> cases{
        {NodeKind::mixer(), {{0, 0.3}, {1, -1.7}, {2, 2.5}, {3, 0.1}}, {0.7f, 0.2f, -0.9f, 3.0f}},
        {NodeKind::vca(), {{0, 1.5}, {1, 0.05}, {2, 3.0}}, {0.8f, 0.4f}},
        {NodeKind::vca(), {{0, 1.5}, {2, 0.0}}, {0.8f, 0.4f}},
        {NodeKind::vca(), {{2, 8.0}}, {1.0f, -0.1f}},
        {NodeKind::math(MathOperation::Add), {{0, 2.0}, {1, 0.5}}, {0.1f, 0.2f}},
        {NodeKind::math(MathOperation::Subtract), {{0, 0.5}}, {0.1f, 0.7f}},
        {NodeKind::math(MathOperation::Multiply), {{0, 3.0}, {1, -1.0}}, {0.3f, 0.7f}},
        {NodeKind::math(MathOperation::Minimum), {}, {NAN32, 3.0f}},
        {NodeKind::math(MathOperation::Maximum), {}, {3.0f, NAN32}},
        {NodeKind::math(MathOperation::Absolute), {}, {-2.5f}},
        {NodeKind::math(MathOperation::Clamp), {}, {5.0f, -2.0f}},
        {NodeKind::math(MathOperation::Clamp), {}, {-5.0f, NAN32}},
        {NodeKind::constant(), {{0, -7.25}}, {}},
        {NodeKind::output(), {{0, 0.8}, {1, -0.3}}, {0.6f, -0.4f}},
        {NodeKind::output(), {{1, -1.0}}, {1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        NodeFixture narrow_fixture = NodeFixture::of(c.kind);
        // The last argument asks for binary64 parameter storage; the assertion on
        // has_binary64_values below confirms it took effect.
        NodeFixture wide_fixture = NodeFixture::of(c.kind, {}, true);
        for (const auto& [slot, value] : c.slots) {
            // Both fixtures get the value rounded to binary32. Otherwise 0.3 would differ between
            // the two storages and the exact comparison of by32 with by64 would fail.
            narrow_fixture.set(slot, static_cast<float>(value));
            wide_fixture.set(slot, static_cast<float>(value));
        }
        NodeStorage narrow = narrow_fixture.build();
        // Each render gets its own storage, so state left by one cannot affect another.
        NodeStorage wide32 = narrow_fixture.build();
        NodeStorage wide64 = wide_fixture.build();
        ASSERT_TRUE(wide64.controls.has_binary64_values) << c.kind.debug_text();
        const std::vector<double> wide_inputs(c.inputs.begin(), c.inputs.end());
        const auto expected = render(narrow, c.inputs);
        const auto by32 = render_wide(wide32, wide_inputs);
        const auto by64 = render_wide(wide64, wide_inputs);
        EXPECT_EQ(by32, by64) << c.kind.debug_text();
        for (std::size_t i = 0; i < 8; ++i) {
            // The tolerance is relative above magnitude 1 and absolute below it. 2e-7 is a little
            // over one binary32 step at 1, about 1.2e-7.
            EXPECT_NEAR(by32[i], expected[i], 2e-7 * std::max(1.0, std::abs(by32[i])))
                << c.kind.debug_text() << " output " << i;
        }
    }

    // What binary32 rounds away stays on binary64 lanes.
    NodeStorage mixer = NodeFixture::of(NodeKind::mixer(), {}, true)
                            .set(0, 1.0)
                            .set(1, 1.0)
                            .set(2, 1.0)
                            .set(3, 1e-9)
                            .build();
    // 1e15 + 1 is exact in binary64, so the large terms cancel and leave 1 + 1e-9. Binary32 steps
    // near 1e15 are 67108864 wide, so the 1 would be lost there.
    EXPECT_EQ(render_wide(mixer, {1e15, 1.0, -1e15, 1.0})[0], 1.0 + 1e-9);
    synth_core::modular::nodes::WideRuntimeInputs runtime;
    // Binary32 steps near 440 are about 3e-5, so the extra 0.000001 survives only if the value is
    // never narrowed.
    runtime.frequency = 440.000001;
    runtime.performance = {0.1, 0.2, 0.3, 2e6};
    NodeStorage performance = NodeFixture::of(NodeKind::performance()).build();
    EXPECT_EQ(render_wide(performance, {}, runtime),
              (std::array<double, 8>{440.000001, 0.0, 0.0, 0.0, 0.1, 0.2, 0.3, 1e6}));
}

TEST(UtilityNode, CheckpointCopyTakesTheCurveAndOperation) {
    using synth_core::modular::nodes::UtilityNode;
    NodeStorage vca = NodeFixture::of(NodeKind::vca()).set(2, 5.0).build();
    NodeStorage twin = NodeFixture::of(NodeKind::vca()).build();
    // A reference into the twin's payload, so the copy changes the node itself.
    auto& copy = std::get<UtilityNode>(twin.state.payload);
    copy.copy_from(std::get<UtilityNode>(vca.state.payload));
    EXPECT_EQ(copy, std::get<UtilityNode>(vca.state.payload));
    EXPECT_EQ(copy.curve, 5.0f);

    NodeStorage math = NodeFixture::of(NodeKind::math(MathOperation::Clamp)).build();
    UtilityNode other = std::get<UtilityNode>(math.state.payload);
    // Set as a raw byte on a detached payload, so the copy back must carry an operation different
    // from the one the node was built with.
    other.operation = 2;
    std::get<UtilityNode>(math.state.payload).copy_from(other);
    EXPECT_EQ(std::get<UtilityNode>(math.state.payload).operation, 2);
    // The target is a VCA payload and the source a math payload. Copying between kinds must end
    // the process; the death test runs it in a child process, so this one goes on.
    EXPECT_DEATH(copy.copy_from(other), "checkpoint utility kind");
}

TEST(PerformanceSignals, TargetsSnapshotsAndResets) {
    PerformanceSignals signals = PerformanceSignals::create(48000.0f);
    // The glide time constant is 5 ms, which is 240 samples at 48 kHz, so each step closes 1 -
    // exp(-1 / 240), about 0.42 percent, of the remaining distance.
    EXPECT_EQ(signals.binary32[0].coefficient, 1.0f - std::exp(-1.0f / 240.0f));
    EXPECT_EQ(signals.controller[0].coefficient,
              filter_core::smoothing::SmoothedParameter::create(0.0, 5.0, 48000.0).coefficient);

    // A glided target ignores a NaN channel; an immediate one is taken at once.
    signals.set_targets({0.5f, NAN32, 0.0f, 0.0f}, false);
    EXPECT_TRUE(signals.any_target_nonzero);
    EXPECT_EQ(signals.target[0].target, 0.5);
    // A glide moves the target alone; the current value waits for later steps.
    EXPECT_EQ(signals.target[0].current, 0.0);
    EXPECT_EQ(signals.target[1].target, 0.0);
    // Planted so the next call can tell a NaN that is ignored, leaving 0.25, from one that is
    // turned into zero.
    signals.target[1].target = 0.25;
    signals.set_targets({0.0f, NAN32, 0.0f, 0.0f}, true);
    EXPECT_EQ(signals.target[0].current, 0.0);
    EXPECT_EQ(signals.target[1].target, 0.25);
    // Channel 1 now gets a real zero, which clears the planted 0.25, so the nonzero flag can drop.
    signals.set_targets({0.0f, 0.0f, 0.0f, 0.0f}, true);
    EXPECT_FALSE(signals.any_target_nonzero);

    // A note start with a snapshot: the base targets seed A, the snapshot B, C cleared.
    signals.base_targets = {0.1f, 0.2f, NAN32, 0.4f};
    // A, B and C are the controller, expression and target smoothers. The NaN in the snapshot must
    // leave its expression channel at zero.
    signals.start_note(false, std::array<float, 4>{1.0f, NAN32, 3.0f, 4.0f});
    EXPECT_TRUE(signals.started);
    // The base is held in binary32, so the expected value is 0.1f widened, which is not the
    // binary64 0.1.
    EXPECT_EQ(signals.controller[0].current, static_cast<double>(0.1f));
    EXPECT_EQ(signals.binary32[3].current, 0.4f);
    EXPECT_EQ(signals.controller[2].current, 0.0); // a NaN base is ignored
    EXPECT_EQ(signals.expression[0].current, 1.0);
    EXPECT_EQ(signals.expression[1].current, 0.0);
    EXPECT_EQ(signals.target[1].target, 0.0);

    // Kept signals of a voice not started yet seed A from the binary32 smoothers.
    PerformanceSignals kept = PerformanceSignals::create(48000.0f);
    kept.binary32[0].current = 0.7f;
    kept.base_targets = {0.9f, 0.0f, 0.0f, 0.0f};
    // Keeping signals starts the controller at the old smoothed 0.7 and aims it at the base 0.9,
    // so the value glides on instead of jumping.
    kept.start_note(true, std::array<float, 4>{});
    EXPECT_EQ(kept.controller[0].current, static_cast<double>(0.7f));
    EXPECT_EQ(kept.controller[0].target, static_cast<double>(0.9f));

    // Without a snapshot: a reset, clearing B and C.
    signals.expression[0].target = 3.0;
    signals.start_note(false, std::nullopt);
    EXPECT_EQ(signals.expression[0].target, 0.0);
    // The base targets outlive the reset and seed the controller again.
    EXPECT_EQ(signals.controller[3].target, static_cast<double>(0.4f));
}

} // namespace

} // namespace modular_utility_test
