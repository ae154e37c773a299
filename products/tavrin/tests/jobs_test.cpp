/*
 * Hands jobs to a worker thread through channels and checks what the session keeps when a job is
 * sent, dropped, refused by a full channel or has no worker to go to. A Desk holds the session
 * state and lends it to the submitting calls, while a FakeWorker at the other end records the jobs
 * and answers with a made-up failure. The session takes an edit only while idle, so a test that
 * sends several ends the wait in between. The record is read after the outcome has come back,
 * which shows that the runner has stored the job.
 */
#include "app/jobs.hpp"
#include "app_test_support.hpp"

#include "tavrin_engine/domain/page_jobs.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <vector>

namespace jobs_test {

namespace {

using namespace tavrin::app;
using app_test::open_sample;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::Notice;
using tavrin_engine::domain::OpenState;
using tavrin_engine::domain::ProgressSink;

// A worker whose runner records each job and, while `hold` is set, blocks on a latch.
struct FakeWorker {
    // Guards seen, which the runner fills on the worker thread while a test reads it from its own.
    std::mutex mutex;
    std::vector<EngineJob> seen;
    // Counted down once the runner is inside the held job, so a test can wait until that job has
    // left the channel.
    std::latch running{1};
    // Counted down in the destructor alone, so a held job occupies the worker for the rest of the
    // test.
    std::latch release{1};
    bool hold = false;
    WorkerChannels channels;

    explicit FakeWorker(bool hold_first) : hold(hold_first) {
        auto spawned = spawn_work_thread(RepaintHandle(), [this](EngineJob job, ProgressSink&) {
            EngineJobOutcome outcome;
            outcome.value = EngineJobOutcome::Failed{"fake"};
            // Both ids are copied out before the push below moves the job away.
            outcome.job_id = job.job_id;
            outcome.session_id = job.session_id;
            {
                std::lock_guard lock(mutex);
                seen.push_back(std::move(job));
            }
            if (hold) {
                // Cleared so that one job blocks and later ones pass; a second count_down would
                // take the latch, which starts at 1, below zero.
                hold = false;
                running.count_down();
                release.wait();
            }
            return outcome;
        });
        channels = std::move(*spawned);
    }
    // The worker ends before the latches and the record it uses go.
    ~FakeWorker() {
        // The release comes first: a runner still held on the latch would never return, and the
        // wait below would not end.
        release.count_down();
        channels.jobs.reset();
        channels.outcomes = {};
        channels.wait_worker_finished();
    }

    // The lock covers the lookup, not the use of the returned reference, and a later push may move
    // the elements. Call this after the outcomes of the jobs sent so far have been received. An
    // index not yet recorded throws.
    const EngineJob& job(std::size_t i) {
        std::lock_guard lock(mutex);
        return seen.at(i);
    }
};

EditCommand toggle_dot() {
    return EditCommand{EditCommand::ToggleDot{1}};
}

struct Desk {
    DocumentSession session;
    std::optional<uint64_t> open_job;
    std::optional<OpenSource> current_source;
    // Built anew for each call. What a call changes through it shows up in this Desk, where the
    // tests read session and open_job afterwards.
    JobDesk desk(WorkerChannels& workers) {
        return JobDesk{session, workers, open_job, current_source};
    }
};

TEST(BusyProtocol, EditsCarryTheSessionIdAndGrowingJobIds) {
    FakeWorker worker(false);
    Desk app;
    open_sample(app.session);
    app.session.session_id = 41;
    // A job takes the counter's value as its id and the counter then moves on, so the two edits
    // carry first_id and first_id + 1.
    const uint64_t first_id = app.session.job_counter;
    for (uint64_t i = 0; i < 2; ++i) {
        submit_edit(app.desk(worker.channels), toggle_dot(), job_voice(7), 96);
        EXPECT_EQ(app.session.wait, first_id + i);
        EXPECT_EQ(app.session.job_kind, JobKind::Edit);
        auto outcome = worker.channels.outcomes.receive();
        ASSERT_TRUE(outcome.has_value());
        // Without this the second edit would be dropped as submitted while busy.
        app.session.cancel_wait(outcome->job_id);
    }
    for (uint64_t i = 0; i < 2; ++i) {
        const EngineJob& job = worker.job(i);
        EXPECT_EQ(job.job_id, first_id + i);
        EXPECT_EQ(job.session_id, 41u);
        const auto* edit = std::get_if<EngineJob::Edit>(&job.value);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->command, toggle_dot());
        EXPECT_EQ(edit->voice, PlaybackVoice::Piano); // view voice 7 is none of the six
        EXPECT_EQ(edit->keep_tempo, 96u);
        EXPECT_EQ(edit->file_name, app.session.document->file_name);
    }
}

TEST(BusyProtocol, EditsAndPreviewsWhileBusyOrWithoutADocumentAreDroppedSilently) {
    FakeWorker worker(false);
    Desk app;
    submit_edit(app.desk(worker.channels), toggle_dot(), job_voice(2), 120); // no document
    EXPECT_EQ(app.session.wait, std::nullopt);
    // The drop comes before an id is taken, so the counter has not moved.
    EXPECT_EQ(app.session.job_counter, 0u);

    open_sample(app.session);
    // Makes the session busy without sending anything, so no outcome is due from the worker.
    const uint64_t awaited = *app.session.begin_job(JobKind::PagePreview);
    const uint64_t counter = app.session.job_counter;
    submit_edit(app.desk(worker.channels), toggle_dot(), job_voice(2), 120);
    request_page_preview(app.desk(worker.channels), {"a.pdf", 1}, 0);
    EXPECT_EQ(app.session.wait, awaited);
    EXPECT_EQ(app.session.job_kind, JobKind::PagePreview);
    EXPECT_EQ(app.session.job_counter, counter);
    EXPECT_EQ(app.session.notice, std::nullopt);
    EXPECT_EQ(worker.channels.outcomes.try_receive().error(),
              sync_core::channel::ReceiveError::Empty);
}

TEST(BusyProtocol, APreviewCarriesTheShownPageAndTheCurrentSessionId) {
    FakeWorker worker(false);
    Desk app;
    app.session.session_id = 5;
    // No document is open: unlike an edit, a preview is sent without one. The 2 arrives as
    // page_index and the 6 as page_slot.
    request_page_preview(app.desk(worker.channels), {"pages.pdf", 2}, 6);
    EXPECT_EQ(app.session.job_kind, JobKind::PagePreview);
    ASSERT_TRUE(worker.channels.outcomes.receive().has_value());
    const auto* preview = std::get_if<EngineJob::LoadPagePreview>(&worker.job(0).value);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->path, "pages.pdf");
    EXPECT_EQ(preview->page_slot, 6u);
    EXPECT_EQ(preview->page_index, 2u);
    EXPECT_EQ(worker.job(0).session_id, 5u);
}

// Sends an open of the sample as the awaited open.
uint64_t start_open(Desk& app, WorkerChannels& workers, OpenSource source) {
    // The title is read before the source is moved away below.
    const uint64_t job = app.session.begin_open(source.title());
    app.current_source = std::move(source);
    // Set before the send, which may fail on the spot and then has to clear the awaited open.
    app.open_job = job;
    send_job(
        app.desk(workers),
        make_job(EngineJob::OpenSample{std::nullopt, tavrin_engine::domain::PlaybackVoice::Piano},
                 job));
    return job;
}

TEST(BusyProtocol, AFullChannelFailsTheAwaitedOpenAsBusyAndOtherJobsWithNotice33) {
    FakeWorker worker(true);
    Desk app;
    send_job(app.desk(worker.channels), make_job(EngineJob::OpenSample{}, 100)); // runs, blocks
    // Job 100 must have left the channel before job 101 is sent, or 101 could find the slot still
    // taken and be refused itself.
    worker.running.wait();
    send_job(app.desk(worker.channels), make_job(EngineJob::OpenSample{}, 101)); // fills the slot

    // The awaited open: its failure, no notice.
    const uint64_t open = start_open(app, worker.channels, OpenSource{OpenSource::Sample{}});
    EXPECT_EQ(app.open_job, std::nullopt);
    EXPECT_EQ(app.session.wait, std::nullopt);
    EXPECT_EQ(app.session.notice, std::nullopt);
    EXPECT_EQ(app.session.open_state.value, decltype(OpenState::value)(OpenState::Failed{
                                                "Canon in D", OpenFailure::of(OpenFailure::Busy)}));
    (void)open;

    // Any other job: notice 33 and the session idle.
    open_sample(app.session);
    // Job 100 is still held and 101 still queued, so the channel is full here too. The open
    // document lets the edit get as far as the send.
    submit_edit(app.desk(worker.channels), toggle_dot(), job_voice(0), 120);
    EXPECT_EQ(app.session.wait, std::nullopt);
    EXPECT_EQ(app.session.job_kind, JobKind::None);
    EXPECT_EQ(app.session.notice, Notice{Notice::Busy{}});
}

TEST(BusyProtocol, AMissingWorkerGivesNotice34OrCouldNotStartForTheOpen) {
    WorkerChannels none;
    Desk app;
    start_open(app, none, OpenSource{OpenSource::ScoreFile{"/music/Prelude.musicxml"}});
    EXPECT_EQ(app.session.open_state.value,
              decltype(OpenState::value)(
                  OpenState::Failed{"Prelude", OpenFailure::of(OpenFailure::CouldNotStart)}));
    EXPECT_EQ(app.session.notice, std::nullopt);

    // With a document open, the open's failure is the open notice; the document stays.
    open_sample(app.session);
    start_open(app, none, OpenSource{OpenSource::PageFiles{{"/scans/a.pdf", "/scans/b.png"}}});
    ASSERT_TRUE(app.session.notice.has_value());
    const auto* could_not_open = std::get_if<Notice::CouldNotOpen>(&app.session.notice->value);
    ASSERT_NE(could_not_open, nullptr);
    EXPECT_EQ(could_not_open->name,
              tavrin_engine::domain::page_files_title({"/scans/a.pdf", "/scans/b.png"}));
    EXPECT_TRUE(app.session.document);

    // The failed open has ended its wait, so this edit is tried rather than dropped, and its
    // notice replaces CouldNotOpen.
    submit_edit(app.desk(none), toggle_dot(), job_voice(0), 120);
    EXPECT_EQ(app.session.wait, std::nullopt);
    EXPECT_EQ(app.session.notice, Notice{Notice::StartFailed{}});
}

TEST(BusyProtocol, AnUnsentPreviewEndsTheWaitWithoutANotice) {
    WorkerChannels none;
    Desk app;
    // Planted first, so that a request that cleared or replaced the notice would show.
    app.session.show_notice(Notice{Notice::Busy{}});
    request_page_preview(app.desk(none), {"a.png", 0}, 0);
    EXPECT_EQ(app.session.wait, std::nullopt);
    EXPECT_EQ(app.session.notice, Notice{Notice::Busy{}}); // unchanged
}

TEST(BusyProtocol, JobVoiceKeepsTheSixVoicesOnly) {
    for (uint8_t voice = 0; voice <= 5; ++voice) {
        EXPECT_EQ(playback_voice_byte(job_voice(voice)), voice);
    }
    EXPECT_EQ(job_voice(6), PlaybackVoice::Piano);
    EXPECT_EQ(job_voice(7), PlaybackVoice::Piano);
    EXPECT_EQ(job_voice(255), PlaybackVoice::Piano);
}

TEST(OpenSource, TitlesNameTheSource) {
    EXPECT_EQ(OpenSource{OpenSource::Sample{}}.title(), "Canon in D");
    EXPECT_EQ(OpenSource{OpenSource::ScoreFile{"/a/Nocturne.mxl"}}.title(), "Nocturne");
    // A path without a file name falls back to a fixed title.
    EXPECT_EQ(OpenSource{OpenSource::ScoreFile{"/"}}.title(), "page");
    EXPECT_EQ(OpenSource{OpenSource::PageFiles{{"/a/one.pdf"}}}.title(),
              tavrin_engine::domain::page_files_title({"/a/one.pdf"}));
}

} // namespace

} // namespace jobs_test
