// One keystroke in the command palette: the query normalised, every row matched, the
// matches sorted and the selectable positions found, over 300 rows.
//
// - Fuzzy: command-like rows with group headings and keywords, the query 'open recent
//   file' typed one character at a time (each iteration is the next keystroke).
// - Prefix: the go-to-bar rows "1" to "300", typing "1", "12", "123".
//
// Counters: allocations per keystroke (all heap allocations on the thread).
//
//   build/bench/bench/palette_match_bench
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "base_core/testing/alloc_counter.hpp"
#include "kestro_core/components/command_palette/matching.hpp"

using namespace kestro_core::command_palette;

namespace {

// Row i pairs verb i % 10 with thing i / 10, so the 300 rows hold each pairing once. Row 37 is
// "Select bar" under "Edit", with the keywords "command sample bank" (37 * 7 % 30 = 19).
std::vector<PaletteRow> command_rows() {
    const std::array<const char*, 6> headings{"File", "Edit", "View", "Playback", "Score", "Help"};
    const std::array<const char*, 10> verbs{"Open", "Save",   "Export", "Import",    "Show",
                                            "Hide", "Toggle", "Select", "Transpose", "Reset"};
    const std::array<const char*, 30> things{
        "recent file",   "score",          "part",       "bar",
        "page",          "mixer",          "metronome",  "tempo",
        "key signature", "time signature", "selection",  "voice",
        "staff",         "layout",         "zoom",       "theme",
        "language",      "shortcuts",      "instrument", "sample bank",
        "count-in",      "loop",           "marker",     "rehearsal mark",
        "lyrics",        "chord symbols",  "page view",  "continuous view",
        "note input",    "proofreading"};
    std::vector<PaletteRow> rows;
    for (std::size_t i = 0; i < verbs.size() * things.size(); ++i) {
        PaletteRow r;
        r.label = std::string(verbs[i % verbs.size()]) + " " + things[i / verbs.size()];
        // The heading changes from one row to the next, so rows sharing a heading are never
        // adjacent in the input.
        r.heading = headings[i % headings.size()];
        // 7 shares no factor with 30, so the keywords step through all the things and mostly name
        // a different one from the label.
        r.keywords = std::string("command ") + things[(i * 7) % things.size()];
        if (i % 4 == 0) {
            r.secondary = std::string("Applies to the ") + things[(i * 3) % things.size()];
        }
        // Rows 0, 11, ... 297 cannot be selected, so the selectable positions differ from the list
        // of matches.
        r.selectable = i % 11 != 0;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Of these labels, 111 begin with "1" (1, 10 to 19, 100 to 199), 11 with "12" and one with "123",
// so the work shrinks sharply with each keystroke.
std::vector<PaletteRow> bar_rows() {
    std::vector<PaletteRow> rows;
    for (int b = 1; b <= 300; ++b) {
        PaletteRow r;
        r.label = std::to_string(b);
        rows.push_back(std::move(r));
    }
    return rows;
}

// `queries` must not be empty: it is indexed at once and its size is the divisor that wraps `k`.
void run_keystrokes(benchmark::State& state, const std::vector<PaletteRow>& rows,
                    const std::vector<std::string>& queries, bool prefix_only) {
    std::size_t k = 0;
    uint64_t strokes = 0;
    std::size_t listed = 0;
    // Declared outside the block so that the totals outlive the counter.
    base_core::testing::AllocationCounts counts;
    {
        base_core::testing::CountAllocations counter;
        for (auto _ : state) {
            const PaletteMatches m = match_rows(rows, queries[k], prefix_only);
            listed += m.matches.size();
            benchmark::DoNotOptimize(m.selectable.data());
            k = (k + 1) % queries.size();
            ++strokes;
        }
        // Read before the counters below are set, since adding entries to that map may itself
        // allocate.
        counts = counter.counts();
    }
    state.counters["allocations_per_keystroke"] =
        static_cast<double>(counts.allocations) / static_cast<double>(strokes);
    state.counters["listed_per_keystroke"] =
        static_cast<double>(listed) / static_cast<double>(strokes);
}

void BM_FuzzyTypingOpenRecentFile(benchmark::State& state) {
    const std::vector<PaletteRow> rows = command_rows();
    const std::string typed = "open recent file";
    std::vector<std::string> queries;
    // Yields 16 queries, "o" to the full text; the fifth, "open ", ends in a space.
    for (std::size_t n = 1; n <= typed.size(); ++n) {
        queries.push_back(typed.substr(0, n));
    }
    run_keystrokes(state, rows, queries, false);
}
BENCHMARK(BM_FuzzyTypingOpenRecentFile)->Unit(benchmark::kMicrosecond);

void BM_PrefixTypingBarNumber(benchmark::State& state) {
    // The temporary rows are built before the timed loop and live until the call returns.
    run_keystrokes(state, bar_rows(), {"1", "12", "123"}, true);
}
BENCHMARK(BM_PrefixTypingBarNumber)->Unit(benchmark::kMicrosecond);

} // namespace
