/*
 * Checks the edits that work on whole bars: key, clef, meter, tempo and barline settings, voice
 * separation, filling a bar with rests, and adding, removing and renumbering bars. A test builds a
 * small score, runs edits that change it in place, and then checks both the score and the returned
 * value, which holds either a correction or an error. Corrections carry images of the bars before
 * and after, and these show how far a setting ran. Bars are addressed by an index from 0, while
 * their printed numbers start at 1 unless a pickup leads. New rests take ids from the score's
 * counter, so several tests set or check it.
 */
#include "score_core/edit/measure_edits.hpp"

#include "score_core/edit/correction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace edit_measure_test {

using namespace score_core::model;
using namespace score_core::edit;

namespace {

// TREBLE is also what a staff without an entry in the clef list is taken to have, and the clef
// test depends on that.
const Clef TREBLE{ClefSign::G, 2, 0};
const Clef BASS{ClefSign::F, 4, 0};

// One part of `count` bars numbered from 1, each with one whole note; ids 1..count.
Score bars(size_t count, Attributes attributes = Attributes::defaults()) {
    Score score;
    score.parts = {Part::make("P1", "Violin")};
    for (size_t i = 0; i < count; ++i) {
        // The bars share one set of attributes, so a setting runs on to the last bar unless the
        // test changes a later bar by hand.
        Measure bar = Measure::make(std::to_string(i + 1), attributes);
        const uint64_t id = i + 1;
        // The arguments are id, start, duration, voice and staff. With the default attributes a
        // quarter is one division, so 4 divisions from 0 fill the bar.
        bar.events = {Event::make_note(id, 0, 4, 1, 1, Pitch{})};
        score.parts[0].bars.push_back(bar);
    }
    // The counter stands one past the ids in use: after bars(2), the next events get ids 3 and 4.
    score.next_stable_note_id = count + 1;
    return score;
}

// Reads which bars an edit touched, in the order the correction stores them. std::get throws if
// the correction holds another form, such as the PartMeasures that add_bar records, so use this
// only for edits that image single bars.
std::vector<size_t> imaged_bars(const Correction& recorded) {
    std::vector<size_t> indexes;
    for (const MeasureSnapshot& image :
         std::get<CorrectionValue::Measures>(recorded.after.value).snapshots) {
        indexes.push_back(image.measure_index);
    }
    return indexes;
}

// Swaps the whole note for the given events but leaves the id counter at 2, as bars(1) set it.
// Tests that pass ids of 2 or more therefore either set the counter or rely on the edit to skip
// ids in use.
Score one_bar(std::vector<Event> events, uint8_t beats = 4, uint16_t divisions = 1) {
    Attributes attributes = Attributes::defaults();
    attributes.beats = beats;
    attributes.divisions = divisions;
    Score score = bars(1, attributes);
    score.parts[0].bars[0].events = std::move(events);
    return score;
}

} // namespace

TEST(BarKey, KeyChangeRunsUpToTheNextKeyChangeOnly) {
    Score score = bars(5);
    // Bars 0 to 3 share one key and bar 4 has another, so the edit at bar 1 begins in the middle
    // of a run. Bar 0 must keep its key, and the change must stop before bar 4.
    for (size_t i = 0; i < 4; ++i) {
        score.parts[0].bars[i].attributes.key.fifths = 1;
    }
    score.parts[0].bars[4].attributes.key.fifths = 2;
    const Recorded recorded = measure::set_key(score, 0, 1, -1);
    ASSERT_TRUE(recorded.has_value());
    std::vector<int8_t> fifths;
    for (const Measure& bar : score.parts[0].bars) {
        fifths.push_back(bar.attributes.key.fifths);
    }
    EXPECT_EQ(fifths, (std::vector<int8_t>{1, -1, -1, -1, 2}));
    EXPECT_EQ(imaged_bars(*recorded), (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(recorded->note_id, 2u); // the bar's first event
    EXPECT_EQ(recorded->kind, CorrectionKind{CorrectionKind::BarSettings});
    EXPECT_EQ(recorded->region, std::nullopt);
}

TEST(BarKey, ClampsAndTurnsMinorIntoMajor) {
    Score score = bars(1);
    // 9 is cut to 7, the largest number of sharps. Asking for 7 afterwards finds the same key and
    // is refused.
    ASSERT_TRUE(measure::set_key(score, 0, 0, 9).has_value());
    EXPECT_EQ(score.parts[0].bars[0].attributes.key, (Key{KeyMode::Major, 7}));
    EXPECT_EQ(measure::set_key(score, 0, 0, 7).error().message(),
              "a correction must change the pitch");
    // The mode is part of the comparison: seven sharps in minor differ from seven in major, so the
    // same request now succeeds.
    score.parts[0].bars[0].attributes.key.mode = KeyMode::Minor;
    ASSERT_TRUE(measure::set_key(score, 0, 0, 7).has_value());
    EXPECT_EQ(score.parts[0].bars[0].attributes.key.mode, KeyMode::Major);
    // A score of one bar has no bar 1. There is no event to name either, so the error reports note
    // 0.
    EXPECT_EQ(measure::set_key(score, 0, 1, 0).error().message(), "note 0 is not in this score");
}

TEST(BarClef, MissingStaffCountsAsTrebleAndIsAddedWhenSet) {
    Score score = bars(3);
    score.parts[0].bars[2].attributes.clefs = {TREBLE, BASS};
    // These bars list a clef for staff 1 only. Treble on staff 2 equals what the missing entry
    // stands for, so it is no change.
    EXPECT_EQ(measure::set_clef(score, 0, 0, 2, TREBLE).error(), CorrectionError::no_change());
    const Recorded recorded = measure::set_clef(score, 0, 0, 2, BASS);
    ASSERT_TRUE(recorded.has_value());
    // The bass clef is appended behind the treble of staff 1. Bar 1 gets it too, because it lacked
    // the same entry as bar 0.
    EXPECT_EQ(score.parts[0].bars[0].attributes.clefs, (std::vector<Clef>{TREBLE, BASS}));
    EXPECT_EQ(score.parts[0].bars[1].attributes.clefs, (std::vector<Clef>{TREBLE, BASS}));
    // The third bar already had a bass clef on staff 2: the run stops before it.
    EXPECT_EQ(imaged_bars(*recorded), (std::vector<size_t>{0, 1}));

    // Staff 0 counts as staff 1.
    ASSERT_TRUE(measure::set_clef(score, 0, 0, 0, Clef{ClefSign::C, 3, 0}).has_value());
    EXPECT_EQ(score.parts[0].bars[0].attributes.clefs[0], (Clef{ClefSign::C, 3, 0}));
}

// The cast produces a value that matches no clef sign. The edit must refuse it before writing,
// which the comparison with the earlier copy shows.
TEST(BarClef, RefusesASignOutsideTheTable) {
    const Score before = bars(1);
    Score score = before;
    EXPECT_EQ(measure::set_clef(score, 0, 0, 1, Clef{static_cast<ClefSign>(200), 2, 0}).error(),
              CorrectionError::no_change());
    EXPECT_EQ(score, before);
}

TEST(BarMeter, SetsAtLeastOneOverOneAndCarriesForward) {
    Score score = bars(3);
    // The third bar differs in its beats alone, and that is enough to end the run after bar 1.
    score.parts[0].bars[2].attributes.beats = 3;
    const Recorded recorded = measure::set_meter(score, 0, 0, 0, 0);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(imaged_bars(*recorded), (std::vector<size_t>{0, 1}));
    // Both zeros were raised to 1. Looking at bar 1 instead of the edited bar 0 also proves that
    // the raised values were the ones carried forward.
    EXPECT_EQ(score.parts[0].bars[1].attributes.beats, 1);
    EXPECT_EQ(score.parts[0].bars[1].attributes.beat_type, 1);
    EXPECT_EQ(score.parts[0].bars[0].events[0].duration, 4u); // content is left alone
    // Bar 2 has 3 beats over the default 4 already, so 3/4 changes nothing. A meter edit reports
    // this in other words than a key edit does.
    EXPECT_EQ(measure::set_meter(score, 0, 2, 3, 4).error().message(),
              "the note already lasts that long");
}

TEST(BarTempo, ClampsOrRemovesTheMarkAndDropsDirections) {
    // expected is the mark left on the bar, with nullopt for none. When set is false, bpm has no
    // effect.
    struct Case {
        std::string name;
        bool set;
        float bpm;
        std::optional<float> expected;
    };
    // Positive finite values are held between 30 and 300, so 20 becomes 30 and 500 becomes 300.
    // Values that are no usable tempo remove the mark instead of being clamped: -90 gives no mark,
    // not 30.
    const std::vector<Case> cases{
        {"slow", true, 20.0f, 30.0f},
        {"fast", true, 500.0f, 300.0f},
        {"in range", true, 72.5f, 72.5f},
        {"nan", true, std::nanf(""), std::nullopt},
        {"infinite", true, std::numeric_limits<float>::infinity(), std::nullopt},
        {"zero", true, 0.0f, std::nullopt},
        {"negative", true, -90.0f, std::nullopt},
        {"unset", false, 120.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Score score = bars(1);
        // The bar starts with a mark and a direction, so a removal can be told apart from a bar
        // that never had them.
        score.parts[0].bars[0].tempo_mark = 100.0f;
        score.parts[0].bars[0].tempo_directions = {TempoDirection{}};
        ASSERT_TRUE(measure::set_tempo(score, 0, 0, c.set, c.bpm).has_value());
        EXPECT_EQ(score.parts[0].bars[0].tempo_mark, c.expected);
        EXPECT_TRUE(score.parts[0].bars[0].tempo_directions.empty());
    }
    Score score = bars(1);
    // Tempo edits have no refusal for an unchanged value. The second removal finds nothing to
    // remove and still adds an entry, which makes two.
    ASSERT_TRUE(measure::set_tempo(score, 0, 0, false, 0.0f).has_value());
    EXPECT_TRUE(measure::set_tempo(score, 0, 0, false, 0.0f).has_value()); // recorded again
    EXPECT_EQ(score.applied_corrections.size(), 2u);
}

TEST(BarLines, EachTypeSetsRepeatsAndStyle) {
    Score score = bars(1);
    // Results are read through this reference after each edit, so the test relies on set_barline
    // changing the bar in place. An edit that moved the vector's storage would leave the reference
    // dangling.
    Measure& bar = score.parts[0].bars[0];
    // set_barline must not touch these two fields. They are filled here so that the checks after
    // four edits can show they survived.
    bar.forward_repeat_after = true;
    bar.endings = {Ending{}};
    ASSERT_TRUE(measure::set_barline(score, 0, 0, 3).has_value());
    EXPECT_TRUE(bar.forward_repeat);
    EXPECT_EQ(bar.backward_repeat, std::optional<uint8_t>(2));
    EXPECT_EQ(bar.right_bar_style, BarStyle::Regular);

    // Type 4 runs on a bar that has both repeats, so the checks show that it clears them as well
    // as setting the style.
    const Recorded double_bar = measure::set_barline(score, 0, 0, 4);
    ASSERT_TRUE(double_bar.has_value());
    EXPECT_EQ(double_bar->kind, CorrectionKind{CorrectionKind::Barline});
    EXPECT_FALSE(bar.forward_repeat);
    EXPECT_EQ(bar.backward_repeat, std::nullopt);
    EXPECT_EQ(bar.right_bar_style, BarStyle::LightLight);

    ASSERT_TRUE(measure::set_barline(score, 0, 0, 5).has_value());
    EXPECT_EQ(bar.right_bar_style, BarStyle::LightHeavy);
    // Type 2 follows the light-heavy line of type 5: the style has to return to regular while the
    // backward repeat comes back alone.
    ASSERT_TRUE(measure::set_barline(score, 0, 0, 2).has_value());
    EXPECT_FALSE(bar.forward_repeat);
    EXPECT_EQ(bar.backward_repeat, std::optional<uint8_t>(2));
    EXPECT_EQ(bar.right_bar_style, BarStyle::Regular);
    // Left as they were.
    EXPECT_TRUE(bar.forward_repeat_after);
    EXPECT_EQ(bar.endings.size(), 1u);

    const Score before = score;
    // 6 is one past the highest type accepted above. Unknown types are refused, not clamped as
    // keys and tempos are.
    EXPECT_EQ(measure::set_barline(score, 0, 0, 6).error(), CorrectionError::no_change());
    EXPECT_EQ(measure::set_barline(score, 0, 0, 255).error(), CorrectionError::no_change());
    EXPECT_EQ(score, before);
}

TEST(FreeVoices, OverlapsMoveUpWhileChordsStayTogether) {
    Measure bar = Measure::make("1", Attributes::defaults());
    // Event 4 lasts 1 and event 1 lasts 2, yet they count as a chord because they start together.
    // Event 4 is also listed after events that start later, so the list need not be sorted by
    // start.
    bar.events = {
        Event::make_note(1, 0, 2, 1, 1, Pitch{}), Event::make_note(2, 1, 2, 1, 1, Pitch{}),
        Event::make_note(3, 1, 2, 1, 1, Pitch{}), Event::make_note(4, 0, 1, 1, 1, Pitch{}),
        Event::make_note(5, 1, 2, 1, 2, Pitch{})};
    measure::assign_free_voices(bar);
    std::vector<uint16_t> voices;
    for (const Event& event : bar.events) {
        voices.push_back(event.voice);
    }
    // The second and third move to voice 2 together; the fourth is a chord member of the
    // first; the note on staff 2 overlaps nothing of its own staff.
    EXPECT_EQ(voices, (std::vector<uint16_t>{1, 2, 2, 1, 1}));
}

TEST(FreeVoices, NeverCreatesAVoiceAboveFour) {
    Measure bar = Measure::make("1", Attributes::defaults());
    // The notes start one division apart and last 8, so all five sound at division 4. The first
    // four take voices 1 to 4, and the fifth finds none free and shares voice 4.
    for (uint32_t i = 0; i < 5; ++i) {
        bar.events.push_back(Event::make_note(i + 1, i, 8, 1, 1, Pitch{}));
    }
    // These two overlap as well, but they came in above voice 4. They keep voice 6: the limit
    // stops new moves upward and does not pull higher voices down.
    bar.events.push_back(Event::make_note(9, 0, 8, 6, 1, Pitch{}));
    bar.events.push_back(Event::make_note(10, 1, 8, 6, 1, Pitch{}));
    measure::assign_free_voices(bar);
    std::vector<uint16_t> voices;
    for (const Event& event : bar.events) {
        voices.push_back(event.voice);
    }
    EXPECT_EQ(voices, (std::vector<uint16_t>{1, 2, 3, 4, 4, 6, 6}));
}

TEST(SeparateVoices, RecordsTheRepairOfOneBar) {
    Score score = one_bar(
        {Event::make_note(1, 0, 2, 1, 1, Pitch{}), Event::make_note(2, 1, 2, 1, 1, Pitch{})});
    // This is the recorded counterpart of assign_free_voices: note 2 starts inside note 1 and
    // moves to voice 2, and the change comes back as a correction.
    const Recorded recorded = measure::separate_voices(score, 0, 0);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->kind, CorrectionKind{CorrectionKind::VoiceRepair});
    EXPECT_EQ(score.parts[0].bars[0].events[1].voice, 2);
}

TEST(FixBar, FillsAnEmptyBarWithOneRest) {
    // 3 beats of 2 divisions make a bar of 6, which is the length the rest must get.
    Score score = one_bar({}, 3, 2);
    score.next_stable_note_id = 40;
    const Recorded recorded = measure::fix_bar(score, 0, 0);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(score.parts[0].bars[0].events,
              (std::vector<Event>{Event::make_rest(40, 0, 6, 1, 1)}));
    EXPECT_EQ(score.next_stable_note_id, 41u);
    // The bar had no event before the edit, so the correction names note 0 and not the new rest's
    // id, 40.
    EXPECT_EQ(recorded->note_id, 0u);
}

TEST(FixBar, FillsOnlyVoicesThatEndEarly) {
    // The bar ends at 4. Voice 1 stops at 3 and gets a rest of 1, while voice 2 reaches the end
    // and gets none. The counter stood at 2, an id in use, so the rest takes 3.
    Score score = one_bar(
        {Event::make_note(1, 0, 3, 1, 1, Pitch{}), Event::make_note(2, 0, 4, 2, 1, Pitch{})});
    ASSERT_TRUE(measure::fix_bar(score, 0, 0).has_value());
    const std::vector<Event> expected{Event::make_note(1, 0, 3, 1, 1, Pitch{}),
                                      Event::make_note(2, 0, 4, 2, 1, Pitch{}),
                                      Event::make_rest(3, 3, 1, 1, 1)};
    EXPECT_EQ(score.parts[0].bars[0].events, expected);
    EXPECT_EQ(score.next_stable_note_id, 4u);
}

TEST(FixBar, CutsContentAtTheBarsEndAndKeepsMarkings) {
    Score score =
        one_bar({Event::make_note(1, 0, 3, 1, 1, Pitch{}), Event::make_note(2, 3, 3, 1, 1, Pitch{}),
                 Event::make_note(3, 4, 1, 1, 1, Pitch{})});
    Notations written;
    written.written_type = "eighth";
    // The record goes to the note that will be dropped. Records are keyed by note id, and fix_bar
    // leaves this one in place after its note is gone.
    score.parts[0].bars[0].set_notations(score.parts[0].bars[0].events[2], written);
    ASSERT_TRUE(measure::fix_bar(score, 0, 0).has_value());
    const std::vector<Event> expected{Event::make_note(1, 0, 3, 1, 1, Pitch{}),
                                      Event::make_note(2, 3, 1, 1, 1, Pitch{})};
    EXPECT_EQ(score.parts[0].bars[0].events, expected);
    EXPECT_TRUE(score.parts[0].bars[0].markings.contains(3));
    // No rest was needed, and one id was taken all the same.
    EXPECT_EQ(score.next_stable_note_id, 5u);
}

TEST(FixBar, SeparatesThenFillsEachVoiceInStaffAndVoiceOrder) {
    Attributes piano = Attributes::grand_staff();
    Score score = bars(1, piano);
    // Notes 2 and 3 overlap on staff 1, so note 3 must move to voice 2 before the ends are
    // measured. On staff 1, voice 1 then ends at 2 and voice 2 at 3; on staff 2 the voice ends at
    // 1. The rests last 2, 1 and 3.
    score.parts[0].bars[0].events = {Event::make_note(1, 0, 1, 1, 2, Pitch{}),
                                     Event::make_note(2, 0, 2, 1, 1, Pitch{}),
                                     Event::make_note(3, 1, 2, 1, 1, Pitch{})};
    score.next_stable_note_id = 4;
    ASSERT_TRUE(measure::fix_bar(score, 0, 0).has_value());
    // The new rests follow the notes and take ids by staff, then voice, although a staff 2 note
    // leads the list. Voice 2 gets no rest for the division before note 3, since just the end of a
    // voice is filled.
    const std::vector<Event> expected{
        Event::make_note(1, 0, 1, 1, 2, Pitch{}), Event::make_note(2, 0, 2, 1, 1, Pitch{}),
        Event::make_note(3, 1, 2, 2, 1, Pitch{}), Event::make_rest(4, 2, 2, 1, 1),
        Event::make_rest(5, 3, 1, 2, 1),          Event::make_rest(6, 1, 3, 1, 2)};
    EXPECT_EQ(score.parts[0].bars[0].events, expected);
    EXPECT_EQ(score.next_stable_note_id, 7u);
}

TEST(AddBar, CopiesAttributesAndRestsEveryStaff) {
    Attributes piano = Attributes::grand_staff();
    piano.key.fifths = -3;
    piano.beats = 3;
    Score score = bars(2, piano);
    // The mark and the repeat belong to bar 0 itself. The new bar copies the attributes only, and
    // the comparison below would fail if either came along.
    score.parts[0].bars[0].tempo_mark = 80.0f;
    score.parts[0].bars[0].forward_repeat = true;
    const Score before = score;
    // The index names the bar to add after: 0 puts the new bar at index 1 and pushes the old
    // second bar to index 2.
    const Recorded recorded = measure::add_bar(score, 0, 0);
    ASSERT_TRUE(recorded.has_value());
    ASSERT_EQ(score.parts[0].bars.size(), 3u);
    Measure expected = Measure::make("2", piano);
    // Each of the two staves gets one rest of 3 divisions, the full bar. Ids 1 and 2 belong to the
    // existing notes, so the rests take 3 and 4.
    expected.events = {Event::make_rest(3, 0, 3, 1, 1), Event::make_rest(4, 0, 3, 1, 2)};
    EXPECT_EQ(score.parts[0].bars[1], expected);
    EXPECT_EQ(score.parts[0].bars[2].number_text, "3");
    EXPECT_EQ(recorded->note_id, 3u);
    EXPECT_EQ(recorded->kind, CorrectionKind{CorrectionKind::BarSettings});
    EXPECT_EQ(score.next_stable_note_id, 5u);
    // Adding a bar shifts those behind it, so images by index would not do. The correction keeps
    // the part's whole bar list on both sides, and the id counter with it.
    const auto& after = std::get<CorrectionValue::PartMeasures>(recorded->after.value);
    EXPECT_EQ(after.bars, score.parts[0].bars);
    EXPECT_EQ(after.next_note_id, 5u);
    EXPECT_EQ(std::get<CorrectionValue::PartMeasures>(recorded->before.value).bars,
              before.parts[0].bars);
}

TEST(AddBar, PastTheEndAppendsAndRenumbersAfterAPickup) {
    Score score = bars(3);
    score.parts[0].bars[0].implicit = true;
    score.parts[0].bars[0].number_text = "0";
    score.parts[0].bars[1].number_text = "1";
    score.parts[0].bars[2].number_text = "2";
    // An index past the end stands for the last bar, so the new bar is appended. It continues the
    // count that began with the pickup's 0.
    ASSERT_TRUE(measure::add_bar(score, 0, 99).has_value());
    std::vector<std::string> numbers;
    for (const Measure& bar : score.parts[0].bars) {
        numbers.push_back(bar.number_text);
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2", "3"}));

    // A part without bars has nothing to add after or copy from, so the edit is refused.
    Score empty;
    empty.parts = {Part::make("P1", "")};
    EXPECT_EQ(measure::add_bar(empty, 0, 0).error(), CorrectionError::note_not_found(0));
}

TEST(RemoveBar, KeepsTheLastBarAndRecordsTheFollowingNote) {
    Score single = bars(1);
    EXPECT_EQ(measure::remove_bar(single, 0, 0).error().message(),
              "cannot remove the only remaining bar");

    Score score = bars(3);
    // Bar 1 now opens with a rest in front of its note. Had the correction named the first event
    // instead of the first note, it would report 9 and not 2.
    score.parts[0].bars[1].events.insert(score.parts[0].bars[1].events.begin(),
                                         Event::make_rest(9, 0, 1, 2, 1));
    score.next_stable_note_id = 10;
    const Recorded last = measure::remove_bar(score, 0, 2);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->note_id, 2u); // the new last bar's first note, past its rest
    EXPECT_EQ(last->kind, CorrectionKind{CorrectionKind::Removed});
    // Removing bar 2 took note 3 away, but its id is not given back.
    EXPECT_EQ(score.next_stable_note_id, 10u);

    // The bar after the removed one moves to index 0, so its note is the one recorded, and its
    // number falls from 2 to 1.
    const Recorded first = measure::remove_bar(score, 0, 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->note_id, 2u);
    ASSERT_EQ(score.parts[0].bars.size(), 1u);
    EXPECT_EQ(score.parts[0].bars[0].number_text, "1");
    EXPECT_EQ(measure::remove_bar(score, 3, 0).error(), CorrectionError::note_not_found(0));
}

TEST(RenumberBars, OnlyALeadingPickupKeepsItsNumber) {
    Part part = Part::make("P1", "");
    // The old texts are out of sequence and one is not a number, so the result must come from
    // counting and not from reading them.
    for (const char* text : {"0", "x", "7", "9"}) {
        part.bars.push_back(Measure::make(text, Attributes::defaults()));
    }
    part.bars[0].implicit = true;
    // An implicit bar later in the part is counted like the others: it loses its 7 and becomes 2.
    part.bars[2].implicit = true;
    measure::renumber_bars(part);
    std::vector<std::string> numbers;
    for (const Measure& bar : part.bars) {
        numbers.push_back(bar.number_text);
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2", "3"}));
}

} // namespace edit_measure_test
