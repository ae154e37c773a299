// The staff view's per-frame cost on the two-staff part of a generated 116-bar score:
// the engraving cache's hit path (nothing changed: one memory lookup and a deep comparison
// of the request with the cached bars and part), and painting a 1200 x 800 px view of the
// cached engraving into the toolkit's recording sink at zoom 1.0 and 2.4. Counters: the
// microseconds per lookup and the heap allocations it makes; the microseconds per painted
// view and the shapes it records.
//
//   build/bench/bench/notation_paint_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <variant>

#include "base_core/testing/alloc_counter.hpp"
#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/paint/staff_painter.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "score_core/timeline/compile.hpp"
#include "support/notation_score.hpp"

namespace {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using Clock = std::chrono::steady_clock;

constexpr float VIEW_WIDTH = 1200.0f;
constexpr float VIEW_HEIGHT = 800.0f;
constexpr uint32_t TICKS_PER_QUARTER = bench_support::NOTATION_TICKS_PER_QUARTER;
constexpr int LOOKUPS_PER_FRAME = 1000;

struct Music {
    const score_core::model::Score& score = bench_support::notation_music().score;
    const std::vector<score_core::timeline::BarSpan>& bars = bench_support::notation_music().bars;

    notation_core::EngravingRequest request(float zoom) const {
        notation_core::EngravingRequest r;
        r.bars = bars;
        r.ticks_per_quarter = TICKS_PER_QUARTER;
        r.part = &score.parts.front(); // treble and bass staff
        r.view_width = VIEW_WIDTH;
        r.view_height = VIEW_HEIGHT;
        r.layout = 1;
        r.zoom = zoom;
        return r;
    }
};

const Music& music() {
    static const Music m;
    return m;
}

TestUiOptions screen() {
    TestUiOptions o;
    o.screen_size = {VIEW_WIDTH, VIEW_HEIGHT};
    return o;
}

const Id AREA = Id::root("staff-bench");

void BM_EngravingCacheHit(benchmark::State& state) {
    TestUi t(screen());
    const notation_core::EngravingRequest request = music().request(1.0f);
    t.run([&](Ui& ui) { benchmark::DoNotOptimize(staff::engraving(ui.ctx(), AREA, request)); });
    double seconds = 0.0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        t.run([&](Ui& ui) {
            base_core::testing::CountAllocations count;
            const auto start = Clock::now();
            for (int i = 0; i < LOOKUPS_PER_FRAME; ++i) {
                auto hit = staff::engraving(ui.ctx(), AREA, request);
                benchmark::DoNotOptimize(hit);
            }
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            allocations += count.counts().allocations;
            state.SetIterationTime(s);
            seconds += s;
        });
    }
    const double lookups = static_cast<double>(state.iterations()) * LOOKUPS_PER_FRAME;
    state.counters["us_per_lookup"] = seconds * 1e6 / lookups;
    state.counters["allocs_per_lookup"] = static_cast<double>(allocations) / lookups;
}

// Argument: the zoom in thousandths.
void BM_PaintStaffView(benchmark::State& state) {
    TestUi t(screen());
    fonts::install_ui_fonts(t.ctx());
    fonts::install_music_font(t.ctx());
    const float zoom = static_cast<float>(state.range(0)) / 1000.0f;
    const notation_core::EngravingRequest request = music().request(zoom);
    const theme::Theme theme = theme::Theme::dark_preset();
    staff::NotationModel model;
    model.bars.written_bars = music().bars;
    model.bars.ticks_per_quarter = TICKS_PER_QUARTER;
    model.zoom = zoom;
    // The playhead in the second bar, so that its wash, number and cursor are drawn too.
    const std::optional<staff::PlayheadBar> playhead = staff::PlayheadBar{1, 0.5f};
    const Rect clip = Rect::from_min_size({0.0f, 0.0f}, {VIEW_WIDTH, VIEW_HEIGHT});
    double last = 0.0;
    const auto frame = [&](Ui& ui) {
        const auto cached = staff::engraving(ui.ctx(), AREA, request).current;
        Painter painter = ui.painter();
        painter.set_clip_rect(clip);
        const auto start = Clock::now();
        staff::paint::paint_staff(painter, model, request.part, *cached, playhead, theme);
        last = std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Bake the glyphs of every size the view uses before timing.
    t.run(frame);
    for (int i = 0; i < 8 && t.next_repaint_in(); ++i) {
        t.advance_time(*t.next_repaint_in());
        t.run(frame);
    }
    double seconds = 0.0;
    for (auto _ : state) {
        t.run(frame);
        state.SetIterationTime(last);
        seconds += last;
    }
    state.counters["us_per_view"] = seconds * 1e6 / static_cast<double>(state.iterations());
    double shapes = 0.0;
    for (const ClippedShape& cs : t.shapes()) {
        shapes += std::holds_alternative<EmptyShape>(cs.shape) ? 0.0 : 1.0;
    }
    state.counters["shapes"] = shapes;
}

} // namespace

BENCHMARK(BM_EngravingCacheHit)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintStaffView)
    ->ArgName("zoom_permille")
    ->Arg(1000)
    ->Arg(2400)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
