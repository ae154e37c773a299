// A whole score rendered offline as WAV export does it: a generated four-part score of 80
// seconds (quarters over halves over wholes, in D major), the "Piano" voice without a bank
// and its studio chain, at 48 kHz. "realtime_x" is seconds of audio rendered per second;
// "peak_heap_MiB" the most heap held at once (the stereo f32 audio alone is about 31 MB).
//
// BM_ExportWav/VOICE/SECONDS: the WAV export of the document engine (its tracks on the cores
// the process may use: pin it to one CPU for the single-threaded figure), for each of
// the six voices (0 piano, 1 soft piano, 2 guitar, 3 plucked, 4 flute, 5 synth) on the same
// kind of score 84 s long, and for the guitar on one ten times longer: the voice's instrument
// and mix chain rendered (the piano voices play the checkout's sampled bank when set-up made
// it, as the program does) and written as 16-bit WAV to a temporary file (copied into the
// folder OFFLINE_RENDER_BENCH_KEEP_WAV names, when set, to compare exports byte for byte
// across builds). "song_MiB" is the render's float buffer, "peak_heap_MiB" the most heap held
// at once, which an export keeps within "bound_MiB" = song x 1.2 + 32.
#include "score_audio_core/plan/mix_chain.hpp"
#include "score_audio_core/plan/offline.hpp"
#include "score_core/timeline/timeline.hpp"
#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "support/heap_peak.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr uint64_t TICKS_PER_SECOND = 960; // 480 a quarter at 120 bpm
constexpr uint64_t SECONDS = 80;

score_core::timeline::Timeline four_parts(uint64_t seconds = SECONDS) {
    using namespace score_core::timeline;
    constexpr std::array<uint8_t, 8> SCALE{62, 64, 66, 67, 69, 71, 73, 74};
    constexpr std::array<uint64_t, 4> LENGTHS{480, 960, 960, 1920}; // ticks per note
    constexpr std::array<int, 4> OCTAVES{12, 0, -12, -24};
    Timeline timeline;
    timeline.ticks_per_quarter = 480;
    timeline.end_tick = seconds * TICKS_PER_SECOND;
    for (std::size_t part = 0; part < 4; ++part) {
        TimelineTrack track;
        track.lanes.emplace_back();
        uint64_t step = 0;
        for (uint64_t tick = 0; tick < timeline.end_tick; tick += LENGTHS[part], ++step) {
            TimedNote note;
            note.note_id = part * 1000 + step;
            note.start_tick = tick;
            note.end_tick = tick + LENGTHS[part];
            note.key =
                static_cast<uint8_t>(SCALE[(step * (part + 3)) % SCALE.size()] + OCTAVES[part]);
            note.velocity = static_cast<uint8_t>(70 + 10 * (step % 3));
            track.lanes.back().notes.push_back(note);
        }
        timeline.tracks.push_back(std::move(track));
    }
    return timeline;
}

void BM_RenderScoreOffline(benchmark::State& state) {
    const auto timeline = four_parts();
    const synth_core::instrument::InstrumentSpec piano{synth_core::instrument::spec::Piano{
        {}, 48, {0.62f, 0.54f, 0.68f, 0.68f, 580.0f, 0.0f, 0.96f}}};
    const auto chain = score_audio_core::plan::build_mix_chain(0);
    int64_t peak = 0;
    double audio_seconds = 0.0;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        auto rendered = score_audio_core::plan::render_score_offline(
            timeline, piano, score_audio_core::plan::RenderSettings{}, &chain);
        peak = std::max(peak, heap.bytes());
        if (!rendered) {
            state.SkipWithError(rendered.error().message().c_str());
            return;
        }
        audio_seconds = static_cast<double>(rendered->audio.samples.size()) / 2.0 / 48000.0;
        benchmark::DoNotOptimize(rendered->audio.samples.data());
    }
    state.counters["audio_seconds"] = audio_seconds;
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["realtime_x"] =
        benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderScoreOffline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExportWav(benchmark::State& state) {
    using namespace tavrin_engine::domain;
    const auto byte = static_cast<uint8_t>(state.range(0));
    const PlaybackVoice voice = playback_voice_or_piano(byte);
    const auto timeline = four_parts(static_cast<uint64_t>(state.range(1)));
    load_shared_piano_bank();
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("offline_render_bench_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(byte) + ".wav");
    int64_t peak = 0;
    double audio_seconds = 0.0;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        auto audio = render_playback_audio(timeline, 1.0f, 0, voice);
        if (!audio) {
            state.SkipWithError(audio.error().message().c_str());
            return;
        }
        audio_seconds = static_cast<double>(audio->samples.size()) / 2.0 / 48000.0;
        if (write_wav_file(*audio, path).kind != SaveFailure::Written) {
            state.SkipWithError("the WAV file was not written");
            return;
        }
        peak = std::max(peak, heap.bytes());
    }
    if (const char* keep = std::getenv("OFFLINE_RENDER_BENCH_KEEP_WAV"); keep != nullptr) {
        std::filesystem::copy_file(path, std::filesystem::path(keep) / path.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::remove(path);
    const double song_mib = audio_seconds * 48000.0 * 2.0 * 4.0 / (1024.0 * 1024.0);
    state.counters["audio_seconds"] = audio_seconds;
    state.counters["song_MiB"] = song_mib;
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["bound_MiB"] = song_mib * 1.2 + 32.0;
    state.counters["realtime_x"] =
        benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExportWav)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {84}})
    ->Args({2, 840})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
