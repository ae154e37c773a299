/*
 * Checks the edits on single notes and rests: written values and dots, switching between note and
 * rest, inserting, deleting, chord tones, ties, and moves between voices and staves. Tests build
 * bars by hand, address an event by its stable id, run the edit in place and compare the result
 * with expected events or a copy taken before. Times are whole numbers of the bar's divisions, so
 * a value the grid cannot hold makes the edit refine the grid and scale the bar's content. Refused
 * edits must leave their input unchanged. Some tests also apply the correction and its inverse to
 * check undo and redo.
 */
#include "score_core/edit/notation.hpp"

#include "score_core/edit/correction.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace edit_notation_test {

using namespace score_core::model;
using namespace score_core::edit;

namespace {

// Steps count from A as 0, but octave numbers change at C. The A just below C 4 is therefore {A,
// 0, 3}.
constexpr uint8_t A = 0, B = 1, C = 2, D = 3, E = 4, F = 5, G = 6;
// Stands for a pitch the caller leaves open. insert_note then picks one itself, which in a default
// treble bar is B 4.
const Pitch NO_PITCH{notation::NO_PITCH_STEP, 0, 0};

// next_id is stored as given. A test may pass a counter that lies below an id in use, to see
// whether the edit skips past it.
Score with_bars(std::vector<Measure> bars, uint64_t next_id) {
    Score score;
    score.parts = {Part::make("P1", "Piano")};
    score.parts[0].bars = std::move(bars);
    score.next_stable_note_id = next_id;
    return score;
}

Measure bar_of(std::vector<Event> events, Attributes attributes = Attributes::defaults()) {
    Measure bar = Measure::make("1", attributes);
    bar.events = std::move(events);
    return bar;
}

const Measure& first_bar(const Score& score) {
    return score.parts[0].bars[0];
}

// Undo and redo of the last edit bring back the parts before and after it.
void expect_undo_redo(Score score, const Score& before, const Correction& recorded) {
    // The score is a copy, so undoing here leaves the caller's score alone. Only the parts are
    // compared; the id counter and the list of applied corrections are not covered. A failing
    // ASSERT ends this helper but not the test that called it.
    const Score after = score;
    ASSERT_TRUE(correction::apply(score, recorded.inverse()).has_value());
    EXPECT_EQ(score.parts, before.parts);
    ASSERT_TRUE(correction::apply(score, recorded).has_value());
    EXPECT_EQ(score.parts, after.parts);
}

} // namespace

TEST(NoteValues, DottedQuarterRefinesTheBarAndScalesEverythingInIt) {
    // A dotted quarter is 1.5 divisions on a grid of 1, so the grid doubles and the note lasts 3.
    // Everything else in the bar doubles with it: note 2 goes from start 1, length 2 to start 2,
    // length 4, and the rest moves from 3 to 6.
    Measure bar =
        bar_of({Event::make_note(1, 0, 1, 1, 1, Pitch{C, 0, 4}),
                Event::make_note(2, 1, 2, 1, 1, Pitch{D, 0, 4}), Event::make_rest(3, 3, 1, 1, 1)});
    Notations triplet;
    triplet.actual_notes = 3;
    triplet.normal_notes = 2;
    // The record remembers the length its note had. That copy must be scaled too, from 2 to 4, or
    // it would no longer agree with the note.
    bar.set_notations(bar.events[1], triplet);
    TempoDirection direction;
    direction.position = 3;
    bar.tempo_directions = {direction};
    const Score before = with_bars({bar}, 4);
    Score score = before;

    const Recorded recorded = notation::set_note_value(score, 1, "quarter", 1);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
    const Measure& edited = first_bar(score);
    EXPECT_EQ(edited.attributes.divisions, 2);
    // The note now ends at 3 while the next one starts at 2. Changing a value does not push later
    // events along.
    EXPECT_EQ(edited.events[0].duration, 3u);
    EXPECT_EQ(edited.events[1].start, 2u);
    EXPECT_EQ(edited.events[1].duration, 4u);
    EXPECT_EQ(edited.events[2].start, 6u);
    EXPECT_EQ(edited.markings.at(2).stored_duration, 4u);
    EXPECT_EQ(edited.tempo_directions[0].position, 6u);
    // A dotted quarter is what 3 divisions of 2 say anyway: no record is kept for it.
    EXPECT_FALSE(edited.markings.contains(1));
    EXPECT_EQ(recorded->kind, CorrectionKind{CorrectionKind::Length});
    EXPECT_EQ(recorded->note_id, 1u);
    expect_undo_redo(score, before, *recorded);
}

TEST(NoteValues, RefinementFactorFollowsTheValueAndItsDots) {
    struct Case {
        std::string name;
        uint16_t divisions;
        std::string value;
        uint8_t dots;
        uint16_t expected_divisions;
        uint32_t expected_length;
    };
    // A 64th is 1/16 of a quarter, so a grid of 1 grows 16 times; two dots make it 7/64 of a
    // quarter, which takes 64 divisions and a length of 7. A double-dotted quarter on 3 is 3 x 7/4
    // = 21/4, so the factor is 4, giving 12 divisions and length 21. The eighth on a grid of 4
    // fits as 2, and the grid stays.
    const std::vector<Case> cases{
        {"64th", 1, "64th", 0, 16, 1},
        {"double-dotted 64th", 1, "64th", 2, 64, 7},
        {"eighth on a fine grid", 4, "eighth", 0, 4, 2},
        {"dotted eighth on a grid of 2", 2, "eighth", 1, 4, 3},
        {"double-dotted quarter on 3", 3, "quarter", 2, 12, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attributes attributes = Attributes::defaults();
        attributes.divisions = c.divisions;
        // The event is a rest, so the same rules for values and refinement are shown to hold for
        // rests.
        Score score = with_bars({bar_of({Event::make_rest(1, 0, 1, 1, 1)}, attributes)}, 2);
        const Recorded recorded = notation::set_note_value(score, 1, c.value, c.dots);
        ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
        EXPECT_EQ(first_bar(score).attributes.divisions, c.expected_divisions);
        EXPECT_EQ(first_bar(score).events[0].duration, c.expected_length);
    }
}

TEST(NoteValues, RefusalsLeaveTheBarAsItWas) {
    // A 64th needs the grid refined 16 times: 4097 x 16 passes 65535.
    Attributes fine = Attributes::defaults();
    fine.divisions = 4097;
    const Score before =
        with_bars({bar_of({Event::make_note(1, 0, 4097, 1, 1, Pitch{})}, fine)}, 2);
    Score score = before;
    EXPECT_EQ(notation::set_note_value(score, 1, "64th", 0).error(), CorrectionError::too_long());
    // On this grid a quarter lasts exactly 4097, the note's present length. No refinement is
    // needed, so the request changes nothing and is refused.
    EXPECT_EQ(notation::set_note_value(score, 1, "quarter", 0).error().message(),
              "the note already lasts that long");
    // Value names are matched with their case. A name that is not found counts as having no
    // length, hence the error for too short.
    EXPECT_EQ(notation::set_note_value(score, 1, "Quarter", 0).error(),
              CorrectionError::too_short());
    EXPECT_EQ(score, before);

    // A bar without divisions gives any value no length.
    Attributes no_grid = Attributes::defaults();
    no_grid.divisions = 0;
    const Score gridless =
        with_bars({bar_of({Event::make_note(1, 0, 1, 1, 1, Pitch{})}, no_grid)}, 2);
    score = gridless;
    EXPECT_EQ(notation::set_note_value(score, 1, "eighth", 0).error(),
              CorrectionError::too_short());
    EXPECT_EQ(score, gridless);

    Measure limit = bar_of({Event::make_note(1, 0, 1, 1, 1, Pitch{})});
    // 4096 x 16 is 65536, one more than the grid can hold. scale_divisions has to see this before
    // it writes anything to the bar.
    limit.attributes.divisions = 4096;
    const Measure unchanged = limit;
    EXPECT_EQ(notation::scale_divisions(limit, 16).error(), CorrectionError::too_long());
    EXPECT_EQ(limit, unchanged);

    // The same length reached through a refinement is a change of grid, not refused.
    Score plain = with_bars({bar_of({Event::make_note(1, 0, 1, 1, 1, Pitch{})})}, 2);
    ASSERT_TRUE(notation::set_note_value(plain, 1, "eighth", 0).has_value());
    // An eighth needs a grid of 2 and lasts 1 there. The number equals the old length, but it now
    // means half the time.
    EXPECT_EQ(first_bar(plain).attributes.divisions, 2);
    EXPECT_EQ(first_bar(plain).events[0].duration, 1u);
}

TEST(NoteValues, SetNoteValueReplacesTheWrittenRecord) {
    Measure bar = bar_of({Event::make_note(1, 0, 1, 1, 1, Pitch{})});
    // The old record holds a triplet and a tremolo. Setting a value replaces the record as a whole
    // instead of merging into it, so neither survives.
    Notations tuplet;
    tuplet.actual_notes = 3;
    tuplet.normal_notes = 2;
    tuplet.tremolo = true;
    bar.set_notations(bar.events[0], tuplet);
    Score score = with_bars({bar}, 2);
    // A plain half note lasts 2 divisions: its written value says nothing new.
    ASSERT_TRUE(notation::set_note_value(score, 1, "half", 0).has_value());
    EXPECT_TRUE(first_bar(score).markings.empty());
}

TEST(NoteValues, ToggleDotSwitchesBetweenPlainAndDotted) {
    struct Case {
        std::string name;
        uint32_t duration;
        uint32_t expected;
    };
    // Divisions 4: half 8, dotted half 12, double-dotted half 14, quarter 4, dotted 6.
    const std::vector<Case> cases{{"dotted half", 12, 8},
                                  {"double-dotted half", 14, 8},
                                  {"plain quarter", 4, 6},
                                  {"plain half", 8, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attributes attributes = Attributes::defaults();
        attributes.divisions = 4;
        Score score =
            with_bars({bar_of({Event::make_note(1, 0, c.duration, 1, 1, Pitch{})}, attributes)}, 2);
        // One dot and two dots both come off in one step, so 14 goes to 8 and not to 12. A plain
        // value gains a single dot.
        ASSERT_TRUE(notation::toggle_dot(score, 1).has_value());
        EXPECT_EQ(first_bar(score).events[0].duration, c.expected);
    }
    // Five quarters are neither a plain nor a dotted value, so there is no dot to switch and the
    // edit is refused.
    Score odd = with_bars({bar_of({Event::make_note(1, 0, 5, 1, 1, Pitch{})})}, 2);
    EXPECT_EQ(notation::toggle_dot(odd, 1).error(), CorrectionError::same_length());
    EXPECT_EQ(notation::toggle_dot(odd, 3).error(), CorrectionError::note_not_found(3));
}

TEST(RestToggle, RestBecomesTheStaffsMiddleLineNote) {
    // The key matters because the new note takes the accidental that the key gives its step.
    struct Case {
        std::string name;
        std::vector<Clef> clefs;
        int8_t fifths;
        uint8_t staff;
        Pitch expected;
    };
    const std::vector<Case> cases{
        {"bass staff 2 of a piano", Attributes::grand_staff().clefs, 0, 2, {D, 0, 3}},
        {"alto with four flats", {{ClefSign::C, 3, 0}}, -4, 1, {C, 0, 4}},
        {"treble with four flats", {{ClefSign::G, 2, 0}}, -4, 1, {B, -1, 4}},
        {"tenor", {{ClefSign::C, 4, 0}}, 0, 1, {A, 0, 3}},
        {"percussion", {{ClefSign::Percussion, 3, 0}}, 0, 1, {B, 0, 4}},
        {"staff past the clef list", {{ClefSign::F, 4, 0}}, 3, 2, {B, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attributes attributes = Attributes::defaults();
        attributes.clefs = c.clefs;
        attributes.key.fifths = c.fifths;
        // Start, length, voice and source region differ from plain defaults, so a toggle that lost
        // one of them would fail the comparison.
        Event rest = Event::make_rest(5, 1, 2, 2, c.staff);
        rest.source_region = SourceRegion{0, 0.2f, 0.2f, 0.1f, 0.1f};
        const Score before = with_bars({bar_of({rest}, attributes)}, 6);
        Score score = before;
        const Recorded recorded = notation::toggle_rest(score, 5);
        ASSERT_TRUE(recorded.has_value());
        Event expected = Event::make_note(5, 1, 2, 2, c.staff, c.expected);
        expected.source_region = rest.source_region;
        EXPECT_EQ(first_bar(score).events[0], expected);
        EXPECT_EQ(recorded->kind, CorrectionKind{CorrectionKind::RestToggle});
        EXPECT_EQ(recorded->region, rest.source_region);

        // This is a second edit, not an undo. It must give back the very same rest, with nothing
        // of the note left over.
        ASSERT_TRUE(notation::toggle_rest(score, 5).has_value());
        EXPECT_EQ(first_bar(score).events[0], rest);
    }
}

TEST(DeleteEvent, RecordsTheFirstNoteLeftOrZero) {
    Measure bar = bar_of({Event::make_rest(1, 0, 1, 1, 1), Event::make_note(2, 1, 1, 1, 1, Pitch{}),
                          Event::make_rest(3, 2, 2, 1, 1)});
    Notations written;
    written.written_type = "eighth";
    bar.set_notations(bar.events[1], written);
    Score score = with_bars({bar}, 4);
    // Two rests remain, but no note. Rests are not named here, so the correction falls back to 0.
    const Recorded only_note = notation::delete_event(score, 2);
    ASSERT_TRUE(only_note.has_value());
    EXPECT_EQ(only_note->note_id, 0u);
    EXPECT_EQ(only_note->kind, CorrectionKind{CorrectionKind::Removed});
    // The written record is keyed by the note's id and must go together with the note.
    EXPECT_TRUE(first_bar(score).markings.empty());
    ASSERT_EQ(first_bar(score).events.size(), 2u);
    EXPECT_EQ(first_bar(score).events[1].stable_note_id, 3u);

    // The second chord member starts at the same time and stays in the bar, so it is the first
    // note left.
    Score chord = with_bars({bar_of({Event::make_note(1, 0, 1, 1, 1, Pitch{}),
                                     Event::make_note(2, 0, 1, 1, 1, Pitch{E, 0, 4})})},
                            3);
    EXPECT_EQ(notation::delete_event(chord, 1)->note_id, 2u);
}

TEST(InsertNote, GoesIntoTheFirstGapOfItsVoice) {
    Score score = with_bars({bar_of({Event::make_note(1, 0, 2, 1, 1, Pitch{})})}, 2);
    const Score before = score;
    // Voice 1 is filled from 0 to 2, so the quarter starts at 2. An insert takes two ids, one for
    // the note and one for the rest that may be left over: here 2 and 3.
    const Recorded recorded = notation::insert_note(score, 0, 0, 1, 1, Pitch{G, 0, 4}, "quarter");
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
    EXPECT_EQ(first_bar(score).events.back(), Event::make_note(2, 2, 1, 1, 1, Pitch{G, 0, 4}));
    EXPECT_EQ(recorded->note_id, 2u);
    EXPECT_EQ(recorded->region, std::nullopt);
    EXPECT_EQ(recorded->kind, CorrectionKind{CorrectionKind::NoteAdded});
    EXPECT_EQ(score.next_stable_note_id, 4u); // the spare id is taken too
    expect_undo_redo(score, before, *recorded);
}

TEST(InsertNote, ReplacesALongEnoughRestWhenTheVoiceHasNoGap) {
    Score score = with_bars({bar_of({Event::make_rest(7, 0, 4, 1, 1)})}, 3);
    const Recorded recorded = notation::insert_note(score, 0, 0, 1, 1, NO_PITCH, "quarter");
    ASSERT_TRUE(recorded.has_value());
    // Ids above the largest in use (7), and the rest left over takes the second one.
    const std::vector<Event> expected{Event::make_rest(9, 1, 3, 1, 1),
                                      Event::make_note(8, 0, 1, 1, 1, Pitch{B, 0, 4})};
    // The note takes the first division of the rest, which shrinks from 4 to 3 and starts at 1.
    // The remaining rest keeps its place in the list but gets id 9, while the note is appended, so
    // the list is not ordered by start.
    EXPECT_EQ(first_bar(score).events, expected);
    EXPECT_EQ(score.next_stable_note_id, 10u);
}

TEST(InsertNote, FullVoiceIsRefusedAndTheGridIsKept) {
    const Score before = with_bars({bar_of({Event::make_note(1, 0, 2, 1, 1, Pitch{}),
                                            Event::make_note(2, 2, 2, 1, 1, Pitch{})})},
                                   3);
    Score score = before;
    // The two notes fill the voice from 0 to 4. An eighth would also need a grid of 2, so the
    // checks below make sure that a refused insert leaves no refined grid behind.
    EXPECT_EQ(notation::insert_note(score, 0, 0, 1, 1, NO_PITCH, "eighth").error().message(),
              "that is longer than this bar holds");
    EXPECT_EQ(score, before);
    EXPECT_EQ(first_bar(score).attributes.divisions, 1);
    // Another voice of the same bar is free.
    EXPECT_TRUE(notation::insert_note(score, 0, 0, 1, 2, NO_PITCH, "eighth").has_value());
}

TEST(InsertNote, TwoInsertsTakeIdsTwoApart) {
    Score score = with_bars({bar_of({})}, 1);
    const Recorded first = notation::insert_note(score, 0, 0, 1, 1, NO_PITCH, "quarter");
    const Recorded second = notation::insert_note(score, 0, 0, 1, 1, NO_PITCH, "quarter");
    ASSERT_TRUE(first.has_value() && second.has_value());
    // The spare id is taken even when no rest is split, so the first note gets 1 and the second 3.
    EXPECT_EQ(second->note_id, first->note_id + 2);
    EXPECT_EQ(first_bar(score).events[1].start, 1u);
}

TEST(InsertNote, RefusesInputsOutsideTheTables) {
    const Score before = with_bars({bar_of({})}, 1);
    Score score = before;
    // Steps end at G = 6, so 8 and 255 name no step. C in octave 10 would be MIDI note 132, above
    // the limit of 127.
    EXPECT_EQ(notation::insert_note(score, 0, 0, 1, 1, Pitch{8, 0, 4}, "quarter").error(),
              CorrectionError::leaves_playable_range());
    EXPECT_EQ(notation::insert_note(score, 0, 0, 1, 1, Pitch{255, 0, 4}, "quarter").error(),
              CorrectionError::leaves_playable_range());
    EXPECT_EQ(notation::insert_note(score, 0, 0, 1, 1, Pitch{C, 0, 10}, "quarter").error(),
              CorrectionError::leaves_playable_range());
    // An unknown value name gets the same error here as in set_note_value.
    EXPECT_EQ(notation::insert_note(score, 0, 0, 1, 1, NO_PITCH, "breve").error(),
              CorrectionError::too_short());
    // The score has one part, so part index 1 is not found. With no event to name, the error
    // reports note 0.
    EXPECT_EQ(notation::insert_note(score, 1, 0, 1, 1, NO_PITCH, "quarter").error().message(),
              "note 0 is not in this score");
    EXPECT_EQ(score, before);
}

TEST(FreshIds, EditsRefuseWhenNoUnusedIdIsLeft) {
    // The note holds the largest 64-bit id, so one above it would wrap to 0. The counter still
    // says 1, but smaller unused ids are not handed out once a larger one is in use.
    const Score before = with_bars(
        {bar_of({Event::make_note(std::numeric_limits<uint64_t>::max(), 0, 1, 1, 1, Pitch{})})}, 1);
    Score score = before;
    EXPECT_EQ(notation::insert_note(score, 0, 0, 1, 1, NO_PITCH, "quarter").error().message(),
              "no note id is left in this score");
    // A chord tone needs a new id of its own, so it meets the same limit as an inserted note.
    EXPECT_EQ(notation::add_chord_tone(score, std::numeric_limits<uint64_t>::max(), 2).error().tag,
              CorrectionError::Refused);
    EXPECT_EQ(score, before);
}

TEST(ChordTones, AddsTheToneRightAfterItsNoteOnce) {
    Attributes g_major = Attributes::defaults();
    g_major.key.fifths = 1;
    Measure bar =
        bar_of({Event::make_note(1, 0, 2, 1, 1, Pitch{C, 0, 4}), Event::make_rest(2, 2, 2, 1, 1)},
               g_major);
    // The tie and the slur belong to the original note. The expected tone is built without them,
    // so copying either would fail the comparison.
    bar.events[0].note->tie_start = true;
    bar.events[0].note->slurs = {SlurMark{}};
    Notations triplet;
    triplet.actual_notes = 3;
    triplet.normal_notes = 2;
    bar.set_notations(bar.events[0], triplet);
    Score score = with_bars({bar}, 3);

    // The interval counts steps: two up from C is E. The tone is placed directly behind its note,
    // ahead of the rest, with the same start and length.
    const Recorded recorded = notation::add_chord_tone(score, 1, 2);
    ASSERT_TRUE(recorded.has_value());
    ASSERT_EQ(first_bar(score).events.size(), 3u);
    const Event& tone = first_bar(score).events[1];
    EXPECT_EQ(tone, Event::make_note(3, 0, 2, 1, 1, Pitch{E, 0, 4}));
    // The tone lasts as long as its note, so it needs the same triplet record, stored again under
    // its own id.
    EXPECT_EQ(first_bar(score).markings.at(3), first_bar(score).markings.at(1));
    EXPECT_EQ(recorded->note_id, 3u);
    // Just one id is taken here, since no rest can be left over as it can with an insert.
    EXPECT_EQ(score.next_stable_note_id, 4u);

    // E 4 is in the chord already, so a second one is refused. An interval of 0 would double the
    // note itself.
    EXPECT_EQ(notation::add_chord_tone(score, 1, 2).error().message(),
              "a correction must change the pitch");
    EXPECT_EQ(notation::add_chord_tone(score, 1, 0).error(), CorrectionError::no_change());
    // F is sharp in G major.
    ASSERT_TRUE(notation::add_chord_tone(score, 1, -4).has_value());
    // Four steps down from C 4 pass B, A and G to reach F in octave 3. The new tone again goes
    // directly behind its note, in front of the E added before.
    EXPECT_EQ(first_bar(score).events[1].note->pitch, (Pitch{F, 1, 3}));
}

TEST(ChordTones, RefusesTonesOutsideTheMidiRange) {
    // Three steps up from E 9 is A 9, MIDI note 129, which is above 127.
    Score score = with_bars({bar_of({Event::make_note(1, 0, 1, 1, 1, Pitch{E, 0, 9})})}, 2);
    const Score before = score;
    EXPECT_EQ(notation::add_chord_tone(score, 1, 3).error(),
              CorrectionError::leaves_playable_range());
    EXPECT_EQ(score, before);
}

TEST(Ties, TieAcrossTheBarlineMarksBothNotesAndImagesBothBars) {
    // Note 1 lasts to the end of its bar and note 2 opens the next with the same pitch, voice and
    // staff, so the tie can cross the barline.
    const Score before = with_bars({bar_of({Event::make_note(1, 0, 4, 1, 1, Pitch{G, 0, 4})}),
                                    bar_of({Event::make_note(2, 0, 2, 1, 1, Pitch{G, 0, 4})})},
                                   3);
    Score score = before;
    const Recorded tied = notation::toggle_tie(score, 1);
    ASSERT_TRUE(tied.has_value());
    EXPECT_TRUE(first_bar(score).events[0].note->tie_start);
    EXPECT_TRUE(score.parts[0].bars[1].events[0].note->tie_stop);
    // The edit changes both bars, so both need an image. With the first one alone, undo would
    // leave tie_stop set on note 2.
    const auto& images = std::get<CorrectionValue::Measures>(tied->after.value).snapshots;
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].measure_index, 1u);
    EXPECT_EQ(tied->kind, CorrectionKind{CorrectionKind::Tie});
    expect_undo_redo(score, before, *tied);

    // A second toggle clears both ends. The parts are compared and not the whole score, because
    // the two edits were recorded.
    ASSERT_TRUE(notation::toggle_tie(score, 1).has_value());
    EXPECT_EQ(score.parts, before.parts);
}

TEST(Ties, PartnerMustMatchPitchVoiceAndStart) {
    // The partner in the bar starts where the note ends; a note of another octave is none.
    Score score = with_bars({bar_of({Event::make_note(1, 0, 2, 1, 1, Pitch{C, 0, 4}),
                                     Event::make_note(2, 2, 2, 1, 1, Pitch{C, 0, 5}),
                                     Event::make_note(3, 2, 2, 1, 1, Pitch{C, 0, 4})}),
                             bar_of({Event::make_note(4, 0, 2, 1, 1, Pitch{C, 0, 4})})},
                            5);
    // Notes 2 and 3 both start at 2, where note 1 ends, but only note 3 has its octave. Note 2
    // comes first in the list, so taking the first event at that start would pick the wrong one.
    ASSERT_TRUE(notation::toggle_tie(score, 1).has_value());
    const auto& events = first_bar(score).events;
    EXPECT_FALSE(events[1].note->tie_stop);
    EXPECT_TRUE(events[2].note->tie_stop);
    // A note that ends inside its bar has no partner in the next bar; only its flag turns.
    ASSERT_TRUE(notation::toggle_tie(score, 2).has_value());
    // Note 2 ends at 4, and the note that opens the next bar lies an octave lower. With no partner
    // to mark, the edit still succeeds and sets tie_start alone.
    EXPECT_TRUE(first_bar(score).events[1].note->tie_start);
    EXPECT_FALSE(score.parts[0].bars[1].events[0].note->tie_stop);
    EXPECT_EQ(notation::toggle_tie(score, 9).error(), CorrectionError::note_not_found(9));
}

TEST(VoiceAndStaff, TargetsAreClampedToTheBar) {
    Score score = with_bars(
        {bar_of({Event::make_note(1, 0, 1, 1, 1, Pitch{})}, Attributes::grand_staff())}, 2);
    // Voices are held between 1 and 4. The clamped value is what gets stored, so asking for 4
    // after 9 is no change, and 0 becomes 1.
    ASSERT_TRUE(notation::set_voice(score, 1, 9).has_value());
    EXPECT_EQ(first_bar(score).events[0].voice, 4);
    EXPECT_EQ(notation::set_voice(score, 1, 4).error(), CorrectionError::no_change());
    ASSERT_TRUE(notation::set_voice(score, 1, 0).has_value());
    EXPECT_EQ(first_bar(score).events[0].voice, 1);

    // The bar has two staves, so 3 is cut to 2. Clamping comes before the comparison: 200 also
    // becomes 2, finds the note there already and is refused.
    const Recorded moved = notation::set_staff(score, 1, 3);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(first_bar(score).events[0].staff, 2);
    EXPECT_EQ(moved->kind, CorrectionKind{CorrectionKind::Staff});
    EXPECT_EQ(notation::set_staff(score, 1, 200).error(), CorrectionError::no_change());
    ASSERT_TRUE(notation::set_staff(score, 1, 0).has_value());
    EXPECT_EQ(first_bar(score).events[0].staff, 1);
}

TEST(ScaleDivisions, SaturatesAndRefusesWithoutChange) {
    // Three times this start no longer fits in 32 bits, so it stops at 4294967295 instead of
    // wrapping round to an early position. The length, 4000 x 3 = 12000, fits and is scaled
    // exactly.
    Measure bar = bar_of({Event::make_note(1, 4294967000u, 4000, 1, 1, Pitch{})});
    bar.attributes.divisions = 1000;
    ASSERT_TRUE(notation::scale_divisions(bar, 3).has_value());
    EXPECT_EQ(bar.attributes.divisions, 3000);
    EXPECT_EQ(bar.events[0].start, 4294967295u);
    EXPECT_EQ(bar.events[0].duration, 12000u);

    const Measure unchanged = bar;
    // 3000 x 22 is 66000, past the limit of 65535, and a factor of 0 would leave no grid at all.
    // Both get the same error and must not change the bar.
    EXPECT_EQ(notation::scale_divisions(bar, 22).error(), CorrectionError::too_long());
    EXPECT_EQ(notation::scale_divisions(bar, 0).error(), CorrectionError::too_long());
    EXPECT_EQ(bar, unchanged);
}

} // namespace edit_notation_test
