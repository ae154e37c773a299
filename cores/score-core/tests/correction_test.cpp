/*
 * Tests how corrections are applied, undone, recorded and refused, how bar snapshots are restored,
 * and how note ids are handed out. The tests that need a score build their own and compare the
 * result with a fresh or copied one, so no state passes from one test to another. Undo runs as the
 * inverse correction and is appended to applied_corrections like other corrections, which is why
 * the counts there grow on undo and redo.
 */
#include "score_core/edit/correction.hpp"
#include "score_core/edit/snapshot.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace correction_test {

using namespace score_core::model;
using namespace score_core::edit;

namespace {

// Fields are step, alter and octave. Steps count from A, so 2 is C, 3 is D and 6, used for G#9
// below, is G.
const Pitch C4{2, 0, 4};
const Pitch D4{3, 0, 4};

// Two parts: part 0 with bars "1" (note 1, rest 2) and "2" (note 3); part 1 with bar "1" (note 4).
Score small_score() {
    Score score;
    Part upper = Part::make("P1", "Flute");
    Measure first = Measure::make("1", Attributes::defaults());
    // The first three arguments are id, start and duration: the note fills 0 to 2 and the rest 2
    // to 4.
    first.events = {Event::make_note(1, 0, 2, 1, 1, C4), Event::make_rest(2, 2, 2, 1, 1)};
    Measure second = Measure::make("2", Attributes::defaults());
    second.events = {Event::make_note(3, 0, 4, 1, 1, D4)};
    upper.bars = {first, second};
    Part lower = Part::make("P2", "Cello");
    Measure low = Measure::make("1", Attributes::defaults());
    low.events = {Event::make_note(4, 0, 4, 1, 1, Pitch{2, 0, 3})};
    lower.bars = {low};
    score.parts = {upper, lower};
    // One above the highest id in use; several tests count on 5 being the next.
    score.next_stable_note_id = 5;
    return score;
}

// Builds a pitch correction from explicit values. The amount stays 2 whatever the pitches are, so
// tests go by the before and after values, not by the kind.
Correction pitch_change(uint64_t id, Pitch before, Pitch after) {
    Correction c;
    c.before.value = before;
    c.after.value = after;
    c.note_id = id;
    c.kind = CorrectionKind{CorrectionKind::ShiftSemitones, 2};
    return c;
}

} // namespace

TEST(CorrectionError, Texts) {
    EXPECT_EQ(CorrectionError::no_change().message(), "a correction must change the pitch");
    EXPECT_EQ(CorrectionError::leaves_playable_range().message(),
              "that would leave the playable range");
    // G9 is MIDI key 127, the highest, so G#9 is the first pitch above the range.
    EXPECT_EQ(CorrectionError::outside_playable_range(Pitch{6, 1, 9}).message(),
              "G#9 is outside playable range");
    EXPECT_EQ(CorrectionError::too_short().message(), "a note cannot be shorter than a moment");
    EXPECT_EQ(CorrectionError::too_long().message(), "that is longer than this bar holds");
    EXPECT_EQ(CorrectionError::same_length().message(), "the note already lasts that long");
    EXPECT_EQ(CorrectionError::note_not_found(18446744073709551615u).message(),
              "note 18446744073709551615 is not in this score");
    EXPECT_EQ(CorrectionError::is_rest().message(), "this is a rest. Select a note to edit");
    EXPECT_EQ(CorrectionError::refused("save refused").message(), "save refused");
}

TEST(CorrectionKind, AmountBelongsOnlyToItsKinds) {
    EXPECT_NE((CorrectionKind{CorrectionKind::ShiftSemitones, 1}),
              (CorrectionKind{CorrectionKind::ShiftSemitones, 2}));
    // A tie has no amount, so the differing numbers must not make the two unequal.
    EXPECT_EQ((CorrectionKind{CorrectionKind::Tie, 1}), (CorrectionKind{CorrectionKind::Tie, 2}));
    EXPECT_NE((CorrectionKind{CorrectionKind::Tie}), (CorrectionKind{CorrectionKind::Voice}));
}

// Runs four kinds of value through apply, undo and redo: bar images, a part's whole bar list, a
// pitch and a duration.
TEST(Replay, EveryValueRoundTripsThroughItsInverse) {
    const Score original = small_score();

    Score edited_bars = original;
    edited_bars.parts[0].bars[1].events.push_back(Event::make_note(9, 0, 4, 2, 1, C4));
    edited_bars.parts[0].bars[1].tempo_mark = 72.0f;
    edited_bars.next_stable_note_id = 10;
    Correction bars;
    // Captures the bar at part 0, index 1, from the score before and after the edit; the last
    // number is the next note id that goes with that state.
    bars.before.value = CorrectionValue::Measures{snapshot::capture(original, {{0, 1}}), 5};
    bars.after.value = CorrectionValue::Measures{snapshot::capture(edited_bars, {{0, 1}}), 10};
    bars.kind = CorrectionKind{CorrectionKind::NoteAdded};
    bars.note_id = 9;

    Score edited_part = original;
    // Adding a bar changes the length of the list, so the correction holds the part's full list of
    // bars.
    edited_part.parts[1].bars.push_back(Measure::make("2", Attributes::defaults()));
    Correction part;
    part.before.value = CorrectionValue::PartMeasures{1, original.parts[1].bars, 5};
    part.after.value = CorrectionValue::PartMeasures{1, edited_part.parts[1].bars, 5};
    part.kind = CorrectionKind{CorrectionKind::BarSettings};

    Score edited_pitch = original;
    edited_pitch.parts[0].bars[1].events[0].note->pitch = Pitch{4, 0, 4};
    const Correction pitch = pitch_change(3, D4, Pitch{4, 0, 4});

    Score edited_length = original;
    edited_length.parts[1].bars[0].events[0].duration = 2;
    Correction length;
    length.before.value = CorrectionValue::Duration{4};
    length.after.value = CorrectionValue::Duration{2};
    length.note_id = 4;

    const std::pair<Correction, Score> cases[] = {
        {bars, edited_bars}, {part, edited_part}, {pitch, edited_pitch}, {length, edited_length}};
    for (const auto& [correction, edited] : cases) {
        SCOPED_TRACE(correction.after.value.index());
        Score score = original;
        ASSERT_TRUE(correction::apply(score, correction));
        EXPECT_EQ(score.parts, edited.parts);
        ASSERT_EQ(score.applied_corrections.size(), 1u);
        EXPECT_EQ(score.applied_corrections.back(), correction);
        // Taken after the first apply, since that may have raised the next id: the bar case lifts
        // it from 5 to 10, and undo must leave it at 10.
        const uint64_t next_after_redo = score.next_stable_note_id;

        ASSERT_TRUE(correction::apply(score, correction.inverse()));
        EXPECT_EQ(score.parts, original.parts);
        EXPECT_EQ(score.applied_corrections.back(), correction.inverse());
        EXPECT_EQ(score.next_stable_note_id, next_after_redo); // never lowered by undo

        ASSERT_TRUE(correction::apply(score, correction));
        EXPECT_EQ(score.parts, edited.parts);
        EXPECT_EQ(score.applied_corrections.size(), 3u);
        EXPECT_EQ(correction.inverse().inverse(), correction);
    }
}

TEST(Replay, RefusalsNameWhatIsWrong) {
    Score score = small_score();

    const auto missing = correction::apply(score, pitch_change(77, C4, D4));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "note 77 is not in this score");

    const auto rest = correction::apply(score, pitch_change(2, C4, D4));
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().message(), "this is a rest. Select a note to edit");

    const auto high = correction::apply(score, pitch_change(1, C4, Pitch{6, 1, 9}));
    ASSERT_FALSE(high);
    EXPECT_EQ(high.error().message(), "G#9 is outside playable range");

    Correction far_part;
    far_part.after.value = CorrectionValue::PartMeasures{2, {}, 1};
    const auto part = correction::apply(score, far_part);
    ASSERT_FALSE(part);
    EXPECT_EQ(part.error(), CorrectionError::note_not_found(0));

    EXPECT_TRUE(score.applied_corrections.empty());
    // Comparing the whole score shows that a refused correction leaves no partial change.
    EXPECT_EQ(score, small_score());
}

TEST(Replay, DurationOntoARestChangesNothingButIsRecorded) {
    Score score = small_score();
    Correction length;
    length.before.value = CorrectionValue::Duration{2};
    length.after.value = CorrectionValue::Duration{1};
    length.note_id = 2;
    // A new duration aimed at a rest succeeds, unlike the pitch change on the same rest in the
    // test above, which is refused.
    ASSERT_TRUE(correction::apply(score, length));
    EXPECT_EQ(score.parts, small_score().parts);
    EXPECT_EQ(score.applied_corrections.size(), 1u);
}

TEST(Snapshot, RestoreKeepsPageNumberAndPrintMarks) {
    Score score = small_score();
    const auto before = snapshot::capture_value(score, {{0, 0}});
    // This reference is read again after the restore, so the test counts on the bar being
    // rewritten in place.
    Measure& bar = score.parts[0].bars[0];
    bar.events.clear();
    bar.right_bar_style = BarStyle::LightHeavy;
    bar.backward_repeat = 2;
    bar.source_page = 3;
    bar.number_text = "1a";
    bar.new_system = true;
    bar.new_page = false;

    ASSERT_TRUE(snapshot::restore(score, before));
    EXPECT_EQ(bar.events, small_score().parts[0].bars[0].events);
    EXPECT_EQ(bar.right_bar_style, BarStyle::Regular);
    EXPECT_FALSE(bar.backward_repeat);
    // From here on the edited values are expected to survive: page, number and print marks are not
    // part of what a restore puts back.
    EXPECT_EQ(bar.source_page, 3u);
    EXPECT_EQ(bar.number_text, "1a");
    EXPECT_EQ(bar.new_system, true);
    EXPECT_EQ(bar.new_page, false);
}

TEST(Snapshot, EmptyListOnlyRaisesTheNextIdAndBadPositionsFailPartWay) {
    Score score = small_score();
    ASSERT_TRUE(snapshot::restore(score, CorrectionValue::Measures{{}, 40}));
    EXPECT_EQ(score.next_stable_note_id, 40u);
    // 6 is below the current 40, so it is ignored: the next id goes up but not down.
    ASSERT_TRUE(snapshot::restore(score, CorrectionValue::Measures{{}, 6}));
    EXPECT_EQ(score.next_stable_note_id, 40u);

    auto images = snapshot::capture(score, {{0, 1}});
    images[0].events.clear();
    MeasureSnapshot beyond = images[0];
    // Part 0 has two bars, so index 5 does not exist; the valid image ahead of it is still
    // written.
    beyond.measure_index = 5;
    images.push_back(beyond);
    const auto restored = snapshot::restore(score, CorrectionValue::Measures{images, 50});
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), CorrectionError::note_not_found(0));
    EXPECT_TRUE(score.parts[0].bars[1].events.empty()); // written before the failing image
    // The 50 is not taken over, because the restore failed first.
    EXPECT_EQ(score.next_stable_note_id, 40u);
}

TEST(NoteIds, FreshIdsSkipEveryIdInUseAndSaturate) {
    Score score = small_score();
    score.next_stable_note_id = 2; // below ids in use, as an old score may have it
    EXPECT_EQ(take_note_id(score), 5u);
    EXPECT_EQ(score.next_stable_note_id, 6u);
    EXPECT_EQ(take_note_id(score), 6u);

    Score empty;
    EXPECT_EQ(take_note_id(empty), 1u);
    EXPECT_EQ(empty.next_stable_note_id, 2u);

    // At the limit the next id stays where it is instead of wrapping to 0.
    Score full = small_score();
    full.next_stable_note_id = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(take_note_id(full), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(full.next_stable_note_id, std::numeric_limits<uint64_t>::max());
}

TEST(RecordBarChange, AppendsExactlyOneCorrectionWithBothImages) {
    Score score = small_score();
    // Must come before the id is taken and the note added: record_bar_change captures the after
    // image itself but needs the earlier state handed in.
    auto before = snapshot::capture_value(score, {{0, 0}, {1, 0}});
    const uint64_t id = take_note_id(score);
    score.parts[1].bars[0].events.push_back(Event::make_note(id, 0, 4, 2, 1, C4));
    const SourceRegion region{0, 0.1f, 0.1f, 0.1f, 0.1f};
    const Correction recorded = record_bar_change(
        score, id, CorrectionKind{CorrectionKind::NoteAdded}, before, {{0, 0}, {1, 0}}, region);
    ASSERT_EQ(score.applied_corrections.size(), 1u);
    EXPECT_EQ(score.applied_corrections[0], recorded);
    EXPECT_EQ(recorded.region, region);
    const auto& after = std::get<CorrectionValue::Measures>(recorded.after.value);
    EXPECT_EQ(after.next_note_id, 6u);
    // Both listed bars are stored, in the order given, although just the second was changed.
    ASSERT_EQ(after.snapshots.size(), 2u);
    EXPECT_EQ(after.snapshots[1].part_index, 1u);
    // Note 4 and the new note; a count of 3 would mean that recording had added the note again.
    EXPECT_EQ(after.snapshots[1].events.size(), 2u);
    EXPECT_EQ(std::get<CorrectionValue::Measures>(recorded.before.value), before);

    // Undo removes the note and keeps its id reserved; redo brings it back with that id.
    ASSERT_TRUE(correction::apply(score, recorded.inverse()));
    EXPECT_EQ(score.find_note(id), nullptr);
    EXPECT_EQ(score.next_stable_note_id, 6u);
    ASSERT_TRUE(correction::apply(score, recorded));
    ASSERT_NE(score.find_note(id), nullptr);
    EXPECT_EQ(score.next_stable_note_id, 6u);
}

} // namespace correction_test
