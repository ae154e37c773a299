// One headless frame of the kit's controls: 200 text buttons (five columns of 40, fill
// width in 150-point columns, labelled with the 200 longest kit texts of every language,
// so most labels are clipped), 10 search fields and 10 progress bars (half of them busy).
// Counters: heap allocations per frame (all allocations on the thread).
//
//   build/bench/bench/kit_controls_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base_core/testing/alloc_counter.hpp"
#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/progress.hpp"
#include "kestro_core/components/search_field/widget.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core;
using toolkit::Rect;
using toolkit::TestUi;
using toolkit::Ui;

namespace {

// Pools the English texts with those of every translation table and keeps the longest. The result
// holds views that own no characters, so the catalog's text must outlive them. It may hold fewer
// than `count` entries.
std::vector<std::string_view> longest_texts(std::size_t count) {
    std::vector<std::string_view> texts;
    for (const i18n::CatalogEntry& e : i18n::kit_english_entries()) {
        if (e.text) {
            texts.push_back(*e.text);
        }
    }
    for (const i18n::CatalogTranslation& t : i18n::kit_translations()) {
        for (const i18n::CatalogEntry& e : t.entries) {
            if (e.text) {
                texts.push_back(*e.text);
            }
        }
    }
    // Length here is counted in bytes, not in glyphs or drawn width. The stable sort leaves texts
    // of equal length in catalog order, so the same labels are picked on each run.
    std::stable_sort(texts.begin(), texts.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    // Without the minimum, a short catalog would be padded with empty views.
    texts.resize(std::min(count, texts.size()));
    return texts;
}

void BM_KitControlsFrame(benchmark::State& state) {
    toolkit::TestUiOptions options;
    options.screen_size = {1200.0f, 1400.0f};
    TestUi t(options);
    fonts::install_ui_fonts(t.ctx());
    theme::install(theme::Theme::dark_preset(), t.ctx());
    const std::vector<std::string_view> labels = longest_texts(200);
    std::vector<std::string> queries(10, "piano");
    const auto frame = [&](Ui& ui) {
        for (std::size_t col = 0; col < 5; ++col) {
            // Columns start 160 points apart and are 150 wide, leaving gaps of 10. The last one
            // spans 650 to 800, clear of the fields that start at 820.
            const Rect area = Rect::from_min_size({10.0f + 160.0f * col, 10.0f}, {150.0f, 1380.0f});
            Ui c = ui.new_child(toolkit::UiBuilder().with_id_salt("col").with_max_rect(area));
            for (std::size_t row = 0; row < 40; ++row) {
                button::ButtonSpec spec;
                // Column 2, row 3 takes label 83. The modulo repeats labels when there are fewer
                // than 200, and needs at least one.
                spec.label = labels[(col * 40 + row) % labels.size()];
                // Kinds 0 to 4 take turns down the rows, so each column of 40 shows each kind
                // eight times.
                spec.kind = static_cast<button::ButtonKind>(row % 5);
                spec.fill_width = true;
                spec.size = 1;
                button::show(c, spec);
            }
        }
        Ui c = ui.new_child(toolkit::UiBuilder().with_id_salt("fields").with_max_rect(
            Rect::from_min_size({820.0f, 10.0f}, {300.0f, 1380.0f})));
        for (std::size_t i = 0; i < 10; ++i) {
            search_field::show(c, {std::nullopt, i, queries[i], "Search", "Clear search",
                                   std::nullopt, "Ctrl+K", 0});
        }
        for (std::size_t i = 0; i < 10; ++i) {
            components::ProgressSpec spec;
            spec.id_salt = std::to_string(i);
            spec.label = "Reading pages";
            // The bars stand at 0 to 0.9 in steps of a tenth, and the odd ones are also busy.
            spec.progress = 0.1f * static_cast<float>(i);
            spec.show_percentage = true;
            spec.busy = i % 2 == 1;
            progress::show(c, spec);
        }
    };
    // Warm the text caches and the font atlas.
    for (int i = 0; i < 3; ++i) {
        t.run(frame);
        t.advance_time(1.0);
    }
    uint64_t frames = 0;
    base_core::testing::AllocationCounts counts;
    {
        // Counting starts after the warm-up frames, and the counts are read before this scope ends
        // and destroys the counter.
        base_core::testing::CountAllocations counter;
        for (auto _ : state) {
            // Moves the clock by about one frame at 60 Hz, so each frame is drawn at a new time.
            t.advance_time(0.016);
            t.run(frame);
            ++frames;
        }
        counts = counter.counts();
    }
    state.counters["allocations_per_frame"] =
        static_cast<double>(counts.allocations) / static_cast<double>(frames);
}
BENCHMARK(BM_KitControlsFrame)->Unit(benchmark::kMicrosecond);

} // namespace
