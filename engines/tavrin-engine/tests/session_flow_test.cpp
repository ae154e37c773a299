/*
 * Drives one DocumentSession through the life of a score: open, edit, undo, redo, save, MIDI
 * export and playback. For each step the session hands out a job id, run_job carries out the
 * matching EngineJob on the spot, and the outcome goes back to the session under that same id. The
 * session is a fixture member, so each step starts from the state the previous one left. That
 * makes the order binding: undo needs the edit, redo needs the undo, and the save is checked
 * against the redone edit.
 */
#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/session.hpp"

#include "engine_test_files.hpp"

#include <gtest/gtest.h>

namespace session_flow_test {

namespace {

using namespace tavrin_engine::domain;
using namespace engine_test;
using Job = EngineJob;
using Outcome = EngineJobOutcome;
namespace model = score_core::model;

class SessionFlow : public FileTest {
protected:
    // Sends the job with the session's ids and runs it here.
    Outcome run(uint64_t job_id, Job::Variant value) {
        Job job{std::move(value)};
        job.job_id = job_id;
        job.session_id = session.session_id;
        SilentProgress silent;
        // The job is moved away here, so the checks below compare with the argument and the
        // session, not with job. Both ids must come back unchanged, because the session matches an
        // outcome to its wait by job id.
        Outcome outcome = run_job(std::move(job), silent);
        EXPECT_EQ(outcome.job_id, job_id);
        EXPECT_EQ(outcome.session_id, session.session_id);
        return outcome;
    }
    // Undo and redo also pass through here, as ReplayCorrection commands. A failing ASSERT leaves
    // only this helper; the calling test goes on.
    void edit(EditCommand command) {
        const auto job = session.begin_job(JobKind::Edit);
        ASSERT_TRUE(job);
        Outcome outcome =
            run(*job, Job::Edit{std::move(command), session.document->score,
                                session.document->file_name, session.target_bpm, session.voice});
        auto* applied = std::get_if<Outcome::EditApplied>(&outcome.value);
        ASSERT_TRUE(applied);
        ASSERT_TRUE(session.apply_edit_result(*job, std::move(applied->correction),
                                              std::move(applied->document), applied->replayed));
        EXPECT_FALSE(session.wait);
        EXPECT_FALSE(session.notice);
    }
    void write(JobKind kind, Job::Variant value) {
        const auto job = session.begin_job(kind);
        ASSERT_TRUE(job);
        EXPECT_TRUE(std::holds_alternative<SessionView::Writing>(session.view_state().value));
        Outcome outcome = run(*job, std::move(value));
        auto* exported = std::get_if<Outcome::Exported>(&outcome.value);
        ASSERT_TRUE(exported) << outcome.value.index();
        // The wait has to end before the notice can be seen: while a write is awaited the view
        // stays Writing, whatever notice is set.
        session.finish_save(*job);
        session.show_notice(Notice{Notice::Saved{exported->display_name, {}}});
        EXPECT_FALSE(session.wait);
        EXPECT_TRUE(std::holds_alternative<SessionView::NoticeShown>(session.view_state().value));
    }

    DocumentSession session;
};

TEST_F(SessionFlow, OpenEditUndoRedoSaveExportAndPlay) {
    const uint64_t open = session.begin_open("sample");
    Outcome opened = run(open, Job::OpenSample{std::nullopt, session.voice});
    auto* document = std::get_if<Outcome::DocumentOpened>(&opened.value);
    ASSERT_TRUE(document);
    session.install_document(open, std::move(document->document));
    ASSERT_TRUE(session.document);
    EXPECT_TRUE(std::holds_alternative<OpenState::Showing>(session.open_state.value));
    EXPECT_EQ(session.clock, PlaybackClock{});
    EXPECT_EQ(session.cursor_position(), 0u);
    // Looks only in the first bar of the first part and skips rests; 0 means no note was found,
    // which the assertion below rejects.
    const auto first_note = [&]() -> uint64_t {
        for (const model::Event& event : session.document->score.parts[0].bars[0].events) {
            if (!event.is_rest()) {
                return event.stable_note_id;
            }
        }
        return 0;
    }();
    ASSERT_NE(first_note, 0u);
    // Held by value, because each applied edit installs a new document and a reference into the
    // old one would dangle.
    const model::Pitch written = session.document->find_note(first_note)->note->pitch;

    edit({EditCommand::ShiftSemitones{first_note, 2}});
    EXPECT_NE(session.document->find_note(first_note)->note->pitch, written);
    EXPECT_EQ(session.document->focus_note, first_note);
    EXPECT_TRUE(session.has_unsaved_changes());

    // Taking the step does not yet change the score; replaying it as an edit job does. Afterwards
    // the undo list is empty again, as it was on opening, so nothing counts as unsaved.
    const auto undo = session.take_undo_step();
    ASSERT_TRUE(undo);
    edit({EditCommand::ReplayCorrection{*undo}});
    EXPECT_EQ(session.document->find_note(first_note)->note->pitch, written);
    EXPECT_TRUE(session.document->history.undo.empty());
    EXPECT_EQ(session.document->history.redo.size(), 1u);
    EXPECT_FALSE(session.has_unsaved_changes());

    const auto redo = session.take_redo_step();
    ASSERT_TRUE(redo);
    edit({EditCommand::ReplayCorrection{*redo}});
    EXPECT_NE(session.document->find_note(first_note)->note->pitch, written);
    EXPECT_EQ(session.document->history.undo.size(), 1u);
    EXPECT_TRUE(session.has_unsaved_changes());

    const fs::path saved = folder / "fixed.musicxml";
    write(JobKind::SaveMusicXml,
          Job::SaveScore{session.document->score, saved, "fixed.musicxml",
                         ScoreSource{session.document->source_text, session.document->package}});
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_FALSE(session.has_unsaved_changes());
    // The saved mark is the undo history at the moment of saving, which is why undoing or redoing
    // past it changes the unsaved state.
    EXPECT_EQ(session.document->history.saved, session.document->history.undo);

    // Exporting MIDI must neither touch the MusicXML file nor alter the saved state.
    const std::string saved_text = read(saved);
    write(JobKind::WriteMidi, Job::ExportMidi{session.document->timeline, folder / "fixed.mid",
                                              "fixed.mid", PlaybackVoice::Piano});
    EXPECT_TRUE(fs::exists(folder / "fixed.mid"));
    EXPECT_EQ(read(saved), saved_text);
    EXPECT_FALSE(session.has_unsaved_changes());

    const uint64_t render = session.begin_job(JobKind::PreparePlayback).value();
    Outcome rendered =
        run(render, Job::RenderPlaybackAudio{session.document->timeline, 0, 1000, session.voice});
    auto* audio = std::get_if<Outcome::PlaybackAudioReady>(&rendered.value);
    ASSERT_TRUE(audio) << rendered.value.index();
    EXPECT_EQ(audio->speed_percent, 1000u);
    // The outcome still reports the requested 1000 percent; the session caps it at 400. The clock
    // follows the capped speed, so a score of 8 seconds would show a total of 2.
    session.begin_playback(render, audio->speed_percent, audio->voice, audio->start);
    EXPECT_FALSE(session.wait);
    EXPECT_FLOAT_EQ(session.document->speed, 4.0f);
    EXPECT_EQ(session.speed_percent, 400u);
    EXPECT_EQ(session.playback_clock().total_seconds,
              session.document->timeline.duration_seconds() / 4.0);
    EXPECT_TRUE(session.has_tempo_at_cursor());
    EXPECT_TRUE(session.tempo_caption("Piano"));
}

} // namespace

} // namespace session_flow_test
