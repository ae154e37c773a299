// The synth models' render cost: the synth and flute voices and the FM synth (algorithm 0),
// N sustained voices spread across the keyboard, 256-frame blocks at 48 kHz. The counter
// "realtime_voices" is how many voices one core renders in real time.
#include "synth_core/voices/instruments/models/additive.hpp"
#include "synth_core/voices/instruments/models/fm.hpp"
#include "synth_core/voices/instruments/models/subtractive.hpp"

#include "tavrin_engine/domain/playback.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace synth_core::instruments::models;
using synth_core::instrument::spec::Additive;
using synth_core::instrument::spec::Subtractive;

constexpr float RATE = 48000.0f;
constexpr std::size_t BLOCK = 256;

FmParameters fm_voice() {
    FmParameters p;
    for (auto& o : p.operators) {
        o.sustain = 1.0f;
    }
    p.algorithm = 0;
    return p;
}

template <typename Model, typename Payload>
void sustained(benchmark::State& state, const Payload& parameters) {
    const auto voices = static_cast<uint64_t>(state.range(0));
    Model model(RATE, voices, parameters);
    for (uint64_t v = 0; v < voices; ++v) {
        model.note_on(static_cast<uint8_t>(24 + (v * 72) / voices), 0.0f, 0.8f);
    }
    std::vector<float> left(BLOCK), right(BLOCK);
    for (int i = 0; i < 200; ++i) { // past the attacks
        model.render(left, right);
    }
    for (auto _ : state) {
        model.render(left, right);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["realtime_voices"] = benchmark::Counter(
        static_cast<double>(voices * BLOCK) / RATE, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SynthVoice(benchmark::State& state) {
    sustained<SubtractiveSynth>(
        state, std::get<Subtractive>(
                   tavrin_engine::domain::voice_preset(tavrin_engine::domain::PlaybackVoice::Synth))
                   .parameters);
}
void BM_FluteVoice(benchmark::State& state) {
    sustained<AdditiveSynth>(
        state, std::get<Additive>(
                   tavrin_engine::domain::voice_preset(tavrin_engine::domain::PlaybackVoice::Flute))
                   .parameters);
}
void BM_FmAlgorithm0(benchmark::State& state) {
    sustained<FmSynth>(state, fm_voice());
}

BENCHMARK(BM_SynthVoice)->Arg(32);
BENCHMARK(BM_FluteVoice)->Arg(24);
BENCHMARK(BM_FmAlgorithm0)->Arg(16);

} // namespace
