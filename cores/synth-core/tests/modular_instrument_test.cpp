/*
 * Checks the modular instrument first through its value rules and then as a whole. Programs derive
 * from one sine voice program; a test alters a field or two and builds an instrument from it, with
 * or without a memory pool. Input then arrives as notes, parameter records or direct calls, and
 * the outcome is read from voice state, from pool use or from rendered samples. The update test
 * runs without an instrument and checks that messages survive the trip through the parameter
 * record the engine passes on.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/program_fixture.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace modular_instrument_test {

namespace {

using dsp_core::memory::ResourceLimits;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::Shared;
using dsp_core::memory::StorageLayoutError;
using synth_core::instrument::AdmissionError;
using synth_core::instrument::Expression;
using synth_core::instrument::InstrumentParameters;
using synth_core::modular::host::clamp_expression;
using synth_core::modular::host::configuration_word;
using synth_core::modular::host::instrument_rate;
using synth_core::modular::host::ModularInstrument;
using synth_core::modular::host::ModularUpdate;
using synth_core::modular::host::VoiceControlParameters;
namespace update = synth_core::modular::host::update;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::Waveform;
using synth_core::modular::storage::ModularProgram;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Fills the key table with equal temperament around key 69 at 440 Hz, so key 57 is 220 Hz. Tests
// that need an unmapped key set its entry to 0 afterwards. The voice lookup further down repeats
// this formula and compares exactly, so the two must change together.
ModularProgram sine_program() {
    ProgramFixture fixture = synth_core::testing::sine_voice_program(0);
    for (std::size_t key = 0; key < fixture.program.key_frequencies.size(); ++key) {
        fixture.program.key_frequencies[key] =
            440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
    }
    return fixture.program;
}

// NaN and infinity fall back to 48000. Finite rates are held between 8000 and 384000 and rounded
// to whole hertz, so 44100.4 becomes 44100.
TEST(ModularInstrument, InstrumentRateFollowsTheStoredRate) {
    const struct {
        float stored;
        double rate;
    } cases[] = {{NaN, 48000.0},
                 {7000.0f, 8000.0},
                 {500000.0f, 384000.0},
                 {44100.4f, 44100.0},
                 {std::numeric_limits<float>::infinity(), 48000.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(instrument_rate(c.stored), c.rate) << c.stored;
    }
}

// A NaN takes the field's default; other values are pulled to the nearer end of the field's range.
// The first set mostly meets upper ends, such as 40000 to 30000 and 9 to 4, the second lower ones,
// such as 0 to 0.5 and 0 to 2.
TEST(ModularInstrument, VoiceControlsTakeDefaultsThenTheirRanges) {
    const VoiceControlParameters in{NaN, 0.1f, 2.0f, 40000.0f, 2.0f, 9.0f};
    EXPECT_EQ(in.clamped(), (VoiceControlParameters{5.0f, 1.0f, 1.0f, 30000.0f, 1.0f, 4.0f}));
    const VoiceControlParameters low{0.0f, NaN, -1.0f, 0.0f, -3.0f, NaN};
    EXPECT_EQ(low.clamped(), (VoiceControlParameters{0.5f, 150.0f, 0.0f, 2.0f, 0.0f, 0.5f}));
}

// The first expression value is held within 120 either way and the other three within 0 to 1. NaN
// becomes 0 in both kinds.
TEST(ModularInstrument, ExpressionIsCleanedAndBounded) {
    EXPECT_EQ(clamp_expression({NaN, 2.0f, -1.0f, 0.5f}), (Expression{0.0f, 1.0f, 0.0f, 0.5f}));
    EXPECT_EQ(clamp_expression({500.0f, 0.25f, 1.0f, NaN}),
              (Expression{120.0f, 0.25f, 1.0f, 0.0f}));
    EXPECT_EQ(clamp_expression({-500.0f, 0.0f, 0.0f, 0.0f})[0], -120.0f);
}

// A count raises the latency above the plain value of the same quality. 64 adds 0.5 at quality 2
// (24.5 to 25) and 1 at quality 1 (19 to 20), while 32 adds 1 at quality 0.
TEST(ModularInstrument, LatencyFollowsQualityAndCount) {
    ModularProgram program = sine_program();
    const struct {
        uint8_t quality;
        std::optional<uint32_t> count;
        float latency;
    } cases[] = {{0, std::nullopt, 0.0f}, {1, std::nullopt, 19.0f}, {2, std::nullopt, 24.5f},
                 {2, 64, 25.0f},          {1, 64, 20.0f},           {0, 32, 1.0f}};
    for (const auto& c : cases) {
        program.quality = c.quality;
        program.latency_count = c.count;
        EXPECT_EQ(program.latency(), c.latency) << int{c.quality};
    }
}

TEST(ModularInstrument, ConfigurationWordOfTheFallbackSetting) {
    EXPECT_EQ(configuration_word(synth_core::voice::MonophonicConfig::fallback()), 0x00010001u);
}

// Converts every kind of update to a record and back. The optional settings are filled with
// distinct values, so one lost on the way would show in the comparison of the whole settings.
TEST(ModularUpdate, EveryMessageKindCrossesTheParameterRecord) {
    synth_core::modular::performance::PerformanceControls settings;
    settings.envelope.attack_ms = 12.0f;
    settings.voice_gain = 0.25f;
    settings.mono = synth_core::voice::MonophonicConfig::fallback();
    settings.mono->glide = {synth_core::voice::GlideKind::Linear, 12.0f, 18.0f};
    settings.master_fine_tune = 50.0f;
    settings.reference = 442.0;
    settings.mapping = synth_core::modular::patch::ControlMemory{};
    settings.mapping->reference_hz = 441.0;
    settings.mapping->linear_glide = {{3.0f, 4.0f}};
    settings.exclude_reference = true;
    // Later checks pick entries by position: 0 for the settings, 3 for the binary32 macro and 6
    // for the expression. New kinds belong at the end.
    const ModularUpdate updates[] = {
        {update::Settings{settings}},
        {update::Parameter32{0.5f, 0x0000'0300'0000'0002ull}},
        {update::Parameter64{0.125, 0x0000'0100'0000'0007ull}},
        {update::Macro32{3, 0.75f}},
        {update::Macro64{0.5, 9}},
        {update::VoiceControls{{1.0f, 2.0f, 0.5f, 4.0f, 0.25f, 2.0f}}},
        {update::SetExpression{{1.0f, 0.5f, 0.25f, 0.0f}}},
        {update::Tuning{3.0f, -20.0f, 432.0}},
        {update::MonophonicConfiguration{std::nullopt}},
        {update::GlobalControl{4, 0.75}},
    };
    for (const ModularUpdate& u : updates) {
        const InstrumentParameters record = u.to_parameters();
        EXPECT_EQ(record.kind, 0u);
        EXPECT_EQ(record.modular_message_kind(), u.tag());
        const auto back = ModularUpdate::from_parameters(record);
        ASSERT_TRUE(back.has_value()) << u.tag();
        // The index shows that the same kind came back. Its payload is compared by converting once
        // more and matching the records.
        EXPECT_EQ(back->value.index(), u.value.index());
        EXPECT_EQ(back->to_parameters(), record) << u.tag();
    }
    const auto whole = ModularUpdate::from_parameters(updates[0].to_parameters());
    EXPECT_EQ(std::get<update::Settings>(whole->value).settings, settings);
    // The expression message is the one the engine reads for channel-wide expression.
    EXPECT_EQ(updates[6].to_parameters().global_expression(),
              (Expression{1.0f, 0.5f, 0.25f, 0.0f}));
    InstrumentParameters other = updates[3].to_parameters();
    // A record of a kind other than 0 is not a modular message, so reading it gives no value even
    // though its payload is intact.
    other.kind = 3;
    EXPECT_FALSE(ModularUpdate::from_parameters(other).has_value());
}

// A refused build must leave nothing reserved, not even part of its need. The error reports the
// full requirement of the recipe, not the missing remainder.
TEST(ModularInstrument, AdmissionRefusalLeavesThePoolUnchanged) {
    const auto program = Shared<ModularProgram>::create(std::nullopt, sine_program());
    const auto recipe =
        synth_core::modular::storage::StorageRecipe::build(*program, 48000.0f, 16, false);
    ASSERT_TRUE(recipe.has_value());
    // One byte short of the need but with ten allocations to spare, so bytes are what the request
    // fails on.
    const ResourcePool pool =
        ResourcePool::create({recipe->total.bytes - 1, recipe->total.allocations + 10});
    // One byte held beforehand gives the pool a use other than zero, so the last check proves the
    // old use was kept and not merely cleared.
    const auto holder = pool.reserve({1, 0});
    ASSERT_TRUE(holder.has_value());
    const auto refused =
        ModularInstrument::build_reserved(program.clone(), 48000.0f, 16, pool, false);
    ASSERT_FALSE(refused.has_value());
    const auto* limit = std::get_if<AdmissionError::LimitExceeded>(&refused.error().cause);
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->required, recipe->total);
    EXPECT_EQ(pool.used(), holder->size());
}

// A carrier count near 2^60 makes the storage size overflow. Both ways of building must report
// this as a layout error and not as a pool limit, and the pool must end with nothing in use.
TEST(ModularInstrument, AnOverflowingRecipeIsALayoutErrorFromBothEntries) {
    ModularProgram overflowing = sine_program();
    overflowing.carrier_signals = (uint64_t{1} << 60) - 1;
    const auto program = Shared<ModularProgram>::create(std::nullopt, std::move(overflowing));
    const AdmissionError expected{AdmissionError::Layout{StorageLayoutError::CapacityOverflow}};
    const auto free_build = ModularInstrument::build(program.clone(), 48000.0f, 64);
    ASSERT_FALSE(free_build.has_value());
    EXPECT_EQ(free_build.error(), expected);
    const ResourcePool pool = ResourcePool::create({1u << 30, 1000});
    const auto reserved =
        ModularInstrument::build_reserved(program.clone(), 48000.0f, 64, pool, false);
    ASSERT_FALSE(reserved.has_value());
    EXPECT_EQ(reserved.error(), expected);
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{}));
}

using Program = Shared<ModularProgram>;
using synth_core::modular::patch::ParameterKey;
using synth_core::modular::patch::ParameterValue;

// No reservation backs the program block, so it is not charged to a pool and instruments built
// from it leave no program credit behind.
Program shared(ModularProgram program) {
    return Program::create(std::nullopt, std::move(program));
}

// Takes the program by value, so a test can go on using its own copy. On failure it records the
// error and returns null.
std::unique_ptr<ModularInstrument> build(ModularProgram program, float rate = 48000.0f,
                                         uint64_t voices = 4) {
    auto built = ModularInstrument::build(shared(std::move(program)), rate, voices);
    EXPECT_TRUE(built.has_value());
    return built ? std::move(*built) : nullptr;
}

// Starts a pool voice as the note path would, without the allocation's bookkeeping.
void sound(ModularInstrument& m, std::size_t slot) {
    synth_core::testing::start_voice_note(m.voices().polyphonic()->voices()[slot].voice, 69.0f,
                                          0.8f);
}

// Packs the address of a parameter of the first node by its place in that node kind's catalog. The
// parameter rows read by the tests use the same place, so slot 0 here is column 0 there.
uint64_t oscillator_address(const ModularProgram& program, std::size_t slot) {
    const auto catalog =
        synth_core::modular::nodes::parameter_catalog(program.nodes[0].compiled.kind);
    return ParameterKey{{program.nodes[0].id}, catalog[slot].key}.pack();
}

TEST(ModularInstrument, BuildTakesVoicesRatesAndTheProgramsSettings) {
    // A request for 100 voices is cut to the limit of 64.
    EXPECT_EQ(build(sine_program(), 48000.0f, 100)->voice_count(), 64u);

    const struct {
        float given;
        double rate;
    } rates[] = {{NaN, 48000.0}, {7000.0f, 8000.0}, {500000.0f, 384000.0}, {44100.4f, 44100.0}};
    for (const auto& c : rates) {
        const auto m = build(sine_program(), c.given, 2);
        // A new instrument starts with a transport at its own corrected rate and a tempo of 120,
        // before a host has set one.
        EXPECT_EQ(m->transport().sample_rate, c.rate) << c.given;
        EXPECT_EQ(m->transport().tempo, 120.0);
        EXPECT_EQ(m->expression(), (Expression{}));
    }

    ModularProgram mapped = sine_program();
    mapped.macros = {{ParameterValue::binary32(0.25f), 2, {}, 1},
                     {ParameterValue::binary32(0.75f), 2, {}, 2}};
    const auto m = build(mapped);
    EXPECT_FALSE(m->macros().binary64);
    // Free slots hold 0; of two macros on one slot the later default stays.
    EXPECT_EQ(m->macros().binary32, (std::array<float, 8>{0, 0, 0.75f, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(m->has_musical_clock());
    EXPECT_EQ(m->reservation(), nullptr);
    // One handle belongs to the instrument and one to each voice. The handle made for the build
    // was moved in, so no other remains to be counted.
    EXPECT_EQ(m->program().strong_count(), 1u + m->voice_count());
}

// The recipe must be built with the same rate and voice count as the instrument, or the totals
// would not compare.
TEST(ModularInstrument, ReservedBuildHoldsExactlyTheRecipeTotal) {
    const Program program = shared(sine_program());
    const auto recipe =
        synth_core::modular::storage::StorageRecipe::build(*program, 48000.0f, 8, false);
    ASSERT_TRUE(recipe.has_value());
    const ResourcePool pool = ResourcePool::create({1u << 30, 100000});
    {
        auto built = ModularInstrument::build_reserved(program.clone(), 48000.0f, 8, pool, false);
        ASSERT_TRUE(built.has_value());
        // The pool is charged the recipe's total, while the instrument's own reservation reports
        // its mutable_instrument figure.
        EXPECT_EQ(pool.used(), recipe->total);
        EXPECT_EQ((*built)->reservation()->size(), recipe->mutable_instrument);
    }
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{}));
}

// The program block is charged once, by the reservation moved into it, however many instruments
// share it.
TEST(ModularInstrument, DroppingInstrumentsGivesBackTheirProgramOnce) {
    const ResourcePool pool = ResourcePool::create({1u << 30, 100000});
    auto backing = pool.reserve(Program::block_size());
    ASSERT_TRUE(backing.has_value());
    Program program = Program::create(std::move(*backing), sine_program());
    auto first = ModularInstrument::build_reserved(program.clone(), 48000.0f, 2, pool, false);
    // Moves the last local handle away. From here the two instruments alone keep the program
    // alive, so dropping both must free it.
    auto second = ModularInstrument::build_reserved(std::move(program), 48000.0f, 2, pool, false);
    ASSERT_TRUE(first.has_value() && second.has_value());
    const uint64_t block = Program::block_size().bytes;
    // Both builds are alike, so what remains after taking off the shared block splits evenly
    // between them.
    const uint64_t each = (pool.used().bytes - block) / 2;
    first->reset(); // drops the first instrument
    // The program block stays while the second instrument holds it.
    EXPECT_EQ(pool.used().bytes, block + each);
    // This resets the owning pointer and so destroys the instrument; it is not the instrument's
    // own reset, which would keep the memory.
    second->reset();
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{}));
}

TEST(ModularInstrument, OperationsWithoutNoteStarts) {
    ModularProgram program = sine_program();
    // A table frequency of 0 leaves the key without a pitch, so starting it does nothing.
    program.key_frequencies[60] = 0.0;
    program.quality = 2;
    program.latency_count = 64;
    const auto m = build(program, 48000.0f, 4);
    EXPECT_EQ(m->latency(), 25.0f);
    EXPECT_TRUE(m->supports_global_expression() && m->supports_independent_notes() &&
                m->has_native_sustain() && m->retrigger_reuses_voice());
    // An unmapped key and a velocity that rounds to 0 start nothing.
    m->note_on(60, 0.0f, 0.8f);
    // On a scale of 127 steps 0.003 is 0.38 and rounds to 0, while the 0.004 used in a later test
    // is 0.51 and rounds to 1.
    m->note_on(69, 0.0f, 0.003f);
    EXPECT_TRUE(m->is_silent());

    // The host's anchor is 88200 frames old at 44100 Hz, which is 2 seconds or 4 beats at tempo
    // 120. Added to beat 1 that gives beat 5.
    synth_core::instrument::MusicalTransport transport{44100 * 2, 1.0, 120.0, 44100.0, 1};
    m->set_transport(transport);
    // The call rewrites the caller's transport as well: it now counts at the instrument's rate
    // from a new anchor, and the instrument holds an equal copy.
    EXPECT_EQ(transport.sample_rate, 48000.0);
    EXPECT_EQ(transport.frames_since_anchor, 0u);
    EXPECT_DOUBLE_EQ(transport.beat_position, 5.0);
    EXPECT_EQ(m->transport(), transport);

    EXPECT_TRUE(m->set_global_expression({NaN, 2.0f, -1.0f, 0.5f}));
    EXPECT_EQ(m->expression(), (Expression{0.0f, 1.0f, 0.0f, 0.5f}));
    // Slot 3 has not played yet, so a global expression also reaches idle voices.
    EXPECT_EQ(m->voices().polyphonic()->voices()[3].voice.performance.base_targets,
              (std::array<float, 4>{0.0f, 1.0f, 0.0f, 0.5f}));

    // Leaves slot 2 idle, so the count has to cope with a gap between the sounding voices.
    for (std::size_t slot : {0, 1, 3}) {
        sound(*m, slot);
    }
    EXPECT_EQ(m->active_voice_count(), 3u);
    EXPECT_FALSE(m->is_silent());
    std::vector<float> left(256, 0.0f);
    std::vector<float> right(256, 0.0f);
    m->render(left, right);
    EXPECT_EQ(m->transport().frames_since_anchor, 256u);
    EXPECT_NE(left[255], 0.0f);
    EXPECT_EQ(left, right);
    m->stop_all();
    for (const auto& v : m->voices().polyphonic()->voices()) {
        // Voices lose their gate at once on stop_all, with no render in between.
        EXPECT_FALSE(v.gated());
    }
}

TEST(ModularInstrument, ParameterAndMacroUpdates) {
    ModularProgram program = sine_program();
    const uint64_t address = oscillator_address(program, 0);
    // The macro sits in slot 0 but has id 7. Updates name the id, while the stored values are read
    // by slot.
    program.macros = {{ParameterValue::binary32(0.4f), 0, {}, 7}};
    const auto m = build(program);
    const auto before = m->authored();
    // The parameter is binary32, so a binary64 value is refused and the authored values stay as
    // they were.
    EXPECT_FALSE(m->set_parameter(address, ParameterValue::binary64(0.25)));
    EXPECT_EQ(m->authored(), before);
    // Setting the low 32 bits of the address leaves a key that matches no parameter of the
    // program, and the update is refused.
    EXPECT_FALSE(m->set_parameter(address | 0xffff'ffffull, ParameterValue::binary32(0.25f)));
    EXPECT_TRUE(m->set_parameter(address, ParameterValue::binary32(0.25f)));
    EXPECT_NE(m->authored(), before);
    const auto effective = m->effective();
    // The new effective value is every voice's control target.
    const double changed = effective.rows.at(0).at(0).as_binary64();
    EXPECT_NE(changed, before.rows.at(0).at(0).as_binary64());
    for (const auto& v : m->voices().polyphonic()->voices()) {
        EXPECT_EQ(v.voice.nodes[0].controls.binary32[0].target, changed);
    }
    // Sending the current value again is accepted and leaves the effective values as they are.
    EXPECT_TRUE(m->set_parameter(address, ParameterValue::binary32(0.25f)));
    EXPECT_EQ(m->effective(), effective);

    const struct {
        float value;
        float stored;
    } macros[] = {{NaN, 0.4f}, {1.5f, 1.0f}, {-0.2f, 0.0f}, {0.3f, 0.3f}};
    // A NaN leaves the slot at the macro's default of 0.4, and other values are held within 0 to
    // 1. The record is sent through set_parameters, the way the engine delivers it.
    for (const auto& c : macros) {
        m->set_parameters(ModularUpdate{update::Macro32{7, c.value}}.to_parameters());
        EXPECT_EQ(m->macros().binary32[0], c.stored) << c.value;
    }
    // Refused because no macro has id 8; the next is refused because this macro holds binary32
    // values.
    EXPECT_FALSE(m->set_macro(8, ParameterValue::binary32(0.5f)));
    EXPECT_FALSE(m->set_macro(7, ParameterValue::binary64(0.5)));
}

TEST(ModularInstrument, VoiceControlTuningAndSettingsUpdates) {
    const auto m = build(sine_program());
    m->set_parameters(ModularUpdate{update::VoiceControls{{NaN, 0.1f, 2.0f, 40000.0f, 2.0f, 9.0f}}}
                          .to_parameters());
    EXPECT_EQ(m->voice_controls(),
              (VoiceControlParameters{5.0f, 1.0f, 1.0f, 30000.0f, 1.0f, 4.0f}));
    // A reference into the instrument, so the later checks see each update arrive in this voice
    // without fetching it again.
    const auto& voice = m->voices().polyphonic()->voices()[2].voice;
    EXPECT_EQ(voice.level.target, 4.0f);
    EXPECT_EQ(voice.envelope_settings.release, 30000.0f);

    // 50 cents are half a semitone, which gives an offset of 0.5. With a reference of 880 Hz, an
    // octave above 440, the same fine tuning gives 12 + 0.5 = 12.5.
    m->set_parameters(ModularUpdate{update::Tuning{0.0f, 50.0f, std::nullopt}}.to_parameters());
    EXPECT_EQ(m->tuning().fine_cents, 50.0f);
    EXPECT_DOUBLE_EQ(voice.pitch_offset, 0.5);
    EXPECT_DOUBLE_EQ(voice.pitch_offset_smoother.target, 0.5);
    EXPECT_TRUE(voice.pitch_offset_active);
    m->set_parameters(ModularUpdate{update::Tuning{0.0f, 50.0f, 880.0}}.to_parameters());
    EXPECT_DOUBLE_EQ(voice.pitch_offset, 12.5);

    // A polyphonic instrument never turns monophonic.
    auto settings = m->global_settings();
    // Settings that would change the voice mode are refused, as is the separate monophonic
    // message, and the stored configuration stays empty.
    settings.mono = synth_core::voice::MonophonicConfig::fallback();
    EXPECT_FALSE(m->apply_global_settings(settings));
    EXPECT_FALSE(m->apply_update(
        ModularUpdate{update::MonophonicConfiguration{synth_core::voice::MonophonicConfig{}}}));
    EXPECT_EQ(m->global_settings().mono, std::nullopt);
    // The same settings again change nothing and are accepted.
    EXPECT_TRUE(m->apply_global_settings(m->global_settings()));
}

// Finds a held voice by its frequency, using the same expression that filled the key table; a
// different formula could miss by a rounding step. It reads the polyphonic pool and must not be
// called on a monophonic build.
bool any_gated_on(const ModularInstrument& m, uint8_t key) {
    for (const auto& v : m.voices().polyphonic()->voices()) {
        if (v.gated() && v.key_frequency() == 440.0 * std::exp2((key - 69.0) / 12.0)) {
            return true;
        }
    }
    return false;
}

// Takes a span so that part of a buffer can be measured, as the fade test does with its first
// eight samples. An empty span gives 0.
float peak(std::span<const float> samples) {
    float p = 0.0f;
    for (float x : samples) {
        p = std::max(p, std::abs(x));
    }
    return p;
}

// Follows notes through the public entry. Keys 127, 69 and 57 sound, which makes three voices,
// since key 60 has no pitch. The second note on key 69 has a velocity that rounds to 0 and acts as
// its release, leaving key 57 held.
TEST(ModularInstrument, NoteStartsThroughTheInstrument) {
    ModularProgram program = sine_program();
    program.key_frequencies[60] = 0.0;
    const auto m = build(program, 48000.0f, 4);
    // A key past the range plays the top key; a velocity that rounds to 0 releases.
    m->note_on(200, 0.0f, 0.8f);
    EXPECT_TRUE(any_gated_on(*m, 127));
    m->note_on(69, 0.0f, 0.004f);
    EXPECT_TRUE(any_gated_on(*m, 69));
    m->note_on(60, 0.0f, 0.8f); // its table frequency is 0 Hz
    EXPECT_FALSE(m->is_key_active(60));
    m->note_on(57, 0.0f, 0.8f);
    EXPECT_EQ(m->active_voice_count(), 3u);
    m->note_on(69, 0.0f, 0.003f);
    EXPECT_FALSE(any_gated_on(*m, 69));
    EXPECT_TRUE(any_gated_on(*m, 57));
    std::vector<float> left(512, 0.0f);
    std::vector<float> right(512, 0.0f);
    m->render(left, right);
    EXPECT_GT(peak(left), 0.0f);
    EXPECT_EQ(left, right);
}

// The fade buffer is exactly 145 frames long, about 3 ms at 48 kHz, so silence is checked right at
// the limit. Sound in the first eight samples shows that the voices fade and are not cut.
TEST(ModularInstrument, StopAllFadesToSilenceWithin145Frames) {
    const auto m = build(sine_program(), 48000.0f, 4);
    for (uint8_t key : {57, 64, 69}) {
        m->note_on(key, 0.0f, 0.8f);
    }
    std::vector<float> left(512, 0.0f);
    std::vector<float> right(512, 0.0f);
    m->render(left, right);
    ASSERT_GT(peak(left), 0.0f);
    m->stop_all();
    EXPECT_EQ(m->active_voice_count(), 3u); // fading, not cut
    std::vector<float> fade_left(145, 0.0f);
    std::vector<float> fade_right(145, 0.0f);
    m->render(fade_left, fade_right);
    EXPECT_GT(peak(std::span<const float>(fade_left).first(8)), 0.0f);
    EXPECT_TRUE(m->is_silent());
    // Both buffers still hold the earlier sound, so they are cleared before checking that the next
    // render adds nothing to them.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    m->render(left, right);
    EXPECT_EQ(peak(left), 0.0f);
    EXPECT_EQ(peak(right), 0.0f);
}

// Unlike a stop, a reset needs no further rendering: the voice count is 0 straight away, and the
// transport goes from the host's 90 back to the starting tempo of 120 with its frame count at 0.
TEST(ModularInstrument, ResetSilencesEveryVoiceAndTheTransport) {
    const auto m = build(sine_program(), 48000.0f, 4);
    for (uint8_t key : {57, 64, 69}) {
        m->note_on(key, 0.0f, 0.8f);
    }
    EXPECT_EQ(m->active_voice_count(), 3u);
    synth_core::instrument::MusicalTransport transport{100, 3.0, 90.0, 48000.0, 1};
    m->set_transport(transport);
    std::vector<float> left(256, 0.0f);
    std::vector<float> right(256, 0.0f);
    m->render(left, right);
    m->reset();
    EXPECT_EQ(m->active_voice_count(), 0u);
    EXPECT_TRUE(m->is_silent());
    EXPECT_EQ(m->transport().frames_since_anchor, 0u);
    EXPECT_EQ(m->transport().tempo, 120.0);
    std::fill(left.begin(), left.end(), 0.0f);
    m->render(left, right);
    EXPECT_EQ(peak(left), 0.0f);
    // The instrument plays again after a reset.
    m->note_on(69, 0.0f, 0.8f);
    EXPECT_EQ(m->active_voice_count(), 1u);
}

// Sixteen voices are requested, but the monophonic mode decides and gives one. The second key is
// played on that same voice, so the active count stays at 1.
TEST(ModularInstrument, MonophonicBuildPlaysOneVoice) {
    ModularProgram program = sine_program();
    program.voice_mode.value = synth_core::modular::patch::VoiceMode::Monophonic{};
    const auto m = build(program, 48000.0f, 16);
    // An assertion and not an expectation, since the rest of the test has no meaning if the build
    // came out polyphonic.
    ASSERT_NE(m->voices().monophonic(), nullptr);
    EXPECT_EQ(m->voice_count(), 1u);
    m->note_on(57, 0.0f, 0.8f);
    m->note_on(69, 0.0f, 0.8f);
    EXPECT_EQ(m->active_voice_count(), 1u);
    std::vector<float> left(256, 0.0f);
    std::vector<float> right(256, 0.0f);
    m->render(left, right);
    EXPECT_GT(peak(left), 0.0f);
    m->stop_all();
    // The single voice has to meet the same 145-frame limit for its stop fade as the polyphonic
    // voices.
    std::vector<float> fade(145, 0.0f);
    std::vector<float> fade_right(145, 0.0f);
    m->render(fade, fade_right);
    EXPECT_TRUE(m->is_silent());
    m->note_on(69, 0.0f, 0.8f);
    // The note was started but never rendered; a reset must clear it in that state too.
    m->reset();
    EXPECT_TRUE(m->is_silent());
}

} // namespace

} // namespace modular_instrument_test
