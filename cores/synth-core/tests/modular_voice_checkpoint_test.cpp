// The checkpoint copy of a modular voice from its twin: refused for another program, resources
// or rate; otherwise every node and the voice's own running fields, so both continue alike.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <variant>
#include <vector>

namespace modular_voice_checkpoint_test {

namespace {

using synth_core::envelope::AdsrEnvelope;
using synth_core::envelope::AdsrStage;
using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CheckpointCopy;
using synth_core::modular::nodes::GateHistory;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::nodes::NodeLaws;
using synth_core::modular::patch::LawAccuracy;
using synth_core::modular::patch::LfoShape;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::Waveform;
using synth_core::modular::runtime::ModularVoice;
using synth_core::modular::runtime::VoiceGlide;
using synth_core::modular::runtime::WideCarrier;
using synth_core::modular::storage::ModularProgram;
using synth_core::testing::NodeFixture;
using Program = dsp_core::memory::Shared<ModularProgram>;
using Resources = dsp_core::memory::Shared<std::monostate>;

// Both handles are created once per instance, and every voice() assigns the same two. Voices of
// one Twins therefore share program and resources, while voices of two instances hold separately
// created ones with equal contents. The refusal test depends on that difference: an equal program
// is not enough, it has to be the same one.
struct Twins {
    Program program = Program::create(std::nullopt, ModularProgram{});
    Resources resources = Resources::create(std::nullopt, std::monostate{});

    // A voice of an oscillator, an envelope and an LFO, as the bank would build it.
    ModularVoice voice(bool accurate_envelope = false) const {
        // The push order fixes the indices used elsewhere: 0 is the oscillator, 1 the envelope, 2
        // the LFO. render() and the node kind death case address nodes by these positions, so a
        // reordering has to be followed there.
        ModularVoice v;
        v.program = program;
        v.resources = resources;
        // The flag selects the law twice, for the envelope node here and for the voice's own
        // envelope below, so both run the accurate form or neither does.
        NodeLaws accurate;
        accurate.envelope_law = LawAccuracy::Accurate;
        v.nodes.push_back(NodeFixture::oscillator(Waveform::Saw, 1).build());
        v.nodes.push_back(
            NodeFixture::of(NodeKind::envelope(), accurate_envelope ? accurate : NodeLaws{})
                .build());
        v.nodes.push_back(NodeFixture::of(NodeKind::lfo(LfoShape::Sine)).set(0, 2.0).build());
        // render() writes slots 0 to 2 from the nodes and slot 3 from the voice envelope. The
        // other eight stay zero unless a copy changes them.
        v.signals.assign(12, 0.0f);
        v.input_scratch.assign(8, 0.0f);
        v.envelope = AdsrEnvelope::create(48000.0f, {}, accurate_envelope);
        return v;
    }
};

// One graph frame of the voice's nodes: node outputs into the signal list, the envelope on.
void render(ModularVoice& voice, int n) {
    // The counters are required by the dispatch call and dropped afterwards. Inputs depend on n
    // alone, so two voices rendered with the same n can differ only through their own state.
    GraphWorkCounters work;
    // Element 4 is the envelope node's gate, high for 200 frames and low for the next 200. At n =
    // 999 it is 1 (999 / 200 = 4, even) and at n = 1000 it is 0 (5, odd), while element 0 is 330 +
    // 1000 % 17 = 344.
    const std::array<float, 6> in{330.0f + static_cast<float>(n % 17), 0.0f, 0.0f, 0.0f,
                                  (n / 200) % 2 == 0 ? 1.0f : 0.0f,    0.0f};
    std::span<float> signals(voice.signals);
    (void)NodeDispatch::render_node_binary32(voice.nodes[0], in, false, {}, 0, 48000.0f,
                                             signals.subspan(0, 1), work);
    (void)NodeDispatch::render_node_binary32(voice.nodes[1], std::span(in).subspan(4), false, {}, 0,
                                             48000.0f, signals.subspan(1, 1), work);
    (void)NodeDispatch::render_node_binary32(voice.nodes[2], in, false, {}, 0, 48000.0f,
                                             signals.subspan(2, 1), work);
    // The voice envelope is not one of the nodes, so it is stepped by hand. Putting its output in
    // the signal list lets same_signals() cover it too.
    voice.signals[3] = voice.envelope.next_sample();
    voice.transport.beat_position += 1.0;
}

// Compares bits, not values: 0.0 and -0.0 count as different, and equal NaN patterns as the same.
// The length comes from a, so b must hold at least as many signals.
bool same_signals(const ModularVoice& a, const ModularVoice& b) {
    return std::memcmp(a.signals.data(), b.signals.data(), a.signals.size() * sizeof(float)) == 0;
}

TEST(ModularVoiceCheckpoint, AnotherProgramResourcesOrRateIsRefusedAndChangesNothing) {
    const Twins twins;
    const Twins others;
    ModularVoice source = twins.voice();
    // The source gets a running envelope, 300 beats of transport and filled signals, so that state
    // leaking through a refused copy would show against the destination's initial values.
    source.envelope.gate_on();
    for (int n = 0; n < 300; ++n) {
        render(source, n);
    }
    struct Case {
        const char* name;
        void (*change)(ModularVoice&, const Twins&);
    };
    // Each entry alters one thing the copy has to match and leaves the rest as the twins share it,
    // so a refusal can be traced to that single field.
    const Case cases[] = {
        {"program", [](ModularVoice& v, const Twins& o) { v.program = o.program; }},
        {"resources", [](ModularVoice& v, const Twins& o) { v.resources = o.resources; }},
        {"output rate", [](ModularVoice& v, const Twins&) { v.output_rate = 44100.0f; }},
        {"graph rate", [](ModularVoice& v, const Twins&) { v.graph_rate = 96000.0f; }},
        {"empty program", [](ModularVoice& v, const Twins&) { v.program = Program{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModularVoice destination = twins.voice();
        c.change(destination, others);
        EXPECT_EQ(destination.copy_node_states_from(source), CheckpointCopy::Refused);
        // These are the values voice() starts with. The source by now stands at beat position 300,
        // so even a copy stopped halfway would be caught if it had touched one of them.
        EXPECT_EQ(destination.envelope.stage(), AdsrStage::Idle);
        EXPECT_EQ(destination.transport.beat_position, 0.0);
        EXPECT_EQ(destination.signals, std::vector<float>(12, 0.0f));
        // The destination renders as a fresh voice would.
        ModularVoice fresh = twins.voice();
        // The fresh voice gets the same change, which leaves the attempted copy as the only
        // difference between the two.
        c.change(fresh, others);
        for (int n = 0; n < 64; ++n) {
            render(destination, n);
            render(fresh, n);
            ASSERT_TRUE(same_signals(destination, fresh));
        }
    }
}

TEST(ModularVoiceCheckpoint, MidNoteCopyContinuesBitForBitWithoutAllocating) {
    const Twins twins;
    for (const bool accurate : {false, true}) {
        SCOPED_TRACE(accurate);
        ModularVoice source = twins.voice(accurate);
        ModularVoice twin = twins.voice(accurate);
        // Glide and history are created on both voices beforehand. The copy must not allocate, and
        // a glide or history present on only one side ends the program, as the death test shows.
        source.glide = std::make_unique<VoiceGlide>();
        twin.glide = std::make_unique<VoiceGlide>();
        source.history = GateHistory{std::vector<float>(16, 0.0f), 0, 15};
        twin.history = GateHistory{std::vector<float>(16, 0.0f), 0, 15};
        source.envelope.gate_on();
        // The loop stops just before n = 1000, where the node's gate falls. The first frame after
        // the copy thus already takes the twin's envelope node through a gate change, starting
        // from copied state.
        for (int n = 0; n < 1000; ++n) {
            render(source, n);
            source.history->record(0, source.signals[0]);
            source.history->advance();
        }
        // Set on the source alone and after rendering, so the equality checks further down rely on
        // the copy having carried each field over.
        source.pitch = 64.5f;
        source.velocity = 0.75f;
        source.note_serial = 42;
        source.gate = true;
        source.sounded = true;
        source.glide->target = -3.0;
        source.level.target = 0.5f;
        source.performance.base_targets[2] = 0.25f;
        {
            // The inner scope keeps the counter to the copy itself. Both counts must be zero,
            // which also rules out replacing a buffer by freeing it and taking another.
            base_core::testing::CountAllocations counter;
            ASSERT_EQ(twin.copy_node_states_from(source), CheckpointCopy::Copied);
            EXPECT_EQ(counter.counts().allocations, 0u);
            EXPECT_EQ(counter.counts().frees, 0u);
        }
        EXPECT_EQ(twin.pitch, 64.5f);
        EXPECT_EQ(twin.velocity, 0.75f);
        EXPECT_EQ(twin.note_serial, 42u);
        EXPECT_TRUE(twin.gate && twin.sounded);
        EXPECT_EQ(twin.glide->target, -3.0);
        EXPECT_EQ(twin.level.target, 0.5f);
        EXPECT_EQ(twin.performance.base_targets[2], 0.25f);
        EXPECT_EQ(twin.transport, source.transport);
        EXPECT_EQ(twin.history->values, source.history->values);
        EXPECT_EQ(twin.history->position, source.history->position);
        EXPECT_EQ(twin.envelope.stage(), source.envelope.stage());
        EXPECT_EQ(twin.signals, source.signals);
        // n goes on from 1000 instead of restarting, which keeps the pitch and gate patterns in
        // step with the source's past. The 4800 frames include several gate changes, the next rise
        // being at n = 1200.
        for (int n = 1000; n < 5800; ++n) {
            render(source, n);
            render(twin, n);
            ASSERT_TRUE(same_signals(source, twin)) << n;
        }
    }
}

TEST(ModularVoiceCheckpoint, AnIdleSourceEnvelopeIdlesTheDestination) {
    const Twins twins;
    const ModularVoice source = twins.voice();
    ModularVoice destination = twins.voice();
    destination.envelope.gate_on();
    for (int n = 0; n < 100; ++n) {
        render(destination, n);
    }
    // Without this check the test could pass on a destination that had never left Idle.
    ASSERT_NE(destination.envelope.stage(), AdsrStage::Idle);
    ASSERT_EQ(destination.copy_node_states_from(source), CheckpointCopy::Copied);
    EXPECT_EQ(destination.envelope.stage(), AdsrStage::Idle);
    // The stage alone would not be enough: the level reached during the 100 frames must be
    // replaced as well.
    EXPECT_EQ(destination.envelope.level(), 0.0);
}

// A wide, timed sine voice at quality 2 (every read current) and a twin built beside it from
// the same program, resources and plan.
struct WideTwins {
    synth_core::testing::VoiceFixture built;
    ModularVoice twin;

    // The twin is built in the body because it needs the finished fixture's program, resources and
    // plan. Using the same ones is what lets the copy be accepted instead of refused.
    WideTwins() : built(synth_core::testing::VoiceFixture::build(wide_program())) {
        twin = ModularVoice::create(built.program.clone(), 48000.0f, 0, {}, built.resources,
                                    built.plan);
    }

    static ModularProgram wide_program() {
        // Every output is marked wide, and the transport metadata must mirror the nodes: one entry
        // per node, one row per input, one timing per term. The timings are value-initialised and
        // the gate lags are 0, so nothing is read late.
        ModularProgram program = synth_core::testing::sine_voice_program(2).program;
        program.wide_carrier = true;
        synth_core::modular::storage::TransportMetadata metadata{true, 0, {}, 8, 8};
        for (auto& node : program.nodes) {
            node.wide_count = node.compiled.output_count;
            // The reference stays valid because the next emplace_back comes only in the next
            // iteration, after this node's rows are done.
            auto& history = metadata.nodes.emplace_back();
            for (const auto& input : node.inputs.inputs()) {
                history.rows.push_back(
                    {std::vector<synth_core::modular::nodes::TermTiming>(input.terms.size()), 0});
            }
        }
        program.transport = metadata;
        program.timing = synth_core::modular::storage::WideTimingPlan{8, 0};
        return program;
    }
};

// Both buffers are cleared first, so earlier contents cannot affect the comparison. The right one
// must be at least as long as the left, whose size drives the loop.
void render_blocks(ModularVoice& voice, std::vector<float>& left, std::vector<float>& right) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    for (std::size_t at = 0; at < left.size(); at += 64) {
        // The last block may be short: 777 frames make twelve blocks of 64 and one of 9.
        const std::size_t n = std::min<std::size_t>(64, left.size() - at);
        voice.render_dispatch(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
    }
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ModularVoiceCheckpoint, WideCarrierVoiceCopyContinuesBitForBit) {
    WideTwins twins;
    ModularVoice& source = twins.built.voice;
    ModularVoice& twin = twins.twin;
    // The checks below dereference the carrier and its history, so the test has to stop here if
    // either is absent.
    ASSERT_NE(source.wide_carrier, nullptr);
    ASSERT_TRUE(source.wide_carrier->history.has_value());

    // The source plays its note; the twin wanders elsewhere with another one.
    synth_core::testing::start_voice_note(source, 64.0f, 0.9f, 329.6);
    synth_core::testing::start_voice_note(twin, 50.0f, 0.3f, 146.8);
    std::vector<float> left(777), right(777);
    render_blocks(source, left, right);
    std::vector<float> other(300), other_right(300);
    render_blocks(twin, other, other_right);
    // Proves the twins really differ before the copy, otherwise the equalities after it would say
    // nothing.
    ASSERT_NE(source.wide_carrier->signals, twin.wide_carrier->signals);
    {
        base_core::testing::CountAllocations counter;
        ASSERT_EQ(twin.copy_node_states_from(source), CheckpointCopy::Copied);
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().frees, 0u);
    }
    EXPECT_EQ(twin.wide_carrier->signals, source.wide_carrier->signals);
    EXPECT_EQ(twin.wide_carrier->history->values, source.wide_carrier->history->values);
    EXPECT_EQ(twin.wide_carrier->history->position, source.wide_carrier->history->position);
    EXPECT_EQ(twin.transport, source.transport);

    // Both continue alike through the release.
    std::vector<float> a(4800), a_right(4800), b(4800), b_right(4800);
    // Both gates go off only after the copy, so the twin's release starts from the copied envelope
    // state.
    source.envelope.gate_off();
    twin.envelope.gate_off();
    render_blocks(source, a, a_right);
    render_blocks(twin, b, b_right);
    // Two silent outputs would also match bit for bit; this shows that the release is audible.
    EXPECT_NE(a[100], 0.0f);
    EXPECT_TRUE(same_bits(a, b));
    EXPECT_TRUE(same_bits(a_right, b_right));
    EXPECT_EQ(twin.wide_carrier->signals, source.wide_carrier->signals);
}

TEST(ModularVoiceCheckpointDeathTest, ShapeMismatchesBetweenTwinsEndTheProgram) {
    // In this style the child process runs the test binary afresh up to the statement under test,
    // instead of continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Twins twins;
    struct Case {
        const char* text;
        void (*change)(ModularVoice&);
    };
    const Case cases[] = {
        {"same program binds play mode",
         [](ModularVoice& v) { v.glide = std::make_unique<VoiceGlide>(); }},
        {"same program and resources bind transport shape",
         [](ModularVoice& v) {
             v.history = GateHistory{std::vector<float>(4), 0, 3};
         }},
        {"same program binds graph signal domain",
         [](ModularVoice& v) { v.wide_carrier = std::make_unique<WideCarrier>(); }},
        {"checkpoint voice signal lists must have equal lengths",
         [](ModularVoice& v) { v.signals.push_back(0.0f); }},
        {"checkpoint envelope law is bound by its Program",
         [](ModularVoice& v) { v.envelope = AdsrEnvelope::create(48000.0f, {}, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ModularVoice destination = twins.voice();
        ModularVoice source = twins.voice();
        // Only the source is changed, and program, resources and rates still match. The call
        // therefore passes the grounds for refusal and reaches the shape check whose message is
        // expected.
        c.change(source);
        EXPECT_DEATH((void)destination.copy_node_states_from(source), c.text);
    }
    // A node kind that differs between the twins.
    ModularVoice destination = twins.voice();
    ModularVoice source = twins.voice();
    // Only the state is swapped, so the LFO's slot now holds a noise state while the node list
    // keeps its length.
    source.nodes[2].state = NodeFixture::of(NodeKind::noise()).build().state;
    EXPECT_DEATH((void)destination.copy_node_states_from(source), "checkpoint node kind");

    // Wide carriers: with and without their wide history ring.
    WideTwins wide;
    // One twin loses its ring and the copy is tried in both directions. Each attempt runs in a
    // child process, so the two voices here are unchanged for the second.
    wide.twin.wide_carrier->history.reset();
    EXPECT_DEATH((void)wide.twin.copy_node_states_from(wide.built.voice),
                 "compiled signal domain binds transport");
    EXPECT_DEATH((void)wide.built.voice.copy_node_states_from(wide.twin),
                 "compiled signal domain binds transport");
}

} // namespace

} // namespace modular_voice_checkpoint_test
