#include "synth_core/synth/engine/command.hpp"
#include "synth_core/synth/engine/synth_engine.hpp"
#include "synth_core/synth/instrument/contract/factory.hpp"
#include "synth_core/synth/instruments/models/subtractive.hpp"
#include "synth_core/synth/instruments/stand_in/sustain_pedal_wrapper.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace synth_core;
using instrument::InstrumentParameters;
using instrument::InstrumentSpec;
using instruments::models::SubtractiveParameters;
using instruments::models::SubtractiveSynth;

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
    const auto& wrapper = dynamic_cast<const instruments::stand_in::SustainPedalWrapper&>(synth);
    const auto& model = dynamic_cast<const SubtractiveSynth&>(wrapper.inner());
    std::vector<float> left(4800), right(4800);
    synth.note_on(60, 0.0f, 1.0f);
    synth.set_sustain(true);
    synth.note_off(60);
    synth.render(left, right);
    EXPECT_TRUE(model.pool().voices()[0].gated());
    synth.render(left, right);
    EXPECT_TRUE(model.pool().voices()[0].gated());
    synth.set_sustain(false);
    EXPECT_FALSE(model.pool().voices()[0].gated());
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
    EXPECT_EQ(model.gain().target, 1.0f);
    EXPECT_EQ(model.parameters(), SubtractiveParameters{});
    engine.apply_command(engine::parameters_command(subtractive_message(1, 3.0f), 0));
    EXPECT_EQ(model.gain().target, 3.0f);
    EXPECT_EQ(model.gain().current, 1.0f);
    EXPECT_EQ(model.parameters().gain, 3.0f);
}

} // namespace
