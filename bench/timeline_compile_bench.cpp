// Compiling a large generated score into its timeline: 20 parts with 2500 notes each
// (50,000 notes), a repeated section every ten bars, a tie over every bar line and a tempo
// mark every 25 bars. Reports the time per compilation and the peak heap held while it runs.
#include "score_core/model/score.hpp"
#include "score_core/timeline/compile.hpp"
#include "support/heap_peak.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using namespace score_core::model;

constexpr size_t PARTS = 20;
constexpr size_t BARS = 250;
constexpr uint64_t NOTES_PER_BAR = 10; // eight eighths in voice 1, two halves in voice 2

Score generate_score() {
    Score score;
    uint64_t id = 1;
    for (size_t p = 0; p < PARTS; ++p) {
        const std::string number = std::to_string(p + 1);
        Part part =
            Part::make(std::string("P").append(number), std::string("Part ").append(number));
        part.program = static_cast<uint8_t>(p);
        const Attributes attributes =
            p % 2 == 0 ? Attributes::grand_staff() : Attributes::defaults();
        for (size_t b = 0; b < BARS; ++b) {
            Measure bar = Measure::make(std::to_string(b + 1), attributes);
            bar.attributes.divisions = 4;
            bar.forward_repeat = b % 10 == 2;
            if (b % 10 == 6) {
                bar.backward_repeat = 2;
            }
            if (b % 25 == 0) {
                bar.tempo_mark = 80.0f + static_cast<float>(b % 100);
            }
            const uint8_t low_staff = p % 2 == 0 ? 2 : 1;
            for (uint32_t i = 0; i < 8; ++i) {
                // The last eighth of a bar is tied to the first of the next.
                const Pitch pitch{static_cast<uint8_t>((i == 0 || i == 7) ? 2 : (b + i) % 7), 0,
                                  static_cast<int8_t>(4 + p % 2)};
                Event note = Event::make_note(id++, i * 2, 2, 1, 1, pitch);
                note.note->tie_start = i == 7;
                note.note->tie_stop = i == 0 && b > 0;
                bar.events.push_back(note);
            }
            for (uint32_t i = 0; i < 2; ++i) {
                const Pitch pitch{static_cast<uint8_t>((b + 3 * i) % 7), 0, 2};
                bar.events.push_back(Event::make_note(id++, i * 8, 8, 2, low_staff, pitch));
            }
            part.bars.push_back(std::move(bar));
        }
        score.parts.push_back(std::move(part));
    }
    score.next_stable_note_id = id;
    return score;
}

void BM_CompileTimeline(benchmark::State& state) {
    const Score score = generate_score();
    int64_t peak = 0;
    size_t timed_notes = 0;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        const score_core::timeline::Timeline timeline = score_core::timeline::compile(score, 480);
        peak = std::max(peak, heap.bytes());
        timed_notes = 0;
        for (const auto& track : timeline.tracks) {
            for (const auto& lane : track.lanes) {
                timed_notes += lane.notes.size();
            }
        }
        benchmark::DoNotOptimize(timeline);
    }
    state.counters["score_notes"] = static_cast<double>(PARTS * BARS * NOTES_PER_BAR);
    state.counters["timed_notes"] = static_cast<double>(timed_notes);
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["notes_per_second"] =
        benchmark::Counter(static_cast<double>(PARTS * BARS * NOTES_PER_BAR),
                           benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CompileTimeline)->Unit(benchmark::kMillisecond);

} // namespace
