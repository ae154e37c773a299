/*
 * Checks how instruments built by the factory and the engine respond to the sustain pedal and to
 * parameter commands. Each one is a SustainPedalWrapper around a model, so the tests drive the
 * outer instrument or the engine and then cast to the inner model to read its state. A parameter
 * message is a kind number plus raw payload bytes, and a model must take a message only when the
 * kind is its own.
 */
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/guitar/synth.hpp"
#include "synth_core/voices/instruments/guitar_string/synth.hpp"
#include "synth_core/voices/instruments/models/pluck.hpp"
#include "synth_core/voices/instruments/models/sampler.hpp"
#include "synth_core/voices/instruments/models/subtractive.hpp"
#include "synth_core/voices/instruments/stand_in/sustain_pedal_wrapper.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace synth_models_factory_test {

namespace {

using namespace synth_core;
using instrument::InstrumentParameters;
using instrument::InstrumentSpec;
using instruments::models::SubtractiveParameters;
using instruments::models::SubtractiveSynth;

// The kind is passed separately from the payload, so a test can send valid subtractive bytes under
// a foreign number. All fields but the gain keep their defaults.
InstrumentParameters subtractive_message(uint32_t kind, float gain) {
    SubtractiveParameters p;
    p.gain = gain;
    InstrumentParameters m;
    m.kind = kind;
    std::memcpy(m.payload.data(), &p, sizeof(p));
    return m;
}

TEST(SynthModelsInTheFactory, APedalDownNoteOffKeepsTheVoiceUntilPedalUp) {
    auto built = instrument::build_instrument(
        48000.0f, InstrumentSpec{instrument::spec::Subtractive{}}, {}, false);
    ASSERT_TRUE(built.has_value());
    instrument::Instrument& synth = **built;
    // A dynamic_cast to a reference throws when the type does not match, so a factory that built
    // something else fails the test here.
    const auto& wrapper = dynamic_cast<const instruments::stand_in::SustainPedalWrapper&>(synth);
    const auto& model = dynamic_cast<const SubtractiveSynth&>(wrapper.inner());
    std::vector<float> left(4800), right(4800);
    synth.note_on(60, 0.0f, 1.0f);
    synth.set_sustain(true);
    // The pedal is already down, so the wrapper has to hold this note off back. Two blocks of 0.1
    // s follow to show that rendering does not release it either.
    synth.note_off(60);
    synth.render(left, right);
    EXPECT_TRUE(model.pool().voices()[0].gated());
    synth.render(left, right);
    EXPECT_TRUE(model.pool().voices()[0].gated());
    synth.set_sustain(false);
    // The gate must fall inside set_sustain itself, before any further block is rendered.
    EXPECT_FALSE(model.pool().voices()[0].gated());
    // Ten blocks of 4800 samples give the release one second to fade before silence is expected.
    for (int i = 0; i < 10; ++i) {
        synth.render(left, right);
    }
    EXPECT_TRUE(synth.is_silent());
}

TEST(SynthModelsInTheFactory, AnEngineCommandOfTheOwnKindGlidesTheTracksGain) {
    engine::EngineSetup setup;
    setup.tracks.push_back(
        engine_test::track({}, 1.0f, InstrumentSpec{instrument::spec::Subtractive{}}));
    engine::EngineState engine = engine_test::build(std::move(setup));
    const auto& wrapper = dynamic_cast<const instruments::stand_in::SustainPedalWrapper&>(
        *engine.tracks[0].instrument);
    const auto& model = dynamic_cast<const SubtractiveSynth&>(wrapper.inner());
    engine.apply_command(engine::parameters_command(subtractive_message(2, 3.0f), 0));
    // Kind 2 is not the subtractive model's number, so neither the gain target nor the stored
    // parameters may move.
    EXPECT_EQ(model.gain().target, 1.0f);
    EXPECT_EQ(model.parameters(), SubtractiveParameters{});
    engine.apply_command(engine::parameters_command(subtractive_message(1, 3.0f), 0));
    EXPECT_EQ(model.gain().target, 3.0f);
    // No block has been rendered since the command. The target and the stored parameters change at
    // once, while the sounding gain still has its old value and has to glide from 1 to 3.
    EXPECT_EQ(model.gain().current, 1.0f);
    EXPECT_EQ(model.parameters().gain, 3.0f);
}

// Tracks of the pluck, guitar, sampler and guitar string: a parameter command reaches a track's
// model only with that model's kind (4, 5, 6, 8).
TEST(SynthModelsInTheFactory, StringModelsAndTheSamplerTakeOnlyTheirOwnKind) {
    namespace spec = instrument::spec;
    namespace models = instruments::models;
    auto sample = *instrument::SampleData::from_channels({0.0f, 1.0f}, {0.0f, 1.0f}, 44100);
    engine::EngineSetup setup;
    setup.tracks.push_back(engine_test::track({}, 1.0f, InstrumentSpec{spec::Pluck{}}));
    setup.tracks.push_back(engine_test::track({}, 1.0f, InstrumentSpec{spec::Guitar{}}));
    setup.tracks.push_back(engine_test::track({}, 1.0f, InstrumentSpec{spec::Sampler{sample}}));
    setup.tracks.push_back(engine_test::track({}, 1.0f, InstrumentSpec{spec::GuitarString{}}));
    engine::EngineState engine = engine_test::build(std::move(setup));
    // Each lookup goes through the engine's track again, so the checks see the instrument that the
    // commands reach.
    const auto inner = [&](std::size_t track) -> const instrument::Instrument& {
        return dynamic_cast<const instruments::stand_in::SustainPedalWrapper&>(
                   *engine.tracks[track].instrument)
            .inner();
    };
    // Each model's gain, as its stored parameters hold it.
    const auto gains = [&] {
        return std::array<float, 4>{
            dynamic_cast<const models::PluckSynth&>(inner(0)).parameters().gain,
            dynamic_cast<const instruments::guitar::GuitarSynth&>(inner(1)).parameters().gain,
            dynamic_cast<const models::SamplerSynth&>(inner(2)).parameters().gain,
            dynamic_cast<const instruments::guitar_string::GuitarStringSynth&>(inner(3))
                .parameters()
                .gain};
    };
    const std::array<float, 4> defaults = {1.0f, 0.75f, 1.0f, 0.75f};
    const uint32_t kinds[4] = {4, 5, 6, 8};
    // All payloads carry a gain of 3, which differs from each default, so a message that gets
    // through shows in gains(). Kinds without a layout of their own here use the guitar string's
    // bytes.
    const auto message = [](uint32_t kind) {
        InstrumentParameters m;
        m.kind = kind;
        const auto put = [&](const auto& payload) {
            std::memcpy(m.payload.data(), &payload, sizeof payload);
        };
        if (kind == 4) {
            put(models::PluckParameters{2.5f, 0.35f, 0.8f, 0.2f, 3.0f});
        } else if (kind == 6) {
            models::SamplerParameters p;
            p.gain = 3.0f;
            put(p);
        } else {
            instruments::guitar_string::GuitarStringParameters p;
            p.guitar.gain = 3.0f;
            put(p); // the guitar reads its 44 leading bytes
        }
        return m;
    };
    for (std::size_t track = 0; track < 4; ++track) {
        // None of these numbers belongs to one of the four models, so after 24 commands the gains
        // must still be the defaults.
        for (uint32_t kind : {0u, 1u, 2u, 3u, 7u, 9u}) {
            engine.apply_command(engine::parameters_command(message(kind), track));
        }
    }
    EXPECT_EQ(gains(), defaults);
    for (std::size_t track = 0; track < 4; ++track) {
        // The expectation starts from the gains just before the command and changes one entry.
        // After track 0 it is {3, 0.75, 1, 0.75}, after track 1 {3, 3, 1, 0.75}, so a command that
        // leaks into another track is caught.
        std::array<float, 4> want = gains();
        want[track] = 3.0f;
        engine.apply_command(engine::parameters_command(message(kinds[track]), track));
        EXPECT_EQ(gains(), want) << track;
    }
}

} // namespace

} // namespace synth_models_factory_test
