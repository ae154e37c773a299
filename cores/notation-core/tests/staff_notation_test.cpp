#include <gtest/gtest.h>

#include "notation_core/notation.hpp"
#include "notation_core/testing/staff_fixtures.hpp"

namespace staff_notation_test {

using namespace notation_core;
using namespace notation_core::notation;
using namespace staff_fixtures;

namespace {

TEST(StaffNotation, AccidentalsFollowTheBarAndTheKey) {
    // F sharp then F natural on one staff position: both print.
    {
        Measure m = bar();
        m.events = {note(1, 0, 1, {F, 1, 4}), note(2, 1, 1, {F, 0, 4}), note(3, 2, 1, {F, 0, 4})};
        const auto acc = measure_accidentals(m);
        EXPECT_EQ(acc.size(), 2u);
        EXPECT_EQ(acc.at(1), (PrintedAccidental{1, 0}));
        EXPECT_EQ(acc.at(2), (PrintedAccidental{0, 0}));
    }
    // F sharp in another octave prints again; on another staff too.
    {
        Measure m = bar();
        m.events = {note(1, 0, 1, {F, 1, 4}), note(2, 1, 1, {F, 1, 5}),
                    note(3, 2, 1, {F, 1, 4}, 1, 2), note(4, 3, 1, {F, 1, 4})};
        const auto acc = measure_accidentals(m);
        EXPECT_TRUE(acc.contains(1));
        EXPECT_TRUE(acc.contains(2));
        EXPECT_TRUE(acc.contains(3));
        EXPECT_FALSE(acc.contains(4));
    }
    // A new bar starts from the key again: in G major F sharp prints nothing, F natural does.
    {
        Measure m = bar(1, 1);
        m.events = {note(1, 0, 1, {F, 1, 4}), note(2, 1, 1, {F, 0, 5}), note(3, 2, 1, {C, 0, 5})};
        const auto acc = measure_accidentals(m);
        EXPECT_FALSE(acc.contains(1));
        EXPECT_EQ(acc.at(2), (PrintedAccidental{0, 0}));
        EXPECT_FALSE(acc.contains(3));
    }
    // F and F sharp together on one position: both print, and the next F there prints
    // whatever it is.
    {
        Measure m = bar();
        m.events = {note(1, 0, 2, {F, 0, 4}), note(2, 0, 2, {F, 1, 4}, 2),
                    note(3, 2, 1, {F, 0, 4})};
        const auto acc = measure_accidentals(m);
        EXPECT_EQ(acc.at(1), (PrintedAccidental{0, 0}));
        EXPECT_EQ(acc.at(2), (PrintedAccidental{1, 1}));
        EXPECT_EQ(acc.at(3), (PrintedAccidental{0, 0}));
    }
    // Three accidentals in a chord: slots from the top note down, whatever the stored order.
    {
        Measure m = bar();
        m.events = {note(1, 0, 1, {F, 1, 4}), note(2, 0, 1, {D, 1, 5}), note(3, 0, 1, {B, -1, 4}),
                    note(4, 0, 1, {C, 0, 5})};
        const auto acc = measure_accidentals(m);
        EXPECT_EQ(acc.at(2).slot, 0);
        EXPECT_EQ(acc.at(3).slot, 1);
        EXPECT_EQ(acc.at(1).slot, 2);
        EXPECT_FALSE(acc.contains(4));
    }
}

TEST(StaffNotation, GlyphKindsAndValueIndices) {
    struct Case {
        std::optional<std::string_view> type;
        uint8_t dots;
        NoteGlyphKind kind;
        uint8_t index;
    };
    const Case cases[] = {
        {"whole", 1, {1, 0, 0, 1}, 0},      {"half", 0, {1, 1, 0, 0}, 1},
        {"quarter", 2, {0, 1, 0, 2}, 2},    {"eighth", 0, {0, 1, 1, 0}, 3},
        {"16th", 0, {0, 1, 2, 0}, 4},       {"32nd", 0, {0, 1, 3, 0}, 5},
        {"64th", 0, {0, 1, 4, 0}, 6},       {"breve", 1, {0, 1, 4, 1}, 7},
        {std::nullopt, 3, {0, 1, 0, 0}, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(note_glyph_kind(c.type, c.dots), c.kind) << c.type.value_or("none");
        EXPECT_EQ(note_value_index(c.type, c.dots), (NoteValueIndex{c.index, c.dots}));
    }
    EXPECT_EQ((NoteGlyphKind{1, 0, 2, 3}.packed()), 0x03020001u);
}

TEST(StaffNotation, WrittenTypePrefersTheStoredTypeOfAnyName) {
    Measure m = bar(2);
    m.events = {note(1, 0, 3, {C, 0, 4}), note(2, 3, 1, {C, 0, 4}), note(3, 4, 5, {C, 0, 4})};
    Notations breve;
    breve.written_type = "breve";
    m.set_notations(m.events[1], breve);
    EXPECT_EQ(written_type(m, 1, 3), (WrittenType{"quarter", 1}));
    EXPECT_EQ(written_type(m, 2, 1), (WrittenType{"breve", 0}));
    // The record holds only for its stored duration.
    EXPECT_EQ(written_type(m, 2, 2), (WrittenType{"quarter", 0}));
    EXPECT_EQ(written_type(m, 3, 5), std::nullopt);
}

TEST(StaffNotation, KeySignaturePositionsAndNaturals) {
    using P = std::vector<StaffPosition>;
    EXPECT_EQ(key_signature_positions(-2, ClefSign::F), (P{{B, 2}, {E, 3}}));
    EXPECT_EQ(key_signature_positions(2, ClefSign::C), (P{{F, 4}, {C, 4}}));
    EXPECT_EQ(key_signature_positions(3, ClefSign::Percussion), (P{{F, 5}, {C, 5}, {G, 5}}));
    EXPECT_EQ(key_signature_positions(8, ClefSign::G).size(), 7u);
    EXPECT_EQ(key_signature_positions(-128, ClefSign::G).size(), 7u);
    EXPECT_EQ(key_signature_positions(-7, ClefSign::G).back(), (StaffPosition{F, 4}));
    EXPECT_TRUE(key_signature_positions(0, ClefSign::G).empty());
    EXPECT_EQ(cancelling_naturals(3, 1, ClefSign::G), (P{{C, 5}, {G, 5}}));
    EXPECT_EQ(cancelling_naturals(2, -1, ClefSign::G), (P{{F, 5}, {C, 5}}));
    EXPECT_TRUE(cancelling_naturals(1, 3, ClefSign::G).empty());
}

score_core::model::Ending ending_mark(std::vector<uint8_t> numbers, EndingType type,
                                      EndingLocation location) {
    return {std::move(numbers), location, type};
}

TEST(StaffNotation, VoltaEndingsAndTheirRuns) {
    std::vector<Measure> ms(9, bar());
    ms[5].endings = {ending_mark({1}, EndingType::Start, EndingLocation::Left)};
    ms[6].endings = {ending_mark({1}, EndingType::Stop, EndingLocation::Right)};
    // A stop without a start, on a left barline: ends at the measure before.
    ms[8].endings = {ending_mark({2}, EndingType::Discontinue, EndingLocation::Left)};
    const Part p = part_of(ms);
    EXPECT_EQ(collect_endings(&p), (std::vector<notation::Ending>{{{1}, 5, 6}, {{2}, 8, 8}}));

    using S = std::vector<EndingSpan>;
    const uint64_t shown[] = {4, 5, 6, 7};
    EXPECT_EQ(ending_spans(&p, shown), (S{{{1}, 1, 2, 0, 0}}));
    const uint64_t tail[] = {6, 7};
    EXPECT_EQ(ending_spans(&p, tail), (S{{{}, 0, 0, 1, 0}}));
    const uint64_t head[] = {4, 5};
    EXPECT_EQ(ending_spans(&p, head), (S{{{1}, 1, 1, 0, 1}}));
    // A jump back cuts a run.
    const uint64_t again[] = {5, 6, 5, 6};
    EXPECT_EQ(ending_spans(&p, again), (S{{{1}, 0, 1, 0, 0}, {{1}, 2, 3, 0, 0}}));
    const uint64_t stop_only[] = {8};
    EXPECT_EQ(ending_spans(&p, stop_only), (S{{{2}, 0, 0, 0, 0}}));
    // Bars outside the part cover nothing; no part, no endings.
    const uint64_t outside[] = {40};
    EXPECT_TRUE(ending_spans(&p, outside).empty());
    EXPECT_TRUE(ending_spans(nullptr, shown).empty());
}

TEST(StaffNotation, RepeatSignsOfTheDisplayedBars) {
    std::vector<Measure> ms(3, bar());
    ms[0].forward_repeat = true;
    ms[0].backward_repeat = 3;
    ms[2].forward_repeat_after = true;
    ms[2].backward_repeat = 2;
    const Part p = part_of(ms);
    const uint64_t shown[] = {0, 1, 2, 9};
    EXPECT_EQ(repeat_signs(&p, shown),
              (std::vector<RepeatSign>{{0, RepeatKind::ForwardLeft, 0, 0},
                                       {0, RepeatKind::Backward, 1, 3},
                                       {2, RepeatKind::ForwardRight, 1, 2}}));
    EXPECT_TRUE(repeat_signs(nullptr, shown).empty());
}

TEST(StaffNotation, AttributeMarksAtTheFirstBarAndAtChanges) {
    std::vector<Measure> ms(4, bar(1, 2));
    for (auto& m : ms) {
        m.attributes.clefs = {Clef{ClefSign::G, 2, 0}, Clef{ClefSign::F, 4, 0}};
    }
    ms[2].attributes.key.fifths = -1;
    ms[2].attributes.clefs[1] = Clef{ClefSign::C, 3, 0};
    ms[3].attributes.key.fifths = -1;
    ms[3].attributes.clefs[1] = Clef{ClefSign::C, 3, 0};
    ms[3].attributes.beats = 3;
    const Part p = part_of(ms);
    const uint64_t shown[] = {0, 1, 2, 3, 17};
    const auto marks = bar_attribute_marks(&p, shown, 2);
    ASSERT_EQ(marks.size(), 5u);
    // First bar: both staves, clef, key and (staff 1) time.
    EXPECT_EQ(marks[0], (BarAttributeMark{0, 1, {ClefSign::G, 2, 0}, 1, 4, 4, 1, 2, 0, 0}));
    EXPECT_EQ(marks[1], (BarAttributeMark{0, 2, {ClefSign::F, 4, 0}, 0, 4, 4, 1, 2, 0, 0}));
    // Key change: naturals cancel the previous key; staff 2 also changes its clef.
    EXPECT_EQ(marks[2], (BarAttributeMark{2, 1, {NO_CLEF, 2, 0}, 0, 4, 4, 1, -1, 1, 2}));
    EXPECT_EQ(marks[3], (BarAttributeMark{2, 2, {ClefSign::C, 3, 0}, 0, 4, 4, 1, -1, 1, 2}));
    // Time change: staff 1 only.
    EXPECT_EQ(marks[4], (BarAttributeMark{3, 1, {NO_CLEF, 2, 0}, 1, 3, 4, 0, -1, 0, -1}));

    // Starting later: the time of the measure before counts as already shown.
    const uint64_t later[] = {1, 3};
    const auto from_one = bar_attribute_marks(&p, later, 1);
    ASSERT_EQ(from_one.size(), 2u);
    EXPECT_EQ(from_one[0].time, 0);
    EXPECT_EQ(from_one[0].key, 1);
    EXPECT_EQ(from_one[0].cancel, 0);
    EXPECT_EQ(from_one[1].time, 1);
    EXPECT_EQ(from_one[1].cancel, 1);
    EXPECT_TRUE(bar_attribute_marks(nullptr, shown, 2).empty());
}

TEST(StaffNotation, TimeSignatureDigits) {
    EXPECT_EQ(time_signature_glyphs(12), "\uE081\uE082");
    EXPECT_EQ(time_signature_glyphs(0), "\uE080");
    EXPECT_EQ(time_signature_glyphs(255), "\uE082\uE085\uE085");
}

TEST(StaffNotation, TupletGroupsEndAtTheirLastNote) {
    // An explicit eighth triplet on beat 1 (6 divisions): it ends where its third note starts,
    // not where that note ends (the next note's place, or the barline).
    {
        Measure m = bar(6);
        m.events = {note(1, 0, 2, {C, 0, 5}), note(2, 2, 2, {D, 0, 5}), note(3, 4, 2, {E, 0, 5})};
        m.set_notations(m.events[0], triplet_eighth({triplet_mark(TupletType::Start)}));
        m.set_notations(m.events[1], triplet_eighth({}));
        m.set_notations(m.events[2], triplet_eighth({triplet_mark(TupletType::Stop)}));
        const auto groups = tuplet_groups(m);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].start, 0u);
        EXPECT_EQ(groups[0].end, 4u);
        EXPECT_EQ(groups[0].nesting, 1);
        EXPECT_EQ(groups[0].show_number, 1);
        EXPECT_EQ(groups[0].actual, 3);
        EXPECT_EQ(groups[0].has_normal, 1);
        EXPECT_EQ(groups[0].normal, 2);
        EXPECT_EQ(groups[0].placement, score_core::model::Placement::Above);
        EXPECT_EQ(groups[0].show_kind, score_core::model::ShowNumber::Actual);
    }
    // An implied run: three divisions to the quarter, notes at 0, 1, 2.
    {
        Measure m = bar(3);
        m.events = {note(1, 0, 1, {C, 0, 5}), note(2, 1, 1, {D, 0, 5}), note(3, 2, 1, {E, 0, 5})};
        const auto groups = tuplet_groups(m);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].end, 2u);
        EXPECT_EQ(groups[0].nesting, 1);
        EXPECT_EQ(groups[0].show_number, 1);
    }
    // Mark number 2, below, both numbers, and a final chord with a longer note: still its start.
    {
        Measure m = bar(6);
        m.events = {note(1, 0, 2, {C, 0, 5}), note(2, 2, 2, {D, 0, 5}), note(3, 4, 2, {E, 0, 5}),
                    note(4, 4, 4, {G, 0, 5})};
        TupletMark start = triplet_mark(TupletType::Start, 2);
        start.placement = Placement::Below;
        start.show_number = ShowNumber::Both;
        m.set_notations(m.events[0], triplet_eighth({start}));
        m.set_notations(m.events[2], triplet_eighth({triplet_mark(TupletType::Stop, 2)}));
        const auto groups = tuplet_groups(m);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].nesting, 2);
        EXPECT_EQ(groups[0].end, 4u);
        EXPECT_EQ(groups[0].placement, score_core::model::Placement::Below);
        EXPECT_EQ(groups[0].show_kind, score_core::model::ShowNumber::Both);
    }
}

} // namespace

} // namespace staff_notation_test
