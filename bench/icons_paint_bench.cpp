// Painting icons, once into the toolkit's recording sink (the shapes a layer keeps) and once
// on through a whole headless frame into ImGui's draw list (the recorded shapes tessellated
// into triangles): the main-road icons (0-29, 74-99, 131-152) at 14, 20 and 40 px, and the
// whole set of 230 at 20 px. Counters per icon: microseconds, shapes, vertices handed to the
// renderer and heap allocations while painting; for the whole set, microseconds per set and
// the five icons slowest to paint.
//
//   build/bench/bench/icons_paint_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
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

struct IconSet {
    std::vector<int> ids;
    std::vector<float> sizes;
};

IconSet main_road() {
    IconSet set{{}, {14.0f, 20.0f, 40.0f}};
    for (const auto& [first, last] : {std::pair{0, 29}, {74, 99}, {131, 152}}) {
        for (int id = first; id <= last; ++id) {
            set.ids.push_back(id);
        }
    }
    return set;
}

IconSet whole_set() {
    IconSet set{{}, {20.0f}};
    for (int id = 0; id < kestro_core::icons::ICON_COUNT; ++id) {
        set.ids.push_back(id);
    }
    return set;
}

// Paints every icon at every size in rows over the screen; returns the icons painted.
std::size_t paint_all(Ui& ui, const IconSet& set) {
    Painter painter = ui.painter();
    std::size_t n = 0;
    float y = 0.0f;
    for (float size : set.sizes) {
        float x = 0.0f;
        for (int id : set.ids) {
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

void icons_into_recording_sink(benchmark::State& state, const IconSet& set) {
    TestUi t(screen());
    std::size_t icons = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        t.run([&](Ui& ui) {
            const auto start = Clock::now();
            icons = paint_all(ui, set);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        });
    }
    // One more frame, counting what painting allocates.
    uint64_t allocations = 0;
    t.run([&](Ui& ui) {
        base_core::testing::CountAllocations count;
        paint_all(ui, set);
        allocations = count.counts().allocations;
    });
    const double n = static_cast<double>(icons);
    state.counters["icons"] = n;
    state.counters["us_per_icon"] = seconds * 1e6 / (n * static_cast<double>(state.iterations()));
    state.counters["shapes_per_icon"] = static_cast<double>(t.shapes().size()) / n;
    state.counters["allocs_per_icon"] = static_cast<double>(allocations) / n;
}

void icons_into_draw_list(benchmark::State& state, const IconSet& set) {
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
    const auto frame = [&](Ui& ui) { icons = paint_all(ui, set); };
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

void BM_IconsIntoRecordingSink(benchmark::State& state) {
    icons_into_recording_sink(state, main_road());
}
void BM_IconsIntoDrawList(benchmark::State& state) {
    icons_into_draw_list(state, main_road());
}
void BM_WholeSetIntoRecordingSink(benchmark::State& state) {
    icons_into_recording_sink(state, whole_set());
    state.counters["us_per_set"] =
        state.counters["us_per_icon"].value * state.counters["icons"].value;
}
void BM_WholeSetIntoDrawList(benchmark::State& state) {
    icons_into_draw_list(state, whole_set());
    state.counters["us_per_set"] =
        state.counters["us_per_icon"].value * state.counters["icons"].value;
}

// Each icon at 20 px painted 64 times per frame into the recording sink: the five slowest
// as counters ("slowest_1" is the id, "slowest_1_us" its time per paint).
void BM_SlowestIcons(benchmark::State& state) {
    constexpr int REPEATS = 64;
    TestUi t(screen());
    std::vector<double> seconds(kestro_core::icons::ICON_COUNT, 0.0);
    for (auto _ : state) {
        double total = 0.0;
        for (int id = 0; id < kestro_core::icons::ICON_COUNT; ++id) {
            t.run([&](Ui& ui) {
                Painter painter = ui.painter();
                const auto start = Clock::now();
                for (int r = 0; r < REPEATS; ++r) {
                    paint_icon(static_cast<Icon>(id), painter, {{0, 0}, {20, 20}}, INK);
                }
                const double s = std::chrono::duration<double>(Clock::now() - start).count();
                seconds[static_cast<std::size_t>(id)] += s;
                total += s;
            });
        }
        state.SetIterationTime(total);
    }
    std::vector<int> order(seconds.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return seconds[static_cast<std::size_t>(a)] > seconds[static_cast<std::size_t>(b)];
    });
    const double paints = static_cast<double>(state.iterations()) * REPEATS;
    for (int rank = 0; rank < 5; ++rank) {
        const int id = order[static_cast<std::size_t>(rank)];
        const std::string key = "slowest_" + std::to_string(rank + 1);
        state.counters[key] = id;
        state.counters[key + "_us"] = seconds[static_cast<std::size_t>(id)] * 1e6 / paints;
    }
}

} // namespace

BENCHMARK(BM_IconsIntoRecordingSink)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconsIntoDrawList)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeSetIntoRecordingSink)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeSetIntoDrawList)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlowestIcons)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
