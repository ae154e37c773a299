// The kit's per-frame state work: 500 transitions (half of them running), 50 cycles and 300
// short catalog renders, as the widgets of a busy window ask for them in one frame. Measured
// inside a frame of a headless context; counters give the heap allocations per frame.
//
//   build/bench/bench/kit_state_bench
#include <benchmark/benchmark.h>

#include <string>

#include "base_core/testing/alloc_counter.hpp"
#include "kestro_core/animation/cycle.hpp"
#include "kestro_core/animation/transition.hpp"
#include "kestro_core/i18n/catalog_format.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core;
using toolkit::Id;

namespace {

constexpr int TRANSITIONS = 500;
constexpr int CYCLES = 50;
constexpr int RENDERS = 300;

struct Ids {
    std::vector<Id> transitions;
    std::vector<Id> cycles;
    Ids() {
        const Id root = Id::root("bench");
        for (int i = 0; i < TRANSITIONS; ++i) {
            transitions.push_back(root.with_pair("t", static_cast<uint64_t>(i)));
        }
        for (int i = 0; i < CYCLES; ++i) {
            cycles.push_back(root.with_pair("c", static_cast<uint64_t>(i)));
        }
    }
};

// The odd transitions move towards 1 over a long run; the even ones rest at 0.
float transition_target(int i) {
    return i % 2 == 1 ? 1.0f : 0.0f;
}

std::size_t frame_work(toolkit::Context& ctx, const Ids& ids) {
    std::size_t sink = 0;
    float sum = 0.0f;
    for (int i = 0; i < TRANSITIONS; ++i) {
        sum += animation::transition(ctx, ids.transitions[static_cast<std::size_t>(i)],
                                     transition_target(i), 1000.0f,
                                     animation::TransitionCurve::EaseOutCubic, false, false);
    }
    for (const Id& id : ids.cycles) {
        sum += animation::cycle(ctx, id, 1.2f, false, true);
    }
    const i18n::FormatArgument args[] = {{"pass", "2"}, {"count", "3"}};
    for (int i = 0; i < RENDERS; ++i) {
        sink += i18n::catalog_format::render("Pass {pass} of {count}", args).size();
    }
    return sink + static_cast<std::size_t>(sum);
}

void BM_KitStateFrame(benchmark::State& state) {
    toolkit::TestUi t;
    const Ids ids;
    // Rest everything at 0 first, then start the odd transitions towards 1.
    t.run([&](toolkit::Ui& ui) {
        for (const Id& id : ids.transitions) {
            animation::transition(ui.ctx(), id, 0.0f, 1000.0f,
                                  animation::TransitionCurve::EaseOutCubic, false, false);
        }
    });
    t.advance_time(1.0);
    t.run([&](toolkit::Ui& ui) { frame_work(ui.ctx(), ids); });
    t.advance_time(1.0);
    t.run([&](toolkit::Ui& ui) {
        base_core::testing::AllocationCounts counts;
        uint64_t frames = 0;
        {
            base_core::testing::CountAllocations counter;
            for (auto _ : state) {
                benchmark::DoNotOptimize(frame_work(ui.ctx(), ids));
                ++frames;
            }
            counts = counter.counts();
        }
        state.counters["allocations_per_frame"] =
            static_cast<double>(counts.allocations) / static_cast<double>(frames);
    });
}
BENCHMARK(BM_KitStateFrame)->Unit(benchmark::kMicrosecond);

} // namespace
