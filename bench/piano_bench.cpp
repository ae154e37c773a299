// The piano's voices. Modelled: the "Piano" settings, 48 notes held across the keyboard and
// struck again every half second, rendered in 256-frame blocks; items are voice-frames, and
// "realtime_voices" is how many voices one core renders as fast as 48 kHz audio plays. One
// streamed voice: a 48 kHz FLAC sample, 60 blocks from its prefix into the tail its worker
// thread has ready (the strike and the wait for the ring are not timed).
#include "synth_core/testing/audio_fixture.hpp"
#include "synth_core/voices/instruments/piano/piano_instrument.hpp"

#include "base_core/testing/temporary_folder.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

using namespace synth_core::instruments::piano;

namespace {

constexpr double RATE = 48000.0;
constexpr std::size_t BLOCK = 256;

void BM_ModelledVoices(benchmark::State& state) {
    const auto voices = static_cast<uint64_t>(state.range(0));
    auto piano = *PianoInstrument::create(48000.0f, PianoBank{}, voices, PIANO_PRESET);
    std::vector<uint8_t> keys;
    for (uint64_t i = 0; i < voices; ++i) {
        keys.push_back(static_cast<uint8_t>(21 + i * 87 / std::max<uint64_t>(voices - 1, 1)));
    }
    std::vector<float> left(BLOCK), right(BLOCK);
    uint64_t block = 0;
    uint64_t voice_frames = 0;
    for (auto _ : state) {
        if (block % 94 == 0) { // about every half second
            state.PauseTiming();
            for (uint8_t key : keys) {
                piano->note_on(key, 0.0f, 0.8f);
            }
            state.ResumeTiming();
        }
        piano->render(left, right);
        voice_frames += piano->active_voice_count() * BLOCK;
        ++block;
    }
    benchmark::DoNotOptimize(left.data());
    state.SetItemsProcessed(static_cast<int64_t>(voice_frames));
    state.counters["realtime_voices"] =
        benchmark::Counter(static_cast<double>(voice_frames) / RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModelledVoices)->Arg(1)->Arg(48)->Unit(benchmark::kMicrosecond);

void BM_StreamedVoice(benchmark::State& state) {
    base_core::testing::TemporaryFolder folder("tavrin-bench");
    synth_core::testing::AudioFixture fixture{
        synth_core::testing::AudioFixtureFormat::Flac16, 48000, 2,
        synth_core::testing::sine_samples(5 * 48000, 48000, 440.0, 0.5f, 2)};
    const PianoAsset asset = synth_core::testing::write_fixture_asset(folder / "a4.flac", fixture);
    StreamedPianoConfig config;
    config.max_voices = 1;
    auto bank = StreamedPianoBank::create({asset}, {PianoLayer{0, 0.0f, 1.0f, 100.0f, 69}},
                                          std::nullopt, config);
    auto piano = *PianoInstrument::create(
        48000.0f, PianoBank{std::make_shared<const StreamedPianoBank>(std::move(*bank))}, 1,
        PIANO_PRESET);
    const auto& tail = *piano->stream().runtime()->tails[0];
    const auto& counters = *piano->stream().runtime()->counters;
    std::vector<float> left(BLOCK), right(BLOCK);
    constexpr int BLOCKS = 60; // the prefix, then the tail the worker has ready
    for (auto _ : state) {
        // Untimed: strike the note and let the worker fill the voice's ring.
        state.PauseTiming();
        piano->reset();
        piano->note_on(69, 0.0f, 0.8f);
        while (tail.held() < 16000) {
            std::this_thread::yield();
        }
        state.ResumeTiming();
        for (int block = 0; block < BLOCKS; ++block) {
            piano->render(left, right);
        }
    }
    benchmark::DoNotOptimize(left.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BLOCKS * BLOCK));
    state.counters["underruns"] = static_cast<double>(counters.tail_underruns.load());
}
BENCHMARK(BM_StreamedVoice)->Unit(benchmark::kMicrosecond);

} // namespace
