// A modular voice built from its program, resources and plan, and rendered block by block.
#include "synth_core/modular/nodes/resources/prepared_resources.hpp"
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace modular_voice_test {

namespace {

using synth_core::envelope::AdsrStage;
using synth_core::modular::nodes::DefaultSource;
using synth_core::modular::nodes::PreparedResources;
using synth_core::modular::nodes::TermTiming;
using synth_core::modular::nodes::UnitDelayState;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::Waveform;
using synth_core::modular::runtime::ModularVoice;
using synth_core::modular::runtime::VoiceBuildContext;
using synth_core::modular::storage::ModularProgram;
using synth_core::modular::storage::PitchMode;
using synth_core::modular::storage::VoiceStoragePlan;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;
using ProgramHandle = dsp_core::memory::Shared<ModularProgram>;

// Builds modular voices from small hand-made programs and checks construction, allocation and
// rendered samples. A program fixture is wired with connect and sealed with finish; build then
// derives the resources, the storage plan and one voice from it. A test next starts a note, calls
// render_dispatch on a left and a right buffer, and compares the samples or the voice's own fields
// with worked-out values. Rendering adds to the buffers, so their starting content matters. The
// death tests at the end pass a plan that disagrees with its program and expect construction to
// stop.
NodeFixture output_node() {
    return synth_core::testing::output_node_fixture();
}

// Parameter 0 is the value itself, so a graph fed from here has an output that can be worked out
// by hand.
NodeFixture constant(double value) {
    return NodeFixture::of(NodeKind::constant()).set(0, value);
}

// Sets the input count to one by hand, so that a connection can feed input 0.
NodeFixture unit_delay() {
    NodeFixture f = NodeFixture::of(NodeKind::unit_delay());
    f.node.input_count = 1;
    return f;
}

// Quality sets how many sub-steps the graph runs per output frame. At quality 2 it is four, as the
// musical clock test below counts.
ProgramFixture sine_program(uint8_t quality = 0) {
    return synth_core::testing::sine_voice_program(quality);
}

using Built = synth_core::testing::VoiceFixture;

// The result keeps the program handle, resources and plan beside the voice, so a test can build
// further voices from the same parts.
Built build(const ModularProgram& program, float rate = 48000.0f, uint64_t index = 0) {
    return Built::build(program, rate, index);
}

// The key frequency is passed apart from the pitch because only the key table mode takes its
// frequency from there. The default 440 Hz agrees with pitch 69.
void start(ModularVoice& v, float pitch, float velocity, double key_frequency = 440.0) {
    synth_core::testing::start_voice_note(v, pitch, velocity, key_frequency);
}

// The voice keeps the given rate as its output rate, while the transport runs at a limited and
// multiplied one. The expected values are twice a limited rate: 2 × 48000 for NaN, 2 × 8000 for
// 4000 and 2 × 384000 for 500000.
TEST(ModularVoice, ConstructionTakesRatesSettingsAndDefaults) {
    ProgramFixture f = sine_program(1);
    f.program.voice.envelope.sustain = 1.0f;
    f.program.reference_frequency = 880.0;
    for (const auto& [given, transport] :
         {std::pair{NAN, 96000.0}, {4000.0f, 16000.0}, {500000.0f, 768000.0}}) {
        const Built b = build(f.program, given);
        const ModularVoice& v = b.voice;
        EXPECT_EQ(v.transport.sample_rate, transport) << given;
        EXPECT_EQ(v.transport.tempo, 120.0);
        EXPECT_EQ(v.graph_rate, b.resources.internal_rate);
        // NaN compares unequal even to itself, so that case needs isnan instead of ==.
        EXPECT_TRUE(std::isnan(given) ? std::isnan(v.output_rate) : v.output_rate == given);
        EXPECT_EQ(v.envelope_settings.sustain, 1.0f);
        EXPECT_EQ(v.pitch, 69.0f);
        EXPECT_EQ(v.velocity, 0.0f);
        EXPECT_EQ(v.key_frequency, 440.0);
        // The reference of 880 Hz against 440 Hz gives 12 × log2(880 / 440) = 12 semitones.
        EXPECT_EQ(v.pitch_offset, 12.0);
        EXPECT_TRUE(v.pitch_offset_active);
        // The smoother starts at its goal, so a new voice does not slide into its tuning.
        EXPECT_EQ(v.pitch_offset_smoother.current, 12.0);
        EXPECT_EQ(v.level.current, 0.5f);
        EXPECT_EQ(v.velocity_sensitivity.target, 1.0f);
        EXPECT_EQ(v.signals.size(), 3u);
        EXPECT_EQ(v.input_scratch.size(), 4u);
        EXPECT_EQ(v.nodes.size(), 2u);
        EXPECT_FALSE(v.history.has_value());
        EXPECT_EQ(v.glide, nullptr); // polyphonic
        EXPECT_FALSE(v.is_active());
        // One handle belongs to the fixture and one to the voice. A third would mean that
        // construction kept an extra reference.
        EXPECT_EQ(b.program.strong_count(), 2u);
    }

    // A monophonic program with an exponential glide too short to hold falls back.
    f.program.compiled_voice_mode = {2, 0.005f, 50.0f, 0x00000001};
    // Only the compiled voice mode has changed since the first builds, and that is enough to give
    // the voice a glide.
    const Built mono = build(f.program);
    ASSERT_NE(mono.voice.glide, nullptr);
    // The fallback replaces the mode and both glide numbers: 2, 0.005 and 50 become 0, 24 and 36.
    EXPECT_EQ(mono.voice.glide->mode, 0u);
    EXPECT_EQ(mono.voice.glide->rise, 24.0f);
    EXPECT_EQ(mono.voice.glide->fall, 36.0f);
    // The configuration keeps its low bit and gains a higher one: 0x00000001 becomes 0x00010001.
    EXPECT_EQ(mono.voice.glide->configuration, 0x00010001u);
}

TEST(ModularVoice, BankGivesEachVoiceItsIndexSeedAndProgramHandle) {
    ProgramFixture f = ProgramFixture::of({NodeFixture::of(NodeKind::noise()), output_node()});
    // The identity is fixed at 7, so the seeds of the three voices can differ only through the
    // voice index.
    f.program.nodes[0].compiled.stochastic_identity = 7;
    f.connect(0, 0, 1, 0).finish(1);
    const Built b = build(f.program);
    const auto voices =
        ModularVoice::build_all(3, b.program, 48000.0f, VoiceBuildContext{}, b.resources, b.plan);
    ASSERT_EQ(voices.size(), 3u);
    // Each voice holds its own handle: two exist from the fixture and its voice, and the bank adds
    // three.
    EXPECT_EQ(b.program.strong_count(), 2u + 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // std::get throws when the payload holds another type, so this line also checks that node
        // 0 really has noise state.
        const auto& noise =
            std::get<synth_core::modular::nodes::WhiteNoiseState>(voices[i].nodes[0].state.payload);
        EXPECT_EQ(noise.seed, synth_core::modular::nodes::node_seed(i, 7));
        // The low bit is set, which also means that a seed is never zero.
        EXPECT_EQ(noise.seed & 1u, 1u);
    }
}

// Two voices come from the same program, one with a parameter matrix and one without. Only the
// first may see the changed row.
TEST(ModularVoice, NodesStartFromTheInstrumentsParameterRowsWhenGiven) {
    ProgramFixture f = ProgramFixture::of({constant(0.5), output_node()});
    f.connect(0, 0, 1, 0).connect(0, 0, 1, 1).finish(1);
    const Built b = build(f.program);
    auto matrix = synth_core::modular::storage::ParameterMatrix::initial(b.plan.layouts, 2,
                                                                         f.program, 48000.0f);
    // Changes the matrix row alone. The program still says 0.5, so a voice that starts at 0.25
    // must have read the row.
    std::get<std::vector<float>>(matrix.rows[0].values)[0] = 0.25f;
    // The context carries the matrix by address, so the matrix has to stay alive through this
    // call.
    const ModularVoice v = ModularVoice::create(b.program.clone(), 48000.0f, 0,
                                                VoiceBuildContext{&matrix}, b.resources, b.plan);
    EXPECT_EQ(v.nodes[0].controls.values[0], 0.25f);
    // The fixture's voice was built without a matrix and keeps the program's 0.5.
    EXPECT_EQ(b.voice.nodes[0].controls.values[0], 0.5f);
}

// The plan promises an exact number of bytes and allocations per voice. Any container added to the
// voice, or sized differently, must change the plan too, or the counts here part.
TEST(ModularVoice, BuildAllocatesExactlyItsPlan) {
    std::vector<ModularProgram> programs;
    for (const uint8_t quality : {0, 1, 2}) {
        programs.push_back(sine_program(quality).program);
    }
    // Monophonic (with its glide), timed (with its ring) and kernel-returned (gain delay).
    ModularProgram mono = programs[0];
    // This copy of the quality 0 program lands at index 3, the one index where a glide is expected
    // below.
    mono.compiled_voice_mode = {1, 24.0f, 36.0f, 0};
    mono.voice_mode.value = synth_core::modular::patch::VoiceMode::Monophonic{};
    programs.push_back(mono);
    ModularProgram timed = programs[1];
    // The gate is recorded at offset 0, the two empty entries stand for the program's two nodes,
    // and both the section and the total are 8.
    timed.transport = synth_core::modular::storage::TransportMetadata{true, 0, {{}, {}}, 8, 8};
    // The entry count equals the total of 8 given in the transport metadata.
    timed.timing = synth_core::modular::storage::WideTimingPlan{8, 0};
    programs.push_back(timed);
    ModularProgram kernel = programs[2];
    kernel.nodes[0].compiled.laws.source_law =
        synth_core::modular::patch::PhaseSourceLaw::Reconstructed20;
    // With zero ring entries this program gets no history, although its timing is set. That is why
    // only index 4 has one.
    kernel.timing = synth_core::modular::storage::WideTimingPlan{0, 5};
    programs.push_back(kernel);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        Built b = build(programs[i]);
        const auto program = b.program.clone();
        // Counting starts after the fixture is built, so only the create call is measured. The
        // handle clone inside that call is measured as well and must not allocate beyond the plan.
        base_core::testing::CountAllocations counter;
        const ModularVoice v =
            ModularVoice::create(program.clone(), 48000.0f, 1, {}, b.resources, b.plan);
        // The counts are taken before the expectations run, so nothing those allocate can slip in.
        const auto counts = counter.counts();
        EXPECT_EQ(counts.bytes, b.plan.per_voice.bytes) << i;
        EXPECT_EQ(counts.allocations, b.plan.per_voice.allocations) << i;
        EXPECT_EQ(v.glide != nullptr, i == 3) << i;
        EXPECT_EQ(v.history.has_value(), i == 4) << i;
    }
}

// The buffers have 64 and 32 frames, so a render may touch only the first 32 frames of each.
// Starting them at 0.25 shows whether a frame was added to or left alone.
TEST(ModularVoiceRender, AddsMinLengthFramesOnlyWhileActive) {
    Built b = build(sine_program().program);
    ModularVoice& v = b.voice;

    // Idle: nothing added, nothing changed.
    std::vector<float> left(64, 0.25f), right(32, 0.25f);
    v.render_dispatch(left, right);
    EXPECT_EQ(left, std::vector<float>(64, 0.25f));
    EXPECT_FALSE(v.sounded);
    // All bits set is the key of a voice that has not yet worked out a pitch, so the idle call did
    // not even reach the pitch step.
    EXPECT_EQ(v.pitch_cache_key, ~uint32_t{0});

    start(v, 69.0f, 1.0f);
    v.render_dispatch(left, right);
    // Frame 0 is left out, since a sine that starts at phase zero adds nothing there.
    for (std::size_t i = 1; i < 32; ++i) {
        EXPECT_NE(left[i], 0.25f) << i;
        EXPECT_EQ(left[i], right[i]) << i;
    }
    for (std::size_t i = 32; i < 64; ++i) {
        EXPECT_EQ(left[i], 0.25f) << i;
    }
    EXPECT_TRUE(v.sounded);
    EXPECT_EQ(v.pitch_cache_frequency, 440.0f);

    // An envelope that ends inside the block leaves the rest of it untouched.
    v.envelope.reset();
    std::vector<float> quiet(16, 0.0f), quiet_right(16, 0.0f);
    v.render_dispatch(quiet, quiet_right);
    EXPECT_EQ(quiet, std::vector<float>(16, 0.0f));
}

// The rows cover bad and extreme input. A NaN pitch counts as 69, a pitch of 200 is held at 150,
// and a NaN velocity gives silence. Velocity 0.5 gives a gain of 0.5 × 0.5 = 0.25 at full
// sensitivity and 1 at none.
TEST(ModularVoiceRender, PitchAndVelocityReachTheGraphAndTheGain) {
    struct Case {
        float pitch;
        float velocity;
        float sensitivity;
        // A value of 0 marks the row whose frequency is computed below instead of written here.
        float want_hz;
        float want_gain;
    };
    for (const Case& c :
         {Case{NAN, 1.0f, 1.0f, 440.0f, 1.0f}, Case{200.0f, 1.0f, 1.0f, 0.0f, 1.0f},
          Case{69.0f, 0.5f, 1.0f, 440.0f, 0.25f}, Case{69.0f, 0.5f, 0.0f, 440.0f, 1.0f},
          Case{69.0f, NAN, 1.0f, 440.0f, 0.0f}}) {
        ProgramFixture f = ProgramFixture::of({constant(0.5), output_node()});
        f.connect(0, 0, 1, 0).connect(0, 0, 1, 1);
        f.program.voice.velocity_amount = c.sensitivity;
        // With a voice gain of 1, velocity and envelope are the only factors left on the constant.
        f.program.voice.gain = 1.0f;
        // A short attack lifts the envelope well above zero in the single frame that is rendered.
        f.program.voice.envelope.attack_ms = 0.5f;
        Built b = build(f.finish(1).program);
        start(b.voice, c.pitch, c.velocity);
        std::vector<float> left(1), right(1);
        b.voice.render_dispatch(left, right);
        // One frame was rendered, so the level read afterwards is the level that scaled it. With
        // more frames it would match only the last.
        const float envelope = static_cast<float>(b.voice.envelope.level());
        EXPECT_FLOAT_EQ(left[0], 0.5f * envelope * c.want_gain) << c.pitch << " " << c.velocity;
        // For the pitch held at 150 this is 440 × 2^(81 / 12), about 47359 Hz.
        const float hz =
            c.want_hz > 0.0f ? c.want_hz : 440.0f * std::exp2((150.0f - 69.0f) / 12.0f);
        EXPECT_EQ(b.voice.pitch_cache_frequency, hz) << c.pitch;
    }
}

// The key table row with a reference gives 220 × 880 / 440 = 440 Hz. The equal-tempered row
// ignores its key frequency of 100 and gives 440 × 2 = 880 Hz from pitch 69.
TEST(ModularVoiceRender, FrequencyFollowsTheKeyTableOrThePitchWithTheTuningOffset) {
    struct Case {
        PitchMode pitch_mode;
        std::optional<double> reference;
        float pitch;
        double key_frequency;
        float want;
    };
    for (const Case& c : {Case{PitchMode::KeyTable, std::nullopt, 57.0f, 220.0, 220.0f},
                          Case{PitchMode::KeyTable, 880.0, 57.0f, 220.0, 440.0f},
                          Case{PitchMode::EqualTempered, 880.0, 69.0f, 100.0, 880.0f}}) {
        ProgramFixture f = sine_program();
        f.program.pitch_mode = c.pitch_mode;
        f.program.reference_frequency = c.reference;
        Built b = build(f.program);
        // The offset starts active even in the row without a reference, where it leaves the 220 Hz
        // unchanged.
        ASSERT_TRUE(b.voice.pitch_offset_active);
        start(b.voice, c.pitch, 1.0f, c.key_frequency);
        std::vector<float> left(1), right(1);
        b.voice.render_dispatch(left, right);
        EXPECT_EQ(b.voice.frequency_cache_value, c.want) << static_cast<int>(c.pitch_mode);
    }
}

// The transport counts graph steps, not output frames, so it shows how often the graph ran: 3
// frames × 4 sub-steps = 12.
TEST(ModularVoiceRender, QualityTwoRunsFourSubStepsPerFrame) {
    ProgramFixture f = ProgramFixture::of(
        {NodeFixture::of(NodeKind::musical_clock()), constant(1.0), unit_delay(), output_node()});
    f.program.nodes[0].compiled.output_count = 6;
    // The clock has no connection at all. Its presence in the program is enough to make the
    // transport count.
    f.connect(1, 0, 2, 0).connect(2, 0, 3, 0).connect(2, 0, 3, 1);
    f.program.quality = 2;
    Built b = build(f.finish(3).program);
    start(b.voice, 69.0f, 1.0f);
    std::vector<float> left(3), right(3);
    b.voice.render_dispatch(left, right);
    EXPECT_TRUE(b.voice.has_musical_clock);
    EXPECT_EQ(b.voice.transport.frames_since_anchor, 12u);
}

// Input is limited to ±1e6 and NaN becomes 0 when the delay takes it: 2e6 is held as 1e6, while
// -3.5 passes unchanged.
TEST(ModularVoiceRender, UnitDelaysPublishTheCleanedValueOneSubStepLate) {
    for (const auto& [input, kept] : {std::pair{2e6, 1e6f}, {-3.5, -3.5f}, {double(NAN), 0.0f}}) {
        ProgramFixture f = ProgramFixture::of({constant(input), unit_delay(), output_node()});
        f.connect(0, 0, 1, 0).connect(1, 0, 2, 0).connect(1, 0, 2, 1);
        f.program.voice.envelope.attack_ms = 0.5f;
        Built b = build(f.finish(2).program);
        start(b.voice, 69.0f, 1.0f);
        std::vector<float> left(1), right(1);
        b.voice.render_dispatch(left, right);
        // The first sub-step publishes 0; the value waits in the node state.
        EXPECT_EQ(left[0], 0.0f);
        EXPECT_EQ(std::get<UnitDelayState>(b.voice.nodes[1].state.payload).held, kept);
        b.voice.render_dispatch(left, right);
        // Slot 1 is the delay's output. It carries the held value only now, one step after the
        // delay took it.
        EXPECT_EQ(b.voice.signals[1], kept);
    }
}

// The gain shrinks by one factor per frame. To come down from 1 to 0.001 in about 144 frames, that
// factor has to be near 0.953.
TEST(ModularVoiceRender, StealFadeResetsTheVoiceOnFrame145) {
    ProgramFixture f = ProgramFixture::of({constant(0.5), output_node()});
    f.connect(0, 0, 1, 0).connect(0, 0, 1, 1);
    Built b = build(f.finish(1).program);
    start(b.voice, 69.0f, 1.0f);
    // The fade is switched on by hand, so the test needs no second note to take the voice over.
    b.voice.fading = true;
    b.voice.gate = false;
    std::vector<float> left(144), right(144);
    b.voice.render_dispatch(left, right);
    // 144 frames keep the fade above -60 dB; the next step would reach it (and reset).
    EXPECT_GT(b.voice.fade_gain, 0.001f);
    EXPECT_LE(b.voice.fade_gain * b.voice.fade_coefficient, 0.001f);
    // The envelope is still rising in these frames, so a lower sample late in the block shows that
    // the fade outweighs it.
    EXPECT_LT(std::fabs(left[143]), std::fabs(left[10]));

    // Frame 145 ends the fade: the voice resets, idle for reuse, and later frames stay silent.
    std::vector<float> rest(16), rest_right(16);
    b.voice.render_dispatch(rest, rest_right);
    EXPECT_FALSE(b.voice.is_active());
    EXPECT_FALSE(b.voice.fading);
    EXPECT_EQ(b.voice.fade_gain, 1.0f);
    // The frame that ends the fade is still written before the reset, so only the frames after it
    // are silent.
    EXPECT_NE(rest[0], 0.0f);
    for (std::size_t i = 1; i < rest.size(); ++i) {
        EXPECT_EQ(rest[i], 0.0f) << i;
    }
}

// Both output inputs are unconnected and fall back to the gate, so the samples show directly which
// past gate each side read.
TEST(ModularVoiceRender, TimedVoiceRecordsTheGateAndDelaysItsReads) {
    ProgramFixture f = ProgramFixture::of({output_node()});
    f.default_source(0, 0, DefaultSource::Gate).default_source(0, 1, DefaultSource::Gate);
    f.finish(0);
    synth_core::modular::storage::TransportMetadata metadata;
    metadata.gate_slot = true;
    metadata.gate_offset = 0;
    // Four entries hold the current step and the three before it, just enough for a read three
    // steps late.
    metadata.section = 4;
    metadata.total = 4;
    metadata.nodes.resize(1);
    // The rows have no terms because nothing is connected. The number after them delays the
    // default source, 3 steps on the left and 0 on the right.
    metadata.nodes[0].rows = {{{}, 3}, {{}, 0}};
    f.program.transport = metadata;
    f.program.timing = synth_core::modular::storage::WideTimingPlan{4, 0};
    f.program.voice.envelope.attack_ms = 0.5f;
    Built b = build(f.program);
    ASSERT_TRUE(b.plan.timed);
    ASSERT_TRUE(b.voice.history.has_value());
    start(b.voice, 69.0f, 1.0f);
    std::vector<float> left(5), right(5);
    b.voice.render_dispatch(left, right);
    // The left gate is three sub-steps late, the right one is not.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(left[i] != 0.0f, i >= 3) << i;
        EXPECT_NE(right[i], 0.0f) << i;
    }
    // Five steps in a section of four wrap once: 5 mod 4 = 1.
    EXPECT_EQ(b.voice.history->position, 1u);

    // At quality 2 the ring moves on once per sub-step.
    f.program.quality = 2;
    // The section has to grow for this check. Four sub-steps in a section of 4 would wrap to 0 and
    // look as if the ring had not moved.
    f.program.transport->section = 8;
    f.program.transport->total = 8;
    f.program.timing->entries = 8;
    Built fast = build(f.program);
    start(fast.voice, 69.0f, 1.0f);
    std::vector<float> one(1), other(1);
    fast.voice.render_dispatch(one, other);
    EXPECT_EQ(fast.voice.history->position, 4u);
}

// Pitch 81 lies 12 semitones above 69, so the glide target and the note agree on 440 × 2 = 880 Hz,
// which has to be reached in the first frame.
TEST(ModularVoiceRender, GlideOffJumpsToItsTarget) {
    ProgramFixture f = sine_program();
    f.program.compiled_voice_mode = {0, 0.0f, 0.0f, 0};
    f.program.voice_mode.value = synth_core::modular::patch::VoiceMode::Monophonic{};
    Built b = build(f.program);
    ASSERT_NE(b.voice.glide, nullptr);
    b.voice.glide->target = 12.0;
    start(b.voice, 81.0f, 1.0f);
    std::vector<float> left(1), right(1);
    b.voice.render_dispatch(left, right);
    EXPECT_EQ(b.voice.frequency_cache_value, 880.0f);
    // The slew itself ends on the target, so no remainder is left for later frames.
    EXPECT_EQ(b.voice.glide->slew.value, 12.0);
}

TEST(ModularVoiceRender, NeverAllocates) {
    std::vector<ModularProgram> programs;
    for (const uint8_t quality : {0, 1, 2}) {
        programs.push_back(sine_program(quality).program);
    }
    // Joins the costly features in one voice: four sub-steps, a glide and a history ring.
    ModularProgram mono_timed = programs[2];
    mono_timed.compiled_voice_mode = {1, 24.0f, 36.0f, 0};
    mono_timed.voice_mode.value = synth_core::modular::patch::VoiceMode::Monophonic{};
    synth_core::modular::storage::TransportMetadata metadata{true, 0, {}, 8, 8};
    // Builds one row per input and one timing per term, so the metadata has the same shape as the
    // node inputs.
    for (const auto& node : mono_timed.nodes) { // every read current
        auto& history = metadata.nodes.emplace_back();
        for (const auto& input : node.inputs.inputs()) {
            history.rows.push_back({std::vector<TermTiming>(input.terms.size()), 0});
        }
    }
    mono_timed.transport = metadata;
    mono_timed.timing = synth_core::modular::storage::WideTimingPlan{8, 0};
    programs.push_back(mono_timed);
    for (const ModularProgram& program : programs) {
        Built b = build(program);
        start(b.voice, 60.0f, 0.8f);
        std::vector<float> left(256), right(256);
        // The counter starts after the buffers exist, so it sees the render alone.
        base_core::testing::CountAllocations counter;
        b.voice.render_dispatch(left, right);
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().frees, 0u);
        // An idle voice would pass the allocation checks without doing any work. This shows that
        // the voice was sounding up to the last frame.
        EXPECT_NE(left[255], 0.0f);
    }
}

// The compiled mode asks for a glide, yet the voice itself must have none, nor any signal slots.
// In a wide voice the carrier owns both.
TEST(ModularVoiceRender, CarrierVoiceHasNoGlideAndRendersThroughWideEpochs) {
    ProgramFixture f = ProgramFixture::of({constant(0.5), output_node()});
    f.connect(0, 0, 1, 0).connect(0, 0, 1, 1).finish(1);
    f.program.wide_carrier = true;
    // The wide counts match what the nodes put out: one value for the constant and a left and
    // right pair for the output.
    f.program.nodes[0].wide_count = 1;
    f.program.nodes[1].wide_count = 2;
    f.program.compiled_voice_mode = {1, 24.0f, 36.0f, 0};
    f.program.voice_mode.value = synth_core::modular::patch::VoiceMode::Monophonic{};
    f.program.voice.envelope.attack_ms = 0.5f;
    Built b = build(f.program);
    ASSERT_NE(b.voice.wide_carrier, nullptr);
    EXPECT_EQ(b.voice.glide, nullptr);
    EXPECT_TRUE(b.voice.performance.wide_carried);
    EXPECT_TRUE(b.voice.signals.empty());
    {
        // The inner block ends this counter and its voice before the render below is counted.
        const auto program = b.program.clone();
        base_core::testing::CountAllocations counter;
        const ModularVoice built =
            ModularVoice::create(program.clone(), 48000.0f, 0, {}, b.resources, b.plan);
        EXPECT_EQ(counter.counts().bytes, b.plan.per_voice.bytes);
        EXPECT_EQ(counter.counts().allocations, b.plan.per_voice.allocations);
    }
    start(b.voice, 69.0f, 1.0f);
    std::vector<float> left(2), right(2);
    base_core::testing::CountAllocations counter;
    b.voice.render_dispatch(left, right);
    EXPECT_EQ(counter.counts().allocations, 0u);
    // One 0.5 is the constant and the other is the voice gain, which this program leaves at its
    // default. The level read after the render belongs to the last frame, hence left[1].
    EXPECT_FLOAT_EQ(left[1], 0.5f * 0.5f * static_cast<float>(b.voice.envelope.level()));
    EXPECT_EQ(left, right);
}

TEST(ModularVoiceDeathTest, PlanAndProgramMustAgree) {
    // The threadsafe style runs the test binary again for each death check instead of continuing
    // from a plain fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ModularProgram program = sine_program().program;
    Built b = build(program);
    VoiceStoragePlan plan = b.plan;
    plan.node_count = 3;
    EXPECT_DEATH(ModularVoice::create(b.program.clone(), 48000.0f, 0, {}, b.resources, plan),
                 "voice plan node count");
    // Starting again from the good plan keeps each check down to a single wrong field, so the
    // expected message can come only from that field.
    plan = b.plan;
    // The program has no transport metadata, so a plan that calls it timed cannot be met.
    plan.timed = true;
    EXPECT_DEATH(ModularVoice::create(b.program.clone(), 48000.0f, 0, {}, b.resources, plan),
                 "compiled transport metadata");
    plan = b.plan;
    // Leaves node 1, the output node, without a storage row, while the node count still agrees.
    plan.rows[1].reset();
    EXPECT_DEATH(ModularVoice::create(b.program.clone(), 48000.0f, 0, {}, b.resources, plan),
                 "compiled node storage row");
}

} // namespace

} // namespace modular_voice_test
