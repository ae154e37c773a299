// Finding the staves of a scanned page from its ink: a 300-dpi A4 page (2480 x 3508) of ten
// staves whose lines have soft grey edges, on paper with light grey noise, with mid-grey
// strokes (pencil marks, faint slurs) between the staves. Reports the time per page and the
// peak heap the pass holds, which stays far below the page's own size: no copy of the image.
#include "omr_core/engine/lumerra/staff/find_staves.hpp"
#include "support/heap_peak.hpp"

#include "page_core/normalize/page_records.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t WIDTH = 2480;
constexpr uint32_t HEIGHT = 3508;
constexpr uint32_t STAVES = 10;
constexpr uint32_t SPACING = 24;

page_core::PageImage draw_page() {
    std::vector<uint8_t> grey(size_t{WIDTH} * HEIGHT);
    uint32_t noise = 12345;
    for (uint8_t& v : grey) {
        noise = noise * 1103515245u + 12345u;
        v = static_cast<uint8_t>(232 + (noise >> 16) % 20); // 232..251
    }
    const auto put = [&](uint32_t x, uint32_t y, uint8_t v) {
        if (x < WIDTH && y < HEIGHT) {
            grey[size_t{y} * WIDTH + x] = v;
        }
    };
    for (uint32_t staff = 0; staff < STAVES; ++staff) {
        const uint32_t top = 260 + staff * 320;
        for (uint32_t line = 0; line < 5; ++line) {
            const uint32_t y = top + line * SPACING;
            for (uint32_t x = 180; x < 2300; ++x) {
                put(x, y, 150); // a soft upper edge
                put(x, y + 1, 25);
                put(x, y + 2, 40);
                put(x, y + 3, 160); // a soft lower edge
            }
        }
        // Mid-grey strokes in the gap below the staff: short slanted pencil marks.
        for (uint32_t stroke = 0; stroke < 40; ++stroke) {
            const uint32_t x0 = 200 + stroke * 52;
            const uint32_t y0 = top + 4 * SPACING + 40 + (stroke % 5) * 20;
            for (uint32_t t = 0; t < 60; ++t) {
                put(x0 + t, y0 + t / 4, static_cast<uint8_t>(120 + stroke % 50));
                put(x0 + t, y0 + t / 4 + 1, 170);
            }
        }
    }
    return page_core::PageImage::make(page_core::PageOrigin{page_core::PageOrigin::Photo{}},
                                      std::move(grey), WIDTH, HEIGHT);
}

void BM_FindStaves(benchmark::State& state) {
    const page_core::PageImage page = draw_page();
    const page_core::StopFlag stop = page_core::StopFlag::make();
    int64_t peak = 0;
    size_t found = 0;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        const auto staves = omr_core::lumerra::staff::find_staves(page, stop);
        peak = std::max(peak, heap.bytes());
        if (!staves) {
            std::abort();
        }
        found = staves->size();
        benchmark::DoNotOptimize(staves);
    }
    if (found != STAVES) {
        state.SkipWithError("the page's ten staves were not all found");
    }
    state.counters["staves"] = static_cast<double>(found);
    state.counters["peak_heap_KiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["page_KiB"] = static_cast<double>(page.pixels.size()) / 1024.0;
}

BENCHMARK(BM_FindStaves)->Unit(benchmark::kMillisecond);

} // namespace
