// The streamed piano's decoding worker and its voice-side read. The worker runs passes on the
// benchmark's thread into 16 tail rings (16 voices streaming one 48 kHz stereo file each,
// restarted when they end), the rings emptied after each pass as voices would; items are
// stereo frames delivered, and "realtime_voices" is how many 48 kHz voices that rate feeds.
// Short notes: the voices strike again after 2048 frames of tail, as the notes of a score do;
// "note_starts" is how many streams a second the worker opens and starts past the prefix.
// next_frame is timed from the resident prefix and from a filled tail ring; items are frames.
#include "synth_core/testing/audio_fixture.hpp"
#include "synth_core/voices/instruments/piano_streaming/runtime.hpp"
#include "synth_core/voices/instruments/piano_streaming/worker.hpp"

#include "base_core/testing/temporary_folder.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using namespace synth_core::instruments::piano;
using namespace synth_core::instruments::piano_streaming;
using synth_core::testing::AudioFixture;
using synth_core::testing::AudioFixtureFormat;

namespace {

constexpr uint32_t RATE = 48000;
constexpr uint64_t FILE_FRAMES = 5 * RATE;
constexpr uint64_t VOICES = 16;

std::shared_ptr<const StreamedPianoBank> bank_of(const PianoAsset& asset) {
    StreamedPianoConfig config;
    config.max_voices = VOICES;
    auto bank = StreamedPianoBank::create({asset}, {PianoLayer{}}, std::nullopt, config);
    return std::make_shared<const StreamedPianoBank>(std::move(*bank));
}

// `strike_after`: tail frames a voice takes before it strikes again (0: the whole tail).
void worker_into_sixteen_rings(benchmark::State& state, AudioFixtureFormat format,
                               uint64_t strike_after = 0) {
    base_core::testing::TemporaryFolder folder("tavrin-bench");
    // A tone with some noise in it, so that FLAC has a recording's work to do.
    AudioFixture fixture{format, RATE, 2,
                         synth_core::testing::sine_samples(FILE_FRAMES, RATE, 261.6, 0.5f, 2)};
    uint32_t noise = 1;
    for (float& sample : fixture.interleaved) {
        noise = noise * 1664525u + 1013904223u;
        sample += static_cast<float>(static_cast<int32_t>(noise >> 8) - (1 << 23)) * 6e-9f;
    }
    const PianoAsset asset = synth_core::testing::write_fixture_asset(
        folder / (format == AudioFixtureFormat::Flac16 ? "c4.flac" : "c4.wav"), fixture);
    const auto bank = bank_of(asset);
    auto runtime = *PianoStreamRuntime::create(*bank, VOICES);
    PianoStreamWorker worker({runtime, bank->assets, 1});
    std::vector<PianoStreamEndpoint> endpoints;
    std::vector<PianoStreamCursor> cursors(VOICES);
    std::vector<uint64_t> received(VOICES, 0);
    const uint64_t tail =
        strike_after == 0 ? FILE_FRAMES - asset.prefix_frames() : strike_after - 1;
    for (uint8_t slot = 0; slot < VOICES; ++slot) {
        endpoints.push_back(PianoStreamEndpoint::for_slot(runtime, slot));
        endpoints.back().begin_stream(cursors[slot], 0);
    }
    uint64_t frames = 0;
    uint64_t starts = 0;
    for (auto _ : state) {
        worker.pass();
        for (uint8_t slot = 0; slot < VOICES; ++slot) {
            const uint64_t held = runtime->tails[slot]->held();
            runtime->tails[slot]->discard_all();
            frames += held;
            received[slot] += held;
            if (received[slot] > tail) { // the end record came: the voice strikes again
                received[slot] = 0;
                endpoints[slot].begin_stream(cursors[slot], 0);
                ++starts;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["realtime_voices"] =
        benchmark::Counter(static_cast<double>(frames) / RATE, benchmark::Counter::kIsRate);
    state.counters["note_starts"] =
        benchmark::Counter(static_cast<double>(starts), benchmark::Counter::kIsRate);
}

void BM_WorkerFlac48k(benchmark::State& state) {
    worker_into_sixteen_rings(state, AudioFixtureFormat::Flac16);
}
BENCHMARK(BM_WorkerFlac48k)->Unit(benchmark::kMicrosecond);

void BM_WorkerWav16At48k(benchmark::State& state) {
    worker_into_sixteen_rings(state, AudioFixtureFormat::Wav16);
}
BENCHMARK(BM_WorkerWav16At48k)->Unit(benchmark::kMicrosecond);

void BM_WorkerWav16ShortNotes(benchmark::State& state) {
    worker_into_sixteen_rings(state, AudioFixtureFormat::Wav16, 2048);
}
BENCHMARK(BM_WorkerWav16ShortNotes)->Unit(benchmark::kMicrosecond);

// The voice's read: 4096 frames a round, from the prefix or from a ring refilled between
// rounds (the refill is not timed).
void next_frame_rounds(benchmark::State& state, bool from_tail) {
    std::vector<float> ramp(12001, 0.25f);
    auto prefix = *synth_core::instrument::SampleData::from_channels(ramp, ramp, RATE);
    const PianoAsset asset{
        std::make_shared<const std::string>("/nonexistent"), prefix, {48000, RATE, 2}};
    const auto bank = bank_of(asset);
    auto runtime = *PianoStreamRuntime::create(*bank, 1);
    auto endpoint = PianoStreamEndpoint::for_slot(runtime, 0);
    PianoStreamCursor cursor;
    endpoint.begin_stream(cursor, 0);
    std::vector<PianoTailRecord> records(4096, {endpoint.ticket, 0.5f, 0.5f, 0});
    float sum = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        cursor.rewind();
        if (from_tail) {
            cursor.frames_consumed = prefix->frames() - 1;
            runtime->tails[0]->push_slice(records);
        }
        state.ResumeTiming();
        for (int i = 0; i < 4096; ++i) {
            if (endpoint.next_frame(cursor, *prefix)) {
                sum += cursor.cache_left;
                cursor.take_cache();
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 4096);
}

void BM_NextFrameFromPrefix(benchmark::State& state) {
    next_frame_rounds(state, false);
}
BENCHMARK(BM_NextFrameFromPrefix);

void BM_NextFrameFromTail(benchmark::State& state) {
    next_frame_rounds(state, true);
}
BENCHMARK(BM_NextFrameFromTail);

} // namespace
