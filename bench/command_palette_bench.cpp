// Whole frames of the command palette in a headless context (TestUi, 1340 x 840): the
// backdrop, the query row, the matching of 300 rows "Go to bar N", the list with its
// visible rows painted, and the footer, each iteration one frame with the palette open.
//
// - Empty: the query "" (headings shown, every row listed).
// - Prefix: the query "1" with prefix matching on the bar numbers "1" to "300".
// - Fuzzy: the query "gtb" with fuzzy matching on "Go to bar N".
//
// Counters: heap allocations per frame (all allocations on the thread).
//
//   build/bench/bench/command_palette_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base_core/testing/alloc_counter.hpp"
#include "kestro_core/components/command_palette/palette.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace cp = kestro_core::command_palette;

namespace {

std::vector<cp::PaletteRow> rows_labelled(bool numbers_only) {
    std::vector<cp::PaletteRow> rows;
    for (int b = 1; b <= 300; ++b) {
        cp::PaletteRow r;
        r.label = numbers_only ? std::to_string(b) : "Go to bar " + std::to_string(b);
        r.heading = b <= 150 ? "First half" : "Second half";
        rows.push_back(std::move(r));
    }
    return rows;
}

void run_frames(benchmark::State& state, const std::string& typed, bool prefix, bool numbers) {
    TestUiOptions options;
    options.screen_size = {1340.0f, 840.0f};
    TestUi t(options);
    const std::vector<cp::PaletteRow> rows = rows_labelled(numbers);
    std::string query = typed;
    cp::CommandPaletteSpec spec;
    spec.id = Id::root("bench-palette");
    spec.query = &query;
    spec.placeholder = "Go to bar";
    spec.empty_text = "No bar matches";
    spec.prefix_match = prefix;
    std::size_t passes = 0;
    const auto frame = [&](Ui& ui) {
        const cp::PaletteOutcome out = cp::show(ui.ctx(), spec, rows);
        benchmark::DoNotOptimize(out.closed);
    };
    // Open it, let the layers settle.
    for (int i = 0; i < 4; ++i) {
        t.run(frame);
    }
    uint64_t frames = 0;
    base_core::testing::AllocationCounts counts;
    {
        base_core::testing::CountAllocations counter;
        for (auto _ : state) {
            t.advance_time(1.0 / 60.0);
            const FrameResult r = t.run(frame);
            passes += r.passes;
            ++frames;
        }
        counts = counter.counts();
    }
    state.counters["allocations_per_frame"] =
        static_cast<double>(counts.allocations) / static_cast<double>(frames);
    state.counters["passes_per_frame"] = static_cast<double>(passes) / static_cast<double>(frames);
}

void BM_PaletteFrameEmptyQuery(benchmark::State& state) {
    run_frames(state, "", false, false);
}
BENCHMARK(BM_PaletteFrameEmptyQuery)->Unit(benchmark::kMicrosecond);

void BM_PaletteFramePrefixOne(benchmark::State& state) {
    run_frames(state, "1", true, true);
}
BENCHMARK(BM_PaletteFramePrefixOne)->Unit(benchmark::kMicrosecond);

void BM_PaletteFrameFuzzyGtb(benchmark::State& state) {
    run_frames(state, "gtb", false, false);
}
BENCHMARK(BM_PaletteFrameFuzzyGtb)->Unit(benchmark::kMicrosecond);

} // namespace
