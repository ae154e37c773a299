/*
 * Runs single edits on a small score built in code and checks the score, the correction and the
 * focus that come back. A command goes in with a score, a file name and a voice; what returns is
 * either a changed document with its correction or a notice that explains the refusal. An undo is
 * the same path taken with the inverse of an earlier correction. The last test covers the
 * comparing and copying of correction lists.
 */
#include "tavrin_engine/domain/edit.hpp"

#include "engine_test_scores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace edit_test {

namespace {

using namespace tavrin_engine::domain;
namespace model = score_core::model;
using engine_test::small_score;
using C = EditCommand;

// A refused edit is recorded as a failure but does not end the test: the caller gets an empty
// result, so its own checks still run and fail beside it.
EditApplied applied(EditCommand command, model::Score score = small_score()) {
    auto result =
        run_edit(std::move(command), std::move(score), "song.musicxml", 100, PlaybackVoice::Guitar);
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    return result ? std::move(*result) : EditApplied{};
}

TEST(EditJobs, CommandsReachTheirScoreEdits) {
    struct Case {
        EditCommand command;
        std::function<bool(const model::Score&)> changed;
    };
    auto pitch_of = [](const model::Score& score, uint64_t id) {
        return score.find_note(id)->note->pitch;
    };
    // Each row starts from notes with step 2, alter 0 and octave 4, in two bars of four events. So
    // two steps up gives step 4, one octave down gives 3, and the added chord tone counts as a
    // fifth event of its bar.
    const Case cases[] = {
        {{C::ShiftSemitones{2, 1}}, [&](auto& s) { return pitch_of(s, 2).alter == 1; }},
        {{C::ShiftOctaves{3, -1}}, [&](auto& s) { return pitch_of(s, 3).octave == 3; }},
        {{C::MoveBySteps{4, 2}}, [&](auto& s) { return pitch_of(s, 4).step == 4; }},
        {{C::SetAlter{1, -1}}, [&](auto& s) { return pitch_of(s, 1).alter == -1; }},
        {{C::SetDuration{1, 2}}, [&](auto& s) { return s.find_note(1)->duration == 2; }},
        {{C::AddBar{0, 0}}, [](auto& s) { return s.parts[0].bars.size() == 3; }},
        {{C::RemoveBar{0, 1}}, [](auto& s) { return s.parts[0].bars.size() == 1; }},
        {{C::SetTempo{96.0f, 0, 1}},
         [](auto& s) { return s.parts[0].bars[1].tempo_mark == 96.0f; }},
        {{C::AddChordTone{1, -2}}, [](auto& s) { return s.parts[0].bars[0].events.size() == 5; }},
        {{C::SetKey{0, 0, 3}},
         [](auto& s) { return s.parts[0].bars[0].attributes.key.fifths == 3; }},
    };
    // The score is built afresh for each row, so no edit can lean on the one before.
    for (const Case& c : cases) {
        const model::Score before = small_score();
        const EditApplied result = applied(c.command);
        EXPECT_TRUE(c.changed(result.document.score)) << c.command.value.index();
        EXPECT_NE(result.document.score, before) << c.command.value.index();
        EXPECT_EQ(result.document.file_name, "song.musicxml");
        EXPECT_EQ(result.document.voice, PlaybackVoice::Guitar);
        EXPECT_EQ(result.document.score.applied_corrections.back(), result.correction);
        // The job returns its correction but does not enter it in a history; that is left to
        // whoever applies the result.
        EXPECT_TRUE(result.document.history.undo.empty());
        EXPECT_FALSE(result.document.source_text);
    }
}

TEST(EditJobs, UnknownNoteIsRefusedWithTheNotFoundError) {
    // The small score numbers its notes 1 to 8, so 999 is sure to be missing.
    auto result = run_edit({C::ShiftSemitones{999, 1}}, small_score(), "s", std::nullopt,
                           PlaybackVoice::Piano);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().number(), 12);
    EXPECT_EQ(result.error(),
              Notice::from_edit_error(score_core::edit::CorrectionError::note_not_found(999)));
    EXPECT_EQ(result.error().text().rfind("That change does not fit this score: ", 0), 0u);
}

TEST(EditJobs, DeletingTheOnlySoundingNoteIsRefused) {
    model::Score score = small_score();
    score.parts[0].bars.pop_back();
    auto& events = score.parts[0].bars[0].events;
    // With one bar left and its last three events turned into rests, note 1 is the single sounding
    // note. The rests keep the ids and starts of the notes they replace, so the bar stays full.
    for (size_t i = 1; i < events.size(); ++i) {
        events[i] = model::Event::make_rest(events[i].stable_note_id, events[i].start, 1, 1, 1);
    }
    auto result = run_edit({C::DeleteEvent{1}}, score, "s", std::nullopt, PlaybackVoice::Piano);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().number(), 32);
    EXPECT_EQ(result.error().text(), "That change could not be applied. The score is as it was.");
}

TEST(EditJobs, FocusFollowsTheChangedNote) {
    EXPECT_EQ(applied({C::ShiftSemitones{2, 1}}).document.focus_note, 2u);
    // A note turned into a rest, like an added bar, leaves no sounding note to focus on.
    EXPECT_EQ(applied({C::ToggleRest{2}}).document.focus_note, std::nullopt);
    EXPECT_EQ(applied({C::AddBar{0, 1}}).document.focus_note, std::nullopt);
}

TEST(EditJobs, ReplayReturnsExactlyItsCorrection) {
    const EditApplied first = applied({C::ShiftSemitones{2, 3}});
    const model::Correction undo = first.correction.inverse();
    const EditApplied undone = applied({C::ReplayCorrection{undo}}, first.document.score);
    // The correction must come back equal to the one replayed, because a session compares the two
    // before it moves a step between undo and redo.
    EXPECT_EQ(undone.correction, undo);
    EXPECT_EQ(undone.document.score.find_note(2)->note->pitch,
              small_score().find_note(2)->note->pitch);
    EXPECT_TRUE(EditCommand{C::ReplayCorrection{undo}}.is_replay());
    EXPECT_FALSE(EditCommand{C::ToggleDot{1}}.is_replay());
}

TEST(EditJobs, InsertNoteWithoutPitchTakesTheStaffDefault) {
    model::Score score = small_score();
    score.parts[0].bars[1].events.clear();
    const EditApplied result =
        applied({C::InsertNote{"quarter", 0, 1, 1, 1, model::Pitch{7, 0, 0}}}, score);
    const auto& events = result.document.score.parts[0].bars[1].events;
    const auto note = std::ranges::find_if(events, [](auto& e) { return !e.is_rest(); });
    ASSERT_NE(note, events.end());
    EXPECT_EQ(note->note->pitch, (model::Pitch{1, 0, 4})); // B4 on a treble staff
}

TEST(CorrectionHistories, CompareInOrderAndCopyDeeply) {
    const model::Correction a = applied({C::ShiftSemitones{2, 1}}).correction;
    const model::Correction b = applied({C::AddBar{0, 0}}).correction;
    EXPECT_TRUE(corrections_equal({a, b}, {a, b}));
    EXPECT_FALSE(corrections_equal({a, b}, {b, a}));
    EXPECT_FALSE(corrections_equal({a}, {a, b}));
    // The target starts longer than the source, so the copy has to drop the third element as well
    // as overwrite the first two.
    std::vector<model::Correction> target{b, b, b};
    copy_corrections(target, {a, b});
    EXPECT_TRUE(corrections_equal(target, {a, b}));
}

} // namespace

} // namespace edit_test
