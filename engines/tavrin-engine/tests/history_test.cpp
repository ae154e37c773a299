/*
 * Follows corrections through a document session: how they are recorded, undone, redone, marked as
 * saved and refused. The fixture opens a small score, and each edit then begins a job, runs the
 * command on the session's score and hands the result back under that job. Undo and redo take the
 * same road, but first take a step from the history, which the returned correction has to match.
 * The remaining tests cover the history on its own and the findings, whose dismissals are kept by
 * key.
 */
#include "tavrin_engine/domain/edit.hpp"
#include "tavrin_engine/domain/session.hpp"

#include "engine_test_scores.hpp"

#include <gtest/gtest.h>

namespace history_test {

namespace {

using namespace tavrin_engine::domain;
using namespace engine_test;
namespace model = score_core::model;

// A failed build is recorded and an empty document returned, so the calling test goes on without
// reading a missing value.
std::unique_ptr<ScoreDocument> make_document(model::Score score) {
    auto built = ScoreDocument::build(std::move(score), "song.musicxml", std::nullopt,
                                      PlaybackVoice::Piano, 0);
    EXPECT_TRUE(built);
    return std::make_unique<ScoreDocument>(built ? std::move(*built) : ScoreDocument{});
}

// A score whose first bar is a beat short, so that proofreading finds something.
model::Score short_bar_score() {
    model::Score score = small_score();
    score.parts[0].bars[0].events.pop_back();
    return score;
}

class History : public ::testing::Test {
protected:
    void SetUp() override {
        session.install_document(session.begin_open("song.musicxml"), make_document(small_score()));
    }

    // Runs the command as an edit job of the session and applies its result.
    bool edit(EditCommand command, bool replayed = false) {
        const auto job = session.begin_job(JobKind::Edit);
        EXPECT_TRUE(job);
        EditResult result =
            run_edit(std::move(command), session.document->score, session.document->file_name,
                     std::nullopt, PlaybackVoice::Piano);
        EXPECT_TRUE(result);
        if (!job || !result) {
            return false;
        }
        // The replayed flag decides what becomes of the correction: false records it as a new undo
        // step, true has it checked against the pending one.
        return session.apply_edit_result(
            *job, result->correction, std::make_unique<ScoreDocument>(std::move(result->document)),
            replayed);
    }
    // Takes the result of take_undo_step or take_redo_step directly, so an empty history shows up
    // as a failure here and no edit is run.
    bool replay(std::optional<model::Correction> correction) {
        EXPECT_TRUE(correction);
        return correction && edit({EditCommand::ReplayCorrection{*correction}}, true);
    }
    // No file is written: finishing a SaveMusicXml job is enough to mark the present undo list as
    // saved.
    void save() {
        const auto job = session.begin_job(JobKind::SaveMusicXml);
        ASSERT_TRUE(job);
        session.finish_save(*job);
    }
    const CorrectionHistory& history() const { return session.document->history; }

    DocumentSession session;
};

TEST_F(History, UndoAndRedoReplayCorrections) {
    ASSERT_TRUE(edit({EditCommand::ShiftSemitones{2, 3}}));
    ASSERT_EQ(history().undo.size(), 1u);
    const model::Correction shifted = history().undo.back();
    EXPECT_EQ(session.document->focus_note, 2u);
    EXPECT_TRUE(session.has_unsaved_changes());

    ASSERT_TRUE(replay(session.take_undo_step()));
    EXPECT_TRUE(history().undo.empty());
    // Redo holds the correction as it was first made, not the inverse that was just replayed.
    EXPECT_EQ(history().redo, std::vector{shifted});
    // The undo list is empty again, as it was when the file was opened, so the document counts as
    // unchanged.
    EXPECT_FALSE(session.has_unsaved_changes());

    ASSERT_TRUE(replay(session.take_redo_step()));
    EXPECT_EQ(history().undo, std::vector{shifted});
    EXPECT_TRUE(history().redo.empty());
    EXPECT_TRUE(session.has_unsaved_changes());
    // With nothing to redo, the call returns nothing and must not leave a step pending either.
    EXPECT_FALSE(session.take_redo_step());
    EXPECT_EQ(session.pending_step, HistoryStep::None);
}

TEST_F(History, SavingMarksTheUndoListAsSaved) {
    ASSERT_TRUE(edit({EditCommand::ShiftSemitones{2, 3}}));
    save();
    EXPECT_FALSE(session.has_unsaved_changes());
    // The saved state has one undo step. Going back to none differs from it and counts as unsaved,
    // and the redo reaches the saved state again.
    ASSERT_TRUE(replay(session.take_undo_step()));
    EXPECT_TRUE(session.has_unsaved_changes());
    ASSERT_TRUE(replay(session.take_redo_step()));
    EXPECT_FALSE(session.has_unsaved_changes());
    // A MIDI export is no save.
    ASSERT_TRUE(edit({EditCommand::ShiftSemitones{3, 1}}));
    session.finish_save(*session.begin_job(JobKind::WriteMidi));
    EXPECT_TRUE(session.has_unsaved_changes());
}

TEST_F(History, AReplayThatIsNotTheExpectedStepChangesNothing) {
    ASSERT_TRUE(edit({EditCommand::ShiftSemitones{2, 3}}));
    const CorrectionHistory kept = history();
    // The address is kept to show that a refused result leaves the very same document object in
    // place, not an equal copy.
    const ScoreDocument* shown = session.document.get();

    // An undo is pending, but the job applied a change of another note.
    ASSERT_TRUE(session.take_undo_step());
    // The pending step expects note 2 to go back, but this correction moves note 3. The result is
    // refused, the history keeps its entry because taking a step does not move it, and the pending
    // step is cleared.
    EXPECT_FALSE(edit({EditCommand::ShiftSemitones{3, -3}}, true));
    EXPECT_EQ(session.notice, Notice{Notice::ChangeFailed{}});
    EXPECT_EQ(session.document.get(), shown);
    EXPECT_EQ(history(), kept);
    EXPECT_EQ(session.pending_step, HistoryStep::None);

    // A replayed result when no step is pending.
    session.clear_notice();
    // This correction would be the right inverse for note 2. It is refused because no step was
    // taken beforehand.
    EXPECT_FALSE(edit({EditCommand::ShiftSemitones{2, -3}}, true));
    EXPECT_EQ(session.notice, Notice{Notice::ChangeFailed{}});
    EXPECT_EQ(session.document.get(), shown);
    EXPECT_EQ(history(), kept);
}

TEST(HistorySteps, ConfirmOnlyTheExpectedCorrection) {
    model::Correction pitch;
    pitch.note_id = 4;
    pitch.before.value = model::Pitch{0, 0, 4};
    pitch.after.value = model::Pitch{2, 0, 4};
    CorrectionHistory history;
    // Undo on an empty history has nothing to compare with, so even a well-formed inverse is
    // refused.
    EXPECT_FALSE(history.confirm_step(HistoryStep::Undo, pitch.inverse()));
    history.record(pitch);
    history.redo.push_back(pitch);
    history.record(pitch); // a new edit empties redo
    EXPECT_TRUE(history.redo.empty());
    EXPECT_FALSE(history.confirm_step(HistoryStep::Undo, pitch)); // not inverted
    EXPECT_FALSE(history.confirm_step(HistoryStep::None, pitch.inverse()));
    // Undo holds the correction twice by now. Confirming moves the last one to redo, leaving one
    // in each list, and the redo below moves it back for two and none.
    EXPECT_TRUE(history.confirm_step(HistoryStep::Undo, pitch.inverse()));
    EXPECT_EQ(history.undo.size(), 1u);
    EXPECT_EQ(history.redo, std::vector{pitch});
    EXPECT_TRUE(history.confirm_step(HistoryStep::Redo, pitch));
    EXPECT_EQ(history.undo.size(), 2u);
    EXPECT_TRUE(history.redo.empty());
}

TEST(Findings, KeysTrimTheMessageAndNameTheCategory) {
    Finding finding;
    finding.notice = model::ScoreNotice::free_text(1, 3, " \u00a0m  x\t ");
    // The key reads part, measure, note, message and category. The measure that was not set
    // appears as the largest 64-bit value. Blanks at both ends go, the no-break space included,
    // while the double space inside stays.
    EXPECT_EQ(finding_key(finding), "0:18446744073709551615:0:m  x:MeasureDuration");
    finding.notice.part = 2;
    finding.notice.measure = 5;
    finding.notice.note = 9;
    finding.notice.category = 8;
    EXPECT_EQ(finding_key(finding), "2:5:9:m  x:LowConfidence");

    DocumentSession session;
    session.findings = {finding};
    const std::string key = session.finding_key(finding);
    session.dismiss_finding_key(key);
    // Dismissing the same key twice counts once, so a single restore opens the finding again.
    session.dismiss_finding_key(key);
    EXPECT_EQ(session.dismissed_finding_count(), 1u);
    session.restore_finding_key(key);
    EXPECT_FALSE(session.is_finding_dismissed(finding));
    EXPECT_EQ(session.open_finding_count(), 1u);
}

TEST_F(History, DismissalsSurviveEditsAndPagesBesideButNotANewFile) {
    session.install_document(session.begin_open("short.musicxml"),
                             make_document(short_bar_score()));
    ASSERT_FALSE(session.findings.empty());
    const uint64_t found = session.findings.size();
    session.dismiss_all_findings();
    EXPECT_EQ(session.open_finding_count(), 0u);
    EXPECT_EQ(session.dismissed_finding_count(), found);

    ASSERT_TRUE(edit({EditCommand::ShiftSemitones{5, 1}})); // bar 2, findings unchanged
    EXPECT_EQ(session.findings.size(), found);
    EXPECT_EQ(session.open_finding_count(), 0u);

    // Pages read beside the score bring in a page set while the undo list and the dismissals stay.
    const auto job = session.begin_page_open("scan");
    session.apply_read_pages_beside(job, make_document(short_bar_score()),
                                    std::make_unique<PageSet>());
    EXPECT_EQ(session.document->history.undo.size(), 1u);
    EXPECT_EQ(session.open_finding_count(), 0u);
    EXPECT_TRUE(session.page_set);

    // The new file has the same short bar and so the same findings, yet all of them are open:
    // dismissals end with the file they were made for.
    session.install_document(session.begin_open("other.musicxml"),
                             make_document(short_bar_score()));
    EXPECT_EQ(session.open_finding_count(), found);
    EXPECT_TRUE(session.document->history.undo.empty());
}

} // namespace

} // namespace history_test
