/*
 * Tests the work thread, its channels and the repaint handle that tells the window about new
 * results. A job goes in through try_send_job, the runner executes it on the worker, and the
 * outcome comes back on `outcomes` followed by a repaint request. Most tests pass their own runner
 * and use latches to hold it at a known point, so the order of events is fixed without sleeping.
 * The end of a worker is seen through a probe captured by the runner or by counting threads by
 * name. Dropping the outcome receiver is how the tests make a worker end: it stops once it has an
 * answer that it cannot deliver.
 */
#include "app/jobs.hpp"
#include "app/workers.hpp"

#include "base_core/testing/threads.hpp"
#include "base_core/thread_name.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace workers_test {

namespace {

using namespace tavrin::app;
using tavrin_engine::domain::JOB_STOPPED_READER_TEXT;
using tavrin_engine::domain::ProgressSink;

// The job id is given both to the payload and to make_job, while the session id has to be set
// afterwards because make_job does not take one.
EngineJob preview_job(uint64_t job_id, uint64_t session_id) {
    EngineJob job = make_job(EngineJob::LoadPagePreview{"page.png", job_id, 0}, job_id);
    job.session_id = session_id;
    return job;
}

// Stands in for the engine: it returns an empty preview carrying the ids of the job, so a test can
// tell which job an outcome answers.
EngineJobOutcome echo(const EngineJob& job) {
    EngineJobOutcome outcome;
    outcome.value = EngineJobOutcome::PagePreview{std::nullopt, job.job_id};
    outcome.job_id = job.job_id;
    outcome.session_id = job.session_id;
    return outcome;
}

// A repaint handle that counts its calls.
struct CountedRepaint {
    RepaintHandle handle;
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);

    CountedRepaint() {
        // The callable holds its own shared_ptr to the counter, so a worker that asks for a
        // repaint late still has a live counter, even after this object is gone.
        handle.install_callable([count = count] { count->fetch_add(1); });
    }
};

// Signals when the runner it is captured by is destroyed, that is when the worker's state
// is released.
struct EndProbe {
    std::promise<void> ended;
    // The runners hold the probe through a shared_ptr, so this runs when the last copy goes. A
    // test must reset its own pointer too, or the future would not become ready while the test
    // still holds it.
    ~EndProbe() { ended.set_value(); }
};

TEST(WorkThread, AnswersInJobOrderWithTheirIdsAndOneRepaintEach) {
    CountedRepaint repaint;
    std::mutex names_mutex;
    std::vector<std::string> names;
    // The runner executes on the worker while the vector belongs to the test, hence the mutex
    // around both uses.
    auto channels = spawn_work_thread(repaint.handle, [&](EngineJob job, ProgressSink&) {
        std::lock_guard lock(names_mutex);
        names.push_back(base_core::current_thread_name());
        return echo(job);
    });
    ASSERT_TRUE(channels.has_value());
    // Each answer is received before the next job is sent, so the single waiting slot is free and
    // the result is Sent. Job 10 carries session 110, which shows that the two ids are not mixed
    // up.
    for (uint64_t id = 10; id < 15; ++id) {
        ASSERT_EQ(channels->try_send_job(preview_job(id, 100 + id)), JobSendResult::Sent);
        auto outcome = channels->outcomes.receive();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->job_id, id);
        EXPECT_EQ(outcome->session_id, 100 + id);
        ASSERT_TRUE(std::holds_alternative<EngineJobOutcome::PagePreview>(outcome->value));
    }
    // The repaint follows the send: wait for the last one.
    EXPECT_TRUE(base_core::testing::wait_until([&] { return repaint.count->load() == 5; }));
    std::lock_guard lock(names_mutex);
    ASSERT_EQ(names.size(), 5u);
    for (const auto& name : names) {
        EXPECT_EQ(name, "tavrin-work");
    }
}

// A job that writes a file and runs out of memory says so in its own words, not the
// reader's.
TEST(WorkThread, AnExportThatFailsFatallyIsNamedAsTheExport) {
    // The text depends on the kind of job and not on the exception, since the three cases throw
    // the same one. The page preview is the contrast that keeps the reader's text.
    struct {
        const char* what;
        EngineJob job;
        const char* text;
    } cases[] = {
        {"WAV export",
         make_job(
             EngineJob::ExportWav{
                 {}, "song.wav", "song", std::nullopt, tavrin_engine::domain::PlaybackVoice::Piano},
             3),
         tavrin_engine::domain::JOB_STOPPED_EXPORT_TEXT},
        {"MIDI export",
         make_job(
             EngineJob::ExportMidi{
                 {}, "song.mid", "song", tavrin_engine::domain::PlaybackVoice::Piano},
             3),
         tavrin_engine::domain::JOB_STOPPED_EXPORT_TEXT},
        {"page preview", preview_job(3, 0), JOB_STOPPED_READER_TEXT},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto channels =
            spawn_work_thread(RepaintHandle(), [](EngineJob, ProgressSink&) -> EngineJobOutcome {
                // The worker has to catch this and turn it into a Failed outcome, because an
                // exception leaving a thread's function ends the process.
                throw std::bad_alloc();
            });
        ASSERT_TRUE(channels.has_value());
        ASSERT_EQ(channels->try_send_job(std::move(c.job)), JobSendResult::Sent);
        auto failed = channels->outcomes.receive();
        ASSERT_TRUE(failed.has_value());
        const auto* text = std::get_if<EngineJobOutcome::Failed>(&failed->value);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text, c.text);
    }
}

TEST(WorkThread, AnyExceptionAnswersFailedWithTheJobsIdsAndTheThreadGoesOn) {
    struct Case {
        const char* what;
        std::function<void()> raise;
    };
    // The int case matters because it does not derive from std::exception, so a handler for that
    // base class alone would let it through.
    const std::vector<Case> cases = {
        {"runtime_error", [] { throw std::runtime_error("broken"); }},
        {"bad_alloc", [] { throw std::bad_alloc(); }},
        {"int", [] { throw 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written on the worker and read by the test, hence atomic. Both start as the id of no
        // thread, so the comparison at the end means something only because both jobs were
        // answered first.
        std::atomic<std::thread::id> first_thread{};
        std::atomic<std::thread::id> second_thread{};
        auto channels = spawn_work_thread(RepaintHandle(), [&](EngineJob job, ProgressSink&) {
            if (job.job_id == 1) {
                first_thread = std::this_thread::get_id();
                c.raise();
            }
            second_thread = std::this_thread::get_id();
            return echo(job);
        });
        ASSERT_TRUE(channels.has_value());
        ASSERT_EQ(channels->try_send_job(preview_job(1, 9)), JobSendResult::Sent);
        auto failed = channels->outcomes.receive();
        ASSERT_TRUE(failed.has_value());
        const auto* text = std::get_if<EngineJobOutcome::Failed>(&failed->value);
        ASSERT_NE(text, nullptr);
        // The exception's own message does not reach the outcome: "broken" gives the same text as
        // the other two.
        EXPECT_EQ(text->text, JOB_STOPPED_READER_TEXT);
        EXPECT_EQ(failed->job_id, 1u);
        EXPECT_EQ(failed->session_id, 9u);

        ASSERT_EQ(channels->try_send_job(preview_job(2, 9)), JobSendResult::Sent);
        auto next = channels->outcomes.receive();
        ASSERT_TRUE(next.has_value());
        EXPECT_TRUE(std::holds_alternative<EngineJobOutcome::PagePreview>(next->value));
        EXPECT_EQ(next->job_id, 2u);
        // Equal ids show that the same thread took the second job, not a replacement started after
        // the failure.
        EXPECT_EQ(first_thread.load(), second_thread.load());
    }
}

TEST(WorkThread, StopIsClearedAtAJobsStartAndReachesARunningJob) {
    // The two latches fix the order: the job reads the flag, the test requests the stop, and the
    // job reads the flag again.
    std::latch running(1);
    std::latch stop_requested(1);
    std::promise<std::pair<bool, bool>> seen; // (requested at start, requested after the wait)
    auto channels = spawn_work_thread(RepaintHandle(), [&](EngineJob job, ProgressSink&) {
        const bool at_start = job.stop.is_requested();
        running.count_down();
        stop_requested.wait();
        seen.set_value({at_start, job.stop.is_requested()});
        return echo(job);
    });
    ASSERT_TRUE(channels.has_value());
    channels->stop.request(); // before the job: cleared when the worker takes it
    EngineJob job = preview_job(1, 1);
    // Taken before the job is moved away, so the test can still look at the flag the job was sent
    // with.
    const page_core::StopFlag fresh = job.stop;
    ASSERT_EQ(channels->try_send_job(std::move(job)), JobSendResult::Sent);
    // Without this wait the second request could come before the worker takes the job, and would
    // then be cleared like the first.
    running.wait();
    channels->stop.request(); // while it runs: reaches it through the worker's flag
    stop_requested.count_down();
    const auto [at_start, after] = seen.get_future().get();
    EXPECT_FALSE(at_start);
    EXPECT_TRUE(after);
    EXPECT_FALSE(fresh.is_requested()); // the job's own flag was replaced, not used
    EXPECT_TRUE(channels->outcomes.receive().has_value());
}

TEST(WorkThread, TrySendJobReportsSentFullAndGone) {
    std::latch running(1);
    std::latch release(1);
    auto probe = std::make_shared<EndProbe>();
    auto ended = probe->ended.get_future();
    // The probe is captured by value so that the runner owns a share of it, while the latches stay
    // references to the test's own.
    auto channels = spawn_work_thread(RepaintHandle(), [&, probe](EngineJob job, ProgressSink&) {
        if (job.job_id == 1) {
            running.count_down();
            release.wait();
        }
        return echo(job);
    });
    // From here only the runner keeps the probe alive, so `ended` becomes ready when the worker
    // releases it.
    probe.reset();
    ASSERT_TRUE(channels.has_value());
    EXPECT_EQ(channels->try_send_job(preview_job(1, 1)), JobSendResult::Sent);
    // Job 1 must have left the slot before job 2 is sent, otherwise job 2 could be refused as
    // Full.
    running.wait();
    EXPECT_EQ(channels->try_send_job(preview_job(2, 1)), JobSendResult::Sent); // waits in the slot
    // Job 1 is running and job 2 fills the slot, so job 3 is refused at once instead of blocking
    // the caller. It is not queued either: the next answers are 1 and 2.
    EXPECT_EQ(channels->try_send_job(preview_job(3, 1)), JobSendResult::Full);
    release.count_down();
    EXPECT_EQ(channels->outcomes.receive()->job_id, 1u);
    EXPECT_EQ(channels->outcomes.receive()->job_id, 2u);

    // The outcome receiver goes: the next answer cannot be sent and the worker ends.
    { auto gone = std::move(channels->outcomes); }
    // Still Sent, because the worker is waiting for jobs and finds out that the receiver has gone
    // only when it tries to answer this one.
    EXPECT_EQ(channels->try_send_job(preview_job(4, 1)), JobSendResult::Sent);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Waiting for the end makes the next result certain; a worker still shutting down might
    // otherwise accept the job.
    channels->wait_worker_finished();
    EXPECT_EQ(channels->try_send_job(preview_job(5, 1)), JobSendResult::Gone);

    // Channels that were not connected to a worker have no sender for jobs, and that reads as Gone
    // too.
    WorkerChannels none;
    EXPECT_EQ(none.try_send_job(preview_job(6, 1)), JobSendResult::Gone);
    channels->jobs.reset();
    EXPECT_EQ(channels->try_send_job(preview_job(7, 1)), JobSendResult::Gone);
}

TEST(WorkThread, ProgressKeepsFourReportsAndADrainGivesTheNewest) {
    CountedRepaint repaint;
    auto [tx, rx] = sync_core::channel::make_bounded<ReadProgress>(PROGRESS_CAPACITY);
    ProgressCallback callback(tx, repaint.handle);
    // Nobody reads during the loop, so reports 1 to 4 fill the channel and the fifth finds it
    // full. report() drops it without blocking the reader's work, yet still asks for a repaint,
    // which gives five calls.
    for (uint64_t done = 1; done <= 5; ++done) {
        callback.report(ReadProgress::of(1, done, 5));
    }
    EXPECT_EQ(repaint.count->load(), 5);
    WorkerChannels channels;
    channels.progress = std::move(rx);
    // Draining takes out everything waiting and returns the last one, so a second call finds
    // nothing.
    EXPECT_EQ(channels.drain_progress(), ReadProgress::of(1, 4, 5)); // the fifth was dropped
    EXPECT_EQ(channels.drain_progress(), std::nullopt);
    callback.report(ReadProgress::of(2, 1, 3));
    callback.report(ReadProgress::of(2, 2, 3));
    EXPECT_EQ(channels.drain_progress(), ReadProgress::of(2, 2, 3));
    // A report to a closed channel is dropped; the repaint is still asked for.
    channels.progress = {};
    callback.report(ReadProgress::of(3, 1, 1));
    // Five reports, then two, then one to the closed channel make eight repaints.
    EXPECT_EQ(repaint.count->load(), 8);
}

TEST(RepaintHandle, TheFirstInstalledContextStays) {
    kestro_core::toolkit::TestUi first;
    kestro_core::toolkit::TestUi second;
    // One pass through each context settles it, so that a repaint seen later comes from the handle
    // and not from the first frame.
    first.run([](kestro_core::toolkit::Ui&) {});
    second.run([](kestro_core::toolkit::Ui&) {});
    ASSERT_FALSE(first.repaint_due());
    ASSERT_FALSE(second.repaint_due());

    RepaintHandle handle;
    request_ui_repaint(handle); // empty: nothing happens
    EXPECT_FALSE(first.repaint_due());
    // The copy is made while the handle is still empty and yet sees the later install: copies
    // share one cell. That lets a handle be given to a worker before the window has a context.
    const RepaintHandle clone = handle;
    EXPECT_TRUE(handle.install(first.ctx().handle()));
    // The second install is refused and leaves the first context in place, as the request through
    // the copy then shows.
    EXPECT_FALSE(clone.install(second.ctx().handle()));
    request_ui_repaint(clone);
    EXPECT_TRUE(first.repaint_due());
    EXPECT_FALSE(second.repaint_due());
}

TEST(RepaintHandle, ConcurrentInstallsFillTheCellOnce) {
    RepaintHandle handle;
    std::atomic<int> installed{0};
    std::atomic<int> called{-1};
    // The latch counts all eight threads and lets them go together, which makes the installs
    // overlap as much as possible.
    std::latch start(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value, since the loop changes `i` while the threads are
        // running.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (handle.install_callable([&called, i] { called = i; })) {
                installed.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(installed.load(), 1);
    request_ui_repaint(handle);
    // Any of the eight may win, so the test asks only that `called` has left its starting value of
    // -1.
    EXPECT_GE(called.load(), 0);
}

TEST(WorkThread, DroppingTheChannelsNeverWaitsForARunningJob) {
    std::latch running(1);
    std::latch release(1);
    auto probe = std::make_shared<EndProbe>();
    auto ended = probe->ended.get_future();
    {
        auto channels =
            spawn_work_thread(RepaintHandle(), [&, probe](EngineJob job, ProgressSink&) {
                running.count_down();
                release.wait();
                return echo(job);
            });
        ASSERT_TRUE(channels.has_value());
        ASSERT_EQ(channels->try_send_job(preview_job(1, 1)), JobSendResult::Sent);
        running.wait();
        // The worker is inside the job at this point, so leaving the scope drops the channels with
        // the thread still busy.
        EXPECT_FALSE(channels->worker_finished());
    } // returns while the job still blocks
    probe.reset();
    // A timeout proves that the runner still exists, so the channels neither waited for the job
    // nor destroyed what it is using.
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    release.count_down(); // the answer finds no receiver and the worker ends by itself
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The runner is released a little before the thread itself is gone, so the count is polled
    // instead of checked once.
    EXPECT_TRUE(base_core::testing::wait_until(
        [] { return base_core::testing::threads_named("tavrin-work") == 0; }));
}

TEST(WorkThread, AFinishedWorkerIsJoined) {
    auto channels =
        spawn_work_thread(RepaintHandle(), [](EngineJob job, ProgressSink&) { return echo(job); });
    ASSERT_TRUE(channels.has_value());
    { auto gone = std::move(channels->outcomes); }
    // The receiver has gone, so answering this job fails and the worker ends.
    ASSERT_EQ(channels->try_send_job(preview_job(1, 1)), JobSendResult::Sent);
    channels->wait_worker_finished();
    // The thread has finished its work but has not been joined: waiting for the worker leaves the
    // std::thread for the channels to join.
    ASSERT_TRUE(channels->worker->joinable());
    const std::thread::id id = channels->worker->get_id();
    EXPECT_NE(id, std::thread::id());
    channels = WorkerChannels(); // joins: a detached thread would still be listed below
    EXPECT_TRUE(base_core::testing::wait_until(
        [] { return base_core::testing::threads_named("tavrin-work") == 0; }));
}

TEST(WorkThread, AFailedSpawnReturnsTheSystemErrorAndStartsNothing) {
    bool body_ran = false;
    auto probe = std::make_shared<EndProbe>();
    auto ended = probe->ended.get_future();
    // The third argument replaces the way the thread is started, here with a spawner that fails
    // without running the function it was given.
    auto channels = spawn_work_thread(
        RepaintHandle(),
        [probe, &body_ran](EngineJob job, ProgressSink&) {
            body_ran = true;
            return echo(job);
        },
        [](std::function<void()>) -> std::expected<std::thread, std::error_code> {
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    probe.reset();
    ASSERT_FALSE(channels.has_value());
    EXPECT_EQ(channels.error().code,
              std::make_error_code(std::errc::resource_unavailable_try_again));
    EXPECT_EQ(channels.error().message(),
              "the work thread could not start: " +
                  std::make_error_code(std::errc::resource_unavailable_try_again).message());
    // A wait of zero is enough because no thread is involved: the runner has to be destroyed
    // before spawn_work_thread returns.
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready); // state freed
    EXPECT_FALSE(body_ran);
    // (Workers of earlier tests in this process end by themselves.)
    EXPECT_TRUE(base_core::testing::wait_until(
        [] { return base_core::testing::threads_named("tavrin-work") == 0; }));
}

TEST(WorkThread, TheEngineRunsRealJobs) {
    // With no runner given, the thread runs the engine's own jobs.
    auto channels = spawn_work_thread(RepaintHandle());
    ASSERT_TRUE(channels.has_value());
    EngineJob sample = make_job(
        EngineJob::OpenSample{std::nullopt, tavrin_engine::domain::PlaybackVoice::Piano}, 3);
    sample.session_id = 2;
    ASSERT_EQ(channels->try_send_job(std::move(sample)), JobSendResult::Sent);
    auto opened = channels->outcomes.receive();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->job_id, 3u);
    EXPECT_EQ(opened->session_id, 2u);
    const auto* document = std::get_if<EngineJobOutcome::DocumentOpened>(&opened->value);
    ASSERT_NE(document, nullptr);
    ASSERT_NE(document->document, nullptr);

    // A file that cannot be opened is an ordinary result with its own type, OpenFailed, unlike the
    // Failed outcome used for an exception. The thread that opened the sample answers this job as
    // well.
    EngineJob missing =
        make_job(EngineJob::OpenScoreFile{"/nonexistent/tavrin/missing.musicxml", std::nullopt,
                                          tavrin_engine::domain::PlaybackVoice::Piano},
                 4);
    ASSERT_EQ(channels->try_send_job(std::move(missing)), JobSendResult::Sent);
    auto failed = channels->outcomes.receive();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->job_id, 4u);
    EXPECT_TRUE(std::holds_alternative<EngineJobOutcome::OpenFailed>(failed->value));
}

} // namespace

} // namespace workers_test
