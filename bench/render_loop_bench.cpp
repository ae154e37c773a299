// The render loop over sounding FM tracks (blocks of 256 and 512 frames, with and
// without a master effects graph), and a whole offline render of a minute of music.
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"

#include "fx_core/graph/buses.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace synth_core;
using namespace synth_core::engine;
using namespace fx_core::graph;

namespace {

constexpr uint64_t RATE = 48000;

// An equaliser, a compressor and a gain on the master bus.
EffectGraphDocument master_graph() {
    EffectGraphDocument graph;
    graph.nodes.push_back(EffectNodeDocument::create(0, EffectNodeKind{EffectNodeKind::Input{}}));
    graph.nodes.push_back(EffectNodeDocument::create(1, EffectNodeKind{EffectNodeKind::Equalizer{}})
                              .with_input(0, 1.0));
    graph.nodes.push_back(
        EffectNodeDocument::create(2, EffectNodeKind{EffectNodeKind::Compressor{}})
            .with_input(1, 1.0));
    graph.nodes.push_back(EffectNodeDocument::create(3, EffectNodeKind{EffectNodeKind::Gain{}})
                              .with_input(2, 1.0)
                              .with_parameter(EffectParameterKey::Level, 0.5));
    graph.output = 3;
    return graph;
}

// Tracks that each hold a four-note chord for a minute, restruck every second.
EngineSetup chords(uint64_t tracks, uint64_t seconds) {
    EngineSetup setup;
    for (uint64_t t = 0; t < tracks; ++t) {
        std::vector<playback::SequencedNote> notes;
        for (uint64_t s = 0; s < seconds; ++s) {
            for (uint8_t k = 0; k < 4; ++k) {
                notes.push_back(
                    {s * RATE, RATE - 100, 0.0f, 0.5f, static_cast<uint8_t>(48 + t % 12 + 4 * k)});
            }
        }
        setup.tracks.push_back(
            {instrument::InstrumentSpec{instrument::spec::Fm{}}, notes, seconds * RATE, 0.3f});
    }
    return setup;
}

// Arguments: tracks, block frames, master graph on/off.
void BM_RenderBlock(benchmark::State& state) {
    const auto tracks = static_cast<uint64_t>(state.range(0));
    const auto block = static_cast<uint64_t>(state.range(1));
    EngineSetup setup = chords(tracks, 60);
    setup.start_transport = TransportCommand::set_loop(0, 60 * RATE);
    auto built = build_engine_state(static_cast<float>(RATE), std::move(setup));
    EffectBusesDocument buses;
    if (state.range(2) != 0) {
        buses.buses.push_back({EffectBusTarget::master(), master_graph()});
    }
    auto installed = effects::EffectsChain::install(std::move(*built), buses);
    if (!installed.has_value()) {
        std::abort();
    }
    EngineState engine = std::move(*installed);
    engine.apply_command(transport_command(TransportCommand::start()));
    std::vector<float> left(block), right(block);
    for (auto _ : state) {
        (void)engine.render_block(left, right, {});
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
    state.counters["voices"] = static_cast<double>(engine.telemetry->active_voices.load());
}
BENCHMARK(BM_RenderBlock)
    ->ArgNames({"tracks", "block", "master"})
    ->ArgsProduct({{1, 8, 32}, {256, 512}, {0, 1}});

// A minute at 48 kHz, two tracks with a chord each second; the counter is the multiple of
// real time.
void BM_OfflineMinute(benchmark::State& state) {
    uint64_t frames = 0;
    for (auto _ : state) {
        auto audio = render_offline(static_cast<float>(RATE), chords(2, 60), {});
        if (!audio.has_value()) {
            std::abort();
        }
        frames = audio->samples.size() / 2;
        benchmark::DoNotOptimize(audio->samples.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(frames) / RATE, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OfflineMinute)->Unit(benchmark::kMillisecond);

} // namespace
