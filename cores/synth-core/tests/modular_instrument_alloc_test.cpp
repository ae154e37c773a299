// Once built, the modular instrument allocates and frees nothing: every interface operation,
// every update kind, the render with its steals and fades, reset and the queries, for a
// polyphonic and a monophonic build of a compiled patch.
#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/host/instrument/modular_instrument.hpp"
#include "synth_core/testing/lowpassed_sine_patch.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace modular_instrument_alloc_test {

namespace {

using base_core::testing::CountAllocations;
using synth_core::instrument::InstrumentParameters;
using synth_core::instrument::MusicalTransport;
using synth_core::instrument::NoteStart;
using synth_core::instrument::VoiceEvent;
using synth_core::modular::host::ModularInstrument;
using synth_core::modular::host::ModularUpdate;
namespace update = synth_core::modular::host::update;
namespace voice_event = synth_core::instrument::voice_event;
namespace patch = synth_core::modular::patch;

// The macro's id, by which updates address it. Its value is stored by slot instead, which is why
// the check at the end reads entry 0.
constexpr uint32_t MACRO = 7;
constexpr uint32_t FILTER = 2;

// The lowpassed sine with a macro on the filter's cutoff.
patch::PatchDocument document(bool monophonic) {
    patch::PatchDocument d = synth_core::testing::lowpassed_sine_patch();
    // The default of 0.5 differs from the 0.75 and 0.25 sent later, so the final value tells which
    // update was taken.
    d.macros.push_back({MACRO,
                        "brightness",
                        patch::ParameterValue::binary32(0.5f),
                        {{{patch::NodeId{FILTER}, patch::ParameterId{patch::ParameterTag::Cutoff}},
                          patch::ParameterValue::binary32(0.5f)}}});
    if (monophonic) {
        synth_core::voice::MonophonicConfig mono;
        mono.glide = {synth_core::voice::GlideKind::Linear, 24.0f, 36.0f};
        d.play_mode.value = patch::VoiceMode::Monophonic{mono};
    }
    return d;
}

// Compiles the patch and builds it for 48 kHz with eight voices asked for. A failed build gives a
// null pointer, which the test stops on before using the instrument.
std::unique_ptr<ModularInstrument> build(bool monophonic) {
    auto program = synth_core::modular::compile::compile_patch(document(monophonic));
    EXPECT_TRUE(program.has_value()) << program.error().message();
    auto built = ModularInstrument::build(std::move(*program), 48000.0f, 8);
    EXPECT_TRUE(built.has_value());
    return built ? std::move(*built) : nullptr;
}

// Packs node and parameter into the 64-bit address that updates carry. It names the same cutoff
// the macro maps to, so direct and macro changes meet on one parameter.
uint64_t cutoff_address() {
    return patch::ParameterKey{{FILTER}, patch::ParameterId{patch::ParameterTag::Cutoff}}.pack();
}

// Every update kind as the engine hands it over, built before counting.
std::vector<InstrumentParameters> updates(const ModularInstrument& m) {
    // Starts from the instrument's current settings, so the voice gain is the one change and the
    // voice mode stays what the build chose.
    auto settings = m.global_settings();
    settings.voice_gain = 0.4f;
    // Taken from the instrument as well: a polyphonic build sends an empty configuration, a
    // monophonic one sends back its own.
    auto mono = m.global_settings().mono;
    const ModularUpdate all[] = {
        {update::Settings{settings}},
        {update::Parameter32{600.0f, cutoff_address()}},
        {update::Parameter64{700.0, cutoff_address()}}, // refused: binary32 parameters
        {update::Macro32{MACRO, 0.75f}},
        {update::Macro64{0.25, MACRO}}, // refused: binary32 macros
        {update::VoiceControls{{2.0f, 100.0f, 0.8f, 300.0f, 0.5f, 0.6f}}},
        {update::SetExpression{{1.0f, 0.5f, 0.25f, 0.0f}}},
        {update::Tuning{2.0f, 50.0f, 442.0}},
        {update::MonophonicConfiguration{mono}},
        {update::GlobalControl{0, 20.0}},
    };
    std::vector<InstrumentParameters> records;
    for (const ModularUpdate& u : all) {
        records.push_back(u.to_parameters());
    }
    return records;
}

// The identity is separate from the key: most of the events below find their note by identity,
// while a key release goes by key number.
NoteStart start(uint8_t key, uint64_t identity) {
    NoteStart s;
    s.identity = identity;
    s.key = key;
    s.velocity = 0.7f;
    s.expression = {0.5f, 0.2f, 0.1f, 0.0f};
    return s;
}

float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (float x : samples) {
        p = std::max(p, std::fabs(x));
    }
    return p;
}

// What needs memory for the test itself, such as the records, events and buffers, is made before
// the counter starts. The counts are then read before the first expectation, so the test's own
// work stays out of them.
TEST(ModularInstrumentAllocation, NoOperationAllocatesOrFrees) {
    for (const bool monophonic : {false, true}) {
        SCOPED_TRACE(monophonic ? "monophonic" : "polyphonic");
        const auto built = build(monophonic);
        ASSERT_NE(built, nullptr);
        synth_core::instrument::Instrument& m = *built;
        const std::vector<InstrumentParameters> records = updates(*built);
        // Order matters: each identity is started before the events that name it, and the ending
        // events come last.
        const VoiceEvent events[] = {
            voice_event::Start{start(60, 101)},
            voice_event::SetExpression{101, {-1.0f, 0.3f, 0.3f, 0.3f}},
            voice_event::StartWithTargets{start(64, 102), {0.0f, 1.0f, 0.0f, 0.5f}},
            voice_event::SetTargets{102, {2.0f, 0.0f, 1.0f, 0.0f}},
            voice_event::EndKeyHeld{1, 64, 102},
            voice_event::End{101},
            voice_event::ReleaseKey{64},
        };
        std::vector<float> left(256, 0.0f);
        std::vector<float> right(256, 0.0f);
        float loudest = 0.0f;
        uint64_t most_voices = 0;
        // Clears the buffers in place before each render, so the peak belongs to this block alone
        // and nothing is resized while counting.
        const auto block = [&] {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            m.render(left, right);
            loudest = std::max(loudest, peak(left));
            most_voices = std::max(most_voices, m.active_voice_count());
        };

        CountAllocations counter;
        MusicalTransport transport{1000, 2.0, 100.0, 44100.0, 1};
        m.set_transport(transport);
        // More notes than voices: the pool steals.
        for (uint8_t key = 48; key < 60; ++key) {
            // Twelve keys go to at most eight voices, so at least four starts must take over a
            // voice in the polyphonic build.
            m.note_on(key, 10.0f, 0.8f);
            block();
        }
        m.note_on(200, 0.0f, 0.003f); // a release by velocity
        // The key is let go while sustain is on, and lifting sustain then releases the held note,
        // so both paths are counted.
        m.set_sustain(true);
        m.note_off(50);
        m.set_sustain(false);
        m.set_global_expression({0.5f, 0.5f, 0.5f, 0.5f});
        for (const InstrumentParameters& record : records) {
            m.set_parameters(record);
            block();
        }
        for (const VoiceEvent& event : events) {
            m.voice_event(event);
            block();
        }
        bool answers = m.is_note_active(101) || m.is_key_active(52) || m.is_silent();
        answers = answers || m.latency() != 0.0f || m.work_model().has_value();
        m.release_all();
        block();
        // Gives stop_all a fresh note to fade. The four blocks after it render 1024 frames, well
        // past the length of a stop fade.
        m.note_on(57, 0.0f, 0.8f);
        m.stop_all();
        for (int i = 0; i < 4; ++i) {
            block();
        }
        // Puts a sounding voice in place so that reset has something to silence. The block after
        // the reset is the last one rendered, and its samples are those checked for silence below.
        m.note_on(69, 0.0f, 0.8f);
        block();
        m.reset();
        block();
        // Copied here because the expectations that follow may allocate for their own messages.
        const auto counts = counter.counts();

        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        // The run did play: sound, several voices in the pool, and silence after the reset.
        EXPECT_GT(loudest, 0.0f);
        EXPECT_EQ(most_voices, monophonic ? 1u : 8u);
        EXPECT_TRUE(m.is_silent());
        EXPECT_EQ(peak(left), 0.0f);
        // The binary32 update of 0.75 came before the refused binary64 one of 0.25, so 0.75 shows
        // that the refusal left the slot alone. Macro and tuning values also outlast the reset.
        EXPECT_EQ(built->macros().binary32[0], 0.75f);
        EXPECT_EQ(built->tuning().reference_hz, 442.0);
        (void)answers;
    }
}

} // namespace

} // namespace modular_instrument_alloc_test
