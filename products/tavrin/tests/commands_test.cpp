// Command dispatch: what each queued command does to the App, run after a committed frame.
#include "app/app.hpp"
#include "app/commands/dispatch.hpp"
#include "app_test_support.hpp"
#include "engine_test_scores.hpp"
#include "tavrin_app/testing/fake_output.hpp"

#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/model/pitch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace commands_test {

namespace {

using namespace tavrin::app;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::Ui;
using synth_core::engine::TransportCommand;
using tavrin::app_testing::FakeSession;
using tavrin_engine::domain::Finding;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::PageSet;
using tavrin_engine::domain::ScoreDocument;
namespace channel = sync_core::channel;
namespace model = score_core::model;
using E = EditCommand;

// One part of two 4/4 bars at one division a quarter: a whole note (id 1), then three
// quarter notes (ids 2..4) and a quarter rest (id 5).
model::Score whole_and_quarters() {
    // Built for the note-length test: the whole note can't grow in its bar, and a quarter is a
    // single division, so it can't be halved.
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    model::Measure first = model::Measure::make("1", model::Attributes::defaults());
    first.events.push_back(model::Event::make_note(1, 0, 4, 1, 1, model::Pitch{6, 0, 4}));
    model::Measure second = model::Measure::make("2", model::Attributes::defaults());
    for (uint32_t beat = 0; beat < 3; ++beat) {
        // These notes are in voice 2 on staff 1, so that selecting one visibly changes the entry
        // voice from its default.
        second.events.push_back(
            model::Event::make_note(2 + beat, beat, 1, 2, 1, model::Pitch{2, 0, 5}));
    }
    second.events.push_back(model::Event::make_rest(5, 3, 1, 1, 1));
    part.bars = {first, second};
    score.parts.push_back(part);
    score.next_stable_note_id = 6;
    return score;
}

// One byte a pixel: 12 bytes for a 4 by 3 picture. The size of the vector must match the two
// dimensions.
page_core::PageImage grey_page() {
    return page_core::PageImage::make({page_core::PageOrigin::Photo{}},
                                      std::vector<uint8_t>(12, 200), 4, 3);
}

// Three photo pages read from three files.
std::unique_ptr<PageSet> three_pages() {
    // The batch needs one page for each file name set below. The file list is what a check later
    // compares with the files the score was read from.
    page_core::PageBatch batch;
    for (int i = 0; i < 3; ++i) {
        batch.pages.push_back(grey_page());
    }
    auto set = std::make_unique<PageSet>(PageSet::build("scan", std::move(batch)));
    set->files = {"p1.png", "p2.png", "p3.png"};
    set->position_sources = set->files;
    return set;
}

// An App on a scripted window whose sent jobs the test takes from the job channel, with
// fake file dialogs and, when asked, a playback session on a fake output.
struct Rig {
    // Members are destroyed in reverse order, so the App goes before the folder, the test window
    // and the dialogs it was given. Keep `app` declared after them.
    app_test::TestPlace place;
    TestUi ui;
    std::shared_ptr<platform_core::testing::FakeNativeDialogs> facility =
        std::make_shared<platform_core::testing::FakeNativeDialogs>();
    // Commands the next frame will return as if the user had clicked them. The list is shared with
    // the drawing function stored in the App, so both sides see the same one.
    std::shared_ptr<std::vector<UiCommand>> screens = std::make_shared<std::vector<UiCommand>>();
    std::unique_ptr<App> app;
    std::optional<channel::Receiver<EngineJob>> jobs;
    std::optional<channel::Sender<EngineJobOutcome>> outcomes;
    std::optional<channel::Sender<ReadProgress>> progress;
    FakeSession fake;

    // Creates the App with the scripted drawing function, then swaps its worker channels for ends
    // the test holds. Jobs sent from here on stay in `jobs` until a test takes them; nothing runs
    // them.
    Rig() {
        AppStartOptions options = place.options();
        options.dialogs = facility;
        options.callables.draw_window = [screens = screens](Ui&, const App&, const FrameDrawInputs&,
                                                            LogicalFrame&) {
            // Takes the list and leaves it empty, so a command is delivered in one frame and not
            // again in the next.
            return std::exchange(*screens, {});
        };
        auto made = App::create(ui.ctx(), std::nullopt, std::move(options));
        EXPECT_TRUE(made.has_value());
        app = std::move(*made);
        // Must come after the App exists, since it replaces `app->workers` as a whole.
        auto held = app_test::hold_worker_ends(*app);
        jobs.emplace(std::move(held.jobs));
        outcomes.emplace(std::move(held.outcomes));
        progress.emplace(std::move(held.progress));
    }

    // Puts a finished document into the session without a worker, so tests start with a score open
    // and no job waiting to be answered.
    void install(model::Score score) {
        auto built = ScoreDocument::build(std::move(score), "song.musicxml", std::nullopt,
                                          PlaybackVoice::Piano, 0);
        ASSERT_TRUE(built.has_value());
        // `begin_open` supplies the job number under which the document is then installed, the
        // same two steps an ordinary open takes.
        app->session.install_document(app->session.begin_open("song.musicxml"),
                                      std::make_unique<ScoreDocument>(std::move(*built)));
        ASSERT_TRUE(app->session.document);
    }
    // At 120 BPM a quarter lasts half a second and a 4/4 bar two seconds; the expected positions
    // in the tests come from this.
    void install() { install(engine_test::small_score(120.0f)); }

    // Needs `install` first, because it loads the session's document. The playback session moves
    // into the App, while `fake` keeps the record of what was sent to the output.
    void with_playback() {
        fake = tavrin::app_testing::fake_session();
        app->playback = std::move(fake.session);
        load_document(*app->playback, *app->session.document, PlaybackVoice::Piano, false, 0.0,
                      std::nullopt);
        // Drops the commands of the initial load so that tests see just their own. The record of
        // loaded programs is kept, so it already holds one entry.
        fake.record->commands.clear();
    }

    // Carries out one command at once, with no frame. Use `frame` where the handling of a whole
    // list is under test.
    void run(const UiCommand& command) { run_ui_command(*app, command); }
    // Delivers the commands through a drawn frame, so the rules for dropping the rest of a list
    // apply. They have been handled by the time this returns.
    void frame(std::vector<UiCommand> commands) {
        *screens = std::move(commands);
        ui.run([this](Ui& u) { app->ui(u); });
    }

    // Frames until the answered dialog has been taken in (bounded).
    void settle_dialog() {
        // An answer is taken in by a frame, so frames are drawn until none is pending. The limit
        // of 500 rounds with 2 ms sleeps ends the wait after a second or so and lets the check
        // below report it.
        for (int i = 0; i < 500 && app->dialogs.is_pending(); ++i) {
            frame({});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(app->dialogs.is_pending());
    }

    // The edit job sent since the last call, if any; the session is idle again afterwards.
    std::optional<EditCommand> sent_edit() {
        // Takes at most one job and never blocks. An empty result is how the tests see that a
        // command sent nothing.
        auto job = jobs->try_receive();
        if (!job) {
            return std::nullopt;
        }
        // No worker will answer, so the session is set idle by hand; otherwise the next edit would
        // be dropped as if one were still running.
        app->session.wait.reset();
        app->session.job_kind = JobKind::None;
        const auto* edit = std::get_if<EngineJob::Edit>(&job->value);
        if (edit == nullptr) {
            ADD_FAILURE() << "not an edit job";
            return std::nullopt;
        }
        return edit->command;
    }

    // Gives the kinds in sending order. Positions are not included, so tests that care about a
    // seek's target read it from the record.
    std::vector<uint64_t> transport_kinds() const {
        std::vector<uint64_t> kinds;
        for (const TransportCommand& c : fake.record->commands) {
            kinds.push_back(c.kind);
        }
        return kinds;
    }

    // Empty text stands for no notice, which lets table rows expect either with one comparison.
    std::string notice() const {
        return app->session.notice ? app->session.notice->text() : std::string();
    }
    std::optional<int> notice_number() const {
        if (!app->session.notice) {
            return std::nullopt;
        }
        return app->session.notice->number();
    }
};

// The dialog opens while the list is being handled, so the selection that follows it must not be
// made.
TEST(CommandDispatch, ADialogOpenedByACommandDropsTheRestOfTheList) {
    Rig r;
    r.install();
    r.frame({UiCommand::open_score(), UiCommand::select_note(3)});
    EXPECT_TRUE(r.app->dialogs.is_pending());
    ASSERT_EQ(r.facility->started().size(), 1u);
    EXPECT_FALSE(r.app->session.document->focus_note.has_value());
}

TEST(CommandDispatch, OpenWhileBusyShowsTheBusyNoticeAndTheNextCommandRuns) {
    Rig r;
    r.install();
    // A waiting job plus its kind make the session busy. The open is then refused with a notice
    // instead of a dialog, and since no dialog opened, the selection after it still runs.
    r.app->session.wait = 99;
    r.app->session.job_kind = JobKind::Edit;
    r.frame({UiCommand::open_score(), UiCommand::select_note(3)});
    EXPECT_FALSE(r.app->dialogs.is_pending());
    EXPECT_EQ(r.notice_number(), 33);
    EXPECT_EQ(r.app->session.document->focus_note, 3u);
}

TEST(CommandDispatch, WhileThePromptWaitsOnlyItsAnswersRun) {
    Rig r;
    r.install();
    r.with_playback();
    // Two optionals are nested: the outer one being set means a request waits for an answer, even
    // though the inner one names no source here.
    r.app->pending_request = std::optional<OpenSource>{};
    // The first play comes while the prompt waits and is dropped. Keep editing clears the request,
    // so the second play runs, which leaves exactly one START.
    r.frame({UiCommand::play(), UiCommand::keep_editing(), UiCommand::play()});
    EXPECT_FALSE(r.app->pending_request.has_value());
    EXPECT_EQ(r.transport_kinds(), std::vector<uint64_t>{TransportCommand::START});

    // Save and continue opens the save dialog; the request keeps waiting for the save.
    r.app->pending_request = std::optional<OpenSource>{};
    // Here the answer opens a dialog, so the play after it is dropped too and the count of
    // transport commands stays at one.
    r.frame({UiCommand::save_and_continue(), UiCommand::play()});
    EXPECT_TRUE(r.app->dialogs.is_pending());
    ASSERT_EQ(r.facility->started().size(), 1u);
    EXPECT_TRUE(r.app->pending_request.has_value());
    EXPECT_EQ(r.transport_kinds().size(), 1u);
}

// Follows a waiting request from the prompt to the save. It stays in `pending_request` while the
// dialog is open and moves to `after_save` when the save job goes out, so a cancelled dialog would
// not have used it up.
TEST(CommandDispatch, SaveAndContinueHandsTheRequestOnOnlyOnceTheSaveIsSent) {
    Rig r;
    r.install();
    const OpenSource sample{OpenSource::Sample{}};
    r.app->pending_request = std::optional<OpenSource>{sample};
    r.run(UiCommand::save_and_continue());
    ASSERT_TRUE(r.app->dialogs.is_pending());
    // The answer is just placed here; the App notices it in the frames that `settle_dialog` draws.
    r.facility->answer({r.place.folder / "copy.musicxml"});
    r.settle_dialog();
    auto job = r.jobs->try_receive();
    ASSERT_TRUE(job.has_value());
    EXPECT_TRUE(std::holds_alternative<EngineJob::SaveScore>(job->value));
    EXPECT_FALSE(r.app->pending_request.has_value());
    ASSERT_TRUE(r.app->after_save.has_value());
    EXPECT_EQ(r.app->after_save->request, sample);
}

// Each row expects a dialog, or a job that opens something at once. "Open again" has both
// outcomes: it sends a job when a source is known and otherwise asks for a file.
TEST(CommandDispatch, FileCommandsStartTheirDialogsOrOpens) {
    struct Case {
        const char* name;
        UiCommand command;
        bool with_source;
        std::optional<tavrin::platform::DialogPurpose> dialog;
        bool open_job;
    };
    using P = tavrin::platform::DialogPurpose;
    const Case cases[] = {
        {"open a score", UiCommand::open_score(), false, P::OpenScore, false},
        {"open pages", UiCommand::open_pages(), false, P::OpenPages, false},
        {"add pages", UiCommand::add_pages(), false, P::AddPages, false},
        {"pages again without a list", UiCommand::retry_pages(), false, P::OpenPages, false},
        {"open again without a source", UiCommand::retry_open(), false, P::OpenScore, false},
        {"open again", UiCommand::retry_open(), true, std::nullopt, true},
        {"the sample", UiCommand::open_sample(), false, std::nullopt, true},
        {"export MIDI", UiCommand::export_midi(), false, P::ExportMidi, false},
        {"export WAV", UiCommand::export_wav(), false, P::ExportWav, false},
        {"save", UiCommand::save_music_xml(), false, P::SaveMusicXml, false},
    };
    Rig r;
    r.install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier row may have left, so the rows without a source really have none.
        r.app->current_source.reset();
        if (c.with_source) {
            r.app->current_source =
                OpenSource{OpenSource::ScoreFile{r.place.folder / "a.musicxml"}};
        }
        r.run(c.command);
        EXPECT_EQ(r.app->dialogs.is_pending(), c.dialog.has_value());
        if (c.dialog) {
            EXPECT_EQ(r.app->dialogs.pending_purpose(), c.dialog);
            // Cancelling closes the dialog and must send no job. The next row could not open its
            // own dialog while this one was pending.
            r.facility->answer({}); // cancelled
            r.settle_dialog();
        }
        EXPECT_EQ(r.jobs->try_receive().has_value(), c.open_job);
        // The two rows that send an open would otherwise leave the session busy for the row after
        // them.
        r.app->session.wait.reset(); // a sent open is not awaited further
        r.app->open_job.reset();
    }
}

TEST(CommandDispatch, DiscardAndContinueCarriesTheWaitingRequestOut) {
    Rig r;
    r.install();
    r.app->pending_request = std::optional<OpenSource>{OpenSource{OpenSource::Sample{}}};
    // Discarding asks for no file: the request is cleared and its open is sent in the same step.
    r.run(UiCommand::discard_and_continue());
    EXPECT_FALSE(r.app->pending_request.has_value());
    auto job = r.jobs->try_receive();
    ASSERT_TRUE(job.has_value());
    EXPECT_TRUE(std::holds_alternative<EngineJob::OpenSample>(job->value));
    // Nothing waits: nothing happens.
    r.run(UiCommand::discard_and_continue());
    EXPECT_FALSE(r.jobs->try_receive().has_value());
}

TEST(CommandDispatch, PlayWithoutASessionShowsNoticeSix) {
    Rig r;
    r.install();
    // `with_playback` was not called, so there is no output to play on and a notice takes the
    // place of the transport commands.
    r.run(UiCommand::play());
    EXPECT_EQ(r.notice_number(), 6);
    EXPECT_EQ(r.notice(),
              "No audio output is available. Connect headphones or speakers, then try again.");
}

TEST(CommandDispatch, PlayAtTheEndStartsOverAndPauseKeepsThePosition) {
    Rig r;
    r.install();
    r.with_playback();
    const double end = r.app->playback->duration_seconds();
    ASSERT_GT(end, 1.0);
    // The clock holds the elapsed time, the duration and the playing flag. Being 0.04 seconds
    // short of the end counts as being at the end, so play has to seek to frame 0 before it
    // starts.
    r.app->session.clock = {end - 0.04, end, 0};
    r.run(UiCommand::play());
    EXPECT_EQ(r.transport_kinds(),
              (std::vector<uint64_t>{TransportCommand::SEEK, TransportCommand::START}));
    EXPECT_EQ(r.fake.record->commands[0].first, 0u);
    EXPECT_TRUE(r.app->playback->active());
    EXPECT_EQ(r.app->session.clock.playing, 1);

    // Away from the end, play starts where the transport stands.
    r.fake.record->commands.clear();
    // 48000 frames are one second, which agrees with the 1.0 on the clock. Play then sends START
    // alone, with no seek.
    r.fake.record->frames_played = 48000;
    r.app->session.clock = {1.0, end, 0};
    r.run(UiCommand::play());
    EXPECT_EQ(r.transport_kinds(), std::vector<uint64_t>{TransportCommand::START});

    r.fake.record->commands.clear();
    r.run(UiCommand::pause());
    EXPECT_EQ(r.transport_kinds(), std::vector<uint64_t>{TransportCommand::STOP});
    EXPECT_FALSE(r.app->playback->active());
    // Pausing keeps the second that was reached, unlike stop below, which seeks back and zeroes
    // the whole clock.
    EXPECT_DOUBLE_EQ(r.app->session.clock.elapsed_seconds, 1.0);
    EXPECT_EQ(r.app->session.clock.playing, 0);

    r.fake.record->commands.clear();
    r.run(UiCommand::stop());
    EXPECT_EQ(r.transport_kinds(),
              (std::vector<uint64_t>{TransportCommand::STOP, TransportCommand::SEEK}));
    EXPECT_EQ(r.app->session.clock, (tavrin_engine::domain::PlaybackClock{0.0, 0.0, 0}));
}

// Playing is allowed when the session is idle or just drawing a page preview. An edit blocks it,
// and so does a span index past the played bars.
TEST(CommandDispatch, SeekingToABarMovesThePlayheadOnlyWhenTheSessionMayPlay) {
    struct Case {
        const char* name;
        std::optional<JobKind> busy;
        uint64_t span;
        bool moves;
    };
    const Case cases[] = {
        {"idle", std::nullopt, 1, true},
        {"previewing a page", JobKind::PagePreview, 1, true},
        {"editing", JobKind::Edit, 1, false},
        {"span past the count", std::nullopt, 2, false},
    };
    Rig r;
    r.install();
    r.with_playback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.fake.record->commands.clear();
        // All rows share one rig, so the clock, the busy state and the selection are put back
        // before each.
        r.app->session.clock = {};
        r.app->session.wait.reset();
        r.app->session.job_kind = JobKind::None;
        // A selection that is already there shows both outcomes: a move clears it, and a refused
        // command leaves it alone.
        r.app->session.document->focus_note = 4;
        if (c.busy) {
            r.app->session.wait = 7;
            r.app->session.job_kind = *c.busy;
        }
        r.run(UiCommand::seek_to_bar(c.span));
        if (c.moves) {
            // Bar 2 starts after four quarters at 120 BPM.
            EXPECT_DOUBLE_EQ(r.app->session.clock.elapsed_seconds, 2.0);
            EXPECT_EQ(r.transport_kinds(),
                      (std::vector<uint64_t>{TransportCommand::SEEK, TransportCommand::START}));
            // Two seconds at 48000 frames a second.
            EXPECT_EQ(r.fake.record->commands[0].first, 96000u);
            EXPECT_FALSE(r.app->session.document->focus_note.has_value());
        } else {
            EXPECT_TRUE(r.fake.record->commands.empty());
            EXPECT_EQ(r.app->session.document->focus_note, 4u);
        }
    }
}

TEST(CommandDispatch, GoingToABarOrANoteMovesThePlayheadWithoutPlaying) {
    Rig r;
    r.install();
    r.with_playback();
    // Bars are counted from 0 here, so 1 is the second bar, two seconds in. There is a seek but no
    // START.
    r.run(UiCommand::go_to_bar(1));
    EXPECT_DOUBLE_EQ(r.app->session.clock.elapsed_seconds, 2.0);
    EXPECT_EQ(r.transport_kinds(), std::vector<uint64_t>{TransportCommand::SEEK});

    r.fake.record->commands.clear();
    r.run(UiCommand::play_from_note(false, 0, 3, 0)); // the third quarter of bar 1
    EXPECT_DOUBLE_EQ(r.app->session.clock.elapsed_seconds, 1.0);
    EXPECT_EQ(r.app->session.document->focus_note, 3u);
    // The first argument asks for playing. The SEEK of the silent call above is still in the
    // record, so the list shows two seeks and one START.
    r.run(UiCommand::play_from_note(true, 0, 6, 1));
    EXPECT_EQ(r.transport_kinds(),
              (std::vector<uint64_t>{TransportCommand::SEEK, TransportCommand::SEEK,
                                     TransportCommand::START}));
    // A note the span does not hold: nothing.
    r.fake.record->commands.clear();
    // Note 6 belongs to span 1, so asking for it in span 0 finds nothing and the playhead stays
    // where it is.
    r.run(UiCommand::play_from_note(true, 0, 6, 0));
    EXPECT_TRUE(r.fake.record->commands.empty());
}

TEST(CommandDispatch, PlayFromABarWhileTheSoundThreadStartsAsksForPlay) {
    Rig r;
    r.install();
    // A receiver in `playback_rx` marks playback as still being prepared. `tx` stays alive to the
    // end of the test, so the channel is open but silent.
    auto [tx, rx] = channel::make_bounded<SessionMessage>(1);
    r.app->playback_rx.emplace(std::move(rx));
    r.run(UiCommand::seek_to_bar(1));
    // With no output ready, the wish to play is kept as a request while the clock already moves to
    // the bar.
    EXPECT_EQ(r.app->play_request, PlayRequest::Playing);
    EXPECT_DOUBLE_EQ(r.app->session.clock.elapsed_seconds, 2.0);
}

TEST(CommandDispatch, EachEditCommandSendsItsEditAndChangesTheView) {
    // The command carries a position in the note-value table and the edit carries the name.
    // Looking the position up keeps the test right if the table is reordered.
    const auto eighth = static_cast<uint64_t>(
        std::ranges::find_if(model::NOTE_VALUES, [](const auto& v) { return v.name == "eighth"; }) -
        model::NOTE_VALUES.begin());
    // `sent` is empty where the command must send nothing. `view` is optional, and rows without it
    // leave the view unchecked.
    struct Case {
        const char* name;
        UiCommand command;
        std::optional<EditCommand> sent;
        std::function<void(const ViewState&)> view = {};
    };
    // Commands often list their values in another order than the edits: shift_semitones(-2, 3)
    // becomes {3, -2}. A note value outside the table or an unknown clef sign sends nothing.
    // Adding a bar after index 3 selects 4 and removing bar 1 selects 0; at the ends of the range,
    // UINT64_MAX and 0, the selection stays put instead of wrapping round.
    const std::vector<Case> cases = {
        {"semitones", UiCommand::shift_semitones(-2, 3), E{E::ShiftSemitones{3, -2}}},
        {"steps", UiCommand::move_by_steps(1, 3), E{E::MoveBySteps{3, 1}}},
        {"alter", UiCommand::set_alter(-1, 3), E{E::SetAlter{3, -1}}},
        {"octaves", UiCommand::shift_octave(-1, 3), E{E::ShiftOctaves{3, -1}}},
        {"note value", UiCommand::set_note_value(1, 3, eighth), E{E::SetNoteValue{"eighth", 3, 1}}},
        {"note value outside the table", UiCommand::set_note_value(0, 3, 200), std::nullopt},
        {"dot", UiCommand::toggle_dot(3), E{E::ToggleDot{3}}},
        {"rest", UiCommand::toggle_rest(3), E{E::ToggleRest{3}}},
        {"delete", UiCommand::delete_event(3), E{E::DeleteEvent{3}}},
        {"chord tone", UiCommand::add_chord_tone(2, 3), E{E::AddChordTone{3, 2}}},
        {"insert note", UiCommand::insert_note(0, 1, eighth, 1, 4, -1, 5, 2),
         E{E::InsertNote{"eighth", 0, 1, 2, 1, model::Pitch{4, -1, 5}}},
         [](const ViewState& v) { EXPECT_EQ(v.selected_bar, 1u); }},
        {"insert note outside the table", UiCommand::insert_note(0, 1, 99, 1, 4, 0, 5, 1),
         std::nullopt},
        {"add bar", UiCommand::add_bar(0, 3), E{E::AddBar{0, 3}},
         [](const ViewState& v) { EXPECT_EQ(v.selected_bar, 4u); }},
        {"add bar at the last index", UiCommand::add_bar(0, UINT64_MAX),
         E{E::AddBar{0, UINT64_MAX}},
         [](const ViewState& v) { EXPECT_EQ(v.selected_bar, UINT64_MAX); }},
        {"remove bar", UiCommand::remove_bar(0, 1), E{E::RemoveBar{0, 1}},
         [](const ViewState& v) { EXPECT_EQ(v.selected_bar, 0u); }},
        {"remove bar 0", UiCommand::remove_bar(0, 0), E{E::RemoveBar{0, 0}},
         [](const ViewState& v) { EXPECT_EQ(v.selected_bar, 0u); }},
        {"tempo", UiCommand::set_tempo(0, 1, 96), E{E::SetTempo{96.0f, 0, 1}},
         [](const ViewState& v) { EXPECT_EQ(v.selected_bar, 1u); }},
        {"tempo cleared", UiCommand::set_tempo(0, 1, std::nullopt),
         E{E::SetTempo{std::nullopt, 0, 1}}},
        {"tie", UiCommand::toggle_tie(3), E{E::ToggleTie{3}}},
        {"unpaired tie", UiCommand::clear_unpaired_tie(3, 5), E{E::ToggleTie{3}}},
        {"note voice", UiCommand::set_note_voice(3, 2), E{E::SetVoice{3, 2}},
         [](const ViewState& v) { EXPECT_EQ(v.entry_voice, 2u); }},
        {"note staff", UiCommand::set_note_staff(3, 2), E{E::SetStaff{3, 2}},
         [](const ViewState& v) { EXPECT_EQ(v.entry_staff, 2u); }},
        {"meter", UiCommand::set_meter(0, 1, 3, 8), E{E::SetMeter{0, 1, 3, 8}},
         [](const ViewState& v) { EXPECT_EQ(v.selected_bar, 1u); }},
        {"key", UiCommand::set_key(0, 1, -3), E{E::SetKey{0, 1, -3}}},
        {"clef", UiCommand::set_clef(0, 1, 2, 1, 4, -1),
         E{E::SetClef{0, 1, 2, model::Clef{model::ClefSign::F, 4, -1}}},
         [](const ViewState& v) { EXPECT_EQ(v.selected_bar, 1u); }},
        {"clef with an unknown sign", UiCommand::set_clef(0, 1, 1, 9, 2, 0), std::nullopt},
        {"barline", UiCommand::set_barline(0, 1, 5), E{E::SetBarline{0, 1, 5}}},
        {"fix bar", UiCommand::fix_bar(0, 1), E{E::FixBar{0, 1}}},
        {"separate voices", UiCommand::separate_voices(0, 1), E{E::SeparateVoices{0, 1}},
         [](const ViewState& v) { EXPECT_EQ(v.selected_bar, 1u); }},
    };
    Rig r;
    r.install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view for each row, so a selection seen afterwards was made by that row's
        // command.
        r.app->view = ViewState{};
        r.run(c.command);
        // Taking the job also sets the session idle. Since no worker applies the edit, the score
        // stays the same for all rows.
        EXPECT_EQ(r.sent_edit(), c.sent);
        if (c.view) {
            c.view(r.app->view);
        }
    }
}

TEST(CommandDispatch, EditsAreDroppedWhileBusyOrWithoutADocument) {
    Rig r;
    // No document is installed yet at this point, so the edit has nothing to apply to.
    r.run(UiCommand::toggle_dot(3));
    EXPECT_FALSE(r.sent_edit().has_value());
    r.install();
    r.app->session.wait = 5;
    // A page preview leaves playing and locating possible, but an edit is dropped.
    r.app->session.job_kind = JobKind::PagePreview;
    r.run(UiCommand::add_bar(0, 1));
    EXPECT_FALSE(r.jobs->try_receive().has_value());
    EXPECT_EQ(r.app->view.selected_bar, 2u); // the view follows all the same
}

TEST(CommandDispatch, ALongerOrShorterNoteTakesTheNextWrittenLengthOrTellsWhyNot) {
    struct Case {
        const char* name;
        UiCommand command;
        std::optional<EditCommand> sent;
        std::string notice;
    };
    // Note 2 is a quarter of one division; the next length this score can write is a half, two
    // divisions, hence {2, 2}. Note 1 already fills its bar, note 2 can't go below one division,
    // and event 5 is a rest. These three send nothing and say why.
    const Case cases[] = {
        {"longer", UiCommand::set_duration(true, 2), E{E::SetDuration{2, 2}}, ""},
        {"longer at the longest", UiCommand::set_duration(true, 1), std::nullopt,
         "That is already the longest note this bar holds."},
        {"shorter at the shortest", UiCommand::set_duration(false, 2), std::nullopt,
         "That is already the shortest note this score can write."},
        {"a rest", UiCommand::set_duration(true, 5), std::nullopt,
         "That change does not fit this score: this is a rest. Select a note to edit"},
    };
    Rig r;
    r.install(whole_and_quarters());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A notice stays until it is cleared, so one from an earlier row could pass for this row's
        // answer.
        r.app->session.clear_notice();
        r.run(c.command);
        EXPECT_EQ(r.sent_edit(), c.sent);
        EXPECT_EQ(r.notice(), c.notice);
    }
}

TEST(CommandDispatch, UndoAndRedoReplayTheHistoryAndAnEmptyOneSendsNothing) {
    Rig r;
    r.install();
    // With both histories empty, neither command may send a job.
    r.run(UiCommand::undo());
    r.run(UiCommand::redo());
    EXPECT_FALSE(r.jobs->try_receive().has_value());

    // The history is filled by hand, because no worker runs an edit that would add to it.
    model::Correction applied;
    applied.note_id = 3;
    r.app->session.document->history.undo.push_back(applied);
    r.run(UiCommand::undo());
    // Undo sends the inverse of the recorded correction, while redo below sends the correction as
    // it was recorded.
    EXPECT_EQ(r.sent_edit(), (E{E::ReplayCorrection{applied.inverse()}}));
    r.app->session.document->history.redo.push_back(applied);
    r.run(UiCommand::redo());
    EXPECT_EQ(r.sent_edit(), (E{E::ReplayCorrection{applied}}));
}

TEST(CommandDispatch, ChoosingAVoiceChangesTheViewAndReVoicesOnlyForANewOne) {
    {
        Rig r;
        r.install();
        r.with_playback();
        // Voice 2 is the guitar, which the session already uses. The view takes the choice, but no
        // second program is loaded.
        r.app->session.voice = PlaybackVoice::Guitar;
        r.run(UiCommand::set_voice(2));
        EXPECT_EQ(r.app->view.voice, 2u);
        EXPECT_TRUE(r.fake.record->programs.size() == 1u); // only the rig's own load
    }
    {
        // No document: the voice is recorded and the running session re-voiced.
        Rig r;
        // A live engine shows what a bare command record would not: that the running sound really
        // took the new voice.
        auto engine = tavrin::app_testing::live_engine(8, true, false);
        r.fake = tavrin::app_testing::fake_session_on(engine);
        r.app->playback = std::move(r.fake.session);
        r.app->session.voice = PlaybackVoice::Piano;
        r.run(UiCommand::set_voice(4));
        EXPECT_EQ(r.app->view.voice, 4u);
        EXPECT_EQ(r.app->session.voice, PlaybackVoice::Flute);
        // The engine picks up the change when it renders a block, so the counter is read after
        // this call.
        tavrin::app_testing::render_engine_block(engine);
        EXPECT_EQ(engine.telemetry->generations.at(0).load(), 1u);
        EXPECT_TRUE(r.fake.record->programs.empty());
    }
    {
        // With a document the plan is loaded again where the clock stands.
        Rig r;
        r.install();
        r.with_playback();
        r.app->session.clock.elapsed_seconds = 1.0;
        r.run(UiCommand::set_voice(5));
        EXPECT_EQ(r.app->session.document->voice, PlaybackVoice::Synth);
        // The new plan is not ready when the command returns, so the test waits for it, at most 20
        // seconds.
        ASSERT_TRUE(r.app->await_playback_plan(std::chrono::seconds(20)));
        ASSERT_EQ(r.fake.record->programs.size(), 2u);
        // Entry 0 is the load made by `with_playback` and entry 1 the new voice. It starts at
        // frame 48000, the one second on the clock, so changing the voice does not lose the place.
        EXPECT_EQ(r.fake.record->programs[1].seek_frame, 48000u);
    }
}

TEST(CommandDispatch, RestoringTheWrittenTempoResetsTheTarget) {
    Rig r;
    r.install(engine_test::small_score(90.0f));
    // Moves both copies of the target, the session's and the view's, away from the written 90. The
    // command has to bring back the two together.
    r.app->session.set_target_bpm(150);
    r.app->view.target_bpm = 150;
    r.run(UiCommand::restore_written_tempo());
    EXPECT_EQ(r.app->view.target_bpm, 90u);
    EXPECT_EQ(r.app->session.target_bpm, 90u);
    EXPECT_TRUE(r.app->playback_rx.has_value()); // playback is prepared again
}

TEST(CommandDispatch, ViewAndSelectionCommandsSetTheirValues) {
    Rig r;
    r.install(whole_and_quarters());
    r.run(UiCommand::open_notices());
    r.run(UiCommand::open_playback_checks());
    r.run(UiCommand::set_studio_pane(true));
    r.run(UiCommand::set_pages_compare(true));
    EXPECT_TRUE(r.app->view.notices_open && r.app->view.checks_open && r.app->view.studio_open &&
                r.app->view.pages_compare);
    r.run(UiCommand::close_notices());
    r.run(UiCommand::close_playback_checks());
    EXPECT_FALSE(r.app->view.notices_open || r.app->view.checks_open);

    r.run(UiCommand::select_note(3));
    EXPECT_EQ(r.app->session.document->focus_note, 3u);
    // Selecting a note also takes the view to it: note 3 is in the second bar and in voice 2, so
    // both values follow.
    EXPECT_EQ(r.app->view.selected_bar, 1u);
    EXPECT_EQ(r.app->view.entry_voice, 2u);
    // No event has id 99, so there is no bar to show and the selected bar is cleared instead of
    // keeping the last one.
    r.run(UiCommand::select_note(99));
    EXPECT_EQ(r.app->view.selected_bar, std::nullopt);
    r.run(UiCommand::clear_selection());
    EXPECT_FALSE(r.app->session.document->focus_note.has_value());

    r.app->session.show_notice(
        tavrin_engine::domain::Notice{tavrin_engine::domain::Notice::Busy{}});
    r.run(UiCommand::dismiss_notice());
    EXPECT_FALSE(r.app->session.notice.has_value());
}

// A free-text finding in part 0 at a zero-based measure index, with no note, so locating it can
// depend on the bar alone.
Finding finding_in_bar(uint64_t measure, std::string message) {
    Finding finding;
    finding.notice = model::ScoreNotice::free_text(1, 0, std::move(message));
    finding.notice.part = 0;
    finding.notice.measure = measure;
    return finding;
}

TEST(CommandDispatch, ResolveDismissesAFindingAndReopenRestoresIt) {
    Rig r;
    r.install();
    r.app->session.findings = {finding_in_bar(0, "first"), finding_in_bar(1, "second")};
    // Dismissal is asked for the finding itself, not for its index; the index just picks the
    // finding from the list.
    const auto dismissed = [&](std::size_t i) {
        return r.app->session.is_finding_dismissed(r.app->session.findings[i]);
    };
    r.run(UiCommand::resolve_check(1));
    EXPECT_FALSE(dismissed(0));
    EXPECT_TRUE(dismissed(1));
    // There are two findings, so index 2 is past the end and must be ignored by both commands.
    r.run(UiCommand::resolve_check(2)); // past the count
    r.run(UiCommand::reopen_check(2));
    EXPECT_TRUE(dismissed(1));
    r.run(UiCommand::reopen_check(1));
    EXPECT_FALSE(dismissed(1));
    r.run(UiCommand::resolve_all_checks());
    EXPECT_TRUE(dismissed(0) && dismissed(1));
}

TEST(CommandDispatch, LocatingAFindingMovesToItsBarAndShowsItsPage) {
    Rig r;
    r.install();
    r.with_playback();
    r.app->session.page_set = three_pages();
    Finding on_page = finding_in_bar(1, "");
    // Replacing the notice also drops the part and measure set by the helper, which is why they
    // are filled in again below.
    on_page.notice = model::ScoreNotice::make(
        1, 0,
        model::ScoreNoticeKind{model::ScoreNoticeKind::Page{3, model::PageNote::free_text("x")}});
    on_page.notice.part = 0;
    on_page.notice.measure = 1;
    on_page.notice.note = 6;
    r.app->session.findings = {on_page};
    r.run(UiCommand::locate_finding(true, 0));
    EXPECT_EQ(r.app->view.selected_bar, 1u);
    EXPECT_EQ(r.app->session.document->focus_note, 6u);
    EXPECT_DOUBLE_EQ(r.app->session.clock.elapsed_seconds, 2.0);
    EXPECT_EQ(r.transport_kinds(),
              (std::vector<uint64_t>{TransportCommand::SEEK, TransportCommand::START}));
    // The notice counts pages from 1, so its page 3 is index 2. The page set and the page view
    // must agree on it.
    EXPECT_EQ(r.app->session.page_set->selected, 2u);
    EXPECT_EQ(r.app->page_view.page, 2u);

    r.fake.record->commands.clear();
    r.run(UiCommand::locate_finding(true, 1)); // past the count
    EXPECT_TRUE(r.fake.record->commands.empty());
}

TEST(CommandDispatch, LocatingAndGoingToBarsOfARepeatedScoreFindTheirPlayedPass) {
    // Bars 1-2 repeated, then bar 3, at two seconds a bar: played 1 2 1 2 3.
    model::Score score = engine_test::small_score(120.0f);
    // The two marks make five played bars out of three written ones. Span indexes 0 to 4 stand for
    // bars 1, 2, 1, 2, 3 and start at 0, 2, 4, 6 and 8 seconds.
    score.parts[0].bars[0].forward_repeat = true;
    score.parts[0].bars[1].backward_repeat = 2;
    model::Measure third = model::Measure::make("3", model::Attributes::defaults());
    third.events.push_back(model::Event::make_note(20, 0, 4, 1, 1, model::Pitch{4, 0, 4}));
    score.parts[0].bars.push_back(third);
    score.next_stable_note_id = 21;
    struct Case {
        const char* name;
        UiCommand command;
        double seconds;
    };
    // Findings name a written bar and go to its first pass. `go_to_bar` and `locate_check` take a
    // span index, so they can reach a second pass: span 3 is bar 2 again, at 6 seconds.
    const std::vector<Case> cases{
        {"a finding in bar 1 goes to its first pass", UiCommand::locate_finding(false, 0), 0.0},
        {"a finding in bar 2 goes to its first pass", UiCommand::locate_finding(false, 1), 2.0},
        {"a finding in bar 3 goes past both passes", UiCommand::locate_finding(false, 2), 8.0},
        {"the second pass of bar 2", UiCommand::go_to_bar(3), 6.0},
        {"the last played bar", UiCommand::go_to_bar(4), 8.0},
        {"the second pass of bar 1, from a check", UiCommand::locate_check(2, std::nullopt), 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.install(score);
        ASSERT_EQ(r.app->session.document->timeline.bar_spans.size(), 5u);
        r.with_playback();
        r.app->session.findings = {finding_in_bar(0, "a"), finding_in_bar(1, "b"),
                                   finding_in_bar(2, "c")};
        // A position no row expects, so the row that goes to 0.0 can't pass without moving.
        r.app->session.clock.elapsed_seconds = 99.0;
        r.run(c.command);
        EXPECT_DOUBLE_EQ(r.app->session.clock.elapsed_seconds, c.seconds);
        EXPECT_EQ(r.transport_kinds(), std::vector<uint64_t>{TransportCommand::SEEK});
    }
}

TEST(CommandDispatch, LocatingACheckComparesPagesOnlyWhenEverythingAgrees) {
    struct Case {
        const char* name;
        std::function<void(App&)> spoil;
        bool compared;
    };
    // The first row leaves the valid setup alone and each other row breaks one condition of it.
    // The "other files" row changes the third name although page index 1 is wanted, so the whole
    // list has to agree, not just the shown page.
    const std::vector<Case> cases = {
        {"all hold", [](App&) {}, true},
        {"no page set shown", [](App& a) { a.session.page_set.reset(); }, false},
        {"the span names no page",
         [](App& a) { a.session.document->bar_spans[1].source_page.reset(); }, false},
        {"not read from page files", [](App& a) { a.export_names.reset(); }, false},
        {"page past the recorded count", [](App& a) { a.export_names->page_count = 1; }, false},
        {"other files shown", [](App& a) { a.session.page_set->files[2] = "other.png"; }, false},
        {"the set does not hold the page",
         [](App& a) {
             a.session.document->bar_spans[1].source_page = 7;
             // Raised above page 7 so that the recorded count does not refuse first; what fails is
             // that the set holds just three pages.
             a.export_names->page_count = 9;
         },
         false},
    };
    Rig r;
    r.install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.app->view.pages_compare = false;
        r.app->session.clock = {};
        // Built anew for each row, since the rows remove or change it. It must come before
        // `export_names`, which copies its file list.
        r.app->session.page_set = three_pages();
        r.app->session.document->bar_spans[1].source_page = 1;
        r.app->export_names = ExportNames{r.app->session.page_set->files, 3};
        // An old follow position that must be gone afterwards in all rows, whether or not the
        // pages are compared. The playhead moves in all rows as well.
        r.app->view.follow.system = 4;
        c.spoil(*r.app);
        r.run(UiCommand::locate_check(1, 0));
        EXPECT_EQ(r.app->view.pages_compare, c.compared);
        EXPECT_EQ(r.app->view.follow, kestro_core::staff::FollowRecord{});
        EXPECT_DOUBLE_EQ(r.app->session.clock.elapsed_seconds, 2.0);
        if (c.compared) {
            EXPECT_EQ(r.app->session.page_set->selected, 1u);
        }
    }
}

TEST(CommandDispatch, StopReadingRequestsTheWorkersStopOnlyDuringARead) {
    Rig r;
    // With no read running, the stop must not be requested, or it could be left set for a later
    // read.
    r.run(UiCommand::stop_reading());
    EXPECT_FALSE(r.app->workers.stop.is_requested());
    r.app->session.wait = 3;
    // A waiting job alone could be any kind of work; the expected progress is what marks it as a
    // read that can be stopped.
    r.app->session.progress_expected = true;
    r.run(UiCommand::stop_reading());
    EXPECT_TRUE(r.app->workers.stop.is_requested());
    EXPECT_EQ(r.notice(), "Stopping after the page it is reading…");
}

} // namespace

} // namespace commands_test
