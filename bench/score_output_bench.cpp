// Writing a generated score of 50,000 notes as MusicXML and as a Standard MIDI File.
#include "midi_core/files/write/encode.hpp"
#include "score_core/model/score.hpp"
#include "score_core/musicxml/writer.hpp"
#include "score_core/timeline/compile.hpp"
#include "score_core/timeline/smf.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace score_core;

// One grand-staff part of 2500 bars in 4/4: sixteen sixteenths on the upper staff and four
// quarters on the lower one, 20 notes a bar.
model::Score generated_score() {
    model::Score score;
    score.title = "Generated";
    model::Part part = model::Part::make("P1", "Piano");
    model::Attributes attributes = model::Attributes::grand_staff();
    // Four divisions to a quarter make a sixteenth 1 long and the bar 16, which is why the upper
    // notes start at i and the lower ones at i * 4 with length 4.
    attributes.divisions = 4;
    // Counts on across bars and staves, so ids stay unique and end at 50,000.
    uint64_t id = 1;
    for (int b = 0; b < 2500; ++b) {
        model::Measure bar = model::Measure::make(std::to_string(b + 1), attributes);
        if (b == 0) {
            bar.tempo_mark = 100.0f;
        }
        for (uint32_t i = 0; i < 16; ++i) {
            // The step moves on with both note and bar, so the pattern repeats every 7 bars. The
            // octave is 4 for notes 0 to 6, 5 for 7 to 13, and 4 again for the last two.
            const model::Pitch pitch{static_cast<uint8_t>((b + i) % 7), 0,
                                     static_cast<int8_t>(4 + (i / 7) % 2)};
            bar.events.push_back(model::Event::make_note(id++, i, 1, 1, 1, pitch));
        }
        for (uint32_t i = 0; i < 4; ++i) {
            const model::Pitch pitch{static_cast<uint8_t>((b + 2 * i) % 7), 0, 2};
            // Both staves use voice 1; the staff number, 2 here, is what sets these notes apart.
            bar.events.push_back(model::Event::make_note(id++, i * 4, 4, 1, 2, pitch));
        }
        part.bars.push_back(std::move(bar));
    }
    score.parts.push_back(std::move(part));
    return score;
}

const model::Score& score() {
    static const model::Score generated = generated_score();
    return generated;
}

const timeline::Timeline& compiled() {
    // Built by the first call, which in turn builds the score if nothing has asked for it yet, so
    // the order in which the benchmarks run does not matter.
    static const timeline::Timeline compiled = timeline::compile(score(), 480);
    return compiled;
}

void BM_WriteMusicXml(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = musicxml::write_partwise(score());
        benchmark::DoNotOptimize(text.data());
        // Assigned rather than added up, so the counter shows the size of one document, not the
        // total of the run.
        state.counters["bytes"] = static_cast<double>(text.size());
    }
}
BENCHMARK(BM_WriteMusicXml)->Unit(benchmark::kMillisecond);

void BM_ExportMidi(benchmark::State& state) {
    for (auto _ : state) {
        auto result = smf::export_score(compiled(), uint8_t{0});
        if (!result) {
            state.SkipWithError("export failed");
            return;
        }
        benchmark::DoNotOptimize(result->bytes.data());
        state.counters["bytes"] = static_cast<double>(result->bytes.size());
    }
}
BENCHMARK(BM_ExportMidi)->Unit(benchmark::kMillisecond);

void BM_CompileAndExportMidi(benchmark::State& state) {
    for (auto _ : state) {
        // Compiles anew on each pass, whereas BM_ExportMidi reuses the stored timeline; the
        // difference between the two is roughly the cost of compiling.
        auto result = smf::export_score(timeline::compile(score(), 480), uint8_t{0});
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CompileAndExportMidi)->Unit(benchmark::kMillisecond);

// The chunk encoding alone, one after the other and on the pool.
std::vector<midi_core::encode::EventList> event_lists() {
    namespace encode = midi_core::encode;
    // The variable has the same name as the namespace. The timeline:: types below still resolve,
    // because a name before :: is looked up only among namespaces and types.
    const timeline::Timeline& timeline = compiled();
    // 600,000 microseconds per quarter is the score's tempo of 100 a minute. The 480 must equal
    // the resolution given to compile and to assemble_file, since the note ticks are counted in
    // it.
    const encode::SmfHeader header{timeline.end_tick, 600'000, 480};
    // The tempo list comes first and each lane then adds one of its own, so the number of chunks
    // follows the lanes, not the parts.
    std::vector<encode::EventList> lists{
        encode::tempo_track_events(header, {{{0, 600'000}}, {true, 4, 4}}, {})};
    for (const timeline::TimelineTrack& track : timeline.tracks) {
        for (const timeline::TimelineVoice& lane : track.lanes) {
            encode::SmfTrack out{"Piano", {}, true, 0, lane.channel};
            for (const timeline::TimedNote& note : lane.notes) {
                out.notes.push_back({note.start_tick, note.end_tick, note.key, 80});
            }
            lists.push_back(encode::note_track_events(header, out));
        }
    }
    return lists;
}

void BM_AssembleChunks(benchmark::State& state) {
    // The lists are made before the timed loop, so the two runs differ only in how the same chunks
    // are encoded.
    const std::vector<midi_core::encode::EventList> lists = event_lists();
    // Benchmark arguments are integers, so the enum is cast to int at registration and back here.
    const auto encoding = static_cast<midi_core::encode::ChunkEncoding>(state.range(0));
    for (auto _ : state) {
        auto bytes = midi_core::encode::assemble_file(480, lists, encoding);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_AssembleChunks)
    ->Arg(static_cast<int>(midi_core::encode::ChunkEncoding::Sequential))
    ->Arg(static_cast<int>(midi_core::encode::ChunkEncoding::Pool))
    ->Unit(benchmark::kMillisecond);

} // namespace
