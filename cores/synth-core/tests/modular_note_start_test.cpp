// The note-start and reset treatments of the control nodes: each restart switch, and the
// envelopes' opening when no cable drives their gate.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace modular_note_start_test {

namespace {

using synth_core::envelope::AdsrStage;
using synth_core::envelope::ContourStage;
using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::ContourEnvelopeNode;
using synth_core::modular::nodes::EnvelopeNode;
using synth_core::modular::nodes::InputConnection;
using synth_core::modular::nodes::LfoNode;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::SampleHoldBankNode;
using synth_core::modular::nodes::SlewNode;
using synth_core::modular::nodes::StepSequencerNode;
using synth_core::modular::nodes::TriggerDelayNode;
using synth_core::modular::nodes::WavefolderNode;
using synth_core::modular::patch::LfoShape;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::SlewMode;
using synth_core::testing::NodeFixture;

// Renders frames of rising and falling inputs so that the node's state moves.
void exercise(NodeStorage& node, std::size_t inputs, std::size_t outputs) {
    std::vector<float> in(inputs);
    std::vector<float> out(outputs);
    GraphWorkCounters work;
    for (int frame = 0; frame < 300; ++frame) {
        for (std::size_t i = 0; i < inputs; ++i) {
            // Each input changes its level every 7 frames, and neighbours take turns. Input 0 is
            // 1.0 in frames 0 to 6 and then climbs from 1.75 to 3.25 in frames 7 to 13, so inputs
            // see both edges and slopes.
            in[i] = ((frame / 7 + static_cast<int>(i)) % 2 == 0) ? 1.0f : 0.25f * frame;
        }
        // The LFO is exercised with no inputs at all, so the size must be checked before slot 1 is
        // written.
        if (inputs > 1) {
            in[1] = 1.0f; // run, where a kind has it
        }
        // A failed ASSERT leaves only this function, not the test that called it, and it requires
        // the void return type.
        ASSERT_TRUE(
            NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work));
    }
}

template <class State> const State& state_of(const NodeStorage& node) {
    // std::get throws if the node holds the state of another kind, so a wrong type in a table
    // entry ends the test instead of reading foreign data.
    return std::get<State>(node.state.payload);
}

// Describes one kind for the shared test: how to build it, which parameter slot holds its restart
// switch, and how many inputs and outputs to render with.
struct Case {
    std::string name;
    std::function<NodeFixture()> fixture;
    std::size_t restart_slot;
    std::size_t inputs;
    std::size_t outputs;
    // The state compared before and after, as the kind holds it.
    std::function<bool(const NodeStorage&, const NodeStorage&)> same;
    // Must be false once the node has been exercised, or the test could not tell a restart from a
    // state that never moved.
    std::function<bool(const NodeStorage&)> restarted;
};

template <class State> bool same_state(const NodeStorage& a, const NodeStorage& b) {
    return state_of<State>(a) == state_of<State>(b);
}

TEST(NoteStart, RestartSwitchesDecide) {
    // The starting state is not zero for each kind: the slew must return to 0.5, the value its
    // fixture puts in slot 2.
    const std::vector<Case> cases = {
        {"lfo", [] { return NodeFixture::of(NodeKind::lfo(LfoShape::Sine)).set(0, 7.0); }, 3, 0, 1,
         same_state<LfoNode>,
         [](const NodeStorage& n) { return state_of<LfoNode>(n).phase == 0.0f; }},
        {"wavefolder", [] { return NodeFixture::of(NodeKind::wavefolder()); }, 6, 6, 4,
         same_state<WavefolderNode>,
         [](const NodeStorage& n) {
             return state_of<WavefolderNode>(n).x_prev == 0.0 &&
                    state_of<WavefolderNode>(n).t_prev == 0.0;
         }},
        {"sample-hold bank", [] { return NodeFixture::of(NodeKind::sample_hold_bank(1)); }, 0, 6, 6,
         same_state<SampleHoldBankNode>,
         [](const NodeStorage& n) {
             // Both conditions are needed, because a channel could hold 0 by chance after
             // sampling.
             const auto& bank = state_of<SampleHoldBankNode>(n).bank;
             return !bank.initialised && bank.channels[0].held == 0.0f;
         }},
        {"slew",
         [] { return NodeFixture::of(NodeKind::slew(SlewMode::Linear)).set(0, 100.0).set(2, 0.5); },
         3, 6, 5, same_state<SlewNode>,
         [](const NodeStorage& n) { return state_of<SlewNode>(n).slew.value == 0.5; }},
        {"trigger delay",
         [] { return NodeFixture::of(NodeKind::trigger_delay(1)).set(2, 100.0).set(3, 100.0); }, 1,
         5, 5, same_state<TriggerDelayNode>,
         [](const NodeStorage& n) {
             // The lane is at rest only if no trigger is waiting and no pulse is still running.
             const auto& lane = state_of<TriggerDelayNode>(n).lanes.lanes[0];
             return !lane.pending && lane.pulse_countdown == 0;
         }},
    };
    for (const Case& c : cases) {
        for (const bool on : {false, true}) {
            NodeFixture f = c.fixture();
            // The switch is set before the build because start_note reads it from the controls of
            // the built node.
            f.set(c.restart_slot, on ? 1.0 : 0.0);
            NodeStorage node = f.build();
            exercise(node, c.inputs, c.outputs);
            // A second node driven through the same frames serves as the snapshot of the state
            // before the note starts. This works only while rendering is deterministic, which is
            // asserted next.
            NodeStorage before = f.build();
            exercise(before, c.inputs, c.outputs);
            ASSERT_TRUE(c.same(node, before)) << c.name; // the exercise is deterministic
            ASSERT_FALSE(c.restarted(node)) << c.name;   // and moves the state
            node.state.start_note(f.node, node.controls.values);
            // With the switch off, the whole state must survive the note start unchanged; with it
            // on, the state must differ from the snapshot.
            EXPECT_EQ(c.same(node, before), !on) << c.name;
            EXPECT_EQ(c.restarted(node), on) << c.name;
            // Reset ignores the switch.
            before.state.reset(before.controls.values);
            // This node was never given a note start, so its state was still moved. With the
            // switch at 0, only the reset can have brought it back.
            EXPECT_TRUE(c.restarted(before)) << c.name;
        }
    }
}

TEST(NoteStart, StepSequencerAlwaysReturnsToItsFirstStep) {
    NodeFixture f = NodeFixture::of(NodeKind::step_sequencer()).set(0, 4800.0).set(1, 8.0);
    NodeStorage node = f.build();
    exercise(node, 2, 2);
    // Without this, a sequencer that never left its first step would pass the comparison below.
    ASSERT_NE(state_of<StepSequencerNode>(node).index, 0u);
    node.state.start_note(f.node, node.controls.values);
    // Comparing with a default-constructed node covers the rest of the state too, not just the
    // step index.
    EXPECT_EQ(state_of<StepSequencerNode>(node), StepSequencerNode{});
}

TEST(NoteStart, EnvelopesOpenOnlyWithoutAGateCable) {
    for (const bool cabled : {false, true}) {
        NodeFixture adsr = NodeFixture::of(NodeKind::envelope());
        NodeFixture contour = NodeFixture::of(NodeKind::contour_envelope()).set(9, 1.0);
        // Input 0 is the gate. A default connection is enough, since its mere presence tells
        // start_note that a cable will drive the envelope.
        if (cabled) {
            adsr.node.inputs.assign(1, {InputConnection{}});
            contour.node.inputs.assign(1, {InputConnection{}});
        }
        NodeStorage a = adsr.build();
        NodeStorage c = contour.build();
        a.state.start_note(adsr.node, a.controls.values);
        c.state.start_note(contour.node, c.controls.values);
        // The contour state is reached through a pointer, and this reference is read again after
        // the reset. The reset must therefore work on the object in place and not replace it.
        const auto& envelope = state_of<EnvelopeNode>(a);
        const auto& stages = *state_of<std::unique_ptr<ContourEnvelopeNode>>(c);
        // An uncabled envelope opens at the note start: the ADSR goes straight to Attack, while
        // the contour enters its Delay stage first. A cabled one stays Idle and waits for its
        // gate.
        EXPECT_EQ(envelope.envelope.stage(), cabled ? AdsrStage::Idle : AdsrStage::Attack);
        // The flag is set together with the opening, so the envelope remembers its gate as already
        // high.
        EXPECT_EQ(envelope.previous_gate, !cabled);
        EXPECT_EQ(stages.envelope.stage, cabled ? ContourStage::Idle : ContourStage::Delay);
        // Reset: idle at level 0 with the gate flag cleared.
        a.state.reset(a.controls.values);
        c.state.reset(c.controls.values);
        // The reset takes no node, so it ends in the same idle state whether or not a cable is
        // present.
        EXPECT_EQ(state_of<EnvelopeNode>(a).envelope.stage(), AdsrStage::Idle);
        EXPECT_FALSE(state_of<EnvelopeNode>(a).previous_gate);
        EXPECT_EQ(stages.envelope.stage, ContourStage::Idle);
        EXPECT_EQ(stages.envelope.level, 0.0);
    }
}

} // namespace

} // namespace modular_note_start_test
