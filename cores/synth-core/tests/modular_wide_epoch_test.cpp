// A wide voice's render epochs: unit delays, the wide history ring, the pitch offset, the
// musical transport, failures naming their node, and the carrier's construction.
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/runtime/wide/binary64_carrier.hpp"
#include "synth_core/modular/runtime/wide/transport.hpp"
#include "synth_core/modular/runtime/wide_render/epoch.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/program_fixture.hpp"
#include "synth_core/testing/wide_voice_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace modular_wide_epoch_test {

namespace {

using synth_core::engine::render::EngineRenderError;
using synth_core::instrument::GraphRenderFailure;
using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CompiledNodeKind;
using synth_core::modular::nodes::CompiledTerm;
using synth_core::modular::nodes::DelayRow;
using synth_core::modular::nodes::MomentFrame;
using synth_core::modular::nodes::MomentFrameSource;
using synth_core::modular::nodes::MomentWavetableState;
using synth_core::modular::nodes::NodeLaws;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::StereoFrame;
using synth_core::modular::nodes::TermTiming;
using synth_core::modular::nodes::UnitDelayState;
using synth_core::modular::nodes::WideUnitDelay;
using synth_core::modular::nodes::WideValueNode;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::NumericPrecision;
using synth_core::modular::patch::VoiceMode;
using synth_core::modular::runtime::ModularVoice;
using synth_core::modular::runtime::WideCarrier;
using synth_core::modular::runtime::WideRenderEpoch;
using synth_core::modular::storage::HistoryTap;
using synth_core::modular::storage::ModularProgram;
using synth_core::modular::storage::NodeHistory;
using synth_core::modular::storage::PitchMode;
using synth_core::modular::storage::ProgramInput;
using synth_core::modular::storage::ProgramInputs;
using synth_core::modular::storage::TransportMetadata;
using synth_core::modular::storage::VoiceStoragePlan;
using synth_core::modular::storage::WideTimingPlan;
using synth_core::testing::assembled_wide_voice;
using synth_core::testing::NodeFixture;
using synth_core::testing::planned_wide_voice;
using synth_core::testing::ProgramFixture;

// Drives a wide voice one epoch at a time and checks the order of work inside it. The test writes
// a value into a free signal slot and runs an epoch. The epoch publishes the unit delays,
// evaluates the nodes in order, lets the delays take their new input, and then moves the ring and
// the transport. The returned stereo frame and the carrier's state are compared with worked-out
// values. A node failure ends the epoch before the later steps. Further tests check the carrier's
// allocations against its plan and the stops on mismatched parts.
constexpr double NAN64 = std::numeric_limits<double>::quiet_NaN();
constexpr double INF64 = std::numeric_limits<double>::infinity();
const VoiceMode POLY{VoiceMode::Polyphonic{}};
const VoiceMode MONO{VoiceMode::Monophonic{}};

// It follows the output pair in slots 2 and 3 and is the last of the five carrier signals.
constexpr uint64_t FEED = 4; // a signal slot no node writes: the test feeds the graph there

// Makes an input with a single term that reads the given slot. The other fields of the term keep
// their defaults.
ProgramInput from(uint64_t source) {
    CompiledTerm term;
    term.source = source;
    return {{term}, 0, 0};
}

// The fixture is taken by value, so the caller's copy stays as it was. Slot ranges are chosen by
// hand here and must not overlap.
NodeFixture placed(NodeFixture fixture, uint32_t offset, uint32_t count) {
    fixture.node.output_offset = offset;
    fixture.node.output_count = count;
    return fixture;
}

// Slots: 0 the wide unit delay, 1 the binary32 unit delay, 2 and 3 the output pair, 4 fed by
// the test. Both delays take the fed slot; the output node (gain 1, balance 0) reads them.
ModularProgram delay_program() {
    NodeLaws wide;
    // This law alone separates the two delays: it makes the first one a binary64 value node, while
    // the second keeps its binary32 state.
    wide.signal_law = NumericPrecision::Binary64;
    NodeFixture output = NodeFixture::of(NodeKind::output());
    output.set(0, 1.0).set(1, 0.0);
    ProgramFixture fixture = ProgramFixture::of(
        {placed(NodeFixture::of(NodeKind::unit_delay(), wide), 0, 1),
         placed(NodeFixture::of(NodeKind::unit_delay()), 1, 1), placed(output, 2, 2)});
    ModularProgram& program = fixture.program;
    // Both delays read the same slot, so a difference between left and right can come only from
    // their precision.
    program.nodes[0].inputs = ProgramInputs({from(FEED)});
    program.nodes[1].inputs = ProgramInputs({from(FEED)});
    program.nodes[2].inputs = ProgramInputs({from(0), from(1)});
    program.nodes[2].wide_count = 2;
    // Only the output node is evaluated in order. The delays are listed apart because an epoch
    // handles them twice, publishing before the nodes run and taking input after.
    program.evaluation_order = {2};
    program.unit_delays = {0, 1};
    program.output_node = 2;
    program.wide_carrier = true;
    // Counts the four slots the nodes write and the fed one.
    program.carrier_signals = 5;
    // The scratch space must fit the node with the most inputs, here the output node with two.
    program.carrier_inputs = 2;
    return program;
}

// The timed form of the same graph: sections of 8, the gate recorded at 0 and the fed slot
// (tapped after the first delay is published) at 8. The output's left input is the gate
// three epochs late, its right input the fed slot one epoch late.
ModularProgram timed_program() {
    ModularProgram program = delay_program();
    CompiledTerm term;
    term.source = FEED;
    // The left input has no term and falls back to its default source, while the right one reads
    // the fed slot directly instead of through a delay.
    program.nodes[2].inputs = ProgramInputs({ProgramInput{{}, 2, 0}, ProgramInput{{term}, 0, 0}});
    TransportMetadata metadata;
    metadata.gate_slot = true;
    metadata.gate_offset = 0;
    metadata.section = 8;
    // Two sections of 8 make 16: the gate uses entries 0 to 7 and the fed slot entries 8 to 15.
    metadata.total = 16;
    metadata.nodes.resize(3);
    metadata.nodes[0].taps = {HistoryTap{FEED, 8}};
    metadata.nodes[0].rows = {DelayRow{{TermTiming{0, 0}}, 0}};
    metadata.nodes[1].rows = {DelayRow{{TermTiming{0, 0}}, 0}};
    // The first row delays the default source by 3. The second reads the section at offset 8, one
    // epoch back.
    metadata.nodes[2].rows = {DelayRow{{}, 3}, DelayRow{{TermTiming{8, 1}}, 0}};
    program.transport = metadata;
    // The entry count has to equal the metadata total of 16, or the carrier refuses to be built.
    program.timing = WideTimingPlan{16, 0};
    return program;
}

// Both std::get calls throw on a different type, so this works only while node 0 is the wide
// delay.
double wide_held(const ModularVoice& voice) {
    return std::get<WideUnitDelay>(std::get<WideValueNode>(voice.nodes[0].state.payload).law).value;
}
// The binary32 counterpart, valid only while node 1 holds plain unit delay state.
float narrow_held(const ModularVoice& voice) {
    return std::get<UnitDelayState>(voice.nodes[1].state.payload).held;
}

// Each epoch returns what the delays took in the one before. Finite input is limited to ±1e6, but
// NaN and infinity become 0, so -infinity does not end up at -1e6.
TEST(WideRenderEpoch, UnitDelaysPublishWhatTheyTookOnTheNextEpoch) {
    ModularVoice voice = planned_wide_voice(delay_program());
    ASSERT_EQ(voice.nodes[0].state.kind, CompiledNodeKind::WideValue);
    ASSERT_EQ(voice.nodes[1].state.kind, CompiledNodeKind::UnitDelay);
    struct Step {
        double fed;
        double wide; // what the wide delay holds after the epoch
        float narrow;
    };
    // The value 0.1 has no exact binary form, so it shows the precision kept: the wide delay holds
    // the double and the narrow one the rounded float.
    const std::array<Step, 5> steps{{{2e6, 1e6, 1e6f},
                                     {NAN64, 0.0, 0.0f},
                                     {0.1, 0.1, 0.1f},
                                     {-INF64, 0.0, 0.0f},
                                     {-3e6, -1e6, -1e6f}}};
    GraphWorkCounters counters;
    StereoFrame previous{}; // a new voice's delays publish 0
    // The count spans all five epochs and the checks between them, not just the first epoch.
    base_core::testing::CountAllocations counter;
    for (const Step& step : steps) {
        voice.wide_carrier->signals[FEED] = step.fed;
        const auto frame = WideRenderEpoch::run(voice, counters);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(*frame, previous) << step.fed;
        EXPECT_EQ(wide_held(voice), step.wide) << step.fed;
        EXPECT_EQ(narrow_held(voice), step.narrow) << step.fed;
        // The frame is made of floats, so the wide value is rounded here in the same way before it
        // is compared.
        previous = {static_cast<float>(step.wide), step.narrow};
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

// With nothing to evaluate, the frame is simply whatever lies in slots 2 and 3, rounded to float.
// The transport moves only when the voice has a musical clock.
TEST(WideRenderEpoch, EmptyGraphReadsTheOutputSlotsAndKeepsTheTransport) {
    ModularProgram program = delay_program();
    program.evaluation_order.clear();
    program.unit_delays.clear();
    for (const bool clock : {false, true}) {
        ModularVoice voice = planned_wide_voice(program);
        voice.has_musical_clock = clock;
        GraphWorkCounters counters;
        EXPECT_EQ(WideRenderEpoch::run(voice, counters), (StereoFrame{0.0f, 0.0f}));
        voice.wide_carrier->signals[2] = 0.1;
        voice.wide_carrier->signals[3] = -2.5;
        EXPECT_EQ(WideRenderEpoch::run(voice, counters), (StereoFrame{0.1f, -2.5f}));
        // Two epochs ran, so the clocked voice counts 2 and the other stays at 0.
        EXPECT_EQ(voice.transport.frames_since_anchor, clock ? 2u : 0u);
        // No node ran, so no work may have been counted.
        EXPECT_EQ(counters, GraphWorkCounters{});
    }
}

// An active offset may be dropped only when it is zero, settled and not needed by the pitch mode.
// The second row differs from the first only in its mode, the third only in its offset.
TEST(WideRenderEpoch, PitchOffsetTurnsOffOnlyAtRestUnderEqualTemperament) {
    struct Case {
        PitchMode pitch_mode;
        double offset;
        bool active_after;
    };
    const std::array<Case, 3> cases{{{PitchMode::EqualTempered, 0.0, false},
                                     {PitchMode::KeyTable, 0.0, true},
                                     {PitchMode::EqualTempered, 0.5, true}}};
    for (const Case& c : cases) {
        ModularProgram program = delay_program();
        program.pitch_mode = c.pitch_mode;
        ModularVoice voice = planned_wide_voice(program);
        voice.pitch_offset = c.offset;
        // The smoother starts at the offset itself, so it is already at rest and cannot be what
        // keeps the offset active.
        voice.pitch_offset_smoother =
            filter_core::smoothing::SmoothedParameter::create(c.offset, 5.0, 48000.0);
        voice.pitch_offset_active = true;
        GraphWorkCounters counters;
        ASSERT_TRUE(WideRenderEpoch::run(voice, counters).has_value());
        EXPECT_EQ(voice.pitch_offset_active, c.active_after)
            << static_cast<int>(c.pitch_mode) << c.offset;
    }
}

// The ring lets an input read earlier epochs. At step 4 the left side gives the gate of step 1,
// which is on, and the right side the value fed at step 3, 0.25 × 4 = 1.
TEST(WideRenderEpoch, TimedEpochRecordsTheGateFirstAndMovesTheRingEveryEpoch) {
    ModularVoice voice = planned_wide_voice(timed_program());
    ASSERT_TRUE(voice.wide_carrier->history.has_value());
    voice.has_musical_clock = true;
    // Ten steps run past the section of 8, so entries 0 and 1 are written a second time.
    const std::array<bool, 10> gates{false, true,  true,  true, true,
                                     false, false, false, true, true};
    GraphWorkCounters counters;
    base_core::testing::CountAllocations counter;
    for (std::size_t step = 0; step < gates.size(); ++step) {
        voice.gate = gates[step];
        voice.wide_carrier->signals[FEED] = 0.25 * static_cast<double>(step + 1);
        const auto frame = WideRenderEpoch::run_timed(voice, counters);
        ASSERT_TRUE(frame.has_value());
        // Before step 3 there is no gate that old, and the ring still holds its initial zeros.
        const float late_gate = step >= 3 && gates[step - 3] ? 1.0f : 0.0f;
        const float late_feed = step >= 1 ? 0.25f * static_cast<float>(step) : 0.0f;
        EXPECT_EQ(*frame, (StereoFrame{late_gate, late_feed})) << step;
        // The position already points to the next epoch: after step 7 it is 8 mod 8 = 0.
        EXPECT_EQ(voice.wide_carrier->history->position, (step + 1) % 8) << step;
        // The gate was recorded at this epoch's position before the output node read it.
        EXPECT_EQ(voice.wide_carrier->history->values[step % 8], gates[step] ? 1.0 : 0.0);
    }
    EXPECT_EQ(voice.transport.frames_since_anchor, gates.size());
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

// Quality 2 stands for four sub-steps per frame. Each call to run_timed is one of them, so the
// caller has to repeat it.
TEST(WideRenderEpoch, QualityFourEpochsMoveRingAndTransportByFour) {
    ModularProgram program = timed_program();
    program.quality = 2;
    ModularVoice voice = planned_wide_voice(program);
    voice.has_musical_clock = true;
    voice.transport.frames_since_anchor = 10;
    // Starting at 6 forces a wrap within the four sub-steps: 6 + 4 = 10, and 10 mod 8 = 2.
    voice.wide_carrier->history->position = 6;
    GraphWorkCounters counters;
    for (int sub_step = 0; sub_step < 4; ++sub_step) {
        ASSERT_TRUE(WideRenderEpoch::run_timed(voice, counters).has_value());
    }
    EXPECT_EQ(voice.transport.frames_since_anchor, 14u);
    EXPECT_EQ(voice.wide_carrier->history->position, 2u); // wrapped in its section of 8
}

// The frame counter must not overflow. When it is full, its frames are turned into beats, and
// counting starts again with the current epoch as 1.
TEST(WideRenderEpoch, TransportFoldsFramesAtTheLargestCount) {
    ModularVoice voice = planned_wide_voice(delay_program());
    voice.has_musical_clock = true;
    voice.transport.frames_since_anchor = ~synth_core::instrument::MusicalTransport::Frames{0};
    voice.transport.tempo = 90.0;
    voice.transport.sample_rate = 96000.0;
    voice.transport.beat_position = 3.0;
    GraphWorkCounters counters;
    ASSERT_TRUE(WideRenderEpoch::run(voice, counters).has_value());
    EXPECT_EQ(voice.transport.frames_since_anchor, 1u);
    // One frame is 90 / (96000 × 60) = 1 / 64000 of a beat. The largest count, one below 2^128,
    // rounds to 2^128 as a double, hence the exact comparison.
    EXPECT_EQ(voice.transport.beat_position, 3.0 + 0x1p128 * 90.0 / (96000.0 * 60.0));
    voice.transport.flag = 0; // stopped: frames stay
    ASSERT_TRUE(WideRenderEpoch::run(voice, counters).has_value());
    EXPECT_EQ(voice.transport.frames_since_anchor, 1u);
}

// A checked source whose bank failed: every frame fails.
class FailingSource : public MomentFrameSource {
public:
    float source_rate() const noexcept override { return 48000.0f; }
    double bank_rate() const noexcept override { return 32.0 * 48000.0; }
    // Reports the failure whenever it is asked. The frame source is otherwise usable, so this
    // answer alone must stop the epoch.
    std::optional<synth_core::phase_reconstruction::WavetablePreparationFailure>
    bank_failure() const noexcept override {
        return synth_core::phase_reconstruction::WavetablePreparationFailure::ReaderPreparation;
    }
    std::expected<MomentFrame, synth_core::phase_reconstruction::ReconstructionError>
    render_frame(const synth_core::phase_reconstruction::SourceControls&) noexcept override {
        // Returns a good frame, so the failure the test expects cannot have come from rendering.
        return MomentFrame{0.5, {}};
    }
    void restart(double) noexcept override {}
    void copy_checkpoint_from(const MomentFrameSource&) noexcept override {}
};

// A failing node must leave the voice as if the epoch had not ended: delay input, ring position
// and transport stay, while slots written before the failure keep their new values.
TEST(WideRenderEpoch, DispatchFailureNamesTheNodeAndStopsTheEpoch) {
    // The timed graph with a checked wavetable (id 9, slot 5) third in the order, after the
    // output node and the binary32 delay evaluated as an ordinary node.
    ModularProgram program = timed_program();
    program.nodes[1].compiled.output_offset = 1;
    // Adds slot 5 for the wavetable's output.
    program.carrier_signals = 6;
    // The wavetable has five inputs, more than the output node, so the scratch space grows from 2
    // to 5.
    program.carrier_inputs = 5;
    synth_core::modular::storage::ProgramNode moment;
    moment.id = 9;
    moment.compiled.output_offset = 5;
    moment.compiled.output_count = 1;
    moment.inputs = ProgramInputs(std::vector<ProgramInput>(5));
    moment.wide_count = 1;
    program.nodes.push_back(moment);
    // The history needs an entry for the new node, with one row for each of its five inputs.
    program.transport->nodes.push_back(NodeHistory{std::vector<DelayRow>(5), {}});
    // Node 1 moves from the delay list into the order, so only node 0 is still published and
    // captured. The failing node comes last, after two nodes that must run.
    program.evaluation_order = {2, 1, 3};
    program.unit_delays = {0};

    std::vector<NodeStorage> nodes;
    for (std::size_t i = 0; i < 3; ++i) {
        NodeFixture fixture;
        fixture.node = program.nodes[i].compiled;
        fixture.values = program.nodes[i].values;
        nodes.push_back(fixture.build());
    }
    // This node's storage is put together by hand, because the failing source has to be placed
    // inside its state.
    NodeStorage wavetable;
    wavetable.controls.values = {1.0f, 0.0f, 0.0f, 0.5f, 0.25f, 0.0f, 0.0f, 2.0f};
    wavetable.state.kind = CompiledNodeKind::Wavetable;
    wavetable.state.payload = MomentWavetableState{{}, std::make_unique<FailingSource>()};
    nodes.push_back(std::move(wavetable));

    // The carrier is also built by hand. Its sizes must follow the numbers set in the program: 6
    // signals and 5 inputs.
    auto carrier = std::make_unique<WideCarrier>();
    carrier->signals.assign(6, 0.0);
    carrier->input_scratch.assign(5, 0.0);
    carrier->binary32_inputs.assign(5, 0.0f);
    carrier->binary32_outputs.assign(2, 0.0f);
    carrier->history =
        synth_core::modular::runtime::WideTransport::create_ring(*program.transport, 16, 16, 8);
    // The voice takes over the nodes and the carrier, so from here on they are reached only
    // through it.
    ModularVoice voice = assembled_wide_voice(program, std::move(nodes), std::move(carrier));
    voice.has_musical_clock = true;
    voice.wide_carrier->signals[FEED] = 0.75;
    // The held 0.5 differs from the fed 0.75, which later tells a published value from a captured
    // one.
    std::get<WideUnitDelay>(std::get<WideValueNode>(voice.nodes[0].state.payload).law).value = 0.5;

    GraphWorkCounters counters;
    const auto frame = WideRenderEpoch::run_timed(voice, counters);
    ASSERT_FALSE(frame.has_value());
    GraphRenderFailure expected;
    expected.outcome = GraphRenderFailure::NODE;
    // The failure carries the node's id, 9, and not its index in the program, 3.
    expected.node = 9;
    expected.error_kind = EngineRenderError{EngineRenderError::WavetablePreparation{4}}.kind();
    EXPECT_EQ(frame.error(), expected);
    EXPECT_EQ(wide_held(voice), 0.5); // not captured
    // Transport and ring move only at the end of a complete epoch.
    EXPECT_EQ(voice.transport.frames_since_anchor, 0u);
    EXPECT_EQ(voice.wide_carrier->history->position, 0u);
    // The nodes before the failure ran: the delay was published and the output node read it.
    EXPECT_EQ(voice.wide_carrier->signals[0], 0.5);
    // The tap stored the fed slot at offset 8, position 0. An unfinished epoch can therefore have
    // written to the ring without moving it.
    EXPECT_EQ(voice.wide_carrier->history->values[8], 0.75);
}

// All four pairings of voice mode and timing are checked, because the glide and the ring each add
// their own storage to the plan.
TEST(WideCarrier, CreateAllocatesExactlyThePlannedShape) {
    for (const VoiceMode& mode : {POLY, MONO}) {
        for (const bool timed : {false, true}) {
            ModularProgram program = timed ? timed_program() : delay_program();
            const bool mono = !mode.is_polyphonic();
            // The compiled tag has to follow the mode given to the plan: 3 for no glide, 0 for a
            // monophonic voice.
            program.compiled_voice_mode.tag = mono ? 0 : 3; // a monophonic voice glides
            const auto plan = VoiceStoragePlan::compute(program, 48000.0f, 1, mode);
            ASSERT_TRUE(plan.has_value());
            // The plan is computed before counting starts, so its own storage is left out.
            base_core::testing::CountAllocations counter;
            const std::unique_ptr<WideCarrier> carrier =
                WideCarrier::create(program, *plan, 48000.0f);
            const auto counts = counter.counts();
            EXPECT_EQ(counts.bytes, plan->wide_carrier.bytes) << timed;
            EXPECT_EQ(counts.allocations, plan->wide_carrier.allocations) << timed;
            EXPECT_EQ(carrier->signals, std::vector<double>(5, 0.0));
            EXPECT_EQ(carrier->input_scratch, std::vector<double>(2, 0.0));
            EXPECT_EQ(carrier->binary32_inputs.size(), 2u);
            EXPECT_EQ(carrier->binary32_outputs.size(), 2u);
            EXPECT_EQ(carrier->history.has_value(), timed);
            EXPECT_EQ(carrier->pitch.glide != nullptr, mono);
            if (timed) {
                EXPECT_EQ(carrier->history->values, std::vector<double>(16, 0.0));
                // The mask is the section length less one, 8 - 1 = 7. Positions wrap by a bitwise
                // and, which works only for a section that is a power of two.
                EXPECT_EQ(carrier->history->mask, 7u);
            }
        }
    }
}

// The plan stays as computed from the timed program. Each check changes one field in a fresh copy
// of that program, so each message belongs to one disagreement.
TEST(WideCarrierDeathTest, PlanAndProgramMustAgree) {
    const ModularProgram program = timed_program();
    const VoiceStoragePlan plan = *VoiceStoragePlan::compute(program, 48000.0f, 1, POLY);
    ModularProgram narrow = program;
    narrow.wide_carrier = false;
    EXPECT_DEATH((void)WideCarrier::create(narrow, plan, 48000.0f), "compiled wide carrier domain");
    ModularProgram untimed = program;
    untimed.transport.reset();
    EXPECT_DEATH((void)WideCarrier::create(untimed, plan, 48000.0f), "wide timing plan");
    ModularProgram wider = program;
    wider.carrier_signals = 6;
    EXPECT_DEATH((void)WideCarrier::create(wider, plan, 48000.0f), "planned wide signal count");
    ModularProgram more_inputs = program;
    more_inputs.carrier_inputs = 3;
    EXPECT_DEATH((void)WideCarrier::create(more_inputs, plan, 48000.0f),
                 "planned wide input count");
    ModularProgram longer = program;
    // The plan was made for 16 entries, so a program that asks for 32 would not fit its ring.
    longer.timing->entries = 32;
    EXPECT_DEATH((void)WideCarrier::create(longer, plan, 48000.0f), "planned wide ring length");
    ModularProgram resectioned = program;
    // The total stays at 16. Only the section differs, so a matching ring length is not enough.
    resectioned.transport->section = 4;
    EXPECT_DEATH((void)WideCarrier::create(resectioned, plan, 48000.0f),
                 "planned wide ring section");
}

TEST(WideRenderEpochDeathTest, BrokenInvariantsStop) {
    ModularVoice voice = planned_wide_voice(delay_program());
    GraphWorkCounters counters;
    // This program has no timing, so its carrier has no ring for a timed epoch to use.
    EXPECT_DEATH((void)WideRenderEpoch::run_timed(voice, counters), "wide transport");
    // Without a carrier there are no signals to read, so even the untimed epoch has to stop.
    voice.wide_carrier.reset();
    EXPECT_DEATH((void)WideRenderEpoch::run(voice, counters), "construction bound wide graph");
}

} // namespace

} // namespace modular_wide_epoch_test
