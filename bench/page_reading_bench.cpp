// Reading whole pages with the stand-in models through the real ONNX Runtime: staff finding,
// symbol detection, system grouping, the context model, measures, notes and ties, retries
// included. Two pages: one staff of four notes (1024 x 512, read at its own size in one
// pass) and ten such staves down a 1700 x 2400 page (resized for the detector; its bars do
// not all add up, so it is read again at the two other scales); and, with the models the
// program ships, a generated A4 page (scripts/recognition) as page intake hands it over
// (straightened, cropped, fitted to 2400 pixels). Reports the time per page,
// the passes, measures and events read, the peak heap counted through operator new (the
// runtime's own aligned buffers are not counted) and the process's peak resident memory
// (run one benchmark per process to read it for that page alone).
#include "omr_core/engine/lumerra/detect/symbol_detection.hpp"
#include "omr_core/engine/lumerra/engine/read_page.hpp"
#include "omr_core/engine/lumerra/staff/find_staves.hpp"
#include "support/heap_peak.hpp"
#include "support/standin_models.hpp"

#include "model_core/onnx/identity.hpp"
#include "page_core/normalize/intake.hpp"
#include "page_core/normalize/page_records.hpp"

#include "standin_page.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <iterator>

namespace {

namespace engine = omr_core::lumerra::engine;
namespace testing = omr_core::lumerra::testing;

const bench_support::StandinModels& models() {
    static const bench_support::StandinModels instance(true);
    return instance;
}

double peak_resident_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

// The passes a page takes, counted once outside the timing.
int passes_of(engine::LumerraModels& loaded, const page_core::PageImage& page) {
    const page_core::StopFlag stop = page_core::StopFlag::make();
    const auto staves = omr_core::lumerra::staff::find_staves(page, stop);
    auto detector = loaded.lock_detector();
    if (!staves || !detector) {
        return -1;
    }
    int passes = 0;
    (void)engine::read_passes(page, *staves, stop, [&](uint32_t target) {
        ++passes;
        return engine::read_pass(loaded, **detector, page, 0, *staves, target, stop);
    });
    return passes;
}

void read_pages(benchmark::State& state, const page_core::PageImage& page) {
    engine::LumerraModels loaded = models().load();
    const page_core::StopFlag stop = page_core::StopFlag::make();
    const int passes = passes_of(loaded, page);
    int64_t peak = 0;
    size_t measures = 0;
    size_t events = 0;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        auto reading = engine::read_page(loaded, page, 0, stop);
        if (!reading) {
            state.SkipWithError(reading.error().message().c_str());
            break;
        }
        peak = std::max(peak, heap.bytes());
        measures = reading->measures.size();
        events = 0;
        for (const auto& measure : reading->measures) {
            events += measure.events.size();
        }
        benchmark::DoNotOptimize(reading);
    }
    state.counters["passes"] = passes;
    state.counters["measures"] = static_cast<double>(measures);
    state.counters["events"] = static_cast<double>(events);
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peak_resident_mib();
}

// The shipped models, checked against the build's pins, through the real runtime.
engine::LumerraModels shipped_models() {
    namespace identity = model_core::onnx::identity;
    auto runtime = identity::identify_runtime_library(model_core::testing::runtime_library());
    if (!runtime) {
        std::abort();
    }
    auto models = engine::load_models(*runtime, TAVRIN_SHIPPED_MODELS);
    if (!models) {
        std::abort();
    }
    return std::move(*models);
}

// The generated A4 page as page intake gives it to the reader.
const page_core::PageImage& generated_a4_page() {
    static const page_core::PageImage page = [] {
        std::ifstream in(TAVRIN_GENERATED_PAGE, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        auto batch = page_core::read_page_set(bytes, 2400, 420, 40, 60'000'000,
                                              page_core::StopFlag::make(), {});
        if (!batch || batch->pages.empty()) {
            std::abort();
        }
        return batch->pages.front();
    }();
    return page;
}

void BM_ReadPage_ShippedModelsA4(benchmark::State& state) {
    engine::LumerraModels loaded = shipped_models();
    const page_core::PageImage& page = generated_a4_page();
    const page_core::StopFlag stop = page_core::StopFlag::make();
    const int passes = passes_of(loaded, page);
    size_t measures = 0;
    size_t events = 0;
    for (auto _ : state) {
        auto reading = engine::read_page(loaded, page, 0, stop);
        if (!reading) {
            state.SkipWithError(reading.error().message().c_str());
            break;
        }
        measures = reading->measures.size();
        events = 0;
        for (const auto& measure : reading->measures) {
            events += measure.events.size();
        }
        benchmark::DoNotOptimize(reading);
    }
    state.counters["passes"] = passes;
    state.counters["measures"] = static_cast<double>(measures);
    state.counters["events"] = static_cast<double>(events);
    state.counters["page_width"] = page.width;
    state.counters["page_height"] = page.height;
    state.counters["peak_rss_MiB"] = peak_resident_mib();
}

void BM_ReadPage_FourNotes(benchmark::State& state) {
    read_pages(state, testing::four_note_page());
}

void BM_ReadPage_TenStaves(benchmark::State& state) {
    read_pages(state, testing::staves_page(1700, 2400, 10));
}

BENCHMARK(BM_ReadPage_FourNotes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPage_TenStaves)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPage_ShippedModelsA4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
