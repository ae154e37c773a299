// A modular voice's note start and reset: pitch, velocity and gate, which smoothers snap, each
// node kind's start against its reset, the wide value family, the precise pitch back at 440 Hz,
// a key the program does not map, and no allocation on either path.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/hand_built_voice.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/program_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace modular_voice_start_test {

namespace {

using synth_core::envelope::AdsrEnvelope;
using synth_core::envelope::AdsrStage;
using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::ControlSequencerNode;
using synth_core::modular::nodes::EnvelopeNode;
using synth_core::modular::nodes::FunctionGeneratorNode;
using synth_core::modular::nodes::InputConnection;
using synth_core::modular::nodes::LfoNode;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::OscillatorNode;
using synth_core::modular::nodes::SampleHoldBankNode;
using synth_core::modular::nodes::SequentialSwitch;
using synth_core::modular::nodes::SequentialSwitchNode;
using synth_core::modular::nodes::ShapedNoise;
using synth_core::modular::nodes::SlewNode;
using synth_core::modular::nodes::WideSampleHold;
using synth_core::modular::nodes::WideUnitDelay;
using synth_core::modular::nodes::WideValueNode;
using synth_core::modular::patch::FunctionMode;
using synth_core::modular::patch::LfoShape;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::SlewMode;
using synth_core::modular::patch::Waveform;
using synth_core::modular::performance::PerformanceSignals;
using synth_core::modular::runtime::GraphReturn;
using synth_core::modular::runtime::KernelReturn;
using synth_core::modular::runtime::ModularVoice;
using synth_core::modular::runtime::OversamplerReturn;
using synth_core::modular::runtime::WideCarrier;
using synth_core::modular::runtime::WideGlide;
using synth_core::modular::storage::ModularProgram;
using synth_core::testing::hand_built_voice;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;

// A four-channel sequential switch with its four control ports, a cable on its clock.
NodeFixture switch_fixture() {
    NodeFixture f = NodeFixture::of(NodeKind::sequential_switch(4));
    f.node.input_count = 8;
    f.node.inputs.resize(8);
    // One default connection is enough to make port 0 count as cabled; the other seven lists stay
    // empty.
    f.node.inputs[0] = {synth_core::modular::nodes::InputConnection{}};
    return f;
}

constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();

// Returns a reference into the node, so it shows later changes too; a test that needs the old
// state must copy it. std::get throws if the node holds another state type.
template <class State> const State& state_of(const NodeStorage& node) {
    return std::get<State>(node.state.payload);
}

// Renders frames of rising and falling inputs so that the node's state moves.
void exercise(NodeStorage& node, std::size_t inputs, std::size_t outputs, int frames = 300) {
    std::vector<float> in(inputs);
    std::vector<float> out(outputs);
    GraphWorkCounters work;
    for (int frame = 0; frame < frames; ++frame) {
        for (std::size_t i = 0; i < inputs; ++i) {
            // Inputs swap between 1 and a rising ramp every seven frames, with neighbours in
            // opposite phase. At frame 8, input 0 has 8 / 7 = 1, which is odd, and gets 0.25 * 8 =
            // 2. Nothing here is random, so two equal nodes given the same frame count end in the
            // same state.
            in[i] = ((frame / 7 + static_cast<int>(i)) % 2 == 0) ? 1.0f : 0.25f * frame;
        }
        // Input 1 is held at 1 throughout, replacing the pattern written just above.
        if (inputs > 1) {
            in[1] = 1.0f;
        }
        // A failed ASSERT leaves only this helper; the calling test records the failure and
        // carries on.
        ASSERT_TRUE(
            NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work));
    }
}

// The order matters: tests reach the oscillator, LFO, envelope and slew by the indexes 0 to 3, and
// VoiceBits reads their states from these fixed places. The start phase 0.25, the rate 7 and the
// slew's 0.5 are the values that later checks expect back.
std::vector<NodeFixture> small_patch() {
    return {NodeFixture::oscillator(Waveform::Saw, 0).set(5, 0.25),
            NodeFixture::of(NodeKind::lfo(LfoShape::Sine)).set(0, 7.0),
            NodeFixture::of(NodeKind::envelope()),
            NodeFixture::of(NodeKind::slew(SlewMode::Linear)).set(0, 100.0).set(2, 0.5)};
}

TEST(VoiceNoteStart, PitchVelocityAndGateFollowTheStart) {
    struct Case {
        uint8_t key;
        float bend;
        float velocity;
        float pitch;
        double bend_semitones;
        float played_velocity;
    };
    // Keys stop at 127, velocity is held to 0..1 and a NaN velocity becomes 0. Bend arrives in
    // cents: 12000 would be 120 semitones, is limited to 96 and puts key 60 at 156, while -50
    // gives 59.5. A NaN bend counts as none.
    const std::vector<Case> cases = {
        {60, 0.0f, 0.5f, 60.0f, 0.0, 0.5f},        {200, 0.0f, 1.5f, 127.0f, 0.0, 1.0f},
        {60, 12000.0f, NAN32, 156.0f, 96.0, 0.0f}, {60, -50.0f, -1.0f, 59.5f, -0.5, 0.0f},
        {60, NAN32, 0.25f, 60.0f, 0.0, 0.25f},
    };
    for (const Case& c : cases) {
        ModularVoice voice = hand_built_voice(small_patch());
        // The voice is left mid-fade at a low gain, so the checks below show that a start cancels
        // the fade and restores full gain.
        voice.fading = true;
        voice.fade_gain = 0.1f;
        voice.sounded = true;
        voice.start_note(c.key, c.bend, c.velocity, std::nullopt);
        const uint8_t k = std::min<uint8_t>(c.key, 127);
        EXPECT_EQ(voice.pitch, c.pitch) << int(c.key) << " " << c.bend;
        EXPECT_EQ(voice.bend, c.bend_semitones);
        EXPECT_EQ(voice.velocity, c.played_velocity);
        // The frequency is the table entry of the clamped key without the bend, which is kept
        // apart in voice.bend.
        EXPECT_EQ(voice.key_frequency, voice.program->key_frequencies[k]);
        EXPECT_TRUE(voice.gate);
        EXPECT_FALSE(voice.fading);
        EXPECT_FALSE(voice.sounded);
        EXPECT_EQ(voice.fade_gain, 1.0f);
        EXPECT_EQ(voice.envelope.stage(), AdsrStage::Attack);
        EXPECT_EQ(voice.note_serial, 1u);
        EXPECT_TRUE(voice.note_serial_valid);
    }
}

TEST(VoiceNoteStart, SerialCountsStartsAndRemembersAWrap) {
    ModularVoice voice = hand_built_voice(small_patch());
    // One below the largest value: the first start reaches the maximum, the second wraps to 0 and
    // clears the valid flag.
    voice.note_serial = ~uint64_t{0} - 1;
    voice.start_note(60, 0.0f, 1.0f, std::nullopt);
    EXPECT_EQ(voice.note_serial, ~uint64_t{0});
    EXPECT_TRUE(voice.note_serial_valid);
    voice.start_note(60, 0.0f, 1.0f, std::nullopt);
    EXPECT_EQ(voice.note_serial, 0u);
    EXPECT_FALSE(voice.note_serial_valid);
    voice.start_note(60, 0.0f, 1.0f, std::nullopt);
    EXPECT_EQ(voice.note_serial, 1u);
    // Counting goes on after the wrap but the flag stays false, because from then on a serial may
    // repeat one handed out earlier.
    EXPECT_FALSE(voice.note_serial_valid);
}

// A control whose smoother is mid-glide, the level smoother likewise; a voice still sounding
// (releasing, or idle with a return tail) keeps both, a fresh one snaps them.
TEST(VoiceNoteStart, SmoothersSnapOnlyOnAFreshVoice) {
    enum class Before { Idle, Releasing, IdleWithTail };
    for (const Before before : {Before::Idle, Before::Releasing, Before::IdleWithTail}) {
        ModularVoice voice = hand_built_voice(small_patch());
        NodeStorage& lfo = voice.nodes[1];
        lfo.controls.binary32[0].target = 2.0f; // the rate, gliding from 7 Hz
        lfo.controls.activate(0);
        voice.level.current = 0.1f;
        voice.pitch_offset_smoother.current = 0.0;
        // One sample is run between gate on and gate off, so the release begins from an envelope
        // that has already been running.
        if (before == Before::Releasing) {
            voice.envelope.gate_on();
            voice.envelope.next_sample();
            voice.envelope.gate_off();
        } else if (before == Before::IdleWithTail) {
            // The envelope is idle here, but ten samples of return tail are still pending, which
            // is enough for the voice to count as sounding.
            KernelReturn kernel;
            kernel.tail_counter = 10;
            voice.graph_return = std::make_unique<GraphReturn>(GraphReturn{std::move(kernel)});
        }
        voice.start_note(64, 0.0f, 1.0f, std::nullopt);
        const bool fresh = before == Before::Idle;
        // Each comparison is itself compared with fresh, so one line covers both outcomes: a fresh
        // voice must sit on the target, a sounding one must not have jumped there. A jump in a
        // voice that is still heard would be a click.
        EXPECT_EQ(lfo.controls.binary32[0].current == 2.0f, fresh);
        EXPECT_EQ(lfo.controls.values[0] == 2.0f, fresh);
        // 0.8 is the level target and 0.5 the pitch offset target of the hand-built voice; both
        // currents were moved away from them above.
        EXPECT_EQ(voice.level.current == 0.8f, fresh);
        EXPECT_EQ(voice.pitch_offset_smoother.current == 0.5, fresh);
        EXPECT_EQ(voice.envelope.stage(), AdsrStage::Attack);
    }
}

TEST(VoiceNoteStart, OscillatorPhaseRestartsOnlyWhereItsSwitchAsks) {
    for (const bool restart : {false, true}) {
        // Slot 5 holds the start phase and slot 6 the restart switch. The second argument picks
        // the law: 0 keeps its state in binary32, 1 in accurate.
        std::vector<NodeFixture> nodes = {
            NodeFixture::oscillator(Waveform::Saw, 0).set(5, 0.25).set(6, restart ? 1.0 : 0.0),
            NodeFixture::oscillator(Waveform::Triangle, 1)
                .set(5, -0.75)
                .set(6, restart ? 1.0 : 0.0)};
        ModularVoice voice = hand_built_voice(nodes);
        for (NodeStorage& node : voice.nodes) {
            exercise(node, 4, 1, 37);
        }
        // Copies, not references, because start_note changes the node's state in place and the old
        // state is needed for the comparison.
        const OscillatorNode moved = state_of<OscillatorNode>(voice.nodes[0]);
        const OscillatorNode moved_accurate = state_of<OscillatorNode>(voice.nodes[1]);
        // Guards the test itself: if the rendering happened to end on the start phase, a restart
        // could not be told from no restart.
        ASSERT_NE(moved.binary32.phase, 0.25f);
        voice.start_note(60, 0.0f, 1.0f, std::nullopt);
        const OscillatorNode& binary32 = state_of<OscillatorNode>(voice.nodes[0]);
        const OscillatorNode& accurate = state_of<OscillatorNode>(voice.nodes[1]);
        if (restart) {
            EXPECT_EQ(binary32.binary32.phase, 0.25f); // a quarter cycle
            EXPECT_EQ(binary32.binary32.triangle_state, 0.0f);
            // -0.75 wraps to 0.25 of the accurate law's period (the rate).
            EXPECT_EQ(accurate.accurate.position.high + accurate.accurate.position.low,
                      0.25 * accurate.accurate.period);
        } else {
            // With the switch off, the whole oscillator state must survive, not just the phase.
            EXPECT_EQ(binary32, moved);
            EXPECT_EQ(accurate, moved_accurate);
        }
        // A reset restarts the phases whatever the switch says.
        exercise(voice.nodes[0], 4, 1, 11);
        voice.reset();
        EXPECT_EQ(state_of<OscillatorNode>(voice.nodes[0]).binary32.phase, 0.25f);
    }
}

TEST(VoiceNoteStart, EnvelopeNodeWithAGateCableStaysShut) {
    for (const bool cabled : {false, true}) {
        std::vector<NodeFixture> nodes = small_patch();
        if (cabled) {
            // A single connection on port 0 hands the gate over to the cable, so the note start
            // must not open this envelope.
            nodes[2].node.inputs.assign(1, {InputConnection{}});
        }
        ModularVoice voice = hand_built_voice(nodes);
        voice.start_note(60, 0.0f, 1.0f, std::nullopt);
        const EnvelopeNode& envelope = state_of<EnvelopeNode>(voice.nodes[2]);
        EXPECT_EQ(envelope.envelope.stage(), cabled ? AdsrStage::Idle : AdsrStage::Attack);
        // With a cable the remembered gate stays low, so the first high value arriving there still
        // counts as a rising edge. Without one, the note start itself has raised the gate.
        EXPECT_EQ(envelope.previous_gate, !cabled);
    }
}

// Everything a start could touch, bit for bit.
struct VoiceBits {
    // Scalars are kept as bit patterns, so a NaN equals itself and -0 differs from +0, neither of
    // which holds for plain floating-point comparison.
    std::vector<uint64_t> words;
    std::vector<std::vector<float>> values;
    std::vector<OscillatorNode> oscillators;
    LfoNode lfo;
    std::vector<uint64_t> envelope_node;
    SlewNode slew;
    PerformanceSignals performance;

    // Takes a snapshot by value, so it stays as it was while the voice goes on. It expects the
    // node order of small_patch; another type at index 0, 1, 2 or 3 makes state_of throw.
    static VoiceBits of(const ModularVoice& v) {
        VoiceBits b;
        const auto& env = state_of<EnvelopeNode>(v.nodes[2]).envelope;
        b.words = {v.note_serial,
                   v.note_serial_valid,
                   v.sounded,
                   v.gate,
                   v.fading,
                   std::bit_cast<uint32_t>(v.pitch),
                   std::bit_cast<uint32_t>(v.velocity),
                   std::bit_cast<uint32_t>(v.fade_gain),
                   std::bit_cast<uint64_t>(v.key_frequency),
                   std::bit_cast<uint64_t>(v.bend),
                   std::bit_cast<uint32_t>(v.level.current),
                   std::bit_cast<uint64_t>(v.pitch_offset_smoother.current),
                   static_cast<uint64_t>(v.envelope.stage()),
                   std::bit_cast<uint64_t>(v.envelope.level())};
        b.envelope_node = {static_cast<uint64_t>(env.stage()),
                           std::bit_cast<uint64_t>(env.level())};
        // Only the current control values are captured; the smoothers' targets are not part of the
        // comparison.
        for (const NodeStorage& n : v.nodes) {
            b.values.push_back(n.controls.values);
        }
        b.oscillators = {state_of<OscillatorNode>(v.nodes[0])};
        b.lfo = state_of<LfoNode>(v.nodes[1]);
        b.slew = state_of<SlewNode>(v.nodes[3]);
        b.performance = v.performance;
        return b;
    }
    // Both sides must be snapshots of voices with the same node list, since control values are
    // paired by index. Values are compared by their bits, while the node states use their own
    // equality.
    bool operator==(const VoiceBits& o) const {
        const auto same_values = [&] {
            for (std::size_t i = 0; i < values.size(); ++i) {
                for (std::size_t j = 0; j < values[i].size(); ++j) {
                    if (std::bit_cast<uint32_t>(values[i][j]) !=
                        std::bit_cast<uint32_t>(o.values[i][j])) {
                        return false;
                    }
                }
            }
            return values.size() == o.values.size();
        };
        return words == o.words && same_values() && oscillators == o.oscillators && lfo == o.lfo &&
               envelope_node == o.envelope_node && slew == o.slew && performance == o.performance;
    }
};

TEST(VoiceNoteStart, AnUnmappedKeyLeavesTheVoiceUntouched) {
    // Zero, a negative value and NaN in the key table each mark a key as having no pitch.
    for (const double frequency : {0.0, -440.0, std::numeric_limits<double>::quiet_NaN()}) {
        std::vector<NodeFixture> nodes = small_patch();
        nodes[0].set(6, 1.0);
        ModularVoice voice = hand_built_voice(nodes);
        ProgramFixture remapped = ProgramFixture::of(nodes);
        // The table is copied from the voice's own program and then changed at key 62 alone, so
        // keys 57 and 127 keep valid frequencies for the other starts in this test.
        remapped.program.key_frequencies = voice.program->key_frequencies;
        remapped.program.key_frequencies[62] = frequency;
        voice.program = dsp_core::memory::Shared<ModularProgram>::create(
            std::nullopt, std::move(remapped.program));
        // A voice mid-note with moving controls.
        voice.start_note(57, 30.0f, 0.7f, std::nullopt);
        voice.nodes[1].controls.binary32[0].target = 1.0f;
        voice.level.current = 0.3f;
        for (NodeStorage& node : voice.nodes) {
            exercise(node, 6, 5, 23);
        }
        // Puts the voice into release, so an attack begun by mistake would show up as a changed
        // envelope stage.
        voice.envelope.gate_off();
        const VoiceBits before = VoiceBits::of(voice);
        // Key, velocity and expression all differ from the running note, so even a partial write
        // would be noticed. The key has to be judged before anything is stored, the serial and the
        // control smoothers included.
        voice.start_note(62, 0.0f, 1.0f, std::array<float, 4>{1.0f, 0.5f, 0.5f, 0.5f});
        EXPECT_TRUE(VoiceBits::of(voice) == before) << frequency;
        voice.start_note(190, 0.0f, 1.0f, std::nullopt); // key 127 is mapped
        // The counter-check: a mapped key does change the snapshot, so the equality above is not
        // passing merely because VoiceBits misses what a start does.
        EXPECT_FALSE(VoiceBits::of(voice) == before) << frequency;
    }
}

TEST(VoiceReset, SilencesTheVoiceAndRestartsEveryNode) {
    std::vector<NodeFixture> nodes = small_patch();
    nodes[0].set(6, 0.0); // restart switches off: reset ignores them
    nodes[1].set(3, 0.0);
    nodes[3].set(3, 0.0);
    ModularVoice voice = hand_built_voice(nodes);
    // The carrier is filled with values away from rest, so each field that reset has to restore
    // visibly differs beforehand.
    auto carrier = std::make_unique<WideCarrier>();
    carrier->signals.assign(4, 0.5);
    carrier->binary32_inputs.assign(4, 0.5f);
    carrier->binary32_outputs.assign(4, 0.5f);
    carrier->pitch.frequency_hz = 660.0;
    carrier->pitch.bend = 2.0;
    carrier->pitch.pitch = 76.0;
    carrier->pitch.cache.base = 1.0;
    carrier->pitch.glide = std::make_unique<WideGlide>();
    carrier->pitch.glide->base = 220.0;
    carrier->pitch.glide->position = 3.0;
    carrier->pitch.glide->distance = 7.0;
    carrier->pitch.glide->slew.value = 5.0;
    carrier->pitch.glide->slew.reset_value = 0.0f;
    carrier->pitch.glide->initialised = 1;
    carrier->pitch.glide->at_target = 0;
    // Ownership moves to the voice and the local pointer is null from here on; later checks go
    // through voice.wide_carrier.
    voice.wide_carrier = std::move(carrier);
    KernelReturn kernel;
    kernel.tail_counter = 10;
    kernel.gain_delay.assign(3, 0.5f);
    voice.graph_return = std::make_unique<GraphReturn>(GraphReturn{std::move(kernel)});

    voice.start_note(57, 0.0f, 1.0f, std::array<float, 4>{2.0f, 0.5f, 0.5f, 0.5f});
    for (NodeStorage& node : voice.nodes) {
        exercise(node, 6, 5, 41);
    }
    // Only the target moves, so the value 3 can appear in the control values after the reset only
    // if the smoother was snapped.
    voice.nodes[1].controls.binary32[0].target = 3.0f;
    // Refills the buffer at its existing length, so the reset has something to clear in every
    // signal.
    voice.signals.assign(voice.signals.size(), 0.25f);
    voice.glide->slew.value = 9.0;
    voice.glide->target = 4.0;
    voice.glide->initialised = 1;
    voice.glide->overlap = 1;
    voice.fading = true;
    voice.fade_gain = 0.01f;
    voice.sounded = true;
    voice.level.current = 0.1f;

    voice.reset();
    EXPECT_FALSE(voice.sounded);
    EXPECT_FALSE(voice.gate);
    EXPECT_FALSE(voice.fading);
    EXPECT_EQ(voice.fade_gain, 1.0f);
    EXPECT_EQ(voice.envelope.stage(), AdsrStage::Idle);
    EXPECT_EQ(voice.envelope.level(), 0.0);
    // Unlike a note start, a reset snaps the smoothers even though the voice is sounding: the
    // level goes from 0.1 straight to its target.
    EXPECT_EQ(voice.level.current, 0.8f);
    EXPECT_EQ(voice.pitch_offset_smoother.current, 0.5);
    EXPECT_TRUE(voice.pitch_offset_active);
    for (const float s : voice.signals) {
        EXPECT_EQ(s, 0.0f);
    }
    // Nodes: smoothers snapped, then each kind's reset whatever its switch.
    EXPECT_EQ(voice.nodes[1].controls.values[0], 3.0f);
    // Back to the start phase in slot 5, not to zero, although the restart switch in slot 6 is
    // off.
    EXPECT_EQ(state_of<OscillatorNode>(voice.nodes[0]).binary32.phase, 0.25f);
    EXPECT_EQ(state_of<LfoNode>(voice.nodes[1]).phase, 0.0f);
    EXPECT_EQ(state_of<EnvelopeNode>(voice.nodes[2]).envelope.stage(), AdsrStage::Idle);
    // The slew returns to the initial value that small_patch sets in slot 2.
    EXPECT_EQ(state_of<SlewNode>(voice.nodes[3]).slew.value, 0.5);
    // The glides and the precise pitch.
    EXPECT_EQ(voice.glide->slew.value, static_cast<double>(voice.glide->slew.reset_value));
    EXPECT_EQ(voice.glide->target, 0.0);
    EXPECT_EQ(voice.glide->initialised, 0);
    EXPECT_EQ(voice.glide->overlap, 0);
    const WideCarrier& wide = *voice.wide_carrier;
    // The precise pitch rests at 440 Hz, which is key 69, and not at the last note played.
    EXPECT_EQ(wide.pitch.frequency_hz, 440.0);
    EXPECT_EQ(wide.pitch.bend, 0.0);
    EXPECT_EQ(wide.pitch.pitch, 69.0);
    // With all bits set the double is a NaN, which equals no frequency, itself included, so the
    // cached value cannot be taken for a match. That is also why the check compares bits.
    EXPECT_EQ(std::bit_cast<uint64_t>(wide.pitch.cache.base), ~uint64_t{0});
    // At rest the glide stands on its base: no distance, position 0 and marked as having arrived,
    // yet not initialised.
    EXPECT_EQ(wide.pitch.glide->base, 440.0);
    EXPECT_EQ(wide.pitch.glide->position, 0.0);
    EXPECT_EQ(wide.pitch.glide->distance, 0.0);
    EXPECT_EQ(wide.pitch.glide->slew.value, 0.0);
    EXPECT_EQ(wide.pitch.glide->initialised, 0);
    EXPECT_EQ(wide.pitch.glide->at_target, 1);
    for (const double s : wide.signals) {
        EXPECT_EQ(s, 0.0);
    }
    for (const float s : wide.binary32_inputs) {
        EXPECT_EQ(s, 0.0f);
    }
    for (const float s : wide.binary32_outputs) {
        EXPECT_EQ(s, 0.0f);
    }
    // The return's tail is gone, so the voice no longer counts as sounding.
    EXPECT_FALSE(voice.graph_return->has_tail());
    // The delay line is zeroed but keeps its length of 3; a reset that emptied it would change the
    // line's size.
    EXPECT_EQ(std::get<KernelReturn>(voice.graph_return->form).gain_delay,
              std::vector<float>(3, 0.0f));
    // The performance signals rest without the note's expression.
    PerformanceSignals rested = PerformanceSignals::create(48000.0f);
    rested.started = voice.performance.started;
    EXPECT_EQ(voice.performance.expression, rested.expression);
}

// One row per kind whose start depends on a switch: a start with the switch off leaves the
// moved state alone, with it on restores what a fresh build holds; a reset always does.
TEST(NodeNoteStart, StartAgainstResetPerKind) {
    struct Case {
        std::string name;
        std::function<NodeFixture()> fixture;
        // The slot of the restart switch differs between kinds, for example 3 for the LFO, 5 for
        // the sequential switch and 0 for the sample-hold bank.
        std::size_t restart_slot;
        std::size_t inputs;
        std::size_t outputs;
        // Equal in what a restart sets.
        std::function<bool(const NodeStorage&, const NodeStorage&)> same;
    };
    // The state is held through a unique_ptr, so the lambda looks at the contents; comparing the
    // pointers would compare addresses and never match for two nodes. The trigger latch counts as
    // well as the generator lanes.
    const auto noise_lanes = [](const NodeStorage& a, const NodeStorage& b) {
        return state_of<std::unique_ptr<ShapedNoise>>(a)->generator.lanes ==
                   state_of<std::unique_ptr<ShapedNoise>>(b)->generator.lanes &&
               state_of<std::unique_ptr<ShapedNoise>>(a)->trigger_high ==
                   state_of<std::unique_ptr<ShapedNoise>>(b)->trigger_high;
    };
    const std::vector<Case> cases = {
        {"oscillator", [] { return NodeFixture::oscillator(Waveform::Pulse, 0).set(5, 0.6); }, 6, 4,
         1,
         [](const NodeStorage& a, const NodeStorage& b) {
             return state_of<OscillatorNode>(a).binary32.phase ==
                        state_of<OscillatorNode>(b).binary32.phase &&
                    state_of<OscillatorNode>(a).binary32.triangle_state ==
                        state_of<OscillatorNode>(b).binary32.triangle_state;
         }},
        {"accurate oscillator",
         [] { return NodeFixture::oscillator(Waveform::Sine, 1).set(5, 0.1); }, 6, 4, 1,
         [](const NodeStorage& a, const NodeStorage& b) {
             return state_of<OscillatorNode>(a).accurate.position ==
                        state_of<OscillatorNode>(b).accurate.position &&
                    state_of<OscillatorNode>(a).accurate.triangle ==
                        state_of<OscillatorNode>(b).accurate.triangle;
         }},
        {"colored noise", [] { return NodeFixture::of(NodeKind::colored_noise(2)).set(5, 77.0); },
         6, 6, 3, noise_lanes},
        {"physical noise", [] { return NodeFixture::of(NodeKind::physical_noise(3)); }, 6, 6, 3,
         noise_lanes},
        {"sequential switch", [] { return switch_fixture().set(0, 4.0).set(1, 2.0); }, 5, 8, 8,
         [](const NodeStorage& a, const NodeStorage& b) {
             return state_of<SequentialSwitchNode>(a) == state_of<SequentialSwitchNode>(b);
         }},
        {"control sequencer",
         [] { return NodeFixture::of(NodeKind::control_sequencer(4)).set(0, 400.0).set(2, 1.0); },
         6, 11, 14,
         [](const NodeStorage& a, const NodeStorage& b) {
             return *state_of<std::unique_ptr<ControlSequencerNode>>(a) ==
                    *state_of<std::unique_ptr<ControlSequencerNode>>(b);
         }},
        {"lfo", [] { return NodeFixture::of(NodeKind::lfo(LfoShape::Triangle)).set(0, 9.0); }, 3, 0,
         1,
         [](const NodeStorage& a, const NodeStorage& b) {
             // The LFO has a phase of its own and another in its clock, and a restart has to bring
             // back both.
             return state_of<LfoNode>(a).phase == state_of<LfoNode>(b).phase &&
                    state_of<LfoNode>(a).clock.phase == state_of<LfoNode>(b).clock.phase;
         }},
        {"sample-hold bank", [] { return NodeFixture::of(NodeKind::sample_hold_bank(2)); }, 0, 9,
         10,
         [](const NodeStorage& a, const NodeStorage& b) {
             return state_of<SampleHoldBankNode>(a) == state_of<SampleHoldBankNode>(b);
         }},
    };
    for (const Case& c : cases) {
        for (const bool on : {false, true}) {
            NodeFixture f = c.fixture();
            // The switch is set before the nodes are built, so all of them carry it in their
            // control values from the start.
            f.set(c.restart_slot, on ? 1.0 : 0.0);
            const NodeStorage fresh = f.build();
            NodeStorage node = f.build();
            exercise(node, c.inputs, c.outputs);
            // A second node goes through the same exercise and serves as the record of the moved
            // state, which the start on the first one cannot disturb.
            NodeStorage before = f.build();
            exercise(before, c.inputs, c.outputs);
            ASSERT_TRUE(c.same(node, before)) << c.name;
            // If the exercise left the state as built, the checks for a restart below would pass
            // without proving anything.
            ASSERT_FALSE(c.same(node, fresh)) << c.name << ": the exercise moves the state";
            node.state.start_note(f.node, node.controls.values, {});
            // Off must leave the moved state and on must give the fresh one. Both comparisons are
            // made in each pass, so a start that only half restores the state fails in either
            // setting.
            EXPECT_EQ(c.same(node, before), !on) << c.name;
            EXPECT_EQ(c.same(node, fresh), on) << c.name;
            // This node was never started and is still in its moved state, so in the pass with the
            // switch off the restoration can come only from the reset.
            before.state.reset(before.controls.values, {});
            EXPECT_TRUE(c.same(before, fresh)) << c.name << ": reset ignores the switch";
        }
    }
}

TEST(NodeNoteStart, FunctionGeneratorStartsOnlyWithoutGateOrTriggerCables) {
    // -1 leaves both ports free; 0 and 1 put a cable on that port alone, since either of them
    // takes the start away from the note.
    for (const int cabled : {-1, 0, 1}) {
        NodeFixture f = NodeFixture::of(NodeKind::function_generator(3, FunctionMode::Gated));
        if (cabled >= 0) {
            f.node.inputs.assign(2, {});
            f.node.inputs[static_cast<std::size_t>(cabled)] = {InputConnection{}};
        }
        NodeStorage node = f.build();
        node.state.start_note(f.node, node.controls.values, {});
        // The reference is taken once and read again after the reset, which relies on both calls
        // changing the engine in place rather than replacing it.
        const auto& engine = std::get<synth_core::envelope::MsegEngine<float>>(
            state_of<std::unique_ptr<FunctionGeneratorNode>>(node)->engine);
        EXPECT_EQ(engine.state() == synth_core::envelope::MsegState::Running, cabled < 0) << cabled;
        node.state.reset(node.controls.values, {});
        EXPECT_EQ(engine.state(), synth_core::envelope::MsegState::Idle);
        // Besides going idle, the engine returns its output to the configured initial value
        // instead of holding where it stopped.
        EXPECT_EQ(engine.value(), static_cast<double>(engine.settings().initial_value));
    }
}

TEST(NodeNoteStartDeathTest, NativeFunctionGeneratorNeedsBinary64Values) {
    NodeFixture f =
        NodeFixture::of(NodeKind::function_generator(2, FunctionMode::OneShot), {}, true);
    // The Binary64 law is what turns this generator into the native kind, which the ASSERT below
    // confirms before the real check.
    f.node.laws.function_numerics = synth_core::modular::patch::NumericsLaw::Binary64;
    NodeStorage node = f.build();
    ASSERT_EQ(node.state.kind,
              synth_core::modular::nodes::CompiledNodeKind::NativeFunctionGenerator);
    node.state.start_note(f.node, node.controls.values, node.controls.values64);
    // The native kind needs its values in 64 bits and ends the program when that span is empty,
    // rather than falling back to the 32-bit ones. The statement runs in a child process, and the
    // text must match what it prints on the way out.
    EXPECT_DEATH(node.state.start_note(f.node, node.controls.values, {}),
                 "compiled native function values");
}

TEST(WideValueNodeStart, StartFollowsTheSwitchesResetClearsAll) {
    // Answers false for every port, so the nodes are created as if nothing were cabled.
    const auto connected = [](std::size_t) { return false; };
    std::vector<float> values32(12, 0.0f);
    std::vector<double> values64(12, 0.0);
    for (const bool binary64 : {false, true}) {
        for (const bool on : {false, true}) {
            // Hold bank (slot 0), switch (slot 5, reset stage 2 of 4), sample-hold, unit delay.
            values32[0] = on ? 1.0f : 0.0f;
            // The switch goes into both arrays, so the 32-bit and the 64-bit pass have to reach
            // the same outcome.
            values64[0] = on ? 1.0 : 0.0;
            std::vector<float> switch32(12, 0.0f);
            std::vector<double> switch64(12, 0.0);
            switch32[0] = 4.0f;
            switch32[1] = 2.0f;
            switch32[3] = 0.5f;
            switch32[5] = on ? 1.0f : 0.0f;
            for (std::size_t i = 0; i < 12; ++i) {
                switch64[i] = switch32[i];
            }
            WideValueNode bank = WideValueNode::create(23 | (2 << 8), values32, connected);
            // A reference into the node's law, read again after the start and the reset, so both
            // must work on the bank in place.
            auto& channels = std::get<SampleHoldBankNode>(bank.law).bank;
            channels.channels[1].held64 = 3.0;
            channels.initialised = true;
            WideValueNode step = WideValueNode::create(28, switch32, connected);
            // Stage 3 and heading 0 both differ from what a restart gives, stage 2 and heading 1,
            // so a missed field would show.
            std::get<SequentialSwitch>(step.law).current = 3;
            std::get<SequentialSwitch>(step.law).heading = 0;
            WideValueNode hold{WideSampleHold{2.0, true}};
            WideValueNode delay{WideUnitDelay{4.0}};
            // In the 32-bit pass the 64-bit span is empty, which leaves the node only the float
            // values to read its switch from.
            const auto start = [&](WideValueNode& n, std::span<const float> v32,
                                   std::span<const double> v64) {
                n.start_note(v32, binary64 ? v64 : std::span<const double>{});
            };
            start(bank, values32, values64);
            start(step, switch32, switch64);
            start(hold, values32, values64);
            start(delay, values32, values64);
            EXPECT_EQ(channels.channels[1].held64 == 0.0, on);
            EXPECT_EQ(std::get<SequentialSwitch>(step.law).current == 2, on);
            // The sample-hold and the unit delay have no restart switch, so a note start leaves
            // them alone in both passes; only the reset below clears them.
            EXPECT_EQ(std::get<WideSampleHold>(hold.law), (WideSampleHold{2.0, true}));
            EXPECT_EQ(std::get<WideUnitDelay>(delay.law).value, 4.0);
            for (WideValueNode* n : {&bank, &step, &hold, &delay}) {
                // The sequential switch needs its own arrays, because slot 0 holds the restart
                // switch for the bank but the stage count 4 here.
                std::get_if<SequentialSwitch>(&n->law) != nullptr
                    ? (binary64 ? n->reset_from_binary64(switch64)
                                : n->reset_from_binary32(switch32))
                    : (binary64 ? n->reset_from_binary64(values64)
                                : n->reset_from_binary32(values32));
            }
            EXPECT_EQ(channels.channels[1].held64, 0.0);
            EXPECT_FALSE(channels.initialised);
            // The reset goes to the stage set in slot 1, which is 2, and not to stage 0.
            EXPECT_EQ(std::get<SequentialSwitch>(step.law).current, 2);
            EXPECT_EQ(std::get<SequentialSwitch>(step.law).heading, 1);
            EXPECT_EQ(std::get<WideSampleHold>(hold.law), WideSampleHold{});
            EXPECT_EQ(std::get<WideUnitDelay>(delay.law).value, 0.0);
        }
    }
}

TEST(VoiceNoteStart, StartAndResetNeverAllocate) {
    std::vector<NodeFixture> nodes = small_patch();
    nodes.push_back(NodeFixture::of(NodeKind::colored_noise(2)));
    nodes.push_back(NodeFixture::of(NodeKind::control_sequencer(8)));
    nodes.push_back(switch_fixture());
    nodes.push_back(NodeFixture::of(NodeKind::function_generator(4, FunctionMode::Gated)));
    nodes.push_back(NodeFixture::of(NodeKind::contour_envelope()));
    nodes.push_back(NodeFixture::of(NodeKind::state_variable_filter()));
    nodes.push_back(NodeFixture::of(NodeKind::filter_bank()));
    for (std::size_t i = 4; i < nodes.size(); ++i) {
        nodes[i].set(i == 4 ? 6 : 5, 1.0);
    }
    ModularVoice voice = hand_built_voice(nodes);
    // The return is put in place before the counter exists, so its allocation is not counted.
    voice.graph_return = std::make_unique<GraphReturn>(GraphReturn{OversamplerReturn{}});
    // Counting starts here, so building the voice, which does allocate, has to be finished by this
    // point.
    base_core::testing::CountAllocations counter;
    // Each round covers a start on a resting voice with expression, a start on top of a sounding
    // note without it, and a reset. Repeating it would also catch an allocation that only occurs
    // after a reset.
    for (int i = 0; i < 4; ++i) {
        voice.start_note(static_cast<uint8_t>(50 + i), 10.0f, 0.5f,
                         std::array<float, 4>{1.0f, 0.5f, 0.5f, 0.5f});
        voice.start_note(60, 0.0f, 0.5f, std::nullopt);
        voice.reset();
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    // Frees are checked as well: letting go of a buffer calls into the heap just as taking one
    // does.
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace

} // namespace modular_voice_start_test
