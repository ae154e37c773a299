/*
 * Checks what the app does around one window frame: it polls its channels, draws into a draft copy
 * of the view, possibly in several passes, then commits the draft and runs the commands the
 * screens returned. The app runs on a scripted window with recording callables in place of its
 * real drawing, opening and command code, so a test sets up state or channel messages, runs a
 * frame, and reads the app and the record. Playback goes through fake sessions whose programs and
 * transport commands are kept for inspection. Plans are made on another thread, so tests wait for
 * them, or hold them at a gate to look at the time in between.
 */
#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/commands/dispatch.hpp"
#include "app_test_support.hpp"
#include "engine_test_scores.hpp"
#include "tavrin_app/testing/fake_output.hpp"
#include "ui/voice_dialog.hpp"
#include "ui/workspace/tempo_control.hpp"

#include "base_core/testing/threads.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace frame_transaction_test {

namespace {

using namespace tavrin::app;
using kestro_core::toolkit::Context;
using kestro_core::toolkit::DroppedFile;
using kestro_core::toolkit::FrameInput;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::Ui;
using synth_core::engine::TransportCommand;
using synth_core::instruments::piano::PianoBank;
using synth_core::instruments::piano::ResidentPianoBank;
using synth_core::playback::SourceProgram;
using tavrin::app_testing::FakeSession;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::Notice;
using tavrin_engine::domain::ScoreDocument;
namespace channel = sync_core::channel;

// The tag is cast without a check, so a test may use small numbers merely to tell commands apart
// where they are recorded and not carried out.
UiCommand command(uint8_t tag) {
    UiCommand c;
    c.tag = static_cast<UiTag>(tag);
    return c;
}

// The total is fixed at 10, so two values differ only by stage and by amount done.
ReadProgress progress(uint8_t stage, uint64_t done) {
    return ReadProgress::of(stage, done, 10);
}

// What the scripted window and the stand-in owners saw.
struct Record {
    // The screens of one pass: they may change the draft and return commands.
    std::function<std::vector<UiCommand>(Ui&, const App&, LogicalFrame&)> screens;
    // Commands in the order the app ran them. They are noted and have no effect, so a test that
    // needs the effect calls run_ui_command itself.
    std::vector<UiCommand> ran;
    // One entry for each call, also when the call brought no paths, so the size counts calls and
    // an empty entry means nothing was dropped.
    std::vector<std::vector<std::filesystem::path>> opened;
    int requests = 0;
    // One entry for each drawing pass, so a frame that is drawn twice adds two.
    std::vector<FrameDrawInputs> inputs;
    // The app's committed view as it stood during each pass, which shows whether a draft reached
    // it too early.
    std::vector<std::optional<ViewState>> committed_while_drawing;
};

// An `App` on a scripted window, its screens and owners recorded, its repaints counted.
struct Frames {
    app_test::TestPlace place;
    TestUi ui;
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<App> app;

    explicit Frames(std::optional<std::filesystem::path> startup = std::nullopt,
                    std::function<void(AppStartOptions&)> adjust = {}) {
        AppStartOptions options = place.options();
        // Jobs finish at once with an empty page preview that carries the job's own ids, so an
        // answer can be matched to its request without reading a file.
        options.runner = [](EngineJob job, tavrin_engine::domain::ProgressSink&) {
            EngineJobOutcome outcome;
            outcome.value = EngineJobOutcome::PagePreview{std::nullopt, job.job_id};
            outcome.job_id = job.job_id;
            outcome.session_id = job.session_id;
            return outcome;
        };
        // Every pass is recorded before the test's screens run, so the entries show the state the
        // app handed over and not what the screens then did to the draft. With no screens set, a
        // pass draws nothing and returns no commands.
        options.callables.draw_window = [record = record](Ui& ui, const App& app,
                                                          const FrameDrawInputs& inputs,
                                                          LogicalFrame& frame) {
            record->inputs.push_back(inputs);
            record->committed_while_drawing.push_back(app.view);
            return record->screens ? record->screens(ui, app, frame) : std::vector<UiCommand>{};
        };
        options.callables.run_command = [record = record](App&, const UiCommand& c) {
            record->ran.push_back(c);
        };
        options.callables.open_paths =
            [record = record](App&, std::vector<std::filesystem::path> paths, uint64_t count) {
                EXPECT_EQ(paths.size(), count);
                record->opened.push_back(std::move(paths));
            };
        // The app asks with no source when a close was requested; with a source it would mean
        // opening another score, which the tests here do not expect.
        options.callables.request_open = [record = record](App&, std::optional<OpenSource> s) {
            EXPECT_FALSE(s.has_value());
            ++record->requests;
        };
        // The bank thread runs to its end inside `create`, so its one repaint comes before
        // the counting starts; no output starts.
        options.sound.spawner =
            [](std::function<void()> body) -> std::expected<std::thread, std::error_code> {
            body();
            // The body has already run, but the caller is owed a thread to own, so it gets one
            // that ends immediately.
            return std::thread([] {});
        };
        // A null output stands for a machine without sound. Tests that need a session put a fake
        // one into the app or send it through a channel.
        options.sound.start_output = [](PlaybackVoice, const PianoBank&) {
            return std::unique_ptr<PlaybackOutput>();
        };
        // Runs after the defaults above, so a test can replace any of them before the app is
        // built.
        if (adjust) {
            adjust(options);
        }
        auto made = App::create(ui.ctx(), std::move(startup), std::move(options));
        EXPECT_TRUE(made.has_value());
        app = std::move(*made);
        // Installed only after creation, so repaints asked for while the app was being built are
        // not in the count.
        app->repaint.install_callable([repaints = repaints] { repaints->fetch_add(1); });
    }

    kestro_core::toolkit::FrameResult frame() {
        return ui.run([this](Ui& u) { app->ui(u); });
    }

    // For input the scripted window has no call for, such as several drops at once. It goes
    // straight to the context, so the time has to be filled in from the window to keep the clock
    // in step.
    kestro_core::toolkit::FrameResult frame_with(FrameInput input) {
        input.time = ui.time();
        return ui.ctx().run_frame(std::move(input), [this](Ui& u) { app->ui(u); });
    }

    // Worker ends the test holds: the progress and outcome senders.
    struct HeldEnds {
        channel::Sender<ReadProgress> progress;
        std::optional<channel::Sender<EngineJobOutcome>> outcomes;
    };
    // Takes the worker's side of the channels away from the app. While the result lives, the test
    // decides what arrives; once its outcome sender is dropped, the next frame finds the worker
    // gone.
    HeldEnds hold_worker_ends() {
        auto held = app_test::hold_worker_ends(*app); // the job receiver goes here
        return {std::move(held.progress), std::move(held.outcomes)};
    }

    // Goes through begin_open as a real open does, so the session accepts the document under the
    // job it expects. A failed assertion leaves only this helper, not the calling test. The score
    // has 2 bars and 8 notes, and its tempo is the base from which speeds and seek positions are
    // worked out below.
    void install_document(float tempo = 120.0f) {
        auto built = ScoreDocument::build(engine_test::small_score(tempo), "song.musicxml",
                                          std::nullopt, PlaybackVoice::Piano, 0);
        ASSERT_TRUE(built.has_value());
        app->session.install_document(app->session.begin_open("song.musicxml"),
                                      std::make_unique<ScoreDocument>(std::move(*built)));
        ASSERT_TRUE(app->session.document);
    }
};

TEST(FrameTransaction, ADiscardedPassCommitsNothingAndTheRerunKeepsItsDraft) {
    Frames f;
    auto ends = f.hold_worker_ends();
    f.app->session.progress_expected = true;
    // The draft starts without a value, so the first pass makes it 1 and the rerun makes it 2. A
    // result of 1 would mean that the rerun began from a fresh copy of the view and lost the first
    // pass's edits.
    f.record->screens = [&](Ui& ui, const App&, LogicalFrame& frame) {
        frame.draft->screen_slot_2 = frame.draft->screen_slot_2.value_or(0) + 1;
        if (ui.ctx().pass_index() == 0) {
            // Arrives after this frame's polling: it waits for the next frame.
            EXPECT_TRUE(ends.progress.try_send(progress(2, 5)).has_value());
            ui.ctx().request_discard("layout moved");
            return std::vector{command(1), command(2)};
        }
        // The rerun finds the commands of the discarded pass still queued. Command 9, which it
        // returns itself, is not among those run afterwards, so a click handled in both passes
        // does not act twice.
        EXPECT_EQ(frame.commands, (std::vector{command(1), command(2)}));
        return std::vector{command(9)};
    };
    const auto result = f.frame();
    EXPECT_EQ(result.passes, 2u);
    ASSERT_EQ(f.record->committed_while_drawing.size(), 2u);
    // During the rerun the committed view still lacks the value: the draft is written back only
    // once the whole frame is over.
    EXPECT_EQ(f.record->committed_while_drawing[1]->screen_slot_2, std::nullopt);
    EXPECT_EQ(f.app->view.screen_slot_2, 2u);
    EXPECT_EQ(f.record->ran, (std::vector{command(1), command(2)}));
    EXPECT_EQ(f.repaints->load(), 1);
    EXPECT_FALSE(f.app->frame.draft.has_value());
    EXPECT_TRUE(f.app->frame.commands.empty());
    // Polling happens before the first pass and is not repeated for the rerun, so the progress
    // sent in the middle of the frame is still in the channel.
    EXPECT_EQ(f.app->session.progress, std::nullopt);

    f.record->screens = {};
    f.frame();
    EXPECT_EQ(f.app->session.progress, progress(2, 5));
    EXPECT_EQ(f.record->ran.size(), 2u);
    EXPECT_EQ(f.repaints->load(), 1); // nothing differed and nothing was queued
}

TEST(FrameTransaction, BeginningAFrameCopiesTheViewOnlyOnTheFirstPass) {
    LogicalFrame frame;
    frame.commands = {command(4)};
    ViewState committed;
    committed.bar_query = "12";
    // Pass 1 is a rerun: the draft and the queued commands belong to the pass before it and must
    // be left alone, even though the draft here is empty. Pass 0 starts over, with a copy of the
    // view and no commands.
    App::begin_logical_frame(frame, 1, committed);
    EXPECT_FALSE(frame.draft.has_value());
    EXPECT_EQ(frame.commands, std::vector{command(4)});
    App::begin_logical_frame(frame, 0, committed);
    EXPECT_EQ(frame.draft, committed);
    EXPECT_TRUE(frame.commands.empty());
}

TEST(FrameTransaction, OnlyTheNewestUsefulProgressIsStored) {
    struct Case {
        const char* name;
        std::vector<ReadProgress> sent;
        bool expected;
        std::optional<ReadProgress> stored;
    };
    const ReadProgress before = progress(1, 1);
    // Only the last message counts. In the second case the last one has stage 0, which is not
    // stored, and the app does not fall back to the earlier (2, 3); the session keeps the (1, 1)
    // it had. When no progress is expected, what arrives is likewise not stored.
    const std::vector<Case> cases = {
        {"newest wins", {progress(1, 2), progress(2, 3)}, true, progress(2, 3)},
        {"preparing last", {progress(2, 3), progress(0, 0)}, true, before},
        {"nothing expected", {progress(2, 3)}, false, before},
        {"nothing sent", {}, true, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frames f;
        auto ends = f.hold_worker_ends();
        f.app->session.progress = before;
        f.app->session.progress_expected = c.expected;
        for (const ReadProgress& p : c.sent) {
            ASSERT_TRUE(ends.progress.try_send(p).has_value());
        }
        f.frame();
        EXPECT_EQ(f.app->session.progress, c.stored);
    }
}

TEST(FrameTransaction, TheBankReplacesTheOldOneOnceItArrives) {
    Frames f;
    auto [tx, rx] = channel::make_bounded<BankMessage>(1);
    f.app->bank_rx.emplace(std::move(rx));
    f.frame();
    EXPECT_TRUE(f.app->bank_rx.has_value()); // nothing yet
    EXPECT_EQ(f.app->bank.tag(), 0);
    // The channel holds one message, enough for the single bank that a loading thread delivers.
    // The tag goes from 0 to 1 when the resident bank is taken over, and the receiver is then
    // cleared because nothing more will come.
    ASSERT_TRUE(tx.try_send(std::make_unique<PianoBank>(ResidentPianoBank{})).has_value());
    f.frame();
    EXPECT_FALSE(f.app->bank_rx.has_value());
    EXPECT_EQ(f.app->bank.tag(), 1);

    auto [gone_tx, gone_rx] = channel::make_bounded<BankMessage>(1);
    // The sender goes without having sent anything. The bank in use must survive that, so the tag
    // stays 1.
    f.app->bank_rx.emplace(std::move(gone_rx));
    { auto dropped = std::move(gone_tx); }
    f.frame();
    EXPECT_TRUE(f.app->bank_rx.has_value()); // a closed channel keeps the receiver
    EXPECT_EQ(f.app->bank.tag(), 1);
}

TEST(FrameTransaction, ABankArrivingDuringAPianoSessionReVoicesIt) {
    struct Case {
        PlaybackVoice voice;
        bool revoiced;
    };
    // Both piano voices play from the bank and have to be voiced again when it changes. The guitar
    // does not use it, so its tracks must be left undisturbed.
    for (const Case c : {Case{PlaybackVoice::Piano, true}, Case{PlaybackVoice::SoftPiano, true},
                         Case{PlaybackVoice::Guitar, false}}) {
        Frames f;
        auto engine = tavrin::app_testing::live_engine(8, true, false);
        FakeSession fake = tavrin::app_testing::fake_session_on(engine);
        f.install_document();
        f.app->session.voice = c.voice;
        f.app->playback = std::move(fake.session);
        auto [tx, rx] = channel::make_bounded<BankMessage>(1);
        f.app->bank_rx.emplace(std::move(rx));
        // An empty bank: the piano voices then play their modelled piano.
        ASSERT_TRUE(tx.try_send(std::make_unique<PianoBank>()).has_value());
        f.frame();
        EXPECT_FALSE(f.app->bank_rx.has_value());
        // The engine is rendered by hand for one block so that it takes up what the frame sent
        // before the counters are read. Each of the 8 tracks then shows generation 1 if it was
        // voiced again and 0 if not.
        tavrin::app_testing::render_engine_block(engine);
        for (std::size_t track = 0; track < 8; ++track) {
            EXPECT_EQ(engine.telemetry->generations.at(track).load(), c.revoiced ? 1u : 0u)
                << int{playback_voice_byte(c.voice)} << " track " << track;
        }
        // The new voicing must not interrupt the sound: no stop, start or seek is sent, and the
        // same session stays in place.
        EXPECT_TRUE(fake.record->commands.empty()); // the output keeps running as it was
        EXPECT_FALSE(fake.record->dropped);
    }
}

TEST(FrameTransaction, AnArrivingSessionLoadsTheDocumentWhereTheClockStands) {
    struct Case {
        PlayRequest request;
        uint8_t play_request;
    };
    // What was asked while the output was still starting decides the loaded program's transport.
    // Keep means nobody asked for anything, and since a new session has nothing playing to
    // continue, it loads stopped.
    const Case cases[] = {{PlayRequest::Playing, SourceProgram::START},
                          {PlayRequest::Paused, SourceProgram::STOP},
                          {PlayRequest::Keep, SourceProgram::STOP}};
    for (const Case& c : cases) {
        Frames f;
        f.install_document();
        f.app->session.clock.elapsed_seconds = 0.5;
        f.app->play_request = c.request;
        FakeSession fake = tavrin::app_testing::fake_session();
        auto [tx, rx] = channel::make_bounded<SessionMessage>(1);
        f.app->playback_rx.emplace(std::move(rx));
        ASSERT_TRUE(tx.try_send(std::move(fake.session)).has_value());
        f.frame();
        EXPECT_FALSE(f.app->playback_rx.has_value());
        ASSERT_NE(f.app->playback, nullptr);
        // The request is used up when the session arrives. Left in place, it could act again on a
        // later load.
        EXPECT_EQ(f.app->play_request, PlayRequest::Keep);
        // The plan is made on another thread and the program is loaded once it is back, so the
        // record would be empty without this wait.
        ASSERT_TRUE(f.app->await_playback_plan(std::chrono::seconds(20)));
        ASSERT_EQ(fake.record->programs.size(), 1u);
        const SourceProgram& program = fake.record->programs[0];
        EXPECT_EQ(program.play_request, c.play_request);
        EXPECT_TRUE(program.seek_requested);
        // The clock stood at 0.5 s, and at 48000 frames a second that is frame 24000.
        EXPECT_EQ(program.seek_frame, 24000u);
        EXPECT_GT(f.app->session.clock.total_seconds, 1.0);
        EXPECT_FALSE(f.app->session.notice.has_value());
        f.frame();
        EXPECT_EQ(f.record->inputs.back().audio, AudioState::Running);
    }
}

TEST(FrameTransaction, NoSessionOrAGoneSoundThreadGivesNoticeSixAndNoDocumentDropsIt) {
    {
        Frames f;
        f.install_document();
        f.app->play_request = PlayRequest::Playing;
        auto [tx, rx] = channel::make_bounded<SessionMessage>(1);
        f.app->playback_rx.emplace(std::move(rx));
        // An empty channel that is still open means the output is starting, so the app keeps
        // waiting and remembers that the user wants to play.
        f.frame();
        EXPECT_TRUE(f.app->playback_rx.has_value()); // nothing yet
        EXPECT_EQ(f.app->play_request, PlayRequest::Playing);
        // A null session is the sound thread's answer that it found no output. The wait ends, the
        // play request is withdrawn so that it does not fire later, and the user is told.
        ASSERT_TRUE(tx.try_send(SessionMessage{}).has_value());
        f.frame();
        EXPECT_FALSE(f.app->playback_rx.has_value());
        EXPECT_EQ(f.app->playback, nullptr);
        EXPECT_EQ(f.app->play_request, PlayRequest::Keep);
        ASSERT_TRUE(f.app->session.notice.has_value());
        EXPECT_EQ(f.app->session.notice->number(), 6);
        EXPECT_EQ(f.app->session.notice->text(),
                  "No audio output is available. Connect headphones or speakers, then try again.");
    }
    {
        Frames f;
        f.install_document();
        auto [tx, rx] = channel::make_bounded<SessionMessage>(1);
        f.app->playback_rx.emplace(std::move(rx));
        { auto dropped = std::move(tx); }
        f.frame();
        EXPECT_FALSE(f.app->playback_rx.has_value());
        ASSERT_TRUE(f.app->session.notice.has_value());
        EXPECT_EQ(f.app->session.notice->number(), 6);
    }
    {
        Frames f; // no document: the session arrives and goes in the same frame
        FakeSession fake = tavrin::app_testing::fake_session();
        auto [tx, rx] = channel::make_bounded<SessionMessage>(1);
        f.app->playback_rx.emplace(std::move(rx));
        ASSERT_TRUE(tx.try_send(std::move(fake.session)).has_value());
        f.frame();
        EXPECT_EQ(f.app->playback, nullptr);
        // With no document there is nothing to play, so the session is released without a program.
        // That is not a failure the user needs to hear about, hence no notice.
        EXPECT_TRUE(fake.record->dropped);
        EXPECT_TRUE(fake.record->programs.empty());
        EXPECT_FALSE(f.app->session.notice.has_value());
    }
}

TEST(FrameTransaction, EachFrameReadsTheClockAndStopsAtTheEndOfPlay) {
    Frames f;
    f.install_document();
    FakeSession fake = tavrin::app_testing::fake_session();
    // The 10.0 is the length of the program in seconds, which the clock reports as its total
    // below.
    fake.session->load_program({}, false, 0.0, 10.0, true);
    f.app->playback = std::move(fake.session);
    fake.record->playing = true;
    // These are 508800 frames, or 10.6 s, which is past the end of a 10 s program. The clock is
    // held at 10.0 and play goes on, so sound that is still fading is not cut off.
    fake.record->frames_played = 48000 * 106 / 10;
    f.frame();
    EXPECT_EQ(f.app->session.clock, (tavrin_engine::domain::PlaybackClock{10.0, 10.0, 1}));
    EXPECT_TRUE(fake.record->commands.empty());
    // At 10.7 s the margin after the end is used up. The app stops the transport and goes back to
    // the start, so the clock shows 0 and the next play begins from the top.
    fake.record->frames_played = 48000 * 107 / 10;
    f.frame();
    EXPECT_EQ(f.app->session.clock, (tavrin_engine::domain::PlaybackClock{0.0, 10.0, 0}));
    EXPECT_EQ(fake.record->commands,
              (std::vector<TransportCommand>{TransportCommand::stop(), TransportCommand::seek(0)}));
    EXPECT_FALSE(fake.activity->active.load());

    // Without a document the session goes: stop without a seek, then the output.
    fake.record->commands.clear();
    // There is no position worth keeping without a document, so the transport is only stopped. The
    // stop comes before the session is destroyed, and the next frame does both.
    f.app->session.document.reset();
    f.frame();
    EXPECT_EQ(f.app->playback, nullptr);
    EXPECT_TRUE(fake.record->dropped);
    EXPECT_EQ(fake.record->commands, (std::vector<TransportCommand>{TransportCommand::stop()}));
}

TEST(FrameTransaction, TheStartUpPathOpensFirstThenDropsInOrderWithoutPathlessEntries) {
    Frames f("/scores/start.musicxml");
    FrameInput input;
    // The middle entry has a name but no path, as pasted content does. It cannot be opened from
    // disk and is left out without disturbing the order of the other two.
    input.dropped_files = {DroppedFile{"/scores/a.musicxml", "a.musicxml"},
                           DroppedFile{std::nullopt, "pasted"},
                           DroppedFile{"/scores/b.png", "b.png"}};
    f.frame_with(input);
    ASSERT_EQ(f.record->opened.size(), 2u);
    EXPECT_EQ(f.record->opened[0], std::vector<std::filesystem::path>{"/scores/start.musicxml"});
    EXPECT_EQ(f.record->opened[1],
              (std::vector<std::filesystem::path>{"/scores/a.musicxml", "/scores/b.png"}));
    // The path is cleared once it has been handed over, or each later frame would open the same
    // score again.
    EXPECT_EQ(f.app->startup_path, std::nullopt);
    f.frame(); // a frame without drops still asks, with nothing
    ASSERT_EQ(f.record->opened.size(), 3u);
    EXPECT_TRUE(f.record->opened[2].empty());
}

TEST(FrameTransaction, DropsAreIgnoredWhileAWindowOverTheMainOneIsOpen) {
    // Pointers to members let one loop set each flag in turn on an otherwise fresh view.
    const std::vector<std::pair<const char*, bool ViewState::*>> windows = {
        {"notices", &ViewState::notices_open},
        {"settings", &ViewState::settings_open},
        {"about", &ViewState::about_open},
        {"voice", &ViewState::voice_dialog_open},
    };
    for (const auto& [name, flag] : windows) {
        SCOPED_TRACE(name);
        Frames f;
        f.app->view.*flag = true;
        f.ui.drop_file("/scores/a.musicxml");
        f.frame();
        // The opening callable is not even called with an empty list, unlike in an ordinary frame
        // without drops.
        EXPECT_TRUE(f.record->opened.empty());
    }
}

TEST(FrameTransaction, TheDrawingGetsThePromptTextWhileARequestWaits) {
    struct Case {
        const char* name;
        // The outer optional says whether a request waits at all, the inner one what it would
        // open. An engaged outer value around an empty inner one is therefore a close, which must
        // not be confused with nothing waiting.
        std::optional<std::optional<OpenSource>> pending;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"nothing waits", std::nullopt, std::nullopt},
        {"a close", std::optional<OpenSource>{},
         "Close Tavrin? Your unsaved corrections will be lost."},
        {"an open", std::optional<OpenSource>{OpenSource{OpenSource::Sample{}}},
         "Open another score? Your unsaved corrections will be lost."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frames f;
        f.app->pending_request = c.pending;
        f.frame();
        ASSERT_FALSE(f.record->inputs.empty());
        EXPECT_EQ(f.record->inputs.back().prompt_text, c.text);
    }
}

TEST(FrameTransaction, ACloseWaitsForUnsavedCorrectionsAndWritesButNotForReads) {
    struct Case {
        const char* name;
        std::function<void(Frames&)> arrange;
        bool intercepted;
    };
    // Leaving a write unfinished or losing corrections costs the user something, so those cases
    // hold the close back. An open or a preview only reads and can be abandoned. A close that was
    // already confirmed goes through even with an export running, or the prompt would come back
    // without end.
    const std::vector<Case> cases = {
        {"nothing running", [](Frames&) {}, false},
        {"midi export", [](Frames& f) { f.app->session.begin_job(JobKind::WriteMidi); }, true},
        {"wav export", [](Frames& f) { f.app->session.begin_job(JobKind::WriteAudio); }, true},
        {"save", [](Frames& f) { f.app->session.begin_job(JobKind::SaveMusicXml); }, true},
        {"page preview", [](Frames& f) { f.app->session.begin_job(JobKind::PagePreview); }, false},
        {"open", [](Frames& f) { f.app->session.begin_open("next.musicxml"); }, false},
        {"unsaved corrections",
         [](Frames& f) {
             f.install_document();
             score_core::model::Correction pitch;
             pitch.note_id = 2;
             pitch.before.value = score_core::model::Pitch{0, 0, 4};
             pitch.after.value = score_core::model::Pitch{2, 0, 4};
             // The entry in the undo history is what makes the document count as having unsaved
             // corrections; the notes themselves are not changed here.
             f.app->session.document->history.undo.push_back(pitch);
         },
         true},
        {"confirmed close",
         [](Frames& f) {
             f.app->session.begin_job(JobKind::WriteAudio);
             f.app->close_confirmed = true;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frames f;
        c.arrange(f);
        f.ui.request_close();
        const auto result = f.frame();
        EXPECT_TRUE(result.close_requested);
        // The request is reported in both cases; cancelling it is what keeps the window open. A
        // held-back close is passed on once to the owner of the prompt, while a close that goes
        // through asks nothing.
        EXPECT_EQ(result.close_cancelled, c.intercepted);
        EXPECT_EQ(f.record->requests, c.intercepted ? 1 : 0);
    }
}

TEST(FrameTransaction, AGoneWorkerIsReplacedAndTheNextJobRunsOnTheNewOne) {
    Frames f;
    {
        auto ends = f.hold_worker_ends(); // dropped here: the outcome sender goes
    }
    f.app->open_job = f.app->session.begin_open("slow.musicxml");
    // The frame finds the outcome channel closed. The open job can no longer be answered, so it
    // and the wait are cleared, the user is told, and a new worker with new channels is started.
    f.frame();
    EXPECT_EQ(f.app->open_job, std::nullopt);
    EXPECT_EQ(f.app->session.wait, std::nullopt);
    ASSERT_TRUE(f.app->session.notice.has_value());
    EXPECT_EQ(f.app->session.notice->number(), 36);
    EXPECT_EQ(f.app->session.notice->text(),
              "That did not finish. Nothing you already opened was lost \u2014 try it again.");
    EXPECT_TRUE(base_core::testing::wait_until(
        [] { return base_core::testing::threads_named("tavrin-work") >= 1; }));

    // Only a worker that really runs can answer this. The fixture's runner returns the job's own
    // id, so the match below shows that the request reached the new thread and came back on the
    // new channel.
    f.app->request_page_preview({"pages.pdf", 0});
    ASSERT_TRUE(f.app->session.wait.has_value());
    auto answer = f.app->workers.outcomes.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->job_id, *f.app->session.wait);
}

TEST(FrameTransaction, WhenNoNewWorkerStartsTheOldChannelsStayAndTheNextSendFails) {
    Frames f;
    { auto ends = f.hold_worker_ends(); }
    f.app->thread_spawner =
        [](std::function<void()>) -> std::expected<std::thread, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    // The frame notices the lost worker as before, but the spawner refuses to start another. The
    // notice about the unfinished job must still be shown.
    f.app->open_job = f.app->session.begin_open("slow.musicxml");
    f.frame();
    EXPECT_EQ(f.app->session.notice->number(), 36);
    EXPECT_FALSE(f.app->workers.outcomes.try_receive().has_value());
    // The old job channel has no worker behind it.
    const std::optional<uint64_t> id = f.app->session.begin_job(JobKind::WriteMidi);
    ASSERT_TRUE(id.has_value());
    // The send fails at once instead of leaving the session waiting for an answer that cannot
    // come. Notice 34 takes the place of 36 because it concerns what the user has just tried.
    f.app->send_job(make_job(EngineJob::LoadPagePreview{"page.png", 0, 0}, *id));
    ASSERT_TRUE(f.app->session.notice.has_value());
    EXPECT_EQ(f.app->session.notice->number(), 34);
    // The next frames try again for a worker but leave that notice in place.
    f.frame();
    EXPECT_EQ(f.app->session.notice->number(), 34);
}

TEST(FrameTransaction, ATempoChangeReachesTheSessionUnlessItWasOutOfRange) {
    Frames f;
    f.install_document(120.0f);
    f.record->screens = [](Ui&, const App&, LogicalFrame& frame) {
        frame.draft->target_bpm = 90;
        return std::vector<UiCommand>{};
    };
    f.frame();
    EXPECT_EQ(f.app->session.target_bpm, 90u);
    EXPECT_EQ(f.app->view.target_bpm, 90u);
    // The score is written at 120 BPM, so a target of 90 plays it at 90 / 120 = 0.75 of its speed.
    EXPECT_FLOAT_EQ(f.app->session.document->speed, 0.75f);
    // One repaint for the change, one from the sound thread that the reload started, as no
    // session exists yet.
    EXPECT_TRUE(f.app->playback_rx.has_value());
    EXPECT_EQ(f.repaints->load(), 2);

    // A value past the session's range settles on the range's end; no repaint follows.
    f.record->screens = [](Ui&, const App&, LogicalFrame& frame) {
        frame.draft->target_bpm = 400;
        return std::vector<UiCommand>{};
    };
    f.frame();
    // The session limits the 400 to 240 and the view takes the limited value back. If the view
    // kept 400, the two would differ in each later frame and the change would be applied over and
    // over.
    EXPECT_EQ(f.app->session.target_bpm, 240u);
    EXPECT_EQ(f.app->view.target_bpm, 240u);
    f.record->screens = {};
    // Counted only after the change has settled, so that two idle frames can show that no repaint
    // keeps triggering the next one.
    const int repaints = f.repaints->load();
    f.frame();
    f.frame();
    EXPECT_EQ(f.repaints->load(), repaints);
}

// A planning thread the test lets through one plan at a time: each plan waits at the gate
// until the test opens it for that plan, then plans with the engine.
struct PlanGate {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t started = 0;
    uint64_t allowed = 0;

    // The returned function shares ownership of the gate, so a plan still held there can finish
    // even if the test has let go of its own pointer.
    static JobRunner runner(std::shared_ptr<PlanGate> gate) {
        return [gate](EngineJob job, tavrin_engine::domain::ProgressSink& sink) {
            {
                std::unique_lock held(gate->lock);
                // Plans are numbered from 1 in order of arrival, and plan n passes once at least n
                // are allowed. The lock is released before the planning itself, so the test can
                // use the gate meanwhile.
                const uint64_t mine = ++gate->started;
                gate->changed.notify_all();
                gate->changed.wait(held, [&] { return gate->allowed >= mine; });
            }
            return tavrin_engine::domain::run_job(std::move(job), sink);
        };
    }
    // Waits (never for ever) until `count` plans have reached the gate.
    bool reached(uint64_t count) {
        std::unique_lock held(lock);
        return changed.wait_for(held, std::chrono::seconds(20), [&] { return started >= count; });
    }
    void let_through(uint64_t count) {
        {
            const std::lock_guard held(lock);
            // This is a total and not an increment: 2 lets through the first and the second plan,
            // whether or not the first has passed already.
            allowed = count;
        }
        changed.notify_all();
    }
};

// An app with a document open, a fake session, and its plans held at a gate.
struct GatedPlans {
    // Declared before the app because the app's options copy this pointer while the members are
    // being initialised.
    std::shared_ptr<PlanGate> gate = std::make_shared<PlanGate>();
    Frames f{std::nullopt, [gate = gate](AppStartOptions& options) {
                 options.plan_runner = PlanGate::runner(gate);
             }};
    FakeSession fake = tavrin::app_testing::fake_session();

    GatedPlans() {
        f.install_document();
        f.app->playback = std::move(fake.session);
    }
    // The body runs before the members are destroyed, so a waiting plan is released before the app
    // goes and its thread is not left blocked. The number only has to exceed the plans a test can
    // start.
    ~GatedPlans() { gate->let_through(1000); } // a held plan ends with the test
};

TEST(FrameTransaction, PlanningRunsOffTheWindowThreadAndItsTransportWaitsForIt) {
    using tavrin::ui::UiTag;
    // What the user does while the plan of a just-opened score runs, and what the loaded
    // program then asks of the transport.
    struct Case {
        const char* name;
        std::vector<UiTag> during;
        uint8_t play_request;
        uint64_t seek_frame;
    };
    // The last request before the plan is ready wins: a pause or a stop after play leaves the
    // program stopped. Going to the second bar moves the start to 96000 frames, which is 2 s at
    // 48000 a second, the length of a four-beat bar at 120 BPM.
    const Case cases[] = {
        {"nothing", {}, SourceProgram::STOP, 0},
        {"play", {UiTag::Play}, SourceProgram::START, 0},
        {"play then pause", {UiTag::Play, UiTag::Pause}, SourceProgram::STOP, 0},
        {"play then stop", {UiTag::Play, UiTag::Stop}, SourceProgram::STOP, 0},
        {"bar 2 then play", {UiTag::GoToBar, UiTag::Play}, SourceProgram::START, 96000},
    };
    for (const Case& c : cases) {
        GatedPlans g;
        App& app = *g.f.app;
        app.prepare_playback(true, 0.0, PlayRequest::Paused); // as an open does
        ASSERT_TRUE(g.gate->reached(1)) << c.name;
        // The plan is held on its thread: frames run and return, and commands are taken.
        for (UiTag tag : c.during) {
            // GoToBar goes to the second played bar.
            const UiCommand step = tag == UiTag::GoToBar ? UiCommand::go_to_bar(1)
                                                         : command(static_cast<uint8_t>(tag));
            // Called directly, because the fixture's own command callable would only note the
            // command and leave the transport request unchanged.
            run_ui_command(app, step);
            g.f.frame();
        }
        g.f.frame();
        EXPECT_TRUE(g.fake.record->programs.empty()) << c.name;
        // Other transport commands may be sent meanwhile, but a start would play before any
        // program is loaded.
        for (const TransportCommand& sent : g.fake.record->commands) {
            EXPECT_NE(sent.kind, TransportCommand::START) << c.name; // nothing plays yet
        }
        ASSERT_TRUE(app.plan_wait.has_value()) << c.name;

        g.gate->let_through(1);
        ASSERT_TRUE(app.await_playback_plan(std::chrono::seconds(20))) << c.name;
        EXPECT_FALSE(app.plan_wait.has_value()) << c.name;
        ASSERT_EQ(g.fake.record->programs.size(), 1u) << c.name;
        const SourceProgram& program = g.fake.record->programs[0];
        EXPECT_EQ(program.play_request, c.play_request) << c.name;
        EXPECT_TRUE(program.seek_requested) << c.name;
        EXPECT_EQ(program.seek_frame, c.seek_frame) << c.name;
        EXPECT_FALSE(program.tracks[0].notes.empty()) << c.name;
        EXPECT_EQ(g.fake.activity->active.load(), c.play_request == SourceProgram::START) << c.name;
        EXPECT_GT(app.session.clock.total_seconds, 1.0) << c.name;
    }
}

TEST(FrameTransaction, APlanNoLongerAwaitedIsDropped) {
    // Superseded by a newer plan: only the newer one loads, with the play asked of the
    // older one.
    {
        GatedPlans g;
        App& app = *g.f.app;
        app.prepare_playback(true, 0.0, PlayRequest::Playing);
        ASSERT_TRUE(g.gate->reached(1));
        // The length at the written tempo, planned directly with a speed of 1, serves as the
        // measure for the program that is loaded in the end.
        const double at_120 = tavrin_engine::domain::plan_playback(app.session.document->timeline,
                                                                   1.0f, 48000, app.session.voice)
                                  .seconds;
        app.session.set_target_bpm(60);
        // Session and view get the same target, as a committed frame leaves them, so the next
        // frame sees no further tempo change and asks for no third plan.
        app.view.target_bpm = 60;
        // Keep does not cancel the play asked of the first plan; it is carried over, which is why
        // the program loaded below starts.
        app.prepare_playback(false, 0.0, PlayRequest::Keep);
        g.gate->let_through(1);
        // Plans run one after another on a single thread, so the second can reach the gate only
        // after the first has finished. Without this wait the frame could run before there is an
        // answer to drop.
        ASSERT_TRUE(g.gate->reached(2)); // the first plan has answered
        g.f.frame();                     // and is dropped here
        EXPECT_TRUE(g.fake.record->programs.empty());
        g.gate->let_through(2);
        ASSERT_TRUE(app.await_playback_plan(std::chrono::seconds(20)));
        ASSERT_EQ(g.fake.record->programs.size(), 1u);
        EXPECT_EQ(g.fake.record->programs[0].play_request, SourceProgram::START);
        // Half the tempo gives twice the length, which shows that the plan for 60 BPM was loaded
        // and not the one for 120.
        EXPECT_NEAR(app.session.clock.total_seconds, 2.0 * at_120, 0.01);
    }
    // The document closed meanwhile: nothing loads, and the session goes.
    {
        GatedPlans g;
        App& app = *g.f.app;
        app.prepare_playback(true, 0.0, PlayRequest::Playing);
        ASSERT_TRUE(g.gate->reached(1));
        app.session.document.reset();
        g.f.frame();
        EXPECT_EQ(app.playback, nullptr);
        g.gate->let_through(1);
        // The wait succeeds although nothing is loaded: it reports that no plan is outstanding any
        // more, not that a program has arrived.
        EXPECT_TRUE(app.await_playback_plan(std::chrono::seconds(20)));
        EXPECT_FALSE(app.plan_wait.has_value());
        EXPECT_TRUE(g.fake.record->programs.empty());
        EXPECT_TRUE(g.fake.record->dropped);
    }
}

TEST(FrameTransaction, ATempoChangeReloadsThePlayingProgramWhereTheClockStands) {
    Frames f;
    f.install_document(120.0f);
    FakeSession fake = tavrin::app_testing::fake_session();
    f.app->playback = std::move(fake.session);
    f.app->prepare_playback(true, 0.0, PlayRequest::Playing);
    ASSERT_TRUE(f.app->await_playback_plan(std::chrono::seconds(20)));
    ASSERT_EQ(fake.record->programs.size(), 1u);
    const double seconds_at_120 = f.app->session.clock.total_seconds;
    fake.record->playing = true;
    fake.record->frames_played = 48000; // 1 s played
    // This frame moves the clock to the played position. The reload takes its place from the
    // clock, so it would seek to 0 without it.
    f.frame();
    EXPECT_DOUBLE_EQ(f.app->session.clock.elapsed_seconds, 1.0);

    f.record->screens = [](Ui&, const App&, LogicalFrame& frame) {
        frame.draft->target_bpm = 60;
        return std::vector<UiCommand>{};
    };
    f.frame();
    ASSERT_TRUE(f.app->await_playback_plan(std::chrono::seconds(20)));
    ASSERT_EQ(fake.record->programs.size(), 2u);
    const SourceProgram& reloaded = fake.record->programs[1];
    EXPECT_TRUE(reloaded.seek_requested);
    // The same place in the score: 1 s at 120 BPM is 2 s at 60.
    EXPECT_EQ(reloaded.seek_frame, 96000u);
    // The program is swapped under a running transport, so it asks for no start or stop and the
    // music simply goes on.
    EXPECT_EQ(reloaded.play_request, SourceProgram::UNCHANGED);
    EXPECT_NEAR(f.app->session.clock.total_seconds, 2.0 * seconds_at_120, 0.01);
}

TEST(FrameTransaction, TheTempoFieldsStepReachesTheSessionAfterTheFrame) {
    Frames f;
    f.install_document(120.0f);
    std::vector<uint32_t> session_target_while_drawing;
    f.record->screens = [&](Ui& ui, const App& app, LogicalFrame& frame) {
        session_target_while_drawing.push_back(app.session.target_bpm);
        std::vector<UiCommand> commands;
        tavrin::ui::workspace::show_tempo_control(ui, app.session, *frame.draft, commands);
        return commands;
    };
    // Looks the field up afresh on each call and returns a copy, since both its text and the list
    // of nodes can change with every frame.
    const auto shown = [&]() -> std::optional<kestro_core::toolkit::AccessNode> {
        for (const auto& n : f.ui.ctx().accessibility_nodes()) {
            if (n.info.type == kestro_core::toolkit::WidgetType::DragValue) {
                return n;
            }
        }
        return std::nullopt;
    };
    f.frame();
    ASSERT_TRUE(shown().has_value());
    EXPECT_EQ(shown()->info.current_text_value, "120 BPM");
    const kestro_core::toolkit::Rect value = shown()->rect;
    // The point lies 13 units to the right of the number, on the step button beside it. The click
    // is spread over several frames, so the test runs a few before looking at the result.
    f.ui.click({value.max.x + 13.0f, value.center().y});
    for (int i = 0; i < 4; ++i) {
        f.frame();
    }
    // Drawn against the old target; applied after the frame; shown from the next pass on.
    EXPECT_EQ(session_target_while_drawing.front(), 120u);
    EXPECT_EQ(f.app->session.target_bpm, 124u);
    EXPECT_EQ(f.app->view.target_bpm, 124u);
    EXPECT_EQ(shown()->info.current_text_value, "124 BPM");
}

TEST(FrameTransaction, AChosenVoiceIsRunAfterTheFrame) {
    Frames f;
    f.app->view.voice_dialog_open = true;
    f.record->screens = [&](Ui& ui, const App&, LogicalFrame& frame) {
        std::vector<UiCommand> commands;
        tavrin::ui::show_voice_dialog(ui.ctx(), *frame.draft, commands);
        return commands;
    };
    // The dialog gets two frames to appear and settle before the position of its entry is read.
    f.frame();
    f.frame();
    const kestro_core::toolkit::AccessNode* synth = nullptr;
    for (const auto& n : f.ui.ctx().accessibility_nodes()) {
        if (n.info.label == "Synth") {
            synth = &n;
        }
    }
    ASSERT_NE(synth, nullptr);
    // The position is taken before more frames run, so the pointer into the node list is not used
    // again after that.
    const kestro_core::toolkit::Vec2 at = synth->rect.center();
    f.ui.move_pointer(at);
    f.frame();
    f.ui.click(at);
    for (int i = 0; i < 4; ++i) {
        f.frame();
    }
    // Voices are numbered in the order of their labels from 0, so Synth is 5. The command appears
    // once, although the screens ran in several frames, and choosing also closes the dialog.
    EXPECT_EQ(f.record->ran, std::vector<UiCommand>{tavrin::ui::UiCommand::set_voice(5)});
    EXPECT_FALSE(f.app->view.voice_dialog_open);
}

// Gives an empty text when the file cannot be opened, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FrameTransaction, AnAppearanceChangeIsSavedOnceAndAFailedSaveIsNotRetried) {
    // Sets the same value in each pass, as a screen does that keeps showing the chosen option.
    // Saving must therefore depend on a difference from the last saved value and not on the draft
    // having been written to.
    const auto light = [](Ui&, const App&, LogicalFrame& frame) {
        frame.draft->appearance = Appearance::Light;
        return std::vector<UiCommand>{};
    };
    {
        Frames f;
        f.record->screens = light;
        f.frame();
        const auto file = f.place.folder / "config" / "tavrin" / "preferences.txt";
        EXPECT_EQ(read_text(file), "appearance=light\n");
        EXPECT_TRUE(f.app->view.preferences_saved);
        EXPECT_EQ(f.app->saved_appearance, Appearance::Light);
        // Removing the file makes a second save visible: it would have to create the file again.
        std::filesystem::remove(file);
        f.frame();
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    {
        Frames f;
        const auto file = f.place.folder / "config" / "tavrin" / "preferences.txt";
        // A directory at the file's own path makes the save fail whatever the user's rights are.
        std::filesystem::create_directories(file);
        f.record->screens = light;
        f.frame();
        EXPECT_FALSE(f.app->view.preferences_saved);
        ASSERT_TRUE(f.app->session.notice.has_value());
        EXPECT_EQ(f.app->session.notice->number(), 14);
        // The obstacle is gone, so another attempt would now succeed. That none is made shows that
        // a failed appearance is not tried again in each frame, which would bring the notice back
        // as soon as the user dismissed it.
        std::filesystem::remove(file);
        f.app->session.clear_notice();
        f.frame();
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(f.app->session.notice.has_value());
        EXPECT_FALSE(f.app->view.preferences_saved);
    }
}

TEST(FrameTransaction, TheDrawingGetsTheSoundStateAndTheTempoCaption) {
    Frames f;
    f.frame();
    ASSERT_EQ(f.record->inputs.size(), 1u);
    EXPECT_EQ(f.record->inputs[0].audio, AudioState::Off);
    // The enumerators' numbers are checked as well as their names, so reordering them does not go
    // unnoticed.
    EXPECT_EQ(static_cast<int>(f.record->inputs[0].audio), 2);
    EXPECT_EQ(f.record->inputs[0].tempo_caption, "");
    EXPECT_EQ(f.record->inputs[0].prompt_text, std::nullopt);

    // The sender stays alive to the end of the test. If it went, the frame would take the output
    // for missing and the state would not be Starting.
    auto [tx, rx] = channel::make_bounded<SessionMessage>(1);
    f.app->playback_rx.emplace(std::move(rx));
    f.install_document(120.0f);
    f.frame();
    EXPECT_EQ(f.record->inputs[1].audio, AudioState::Starting);
    EXPECT_EQ(static_cast<int>(f.record->inputs[1].audio), 0);
    EXPECT_EQ(f.record->inputs[1].tempo_caption, "Piano \u00b7 120 BPM");
}

TEST(FrameTransaction, TheDrawingGetsTheFooterStatus) {
    Frames f;
    f.frame();
    EXPECT_EQ(f.record->inputs.back().footer_status, "");
    auto [tx, rx] = channel::make_bounded<SessionMessage>(1);
    f.app->playback_rx.emplace(std::move(rx));
    f.install_document(120.0f);
    f.frame();
    // The sound state comes first, then the size of the score. Without a document and without a
    // starting output, as in the frame above, the line is empty.
    EXPECT_EQ(f.record->inputs.back().footer_status,
              "Starting audio output\u2026 \u00b7 2 bars \u00b7 8 notes");
}

TEST(AppCatalog, VoiceLabelsAndPromptsHaveTheirEnglishTexts) {
    TestUi ui;
    const auto catalog = app_catalog(ui.ctx());
    // The order is that of the voice numbers, which commands and the voice dialog use too, so a
    // label in the wrong place would name a different instrument than the one that plays.
    const char* labels[] = {"Piano", "Soft piano", "Guitar", "Plucked string", "Flute", "Synth"};
    for (uint64_t voice = 0; voice < 6; ++voice) {
        EXPECT_EQ(catalog.text(voice_label_key(voice)), labels[voice]);
    }
    // A number past the last voice gives an empty key and not the label of some other voice.
    EXPECT_EQ(voice_label_key(6), "");
    EXPECT_EQ(catalog.text("edit.close_score"),
              "Close Tavrin? Your unsaved corrections will be lost.");
    EXPECT_EQ(catalog.text("edit.open_score"),
              "Open another score? Your unsaved corrections will be lost.");
}

} // namespace

} // namespace frame_transaction_test
