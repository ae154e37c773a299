/*
 * Tests an effects graph through its stages: a document is compiled into a storage plan with sizes
 * and resolved slots, the plan is consumed to build a runtime, and the runtime processes frames or
 * blocks. The helpers plan_of and build run the first stages for most tests, so a document that
 * fails to compile shows up there. Node arrays follow document order while connections, parameter
 * changes and a document's output name ids, and the two differ in some graphs here. The block and
 * chain-part tests take process_frame as their reference.
 */
#include "filter_core/eq/eq_biquad.hpp"
#include "fx_core/delay/echo.hpp"
#include "fx_core/graph/processing.hpp"
#include "fx_core/graph/runtime.hpp"
#include "fx_core/graph/storage_plan.hpp"
#include "fx_core/reverb/plate_reverb.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "fx_core/testing/studio_chain.hpp"
#include "graph_documents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace runtime_test {

using namespace fx_core::graph;
using K = EffectParameterKey;
using Kind = EffectNodeKind;
using fx_core_test::input;
using fx_core_test::node;
using fx_core_test::single;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

// Compiles at 48000 Hz unless told otherwise. A refusal is reported with its message before the
// value is taken.
EffectStoragePlan plan_of(const EffectGraphDocument& document, float rate = 48000.0f) {
    auto plan = compile::compile_with_storage_plan(document, rate);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().message());
    return std::move(plan.value());
}

// The runtime consumes the plan, so a test that needs figures from the plan has to read them
// first, as the allocation test does.
EffectGraphRuntime build(const EffectGraphDocument& document, float rate = 48000.0f) {
    return EffectGraphRuntime::create(plan_of(document, rate));
}

// A single chain whose ids equal the node indices: input 0, peak filter 1, echo 2.
EffectGraphDocument worked_example() {
    EffectGraphDocument graph;
    graph.nodes.push_back(node(0, input()));
    graph.nodes.push_back(node(1, Kind{Kind::Equalizer{EqBandType::Peak}}).with_input(0, 1.0));
    graph.nodes.push_back(node(2, Kind{Kind::Echo{500.0f}}).with_input(1, 1.0));
    graph.output = 2;
    return graph;
}

} // namespace

// The plan

TEST(StoragePlan, WorkedExampleAndInputOnly) {
    const EffectStoragePlan plan = plan_of(worked_example());
    // 3 nodes x 328, 2 connections x 16, 9 slots x 112 and 192032 of history make 194056 bytes;
    // the other 312 go to the states of the filter and the echo.
    EXPECT_EQ(plan.total.bytes, 194368u);
    // 4 blocks that even a lone input needs, 2 connection arrays, 2 slot arrays, 1 block for the
    // filter and 3 for the echo.
    EXPECT_EQ(plan.total.allocations, 12u);
    EXPECT_EQ(plan.history_bytes, 192032u);
    // 500 ms at 48000 Hz is 24000 samples, plus 4 more. Two channels of 4-byte samples give 24004
    // x 8 = 192032 bytes.
    EXPECT_EQ(plan.nodes[2].ring_length, 24004u);
    EXPECT_EQ(plan.nodes[2].history_bytes, 192032u);
    EXPECT_EQ(plan.nodes[1].slot_bytes, 336u);
    EXPECT_EQ(plan.connection_arrays[0].bytes, 0u);
    EXPECT_EQ(plan.connection_arrays[2].bytes, 16u);
    EXPECT_EQ(plan.schema_version, 3u);
    EXPECT_EQ(plan.document_nodes[2].kind, (Kind{Kind::Echo{500.0f}}));

    EffectGraphDocument only;
    only.nodes.push_back(node(0, input()));
    const EffectStoragePlan alone = plan_of(only);
    // A lone input has no slots, connections or effect state, so its 328 bytes are the cost per
    // node that the other sums use.
    EXPECT_EQ(alone.total.bytes, 328u);
    EXPECT_EQ(alone.total.allocations, 4u);
}

TEST(StoragePlan, RefusesAndReportsInOrder) {
    // 7999 Hz is just below the accepted range. The plan refuses it, whereas the reverb layout on
    // its own would clamp it.
    const auto low = compile::compile_with_storage_plan(worked_example(), 7999.0f);
    ASSERT_FALSE(low.has_value());
    EXPECT_EQ(low.error().message(), "effect graph sample rate must be finite8..=384kHz");
    EffectGraphDocument broken = worked_example();
    broken.output = 9;
    const auto invalid = compile::compile_with_storage_plan(broken, 7999.0f);
    ASSERT_FALSE(invalid.has_value()); // the compile decides first
    EXPECT_EQ(invalid.error().message(), "invalid effect graph: unknown output identity");
}

TEST(StoragePlan, SlotsAreResolvedAtTheRate) {
    const EffectStoragePlan echo = plan_of(single(node(1, Kind{Kind::Echo{2000.0f}})));
    const auto& slots = echo.nodes[1].slots;
    ASSERT_EQ(slots.size(), 6u);
    EXPECT_EQ(slots[0].spec.key, K::DelayMs);
    EXPECT_EQ(slots[0].value, 350.0); // absent: the table default
    // The shortest delay is one sample: 1000 / 48000 = 0.0208 ms.
    EXPECT_EQ(slots[0].spec.minimum, 1000.0 / 48000.0);
    EXPECT_EQ(slots[1].smoothing_ms, 0.0); // feedback: the echo smooths it itself
    EXPECT_EQ(slots[2].smoothing_ms, 0.0); // mix
    // The spec keeps the table's 15 ms while the slot's own smoothing is 0, so the two fields must
    // not be taken for one another.
    EXPECT_EQ(slots[1].spec.smoothing_ms, 15.0);
    EXPECT_EQ(slots[3].smoothing_ms, 5.0); // damping_hz keeps its 5 ms

    const EffectStoragePlan peak = plan_of(
        single(
            node(1, Kind{Kind::Equalizer{EqBandType::Peak}}).with_parameter(K::Frequency, 30000.0)),
        44100.0f);
    // The limit is 0.45 x 44100 = 19845 Hz. The request for 30000 is lowered to it and not
    // refused.
    EXPECT_EQ(peak.nodes[1].slots[0].value, 19845.0);
    EXPECT_EQ(peak.nodes[1].slots[0].spec.maximum, 19845.0);
}

TEST(StoragePlan, ChargesOfTheHistoryKinds) {
    // The base of input plus one connected node: 16 + 2 x 328 bytes and 1 + 4 allocations.
    const uint64_t base_bytes = 16 + 2 * 328;
    const uint64_t base_allocations = 5;
    const EffectStoragePlan chorus = plan_of(single(node(1, Kind{Kind::Chorus{}})));
    // The 7 slots of 112 bytes are taken off along with the base. Of the 23344 bytes left, two
    // channels of 2888 samples x 4 bytes make 23104. The extra 1 taken off the allocations below
    // is the slot array.
    EXPECT_EQ(chorus.total.bytes - base_bytes - 7 * 112, 23344u);
    EXPECT_EQ(chorus.total.allocations - base_allocations - 1, 3u);
    EXPECT_EQ(chorus.nodes[1].ring_length, 2888u);
    // More stages add bytes but no blocks: 32 x 2 + 280 = 344 bytes for 2 stages and 664 for 12,
    // both in 9 allocations.
    for (const uint32_t stages : {2u, 12u}) {
        const EffectStoragePlan phaser = plan_of(single(node(1, Kind{Kind::Phaser{stages}})));
        EXPECT_EQ(phaser.total.bytes - base_bytes - 4 * 112, 32 * stages + 280);
        EXPECT_EQ(phaser.total.allocations - base_allocations - 1, 9u);
    }
    const EffectStoragePlan reverb = plan_of(single(node(1, Kind{Kind::Reverb{}})));
    // The plate layout at 48000 Hz accounts for 113388 bytes and 17 blocks; the reverb's state
    // adds 776 bytes and one block.
    EXPECT_EQ(reverb.total.bytes - base_bytes - 4 * 112, 113388u + 776u);
    EXPECT_EQ(reverb.total.allocations - base_allocations - 1, 18u);
    ASSERT_TRUE(reverb.nodes[1].reverb_layout.has_value());
}

// The build

TEST(RuntimeBuild, InputOnly) {
    EffectGraphDocument only;
    only.nodes.push_back(node(7, input()));
    only.output = 7;
    // Differs from the default of 3, so the check on the runtime shows that the document's own
    // version is carried through.
    only.schema_version = 1;
    const EffectGraphRuntime runtime = build(only);
    ASSERT_EQ(runtime.nodes().size(), 1u);
    EXPECT_TRUE(runtime.nodes()[0].slots.empty());
    EXPECT_EQ(runtime.nodes()[0].processor.index(), 0u);
    EXPECT_EQ(runtime.nodes()[0].id, 7u);
    EXPECT_EQ(runtime.processing_order().size(), 1u);
    ASSERT_EQ(runtime.node_outputs().size(), 1u);
    EXPECT_EQ(runtime.node_outputs()[0], (StereoFrame{0.0f, 0.0f}));
    EXPECT_EQ(runtime.schema_version(), 1u);
    EXPECT_EQ(runtime.sample_rate(), 48000.0f);
}

TEST(RuntimeBuild, SlotsAndStatesFromThePlan) {
    EffectGraphRuntime gain = build(single(node(1, Kind{Kind::Gain{}})));
    const ParameterSlot& level = gain.nodes()[1].slots[0];
    // The 10 ms smoothing is 480 frames at 48000 Hz. expm1 avoids the rounding loss of 1 - e^x
    // near x = 0, which is why the plain formula on the next line is compared with a tolerance.
    EXPECT_EQ(level.smoother.coefficient, -std::expm1(-1.0 / 480.0)); // 1 - e^(-1/480)
    EXPECT_NEAR(level.smoother.coefficient, 1.0 - std::exp(-1.0 / 480.0), 1e-16);
    // A slot starts at its set value, so a new runtime does not glide in from zero.
    EXPECT_EQ(level.smoother.current, 1.0);
    EXPECT_EQ(level.plan.spec.key, K::Level);

    EffectGraphRuntime echo = build(single(node(1, Kind{Kind::Echo{1000.0f}})));
    // A coefficient of 1 reaches the target in one step. In an echo, DampingHz is the slot that
    // keeps a smoothing time of its own.
    for (const ParameterSlot& slot : echo.nodes()[1].slots) {
        if (slot.plan.spec.key != K::DampingHz) {
            EXPECT_EQ(slot.smoother.coefficient, 1.0) << key_name(slot.plan.spec.key);
        }
    }
    const auto& echo_processor = std::get<EchoProcessor>(echo.nodes()[1].processor);
    // 1000 ms gives 48000 + 4 samples, and the default delay of 350 ms is 48 x 350 = 16800
    // samples.
    EXPECT_EQ(echo_processor.state->left.length(), 48004u);
    EXPECT_EQ(echo_processor.cached_settings[0], 350.0);
    EXPECT_EQ(echo_processor.state->target_delay, 16800.0);

    EffectGraphRuntime lowpass = build(
        single(node(1, Kind{Kind::Equalizer{EqBandType::Lowpass}}).with_parameter(K::Q, 2.5)));
    const auto& biquad =
        *std::get<std::unique_ptr<filter_core::eq::EqBiquad>>(lowpass.nodes()[1].processor);
    EXPECT_EQ(biquad.band.gain_db, 0.0);
    EXPECT_EQ(biquad.band.q, 2.5);
    EXPECT_EQ(biquad.band.band_type, EqBandType::Lowpass);

    EffectGraphRuntime reverb = build(single(node(1, Kind{Kind::Reverb{}})));
    const auto& plate = *std::get<ReverbProcessor>(reverb.nodes()[1].processor).state;
    EXPECT_FLOAT_EQ(plate.damping_coefficient, 1.0f - std::exp(-6.2831855f * 7200.0f / 48000.0f));
    EXPECT_EQ(plate.predelay_ms, 20.0f);

    // The processor of a width node is a single float on the heap that holds the width.
    for (const double width : {2.0, 1.0}) {
        EffectGraphRuntime stereo =
            build(single(node(1, Kind{Kind::StereoWidth{}}).with_parameter(K::Width, width)));
        EXPECT_EQ(*std::get<std::unique_ptr<float>>(stereo.nodes()[1].processor),
                  static_cast<float>(width));
    }

    EffectGraphRuntime clipper =
        build(single(node(1, Kind{Kind::SoftClipper{SoftClipperMode::Tanh}})));
    const auto& soft = *std::get<std::unique_ptr<SoftClipper>>(clipper.nodes()[1].processor);
    EXPECT_EQ(soft.left.curve, SoftClipperMode::Tanh);
    EXPECT_EQ(soft.right.drive_gain, 1.0f);
    EXPECT_EQ(clipper.nodes()[1].kind_data, (NodeKindData{9, 1, 0})); // tanh is mode 1
}

// The build allocates exactly the blocks the plan counted.
TEST(RuntimeBuild, AllocatesNoMoreThanThePlanCounts) {
    using base_core::testing::CountAllocations;
    for (const auto& [name, document] :
         {std::pair{"worked example", worked_example()},
          std::pair{"studio chain 0", fx_core::testing::studio_chain(0)},
          std::pair{"studio chain 3", fx_core::testing::studio_chain(3)}}) {
        // The plan is compiled and its count read before the counter starts, since compiling
        // allocates too and create consumes the plan.
        EffectStoragePlan plan = plan_of(document);
        const uint64_t planned = plan.total.allocations;
        uint64_t made = 0;
        {
            CountAllocations counter;
            EffectGraphRuntime runtime = EffectGraphRuntime::create(std::move(plan));
            made = counter.counts().allocations;
        }
        std::printf("[          ] %s: the plan counts %llu allocations, the build makes %llu\n",
                    name, static_cast<unsigned long long>(planned),
                    static_cast<unsigned long long>(made));
        // The check is an upper bound; the printed line shows how close the build comes to it.
        EXPECT_LE(made, planned) << name;
    }
}

// Each plan is compiled and then damaged inside the statement, which gtest runs in a child
// process, so the parent's state is not touched. The texts are matched against the child's error
// output and have to follow the wording of the runtime's own checks.
TEST(RuntimeBuildDeathTest, PlanThatDoesNotFitItsNodes) {
    EXPECT_DEATH(
        {
            EffectStoragePlan plan = plan_of(worked_example());
            plan.nodes.pop_back();
            (void)EffectGraphRuntime::create(std::move(plan));
        },
        "one validated layout per node");
    EXPECT_DEATH(
        {
            EffectStoragePlan plan = plan_of(worked_example());
            plan.nodes[1].state = NodeStatePlan::Compressor;
            (void)EffectGraphRuntime::create(std::move(plan));
        },
        "the borrowed document retains its validated processor layout");
}

// Processing

namespace {

// Builds a new runtime for one frame, so no state carries over between cases and the slots stand
// at their set values from the start.
StereoFrame run_frame(EffectNodeDocument effect, float left, float right) {
    EffectGraphRuntime runtime = build(single(std::move(effect)));
    return runtime.process_frame(left, right);
}

} // namespace

TEST(GraphProcessing, BlocksOfUnequalLengthAreRefused) {
    EffectGraphRuntime runtime = build(single(node(1, Kind{Kind::Gain{}})));
    std::vector<float> left(64, 0.5f), right(63, 0.25f);
    const auto result = runtime.process_block(left, right);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "effect block has unequal stereo lengths");
    // A refused block leaves both buffers and the node outputs as they were.
    EXPECT_EQ(left, std::vector<float>(64, 0.5f));
    EXPECT_EQ(right, std::vector<float>(63, 0.25f));
    EXPECT_EQ(runtime.node_outputs()[1], (StereoFrame{}));
    // Two empty blocks have equal lengths and are accepted.
    std::vector<float> none;
    EXPECT_TRUE(runtime.process_block(none, none).has_value());
}

TEST(GraphProcessing, SimpleKindsFrameByFrame) {
    // Pan lowers the opposite channel and leaves the other at full level: with level 2 and pan 0.5
    // the left is 0.3 x 2 x 0.5 = 0.3 and the right 0.4 x 2 = 0.8.
    const auto gain = [](double level, double pan) {
        return node(1, Kind{Kind::Gain{}})
            .with_parameter(K::Level, level)
            .with_parameter(K::Pan, pan);
    };
    // Width scales half the channel difference around the mean. Inputs 0.5 and 0.25 have mean
    // 0.375 and half difference 0.125, so width 2 gives 0.375 + 0.25 = 0.625 and 0.125.
    const auto width = [](double w) {
        return node(1, Kind{Kind::StereoWidth{}}).with_parameter(K::Width, w);
    };
    // Drive multiplies before the curve and level after it: 6 dB is 10^(6 / 20) = 1.995, so 0.25
    // becomes 0.4988. The tanh curve holds its input at 3, so an input of 10 gives tanh(3). The
    // cubic x - x^3 / 3 stays at 2/3 once the input reaches 1.
    const auto clipper = [](SoftClipperMode mode, double drive_db, double level) {
        return node(1, Kind{Kind::SoftClipper{mode}})
            .with_parameter(K::DriveDb, drive_db)
            .with_parameter(K::Level, level);
    };
    const float tanh3 = std::tanh(3.0f);
    struct Case {
        const char* name;
        EffectNodeDocument effect;
        float left, right;
        StereoFrame expected;
    };
    // Non-finite input becomes 0 and finite input is held to +-1000000 on its way in; the mixer
    // cases show this with default settings. The gain's product has the same limit: 900000 x 4 is
    // held to 1000000.
    const Case cases[] = {
        {"input sanitized", node(1, Kind{Kind::Mixer{}}), NAN, INF_F, {0.0f, 0.0f}},
        {"input clamped",
         node(1, Kind{Kind::Mixer{}}),
         2000000.0f,
         -3e9f,
         {1000000.0f, -1000000.0f}},
        {"gain pan 1", gain(2.0, 1.0), 0.3f, 0.4f, {0.0f, 0.8f}},
        {"gain pan -1", gain(2.0, -1.0), 0.3f, 0.4f, {0.6f, 0.0f}},
        {"gain pan 0.5", gain(2.0, 0.5), 0.3f, 0.4f, {0.3f, 0.8f}},
        {"gain clamps its product", gain(4.0, 0.0), 900000.0f, -1.0f, {1000000.0f, -4.0f}},
        {"width 0", width(0.0), 0.5f, 0.25f, {0.375f, 0.375f}},
        {"width 1", width(1.0), 0.5f, 0.25f, {0.5f, 0.25f}},
        {"width 2", width(2.0), 0.5f, 0.25f, {0.625f, 0.125f}},
        {"hard", clipper(SoftClipperMode::Hard, 0.0, 1.0), 0.5f, 2.0f, {0.5f, 1.0f}},
        {"hard, drive 6 dB",
         clipper(SoftClipperMode::Hard, 6.0, 1.0),
         0.25f,
         -0.25f,
         {0.25f * std::pow(10.0f, 0.3f), -0.25f * std::pow(10.0f, 0.3f)}},
        {"tanh", clipper(SoftClipperMode::Tanh, 0.0, 1.0), 3.0f, 10.0f, {tanh3, tanh3}},
        {"cubic",
         clipper(SoftClipperMode::Cubic, 0.0, 1.0),
         0.5f,
         2.0f,
         {0.5f - 0.125f / 3.0f, 2.0f / 3.0f}},
        {"cubic holds 2/3 x level",
         clipper(SoftClipperMode::Cubic, 0.0, 0.96),
         -3.0f,
         1e6f,
         {-(2.0f / 3.0f) * 0.96f, (2.0f / 3.0f) * 0.96f}},
        {"asymmetric",
         clipper(SoftClipperMode::Asymmetric, 0.0, 1.0),
         0.5f,
         -0.5f,
         {1.0f - std::exp(-1.0f), std::exp(-1.0f) - 1.0f}},
    };
    for (const Case& c : cases) {
        const StereoFrame out = run_frame(c.effect, c.left, c.right);
        EXPECT_FLOAT_EQ(out.left, c.expected.left) << c.name;
        EXPECT_FLOAT_EQ(out.right, c.expected.right) << c.name;
    }
    // The same results as plain decimals, which do not depend on the formulas used in the table.
    EXPECT_NEAR(run_frame(clipper(SoftClipperMode::Hard, 6.0, 1.0), 0.25f, 0.0f).left, 0.4988f,
                1e-4f);
    EXPECT_FLOAT_EQ(run_frame(clipper(SoftClipperMode::Cubic, 0.0, 1.0), 0.5f, 0.0f).left,
                    0.4583333f);
}

TEST(GraphProcessing, SlotsGlideOrJump) {
    EffectGraphRuntime runtime = build(single(node(1, Kind{Kind::Gain{}})));
    ParameterSlot& level = runtime.nodes()[1].slots[0];
    const double k = level.smoother.coefficient;
    // Writing the target directly leaves current at 1, so each frame closes a fraction k, about
    // 0.00208, of the gap that remains: after one frame the level is 1.00416.
    level.smoother.target = 3.0;
    const StereoFrame first = runtime.process_frame(1.0f, 1.0f);
    const double one_step = 1.0 + k * (3.0 - 1.0);
    EXPECT_EQ(level.smoother.current, one_step);
    // The slot is stepped before the sample is processed, so the first frame already uses the new
    // level.
    EXPECT_EQ(first.right, static_cast<float>(1.0 * one_step * 1.0));
    runtime.process_frame(1.0f, 1.0f);
    EXPECT_EQ(level.smoother.current, one_step + k * (3.0 - one_step));

    // A clipper slot has no smoothing: it arrives in the next frame.
    EffectGraphRuntime clip =
        build(single(node(1, Kind{Kind::SoftClipper{SoftClipperMode::Hard}})));
    // Slot 1 is the level. The left gives 0.5 x 0.5 = 0.25, and the right is clipped from 2 to 1
    // and then halved to 0.5.
    clip.nodes()[1].slots[1].smoother.target = 0.5;
    EXPECT_EQ(clip.process_frame(0.5f, 2.0f), (StereoFrame{0.25f, 0.5f}));
    EXPECT_EQ(clip.nodes()[1].slots[1].smoother.current, 0.5);
}

TEST(GraphProcessing, ReverbRefreshWithNaNDampingRecomputesTheCoefficient) {
    EffectGraphRuntime runtime =
        build(single(node(1, Kind{Kind::Reverb{}}).with_parameter(K::Damping, 0.9)));
    EffectNodeRuntime& record = runtime.nodes()[1];
    auto& reverb = std::get<ReverbProcessor>(record.processor);
    const float coefficient = reverb.state->damping_coefficient;
    // Spoiled by hand: the old coefficient comes back only if the reverb computes it again from
    // the damping it kept.
    reverb.state->damping_coefficient = 0.0f;
    record.slots[1].smoother.current = NaN; // stepping a NaN slot yields NaN
    record.slots[1].smoother.target = NaN;
    // Steps the slots and hands their values to the processor. The NaN reaches cached_settings but
    // not the reverb's damping, which stays at 0.9.
    record.advance_parameters();
    EXPECT_EQ(reverb.state->damping, 0.9f);
    EXPECT_EQ(reverb.state->damping_coefficient, coefficient);
    EXPECT_TRUE(std::isnan(reverb.cached_settings[1]));
}

// input -> gain and echo -> mixer (gains 1 and -0.5): the mixer sums its inputs in list order
// in binary64, clamped to +-1000000, after both sources ran in the compiled order.
TEST(GraphProcessing, DiamondSumsInListOrder) {
    EffectGraphDocument graph;
    // The mixer stands first in the document, before its sources, so neither the ids nor the
    // document order give the order in which nodes run.
    graph.nodes.push_back(node(0, Kind{Kind::Mixer{}}).with_input(5, 1.0).with_input(3, -0.5));
    // A delay of 0 is raised to the minimum of one sample. With no feedback and full mix, the echo
    // then returns exactly the previous frame's input.
    graph.nodes.push_back(node(3, Kind{Kind::Echo{10.0f}})
                              .with_input(10, 1.0)
                              .with_parameter(K::DelayMs, 0.0)
                              .with_parameter(K::Feedback, 0.0)
                              .with_parameter(K::Mix, 1.0));
    graph.nodes.push_back(node(10, input()));
    graph.nodes.push_back(
        node(5, Kind{Kind::Gain{}}).with_input(10, 1.0).with_parameter(K::Level, 3.0));
    graph.output = 0;
    EffectGraphRuntime runtime = build(graph);
    EXPECT_EQ(
        std::vector<uint64_t>(runtime.processing_order().begin(), runtime.processing_order().end()),
        (std::vector<uint64_t>{2, 1, 3, 0}));
    EXPECT_EQ(runtime.output_index(), 0u);

    // The large values reach the clamps. At 400000 the gain gives 1200000, held to 1000000, and
    // the echo of the clamped -2000000 adds -0.5 x -1000000, so the sum of 1500000 is held to
    // 1000000 too.
    const float inputs[] = {0.1f, -0.7f, 0.33f, -2000000.0f, 400000.0f, 0.0f};
    float previous = 0.0f;
    for (const float x : inputs) {
        const StereoFrame out = runtime.process_frame(x, -x);
        const float seen = sanitize_sample(x);
        const float gained = sanitize_sample(static_cast<double>(seen) * 3.0 * 1.0);
        // Added up in the mixer's list order and in binary64; another order or a float sum could
        // round differently and miss the exact comparison.
        double sum = 0.0;
        sum += 1.0 * static_cast<double>(gained);
        sum += -0.5 * static_cast<double>(previous); // the echo: one frame late
        EXPECT_EQ(out.left, sanitize_sample(sum)) << x;
        // node_outputs is indexed by document position: 3 is the gain with id 5, 1 the echo with
        // id 3 and 2 the input with id 10.
        EXPECT_EQ(runtime.node_outputs()[3].left, gained);
        EXPECT_EQ(runtime.node_outputs()[1].left, previous);
        EXPECT_EQ(runtime.node_outputs()[2].left, seen);
        previous = seen;
    }
    // 1000000 from the gain and -(-1000000 / 2) from the echo: clamped at the mixer's input.
    EXPECT_EQ(runtime.process_frame(1e6f, 0.0f).left, 1000000.0f);
}

// The studio mix chain end to end: loud noise bursts and impulses in 256-frame blocks stay
// finite and within the cubic clipper's hold, and no block allocates or frees.
TEST(GraphProcessing, StudioChainEndToEnd) {
    using base_core::testing::CountAllocations;
    for (const uint8_t profile : {0, 3}) {
        for (const float rate : {44100.0f, 48000.0f}) {
            SCOPED_TRACE(testing::Message() << "profile " << int{profile} << " at " << rate);
            EffectGraphRuntime runtime = build(fx_core::testing::studio_chain(profile), rate);
            std::mt19937 random(profile + 1);
            std::uniform_real_distribution<float> noise(-4.0f, 4.0f); // peaks of +12 dBFS
            const size_t frames = static_cast<size_t>(rate) * 10;
            const size_t burst = static_cast<size_t>(rate) / 4;
            std::vector<float> left(256), right(256);
            float peak = 0.0f;
            bool finite = true;
            // Counting starts once the runtime and the buffers exist, so only the loop is
            // measured. Test code added inside the loop must not allocate either.
            CountAllocations counter;
            for (size_t start = 0; start < frames; start += 256) {
                for (size_t i = 0; i < 256; ++i) {
                    const size_t t = start + i;
                    // Even quarter seconds carry noise and odd ones silence, apart from one
                    // impulse 100 frames into the pause.
                    const bool sounding = (t / burst) % 2 == 0;
                    left[i] = sounding ? noise(random) : 0.0f;
                    right[i] = sounding ? noise(random) : 0.0f;
                    if (t % (2 * burst) == burst + 100) { // an impulse in each pause
                        left[i] = 4.0f;
                        right[i] = -4.0f;
                    }
                }
                ASSERT_TRUE(runtime.process_block(left, right).has_value());
                for (size_t i = 0; i < 256; ++i) {
                    finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
                    peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
                }
            }
            EXPECT_EQ(counter.counts().allocations, 0u);
            EXPECT_EQ(counter.counts().frees, 0u);
            EXPECT_TRUE(finite);
            // The clipper's hold is 2/3 x 0.96 = 0.64. The lower bound of 0.6 shows that the
            // signal drives the chain close to it, so a quiet output cannot pass.
            EXPECT_LE(peak, (2.0f / 3.0f) * 0.96f);
            EXPECT_GT(peak, 0.6f);
        }
    }
}

// A graph that is one chain runs node by node over the block. Every graph, chain or not,
// gives exactly the samples and node outputs of `process_frame` frame by frame, through
// glides and jumps, non-finite and out-of-range inputs and blocks of many lengths; a chain
// run in two parts, cut anywhere, gives them too.
TEST(GraphProcessing, BlocksMatchFrameByFrame) {
    // A change to one parameter of the node with this id. With glide the slot gets a new target
    // and approaches it by its smoothing; without it the value is set at once.
    struct Change {
        uint32_t node;
        EffectParameterKey key;
        double value;
        bool glide;
    };
    // The chain flag is the expected answer of is_single_chain and also turns on the run in two
    // parts.
    struct Case {
        const char* name;
        EffectGraphDocument graph;
        bool chain;
        std::vector<Change> changes;
    };
    // One chain from the input through to the clipper. Its mixer has a single source, so it does
    // not break the chain.
    EffectGraphDocument every_kind;
    every_kind.nodes.push_back(node(0, input()));
    every_kind.nodes.push_back(node(1, Kind{Kind::Gain{}})
                                   .with_input(0, 1.0)
                                   .with_parameter(K::Level, 0.8)
                                   .with_parameter(K::Pan, 0.3));
    every_kind.nodes.push_back(
        node(2, Kind{Kind::Mixer{}}).with_input(1, 0.5).with_parameter(K::Level, 1.5));
    every_kind.nodes.push_back(node(3, Kind{Kind::Equalizer{EqBandType::Peak}})
                                   .with_input(2, 1.0)
                                   .with_parameter(K::Frequency, 900.0)
                                   .with_parameter(K::GainDb, 4.0));
    every_kind.nodes.push_back(node(4, Kind{Kind::Echo{200.0f}})
                                   .with_input(3, 1.0)
                                   .with_parameter(K::DelayMs, 120.0)
                                   .with_parameter(K::Feedback, 0.4)
                                   .with_parameter(K::Mix, 0.3));
    every_kind.nodes.push_back(node(5, Kind{Kind::Compressor{}}).with_input(4, 1.0));
    every_kind.nodes.push_back(node(6, Kind{Kind::LinkedBusDynamics{}}).with_input(5, 1.0));
    every_kind.nodes.push_back(node(7, Kind{Kind::Phaser{}}).with_input(6, 1.0));
    every_kind.nodes.push_back(
        node(8, Kind{Kind::Chorus{}}).with_input(7, 1.0).with_parameter(K::Mix, 0.4));
    every_kind.nodes.push_back(
        node(9, Kind{Kind::Reverb{}}).with_input(8, 1.0).with_parameter(K::Mix, 0.3));
    every_kind.nodes.push_back(
        node(10, Kind{Kind::StereoWidth{}}).with_input(9, 1.0).with_parameter(K::Width, 1.3));
    every_kind.nodes.push_back(
        node(11, Kind{Kind::SoftClipper{SoftClipperMode::Tanh}}).with_input(10, 1.0));
    every_kind.output = 11;

    EffectGraphDocument early_output = every_kind; // the chain's later nodes feed nothing
    // The connections are unchanged, yet with the output before the end the graph no longer counts
    // as a single chain.
    early_output.output = 4;

    EffectGraphDocument diamond;
    diamond.nodes.push_back(node(0, Kind{Kind::Mixer{}}).with_input(5, 1.0).with_input(3, -0.5));
    diamond.nodes.push_back(node(3, Kind{Kind::Echo{10.0f}}).with_input(10, 1.0));
    diamond.nodes.push_back(node(10, input()));
    diamond.nodes.push_back(
        node(5, Kind{Kind::Gain{}}).with_input(10, 1.0).with_parameter(K::Level, 3.0));
    diamond.output = 0;

    const std::vector<Case> cases{
        {"every kind",
         every_kind,
         true,
         {{1, K::Level, 0.2, true},
          {1, K::Pan, -0.6, false},
          {4, K::DelayMs, 40.0, true},
          {9, K::Decay, 0.9, false},
          {10, K::Width, 0.5, true}}},
        {"output midway", early_output, false, {{1, K::Level, 0.2, true}}},
        {"diamond", diamond, false, {{5, K::Level, 0.5, true}}},
        {"studio chain",
         fx_core::testing::studio_chain(0),
         true,
         {{1, K::Frequency, 60.0, true}, {3, K::Mix, 0.5, false}, {4, K::Width, 0.8, true}}},
        {"studio chain with chorus",
         fx_core::testing::studio_chain(3),
         true,
         {{1, K::Frequency, 60.0, true}, {4, K::Mix, 0.5, false}, {5, K::Width, 0.8, true}}},
    };
    // Over 60 rounds each length comes up ten times, 43510 frames in total.
    constexpr std::array<size_t, 6> LENGTHS{1, 5, 64, 257, 1024, 3000};
    // Fed in turn at frames divisible by 1777, with the right channel one entry ahead of the left.
    // 3e6 lies beyond the input limit and 1e-40 is subnormal.
    constexpr std::array<float, 6> ODD{
        std::numeric_limits<float>::quiet_NaN(), INF_F, -INF_F, 3e6f, 1e-40f, -0.0f};
    // Comparing bit patterns makes 0 and -0 count as different and lets identical NaNs count as
    // equal.
    const auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three runtimes of one graph get the same changes before the same round: one runs by
        // frames, one by blocks and, for chains, one by parts. A change that missed one of them
        // would break the comparison.
        EffectGraphRuntime frames = build(c.graph);
        EffectGraphRuntime blocks = build(c.graph);
        EffectGraphRuntime parts = build(c.graph);
        EXPECT_EQ(blocks.is_single_chain(), c.chain);
        const size_t chain_nodes = blocks.processing_order().size();
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-1.5f, 1.5f);
        size_t mismatched = 0;
        size_t done = 0;
        for (size_t round = 0; round < 60; ++round) {
            // Rounds 5, 15 and so on up to 55 make six changes, so a list of five is used in full
            // and then starts again with its first entry.
            if (round % 10 == 5) { // the changes in turn, now and then
                const Change& change = c.changes[(round / 10) % c.changes.size()];
                const auto set = [&](EffectGraphRuntime& graph) {
                    return change.glide
                               ? graph.set_parameter_target(change.node, change.key, change.value)
                               : graph.set_parameter_now(change.node, change.key, change.value);
                };
                ASSERT_TRUE(set(frames));
                ASSERT_TRUE(set(blocks));
                ASSERT_TRUE(set(parts));
            }
            const size_t m = LENGTHS[round % LENGTHS.size()];
            std::vector<float> left(m), right(m);
            for (size_t i = 0; i < m; ++i) {
                const size_t t = done + i;
                // Three stretches of 6000 frames carry noise and the fourth is silent, first at
                // frames 18000 to 23999.
                const bool pause = (t / 6000) % 4 == 3;
                left[i] = pause ? 0.0f : noise(random);
                right[i] = pause ? 0.0f : noise(random);
                if (t % 1777 == 0) {
                    left[i] = ODD[(t / 1777) % ODD.size()];
                    right[i] = ODD[(t / 1777 + 1) % ODD.size()];
                }
            }
            std::vector<float> block_left = left, block_right = right;
            ASSERT_TRUE(blocks.process_block(block_left, block_right).has_value());
            if (c.chain) {
                // The cut moves on by one each round and includes both ends, 0 and chain_nodes,
                // where one part has no nodes. A chain of 12 nodes has 13 cuts, which the 60
                // rounds cover.
                const size_t cut = round % (chain_nodes + 1);
                std::vector<float> part_left = left, part_right = right;
                // The first part leaves its result in the buffers and the second continues from
                // there, so the parts must run front to back on the same block.
                ASSERT_TRUE(parts.process_chain_part(part_left, part_right, 0, cut).has_value());
                ASSERT_TRUE(
                    parts.process_chain_part(part_left, part_right, cut, chain_nodes).has_value());
                ASSERT_TRUE(std::equal(part_left.begin(), part_left.end(), block_left.begin(),
                                       [&](float a, float b) { return bits(a) == bits(b); }))
                    << "cut before node " << cut << " in round " << round;
                ASSERT_TRUE(std::equal(part_right.begin(), part_right.end(), block_right.begin(),
                                       [&](float a, float b) { return bits(a) == bits(b); }));
            }
            for (size_t i = 0; i < m; ++i) {
                const StereoFrame out = frames.process_frame(left[i], right[i]);
                mismatched +=
                    bits(out.left) == bits(block_left[i]) && bits(out.right) == bits(block_right[i])
                        ? 0
                        : 1;
            }
            // After a block, node_outputs holds the values of its last frame, which is what
            // running frame by frame leaves there.
            for (size_t g = 0; g < frames.node_outputs().size(); ++g) {
                ASSERT_EQ(bits(frames.node_outputs()[g].left), bits(blocks.node_outputs()[g].left))
                    << "node " << g << " after frame " << done + m;
                ASSERT_EQ(bits(frames.node_outputs()[g].right),
                          bits(blocks.node_outputs()[g].right));
            }
            done += m;
        }
        EXPECT_EQ(mismatched, 0u);
        EXPECT_EQ(frames.is_silent(), blocks.is_silent());
    }
}

// The cuts that balance a chain's parts: the studio chains' reverb and chorus are the heavy
// nodes, and each gets a part of its own where the parts allow; a graph that is not one chain
// has no cut.
TEST(GraphProcessing, BalancedChainCuts) {
    using fx_core::graph::ChainCuts;
    const EffectGraphRuntime plain = build(fx_core::testing::studio_chain(0));
    const EffectGraphRuntime chorus = build(fx_core::testing::studio_chain(3));
    // Builds an expected result. A cut is the position in processing order where the next part
    // begins, so 3 puts nodes 0 to 2 in front.
    const auto cuts = [](std::initializer_list<size_t> at) {
        ChainCuts c;
        for (const size_t a : at) {
            c.at[c.count++] = a;
        }
        return c;
    };
    // The position of the clipper, 5 in this chain of six nodes.
    const size_t last = plain.processing_order().size() - 1;
    // parts is an upper limit: a result may hold fewer than parts - 1 cuts. The extras stand for
    // load that the first and the last part carry besides their nodes.
    const struct {
        const EffectGraphRuntime* graph;
        size_t parts;
        double front_extra;
        double back_extra;
        ChainCuts expected;
    } cases[] = {
        // One part: nothing to cut.
        {&plain, 1, 1.0, 1.0, cuts({})},
        // Input, high-pass, low shelf | reverb, width, clipper.
        {&plain, 2, 1.0, 1.0, cuts({3})},
        // ... | reverb | width, clipper; a fourth part would not make the reverb lighter.
        {&plain, 3, 1.0, 1.0, cuts({3, 4})},
        {&plain, 4, 1.0, 1.0, cuts({3, 4})},
        // Input, high-pass, low shelf, chorus | reverb, width, clipper.
        {&chorus, 2, 1.0, 1.0, cuts({4})},
        // ... low shelf | chorus | reverb | width, clipper.
        {&chorus, 4, 1.0, 1.0, cuts({3, 4, 5})},
        // A front that carries much besides keeps only the input; a back that carries much
        // keeps only the clipper.
        {&plain, 2, 100.0, 0.0, cuts({1})},
        {&plain, 2, 0.0, 100.0, cuts({last})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.graph->balanced_chain_cuts(c.parts, c.front_extra, c.back_extra), c.expected)
            << c.parts << " parts, extras " << c.front_extra << " and " << c.back_extra;
    }

    EffectGraphDocument two_inputs;
    two_inputs.nodes.push_back(node(0, input()));
    two_inputs.nodes.push_back(node(1, Kind{Kind::Reverb{}}).with_input(0, 1.0));
    // The mixer takes the input directly as well as through the reverb, so the graph forks and the
    // result stays empty even with four parts asked for.
    two_inputs.nodes.push_back(node(2, Kind{Kind::Mixer{}}).with_input(0, 1.0).with_input(1, 1.0));
    two_inputs.output = 2;
    EXPECT_EQ(build(two_inputs).balanced_chain_cuts(4, 1.0, 1.0), ChainCuts{});
}

} // namespace runtime_test
