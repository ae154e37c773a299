// The engine's per-command and per-track costs: applying engine commands of every common
// kind, and rendering one sounding track through its gain, its latency alignment (whole or
// fractional) and an insert effects graph, 256 frames at a time.
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/testing/fake_instrument.hpp"
#include "synth_core/testing/modular_programs.hpp"

#include "fx_core/graph/runtime.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace synth_core;
using namespace synth_core::engine;
using namespace fx_core::graph;

namespace {

instrument::InstrumentSpec modular(uint8_t quality) {
    return testing::modular_spec_of(testing::share_program(testing::small_program({quality})));
}

// Input, an equaliser and a gain: a light but real insert.
EffectGraphDocument insert_graph() {
    EffectGraphDocument graph;
    graph.nodes.push_back(EffectNodeDocument::create(0, EffectNodeKind{EffectNodeKind::Input{}}));
    graph.nodes.push_back(EffectNodeDocument::create(1, EffectNodeKind{EffectNodeKind::Equalizer{}})
                              .with_input(0, 1.0));
    graph.nodes.push_back(EffectNodeDocument::create(2, EffectNodeKind{EffectNodeKind::Gain{}})
                              .with_input(1, 1.0)
                              .with_parameter(EffectParameterKey::Level, 0.8));
    graph.output = 2;
    return graph;
}

// Two tracks: a modular one of the given quality, and a one-voice tone track that is aligned to it
// (quality 1: a whole 19-frame delay; quality 2: a fractional 56.5-frame delay) and carries
// the insert.
EngineState engine_for(uint8_t quality, bool insert) {
    EngineSetup setup;
    setup.tracks.push_back({modular(quality), {}, 0, 1.0f});
    setup.tracks.push_back({instrument::InstrumentSpec{instrument::spec::Fm{}}, {}, 0, 1.0f});
    auto built = build_engine_state(48000.0f, std::move(setup));
    if (!built.has_value()) {
        std::abort();
    }
    EffectBusesDocument buses;
    if (insert) {
        buses.buses.push_back({EffectBusTarget::track_bus(1), insert_graph()});
    }
    auto installed = effects::EffectsChain::install(std::move(*built), buses);
    if (!installed.has_value()) {
        std::abort();
    }
    EngineState engine = std::move(*installed);
    engine.tracks[1].instrument = std::make_unique<testing::ToneInstrument>(48000.0);
    return engine;
}

void BM_ApplyCommand(benchmark::State& state) {
    EngineState engine = engine_for(0, true);
    const auto level = static_cast<uint8_t>(EffectParameterKey::Level);
    const std::vector<EngineCommand> commands = {
        track_gain_command(0.5f, 1),
        master_gain_command(0.8f),
        voice_event_command(instrument::voice_event::NoteOn{0.0f, 0.8f, 60}, 1),
        voice_event_command(instrument::voice_event::NoteOff{60}, 1),
        transport_command(TransportCommand::start()),
        transport_command(TransportCommand::seek(4800)),
        tempo_position_command(
            TempoPosition{PositionPresence::Absent, 0.0, TempoPresence::Present, 100.0, 1}),
        tempo_position_command(
            TempoPosition{PositionPresence::Absent, 0.0, TempoPresence::Present, 120.0, 1}),
        effect_parameter_command(2, level, 0.7, 1, 1),
        parameters_command(instrument::InstrumentParameters{}, 0),
    };
    for (auto _ : state) {
        for (const EngineCommand& command : commands) {
            engine.apply_command(command);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(commands.size()));
}
BENCHMARK(BM_ApplyCommand);

// Arguments: quality of the modular track (1 whole, 2 fractional alignment), insert on/off.
void BM_RenderTrack(benchmark::State& state) {
    EngineState engine = engine_for(static_cast<uint8_t>(state.range(0)), state.range(1) != 0);
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    EngineTrack& track = engine.tracks[1];
    track.instrument->note_on(60, 0.0f, 0.6f);
    uint64_t block = 0;
    for (auto _ : state) {
        if (++block % 64 == 0) { // keep the tone sounding
            track.instrument->note_on(60, 0.0f, 0.6f);
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        effects::render_track(track, engine.effects.get(), engine.render_left, engine.render_right,
                              left, right);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_RenderTrack)
    ->ArgNames({"quality", "insert"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1});

} // namespace
