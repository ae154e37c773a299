// Symbol detection of one page with the stand-in models through the real ONNX Runtime: a
// 1700 x 2400 page of ten staves with note heads and barlines, resized to a longer side of
// 2048 (Lanczos-3), padded, run through the trunk and the verifier, its peaks found and its
// detections decoded. Also the loading of the four model files (read, digests checked,
// metadata parsed, sessions made). Reports the time and the peak heap counted through
// operator new (the runtime's own aligned buffers are not counted).
#include "omr_core/engine/lumerra/detect/symbol_detection.hpp"
#include "omr_core/engine/lumerra/engine/models.hpp"
#include "support/heap_peak.hpp"
#include "support/standin_models.hpp"

#include "page_core/normalize/page_records.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace engine = omr_core::lumerra::engine;

constexpr uint32_t WIDTH = 1700;
constexpr uint32_t HEIGHT = 2400;
constexpr uint32_t TARGET = 2048;

// Ten staves of five 2-pixel lines 20 pixels apart; a filled note head (22 x 16) every 60
// pixels at a changing height, a barline every 360 pixels; light grey paper.
page_core::PageImage draw_page() {
    std::vector<uint8_t> grey(size_t{WIDTH} * HEIGHT);
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        for (uint32_t x = 0; x < WIDTH; ++x) {
            bool ink = false;
            const int staff_top = 160 + static_cast<int>(y - 160) / 220 * 220;
            const int in_staff = static_cast<int>(y) - staff_top;
            if (y >= 160 && y < 2360 && x >= 100 && x < 1600 && in_staff < 82) {
                ink = in_staff % 20 < 2;
                const int in_bar = static_cast<int>(x - 100) % 360;
                ink = ink || (in_bar < 3 && in_staff <= 80);
                const int head_x = static_cast<int>(x - 100) % 60 - 30;
                const int step = static_cast<int>(x - 100) / 60 % 9;
                const int head_y = in_staff - step * 10;
                ink = ink || (head_x * head_x * 64 + head_y * head_y * 121 < 64 * 121);
            }
            grey[size_t{y} * WIDTH + x] = ink ? 15 : static_cast<uint8_t>(240 + (x + y) % 9);
        }
    }
    return page_core::PageImage::make({}, std::move(grey), WIDTH, HEIGHT);
}

const bench_support::StandinModels& models() {
    static const bench_support::StandinModels instance;
    return instance;
}

void BM_DetectSymbols(benchmark::State& state) {
    engine::LumerraModels loaded = models().load();
    const page_core::PageImage page = draw_page();
    const page_core::StopFlag stop = page_core::StopFlag::make();
    auto sessions = loaded.lock_detector();
    int64_t peak = 0;
    size_t found = 0;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        auto detections = omr_core::lumerra::detect::detect_symbols(**sessions, page, TARGET,
                                                                    loaded.metadata(), stop);
        if (!detections) {
            state.SkipWithError(detections.error().message().c_str());
            break;
        }
        found = detections->size();
        peak = std::max(peak, heap.bytes());
        benchmark::DoNotOptimize(detections);
    }
    state.counters["detections"] = static_cast<double>(found);
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// The first part alone: the page resized and padded into the trunk's input tensor.
void BM_PageTensor(benchmark::State& state) {
    const engine::LumerraModels loaded = models().load(); // binds the runtime for the tensor
    const page_core::PageImage page = draw_page();
    int64_t peak = 0;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        auto tensor = omr_core::lumerra::detect::page_tensor(page, TARGET);
        if (!tensor) {
            state.SkipWithError(tensor.error().message().c_str());
            break;
        }
        peak = std::max(peak, heap.bytes());
        benchmark::DoNotOptimize(tensor);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void BM_LoadModels(benchmark::State& state) {
    const bench_support::StandinModels& stand_ins = models();
    int64_t peak = 0;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        engine::LumerraModels loaded = stand_ins.load();
        peak = std::max(peak, heap.bytes());
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

BENCHMARK(BM_DetectSymbols)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageTensor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadModels)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
