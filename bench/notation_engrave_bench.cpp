// Engraving a generated 116-bar score of four parts (the first on two staves) for the
// staff view: line breaking and the engraver at 1200 px, for each part and for all four, at
// zoom 1.0 and 2.4. Reports the time per engraving, the peak heap and the bytes allocated
// while it runs, and the bytes the result holds.
#include "notation_core/layout.hpp"
#include "notation_core/placement/engrave.hpp"
#include "score_core/timeline/compile.hpp"
#include "support/heap_peak.hpp"
#include "support/notation_score.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace notation_core;

constexpr float VIEW_WIDTH = 1200.0f;
constexpr uint32_t TICKS_PER_QUARTER = 480;

struct Result {
    std::vector<notation_core::placement::EngravedSystem> systems;
    notation_core::placement::Engraving engraving;
};

Result engrave_part(std::span<const score_core::timeline::BarSpan> bars,
                    const score_core::model::Part& part, float space) {
    Result r;
    r.systems =
        notation_core::layout::layout_systems(bars, TICKS_PER_QUARTER, &part, VIEW_WIDTH, space);
    r.engraving =
        notation_core::placement::engrave(bars, TICKS_PER_QUARTER, &part, r.systems, space,
                                          notation_core::layout::view_staff_count(&part));
    return r;
}

// Arguments: the part (4 for all four) and the zoom in thousandths.
void BM_EngraveNotation(benchmark::State& state) {
    static const score_core::model::Score score = bench_support::notation_score();
    static const auto bars = score_core::timeline::bar_spans(score, TICKS_PER_QUARTER);
    const auto which = static_cast<std::size_t>(state.range(0));
    const float space = 8.5f * static_cast<float>(state.range(1)) / 1000.0f;
    int64_t peak = 0;
    int64_t allocated = 0;
    int64_t held = 0;
    std::size_t notes = 0;
    std::size_t systems = 0;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        std::vector<Result> results;
        results.reserve(bench_support::NOTATION_PARTS);
        for (std::size_t p = 0; p < score.parts.size(); ++p) {
            if (which == p || which == bench_support::NOTATION_PARTS) {
                results.push_back(engrave_part(bars, score.parts[p], space));
            }
        }
        peak = heap.bytes();
        allocated = heap.allocated_bytes();
        held = heap.held_bytes();
        notes = 0;
        systems = 0;
        for (const auto& r : results) {
            notes += r.engraving.notes.size();
            systems += r.systems.size();
        }
        benchmark::DoNotOptimize(results);
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    state.counters["allocated_bytes"] = static_cast<double>(allocated);
    state.counters["result_bytes"] = static_cast<double>(held);
    state.counters["notes"] = static_cast<double>(notes);
    state.counters["systems"] = static_cast<double>(systems);
}

BENCHMARK(BM_EngraveNotation)
    ->ArgNames({"part", "zoom_permille"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1000, 2400}})
    ->Unit(benchmark::kMillisecond);

} // namespace
