// One window frame of the application on the headless toolkit: an idle frame (the main
// window's stand-in drawing, the view copied into the draft and compared at the commit,
// the channels polled), the same with the sample open and a playback session whose clock the
// frame reads (on an output without a device), and a frame that drains 1,000 progress
// reports from the work thread and keeps the newest. Times are per frame.
//
// Then the window thread's share of playing a score of one chord of 100,000 middle Cs (as
// after it opens), in one part (argument 0) or one note in each of 100,000 parts (1): planning it
// on the window thread (as the window once did), and asking the planning thread for the plan and
// loading the plan that arrives (as it does now).
//
//   build/bench/bench/frame_transaction_bench
#include <benchmark/benchmark.h>

#include "app/app.hpp"
#include "tavrin_app/testing/fake_output.hpp"

#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/jobs.hpp"

#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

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
    auto outcome = tavrin_engine::domain::dispatch_job(make_job(
        tavrin_engine::domain::EngineJob::OpenSample{std::nullopt,
                                                     tavrin_engine::domain::PlaybackVoice::Piano},
        job));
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
    if (!app->await_playback_plan(std::chrono::seconds(60))) {
        std::abort();
    }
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

constexpr uint32_t CHORD_NOTES = 100'000;

// One bar holding one chord of 100,000 middle Cs: in one part (`parts` false), or one note
// in each of 100,000 parts.
std::unique_ptr<tavrin_engine::domain::ScoreDocument> chord_document(bool parts) {
    namespace model = score_core::model;
    model::Score score;
    const uint32_t part_count = parts ? CHORD_NOTES : 1;
    for (uint32_t p = 0; p < part_count; ++p) {
        model::Part part = model::Part::make("P" + std::to_string(p + 1), "Piano");
        model::Measure measure = model::Measure::make("1", model::Attributes::defaults());
        for (uint32_t i = 0; i < CHORD_NOTES / part_count; ++i) {
            const uint64_t id = uint64_t{p} * (CHORD_NOTES / part_count) + i + 1;
            measure.events.push_back(
                model::Event::make_note(id, 0, 4, 1, 1, model::Pitch{0, 0, 4}));
        }
        part.bars.push_back(std::move(measure));
        score.parts.push_back(std::move(part));
    }
    score.next_stable_note_id = CHORD_NOTES + 1;
    auto built = tavrin_engine::domain::ScoreDocument::build(std::move(score), "chord.musicxml",
                                                             std::nullopt, PlaybackVoice::Piano, 0);
    if (!built) {
        std::abort();
    }
    return std::make_unique<tavrin_engine::domain::ScoreDocument>(std::move(*built));
}

// An application showing the chord, with a playback session on an output without a device.
struct ChordApp {
    kestro_core::toolkit::TestUi ui;
    std::unique_ptr<App> app = bench_app(ui);
    tavrin::app_testing::FakeSession fake = tavrin::app_testing::fake_session();

    explicit ChordApp(bool parts) {
        app->session.install_document(app->session.begin_open("chord"), chord_document(parts));
        app->playback = std::move(fake.session);
    }
};

void BM_ChordPlannedOnTheWindowThread(benchmark::State& state) {
    ChordApp c(state.range(0) != 0);
    uint64_t programs = 0;
    for (auto _ : state) {
        load_document(*c.app->playback, *c.app->session.document, c.app->session.voice, true, 0.0,
                      false);
        state.PauseTiming();
        programs += c.fake.record->programs.size();
        c.fake.record->programs.clear(); // the output keeps none of them
        state.ResumeTiming();
    }
    state.counters["programs"] = static_cast<double>(programs);
}
BENCHMARK(BM_ChordPlannedOnTheWindowThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The time of the window's two steps only: asking (the document's shared timeline handed to
// the job, which is offered to the planning thread), and, once the plan has arrived, the step
// that loads it.
// The planning between them runs on "tavrin-plan".
void BM_ChordPlannedOffTheWindowThread(benchmark::State& state) {
    ChordApp c(state.range(0) != 0);
    using clock = std::chrono::steady_clock;
    clock::duration asking{0};
    clock::duration loading{0};
    uint64_t programs = 0;
    for (auto _ : state) {
        const auto asked = clock::now();
        c.app->prepare_playback(true, 0.0, PlayRequest::Paused);
        const auto after_asking = clock::now();
        clock::duration window = after_asking - asked;
        asking += window;
        while (c.app->plan_wait.has_value()) {
            const auto step = clock::now();
            c.app->take_playback_plans(); // never waits: one window step
            const auto took = clock::now() - step;
            if (!c.app->plan_wait.has_value()) {
                loading += took;
                window += took;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(window).count());
        programs += c.fake.record->programs.size();
        c.fake.record->programs.clear(); // the output keeps none of them
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ask_ms"] = std::chrono::duration<double, std::milli>(asking).count() / n;
    state.counters["load_ms"] = std::chrono::duration<double, std::milli>(loading).count() / n;
    state.counters["programs"] = static_cast<double>(programs);
}
BENCHMARK(BM_ChordPlannedOffTheWindowThread)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
