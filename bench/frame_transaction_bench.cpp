// One window frame of the application on the headless toolkit: an idle frame (the main
// window's stand-in drawing, the view copied into the draft and compared at the commit,
// the channels polled) and a frame that drains 1,000 progress reports from the work thread
// and keeps the newest. Times are per frame.
//
//   build/bench/bench/frame_transaction_bench
#include <benchmark/benchmark.h>

#include "app/app.hpp"

#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <cstdlib>

using namespace tavrin::app;

namespace {

constexpr int REPORTS = 1000;

// An application with no preferences file and no user folders.
std::unique_ptr<App> bench_app(kestro_core::toolkit::TestUi& ui) {
    AppStartOptions options;
    options.environment = {[](const char*) { return std::optional<std::string>(); },
                           [] { return std::optional<std::string>(); }};
    auto app = App::create(ui.ctx(), std::nullopt, std::move(options));
    if (!app) {
        std::abort();
    }
    return std::move(*app);
}

void BM_IdleFrame(benchmark::State& state) {
    kestro_core::toolkit::TestUi ui;
    auto app = bench_app(ui);
    const auto frame = [&](kestro_core::toolkit::Ui& u) { app->ui(u); };
    ui.run(frame);
    for (auto _ : state) {
        ui.run(frame);
    }
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

void BM_FrameDrainingProgress(benchmark::State& state) {
    kestro_core::toolkit::TestUi ui;
    auto app = bench_app(ui);
    auto [reports, received] = sync_core::channel::make_unbounded<ReadProgress>();
    app->workers.progress = std::move(received);
    app->session.progress_expected = true;
    const auto frame = [&](kestro_core::toolkit::Ui& u) { app->ui(u); };
    ui.run(frame);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 1; i <= REPORTS; ++i) {
            (void)reports.try_send(ReadProgress::of(2, static_cast<uint64_t>(i), REPORTS));
        }
        state.ResumeTiming();
        ui.run(frame);
        if (app->session.progress != ReadProgress::of(2, REPORTS, REPORTS)) {
            state.SkipWithError("the newest report was not kept");
            break;
        }
    }
    state.counters["reports"] = REPORTS;
}
BENCHMARK(BM_FrameDrainingProgress)->Unit(benchmark::kMicrosecond);

} // namespace
