// One window frame of the application on the headless toolkit: an idle frame (the main
// window's stand-in drawing, the view copied into the draft and compared at the commit,
// the channels polled), the same with the sample open and a playback session whose clock the
// frame reads (on an output without a device), and a frame that drains 1,000 progress
// reports from the work thread and keeps the newest. Times are per frame.
//
//   build/bench/bench/frame_transaction_bench
#include <benchmark/benchmark.h>

#include "app/app.hpp"
#include "tavrin_app/testing/fake_output.hpp"

#include "tavrin_engine/domain/jobs.hpp"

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

void BM_IdleFramePlaying(benchmark::State& state) {
    kestro_core::toolkit::TestUi ui;
    auto app = bench_app(ui);
    const uint64_t job = app->session.begin_open("sample");
    auto outcome = tavrin_engine::domain::dispatch_job(
        make_job(tavrin_engine::domain::EngineJob::OpenSample{std::nullopt, 0}, job));
    auto* opened =
        std::get_if<tavrin_engine::domain::EngineJobOutcome::DocumentOpened>(&outcome.value);
    if (opened == nullptr) {
        std::abort();
    }
    app->session.install_document(job, std::move(opened->document));
    app->view.target_bpm = app->session.target_bpm;
    tavrin::app_testing::FakeSession fake = tavrin::app_testing::fake_session();
    app->playback = std::move(fake.session);
    app->prepare_playback(true, 0.0, PlayRequest::Playing);
    fake.record->playing = true;
    fake.record->frames_played = 48000;
    const auto frame = [&](kestro_core::toolkit::Ui& u) { app->ui(u); };
    ui.run(frame);
    for (auto _ : state) {
        ui.run(frame);
    }
    if (app->session.clock.elapsed_seconds != 1.0) {
        state.SkipWithError("the frame did not read the clock");
    }
}
BENCHMARK(BM_IdleFramePlaying)->Unit(benchmark::kMicrosecond);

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
