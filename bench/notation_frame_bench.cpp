// One frame of the staff view widget (`StaffView::show`) on the two-staff part of a
// generated 116-bar score, in a 1200 x 800 px scroll area scrolled to the middle of the
// piece, headless (`TestUi`): the steady frame (engraving cache hit, allocation, hit-test
// set-up, painting, the shapes moved into place) at zoom 1.0 and 2.4, and apart from it
// the zoom-step frame (the engraving rebuilt for the new zoom, the zoom anchor, the glyphs
// of the new size). Counters: microseconds per frame, shapes drawn and heap allocations
// per frame.
//
//   build/bench/bench/notation_frame_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <variant>

#include "base_core/testing/alloc_counter.hpp"
#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/staff_view.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "support/notation_score.hpp"

namespace {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using Clock = std::chrono::steady_clock;

constexpr float VIEW_WIDTH = 1200.0f;
constexpr float VIEW_HEIGHT = 800.0f;
const bench_support::NotationMusic& music() {
    return bench_support::notation_music();
}

TestUiOptions screen() {
    TestUiOptions o;
    o.screen_size = {VIEW_WIDTH + 20.0f, VIEW_HEIGHT + 20.0f};
    return o;
}

// A view of the score in a scroll area held at half the content's height.
struct Frame {
    TestUi t{screen()};
    staff::FollowRecord follow;
    staff::NotationModel model;
    double seconds = 0.0;
    uint64_t allocations = 0;
    float content_height = 0.0f;

    Frame() {
        fonts::install_ui_fonts(t.ctx());
        fonts::install_music_font(t.ctx());
        model.bars.score = &music().score;
        model.bars.written_bars = music().bars;
        model.bars.ticks_per_quarter = bench_support::NOTATION_TICKS_PER_QUARTER;
        model.follow = &follow;
        model.part = 0; // treble and bass staff
        model.selected_note = 40;
    }

    void run() {
        t.run([&](Ui& ui) {
            UiBuilder b;
            b.with_max_rect(Rect::from_min_size({0.0f, 0.0f}, {VIEW_WIDTH, VIEW_HEIGHT}));
            Ui area = ui.new_child(b);
            ScrollArea scroll;
            scroll.id_salt = "tavrin-notation";
            scroll.vertical = true;
            scroll.horizontal = true;
            scroll.auto_shrink = false;
            scroll.set_offset =
                Vec2{0.0f, std::max(0.0f, content_height / 2.0f - VIEW_HEIGHT / 2.0f)};
            scroll.show(area, [&](Ui& content) {
                base_core::testing::CountAllocations count;
                const auto start = Clock::now();
                auto event = staff::StaffView::show(content, model, content.clip_rect(), true);
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
                allocations = count.counts().allocations;
                benchmark::DoNotOptimize(event);
                const auto stored =
                    t.ctx().memory().get_temp<std::shared_ptr<const notation_core::StaffEngraving>>(
                        staff::engraving_slot(content.id()));
                if (stored && *stored) {
                    content_height = (*stored)->content_height;
                }
            });
        });
    }

    // Frames until the glyphs of every size in use are baked.
    void warm_up() {
        run();
        run();
        for (int i = 0; i < 8 && t.next_repaint_in(); ++i) {
            t.advance_time(*t.next_repaint_in());
            run();
        }
    }

    double shapes() const {
        double n = 0.0;
        for (const ClippedShape& cs : t.shapes()) {
            n += std::holds_alternative<EmptyShape>(cs.shape) ? 0.0 : 1.0;
        }
        return n;
    }
};

// Runs one timed frame per iteration, `before` each; sets the counters.
template <class Before> void time_frames(benchmark::State& state, Frame& f, Before before) {
    double seconds = 0.0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        before();
        f.run();
        state.SetIterationTime(f.seconds);
        seconds += f.seconds;
        allocations += f.allocations;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["us_per_frame"] = seconds * 1e6 / frames;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
    state.counters["shapes"] = f.shapes();
}

// Argument: the zoom in thousandths.
void BM_StaffViewFrame(benchmark::State& state) {
    Frame f;
    f.model.zoom = static_cast<float>(state.range(0)) / 1000.0f;
    f.warm_up();
    time_frames(state, f, [] {});
}

// Each frame steps the zoom between 1.0 and 1.25 with the pointer over the view: the
// engraving is rebuilt, the anchor taken and the view scrolled to it.
void BM_StaffViewZoomStepFrame(benchmark::State& state) {
    Frame f;
    f.t.move_pointer({VIEW_WIDTH / 2.0f, VIEW_HEIGHT / 2.0f});
    f.model.zoom = 1.0f;
    f.warm_up();
    f.model.zoom = 1.25f;
    f.warm_up();
    time_frames(state, f, [&f] { f.model.zoom = f.model.zoom == 1.0f ? 1.25f : 1.0f; });
}

} // namespace

BENCHMARK(BM_StaffViewFrame)
    ->ArgName("zoom_permille")
    ->Arg(1000)
    ->Arg(2400)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaffViewZoomStepFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
