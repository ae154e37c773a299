#include "synth_core/synth/instrument/contract/factory.hpp"
#include "synth_core/synth/instruments/guitar/synth.hpp"
#include "synth_core/synth/instruments/models/additive.hpp"
#include "synth_core/synth/instruments/models/fm.hpp"
#include "synth_core/synth/instruments/models/pluck.hpp"
#include "synth_core/synth/instruments/models/subtractive.hpp"
#include "synth_core/synth/instruments/piano/piano_instrument.hpp"
#include "synth_core/synth/instruments/stand_in/stand_in_model.hpp"
#include "synth_core/synth/instruments/stand_in/sustain_pedal_wrapper.hpp"
#include "synth_core/testing/fake_instrument.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace synth_core::instrument;
using synth_core::instruments::piano::PianoInstrument;
using synth_core::instruments::stand_in::StandInModel;
using synth_core::instruments::stand_in::SustainPedalWrapper;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

std::unique_ptr<Instrument> build(const InstrumentSpec& spec, float rate = 48000.0f) {
    auto built = build_instrument(rate, spec, {}, false);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
}

// The voices a product plays on: the piano's, or the stand-in's inside its wrapper.
uint64_t voices_of(const Instrument& product);

// The stand-in model inside a product, unwrapping the pedal wrapper.
const StandInModel& model_of(const Instrument& product) {
    if (const auto* wrapper = dynamic_cast<const SustainPedalWrapper*>(&product)) {
        return dynamic_cast<const StandInModel&>(wrapper->inner());
    }
    return dynamic_cast<const StandInModel&>(product);
}

uint64_t voices_of(const Instrument& product) {
    if (const auto* piano = dynamic_cast<const PianoInstrument*>(&product)) {
        return piano->voices().size();
    }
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
    return model_of(product).voice_count();
}

} // namespace

TEST(InstrumentFactory, VoiceCountsFollowTheDescriptor) {
    struct Case {
        const char* name;
        InstrumentSpec spec;
        uint64_t voices;
    };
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
        {"monophonic modular 10",
         InstrumentSpec{spec::Modular{
             dsp_core::memory::Shared<ModularProgram>::create(
                 std::nullopt,
                 ModularProgram{1, 0, std::nullopt, std::nullopt, {}, std::nullopt, {}, 0}),
             10}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(voices_of(*build(c.spec)), c.voices);
    }
}

TEST(InstrumentFactory, SampleRatesFollowTheEngineRule) {
    const std::pair<float, float> cases[] = {
        {INF, 48000.0f},      {NaN, 48000.0f},   {7999.5f, 8000.0f}, {44100.5f, 44101.0f},
        {44100.4f, 44100.0f}, {1e6f, 384000.0f}, {-INF, 48000.0f},
    };
    for (const auto& [requested, expected] : cases) {
        SCOPED_TRACE(requested);
        EXPECT_EQ(engine_sample_rate(requested), expected);
        EXPECT_EQ(model_of(*build(engine_test::modular_spec(0), requested)).sample_rate(),
                  expected);
    }
}

TEST(InstrumentFactory, APoolAdmitsOnlyTheModularInstrument) {
    auto pool = dsp_core::memory::ResourcePool::create({1 << 20, 64});
    const InstrumentSpec refused[] = {InstrumentSpec{spec::Fm{}}, InstrumentSpec{spec::Piano{}},
                                      InstrumentSpec{spec::GuitarString{}}};
    for (const InstrumentSpec& spec : refused) {
        const auto built = build_instrument(48000.0f, spec, pool, false);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().tag(), 2);
        EXPECT_EQ(built.error().message(),
                  "this instrument has no admitted synthesis storage layout");
    }
    const auto modular = build_instrument(48000.0f, engine_test::modular_spec(1), pool, false);
    ASSERT_TRUE(modular.has_value());
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{0, 0}));
}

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

TEST(InstrumentFactory, TheWrapperAsksForTheNativePedalOnceAndForwardsEverything) {
    synth_core::testing::FakeAnswers answers;
    answers.native_sustain = true;
    auto owned = std::make_unique<synth_core::testing::FakeInstrument>(answers);
    auto* fake = owned.get();
    const auto wrapped = wrap_instrument(std::move(owned));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(wrapped->has_native_sustain());
    }
    using synth_core::testing::Slot;
    EXPECT_EQ(fake->calls_of({Slot::HasNativeSustain}).size(), 1u);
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
    std::vector<int> expected;
    for (int slot = 0; slot < 30; ++slot) {
        if (slot != static_cast<int>(Slot::HasNativeSustain)) {
            expected.push_back(slot);
        }
    }
    EXPECT_EQ(slots, expected);
}

TEST(InstrumentFactory, TheModularStandInAnswersFromItsProgram) {
    synth_core::engine::budget::GraphWork work;
    work[synth_core::engine::budget::GraphWorkDimension::NodeEvaluations] = 7;
    struct Case {
        uint8_t quality;
        std::optional<uint32_t> delay;
        float latency;
    };
    const Case cases[] = {{0, std::nullopt, 0.0f},  {1, std::nullopt, 19.0f},
                          {2, std::nullopt, 24.5f}, {0, 32, 1.0f},
                          {1, 64, 20.0f},           {2, 128, 25.5f}};
    for (const Case& c : cases) {
        ModularProgram program{3, c.quality, c.delay, work, {}, std::nullopt, {}, 0};
        const auto product = build(InstrumentSpec{spec::Modular{
            dsp_core::memory::Shared<ModularProgram>::create(std::nullopt, program), 0}});
        EXPECT_EQ(product->latency(), c.latency);
        EXPECT_EQ(product->work_model(), work);
        EXPECT_TRUE(product->supports_global_expression());
        EXPECT_TRUE(product->supports_independent_notes());
        EXPECT_TRUE(product->has_native_sustain());
        EXPECT_TRUE(product->retrigger_reuses_voice());
    }
    // Every other model answers none and 0.
    const auto fm = build(InstrumentSpec{spec::Fm{}});
    EXPECT_FALSE(fm->work_model().has_value());
    EXPECT_EQ(fm->latency(), 0.0f);
    EXPECT_FALSE(fm->supports_independent_notes());
}

TEST(InstrumentFactory, StandInVoicesSoundAttackAndRelease) {
    auto product = build(engine_test::modular_spec(0), 48000.0f);
    EXPECT_TRUE(product->is_silent());
    product->note_on(69, 0.0f, 1.0f);
    EXPECT_EQ(product->active_voice_count(), 1u);
    EXPECT_TRUE(product->is_key_active(69));
    std::vector<float> left(480, 0.0f), right(480, 0.0f);
    product->render(left, right);
    // A 5 ms attack: the first frames are quiet, the level is full after 240 frames.
    float early = 0.0f, late = 0.0f;
    for (std::size_t i = 0; i < 240; ++i)
        early = std::max(early, std::fabs(left[i]));
    for (std::size_t i = 240; i < 480; ++i)
        late = std::max(late, std::fabs(left[i]));
    EXPECT_LT(early, late);
    EXPECT_NEAR(late, 0.25f, 0.01f);
    EXPECT_EQ(left, right);
    // Velocity 0.003 rounds to byte 0 and ends the note; the release lasts 50 ms.
    product->note_on(69, 0.0f, 0.003f);
    std::vector<float> tail_left(2400, 0.0f), tail_right(2400, 0.0f);
    product->render(tail_left, tail_right);
    EXPECT_NE(tail_left[2390], 0.0f);
    EXPECT_FALSE(product->is_silent());
    std::vector<float> more(16, 0.0f), more_right(16, 0.0f);
    product->render(more, more_right);
    EXPECT_TRUE(product->is_silent());
}

TEST(SampleData, ChecksRateFramesAndLengthsInOrder) {
    struct Case {
        std::vector<float> left, right;
        uint32_t rate;
        const char* message;
    };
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
    const auto data = SampleData::from_channels({0.5f, NaN, INF}, {-INF, 0.25f, 1.0f}, 44100);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ((*data)->sample_rate, 44100u);
    EXPECT_EQ((*data)->left, (std::vector<float>{0.5f, 0.0f, 0.0f}));
    EXPECT_EQ((*data)->right, (std::vector<float>{0.0f, 0.25f, 1.0f}));
    EXPECT_EQ(data->strong_count(), 1u);
}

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
