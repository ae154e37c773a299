// Node input sums in every form, the history ring's delayed reads, and the wide value family.
#include "synth_core/modular/nodes/adapters/wide_values.hpp"
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/inputs/inputs.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace modular_node_inputs_test {

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CompiledInput;
using synth_core::modular::nodes::CompiledTerm;
using synth_core::modular::nodes::GateHistory;
using synth_core::modular::nodes::HistoryView;
using synth_core::modular::nodes::InputConnection;
using synth_core::modular::nodes::InputTiming;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeInputs;
using synth_core::modular::nodes::NodeLaws;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::TermTiming;
using synth_core::modular::nodes::TimingPlan;
using synth_core::modular::nodes::VoiceValues;
using synth_core::modular::nodes::WideValueNode;
using synth_core::modular::nodes::WideVoiceValues;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::NumericPrecision;
using synth_core::testing::NodeFixture;

// Exercises node inputs from a single sum up to whole nodes. An input adds its terms, each a
// signal scaled by a gain and shifted by an offset, or takes a default source when it has none;
// the result is binary32, plain binary64 or precise binary64. The timed variants take delayed
// signals and gates from a history ring. The later tests feed wide nodes one frame per call, and
// because the nodes remember their last trigger or clock level, the order of those calls decides
// what is captured or moved.
constexpr double INF = std::numeric_limits<double>::infinity();

// Fills the binary32 and binary64 coefficients from the same value, while the form fields mark
// which width the term asks for. With the defaults of gain 1 and offset 0 a term passes its source
// signal through.
CompiledTerm term(uint64_t source, double gain = 1.0, double offset = 0.0, bool wide = false) {
    CompiledTerm t;
    t.gain_form = wide ? 1 : 0;
    t.gain = static_cast<float>(gain);
    t.gain64 = gain;
    t.offset_form = wide ? 1 : 0;
    t.offset = static_cast<float>(offset);
    t.offset64 = offset;
    t.source = source;
    return t;
}

TEST(NodeInputs, DefaultSourcesInEveryForm) {
    // None of these inputs has terms, so the second field picks the value. The copy yields 1.0
    // because input 0 does, and a code outside the known ones gives 0 instead of failing.
    const std::array<CompiledInput, 6> inputs{{
        {{}, 3, 0}, // one
        {{}, 4, 0}, // copy of input 0
        {{}, 1, 0}, // frequency
        {{}, 2, 0}, // gate
        {{}, 0, 0},
        {{}, 9, 0}, // unknown: zero
    }};
    std::array<float, 6> narrow{};
    NodeInputs::evaluate_binary32(inputs, {}, VoiceValues{220.0f, 57.0f, 1.0f, 0.5f}, narrow);
    EXPECT_EQ(narrow, (std::array<float, 6>{1.0f, 1.0f, 220.0f, 1.0f, 0.0f, 0.0f}));
    std::array<double, 6> wide{};
    // The gate is 0.0 here and 1.0 in the binary32 call, which shows that source 2 follows the
    // voice values and is no constant.
    NodeInputs::evaluate_wide(inputs, {}, WideVoiceValues{330.5, 0.0}, true, wide);
    EXPECT_EQ(wide, (std::array<double, 6>{1.0, 1.0, 330.5, 0.0, 0.0, 0.0}));
}

TEST(NodeInputs, SumsAreClampedAndNonFiniteSumsGiveZero) {
    // The limit is one million either way. Infinity and NaN become 0, not the limit, so a broken
    // signal does not push the input to its extreme.
    const std::vector<double> signals{INF, 2000000.0, -3000000.0, 2.0,
                                      std::numeric_limits<double>::quiet_NaN()};
    const std::vector<float> narrow_signals(signals.begin(), signals.end());
    const std::array<CompiledTerm, 5> terms{term(0), term(1), term(2), term(3, 0.5, 4.0), term(4)};
    // +inf, 2e6, -3e6, 0.5 x 2 + 4 and NaN, each alone.
    std::array<CompiledInput, 5> inputs;
    for (std::size_t i = 0; i < 5; ++i) {
        // Each input only views one element of terms, so that array has to outlive every use of
        // inputs.
        inputs[i].terms = std::span(terms).subspan(i, 1);
    }
    const std::array<double, 5> expected{0.0, 1000000.0, -1000000.0, 5.0, 0.0};
    std::array<float, 5> narrow{};
    NodeInputs::evaluate_binary32(inputs, narrow_signals, {}, narrow);
    // The limits hold for both binary64 forms: exact summing must not skip them.
    for (const bool precise : {false, true}) {
        std::array<double, 5> wide{};
        NodeInputs::evaluate_wide(inputs, signals, {}, precise, wide);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(narrow[i], static_cast<float>(expected[i])) << i;
            EXPECT_EQ(wide[i], expected[i]) << i << " " << precise;
        }
    }
}

TEST(NodeInputs, PlainWideSumsRoundCoefficientsAndPreciseSumsAreExact) {
    // Adjacent doubles near 1e16 are 2 apart, which is why the 1 stands between the two large
    // signals. Added after they had cancelled, it would survive in the plain form too.
    const std::vector<double> signals{1.0e16, 1.0, -1.0e16, 3.0};
    const std::array<CompiledTerm, 3> exact{term(0, 1.0, 0.0, true), term(1, 1.0, 0.0, true),
                                            term(2, 1.0, 0.0, true)};
    const std::array<CompiledTerm, 1> tenth{term(3, 0.1, 0.0, true)};
    const std::array<CompiledInput, 2> inputs{{{exact, 0, 0}, {tenth, 0, 0}}};
    std::array<double, 2> plain{};
    NodeInputs::evaluate_wide(inputs, signals, {}, false, plain);
    EXPECT_EQ(plain[0], 0.0); // 1e16 + 1 rounds back to 1e16
    // The plain form reduces the gain to binary32 although the term asks for binary64, so 0.1 acts
    // as about 0.1000000015.
    EXPECT_EQ(plain[1], static_cast<double>(0.1f) * 3.0);
    std::array<double, 2> precise{};
    NodeInputs::evaluate_wide(inputs, signals, {}, true, precise);
    EXPECT_EQ(precise[0], 1.0);
    EXPECT_EQ(precise[1], 0.1 * 3.0);
    // Products are split exactly: (1 + 2^-30)^2 keeps its 2^-60 part against -1.
    const double a = 1.0 + 0x1p-30;
    const std::vector<double> squares{a, -1.0};
    const std::array<CompiledTerm, 2> product{term(0, a, 0.0, true), term(1, 1.0, 0.0, true)};
    const std::array<CompiledInput, 1> one{{{product, 0, 0}}};
    std::array<double, 1> out{};
    NodeInputs::evaluate_wide(one, squares, {}, true, out);
    // The exact square is 1 + 2^-29 + 2^-60, too long for the 53 bits of a double. Only once the 1
    // is gone does the rest fit, so rounding the product first would leave just 2^-29.
    EXPECT_EQ(out[0], 0x1p-29 + 0x1p-60);
}

TEST(GateHistory, DelayedReadsReturnEarlierWrites) {
    // Two sections of 8: the gate at 0, a tapped signal at 8.
    GateHistory history = GateHistory::create(16, 8, 16, 8);
    const std::array<CompiledTerm, 1> tapped{term(0)};
    // The term reads the section starting at slot 8, one frame back. The second row below has no
    // terms and delays its gate by 3 frames instead.
    const std::array<TermTiming, 1> delay_one{{{8, 1}}};
    const std::array<InputTiming, 2> rows{{{delay_one, 0}, {{}, 3}}};
    // The second member is where the gate section starts; a delayed gate cannot be read without
    // it.
    const TimingPlan plan{rows, uint64_t{0}};
    const std::array<CompiledInput, 2> inputs{{{tapped, 0, 0}, {{}, 2, 0}}};
    const std::vector<float> gates{0, 1, 1, 1, 1, 1, 0, 0};
    for (std::size_t frame = 0; frame < gates.size(); ++frame) {
        const float signal = 10.0f + static_cast<float>(frame);
        // The gate is written before the inputs are evaluated and the signal after, so a frame's
        // own signal is there only for later frames. advance() comes last because both writes
        // belong to the same position.
        history.record(0, gates[frame]);
        std::array<float, 2> out{};
        // The view carries the position, which advance() moves, so it is fetched again for each
        // frame.
        NodeInputs::evaluate_binary32_timed(inputs, std::vector<float>{signal},
                                            VoiceValues{0, 0, gates[frame], 0}, plan,
                                            history.view(), out);
        // Frame 0 finds the ring still zero. After that the result trails the live signal by one
        // frame: at frame 1 the signal is 11 and the output is 10.
        EXPECT_EQ(out[0], frame == 0 ? 0.0f : signal - 1.0f) << frame;
        // The gate rises at frame 1, so its delayed copy rises at frame 4. Frames 0 to 2 reach
        // back before the first write and read 0.
        EXPECT_EQ(out[1], frame >= 3 ? gates[frame - 3] : 0.0f) << frame;
        history.record(8, signal);
        history.advance();
    }
    // The wide form reads a binary64 ring through the same rule.
    const std::vector<double> ring{0, 0, 0, 5.5, 0, 0, 0, 0};
    // Position 4 less the delay of 1 is slot 3, the one that holds 5.5. The live signal of 9.0
    // must not appear in the output.
    const HistoryView<double> view{ring, 4, 7};
    const std::array<TermTiming, 1> at_zero{{{0, 1}}};
    const std::array<InputTiming, 1> zero_rows{{{at_zero, 0}}};
    const std::array<CompiledInput, 1> one{{{tapped, 0, 0}}};
    std::array<double, 1> out{};
    NodeInputs::evaluate_wide_timed(one, std::vector<double>{9.0}, {}, false,
                                    TimingPlan{zero_rows, std::nullopt}, &view, out);
    EXPECT_EQ(out[0], 5.5);
}

TEST(NodeInputsDeathTest, BrokenTimingInvariantsStop) {
    const std::array<CompiledTerm, 1> tapped{term(0)};
    const std::array<TermTiming, 1> timing{{{0, 1}}};
    const std::array<InputTiming, 1> rows{{{timing, 2}}};
    const std::array<CompiledInput, 1> cabled{{{tapped, 0, 0}}};
    const std::array<CompiledInput, 1> gate{{{{}, 2, 0}}};
    std::array<double, 1> out{};
    // The term asks for a delay of 1 but there is no history. Falling back to the live signal
    // would silently shift the timing, so evaluation stops the process.
    EXPECT_DEATH(NodeInputs::evaluate_wide_timed(cabled, std::vector<double>{1.0}, {}, false,
                                                 TimingPlan{rows, uint64_t{0}}, nullptr, out),
                 "compiled wide transport");
    const std::vector<double> ring(8, 0.0);
    const HistoryView<double> view{ring, 0, 7};
    // This time a ring is present, but the plan names no gate section while the row delays the
    // gate by 2.
    EXPECT_DEATH(NodeInputs::evaluate_wide_timed(gate, {}, {}, false,
                                                 TimingPlan{rows, std::nullopt}, &view, out),
                 "gate history");
    EXPECT_DEATH((void)WideValueNode::create(29, {}, [](std::size_t) { return false; }),
                 "compiled wide value family");
    // Differs from the working ring above only in the third argument, 32 instead of 16, which no
    // longer agrees with the other sizes.
    EXPECT_DEATH((void)GateHistory::create(16, 8, 32, 8), "planned history ring length");
}

// The binary64 signal law leads build() to a WideValueNode for the kinds used here. The loop
// indexes the resized inputs directly, so each entry of cabled has to be below inputs.
NodeFixture wide_fixture(NodeKind kind, std::size_t inputs, std::size_t outputs,
                         std::initializer_list<std::size_t> cabled) {
    NodeLaws laws;
    laws.signal_law = NumericPrecision::Binary64;
    NodeFixture f = NodeFixture::of(kind, laws);
    f.node.input_count = static_cast<uint32_t>(inputs);
    f.node.output_count = static_cast<uint32_t>(outputs);
    f.node.inputs.resize(inputs);
    for (const std::size_t i : cabled) {
        f.node.inputs[i].push_back(InputConnection{});
    }
    return f;
}

// Renders one frame through the dispatch. The node keeps its state between calls, so consecutive
// calls act as consecutive frames.
std::vector<double> render_wide(NodeStorage& node, const std::vector<double>& inputs,
                                std::size_t outputs) {
    std::vector<double> out(outputs);
    std::array<float, 128> in_scratch{};
    std::array<float, 128> out_scratch{};
    GraphWorkCounters work;
    EXPECT_TRUE(NodeDispatch::render_node(node, inputs, false, {}, 0, 48000.0f, out, in_scratch,
                                          out_scratch, work, false));
    return out;
}

TEST(WideValueNode, SampleHoldTakesTheFirstHighFrameOnly) {
    NodeStorage node = wide_fixture(NodeKind::sample_hold(), 2, 1, {1}).build();
    ASSERT_TRUE(std::holds_alternative<WideValueNode>(node.state.payload));
    const double first = 0.1 + 1e-12; // binary64 kept
    // Each frame is a value and a trigger. A trigger of 0.5 already counts as high, so frame 1
    // captures; frame 2 is still high and its 7.0 is ignored; frame 3 drops to 0.0 and lets frame
    // 4 capture 7.0.
    const std::array<std::array<double, 2>, 5> frames{
        {{first, 0.2}, {first, 0.5}, {7.0, 0.9}, {7.0, 0.0}, {7.0, 1.0}}};
    const std::array<double, 5> held{0.0, first, first, first, 7.0};
    std::array<double, 5> seen{};
    std::array<double, 1> out{};
    std::array<float, 2> in_scratch{};
    std::array<float, 1> out_scratch{};
    GraphWorkCounters work;
    // render_wide would allocate its result vector inside the count, so the loop calls the
    // dispatch with buffers made beforehand.
    base_core::testing::CountAllocations counter;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(NodeDispatch::render_node(node, frames[i], false, {}, 0, 48000.0f, out,
                                              in_scratch, out_scratch, work, false));
        seen[i] = out[0];
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(seen, held);
}

// Goes past the dispatch and hands over the parameters with each call, which lets a test change
// one between frames.
std::vector<double> frame(WideValueNode& node, const std::vector<double>& inputs,
                          const std::vector<double>& parameters, std::size_t outputs) {
    std::vector<double> out(outputs);
    node.render_binary64_params(inputs, parameters, out);
    return out;
}

TEST(WideValueNode, BankCaptureModeSevenActsAsRising) {
    // Channel 0 in capture mode 7, on the shared clock (input 0).
    WideValueNode node =
        WideValueNode::create(23 | (1 << 8), {}, [](std::size_t i) { return i == 0; });
    // The 7.0 in slot 1 is the capture mode under test.
    const std::vector<double> slots{0.0, 7.0, 0.5, 0.0, 1.0, 0.0, 0.0};
    EXPECT_EQ(frame(node, {0.0, 0.0, 1.0, 0.25, 0.0, 0.0}, slots, 6)[2], 0.0);
    // The clock was 0 in the frame before, so this is the rising edge. Near 0.25 binary32 values
    // are about 3e-8 apart, and the extra 1e-13 would be lost in a float.
    const auto captured = frame(node, {1.0, 0.0, 1.0, 0.25 + 1e-13, 0.0, 0.0}, slots, 6);
    EXPECT_EQ(captured[2], 0.25 + 1e-13); // binary64 kept
    EXPECT_EQ(captured[4], 1.0);
    // No capture while the clock stays high, nor on its falling edge.
    EXPECT_EQ(frame(node, {1.0, 0.0, 1.0, 0.5, 0.0, 0.0}, slots, 6)[2], 0.25 + 1e-13);
    EXPECT_EQ(frame(node, {0.0, 0.0, 1.0, 0.5, 0.0, 0.0}, slots, 6)[2], 0.25 + 1e-13);
}

TEST(WideValueNode, SwitchWithZeroActiveStagesActsAsOne) {
    // Slot 0 is the number of active stages, zero at first.
    std::vector<double> slots{0.0, 0.0, 0.0, 0.5, 0.0, 1.0, 2.0, 0.0, 1.0, 1.0};
    WideValueNode node = WideValueNode::create(28 | (2 << 8), std::vector<float>(10, 0.0f),
                                               [](std::size_t i) { return i == 0; });
    // The clock rises twice, yet the stage in out[1] stays 0, because a single stage has nowhere
    // else to go. Input 5 carries 5.0, so a wrong move would also change the routed value in
    // out[0].
    for (const double clock : {0.0, 1.0, 0.0, 1.0}) {
        const auto out = frame(node, {clock, 0.0, 1.0, 0.0, 0.1 + 1e-12, 5.0}, slots, 6);
        EXPECT_EQ(out[1], 0.0);
        EXPECT_EQ(out[0], (0.1 + 1e-12) * 1.0 * 2.0);
        EXPECT_EQ(out[4], 1.0);
        EXPECT_EQ(out[5], 0.0);
    }
    // Two stages: the clock moves it and the binary64 channel value is routed.
    slots[0] = 2.0;
    // The loop ended with the clock high, so a low frame is needed before the next rise can count.
    frame(node, {0.0, 0.0, 1.0, 0.0, 1.0, 0.3}, slots, 6);
    const auto moved = frame(node, {1.0, 0.0, 1.0, 0.0, 1.0, 0.3}, slots, 6);
    // Stage 1 is now active: out[0] carries 0.3 from input 5, scaled to 0.6, and the marker of the
    // second stage in out[5] goes from 0 to 1.
    EXPECT_EQ(moved[1], 1.0);
    EXPECT_EQ(moved[2], 1.0);
    EXPECT_EQ(moved[0], 0.3 * 1.0 * 2.0);
    EXPECT_EQ(moved[5], 1.0);
}

// The switch through the wide dispatch, built from its row.
TEST(WideValueNode, SwitchRowBuildsTheWideFamily) {
    NodeFixture f = wide_fixture(NodeKind::sequential_switch(2), 6, 6, {0});
    // Parameter 6 supplies the factor in the expected 0.3 * 2.0, as the 2.0 in slot 6 does in the
    // previous test.
    f.set(6, 2.0);
    NodeStorage node = f.build();
    ASSERT_TRUE(std::holds_alternative<WideValueNode>(node.state.payload));
    render_wide(node, {0.0, 0.0, 1.0, 0.0, 1.0, 0.3}, 6);
    const auto moved = render_wide(node, {1.0, 0.0, 1.0, 0.0, 1.0, 0.3}, 6);
    EXPECT_EQ(moved[1], 1.0);
    EXPECT_EQ(moved[0], 0.3 * 2.0);
}

TEST(WideValueNode, CheckpointCopiesTheSameMember) {
    NodeStorage a = wide_fixture(NodeKind::sample_hold(), 2, 1, {1}).build();
    NodeStorage b = wide_fixture(NodeKind::sample_hold(), 2, 1, {1}).build();
    // Node a captures 3.0 and ends with its trigger high, and the checkpoint has to carry both
    // facts.
    render_wide(a, {3.0, 1.0}, 1);
    auto& twin = std::get<WideValueNode>(b.state.payload);
    twin.copy_checkpoint_from(std::get<WideValueNode>(a.state.payload));
    // If only the held value were copied, b would take its first high trigger for a new edge and
    // return 4.0.
    EXPECT_EQ(render_wide(b, {4.0, 1.0}, 1)[0], 3.0); // held, trigger still high
    // A unit delay is a WideValueNode as well, so the C++ type does not rule this copy out; the
    // mismatch is caught at run time and stops the process.
    NodeStorage delay = wide_fixture(NodeKind::unit_delay(), 1, 1, {}).build();
    EXPECT_DEATH(twin.copy_checkpoint_from(std::get<WideValueNode>(delay.state.payload)),
                 "checkpoint wide value family");
}

} // namespace

} // namespace modular_node_inputs_test
