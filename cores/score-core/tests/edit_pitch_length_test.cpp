/*
 * Checks the corrections that change one note's pitch or length, on a one-bar score from one_note
 * in which note 1 is the target and rest 2 serves the refusals. A typical correction takes the
 * score and a note id, edits the score in place and returns either a record of the change or an
 * error; pitch_of then reads what is stored. Several tests make successive calls on one score, so
 * a call that succeeds sets the starting point of the next and their order matters. Where one call
 * breaks two rules, the expected error fixes which check comes first.
 */
#include "score_core/edit/pitch_length.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace edit_pitch_length_test {

using namespace score_core::model;
using namespace score_core::edit;

namespace {

// Step numbers run from A, but octave numbers change between B and C: B4 is {1, 0, 4} and the
// semitone above it is {2, 0, 5}. A larger step number in the same octave is therefore not always
// a higher note.
constexpr uint8_t A = 0, B = 1, C = 2, D = 3, E = 4, F = 5, G = 6;

// One bar holding note 1 (the given pitch, lasting `duration`) and rest 2.
Score one_note(Pitch pitch, int8_t fifths = 0, uint32_t duration = 2, uint8_t beats = 4,
               uint16_t divisions = 1) {
    // Beats and divisions decide how much room the note has: 3 beats at 2 divisions make a bar of
    // 6. The beat unit keeps its default, which the expectations below take to be a quarter.
    Attributes attributes = Attributes::defaults();
    attributes.key.fifths = fifths;
    attributes.beats = beats;
    attributes.divisions = divisions;
    Measure bar = Measure::make("1", attributes);
    bar.events = {Event::make_note(1, 0, duration, 1, 1, pitch),
                  Event::make_rest(2, duration, 1, 1, 1)};
    // Set so that the record of a correction can be checked for carrying the note's region.
    bar.events[0].source_region = SourceRegion{1, 0.5f, 0.5f, 0.1f, 0.1f};
    Score score;
    score.parts = {Part::make("P1", "Oboe")};
    // The bar is copied in, so it has to be complete by now; later changes to `bar` would not
    // reach the score.
    score.parts[0].bars = {bar};
    score.next_stable_note_id = 3;
    return score;
}

// Reads event 0, which one_note makes the note, so it must not be used on a score that starts with
// a rest.
Pitch pitch_of(const Score& score) {
    return score.parts[0].bars[0].events[0].note->pitch;
}

// One table row. `amount` counts semitones in the shift test and scale steps in the move test; a
// negative `fifths` means flats.
struct PitchCase {
    std::string name;
    Pitch from;
    int8_t fifths;
    int8_t amount;
    Pitch expected;
};

} // namespace

// C#4 is key 61, so two semitones up is key 63, written Eb4 under two flats and D#4 with an empty
// signature. B3 down one is key 58, written A#3 under three sharps.
TEST(PitchCorrections, ShiftBySemitonesSpellsForTheBarsKey) {
    const std::vector<PitchCase> cases{
        {"C#4 +1 with flats", {C, 1, 4}, -2, 1, {D, 0, 4}},
        {"C#4 +2 with flats", {C, 1, 4}, -2, 2, {E, -1, 4}},
        {"C#4 +2 without flats", {C, 1, 4}, 0, 2, {D, 1, 4}},
        {"B3 -1 with sharps", {B, 0, 3}, 3, -1, {A, 1, 3}},
        {"B4 +1 crosses the octave", {B, 0, 4}, 0, 1, {C, 0, 5}},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Score score = one_note(c.from, c.fifths);
        const Recorded recorded = correction::shift_semitones(score, 1, c.amount);
        // ASSERT rather than EXPECT, because the checks below reach into the record, which is
        // there on success only.
        ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
        EXPECT_EQ(pitch_of(score), c.expected);
        EXPECT_EQ(recorded->kind, (CorrectionKind{CorrectionKind::ShiftSemitones, c.amount}));
        // The old pitch comes from the table, since the score already holds the new one.
        EXPECT_EQ(recorded->before.value, CorrectionValue{c.from}.value);
        EXPECT_EQ(recorded->after.value, CorrectionValue{c.expected}.value);
        EXPECT_EQ(recorded->note_id, 1u);
        EXPECT_EQ(recorded->region, score.parts[0].bars[0].events[0].source_region);
    }
}

TEST(PitchCorrections, ShiftBySemitonesRefusesKeysOutsideTheMidiRange) {
    Score top = one_note(Pitch{G, 0, 9}); // key 127
    EXPECT_EQ(correction::shift_semitones(top, 1, 1).error().message(),
              "that would leave the playable range");
    // The current pitch (key 128) is checked before the shift that would bring it back.
    Score above = one_note(Pitch{G, 1, 9});
    EXPECT_EQ(correction::shift_semitones(above, 1, -1).error().message(),
              "G#9 is outside playable range");
    Score bottom = one_note(Pitch{C, 0, -1}); // key 0
    EXPECT_EQ(correction::shift_semitones(bottom, 1, -1).error(),
              CorrectionError::leaves_playable_range());
    EXPECT_EQ(correction::shift_semitones(bottom, 2, 1).error(), CorrectionError::is_rest());
    EXPECT_EQ(correction::shift_semitones(bottom, 1, 0).error(), CorrectionError::no_change());
    // The refusals above left `bottom` at key 0, so adding 127 lands exactly on the highest key
    // allowed: G9 is 12 * 10 + 7 = 127.
    EXPECT_TRUE(correction::shift_semitones(bottom, 1, 127).has_value());
    EXPECT_EQ(pitch_of(bottom), (Pitch{G, 0, 9}));
}

// The moved note drops its old alteration and takes the one its new step has in the key: F#4 up
// one in C is plain G4, E4 up one in D is F#4. Eight steps down from C4 are seven to C3 and one
// more to B2, so the octave drops twice.
TEST(PitchCorrections, MoveByStepsTakesTheKeysAccidental) {
    const std::vector<PitchCase> cases{
        {"F#4 up in C", {F, 1, 4}, 0, 1, {G, 0, 4}},
        {"B4 up with one flat", {B, 0, 4}, -1, 1, {C, 0, 5}},
        {"C5 down with one flat", {C, 0, 5}, -1, -1, {B, -1, 4}},
        {"C0 down below octave 0", {C, 0, 0}, 0, -1, {B, 0, -1}},
        {"E4 up a third in D", {E, 0, 4}, 2, 2, {G, 0, 4}},
        {"E4 up one in D", {E, 0, 4}, 2, 1, {F, 1, 4}},
        {"C4 down an octave and a step", {C, 0, 4}, 2, -8, {B, 0, 2}},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Score score = one_note(c.from, c.fifths);
        const Recorded recorded = correction::move_by_steps(score, 1, c.amount);
        ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
        EXPECT_EQ(pitch_of(score), c.expected);
        EXPECT_EQ(recorded->kind, (CorrectionKind{CorrectionKind::MoveBySteps, c.amount}));
    }
}

TEST(PitchCorrections, MoveByStepsChecksTheOctaveBeforeTheKey) {
    Score top = one_note(Pitch{G, 0, 9});
    const Score unchanged = top;
    // One step up is A9, key 129. The error names the pitch, unlike a semitone shift that ends too
    // high.
    EXPECT_EQ(correction::move_by_steps(top, 1, 1).error().message(),
              "A9 is outside playable range");
    EXPECT_EQ(top, unchanged);
    // One step down would be B in octave -129, less than a signed 8-bit number can hold, and here
    // the expected error names no pitch.
    Score lowest = one_note(Pitch{C, 0, -128});
    EXPECT_EQ(correction::move_by_steps(lowest, 1, -1).error(),
              CorrectionError::leaves_playable_range());
    EXPECT_EQ(correction::move_by_steps(lowest, 1, 0).error(), CorrectionError::no_change());
    EXPECT_EQ(correction::move_by_steps(lowest, 7, 1).error(), CorrectionError::note_not_found(7));
}

TEST(PitchCorrections, SetAlterClampsAndRefusesNoChange) {
    Score score = one_note(Pitch{C, 0, 4});
    // The request for 5 is cut to 2. Asking for 2 next is then refused, as the comparison is with
    // the stored alteration.
    ASSERT_TRUE(correction::set_alter(score, 1, 5).has_value());
    EXPECT_EQ(pitch_of(score), (Pitch{C, 2, 4}));
    EXPECT_EQ(correction::set_alter(score, 1, 2).error().message(),
              "a correction must change the pitch");
    const Recorded natural = correction::set_alter(score, 1, 0);
    ASSERT_TRUE(natural.has_value());
    EXPECT_EQ(natural->kind, CorrectionKind{CorrectionKind::Accidental});
    EXPECT_EQ(pitch_of(score), (Pitch{C, 0, 4}));

    Score top = one_note(Pitch{G, 0, 9});
    EXPECT_EQ(correction::set_alter(top, 1, 1).error(), CorrectionError::leaves_playable_range());
    EXPECT_EQ(correction::set_alter(top, 2, 1).error(), CorrectionError::is_rest());
}

TEST(PitchCorrections, ShiftOctavesChecksRangeInOrder) {
    Score score = one_note(Pitch{E, -1, 4});
    ASSERT_TRUE(correction::shift_octaves(score, 1, -2).has_value());
    EXPECT_EQ(pitch_of(score), (Pitch{E, -1, 2}));
    // Eleven octaves are refused before the pitch is looked at, but after the rest check.
    Score outside = one_note(Pitch{G, 1, 9});
    EXPECT_EQ(correction::shift_octaves(outside, 1, 11).error(),
              CorrectionError::leaves_playable_range());
    EXPECT_EQ(correction::shift_octaves(outside, 2, 11).error(), CorrectionError::is_rest());
    // G#8 would be playable, but the pitch before the shift is checked first.
    EXPECT_EQ(correction::shift_octaves(outside, 1, -1).error().message(),
              "G#9 is outside playable range");
    // A8 is key 117, and one octave more makes 129.
    Score high = one_note(Pitch{A, 0, 8});
    EXPECT_EQ(correction::shift_octaves(high, 1, 1).error(),
              CorrectionError::leaves_playable_range());
    EXPECT_EQ(correction::shift_octaves(high, 1, 0).error(), CorrectionError::no_change());
}

TEST(LengthCorrections, SetDurationChecksInOrderAndRecordsBothLengths) {
    // This call breaks two rules, a length of 0 and an unknown id; the error shows that the length
    // is checked before the note is looked up.
    Score score = one_note(Pitch{C, 0, 4});
    EXPECT_EQ(correction::set_duration(score, 99, 0).error().message(),
              "a note cannot be shorter than a moment");
    EXPECT_EQ(correction::set_duration(score, 99, 1).error(), CorrectionError::note_not_found(99));
    EXPECT_EQ(correction::set_duration(score, 2, 1).error(), CorrectionError::is_rest());
    // The note starts at 0 in a bar of 4, so 4 is the longest it may last.
    EXPECT_EQ(correction::set_duration(score, 1, 5).error(), CorrectionError::too_long());
    EXPECT_EQ(correction::set_duration(score, 1, 2).error().message(),
              "the note already lasts that long");

    const Recorded recorded = correction::set_duration(score, 1, 4);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(score.parts[0].bars[0].events[0].duration, 4u);
    EXPECT_EQ(score.parts[0].bars[0].events[1].start, 2u); // nothing else moves
    EXPECT_EQ(recorded->before.value, CorrectionValue{CorrectionValue::Duration{2}}.value);
    EXPECT_EQ(recorded->after.value, CorrectionValue{CorrectionValue::Duration{4}}.value);
    EXPECT_EQ(recorded->kind, CorrectionKind{CorrectionKind::Length});
}

TEST(LengthCorrections, SetDurationAllowsOneDivisionInABarOfNoLength) {
    Score score = one_note(Pitch{C, 0, 4}, 0, 2, 0); // 0/4: the bar counts as 1 long
    EXPECT_TRUE(correction::set_duration(score, 1, 1).has_value());
    EXPECT_EQ(correction::set_duration(score, 1, 2).error(), CorrectionError::too_long());
}

TEST(LengthCorrections, DurationChoicesStepThroughTheValuesThatFitTheBar) {
    struct Case {
        std::string name;
        uint8_t beats;
        uint16_t divisions;
        uint32_t duration;
        bool longer;
        correction::DurationChoice expected;
    };
    // With 1 division to the quarter the choices are 1, 2, 3 and 4. In 3/4 with 2 divisions the
    // bar is 6 long, so the next value above 6, a whole note of 8, does not fit and the answer is
    // {false, 0}. A length that is no plain value, such as 5, still steps to the nearest one on
    // the side asked for, 4.
    const std::vector<Case> cases{
        {"4/4 q1 from 2 up", 4, 1, 2, true, {true, 3}},
        {"4/4 q1 from 2 down", 4, 1, 2, false, {true, 1}},
        {"4/4 q1 from 4 up", 4, 1, 4, true, {false, 0}},
        {"4/4 q1 from 1 down", 4, 1, 1, false, {false, 0}},
        {"3/4 q2 from 4 up", 3, 2, 4, true, {true, 6}},
        {"3/4 q2 from 6 up: no whole note", 3, 2, 6, true, {false, 0}},
        {"3/4 q2 from 5 down", 3, 2, 5, false, {true, 4}},
        {"4/4 q4 from 5 down", 4, 4, 5, false, {true, 4}},
        {"4/4 q16 from 1 up", 4, 16, 1, true, {true, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Score score = one_note(Pitch{C, 0, 4}, 0, c.duration, c.beats, c.divisions);
        const auto choice = correction::duration_choices(score, 1, c.longer);
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(*choice, c.expected);
    }
    const Score score = one_note(Pitch{C, 0, 4});
    EXPECT_EQ(correction::duration_choices(score, 2, true).error(), CorrectionError::is_rest());
    EXPECT_EQ(correction::duration_choices(score, 5, true).error(),
              CorrectionError::note_not_found(5));
}

TEST(PitchCorrections, ApplyPitchRefusesUnplayablePitchesAndRests) {
    Score score = one_note(Pitch{C, 0, 4});
    const Score unchanged = score;
    EXPECT_EQ(correction::apply_pitch(score, EventPosition{0, 0, 0}, Pitch{A, 0, 9}).error(),
              CorrectionError::outside_playable_range(Pitch{A, 0, 9}));
    EXPECT_EQ(correction::apply_pitch(score, EventPosition{0, 0, 1}, Pitch{D, 0, 4}).error(),
              CorrectionError::is_rest());
    EXPECT_EQ(score, unchanged);
    ASSERT_TRUE(correction::apply_pitch(score, EventPosition{0, 0, 0}, Pitch{D, 0, 4}));
    EXPECT_EQ(pitch_of(score), (Pitch{D, 0, 4}));
    // Setting a pitch by position leaves no record, whereas shift_semitones adds one for each
    // successful call.
    EXPECT_TRUE(score.applied_corrections.empty());
}

TEST(PitchCorrections, SemitoneSpellingCoversTheOctave) {
    const std::vector<std::string> sharps{"C#4", "D4",  "D#4", "E4",  "F4", "F#4",
                                          "G4",  "G#4", "A4",  "A#4", "B4", "C5"};
    const std::vector<std::string> flats{"Db4", "D4",  "Eb4", "E4",  "F4", "Gb4",
                                         "G4",  "Ab4", "A4",  "Bb4", "B4", "C5"};
    for (const auto& [fifths, names] :
         {std::pair{int8_t{3}, sharps}, std::pair{int8_t{-3}, flats}}) {
        // Widened to int because a stream would print an int8_t as a character.
        SCOPED_TRACE(int{fifths});
        Score score = one_note(Pitch{C, 0, 4}, fifths);
        for (const std::string& name : names) {
            // Each shift starts from the result of the one before, so twelve single semitones
            // climb from C4 to C5 and leave twelve records.
            ASSERT_TRUE(correction::shift_semitones(score, 1, 1).has_value());
            EXPECT_EQ(pitch_of(score).spelled_name(), name);
        }
        EXPECT_EQ(score.applied_corrections.size(), names.size());
    }
}

} // namespace edit_pitch_length_test
