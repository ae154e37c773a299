// Painting icons: every icon at 14, 20 and 40 px, once into the toolkit's recording sink
// (the shapes a layer keeps) and once on through a whole headless frame into ImGui's draw
// list (the recorded shapes tessellated into triangles). Counters per icon: microseconds,
// shapes, vertices handed to the renderer and heap allocations while painting.
//
//   build/bench/bench/icons_paint_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>
#include <vector>

#include "base_core/testing/alloc_counter.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core::toolkit;
using kestro_core::icons::Icon;
using kestro_core::icons::paint_icon;
using Clock = std::chrono::steady_clock;

namespace {

const Color32 INK = Color32::from_rgb(244, 245, 250);
constexpr float SIZES[] = {14.0f, 20.0f, 40.0f};

std::vector<int> icon_ids() {
    std::vector<int> ids;
    for (const auto& [first, last] : {std::pair{0, 29}, {74, 99}, {131, 152}}) {
        for (int id = first; id <= last; ++id) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Paints every icon at every size in rows over the screen; returns the icons painted.
std::size_t paint_all(Ui& ui, const std::vector<int>& ids) {
    Painter painter = ui.painter();
    std::size_t n = 0;
    float y = 0.0f;
    for (float size : SIZES) {
        float x = 0.0f;
        for (int id : ids) {
            if (x + size > 1200.0f) {
                x = 0.0f;
                y += size;
            }
            paint_icon(static_cast<Icon>(id), painter, Rect::from_min_size({x, y}, {size, size}),
                       INK);
            x += size;
            ++n;
        }
        y += size;
    }
    return n;
}

TestUiOptions screen() {
    TestUiOptions o;
    o.screen_size = {1200.0f, 900.0f};
    return o;
}

void BM_IconsIntoRecordingSink(benchmark::State& state) {
    const std::vector<int> ids = icon_ids();
    TestUi t(screen());
    std::size_t icons = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        t.run([&](Ui& ui) {
            const auto start = Clock::now();
            icons = paint_all(ui, ids);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        });
    }
    // One more frame, counting what painting allocates.
    uint64_t allocations = 0;
    t.run([&](Ui& ui) {
        base_core::testing::CountAllocations count;
        paint_all(ui, ids);
        allocations = count.counts().allocations;
    });
    const double n = static_cast<double>(icons);
    state.counters["icons"] = n;
    state.counters["us_per_icon"] = seconds * 1e6 / (n * static_cast<double>(state.iterations()));
    state.counters["shapes_per_icon"] = static_cast<double>(t.shapes().size()) / n;
    state.counters["allocs_per_icon"] = static_cast<double>(allocations) / n;
}

void BM_IconsIntoDrawList(benchmark::State& state) {
    const std::vector<int> ids = icon_ids();
    TestUi t(screen());
    // The same frame without icons, to take its own cost out of the figure per icon.
    const auto empty = [](Ui&) {};
    double empty_seconds = 0.0;
    constexpr int EMPTY_FRAMES = 200;
    for (int i = 0; i < EMPTY_FRAMES; ++i) {
        const auto start = Clock::now();
        t.run(empty);
        empty_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::size_t icons = 0;
    double seconds = 0.0;
    const auto frame = [&](Ui& ui) { icons = paint_all(ui, ids); };
    for (auto _ : state) {
        const auto start = Clock::now();
        t.run(frame);
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    const double n = static_cast<double>(icons);
    const double per_frame = seconds / static_cast<double>(state.iterations());
    state.counters["icons"] = n;
    state.counters["empty_frame_us"] = empty_seconds * 1e6 / EMPTY_FRAMES;
    state.counters["us_per_icon"] = (per_frame - empty_seconds / EMPTY_FRAMES) * 1e6 / n;
    state.counters["vertices_per_icon"] = static_cast<double>(t.vertices().size()) / n;
    state.counters["indices_per_icon"] = static_cast<double>(t.indices().size()) / n;
}

} // namespace

BENCHMARK(BM_IconsIntoRecordingSink)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconsIntoDrawList)->UseManualTime()->Unit(benchmark::kMicrosecond);
