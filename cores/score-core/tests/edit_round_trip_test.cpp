// Every edit, run on one score: on success it appends exactly one correction, undo (its
// inverse) brings the parts back and redo (the correction) gives the edited parts again;
// on refusal the score is left exactly as it was.
#include "score_core/edit/correction.hpp"
#include "score_core/edit/measure_edits.hpp"
#include "score_core/edit/notation.hpp"
#include "score_core/edit/pitch_length.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace edit_round_trip_test {

using namespace score_core::model;
using namespace score_core::edit;

namespace {

// Part 0: a grand staff in G major, three bars of 4/4 with divisions 1, a tie from bar 2
// into bar 3. Part 1: one treble staff, two bars: the first overfull with overlapping
// notes, the second holding only a half rest.
Score fixture() {
    // The case tables rely on the ids and lengths set here: note 1 lasts 2 of the bar's 4, rest 2
    // takes the remainder, and note 3 sits on the second staff. Changing them can turn an expected
    // success into a refusal or the reverse.
    Score score;
    Attributes piano = Attributes::grand_staff();
    piano.key.fifths = 1;

    Part upper = Part::make("P1", "Piano");
    Measure first = Measure::make("1", piano);
    Event c4 = Event::make_note(1, 0, 2, 1, 1, Pitch{2, 0, 4});
    c4.source_region = SourceRegion{0, 0.1f, 0.2f, 0.05f, 0.05f};
    first.events = {c4, Event::make_rest(2, 2, 2, 1, 1),
                    Event::make_note(3, 0, 4, 1, 2, Pitch{3, 0, 3})};
    Notations half;
    half.written_type = "half";
    // Works on an event that is already in the bar, so `events` has to be filled first.
    first.set_notations(first.events[0], half);
    // The tempo is present twice, as the bar's mark and as a direction at position 1, so the tempo
    // edit meets existing values of both kinds.
    first.tempo_mark = 96.0f;
    TempoDirection direction;
    direction.position = 1;
    direction.sound_tempo = 96.0f;
    first.tempo_directions = {direction};

    Measure second = Measure::make("2", piano);
    second.events = {Event::make_note(4, 0, 4, 1, 1, Pitch{6, 0, 4})};
    // Notes 4 and 6 are both G4 and meet at the barline. Toggling the tie on note 4 and removing
    // the middle bar both break into this pair, and undo has to join it again.
    second.events[0].note->tie_start = true;
    Measure third = Measure::make("3", piano);
    third.events = {Event::make_note(6, 0, 4, 1, 1, Pitch{6, 0, 4})};
    third.events[0].note->tie_stop = true;
    upper.bars = {first, second, third};

    Part lower = Part::make("P2", "Flute");
    Measure flute_first = Measure::make("1", Attributes::defaults());
    // Two notes of one voice sounding at once, the second running past the bar's end.
    flute_first.events = {Event::make_note(7, 0, 4, 1, 1, Pitch{4, 0, 5}),
                          Event::make_note(9, 1, 5, 1, 1, Pitch{5, 0, 5})};
    Measure flute_second = Measure::make("2", Attributes::defaults());
    // The rest leaves part of the bar empty, which gives fix_bar something to fill. In the bar
    // before, note 9 ends at 1 + 5 = 6, which gives it something to cut.
    flute_second.events = {Event::make_rest(8, 0, 2, 1, 1)};
    lower.bars = {flute_first, flute_second};

    score.parts = {upper, lower};
    // One above the highest id in use, 9, so that an event added by an edit cannot take the id of
    // an existing one.
    score.next_stable_note_id = 10;
    score.applied_corrections.push_back(Correction{}); // an earlier edit
    return score;
}

using Edit = std::function<Recorded(Score&)>;

// An edit that must work on a fresh fixture; rows do not build on one another.
struct SuccessCase {
    std::string name;
    Edit edit;
};

// `error` is compared as a value, so for a missing note the id inside it has to match too.
struct RefusalCase {
    std::string name;
    Edit edit;
    CorrectionError error;
};

// Kept at namespace scope, so the set_clef case can use it without capturing anything.
const Clef ALTO{ClefSign::C, 3, 0};

// Each edit listed here has to change the parts, because the test also demands that they differ
// from the original afterwards. An edit that asks for what the fixture already has belongs in
// refusals().
std::vector<SuccessCase> successes() {
    return {
        {"shift_semitones", [](Score& s) { return correction::shift_semitones(s, 1, 1); }},
        {"move_by_steps", [](Score& s) { return correction::move_by_steps(s, 1, -2); }},
        {"set_duration", [](Score& s) { return correction::set_duration(s, 1, 3); }},
        {"set_alter", [](Score& s) { return correction::set_alter(s, 1, 1); }},
        {"shift_octaves", [](Score& s) { return correction::shift_octaves(s, 1, 1); }},
        {"set_note_value", [](Score& s) { return notation::set_note_value(s, 1, "quarter", 1); }},
        {"toggle_dot", [](Score& s) { return notation::toggle_dot(s, 1); }},
        {"toggle_rest", [](Score& s) { return notation::toggle_rest(s, 2); }},
        {"delete_event", [](Score& s) { return notation::delete_event(s, 1); }},
        {"insert_note_in_gap",
         [](Score& s) {
             // Step 7 lies one past G and is accepted here, while step 8 is refused in the other
             // table.
             return notation::insert_note(s, 0, 0, 1, 2, Pitch{7, 0, 0}, "quarter");
         }},
        {"insert_note_over_rest",
         [](Score& s) {
             // The target bar holds nothing but rest 8, so the edit has to deal with a rest in its
             // way, and undo has to give that rest back.
             return notation::insert_note(s, 1, 1, 1, 1, Pitch{4, 0, 5}, "eighth");
         }},
        {"add_chord_tone", [](Score& s) { return notation::add_chord_tone(s, 1, 2); }},
        {"toggle_tie_across_bars", [](Score& s) { return notation::toggle_tie(s, 4); }},
        {"set_voice", [](Score& s) { return notation::set_voice(s, 1, 3); }},
        {"set_staff", [](Score& s) { return notation::set_staff(s, 1, 2); }},
        {"add_bar", [](Score& s) { return measure::add_bar(s, 0, 0); }},
        {"remove_bar", [](Score& s) { return measure::remove_bar(s, 0, 1); }},
        {"set_key", [](Score& s) { return measure::set_key(s, 0, 0, -1); }},
        {"set_clef", [](Score& s) { return measure::set_clef(s, 0, 0, 2, ALTO); }},
        {"set_meter", [](Score& s) { return measure::set_meter(s, 0, 1, 3, 4); }},
        {"set_tempo", [](Score& s) { return measure::set_tempo(s, 0, 0, true, 120.0f); }},
        {"set_barline", [](Score& s) { return measure::set_barline(s, 0, 0, 3); }},
        {"separate_voices", [](Score& s) { return measure::separate_voices(s, 1, 0); }},
        {"fix_bar_cutting", [](Score& s) { return measure::fix_bar(s, 1, 0); }},
        {"fix_bar_filling", [](Score& s) { return measure::fix_bar(s, 1, 1); }},
    };
}

// Some rows fail by arithmetic: a dotted whole note needs 6 divisions in a bar of 4. Others ask
// for what is already there, such as voice 1 for note 1 or 4/4 for the first bar. For insert_note,
// set_key, add_bar and fix_bar a missing part or bar is reported as note_not_found(0), there being
// no note id to name.
std::vector<RefusalCase> refusals() {
    // The lambda below captures this by value, because the returned cases outlive this function
    // and a reference to the local would dangle.
    const Clef unknown_sign{static_cast<ClefSign>(7), 2, 0};
    return {
        {"zero_semitones", [](Score& s) { return correction::shift_semitones(s, 1, 0); },
         CorrectionError::no_change()},
        {"missing_note", [](Score& s) { return correction::shift_semitones(s, 99, 1); },
         CorrectionError::note_not_found(99)},
        {"semitones_on_rest", [](Score& s) { return correction::shift_semitones(s, 2, 1); },
         CorrectionError::is_rest()},
        {"length_past_bar", [](Score& s) { return correction::set_duration(s, 1, 5); },
         CorrectionError::too_long()},
        {"same_length", [](Score& s) { return correction::set_duration(s, 1, 2); },
         CorrectionError::same_length()},
        {"unknown_value", [](Score& s) { return notation::set_note_value(s, 1, "breve", 0); },
         CorrectionError::too_short()},
        {"three_dots", [](Score& s) { return notation::set_note_value(s, 1, "quarter", 3); },
         CorrectionError::too_short()},
        {"value_past_bar", [](Score& s) { return notation::set_note_value(s, 1, "whole", 1); },
         CorrectionError::too_long()},
        {"toggle_missing", [](Score& s) { return notation::toggle_rest(s, 0); },
         CorrectionError::note_not_found(0)},
        {"insert_step_above_table",
         [](Score& s) {
             // Octave 4 is ordinary, so it is the step that gets this refused.
             return notation::insert_note(s, 0, 0, 1, 1, Pitch{8, 0, 4}, "quarter");
         },
         CorrectionError::leaves_playable_range()},
        {"insert_missing_bar",
         [](Score& s) {
             // Part 0 has bars 0 to 2, so index 3 is one past the end.
             return notation::insert_note(s, 0, 3, 1, 1, Pitch{7, 0, 0}, "quarter");
         },
         CorrectionError::note_not_found(0)},
        {"insert_into_full_voice",
         [](Score& s) {
             // Note 6 fills this bar from 0 to 4 and leaves no room even for an eighth.
             return notation::insert_note(s, 0, 2, 1, 1, Pitch{7, 0, 0}, "eighth");
         },
         CorrectionError::too_long()},
        {"chord_tone_on_rest", [](Score& s) { return notation::add_chord_tone(s, 2, 2); },
         CorrectionError::is_rest()},
        {"tie_on_rest", [](Score& s) { return notation::toggle_tie(s, 8); },
         CorrectionError::is_rest()},
        {"same_voice", [](Score& s) { return notation::set_voice(s, 1, 1); },
         CorrectionError::no_change()},
        {"same_staff", [](Score& s) { return notation::set_staff(s, 3, 9); },
         CorrectionError::no_change()},
        {"barline_above_table", [](Score& s) { return measure::set_barline(s, 0, 0, 6); },
         CorrectionError::no_change()},
        {"clef_sign_above_table",
         [unknown_sign](Score& s) { return measure::set_clef(s, 0, 0, 1, unknown_sign); },
         CorrectionError::no_change()},
        {"key_missing_bar", [](Score& s) { return measure::set_key(s, 2, 0, 1); },
         CorrectionError::note_not_found(0)},
        {"same_meter", [](Score& s) { return measure::set_meter(s, 0, 0, 4, 4); },
         CorrectionError::same_length()},
        {"remove_past_end", [](Score& s) { return measure::remove_bar(s, 1, 2); },
         CorrectionError::refused("cannot remove the only remaining bar")},
        {"add_missing_part", [](Score& s) { return measure::add_bar(s, 2, 0); },
         CorrectionError::note_not_found(0)},
        {"fix_missing_bar", [](Score& s) { return measure::fix_bar(s, 0, 3); },
         CorrectionError::note_not_found(0)},
    };
}

} // namespace

TEST(EditRoundTrip, EverySuccessfulEditRecordsOnceAndUndoesAndRedoesExactly) {
    for (const SuccessCase& c : successes()) {
        SCOPED_TRACE(c.name);
        // Built anew for each case and kept untouched, as the state that undo has to reach.
        const Score original = fixture();
        Score score = original;
        const Recorded recorded = c.edit(score);
        ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
        ASSERT_EQ(score.applied_corrections.size(), original.applied_corrections.size() + 1);
        EXPECT_EQ(score.applied_corrections.back(), *recorded);
        // Catches an edit that reports success and adds a record but changes nothing.
        EXPECT_NE(score.parts, original.parts);
        // An edit may use up ids for new events but must not give any back.
        EXPECT_GE(score.next_stable_note_id, original.next_stable_note_id);
        // Copied before undo, as the state that redo has to reach.
        const Score edited = score;

        // Undo is itself a correction put through apply, so it is appended to the list instead of
        // taking the edit off it. Starting from the fixture's one entry, the list grows to 2 with
        // the edit, 3 with undo and 4 with redo.
        ASSERT_TRUE(correction::apply(score, recorded->inverse()).has_value());
        EXPECT_EQ(score.parts, original.parts);
        EXPECT_EQ(score.next_stable_note_id, edited.next_stable_note_id); // never lowered
        EXPECT_EQ(score.applied_corrections.back(), recorded->inverse());

        // Redo brings back the very ids the edit gave out. That works without a clash because undo
        // left the id counter where it was, so nothing else could have received them.
        ASSERT_TRUE(correction::apply(score, *recorded).has_value());
        EXPECT_EQ(score.parts, edited.parts);
        EXPECT_EQ(score.next_stable_note_id, edited.next_stable_note_id);
        EXPECT_EQ(score.applied_corrections.size(), original.applied_corrections.size() + 3);
    }
}

TEST(EditRoundTrip, EveryRefusedEditLeavesTheScoreAsItWas) {
    for (const RefusalCase& c : refusals()) {
        SCOPED_TRACE(c.name);
        const Score original = fixture();
        Score score = original;
        const Recorded recorded = c.edit(score);
        // Has to stop the test on failure, since the next line asks for an error that a success
        // does not hold.
        ASSERT_FALSE(recorded.has_value());
        EXPECT_EQ(recorded.error(), c.error) << recorded.error().message();
        // Compares whole scores and not just their parts, so a refused edit may neither use up an
        // id nor add a correction.
        EXPECT_EQ(score, original);
    }
}

} // namespace edit_round_trip_test
