#pragma once

// Engines whose tracks play MPE tone instruments, for the MPE tests and the MPE probe.
#include "synth_core/engine/engine/midi/input_host.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"
#include "synth_core/testing/mpe_tone_instrument.hpp"

#include "engine_support.hpp"

#include <span>

namespace mpe_test {

// A 48 kHz engine of two tracks, the first playing an MPE tone instrument on the left, the
// second on the right, with the capability lists published from the instruments' answers and
// `inputs` installed without a pool.
inline synth_core::engine::EngineState
mpe_tone_engine(std::span<const synth_core::mpe::MpeInputConfig> inputs) {
    using synth_core::testing::MpeToneInstrument;
    engine_test::EngineSetup setup;
    setup.tracks.push_back(engine_test::track({}, 1.0f, engine_test::modular_spec(0)));
    setup.tracks.push_back(engine_test::track({}, 1.0f, engine_test::modular_spec(0)));
    synth_core::engine::EngineState engine = engine_test::build(std::move(setup), 48000.0f);
    engine.tracks[0].instrument =
        std::make_unique<MpeToneInstrument>(MpeToneInstrument::Side::Left, 48000.0);
    engine.tracks[1].instrument =
        std::make_unique<MpeToneInstrument>(MpeToneInstrument::Side::Right, 48000.0);
    for (std::size_t i = 0; i < engine.tracks.size(); ++i) {
        const auto& instrument = *engine.tracks[i].instrument;
        synth_core::engine::publish(engine.telemetry->independent_notes[i],
                                    instrument.supports_independent_notes() ? 1 : 0);
        synth_core::engine::publish(engine.telemetry->global_expression[i],
                                    instrument.supports_global_expression() ? 1 : 0);
    }
    if (!synth_core::engine::midi::input_host::install(engine, inputs).has_value()) {
        std::abort();
    }
    return engine;
}

} // namespace mpe_test
