#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/commands/dispatch.hpp"
#include "app/dialogs.hpp"
#include "app/opening.hpp"
#include "app/outcomes.hpp"
#include "app_test_support.hpp"
#include "engine_test_scores.hpp"

#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace opening_test {

namespace {

using namespace tavrin::app;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::Ui;
using synth_core::instruments::piano::PianoBank;
using tavrin::platform::DialogPurpose;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::Notice;
using tavrin_engine::domain::OpenState;
using tavrin_engine::domain::ReadFailure;
using tavrin_engine::domain::SaveFailure;
namespace channel = sync_core::channel;
namespace fs = std::filesystem;
using Outcome = EngineJobOutcome;

// Four grey pixels wide, three high.
page_core::PageImage grey_page(page_core::PageOrigin origin) {
    // Twelve bytes are one per pixel for 4 x 3. The 4 and 3 must be changed together with the byte
    // count.
    return page_core::PageImage::make(origin, std::vector<uint8_t>(12, 200), 4, 3);
}

// Two pages: page 0 of "dir/a.pdf" and the photo "dir/b.png".
std::unique_ptr<PageSet> two_pages(std::string title = "scan") {
    // The order of the pushes gives the page positions, and `files` below lists the paths in the
    // same order. Position 0 therefore belongs to "dir/a.pdf" and position 1 to "dir/b.png", which
    // the preview tests rely on.
    page_core::PageBatch batch;
    batch.pages.push_back(grey_page({page_core::PageOrigin::PdfPage{0}}));
    batch.pages.push_back(grey_page({page_core::PageOrigin::Photo{}}));
    auto set = std::make_unique<PageSet>(PageSet::build(std::move(title), std::move(batch)));
    set->files = {"dir/a.pdf", "dir/b.png"};
    set->position_sources = set->files;
    return set;
}

// Builds through the real `ScoreDocument::build`, so the tempo reaches the session the way it does
// in an ordinary open. Tests pass a distinctive tempo or file name when they later look for it in
// `target_bpm` or in a proposed export name.
std::unique_ptr<ScoreDocument> document(float tempo = 90.0f, std::string name = "song.musicxml") {
    auto built = ScoreDocument::build(engine_test::small_score(tempo), std::move(name),
                                      std::nullopt, PlaybackVoice::Piano, 0);
    EXPECT_TRUE(built.has_value());
    return std::make_unique<ScoreDocument>(std::move(*built));
}

// An `App` whose sent jobs the test takes from the job channel; outcomes are handed to
// outcome application directly.
struct Desk {
    // Members are destroyed in reverse order, so `app` goes before `ui` and `place`, whose context
    // and options it was created from. Keep `app` declared after them.
    app_test::TestPlace place;
    TestUi ui;
    // Shared with the app through `options.dialogs`, so the test can see which dialogs were
    // started and answer them or make them fail.
    std::shared_ptr<platform_core::testing::FakeNativeDialogs> facility =
        std::make_shared<platform_core::testing::FakeNativeDialogs>();
    std::unique_ptr<App> app;
    // Optional because it is filled only after the app exists, and because a test can reset it to
    // drop the receiving end and make a send fail.
    std::optional<channel::Receiver<EngineJob>> jobs;
    // Held so that the frame finds the work thread's ends still connected.
    std::optional<channel::Sender<EngineJobOutcome>> outcome_end;
    // Like the two ends above, it must stay alive as long as the desk; dropping it would look to
    // the frame like a lost work thread.
    std::optional<channel::Sender<ReadProgress>> progress_end;

    Desk() {
        AppStartOptions options = place.options();
        options.dialogs = facility;
        // Runs the body on the calling thread before returning, so what it does is finished when
        // the spawner returns and tests need no waiting for it. The empty thread satisfies the
        // return type with something that can be joined.
        options.sound.spawner =
            [](std::function<void()> body) -> std::expected<std::thread, std::error_code> {
            body();
            return std::thread([] {});
        };
        // Returns a null output, so no audio device is opened and the tests can run on a machine
        // without sound.
        options.sound.start_output = [](PlaybackVoice, const PianoBank&) {
            return std::unique_ptr<PlaybackOutput>();
        };
        auto made = App::create(ui.ctx(), std::nullopt, std::move(options));
        EXPECT_TRUE(made.has_value());
        app = std::move(*made);
        auto held = app_test::hold_worker_ends(*app, 16, 1);
        jobs.emplace(std::move(held.jobs));
        outcome_end.emplace(std::move(held.outcomes));
        progress_end.emplace(std::move(held.progress));
    }

    // The jobs sent since the last call, in order.
    std::vector<EngineJob> sent() {
        // Takes jobs until the channel is empty and does not block. Because taking removes them, a
        // bare call to `sent()` is how tests discard the opening job before checking what an
        // answer causes.
        std::vector<EngineJob> taken;
        while (auto job = jobs->try_receive()) {
            taken.push_back(std::move(*job));
        }
        return taken;
    }

    // Installs a document as an open would.
    void install(std::unique_ptr<ScoreDocument> doc = document()) {
        // The value returned by `begin_open` goes straight into `install_document`, so the
        // document belongs to the open just begun. This bypasses the job channel: nothing is sent,
        // and outcome application is not involved.
        app->session.install_document(app->session.begin_open("song"), std::move(doc));
        ASSERT_TRUE(app->session.document);
    }

    // One default undo entry is enough for the session to count as changed; no real edit has to be
    // run.
    void make_unsaved() { app->session.document->history.undo.emplace_back(); }

    // Answers the awaited job of the current session.
    template <typename Value> void answer(Value value) {
        // The ids are read from the session at the moment of the call, so the outcome passes the
        // staleness check that `StaleAnswersChangeNothing` covers. With nothing awaited the job id
        // becomes 0. A test that needs a wrong or old id must build its own `Outcome`.
        Outcome outcome;
        outcome.value = std::move(value);
        outcome.job_id = app->session.wait.value_or(0);
        outcome.session_id = app->session.session_id;
        apply_outcome(*app, std::move(outcome));
    }

    // Returned by value, so a notice kept by a test does not change when the session moves on.
    std::optional<Notice> notice() const { return app->session.notice; }
};

// Gives null when the job holds another alternative, which lets tests use it both as a type check
// and as an accessor. The pointer refers into the passed job, so the vector from `sent()` must
// outlive it and must not be reassigned in between.
template <typename Job> const Job* job_as(const EngineJob& job) {
    return std::get_if<Job>(&job.value);
}

// Sets the two questions of the gate against each other: is a job running, and are there unsaved
// changes. A running job is looked at first, so closing with a preview running and unsaved changes
// gives the busy notice and stores nothing. Closing a saved score during a preview goes through,
// while closing during an export, save or edit is refused. Only without a job do unsaved changes
// make the request wait.
TEST(OpenGate, RequestsAreRefusedStoredOrRun) {
    struct Case {
        const char* name;
        // Kind of job already running, or empty for an idle session.
        std::optional<JobKind> busy;
        bool unsaved;
        bool close;
        // Expected return value of the request. It is true both when the request is carried out
        // and when it is stored for the prompt.
        bool taken;
        bool busy_notice;
        bool stored;
        bool closed;
    };
    const std::vector<Case> cases = {
        {"close while exporting MIDI", JobKind::WriteMidi, false, true, false, true, false, false},
        {"close while exporting WAV", JobKind::WriteAudio, false, true, false, true, false, false},
        {"close while saving", JobKind::SaveMusicXml, false, true, false, true, false, false},
        {"close while editing", JobKind::Edit, false, true, false, true, false, false},
        {"close, preview, unsaved", JobKind::PagePreview, true, true, false, true, false, false},
        {"close, preview, saved", JobKind::PagePreview, false, true, true, false, false, true},
        {"close, idle, unsaved", std::nullopt, true, true, true, false, true, false},
        {"open while busy", JobKind::PagePreview, false, false, false, true, false, false},
        {"open, idle, unsaved", std::nullopt, true, false, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.install();
        if (c.unsaved) {
            d.make_unsaved();
        }
        if (c.busy) {
            ASSERT_TRUE(d.app->session.begin_job(*c.busy).has_value());
        }
        // An empty source means closing the window; a filled one means opening it.
        std::optional<OpenSource> source;
        if (!c.close) {
            source = OpenSource{OpenSource::Sample{}};
        }
        EXPECT_EQ(request_open_source(*d.app, source), c.taken);
        EXPECT_EQ(d.notice() == Notice{Notice::Busy{}}, c.busy_notice);
        // The pending request is an optional inside an optional. The outer one says that something
        // waits, the inner one says what: an empty inner value is a waiting close, so checking
        // only the inner one would confuse it with no request.
        EXPECT_EQ(d.app->pending_request.has_value(), c.stored);
        if (c.stored) {
            EXPECT_EQ(*d.app->pending_request, source);
        }
        EXPECT_EQ(d.app->close_confirmed, c.closed);
        // The flag in the app is not enough: a frame is run to see that the close request also
        // reached the UI context.
        bool close_seen = false;
        d.ui.run([&](Ui& u) { close_seen = u.ctx().close_requested(); });
        EXPECT_EQ(close_seen, c.closed);
        // A second request while one waits is dropped.
        if (c.stored) {
            // The first request must survive. For a waiting close this also shows that a later
            // open does not turn the close into an open.
            EXPECT_FALSE(request_open_source(*d.app, OpenSource{OpenSource::Sample{}}));
            EXPECT_EQ(*d.app->pending_request, source);
        }
    }
}

TEST(OpenGate, EachSourceStartsItsOpenJob) {
    struct Case {
        OpenSource source;
        std::string title;
        // Position of the expected alternative in the job variant. Reordering that variant changes
        // these numbers: 0 is the sample, 2 the page read and 5 the score file.
        size_t job_index;
    };
    // Titles come from the file name without its extension. Three page files give "scan (+2)", the
    // first name and the count of the others, and a path of "/" has no file name, so the title
    // falls back to "page".
    const std::vector<Case> cases = {
        {{OpenSource::Sample{}}, "Canon in D", 0},
        {{OpenSource::ScoreFile{"/scores/Etude.musicxml"}}, "Etude", 5},
        {{OpenSource::ScoreFile{"/"}}, "page", 5},
        {{OpenSource::PageFiles{{"/p/scan.pdf", "/p/b.png", "/p/c.jpg"}}}, "scan (+2)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Desk d;
        // A leftover selection in the view must not reach the job; the three job kinds checked
        // below are all expected to carry the piano voice.
        d.app->view.voice = 7;
        const uint64_t session_before = d.app->session.session_id;
        EXPECT_TRUE(request_open_source(*d.app, c.source));
        EXPECT_EQ(d.app->session.open_state, (OpenState{OpenState::Opening{c.title}}));
        // Starting an open moves to a new session id at once, before any answer. That is what
        // makes answers to earlier requests stale.
        EXPECT_EQ(d.app->session.session_id, session_before + 1);
        EXPECT_FALSE(d.app->view.startup_open);
        EXPECT_EQ(d.app->current_source, c.source);
        auto sent = d.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].value.index(), c.job_index);
        // The app remembers the id of the open it waits for, so that a later outcome can be
        // recognised as the answer to it.
        EXPECT_EQ(d.app->open_job, sent[0].job_id);
        EXPECT_EQ(sent[0].session_id, d.app->session.session_id);
        // Of the three blocks, at most the one matching the job's type runs. The index check above
        // is what proves that the expected type was sent.
        if (const auto* sample = job_as<EngineJob::OpenSample>(sent[0])) {
            EXPECT_EQ(sample->voice, PlaybackVoice::Piano);
            EXPECT_EQ(sample->keep_tempo, std::nullopt);
        }
        if (const auto* file = job_as<EngineJob::OpenScoreFile>(sent[0])) {
            EXPECT_EQ(file->voice, PlaybackVoice::Piano);
        }
        if (const auto* read = job_as<EngineJob::ReadPages>(sent[0])) {
            EXPECT_EQ(read->voice, PlaybackVoice::Piano);
            EXPECT_EQ(read->paths, std::get<OpenSource::PageFiles>(c.source.value).paths);
            EXPECT_EQ(read->models_dir, d.app->resources.models_dir);
        }
    }
}

TEST(OpenGate, DropsOpenTheFirstScoreOrAllPages) {
    Desk d;
    // Of several scores the first one opens and the rest are only counted: three paths give a
    // notice for 2 extra files.
    open_dropped_paths(*d.app, {"/s/one.musicxml", "/s/two.mxl", "/s/three.xml"}, 3);
    auto sent = d.sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_NE(job_as<EngineJob::OpenScoreFile>(sent[0]), nullptr);
    EXPECT_EQ(job_as<EngineJob::OpenScoreFile>(sent[0])->path, "/s/one.musicxml");
    EXPECT_EQ(d.notice(), (Notice{Notice::ExtraFiles{2}}));

    Desk pages;
    // Page files, unlike scores, are read together in one job and in the order given. The
    // upper-case "b.PDF" shows that the extension is matched without regard to case.
    open_dropped_paths(*pages.app, {"/p/a.pdf", "/p/b.PDF", "/p/c.jpg"}, 3);
    sent = pages.sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_NE(job_as<EngineJob::ReadPages>(sent[0]), nullptr);
    EXPECT_EQ(job_as<EngineJob::ReadPages>(sent[0])->paths,
              (std::vector<fs::path>{"/p/a.pdf", "/p/b.PDF", "/p/c.jpg"}));

    // A drop while the prompt waits is dropped; one while busy is refused.
    Desk busy;
    // The job is begun on the session directly and nothing goes into the channel, so an empty
    // `sent()` below proves that the drop started no job.
    busy.app->session.begin_job(JobKind::PagePreview);
    open_dropped_paths(*busy.app, {"/s/one.musicxml"}, 1);
    EXPECT_TRUE(busy.sent().empty());
    EXPECT_EQ(busy.notice(), (Notice{Notice::Busy{}}));
}

TEST(Outcomes, StaleAnswersChangeNothing) {
    struct Case {
        const char* name;
        bool idle;
        // Added to the real ids below. The offsets isolate one mismatch per case, so each check is
        // seen to reject an outcome on its own.
        int64_t job_offset;
        int64_t session_offset;
    };
    for (const Case c : {Case{"other job", false, 1, 0}, Case{"older session", false, 0, -1},
                         Case{"while idle", true, 0, 0}}) {
        SCOPED_TRACE(c.name);
        Desk d;
        EXPECT_TRUE(request_open_source(*d.app, OpenSource{OpenSource::Sample{}}));
        const uint64_t job = *d.app->session.wait;
        if (c.idle) {
            // Both ids stay correct here, but the session no longer waits. The outcome must still
            // be ignored, so matching ids alone are not enough.
            d.app->session.cancel_wait(job);
        }
        Outcome outcome;
        outcome.value = Outcome::DocumentOpened{document()};
        outcome.job_id = job + c.job_offset;
        // Adding -1 to the unsigned id wraps round to one less, which is the id of the session
        // before this open.
        outcome.session_id = d.app->session.session_id + c.session_offset;
        // A full copy of the view, so that any field touched by a rejected outcome makes the
        // comparison fail.
        const ViewState view = d.app->view;
        apply_outcome(*d.app, std::move(outcome));
        EXPECT_EQ(d.app->session.document, nullptr);
        EXPECT_EQ(d.app->view, view);
        EXPECT_EQ(d.notice(), std::nullopt);
        // The remembered open stays in place because a stale answer must not be taken for the
        // awaited one.
        EXPECT_TRUE(d.app->open_job.has_value());
    }
}

TEST(Outcomes, AnOpenedDocumentIsInstalledWithItsViewAndNames) {
    struct Case {
        OpenSource source;
        bool document_before;
        // The paths the score came from, used later to propose export names. A sample has no file,
        // so none are expected.
        std::optional<ExportNames> names;
        // Whether the pages on screen stay beside the new score. They stay when no score was open
        // before, and go when the new score replaces another, since they belonged to the old one.
        bool pages_kept;
    };
    const std::vector<Case> cases = {
        {{OpenSource::ScoreFile{"/s/song.musicxml"}},
         true,
         ExportNames{{"/s/song.musicxml"}, {}},
         false},
        {{OpenSource::ScoreFile{"/s/song.musicxml"}},
         false,
         ExportNames{{"/s/song.musicxml"}, {}},
         true},
        {{OpenSource::Sample{}}, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.title() + (c.document_before ? " over a document" : ""));
        Desk d;
        if (c.document_before) {
            d.install();
        }
        // The pages and the view values below are planted as leftovers, each different from what
        // is expected after the open. Without them the reset checks could pass on defaults.
        d.app->session.page_set = two_pages();
        d.app->page_files = d.app->session.page_set->files;
        d.app->view.screen_slot_1 = 4;
        d.app->view.check_filter = 2;
        d.app->view.voice = 3;
        ASSERT_TRUE(request_open_source(*d.app, c.source));
        d.answer(Outcome::DocumentOpened{document(90.0f)});
        ASSERT_TRUE(d.app->session.document);
        EXPECT_EQ(d.app->session.wait, std::nullopt);
        EXPECT_EQ(d.app->open_job, std::nullopt);
        EXPECT_EQ(d.app->export_names, c.names);
        EXPECT_EQ(d.app->session.page_set != nullptr, c.pages_kept);
        EXPECT_EQ(d.app->page_files.has_value(), c.pages_kept);
        // Comes from the tempo of 90 given to the answered document, not from anything set in the
        // view.
        EXPECT_EQ(d.app->view.target_bpm, 90u);
        EXPECT_EQ(d.app->view.screen_slot_1, std::nullopt);
        EXPECT_EQ(d.app->view.check_filter, 0);
        EXPECT_EQ(d.app->view.voice, 0u);
        // The side-by-side view is switched on exactly when there are pages left to compare with.
        EXPECT_EQ(d.app->view.pages_compare, c.pages_kept);
        EXPECT_TRUE(d.app->view.studio_open);
        // The sound is being started for the new document, paused.
        EXPECT_EQ(d.app->play_request, PlayRequest::Paused);
    }
}

TEST(Outcomes, AFailedJobShowsItsKindsNotice) {
    struct Case {
        const char* name;
        JobKind kind;
        Notice notice;
    };
    const std::vector<Case> cases = {
        {"MIDI export", JobKind::WriteMidi, Notice{Notice::SaveFailed{"disk gone"}}},
        {"WAV export", JobKind::WriteAudio, Notice{Notice::SaveFailed{"disk gone"}}},
        {"save", JobKind::SaveMusicXml, Notice{Notice::SaveFailed{"disk gone"}}},
        {"page preview", JobKind::PagePreview, Notice{Notice::PageUnreadable{"disk gone"}}},
        {"edit", JobKind::Edit, Notice{Notice::ChangeFailed{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.install();
        ASSERT_TRUE(d.app->session.begin_job(c.kind).has_value());
        // Planted for each kind of job, with an empty source meaning close afterwards. A failure
        // must clear it without acting on it; otherwise a failed save would close the window and
        // lose the changes.
        d.app->after_save = AfterSave{*d.app->session.wait, std::nullopt};
        d.answer(Outcome::Failed{"disk gone"});
        EXPECT_EQ(d.notice(), c.notice);
        EXPECT_EQ(d.app->session.wait, std::nullopt);
        EXPECT_EQ(d.app->after_save, std::nullopt);
        EXPECT_FALSE(d.app->close_confirmed);
    }
    // Pins the wording, because the edit notice carries no reason text and has to tell the user
    // that the score is intact.
    EXPECT_EQ(Notice{Notice::ChangeFailed{}}.text(),
              "That change could not be applied. The score is as it was.");

    // The awaited open, and a page open that is not, without a document.
    Desk open;
    ASSERT_TRUE(request_open_source(*open.app, OpenSource{OpenSource::ScoreFile{"/s/x.mxl"}}));
    // A failed open is shown in the open state as interrupted, with the title "x" from the file
    // name; the text "boom" is not part of it. The page open below has no such state here and
    // reports its text in a notice.
    open.answer(Outcome::Failed{"boom"});
    EXPECT_EQ(open.app->open_job, std::nullopt);
    EXPECT_EQ(open.app->session.open_state,
              (OpenState{OpenState::Failed{"x", OpenFailure::of(OpenFailure::Interrupted)}}));
    Desk pages;
    open_page_files(*pages.app, {"/p/a.pdf"});
    pages.answer(Outcome::Failed{"boom"});
    EXPECT_EQ(pages.notice(), (Notice{Notice::PageUnreadable{"boom"}}));
}

TEST(Outcomes, SavesCarryOutOrForgetTheWaitingRequest) {
    Desk d;
    d.install();
    d.make_unsaved();
    // The id must be the one stored in `after_save`, since that links the waiting request to the
    // save that is allowed to release it.
    const uint64_t job = *d.app->session.begin_job(JobKind::SaveMusicXml);
    d.app->after_save = AfterSave{job, std::nullopt};
    // A failed save drops the waiting close and keeps the document open, so the user can try
    // again.
    d.answer(Outcome::ExportFailed{SaveFailure::of(SaveFailure::DiskFull), "copy", 2});
    EXPECT_EQ(d.app->after_save, std::nullopt);
    EXPECT_EQ(d.notice()->number(), 9);
    EXPECT_FALSE(d.app->close_confirmed);
    EXPECT_TRUE(d.app->session.document);

    const uint64_t second = *d.app->session.begin_job(JobKind::SaveMusicXml);
    d.app->after_save = AfterSave{second, OpenSource{OpenSource::Sample{}}};
    // A successful save clears the unsaved mark before the waiting source is opened. Were it still
    // set, the open would be stored for the prompt again and no job would be sent.
    d.answer(Outcome::Exported{"copy", {}});
    EXPECT_EQ(d.app->after_save, std::nullopt);
    EXPECT_FALSE(d.app->session.has_unsaved_changes());
    // The waiting source opens, which replaces the "Saved" notice with the open's state.
    auto sent = d.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(job_as<EngineJob::OpenSample>(sent[0]), nullptr);

    Desk closing;
    closing.install();
    const uint64_t third = *closing.app->session.begin_job(JobKind::SaveMusicXml);
    // An empty source here means that closing the window was what waited for the save.
    closing.app->after_save = AfterSave{third, std::nullopt};
    closing.answer(Outcome::Exported{"copy", {}});
    EXPECT_EQ(closing.notice()->text(), "Saved copy.");
    EXPECT_TRUE(closing.app->close_confirmed);
}

TEST(Outcomes, AnEditCopiesTheTempoAndAFailedEditShowsItsNotice) {
    Desk d;
    d.install(document(100.0f));
    // Set apart from the document's 100 so that the check below shows the view being overwritten
    // by the session's tempo.
    d.app->view.target_bpm = 60;
    ASSERT_TRUE(d.app->session.begin_job(JobKind::Edit).has_value());
    d.answer(Outcome::EditApplied{{}, document(100.0f), false});
    EXPECT_EQ(d.app->session.wait, std::nullopt);
    EXPECT_EQ(d.app->view.target_bpm, d.app->session.target_bpm);
    EXPECT_EQ(d.app->session.target_bpm, 100u);

    ASSERT_TRUE(d.app->session.begin_job(JobKind::Edit).has_value());
    // The edit job brings its own notice, which is shown unchanged, unlike the general text used
    // when a job fails outright.
    d.answer(Outcome::EditFailed{Notice{Notice::OnlyRests{}}});
    EXPECT_EQ(d.notice(), (Notice{Notice::OnlyRests{}}));
    EXPECT_EQ(d.app->session.wait, std::nullopt);
}

TEST(Pages, APageSetAnsweringTheOpenOverADocumentIsAStoppedRead) {
    Desk d;
    d.install();
    ASSERT_TRUE(request_open_source(*d.app, OpenSource{OpenSource::PageFiles{{"/p/a.pdf"}}}));
    // Discards the read job, so the empty `sent()` at the end shows that the answer itself asked
    // for no preview.
    d.sent();
    // Pages without a score cannot replace an open score. The returned set is thrown away, the old
    // document stays, and the notice uses the title "a" of the open that was stopped.
    d.answer(Outcome::PagesOpened{two_pages("a")});
    EXPECT_EQ(d.notice(), (Notice{Notice::ReadFailed{"a", ReadFailure{ReadFailure::Stopped{}}}}));
    EXPECT_EQ(d.notice()->text(), "a \u00b7 Score reading stopped.");
    EXPECT_EQ(d.app->session.page_set, nullptr);
    EXPECT_TRUE(d.app->session.document);
    EXPECT_EQ(d.app->open_job, std::nullopt);
    EXPECT_EQ(d.app->session.wait, std::nullopt);
    EXPECT_TRUE(d.sent().empty());
}

TEST(Pages, AFailedNewReadShowsThePagesAndAsksForThePreview) {
    Desk d;
    ASSERT_TRUE(request_open_source(*d.app, OpenSource{OpenSource::PageFiles{{"dir/a.pdf"}}}));
    d.sent();
    // Baseline taken before any page is shown. One texture is added for the page, and the count
    // must be back at this value after `clear_pages`, which shows that the texture is released.
    const size_t textures = d.ui.ctx().texture_count();
    // The read fails but still returns the pages, so the user gets to see what was read even
    // though there is no score.
    d.answer(Outcome::PagesRead{std::unexpected(ReadFailure{ReadFailure::NoPlayableNotes{}}),
                                two_pages()});
    ASSERT_TRUE(d.app->session.page_set);
    EXPECT_EQ(d.app->session.document, nullptr);
    // The two files come from the returned page set, not from the request, which named only
    // "dir/a.pdf".
    EXPECT_EQ(d.app->page_files, (std::vector<fs::path>{"dir/a.pdf", "dir/b.png"}));
    ASSERT_TRUE(d.app->page_texture.has_value());
    // Width 4 is that of the grey test page: the image in the set is uploaded first, and a preview
    // is requested for it afterwards.
    EXPECT_EQ(d.app->page_texture->width(), 4u);
    EXPECT_EQ(d.ui.ctx().texture_count(), textures + 1);
    EXPECT_EQ(d.notice()->number(), 30);
    auto sent = d.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* preview = job_as<EngineJob::LoadPagePreview>(sent[0]);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->path, "dir/a.pdf");
    EXPECT_EQ(preview->page_index, 0u);

    // The preview of another page than the shown one asks for the shown page's.
    select_reference_page(*d.app, 0); // the shown page with a texture: nothing
    EXPECT_TRUE(d.sent().empty());
    // The shown page changes while the preview of page 0 is still awaited. Its answer then belongs
    // to a page no longer shown, so a new job is sent for position 1, "dir/b.png".
    d.app->page_view.page = 1;
    d.answer(Outcome::PagePreview{std::nullopt, 0});
    sent = d.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(job_as<EngineJob::LoadPagePreview>(sent[0])->path, "dir/b.png");

    // A preview image of the wrong byte count is not uploaded.
    d.answer(Outcome::PagePreview{tavrin_engine::domain::DisplayImage{{1, 2, 3}, 4, 3, 0}, 1});
    EXPECT_FALSE(d.app->page_texture.has_value());

    clear_pages(*d.app);
    EXPECT_EQ(d.app->session.page_set, nullptr);
    EXPECT_EQ(d.app->page_files, std::nullopt);
    EXPECT_EQ(d.ui.ctx().texture_count(), textures);
}

// A read beside an open score may fail without costing anything: score, page files and the absence
// of a page set stay as they were. The title must name the file at fault. The failure with 2
// points to the second page, which comes from "dir/b.png" and gives "b".
TEST(Pages, AFailedBesideReadKeepsTheScoreAndNamesTheFailingFile) {
    struct Case {
        ReadFailure failure;
        std::string title;
    };
    const std::vector<Case> cases = {
        {{ReadFailure::NoReadableStaff{2, {}}}, "b"},
        {{ReadFailure::NoPlayableNotes{}}, "b"}, // the first added file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Desk d;
        d.install();
        // One old file holding one page, so the added "dir/b.png" starts right after it.
        d.app->export_names = ExportNames{{"dir/a.pdf"}, 1};
        d.app->page_files = std::vector<fs::path>{"dir/a.pdf"};
        route_finished_dialog(*d.app, DialogPurpose::AddPages, {"dir/b.png"});
        d.sent();
        d.answer(Outcome::PagesReadBeside{std::unexpected(c.failure), two_pages()});
        // The `true` marks the notice as belonging to a read beside a score, unlike the two-value
        // form used for a stopped open.
        EXPECT_EQ(d.notice(), (Notice{Notice::ReadFailed{c.title, c.failure, true}}));
        EXPECT_TRUE(d.app->session.document);
        EXPECT_EQ(d.app->session.page_set, nullptr);
        EXPECT_EQ(d.app->page_files, std::vector<fs::path>{"dir/a.pdf"});
        EXPECT_EQ(d.app->session.wait, std::nullopt);
    }
}

// The context reported by the job is a starting point that the app corrects. Context 2 is kept
// only when a score is open and the files were not the awaited open; in the other two cases with 2
// it becomes 0. Contexts 0 and 1 pass through unchanged.
TEST(Pages, ARefusedPageFileKeepsWhatItWasChosenAs) {
    using tavrin_engine::domain::PageFileFailure;
    struct Case {
        const char* name;
        bool document;     // a score is open
        uint8_t outcome;   // the context the job reports
        bool awaited_open; // the page files were the open the window waits for
        uint8_t shown;     // the context of the notice
    };
    const std::vector<Case> cases = {
        {"a new read", false, 0, false, 0},
        {"a read beside the score", true, 1, false, 1},
        {"reference pages beside the score", true, 2, false, 2},
        {"reference pages that were the awaited open", true, 2, true, 0},
        {"reference pages with no score open", false, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        if (c.document) {
            d.install();
        }
        open_page_files(*d.app, {"/p/a.pdf"});
        d.sent();
        ASSERT_TRUE(d.app->session.wait);
        if (c.awaited_open) {
            // Marks the running job as the awaited open by hand, because `open_page_files` beside
            // a score does not do so itself.
            d.app->open_job = d.app->session.wait;
        }
        const PageFileFailure failure{PageFileFailure::NoPages{}};
        d.answer(Outcome::PageFilesFailed{"a.pdf", failure, c.outcome});
        EXPECT_EQ(d.notice(), (Notice{Notice::PageFileFailed{"a.pdf", failure, c.shown}}));
        EXPECT_EQ(d.app->open_job, std::nullopt);
        EXPECT_EQ(d.app->session.wait, std::nullopt);
    }
}

TEST(Outcomes, APreparedPlaybackTakesItsNumbersAndAFailedOneIsRemembered) {
    // The answer: speed, voice and start go to the session and the view's tempo follows.
    Desk d;
    d.install();
    ASSERT_TRUE(d.app->session.begin_job(JobKind::PreparePlayback).has_value());
    Outcome::PlaybackAudioReady ready;
    // These values travel with the answer and are taken from it, so the session describes the
    // sound that was actually prepared.
    ready.speed_percent = 150;
    ready.voice = PlaybackVoice::Guitar;
    ready.start = 0;
    d.answer(std::move(ready));
    EXPECT_EQ(d.app->session.wait, std::nullopt);
    EXPECT_EQ(d.app->session.job_kind, JobKind::None);
    EXPECT_EQ(d.app->session.speed_percent, 150u);
    EXPECT_EQ(d.app->session.voice, PlaybackVoice::Guitar);
    // Speed changes the effective tempo, so the view has to follow the session or it would show
    // the old number.
    EXPECT_EQ(d.app->view.target_bpm, d.app->session.target_bpm);
    EXPECT_FALSE(d.app->session.preparation_failed);

    // A failed preparation: the flag and the preview notice, without the failure's text.
    ASSERT_TRUE(d.app->session.begin_job(JobKind::PreparePlayback).has_value());
    d.answer(Outcome::Failed{"render broke"});
    EXPECT_TRUE(d.app->session.preparation_failed);
    EXPECT_EQ(d.notice(), (Notice{Notice::PreviewFailed{}}));
    EXPECT_EQ(d.app->session.wait, std::nullopt);
    EXPECT_EQ(d.notice()->text(),
              "That sound or speed could not be prepared. The score itself is unchanged.");

    // Choosing the same voice keeps the flag; another voice clears it.
    run_ui_command(*d.app,
                   tavrin::ui::UiCommand::set_voice(playback_voice_byte(d.app->session.voice)));
    EXPECT_TRUE(d.app->session.preparation_failed);
    // The modulo keeps the next voice in the range 0 to 5: a byte of 5 would wrap to 0. The result
    // differs from the current voice whichever one is set.
    run_ui_command(*d.app, tavrin::ui::UiCommand::set_voice(static_cast<uint8_t>(
                               (playback_voice_byte(d.app->session.voice) + 1) % 6)));
    EXPECT_FALSE(d.app->session.preparation_failed);
}

TEST(Routing, ChosenFilesOpenAsDropsPagesOrReadsBeside) {
    Desk d;
    // A chosen list is treated like a drop: the first score opens and the other two are counted,
    // even "/s/c", which has no extension.
    route_finished_dialog(*d.app, DialogPurpose::OpenScore, {"/s/a.musicxml", "/s/b.mxl", "/s/c"});
    EXPECT_EQ(d.notice(), (Notice{Notice::ExtraFiles{2}}));
    ASSERT_EQ(d.sent().size(), 1u);

    Desk pages;
    route_finished_dialog(*pages.app, DialogPurpose::OpenPages, {"/p/a.pdf"});
    auto sent = pages.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(job_as<EngineJob::ReadPages>(sent[0]), nullptr);

    Desk beside;
    beside.install();
    // With a score open, the same purpose loads the pages for reference instead of reading a new
    // score from them. It is not an open, so `open_job` stays empty.
    route_finished_dialog(*beside.app, DialogPurpose::OpenPages, {"/p/a.pdf"});
    sent = beside.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(job_as<EngineJob::OpenPageFiles>(sent[0]), nullptr);
    EXPECT_EQ(beside.app->open_job, std::nullopt);
    // Adding pages while that runs is refused.
    route_finished_dialog(*beside.app, DialogPurpose::AddPages, {"/p/b.pdf"});
    EXPECT_EQ(beside.notice(), (Notice{Notice::Busy{}}));
    EXPECT_TRUE(beside.sent().empty());

    // A score read from pages reads the old files then the new beside it.
    Desk read;
    read.install();
    read.app->session.target_bpm = 77;
    // The 5 is the number of pages already read from the two old files. It goes to the job as
    // `first_page`, so the new file's pages can be told from the old ones.
    read.app->export_names = ExportNames{{"/p/a.pdf", "/p/b.pdf"}, 5};
    read.app->view.voice = 9;
    route_finished_dialog(*read.app, DialogPurpose::AddPages, {"/p/c.png"});
    sent = read.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* job = job_as<EngineJob::ReadPagesBeside>(sent[0]);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->paths, (std::vector<fs::path>{"/p/a.pdf", "/p/b.pdf", "/p/c.png"}));
    EXPECT_EQ(job->first_page, 5u);
    // The tempo the user has set is sent along, so that reading more pages does not put it back to
    // the score's own.
    EXPECT_EQ(job->keep_tempo, 77u);
    EXPECT_EQ(job->voice, PlaybackVoice::Piano);
    ASSERT_NE(job->score, nullptr);
    EXPECT_EQ(*job->score, read.app->session.document->score);
    EXPECT_FALSE(read.app->view.startup_open);

    // A MusicXML score opens the shown pages and the new ones beside it.
    Desk xml;
    xml.install();
    // An empty page count marks a score that was not read from pages. Its own path must therefore
    // not be among the pages; the old files are taken from the shown page set.
    xml.app->export_names = ExportNames{{"/s/song.musicxml"}, {}};
    xml.app->session.page_set = two_pages();
    route_finished_dialog(*xml.app, DialogPurpose::AddPages, {"/p/c.png"});
    sent = xml.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(job_as<EngineJob::OpenPageFiles>(sent[0])->paths,
              (std::vector<fs::path>{"dir/a.pdf", "dir/b.png", "/p/c.png"}));
}

TEST(Routing, ASaveNeverTargetsTheOpenedFile) {
    base_core::testing::TemporaryFolder folder{"tavrin-save-target"};
    const fs::path opened = folder / "song.musicxml";
    // The file has to exist for the symbolic link to resolve to it, and "dir" has to exist for the
    // path that goes through "dir/..".
    std::ofstream(opened) << "x";
    fs::create_directory(folder / "dir");
    fs::create_symlink(opened, folder / "link.musicxml");
    // Three spellings of one file: the plain path, a link, and a path with a doubled slash and
    // "..". Comparing the texts would miss the last two, and the save would overwrite the opened
    // score.
    for (const fs::path& target : {opened, folder / "link.musicxml",
                                   fs::path((folder / "dir").string() + "//../song.musicxml")}) {
        SCOPED_TRACE(target.string());
        Desk d;
        d.install();
        d.app->export_names = ExportNames{{opened}, {}};
        // A close waiting for this save. Since the save is refused, the request has to be dropped
        // as well, so the window does not close on unsaved work.
        d.app->pending_request = std::optional<OpenSource>{};
        route_finished_dialog(*d.app, DialogPurpose::SaveMusicXml, {target, folder / "other"});
        EXPECT_EQ(d.notice()->number(), 9);
        EXPECT_NE(d.notice()->text().find("That is the file you opened. Choose another name, so "
                                          "your score is left exactly as it was."),
                  std::string::npos);
        EXPECT_EQ(d.app->pending_request, std::nullopt);
        EXPECT_TRUE(d.sent().empty());
        EXPECT_EQ(d.app->session.wait, std::nullopt);
    }
    // With no source paths nothing can match. The last check passes the opened file as a shown
    // page instead, which protects page files in the same way as the score's own file.
    EXPECT_FALSE(save_target_names_source(opened, {}, {}));
    const std::vector<fs::path> shown = {opened};
    EXPECT_TRUE(save_target_names_source(folder / "link.musicxml", {}, shown));
}

TEST(Routing, ASaveFromThePromptWaitsForItsAnswer) {
    Desk d;
    d.install();
    d.app->pending_request = std::optional<OpenSource>{};
    d.app->view.voice = 2;
    // Only the first path is used as the target; the second is ignored.
    route_finished_dialog(*d.app, DialogPurpose::SaveMusicXml, {"/out/copy.musicxml", "/x"});
    auto sent = d.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* save = job_as<EngineJob::SaveScore>(sent[0]);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->path, "/out/copy.musicxml");
    EXPECT_EQ(save->display_name, "copy");
    EXPECT_EQ(d.app->session.job_kind, JobKind::SaveMusicXml);
    // The waiting close moves from `pending_request` to `after_save`, tied to the id of the save
    // job. Only the answer to that job may carry it out.
    EXPECT_EQ(d.app->after_save, (AfterSave{sent[0].job_id, std::nullopt}));
    EXPECT_EQ(d.app->pending_request, std::nullopt);

    // Exports carry the timeline, the name and the voice; busy refuses.
    route_finished_dialog(*d.app, DialogPurpose::ExportWav, {"/out/copy.wav"});
    EXPECT_EQ(d.notice(), (Notice{Notice::Busy{}}));
    // The save was never answered, so the session would stay busy; giving up the wait lets the
    // export be tried again.
    d.app->session.cancel_wait(sent[0].job_id);
    route_finished_dialog(*d.app, DialogPurpose::ExportWav, {"/out/copy.wav"});
    sent = d.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* wav = job_as<EngineJob::ExportWav>(sent[0]);
    ASSERT_NE(wav, nullptr);
    // The view's voice 2, set at the top of the test, arrives in the job as guitar.
    EXPECT_EQ(wav->voice, PlaybackVoice::Guitar);
    EXPECT_EQ(wav->keep_tempo, d.app->session.target_bpm);
    EXPECT_EQ(d.app->session.job_kind, JobKind::WriteAudio);

    // A save that cannot be sent leaves the request waiting.
    Desk full;
    full.install();
    full.app->pending_request = std::optional<OpenSource>{};
    full.jobs.reset(); // the worker is gone
    route_finished_dialog(*full.app, DialogPurpose::SaveMusicXml, {"/out/copy.musicxml"});
    // The request must move only once the job has really been sent. Clearing it earlier would lose
    // the user's close or open together with the failed save.
    EXPECT_TRUE(full.app->pending_request.has_value());
    EXPECT_EQ(full.app->after_save, std::nullopt);
    EXPECT_EQ(full.notice(), (Notice{Notice::StartFailed{}}));
}

TEST(Routing, ExportDialogsProposeNamesBesideTheSource) {
    Desk d;
    request_export(*d.app, DialogPurpose::ExportMidi); // no document: nothing
    EXPECT_TRUE(d.facility->started().empty());
    d.install(document(90.0f, "My Song.musicxml"));
    d.app->export_names = ExportNames{{"/music/My Song.musicxml"}, {}};
    request_export(*d.app, DialogPurpose::ExportMidi);
    ASSERT_EQ(d.facility->started().size(), 1u);
    // The stem comes from the score's name and the folder from the path in `export_names`. The
    // added "-tavrin" keeps the proposal different from the opened file.
    EXPECT_EQ(d.facility->started()[0].file_name, "My Song-tavrin.mid");
    EXPECT_EQ(d.facility->started()[0].directory, fs::path("/music"));
    d.facility->answer({});
    d.ui.run([&](Ui& u) { d.app->ui(u); }); // the cancelled dialog finishes

    d.app->session.document->source_text = std::make_shared<const std::string>("<score/>");
    // A score that came in a package is proposed as ".mxl" again, not as plain MusicXML.
    d.app->session.document->package = std::make_shared<const tavrin_engine::domain::MxlPackage>();
    request_export(*d.app, DialogPurpose::SaveMusicXml);
    ASSERT_EQ(d.facility->started().size(), 2u);
    EXPECT_EQ(d.facility->started()[1].file_name, "My Song-tavrin.mxl");
    d.facility->answer({});
    d.ui.run([&](Ui& u) { d.app->ui(u); });

    d.app->session.begin_job(JobKind::PagePreview);
    request_export(*d.app, DialogPurpose::ExportWav);
    EXPECT_EQ(d.notice(), (Notice{Notice::Busy{}}));
    d.app->session.cancel_wait(*d.app->session.wait);

    // Starting the dialog throws in this mode. The exception must not escape `request_export`; the
    // user gets a notice instead.
    d.facility->set_start_mode(platform_core::testing::FakeNativeDialogs::StartMode::Throw);
    request_export(*d.app, DialogPurpose::ExportWav);
    EXPECT_EQ(d.notice()->text(), "The file chooser could not be opened. Try again.");
}

} // namespace

namespace {

TEST(Routing, TheFramePollsTheDialogAndRoutesItsPaths) {
    Desk d;
    // Frames until the dialog's answer has been taken (bounded).
    const auto frame = [&] {
        // The answer is picked up by a frame, perhaps not the first one, so frames are repeated
        // with a short pause. The limit of 500 makes a lost answer fail the checks below instead
        // of hanging the test.
        for (int i = 0; i < 500 && d.app->dialogs.is_pending(); ++i) {
            d.ui.run([&](Ui& u) { d.app->ui(u); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const kestro_core::i18n::Catalog catalog = app_catalog(d.ui.ctx());
    start_file_dialog(*d.app, DialogPurpose::OpenScore,
                      tavrin::platform::open_score_dialog(catalog));
    ASSERT_EQ(d.facility->started().size(), 1u);
    d.facility->answer({"/s/a.musicxml", "/s/b.musicxml"});
    frame();
    auto sent = d.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(job_as<EngineJob::OpenScoreFile>(sent[0])->path, "/s/a.musicxml");
    EXPECT_EQ(d.notice(), (Notice{Notice::ExtraFiles{1}}));

    // Busy: no dialog starts.
    start_file_dialog(*d.app, DialogPurpose::OpenScore,
                      tavrin::platform::open_score_dialog(catalog));
    // The count is still 1 from the first dialog: the open it led to has not been answered, so the
    // session is busy.
    EXPECT_EQ(d.facility->started().size(), 1u);
    EXPECT_EQ(d.notice(), (Notice{Notice::Busy{}}));
    d.app->session.cancel_wait(*d.app->session.wait);

    // A cancelled dialog changes nothing; a failed one is told.
    start_file_dialog(*d.app, DialogPurpose::OpenPages,
                      tavrin::platform::add_pages_dialog(catalog));
    // An empty list of paths stands for a cancelled dialog. The dialog must stop pending, or the
    // next one could not be told from it.
    d.facility->answer({});
    frame();
    EXPECT_FALSE(d.app->dialogs.is_pending());
    EXPECT_TRUE(d.sent().empty());
    start_file_dialog(*d.app, DialogPurpose::OpenPages,
                      tavrin::platform::add_pages_dialog(catalog));
    d.facility->fail();
    frame();
    EXPECT_EQ(d.notice(), (Notice{Notice::ChooserFailed{}}));
    EXPECT_TRUE(d.sent().empty());
}

} // namespace

} // namespace opening_test
