// The string models' and the sampler's render cost, 256-frame blocks at 48 kHz: the guitar
// and plucked voices' presets with N voices across the keyboard (each restruck every half
// second so that all keep sounding), the guitar string restruck, and the sampler playing a
// looping one-second 44.1 kHz sample on N held voices. The counter "realtime_voices" is how
// many voices one core renders in real time.
#include "synth_core/voices/instruments/guitar/synth.hpp"
#include "synth_core/voices/instruments/guitar_string/synth.hpp"
#include "synth_core/voices/instruments/models/pluck.hpp"
#include "synth_core/voices/instruments/models/sampler.hpp"

#include "tavrin_engine/domain/playback.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

namespace spec = synth_core::instrument::spec;
using namespace synth_core::instruments;

constexpr float RATE = 48000.0f;
constexpr std::size_t BLOCK = 256;
constexpr int RESTRIKE_BLOCKS = 94; // about half a second

void count_voices(benchmark::State& state, uint64_t voices) {
    state.counters["realtime_voices"] = benchmark::Counter(
        static_cast<double>(voices * BLOCK) / RATE, benchmark::Counter::kIsIterationInvariantRate);
}

void play(benchmark::State& state, synth_core::instrument::Instrument& model, uint64_t voices,
          bool restrike) {
    const auto strike = [&] {
        for (uint64_t v = 0; v < voices; ++v) {
            model.note_on(static_cast<uint8_t>(28 + (v * 72) / voices), 0.0f, 0.8f);
        }
    };
    strike();
    std::vector<float> left(BLOCK), right(BLOCK);
    int block = 0;
    for (auto _ : state) {
        if (restrike && ++block == RESTRIKE_BLOCKS) {
            block = 0;
            strike();
        }
        model.render(left, right);
        benchmark::DoNotOptimize(left.data());
    }
    if (model.active_voice_count() != voices) {
        state.SkipWithError("a voice fell silent");
    }
    count_voices(state, voices);
}

void BM_GuitarPreset(benchmark::State& state) {
    const auto voices = static_cast<uint64_t>(state.range(0));
    const auto preset = std::get<spec::Guitar>(
        tavrin_engine::domain::voice_preset(tavrin_engine::domain::PlaybackVoice::Guitar));
    guitar::GuitarSynth model(RATE, voices, preset.parameters);
    play(state, model, voices, true);
}

void BM_PluckPreset(benchmark::State& state) {
    const auto voices = static_cast<uint64_t>(state.range(0));
    const auto preset = std::get<spec::Pluck>(
        tavrin_engine::domain::voice_preset(tavrin_engine::domain::PlaybackVoice::Plucked));
    models::PluckSynth model(RATE, voices, preset.parameters);
    play(state, model, voices, true);
}

void BM_GuitarStringRestruck(benchmark::State& state) {
    guitar_string::GuitarStringSynth model(RATE, {});
    std::vector<float> left(BLOCK), right(BLOCK);
    uint8_t key = 40;
    int block = 0;
    model.note_on(key, 0.0f, 0.8f);
    for (auto _ : state) {
        if (++block == RESTRIKE_BLOCKS) { // a new fret each time: the crossfade runs too
            block = 0;
            key = key == 52 ? 40 : static_cast<uint8_t>(key + 1);
            model.note_on(key, 0.0f, 0.8f);
        }
        model.render(left, right);
        benchmark::DoNotOptimize(left.data());
    }
    count_voices(state, 1);
}

void BM_SamplerLooping(benchmark::State& state) {
    const auto voices = static_cast<uint64_t>(state.range(0));
    std::vector<float> left(44100), right(44100);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = std::sin(2.0f * 3.1415927f * 440.0f * float(i) / 44100.0f);
        right[i] = left[i];
    }
    auto data =
        synth_core::instrument::SampleData::from_channels(std::move(left), std::move(right), 44100);
    models::SamplerParameters p;
    p.root_key = 69;
    p.looping = 1;
    models::SamplerSynth model(RATE, voices, *data, p);
    play(state, model, voices, false);
}

BENCHMARK(BM_GuitarPreset)->Arg(32);
BENCHMARK(BM_PluckPreset)->Arg(32);
BENCHMARK(BM_GuitarStringRestruck);
BENCHMARK(BM_SamplerLooping)->Arg(32);

} // namespace
