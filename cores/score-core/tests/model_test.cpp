/*
 * Checks the score model on bars and scores built by hand in memory. A small helper sets the meter
 * and the divisions per quarter, and the expected bar lengths and note values follow from those.
 * Written notation sits in a bar's markings map under the event id, next to the duration it was
 * stored for, so several tests change an event or a record and then ask again. The other tests
 * cover out-of-range attributes, region bounds, id lookups, equality and the state of freshly made
 * objects.
 */
#include "score_core/model/score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace model_test {

using namespace score_core::model;

namespace {

// Divisions count units per quarter note, so with 4 of them a duration of 6 is a dotted quarter.
// The other attributes keep their defaults.
Attributes meter(uint8_t beats, uint8_t beat_type, uint16_t divisions) {
    Attributes attributes = Attributes::defaults();
    attributes.beats = beats;
    attributes.beat_type = beat_type;
    attributes.divisions = divisions;
    return attributes;
}

// The fields are step, alteration and octave, and step 2 is C.
const Pitch C4{2, 0, 4};

} // namespace

TEST(Measure, StaffCountAndMeterLength) {
    Attributes attributes = Attributes::defaults();
    attributes.clefs.clear();
    // An empty clef list still counts as one staff, and nine clefs are counted as eight.
    EXPECT_EQ(Measure::staff_count(attributes), 1);
    attributes.clefs.assign(9, Clef{});
    EXPECT_EQ(Measure::staff_count(attributes), 8);

    // The length is beats times divisions times 4, divided by the beat type and given as quotient
    // and remainder: 7/16 with 1 division is 28 / 16, or 1 with 12 left over. A zero beat type or
    // zero divisions counts as 1, so the 3/0 case gives 3 * 1 * 4 = 12.
    EXPECT_EQ(Measure::meter_length(meter(6, 8, 2)), (MeterLength{6, 0}));
    EXPECT_EQ(Measure::meter_length(meter(7, 16, 1)), (MeterLength{1, 12}));
    EXPECT_EQ(Measure::meter_length(meter(3, 0, 0)), (MeterLength{12, 0}));
    EXPECT_EQ(Measure::meter_length(meter(0, 4, 4)), (MeterLength{0, 0}));
    EXPECT_EQ(Measure::meter_length(meter(255, 1, 65535)), (MeterLength{65535u * 255u * 4u, 0}));
}

TEST(Measure, ContentEndSaturates) {
    Measure measure = Measure::make("1", Attributes::defaults());
    EXPECT_EQ(measure.content_end(), 0u);
    measure.events.push_back(Event::make_rest(1, 2, 3, 1, 1));
    // This note would end at 4294967290 + 10, which wraps to 4 in 32 bits and would lose to the
    // rest's end at 2 + 3 = 5. The sum stops at the largest 32-bit value instead.
    measure.events.push_back(Event::make_note(2, 4294967290u, 10, 1, 1, C4));
    EXPECT_EQ(measure.content_end(), 4294967295u);
}

TEST(Attributes, ApplyChangeFollowsItsOrder) {
    Attributes attributes = Attributes::defaults();
    AttributesChange change;
    // Raising the staff count fills the staves after the first with F clefs.
    change.staff_count = 3;
    Attributes::apply_change(change, attributes);
    ASSERT_EQ(attributes.clefs.size(), 3u);
    EXPECT_EQ(attributes.clefs[0], (Clef{ClefSign::G, 2, 0}));
    EXPECT_EQ(attributes.clefs[1], (Clef{ClefSign::F, 4, 0}));
    EXPECT_EQ(attributes.clefs[2], (Clef{ClefSign::F, 4, 0}));

    change = {};
    // A count of zero is raised to one, so the first staff keeps its clef.
    change.staff_count = 0;
    Attributes::apply_change(change, attributes);
    EXPECT_EQ(attributes.clefs, (std::vector<Clef>{Clef{ClefSign::G, 2, 0}}));

    change = {};
    // Zero divisions become 1, which keeps the value usable as a divisor.
    change.divisions = 0;
    change.key = Key{KeyMode::Minor, -3};
    change.time = TimeSignature{6, 8};
    change.transposition = Transposition{-2, -1};
    // Clef changes number staves from 1, so 4 lands at index 3, and 0 is taken as the first staff.
    // The list holds one clef at this point, and the gap before staff 4 is filled with G clefs,
    // unlike the F clefs that a staff count adds.
    change.clef_changes = {{0, Clef{ClefSign::C, 3, 0}}, {4, Clef{ClefSign::F, 4, -1}}};
    Attributes::apply_change(change, attributes);
    EXPECT_EQ(attributes.divisions, 1);
    EXPECT_EQ(attributes.key, (Key{KeyMode::Minor, -3}));
    EXPECT_EQ(attributes.beats, 6);
    EXPECT_EQ(attributes.beat_type, 8);
    EXPECT_EQ(attributes.transpose_chromatic, -2);
    EXPECT_EQ(attributes.transpose_octave_change, -1);
    ASSERT_EQ(attributes.clefs.size(), 4u);
    EXPECT_EQ(attributes.clefs[0], (Clef{ClefSign::C, 3, 0}));
    EXPECT_EQ(attributes.clefs[1], (Clef{ClefSign::G, 2, 0}));
    EXPECT_EQ(attributes.clefs[2], (Clef{ClefSign::G, 2, 0}));
    EXPECT_EQ(attributes.clefs[3], (Clef{ClefSign::F, 4, -1}));

    change = {};
    // The clef list may grow past eight entries; the cap shows only in what staff_count returns.
    change.clef_changes = {{12, Clef{ClefSign::G, 2, 1}}};
    Attributes::apply_change(change, attributes);
    EXPECT_EQ(attributes.clefs.size(), 12u);
    EXPECT_EQ(Measure::staff_count(attributes), 8);
}

TEST(SourceRegion, ValidWithinTheToleranceBand) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        SourceRegion region;
        bool valid;
    };
    // An edge may pass 0 or 1 by a little: 0.5 + 0.51 = 1.01 is valid and 0.5 + 0.52 = 1.02 is
    // not, just as -0.01 is valid and -0.02 is not. A NaN or a zero size fails.
    const Case cases[] = {
        {{0, 0.5f, 0.2f, 0.51f, 0.1f}, true},   {{0, 0.5f, 0.2f, 0.52f, 0.1f}, false},
        {{0, -0.01f, 0.0f, 0.5f, 0.5f}, true},  {{0, -0.02f, 0.0f, 0.5f, 0.5f}, false},
        {{0, nan, 0.2f, 0.1f, 0.1f}, false},    {{0, 0.2f, 0.2f, nan, 0.1f}, false},
        {{0, 0.2f, 0.2f, 0.0f, 0.1f}, false},   {{0, 0.2f, 0.2f, 0.1f, 0.0f}, false},
        {{7, 0.2f, 0.95f, 0.1f, 0.07f}, false}, {{99, 0.2f, 0.2f, 0.1f, 0.1f}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.region.is_valid(), c.valid)
            << c.region.x << " " << c.region.y << " " << c.region.width << " " << c.region.height;
    }
}

TEST(Measure, WrittenValueHoldsOnlyForTheStoredDuration) {
    Measure measure = Measure::make("1", meter(4, 4, 4));
    measure.events.push_back(Event::make_note(1, 0, 6, 1, 1, C4));
    Notations written;
    written.written_type = "quarter";
    written.dots = 1;
    // The record is filed under the event's id together with its current duration, 6.
    measure.set_notations(measure.events[0], written);
    EXPECT_EQ(measure.markings.at(1).stored_duration, 6u);

    measure.events[0].duration = 8;
    // The stored 6 no longer matches, so the record is passed over and the value is worked out
    // from the length: 8 at 4 divisions is two quarters, a half.
    const auto changed = measure.written_value(1, 8);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->type, "half");
    EXPECT_EQ(changed->dots, 0);

    // The unmatched record was kept, so going back to 6 brings the dotted quarter back.
    measure.events[0].duration = 6;
    EXPECT_EQ(measure.written_value(1, 6), (NoteValue{"quarter", 1, std::nullopt}));

    // An empty record stores nothing and keeps the old one.
    measure.set_notations(measure.events[0], Notations{});
    EXPECT_EQ(measure.markings.at(1).written_type, "quarter");
}

TEST(Measure, WrittenValueUnderATimeModification) {
    Measure measure = Measure::make("1", meter(4, 4, 6));
    measure.events.push_back(Event::make_note(1, 0, 4, 1, 1, C4)); // a triplet quarter
    Notations triplet;
    triplet.actual_notes = 3;
    triplet.normal_notes = 2;
    measure.set_notations(measure.events[0], triplet);
    // With 6 divisions to the quarter, 4 under a 3:2 ratio stands for 4 * 3 / 2 = 6, a quarter.
    EXPECT_EQ(measure.written_value(1, 4), (NoteValue{"quarter", 0, std::nullopt}));
    // Without a record the length is read as a tuplet, and the ratio is not kept.
    EXPECT_EQ(measure.written_value(2, 2), (NoteValue{"eighth", 0, std::nullopt}));
    // 5 matches no plain or dotted length here, and 5 * 3 / 2 is 7.5, so there is no value.
    EXPECT_FALSE(measure.written_value(3, 5));
}

TEST(Measure, PruneDropsRecordsTheDurationAlreadyTells) {
    Measure measure = Measure::make("1", meter(4, 4, 2));
    measure.events.push_back(Event::make_note(1, 0, 2, 1, 1, C4));
    measure.events.push_back(Event::make_note(2, 2, 2, 1, 1, C4));
    measure.events.push_back(Event::make_rest(3, 4, 2, 1, 1));
    Notations plain;
    plain.written_type = "quarter";
    Notations tremolo = plain;
    tremolo.tremolo = true;
    measure.set_notations(measure.events[0], plain);
    measure.set_notations(measure.events[1], tremolo);
    measure.set_notations(measure.events[2], plain);
    Notations stale = plain;
    // The record goes straight into the map, so the duration that set_notations would take from
    // the event is set by hand.
    stale.stored_duration = 2;
    measure.markings[42] = stale; // names no event of the bar
    // At 2 divisions a duration of 2 already reads as a quarter, so a note's record that says no
    // more than that is redundant.
    measure.prune_written_values();
    EXPECT_FALSE(measure.markings.contains(1));
    EXPECT_TRUE(measure.markings.contains(2)); // the tremolo says more
    EXPECT_TRUE(measure.markings.contains(3)); // rests are not pruned
    EXPECT_TRUE(measure.markings.contains(42));
    EXPECT_EQ(measure.notations_of(42, 2), &measure.markings.at(42));
    // A record is returned only for the duration it was stored with, and 3 is not 2.
    EXPECT_EQ(measure.notations_of(42, 3), nullptr);
}

TEST(Score, LookupsByStableNoteId) {
    Score score;
    Part part = Part::make("P1", "Piano");
    Measure first = Measure::make("1", Attributes::defaults());
    first.events.push_back(Event::make_note(1, 0, 1, 1, 1, C4));
    first.events.push_back(Event::make_rest(2, 1, 1, 1, 1));
    Measure second = Measure::make("2", Attributes::defaults());
    second.events.push_back(Event::make_note(7, 0, 4, 1, 1, C4));
    part.bars = {first, second};
    score.parts.push_back(part);

    // Event 2 is a rest, so find_note and note_count pass over it, while the bar lookups still
    // find it by id.
    EXPECT_EQ(score.find_note(2), nullptr);
    EXPECT_EQ(score.find_measure_of_note(2), &score.parts[0].bars[0]);
    EXPECT_EQ(score.measure_index_of_note(2), 0u);
    EXPECT_EQ(score.measure_index_of_note(7), 1u);
    ASSERT_NE(score.find_note(7), nullptr);
    EXPECT_EQ(score.find_note(7)->duration, 4u);
    EXPECT_EQ(score.find_note(8), nullptr);
    EXPECT_FALSE(score.measure_index_of_note(8));
    EXPECT_EQ(score.note_count(), 2u);
    EXPECT_EQ(fold_max_event_id(1, score), 7u);
    EXPECT_EQ(largest_event_id(score), 7u);
    EXPECT_FALSE(largest_event_id(Score{}));
}

TEST(Score, EqualityIsFieldByFieldAndNaNEqualsNothing) {
    Score a;
    a.parts.push_back(Part::make("P1", "Piano"));
    a.parts[0].bars.push_back(Measure::make("1", Attributes::grand_staff()));
    Score b = a;
    EXPECT_EQ(a, b);
    // Indexing the map creates a record for id 3, though the bar has no such event, and that entry
    // is enough to make the scores differ.
    b.parts[0].bars[0].markings[3].dots = 1;
    EXPECT_NE(a, b);
    b = a;
    b.parts[0].bars[0].texts.push_back(BarText{"rit.", 1});
    EXPECT_NE(a, b);
    b = a;
    // NaN compares unequal to itself, so a score holding one differs from its exact copy and even
    // from itself. Equality cannot serve as a test for "unchanged" there.
    a.parts[0].bars[0].tempo_mark = std::numeric_limits<float>::quiet_NaN();
    b.parts[0].bars[0].tempo_mark = a.parts[0].bars[0].tempo_mark;
    EXPECT_NE(a, b);
    EXPECT_NE(a, a);
}

TEST(Construction, DefaultsAreNeutral) {
    const Part part = Part::make("P2", "Violin");
    EXPECT_EQ(part.program, 0);
    EXPECT_TRUE(part.bars.empty());
    const Measure bar = Measure::make("3a", Attributes::grand_staff());
    EXPECT_EQ(bar.number_text, "3a");
    EXPECT_EQ(bar.attributes.clefs.size(), 2u);
    EXPECT_EQ(bar.right_bar_style, BarStyle::Regular);
    // The fields are joined in one expression, so a failure does not tell which of them was set.
    EXPECT_FALSE(bar.source_page || bar.new_system || bar.new_page || bar.tempo_mark ||
                 bar.backward_repeat);
    EXPECT_FALSE(bar.implicit || bar.forward_repeat || bar.forward_repeat_after);
    EXPECT_EQ(Score{}.next_stable_note_id, 1u);
}

} // namespace model_test
