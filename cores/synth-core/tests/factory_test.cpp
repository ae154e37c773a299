/*
 * Checks what the instrument factory builds from a spec, along with the texts and checks of the
 * sample data and render error values. The helpers build a product without a storage pool, then
 * cast through the pedal wrapper to reach the instrument inside. Most tests compare the product's
 * answers, pool usage or error with a table of expected values. Two tests play the modular
 * instrument through note on, render, release and reset; there each step starts from the state the
 * one before it left, so the order of calls matters.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"
#include "synth_core/modular/host/instrument/modular_kind.hpp"
#include "synth_core/testing/fake_instrument.hpp"
#include "synth_core/testing/modular_programs.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/guitar/synth.hpp"
#include "synth_core/voices/instruments/models/additive.hpp"
#include "synth_core/voices/instruments/models/fm.hpp"
#include "synth_core/voices/instruments/models/pluck.hpp"
#include "synth_core/voices/instruments/models/subtractive.hpp"
#include "synth_core/voices/instruments/piano/piano_instrument.hpp"
#include "synth_core/voices/instruments/stand_in/sustain_pedal_wrapper.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace factory_test {

using namespace synth_core::instrument;
using synth_core::instruments::piano::PianoInstrument;
using synth_core::instruments::stand_in::SustainPedalWrapper;
using synth_core::modular::host::ModularInstrument;
using synth_core::testing::modular_spec_of;
using synth_core::testing::share_program;
using synth_core::testing::small_program;

namespace {

// Non-finite inputs for rates, expression values and sample frames. NaN compares unequal to
// itself, so the tests expect the finite value that replaces it.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Builds with an empty pool, so no storage budget applies. It is meant for specs that must
// succeed; the tests that expect a refusal call build_instrument themselves and look at its error.
std::unique_ptr<Instrument> build(const InstrumentSpec& spec, float rate = 48000.0f) {
    auto built = build_instrument(rate, spec, {}, false);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
}

// The modular instrument inside a product's pedal wrapper.
const ModularInstrument& modular_of(const Instrument& product) {
    // Casting to references makes a wrong type throw std::bad_cast and fail the test, where a
    // pointer cast would give null. The returned reference points into the product, which must
    // outlive it.
    return dynamic_cast<const ModularInstrument&>(
        dynamic_cast<const SustainPedalWrapper&>(product).inner());
}

// The voices a product plays on: the piano's, or the model's inside its wrapper.

uint64_t voices_of(const Instrument& product) {
    // The piano is tried first because it comes without a wrapper and keeps its voices in a list
    // of its own.
    if (const auto* piano = dynamic_cast<const PianoInstrument*>(&product)) {
        return piano->voices().size();
    }
    // Without a wrapper the product itself is matched against the model types below.
    const Instrument* inner = &product;
    if (const auto* wrapper = dynamic_cast<const SustainPedalWrapper*>(&product)) {
        inner = &wrapper->inner();
    }
    namespace models = synth_core::instruments::models;
    if (const auto* m = dynamic_cast<const models::SubtractiveSynth*>(inner)) {
        return m->voice_count();
    }
    if (const auto* m = dynamic_cast<const models::AdditiveSynth*>(inner)) {
        return m->voice_count();
    }
    if (const auto* m = dynamic_cast<const models::FmSynth*>(inner)) {
        return m->voice_count();
    }
    if (const auto* m = dynamic_cast<const models::PluckSynth*>(inner)) {
        return m->voice_count();
    }
    if (const auto* m = dynamic_cast<const synth_core::instruments::guitar::GuitarSynth*>(inner)) {
        return m->voice_count();
    }
    // What is left must be the modular instrument. modular_of unwraps for itself, so it gets the
    // product and not inner, and it throws for a model that has no branch above, such as the
    // sampler.
    return modular_of(product).voice_count();
}

// Voices whose gate is open (held notes, not releasing ones).
uint64_t gated_voices(const ModularInstrument& instrument) {
    // Reads the polyphonic voice list, so the instrument must run a polyphonic program, as those
    // of both calling tests do. A releasing voice is still active but no longer gated, and the
    // tests use that difference to tell the two states apart.
    uint64_t gated = 0;
    for (const auto& v : instrument.voices().polyphonic()->voices()) {
        gated += v.gated() ? 1 : 0;
    }
    return gated;
}

// Gives the largest magnitude, so negative swings count as much as positive ones. An empty span
// gives 0, and a NaN sample is passed over because std::max keeps its first argument when the
// comparison is false.
float peak(std::span<const float> samples) {
    float p = 0.0f;
    for (float x : samples) {
        p = std::max(p, std::fabs(x));
    }
    return p;
}

} // namespace

// A count of 0 asks for the model's own default: 8 for additive, 32 for the piano and 16 for the
// other models listed with 0. Requests above 64 come down to 64, and 5 or 40 pass unchanged. A
// monophonic program has one voice whatever is asked, so 10 gives 1.
TEST(InstrumentFactory, VoiceCountsFollowTheDescriptor) {
    struct Case {
        const char* name;
        InstrumentSpec spec;
        uint64_t voices;
    };
    // The place of the count inside the braces differs by model: it leads for Fm, Subtractive,
    // Pluck and Guitar, comes last for Additive and sits in the middle for Piano.
    const Case cases[] = {
        {"fm 0", InstrumentSpec{spec::Fm{0, {}}}, 16},
        {"fm 100", InstrumentSpec{spec::Fm{100, {}}}, 64},
        {"fm 5", InstrumentSpec{spec::Fm{5, {}}}, 5},
        {"additive 0", InstrumentSpec{spec::Additive{{}, 0}}, 8},
        {"subtractive 0", InstrumentSpec{spec::Subtractive{0, {}}}, 16},
        {"subtractive 100", InstrumentSpec{spec::Subtractive{100, {}}}, 64},
        {"additive 100", InstrumentSpec{spec::Additive{{}, 100}}, 64},
        {"pluck 0", InstrumentSpec{spec::Pluck{0, {}}}, 16},
        {"guitar 40", InstrumentSpec{spec::Guitar{40, {}}}, 40},
        {"piano 0", InstrumentSpec{spec::Piano{{}, 0, {}}}, 32},
        {"piano 90", InstrumentSpec{spec::Piano{{}, 90, {}}}, 64},
        {"polyphonic modular 0", engine_test::modular_spec(0), 16},
        {"polyphonic modular 100", modular_spec_of(share_program(small_program()), 100), 64},
        {"polyphonic modular 5", modular_spec_of(share_program(small_program()), 5), 5},
        {"monophonic modular 10", modular_spec_of(share_program(small_program({0, true})), 10), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(voices_of(*build(c.spec)), c.voices);
    }
}

// A finite rate is rounded to a whole number and held to at most 384000, and a non-finite one
// becomes 48000. The instrument must apply the same rule as engine_sample_rate to the raw request.
TEST(InstrumentFactory, SampleRatesFollowTheEngineRule) {
    // 44100.5 gives 44101, so a half goes up and not to the even neighbour. Minus infinity gives
    // 48000 and not a lower limit, so the check for finite values comes before any bounding.
    const std::pair<float, float> cases[] = {
        {INF, 48000.0f},      {NaN, 48000.0f},   {7999.5f, 8000.0f}, {44100.5f, 44101.0f},
        {44100.4f, 44100.0f}, {1e6f, 384000.0f}, {-INF, 48000.0f},
    };
    for (const auto& [requested, expected] : cases) {
        SCOPED_TRACE(requested);
        EXPECT_EQ(engine_sample_rate(requested), expected);
        // The unrounded request goes to the factory, so the two checks below show that the product
        // cleaned it itself, both in its own rate and in its transport.
        const auto product = build(engine_test::modular_spec(0), requested);
        EXPECT_EQ(modular_of(*product).sample_rate(), expected);
        EXPECT_EQ(modular_of(*product).transport().sample_rate, double{expected});
    }
}

// A pool limits bytes and allocations. Models without a storage layout are refused when a pool is
// given, though the same specs build without one.
TEST(InstrumentFactory, APoolAdmitsOnlyTheModularInstrument) {
    // The limits are 16777216 bytes and 100000 allocations, wide enough that the modular build
    // below is not refused for size.
    auto pool = dsp_core::memory::ResourcePool::create({1 << 24, 100000});
    const InstrumentSpec refused[] = {InstrumentSpec{spec::Fm{}}, InstrumentSpec{spec::Piano{}},
                                      InstrumentSpec{spec::GuitarString{}}};
    for (const InstrumentSpec& spec : refused) {
        const auto built = build_instrument(48000.0f, spec, pool, false);
        // ASSERT stops the test here, because the lines below read an error that exists only when
        // the build failed.
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().tag(), 2);
        EXPECT_EQ(built.error().message(),
                  "this instrument has no admitted synthesis storage layout");
    }
    // Three refusals must leave nothing reserved, or the equality with the total further down
    // would not hold.
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{0, 0}));

    // The modular instrument admits its recipe's whole total, and gives it back when it goes.
    const InstrumentSpec modular = engine_test::modular_spec(1);
    const auto total = synth_core::testing::modular_instrument_storage(
        *synth_core::modular::host::program_of(std::get<spec::Modular>(modular.model)));
    {
        // The product lives only inside this block, so its destruction at the closing brace is
        // what returns the storage before the pool is checked again.
        const auto built = build_instrument(48000.0f, modular, pool, false);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(pool.used(), total);
        // The instrument holds the reservation itself, which ties the admitted storage to its
        // lifetime.
        EXPECT_NE(modular_of(**built).reservation(), nullptr);
    }
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{0, 0}));
    // A pool one byte short refuses it with its sizes, and stays as it was.
    const auto short_pool =
        dsp_core::memory::ResourcePool::create({total.bytes - 1, total.allocations});
    // Allocations are exactly enough and bytes fall one short, so the byte limit alone causes the
    // refusal.
    const auto shortfall = build_instrument(48000.0f, modular, short_pool, false);
    ASSERT_FALSE(shortfall.has_value());
    // The pointer is null for another cause and otherwise points into shortfall, which has to stay
    // alive while limit is read.
    const auto* limit = std::get_if<AdmissionError::LimitExceeded>(&shortfall.error().cause);
    ASSERT_NE(limit, nullptr);
    // The error carries the whole requirement, not the single missing byte.
    EXPECT_EQ(limit->required, total);
    EXPECT_EQ(shortfall.error().message(), "synthesis memory budget exceeded");
    EXPECT_EQ(short_pool.used(), (dsp_core::memory::StorageSize{0, 0}));
}

// A program whose storage size cannot be computed must fail as a layout error, with or without a
// pool, and not as a refused budget.
TEST(InstrumentFactory, AModularProgramWithoutALayoutIsTheFactorysLayoutError) {
    auto overflowing = small_program();
    // 2^60 - 1 signals times the 64 voices asked for is just under 2^66, more than a 64-bit size
    // can hold.
    overflowing.carrier_signals = (uint64_t{1} << 60) - 1;
    const InstrumentSpec spec = modular_spec_of(share_program(std::move(overflowing)), 64);
    const AdmissionError expected{
        AdmissionError::Layout{dsp_core::memory::StorageLayoutError::CapacityOverflow}};
    const auto pool = dsp_core::memory::ResourcePool::create({1 << 30, 1000});
    // Both passes expect the same error, so the overflow is found without depending on a pool's
    // limits.
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled);
        const auto built = build_instrument(
            48000.0f, spec, pooled ? pool : dsp_core::memory::ResourcePool{}, false);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), expected);
    }
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{0, 0}));
}

// The piano handles the pedal without a wrapper and reports no native sustain. Each model in the
// table comes wrapped, and the wrapper must report the same native sustain as the instrument
// inside it.
TEST(InstrumentFactory, ThePianoComesBareAndEveryOtherModelWrapped) {
    const auto piano = build(InstrumentSpec{spec::Piano{}});
    EXPECT_EQ(dynamic_cast<SustainPedalWrapper*>(piano.get()), nullptr);
    ASSERT_NE(dynamic_cast<PianoInstrument*>(piano.get()), nullptr);
    EXPECT_FALSE(piano->has_native_sustain());
    EXPECT_TRUE(piano->retrigger_reuses_voice()); // no bank: modelled voices

    struct Case {
        const char* name;
        InstrumentSpec spec;
        bool native_sustain;
    };
    // Of these models only the guitar string and the modular instrument answer true. The sampler
    // needs real data, so it gets a single frame at 8000 Hz, and the leading star unwraps the
    // checked result of from_channels.
    const Case cases[] = {
        {"fm", InstrumentSpec{spec::Fm{}}, false},
        {"subtractive", InstrumentSpec{spec::Subtractive{}}, false},
        {"additive", InstrumentSpec{spec::Additive{}}, false},
        {"sampler",
         InstrumentSpec{spec::Sampler{*SampleData::from_channels({1.0f}, {1.0f}, 8000), 0, {}}},
         false},
        {"pluck", InstrumentSpec{spec::Pluck{}}, false},
        {"guitar", InstrumentSpec{spec::Guitar{}}, false},
        {"guitar string", InstrumentSpec{spec::GuitarString{}}, true},
        {"modular", engine_test::modular_spec(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto product = build(c.spec);
        const auto* wrapper = dynamic_cast<SustainPedalWrapper*>(product.get());
        ASSERT_NE(wrapper, nullptr);
        EXPECT_EQ(wrapper->has_native_sustain(), c.native_sustain);
        EXPECT_EQ(wrapper->inner().has_native_sustain(), c.native_sustain);
    }
}

// The wrapper keeps the inner answer about native sustain: one call is logged however often it is
// asked. Everything else has to arrive at the inner instrument once and in order.
TEST(InstrumentFactory, TheWrapperAsksForTheNativePedalOnceAndForwardsEverything) {
    synth_core::testing::FakeAnswers answers;
    // The fake claims a native pedal, so the forwarding of set_sustain and note_off is checked for
    // that case alone.
    answers.native_sustain = true;
    auto owned = std::make_unique<synth_core::testing::FakeInstrument>(answers);
    // Ownership moves into the wrapper on the next line; this raw pointer stays usable as long as
    // wrapped lives.
    auto* fake = owned.get();
    const auto wrapped = wrap_instrument(std::move(owned));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(wrapped->has_native_sustain());
    }
    using synth_core::testing::Slot;
    EXPECT_EQ(fake->calls_of({Slot::HasNativeSustain}).size(), 1u);
    // Drops the query logged so far, so that the list compared below holds only the calls that
    // follow.
    fake->calls.clear();
    // Every operation reaches the inner instrument, in slot order.
    float buffer[4] = {};
    MusicalTransport transport;
    (void)wrapped->effective_controls();
    (void)wrapped->enable_staged_storage();
    (void)wrapped->try_enable_staged_storage();
    (void)wrapped->staged_render();
    (void)wrapped->probe_compact({});
    (void)wrapped->probe({});
    (void)wrapped->work_model();
    (void)wrapped->preflight_mapping({});
    (void)wrapped->install_mapping({}, {});
    (void)wrapped->supports_global_expression();
    (void)wrapped->set_global_expression({});
    (void)wrapped->supports_independent_notes();
    (void)wrapped->voice_event(voice_event::End{3});
    (void)wrapped->is_note_active(3);
    (void)wrapped->latency();
    // The calls run in the order of the Slot values, since the log is compared as a sequence.
    // Swapping two of them would fail the test even if both were forwarded.
    wrapped->note_on(60, 0.0f, 1.0f);
    wrapped->note_off(60);
    wrapped->set_sustain(true);
    (void)wrapped->has_native_sustain(); // answered by the wrapper itself
    (void)wrapped->reuses_sounding_voice();
    wrapped->release_all();
    wrapped->stop_all();
    wrapped->set_parameters({});
    wrapped->render(buffer, buffer);
    wrapped->set_transport(transport);
    (void)wrapped->is_silent();
    (void)wrapped->active_voice_count();
    (void)wrapped->is_key_active(60);
    (void)wrapped->retrigger_reuses_voice();
    wrapped->reset();
    std::vector<int> slots;
    for (const auto& call : fake->calls) {
        slots.push_back(static_cast<int>(call.slot));
    }
    // Expects slots 0 to 29 without HasNativeSustain, 29 entries in all. A missing, doubled or
    // reordered call changes the sequence. A new operation needs both a call above and a higher
    // limit here.
    std::vector<int> expected;
    for (int slot = 0; slot < 30; ++slot) {
        if (slot != static_cast<int>(Slot::HasNativeSustain)) {
            expected.push_back(slot);
        }
    }
    EXPECT_EQ(slots, expected);
}

// Latency, work model and note abilities must come from the program the spec carries. The FM
// product at the end shows the answers of a model that has no program.
TEST(InstrumentFactory, TheModularInstrumentAnswersFromItsProgram) {
    synth_core::engine::budget::GraphWork work;
    // One non-zero entry marks this record, so a default or empty work model coming back would not
    // compare equal.
    work[synth_core::engine::budget::GraphWorkDimension::NodeEvaluations] = 7;
    struct Case {
        uint8_t quality;
        std::optional<uint32_t> count;
        float latency;
    };
    // Without a count the quality alone decides: 0, 19 or 24.5. A count raises the result, here
    // from 0 to 1, from 19 to 20 and from 24.5 to 25.
    const Case cases[] = {{0, std::nullopt, 0.0f},  {1, std::nullopt, 19.0f},
                          {2, std::nullopt, 24.5f}, {0, 32, 1.0f},
                          {1, 64, 20.0f},           {2, 64, 25.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.quality});
        auto program = small_program({c.quality});
        program.latency_count = c.count;
        program.work = work;
        const InstrumentSpec spec = modular_spec_of(share_program(std::move(program)));
        const auto product = build(spec);
        EXPECT_EQ(product->latency(), c.latency);
        // The engine's set-up checks read the same latency without building.
        EXPECT_EQ(spec.modular_latency(), c.latency);
        EXPECT_EQ(product->work_model(), work);
        EXPECT_TRUE(product->supports_global_expression());
        EXPECT_TRUE(product->supports_independent_notes());
        EXPECT_TRUE(product->has_native_sustain());
        EXPECT_TRUE(product->retrigger_reuses_voice());
    }
    // A compiled program carries its work model; one without it answers none.
    EXPECT_TRUE(build(engine_test::modular_spec(0))->work_model().has_value());
    EXPECT_FALSE(build(engine_test::unmodelled_modular_spec())->work_model().has_value());
    // Every other model answers none and 0.
    const auto fm = build(InstrumentSpec{spec::Fm{}});
    EXPECT_FALSE(InstrumentSpec{spec::Fm{}}.modular_latency().has_value());
    EXPECT_FALSE(fm->work_model().has_value());
    EXPECT_EQ(fm->latency(), 0.0f);
    EXPECT_FALSE(fm->supports_independent_notes());
}

// Plays one product of four voices through the Instrument interface while reading the inner
// instrument directly. The steps share that product, so the expected voice counts include keys
// left sounding earlier.
TEST(InstrumentFactory, TheModularInstrumentPlaysThroughTheWrapper) {
    auto program = small_program();
    program.key_frequencies[60] = 0.0; // an unmapped key
    auto product = build(modular_spec_of(share_program(std::move(program)), 4));
    Instrument& instrument = *product;
    const ModularInstrument& inner = modular_of(instrument);

    // Velocity 0.003 rounds to byte 0 and starts nothing; 0.004 starts the note.
    instrument.note_on(69, 0.0f, 0.003f);
    // On a scale of 0 to 127, velocity 0.003 is 0.381 and 0.004 is 0.508, one on each side of the
    // half where rounding gives 1.
    EXPECT_TRUE(instrument.is_silent());
    instrument.note_on(69, 0.0f, 0.004f);
    EXPECT_TRUE(instrument.is_key_active(69));
    EXPECT_EQ(gated_voices(inner), 1u);
    instrument.note_on(69, 0.0f, 0.003f); // and 0.003 releases it
    EXPECT_EQ(gated_voices(inner), 0u);
    EXPECT_EQ(instrument.active_voice_count(), 1u); // releasing
    // Ends the releasing voice, so the counts that follow start from zero.
    instrument.reset();
    // Key 200 plays key 127; a key whose table frequency is 0 Hz is ignored.
    instrument.note_on(200, 0.0f, 0.8f);
    EXPECT_TRUE(instrument.is_key_active(127));
    instrument.note_on(60, 0.0f, 0.8f);
    EXPECT_FALSE(instrument.is_key_active(60));
    // Only key 127 sounds, as key 60 took no voice.
    EXPECT_EQ(instrument.active_voice_count(), 1u);

    // Expression values are cleaned and bounded.
    const struct {
        // NaN becomes 0. The first value is held to at most 120 and the others to the range 0 to
        // 1, so 500 is stored as 120 and -1 as 0.
        Expression given, stored;
    } expressions[] = {{{NaN, 2.0f, -1.0f, 0.5f}, {0.0f, 1.0f, 0.0f, 0.5f}},
                       {{500.0f, 0.25f, 1.0f, NaN}, {120.0f, 0.25f, 1.0f, 0.0f}}};
    for (const auto& e : expressions) {
        EXPECT_TRUE(instrument.set_global_expression(e.given));
        EXPECT_EQ(inner.expression(), e.stored);
    }
    // A transport of another rate is rebased to the instrument's.
    MusicalTransport transport{44100, 0.0, 120.0, 44100.0, 1};
    instrument.set_transport(transport);
    // The caller's transport is rewritten in place. 44100 frames at 44100 Hz are one second, which
    // at tempo 120 is 2 beats; that position becomes the new anchor, so the frame count returns to
    // 0.
    EXPECT_EQ(transport.sample_rate, 48000.0);
    EXPECT_EQ(transport.frames_since_anchor, 0u);
    EXPECT_DOUBLE_EQ(transport.beat_position, 2.0);

    // Three sounding voices; a reset silences them and the transport.
    instrument.note_on(57, 0.0f, 0.8f);
    instrument.note_on(64, 0.0f, 0.8f);
    // Key 127 from above plus keys 57 and 64, still within the four voices.
    EXPECT_EQ(instrument.active_voice_count(), 3u);
    EXPECT_FALSE(instrument.is_silent());
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    instrument.render(left, right);
    EXPECT_GT(peak(left), 0.0f);
    instrument.reset();
    EXPECT_EQ(instrument.active_voice_count(), 0u);
    EXPECT_TRUE(instrument.is_silent());
    EXPECT_EQ(inner.transport().frames_since_anchor, 0u);
    EXPECT_EQ(inner.transport().tempo, 120.0);
    // Clears the earlier sound, so the peak below can come only from the render after the reset.
    std::fill(left.begin(), left.end(), 0.0f);
    instrument.render(left, right);
    EXPECT_EQ(peak(left), 0.0f);

    // stop_all fades every voice out within 145 frames.
    for (uint8_t key : {57, 64, 69}) {
        instrument.note_on(key, 0.0f, 0.8f);
    }
    // Lets the three new voices get under way first, so that stop_all has sound to fade.
    instrument.render(left, right);
    instrument.stop_all();
    std::vector<float> fade_left(145, 0.0f), fade_right(145, 0.0f);
    instrument.render(fade_left, fade_right);
    // Sound in the first 8 frames shows a fade and not a cut, and the silence right after this one
    // render bounds it at 145 frames.
    EXPECT_GT(peak(std::span<const float>(fade_left).first(8)), 0.0f);
    EXPECT_TRUE(instrument.is_silent());
}

// Follows one note from attack to silence and judges the rendered samples: level, pitch, equal
// sides, falling release and finally zero output.
TEST(InstrumentFactory, ModularVoicesSoundTheirKeyWhileHeldAndFallSilentAfterRelease) {
    auto product = build(engine_test::modular_spec(0), 48000.0f);
    EXPECT_TRUE(product->is_silent());
    product->note_on(69, 0.0f, 1.0f);
    EXPECT_EQ(product->active_voice_count(), 1u);
    EXPECT_TRUE(product->is_key_active(69));
    // A tenth of a second: a 5 ms attack, then a 440 Hz tone, the same on both sides.
    std::vector<float> left(4800, 0.0f), right(4800, 0.0f);
    product->render(left, right);
    EXPECT_EQ(left, right);
    const auto held = std::span<const float>(left);
    // The first 48 frames are 1 ms, well inside the attack of 240 frames. Frames 480 to 959 lie
    // after it and must be louder.
    EXPECT_LT(peak(held.first(48)), peak(held.subspan(480, 480)));
    EXPECT_GT(peak(held.subspan(480)), 0.1f);
    EXPECT_LE(peak(held), 0.5f);
    int crossings = 0;
    // Starting at 481 leaves the attack out. Testing for below zero puts a sample of exactly 0 on
    // the positive side, so a crossing that lands on 0 is counted once.
    for (std::size_t i = 481; i < left.size(); ++i) {
        crossings += (left[i - 1] < 0.0f) != (left[i] < 0.0f) ? 1 : 0;
    }
    // 39.6 periods over 4319 frame steps at 440 Hz: 79 sign changes, one either way by phase.
    EXPECT_NEAR(crossings, 79, 1);
    // Velocity 0.003 rounds to byte 0 and ends the note: the voice releases, then falls silent.
    product->note_on(69, 0.0f, 0.003f);
    EXPECT_EQ(gated_voices(modular_of(*product)), 0u);
    std::vector<float> tail_left(480, 0.0f), tail_right(480, 0.0f);
    product->render(tail_left, tail_right);
    // The release outlasts these 480 frames, or 10 ms, and the last 48 of them are quieter than
    // the first 48.
    EXPECT_FALSE(product->is_silent());
    EXPECT_GT(peak(tail_left), 0.0f);
    EXPECT_LT(peak(std::span<const float>(tail_left).last(48)),
              peak(std::span<const float>(tail_left).first(48)));
    // The limit of 400 blocks, 192000 frames or 4 seconds, turns a voice that will not end into a
    // failed check and not an endless loop.
    int blocks = 0;
    while (!product->is_silent() && blocks < 400) {
        std::fill(tail_left.begin(), tail_left.end(), 0.0f);
        product->render(tail_left, tail_right);
        ++blocks;
    }
    EXPECT_TRUE(product->is_silent());
    EXPECT_LT(blocks, 400);
    std::fill(tail_left.begin(), tail_left.end(), 0.0f);
    product->render(tail_left, tail_right);
    EXPECT_EQ(peak(tail_left), 0.0f);
}

// Each row fails on one check, and the rows together fix their order: rate, then frames, then
// equal lengths.
TEST(SampleData, ChecksRateFramesAndLengthsInOrder) {
    struct Case {
        std::vector<float> left, right;
        uint32_t rate;
        const char* message;
    };
    // The second row is empty and has rate 0, and the rate is reported. The third has an empty
    // left side and one frame on the right, and is reported as zero frames, not as differing
    // lengths.
    const Case cases[] = {
        {std::vector<float>(100), std::vector<float>(99), 48000,
         "invalid input: stereo sample channel lengths differ: left=100, right=99"},
        {{}, {}, 0, "invalid input: sample data has zero sample rate"},
        {{}, {1.0f}, 8000, "invalid input: sample data has zero frames"},
    };
    for (const Case& c : cases) {
        const auto data = SampleData::from_channels(c.left, c.right, c.rate);
        ASSERT_FALSE(data.has_value());
        EXPECT_EQ(data.error().tag(), 4u);
        EXPECT_EQ(data.error().message(), c.message);
    }
    // Non-finite frames do not cause a refusal: each becomes 0 in its place, and the finite frames
    // beside them keep their values.
    const auto data = SampleData::from_channels({0.5f, NaN, INF}, {-INF, 0.25f, 1.0f}, 44100);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ((*data)->sample_rate, 44100u);
    EXPECT_EQ((*data)->left, (std::vector<float>{0.5f, 0.0f, 0.0f}));
    EXPECT_EQ((*data)->right, (std::vector<float>{0.0f, 0.25f, 1.0f}));
    // The caller holds the only reference to the new data.
    EXPECT_EQ(data->strong_count(), 1u);
}

// Fixes the full text of each error kind, including where its value goes. For the failed
// allocation the name comes first and the byte count, 12, goes in the brackets.
TEST(OfflineRenderError, Texts) {
    using synth_core::engine::OfflineRenderError;
    EXPECT_EQ(OfflineRenderError{OfflineRenderError::IoError{"x"}}.message(), "io error: x");
    EXPECT_EQ(OfflineRenderError{OfflineRenderError::DecodeError{"x"}}.message(),
              "decode failed: x");
    EXPECT_EQ(OfflineRenderError{OfflineRenderError::EncodeError{"x"}}.message(),
              "encode failed: x");
    EXPECT_EQ(OfflineRenderError{OfflineRenderError::UnsupportedSampleRate{7}}.message(),
              "unsupported sample rate: 7");
    const OfflineRenderError allocation{
        OfflineRenderError::AllocationFailed{"offline render samples", 12}};
    EXPECT_EQ(allocation.message(),
              "audio allocation failed for offline render samples (12 bytes requested)");
    EXPECT_EQ(OfflineRenderError{OfflineRenderError::BackendUnavailable{"x"}}.message(),
              "backend unavailable: x");
}

} // namespace factory_test
