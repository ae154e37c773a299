#include <cmath>

#include <gtest/gtest.h>

#include "notation_core/layout.hpp"
#include "notation_core/placement/key_glyphs.hpp"
#include "notation_core/spacing.hpp"
#include "notation_core/testing/staff_fixtures.hpp"

namespace staff_layout_test {

using namespace notation_core;
using namespace staff_fixtures;
using score_core::timeline::BarSpan;

namespace {

constexpr float S = 8.5f;
constexpr float EPS = 1e-3f;

TEST(StaffSpacing, ColumnsKeepNoteheadsAccidentalsAndDotsApart) {
    const MeasureAccidentals none;
    {
        const auto c = spacing::measure_columns(bar(), none, S);
        ASSERT_EQ(c.columns.size(), 1u);
        EXPECT_EQ(c.columns[0], (spacing::Column{0, 0.0f}));
        EXPECT_EQ(c.lead, 0.0f);
        EXPECT_NEAR(c.width, 1.15f * S, EPS);
    }
    {
        // A whole note with a sharp: left 0.844 + 249/250 + 0.23 = 2.07.
        Measure m = bar();
        m.events = {note(1, 0, 4, {F, 1, 4})};
        const auto c = spacing::measure_columns(m, measure_accidentals(m), S);
        EXPECT_NEAR(c.lead, 1.226f * S, EPS);
        EXPECT_NEAR(c.width, 1.154f * S, EPS); // 0.844 + 0.31
    }
    {
        Measure m = bar();
        m.events = {note(1, 0, 1, {C, 0, 5}), note(2, 1, 1, {C, 0, 5})};
        const auto c = spacing::measure_columns(m, none, S);
        ASSERT_EQ(c.columns.size(), 2u);
        EXPECT_NEAR(c.columns[1].offset, 1.52f * S, EPS);
        EXPECT_NEAR(c.width, (1.52f + 1.15f) * S, EPS);
    }
    {
        // A dotted half and a quarter on beat 3: 0.59 + 0.68 + 0.59 + 0.34.
        Measure m = bar();
        m.events = {note(1, 0, 3, {C, 0, 5}), note(2, 3, 1, {C, 0, 5})};
        const auto c = spacing::measure_columns(m, none, S);
        EXPECT_NEAR(c.columns[1].offset, 2.2f * S, EPS);
    }
    {
        // Two voices at one start share a column with the larger extents; a dotted rest.
        Measure m = bar(2);
        m.events = {note(1, 0, 2, {C, 1, 5}), note(2, 0, 8, {G, 0, 4}, 2), rest(3, 2, 3),
                    note(4, 5, 3, {D, 0, 5})};
        const auto c = spacing::measure_columns(m, measure_accidentals(m), S);
        ASSERT_EQ(c.columns.size(), 3u);
        // The sharp stands left of both voices' heads: the lower voice's whole note, shifted
        // left, reaches 0.844 + 0.45.
        EXPECT_NEAR(c.lead, (1.294f + 249.0f / 250.0f + 0.23f - 0.844f) * S, EPS);
        // Column 0 right: the upper voice's quarter, shifted right, 0.59 + 0.45 (the lower
        // voice's whole note reaches 0.844); the rest's left 0.8.
        EXPECT_NEAR(c.columns[1].offset, (1.04f + 0.8f + 0.34f) * S, EPS);
        // The dotted rest's right: 0.8 + 0.68.
        EXPECT_NEAR(c.columns[2].offset - c.columns[1].offset, (1.48f + 0.59f + 0.34f) * S, EPS);
    }
    {
        // Two voices of quarters: the lower voice's heads, shifted left, need room after the
        // barline, and the upper voice's, shifted right, before the next column and the end.
        Measure m = bar(2);
        m.events = {note(1, 0, 2, {C, 0, 5}), note(2, 0, 2, {G, 0, 4}, 2), note(3, 2, 2, {C, 0, 5}),
                    note(4, 2, 2, {G, 0, 4}, 2)};
        const auto c = spacing::measure_columns(m, none, S);
        EXPECT_NEAR(c.lead, (0.59f + 0.45f - 0.844f) * S, EPS);
        EXPECT_NEAR(c.columns[1].offset, (1.04f + 1.04f + 0.34f) * S, EPS);
        EXPECT_NEAR(c.width - c.columns[1].offset, (1.04f + 0.31f) * S, EPS);
        // One voice alone, though numbered 2, is not shifted.
        m.events = {note(2, 0, 2, {G, 0, 4}, 2), note(4, 2, 2, {G, 0, 4}, 2)};
        const auto single = spacing::measure_columns(m, none, S);
        EXPECT_EQ(single.lead, 0.0f);
        EXPECT_NEAR(single.columns[1].offset, 1.52f * S, EPS);
    }
}

TEST(StaffSpacing, StaffStepsUnderClefs) {
    struct Case {
        Pitch pitch;
        Clef clef;
        int32_t step;
    };
    const Case cases[] = {
        {{E, 0, 4}, {ClefSign::G, 2, 0}, -4},          {{B, 0, 4}, {ClefSign::G, 2, 0}, 0},
        {{F, 0, 5}, {ClefSign::G, 2, 0}, 4},           {{D, 0, 3}, {ClefSign::F, 4, 0}, 0},
        {{C, 0, 4}, {ClefSign::C, 3, 0}, 0},           {{B, 0, 3}, {ClefSign::G, 2, -1}, 0},
        {{B, 0, 4}, {ClefSign::G, 0, 0}, -2},          {{B, 0, 4}, {ClefSign::G, 9, 0}, 6},
        {{B, 0, 4}, {ClefSign::Percussion, 2, 0}, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placement::staff_step(c.pitch, c.clef), c.step) << c.pitch.spelled_name();
    }
    EXPECT_EQ(placement::step_y(4, 100.0f, S), 100.0f);
}

TEST(StaffSpacing, KeyGlyphsStandPitchApartOnTheirPositions) {
    std::vector<placement::KeyAccidentalGlyph> out;
    const auto sharps = notation::key_signature_positions(3, ClefSign::G);
    placement::key_accidental_glyphs(sharps, 1, 100.0f, 1.1f * S, 50.0f, S, {ClefSign::G, 2, -1},
                                     out);
    const auto naturals = notation::cancelling_naturals(3, 1, ClefSign::F);
    placement::cancelling_natural_glyphs(naturals, 10.0f, 1.1f * S, 50.0f, S, {ClefSign::F, 4, 0},
                                         out);
    ASSERT_EQ(out.size(), 5u);
    // F5, C5, G5 on the treble staff (the octave change plays no part).
    EXPECT_EQ(out[0], (placement::KeyAccidentalGlyph{100.0f, 50.0f, 1}));
    EXPECT_NEAR(out[1].x, 100.0f + 1.1f * S, EPS);
    EXPECT_NEAR(out[1].y, 50.0f + 1.5f * S, EPS);
    EXPECT_NEAR(out[2].x, 100.0f + 2.2f * S, EPS);
    EXPECT_NEAR(out[2].y, 50.0f - 0.5f * S, EPS);
    // C3 and G3 under the bass clef, as naturals.
    EXPECT_EQ(out[3].alter, 0);
    EXPECT_NEAR(out[3].y, 50.0f + 2.5f * S, EPS);
    EXPECT_NEAR(out[4].x, 10.0f + 1.1f * S, EPS);
}

TEST(StaffLayout, BarWidthsFromLengthAndContent) {
    std::vector<BarSpan> spans(3);
    spans[0].end_tick = 1920;
    spans[1].start_tick = 1920;
    spans[1].end_tick = 1920;
    spans[2].start_tick = 2000;
    spans[2].end_tick = 1000; // ends before it starts: no length
    spans[2].measure_index = 7;
    const auto no_part = layout::bar_widths(spans, 0, 3, 480, nullptr, S, 1);
    ASSERT_EQ(no_part.size(), 3u);
    EXPECT_NEAR(no_part[0].mid, 122.0f, EPS);
    EXPECT_NEAR(no_part[0].first, 122.0f, EPS);
    EXPECT_NEAR(no_part[1].mid, 68.0f, EPS);
    EXPECT_NEAR(no_part[2].mid, 68.0f, EPS);
    // A part whose measure is missing: duration widths and no print marks.
    Measure m = bar();
    m.new_system = true;
    m.new_page = false;
    const Part p = part_of({m});
    const auto some = layout::bar_widths(spans, 1, 10, 480, &p, 2 * S, 1);
    ASSERT_EQ(some.size(), 2u);
    EXPECT_NEAR(some[0].mid, 136.0f, EPS);
    EXPECT_EQ(some[1].new_system, 2);
    EXPECT_EQ(some[1].new_page, 2);
    const auto first = layout::bar_widths(spans, 0, 1, 0, &p, S, 1);
    EXPECT_EQ(first[0].new_system, 1);
    EXPECT_EQ(first[0].new_page, 0);
    // Ticks per quarter 0 counts as 1: 1920 quarters.
    EXPECT_NEAR(first[0].mid, (1920.0f * 26.0f + 18.0f), 1.0f);
    EXPECT_TRUE(layout::bar_widths(spans, 5, 1, 480, nullptr, S, 1).empty());
}

TEST(StaffLayout, AttributeWidthReservesClefKeyAndTime) {
    const float base = 10.0f;
    Measure three = bar(1, 3);
    Measure one = bar(1, 1);
    // Mid-line 3 sharps -> 1 sharp: 2 naturals and 1 sharp.
    EXPECT_NEAR(layout::measure_attributes_width(one, &three, 1, false, S),
                base + 3.3f * S + 2.04f * S, EPS);
    // At a line start: the clef and the one sharp; the time only when it differs.
    EXPECT_NEAR(layout::measure_attributes_width(one, &three, 1, true, S),
                base + 3.25f * S + 1.1f * S + 2.04f * S, EPS);
    Measure three_four = bar(1, 1, 3, 4);
    EXPECT_NEAR(layout::measure_attributes_width(three_four, &three, 1, true, S),
                base + 3.25f * S + 1.1f * S + 2.0f * S + 2.04f * S, EPS);
    // A staff without a clef asks for none.
    one.attributes.clefs = {Clef{ClefSign::None, 2, 0}};
    EXPECT_NEAR(layout::measure_attributes_width(one, &three, 1, true, S),
                base + 1.1f * S + 2.04f * S, EPS);
    // Time signatures by their digits: 12/8 four spaces, 3/4 two.
    Measure twelve = bar(1, 0, 12, 8);
    twelve.attributes.clefs = {Clef{ClefSign::None, 2, 0}};
    EXPECT_NEAR(layout::measure_attributes_width(twelve, nullptr, 1, false, S),
                base + 4.0f * S + 2.04f * S, EPS);
    three_four.attributes.clefs = twelve.attributes.clefs;
    three_four.attributes.key.fifths = 0;
    EXPECT_NEAR(layout::measure_attributes_width(three_four, nullptr, 1, false, S),
                base + 2.0f * S + 2.04f * S, EPS);
    // Nothing changes mid-line: the base alone; a forward repeat adds 14 x scale; the base
    // is never below 6 px.
    Measure same = bar(1, 3);
    EXPECT_NEAR(layout::measure_attributes_width(same, &three, 1, false, S), base, EPS);
    same.forward_repeat_after = true;
    EXPECT_NEAR(layout::measure_attributes_width(same, &three, 1, false, S), base + 14.0f, EPS);
    EXPECT_NEAR(layout::measure_attributes_width(bar(1, 3), &three, 1, false, 2.0f), 6.0f, EPS);
    // A clef change mid-line on the second staff.
    Measure grand = bar(1, 3);
    grand.attributes.clefs = {Clef{}, Clef{ClefSign::F, 4, 0}};
    Measure grand_c = grand;
    grand_c.attributes.clefs[1] = Clef{ClefSign::C, 3, 0};
    EXPECT_NEAR(layout::measure_attributes_width(grand_c, &grand, 2, false, S),
                base + 0.78f * 3.25f * S + 2.04f * S, EPS);
    EXPECT_NEAR(layout::measure_attributes_width(grand_c, &grand, 1, false, S), base, EPS);
}

TEST(StaffLayout, StaffExtentsFromClefsNotesAndTuplets) {
    const auto extents = [](Measure m, uint8_t staff = 1, float space = S) {
        const Part p = part_of({std::move(m)});
        return layout::staff_extents(&p, 0, staff, space);
    };
    const auto near = [](std::pair<float, float> got, float above, float below) {
        EXPECT_NEAR(got.first, above * S, EPS);
        EXPECT_NEAR(got.second, below * S, EPS);
    };
    near(extents(bar()), 1.392f, 1.632f);
    struct ClefCase {
        Clef clef;
        float above;
        float below;
    };
    const ClefCase clefs[] = {
        {{ClefSign::G, 2, 0}, 1.392f, 1.632f},   {{ClefSign::G, 2, -1}, 1.392f, 2.512f},
        {{ClefSign::G, 2, 1}, 2.28f, 1.632f},    {{ClefSign::G, 0, 0}, 0.392f, 2.632f},
        {{ClefSign::F, 4, 0}, 0.048f, 0.0f},     {{ClefSign::F, 4, -2}, 0.048f, 0.0f},
        {{ClefSign::F, 3, 1}, 0.0f, 0.54f},      {{ClefSign::C, 3, 0}, 0.024f, 0.024f},
        {{ClefSign::C, 1, 1}, 0.0f, 2.024f},     {{ClefSign::C, 5, -3}, 2.024f, 0.0f},
        {{ClefSign::Tab, 5, 0}, 1.056f, 0.992f}, {{ClefSign::Percussion, 2, 0}, 0.0f, 0.0f},
        {{ClefSign::None, 2, 0}, 0.0f, 0.0f},
    };
    for (const ClefCase& c : clefs) {
        Measure m = bar();
        m.attributes.clefs = {c.clef};
        SCOPED_TRACE(static_cast<int>(c.clef.sign) * 100 + c.clef.line * 10 + c.clef.octave_change);
        near(extents(m), c.above, c.below);
    }
    // Notes on a staff without clef room: the middle line's stem goes up, a step higher down.
    Measure m = bar();
    m.attributes.clefs = {Clef{ClefSign::Percussion, 2, 0}};
    m.events = {note(1, 0, 1, {D, 0, 5})};
    near(extents(m), 1.2f, 0.0f);
    m.events = {note(1, 0, 1, {E, 0, 5})};
    near(extents(m), 0.0f, 0.7f);
    m.events = {note(1, 0, 4, {E, 0, 6})}; // a whole note, 8 steps up: no stem
    near(extents(m), 2.5f, 0.0f);
    m.events = {note(1, 0, 1, {E, 0, 5}, 1, 2), rest(2, 1, 1)}; // other staff, a rest
    near(extents(m), 0.0f, 0.0f);
    // Tuplet room by placement and nesting; staff 0 counts as staff 1.
    Measure t = bar(3);
    t.attributes.clefs = m.attributes.clefs;
    t.events = {note(1, 0, 1, {D, 0, 5}, 1, 0), note(2, 1, 1, {D, 0, 5}, 1, 0),
                note(3, 2, 1, {D, 0, 5}, 1, 0)};
    near(extents(t), 1.2f + 2.5f, 0.0f);
    Notations below;
    TupletMark mark;
    mark.number = 2;
    mark.placement = Placement::Below;
    mark.tuplet_actual = 3;
    below.tuplet_marks = {mark};
    t.set_notations(t.events[0], below);
    mark.type = TupletType::Stop;
    below.tuplet_marks = {mark};
    t.set_notations(t.events[2], below);
    near(extents(t), 1.2f, 4.5f);
    // No part, a measure outside it, a space that is not a number.
    EXPECT_EQ(layout::staff_extents(nullptr, 0, 1, S), (std::pair<float, float>{0.0f, 0.0f}));
    const Part p = part_of({bar()});
    EXPECT_EQ(layout::staff_extents(&p, 3, 1, S), (std::pair<float, float>{0.0f, 0.0f}));
    EXPECT_EQ(layout::staff_extents(&p, 0, 1, NAN), (std::pair<float, float>{0.0f, 0.0f}));
}

// Every bar once, in order, contiguous from x = 44 in each system, no NaN anywhere.
void expect_well_formed(const std::vector<placement::EngravedSystem>& systems, std::size_t bars) {
    uint64_t next = 0;
    float previous_bottom = 0.0f;
    for (const auto& s : systems) {
        ASSERT_FALSE(s.bars.empty());
        EXPECT_EQ(s.bars.front().left, 44.0f);
        EXPECT_GE(s.top, previous_bottom);
        EXPECT_GT(s.bottom, s.top);
        previous_bottom = s.bottom;
        for (float v : {s.top, s.right, s.bottom, s.head, s.staff_gap}) {
            EXPECT_FALSE(std::isnan(v));
        }
        float left = 44.0f;
        for (const auto& b : s.bars) {
            EXPECT_EQ(b.bar, next++);
            EXPECT_EQ(b.left, left);
            EXPECT_GT(b.right, b.left);
            EXPECT_EQ(b.top, s.top);
            EXPECT_EQ(b.bottom, s.bottom);
            left = b.right;
        }
        EXPECT_GE(s.right, left);
    }
    EXPECT_EQ(next, bars);
}

std::vector<BarSpan> plain_spans(std::size_t n, uint64_t ticks) {
    return spans_of(part_of(std::vector<Measure>(n, bar())), ticks);
}

TEST(StaffLayout, LinesBreakByWidthAndAreStretched) {
    EXPECT_TRUE(layout::layout_systems({}, 480, nullptr, 800.0f, S).empty());
    // Ten 4/4 bars of 122 px in 800 px: six fit in 755 px.
    const auto spans = plain_spans(10, 1920);
    const auto systems = layout::layout_systems(spans, 480, nullptr, 800.0f, S);
    ASSERT_EQ(systems.size(), 2u);
    expect_well_formed(systems, 10);
    EXPECT_EQ(systems[0].bars.size(), 6u);
    for (const auto& s : systems) {
        // Stretched to F - scale, the last line too.
        EXPECT_NEAR(s.bars.back().right, 799.0f, 1e-2f);
        EXPECT_NEAR(s.right, 800.0f, 1e-2f);
        EXPECT_EQ(s.x, 0.0f);
    }
    // Without a part: head 14, one staff, bottom margin 26.
    EXPECT_EQ(systems[0].head, 14.0f);
    EXPECT_NEAR(systems[0].bottom, 4 * S + 14.0f + 26.0f, EPS);
    EXPECT_EQ(systems[1].top, systems[0].bottom);
    // A view narrower than one bar: one bar per line, never an empty first line, and lines
    // wider than the view keep their natural width.
    const auto narrow = layout::layout_systems(spans, 480, nullptr, 100.0f, S);
    ASSERT_EQ(narrow.size(), 10u);
    expect_well_formed(narrow, 10);
    EXPECT_NEAR(narrow[0].bars[0].right, 44.0f + 122.0f, EPS);
    EXPECT_NEAR(narrow[0].right, 44.0f + 123.0f, EPS);
    // A view width that is not a number counts as 2 S + 44.
    const auto nan_wide = layout::layout_systems(spans, 480, nullptr, NAN, S);
    ASSERT_EQ(nan_wide.size(), 10u);
    expect_well_formed(nan_wide, 10);
}

TEST(StaffLayout, PrintMarksBreakOrHoldLines) {
    std::vector<Measure> ms(6, bar());
    ms[2].new_system = true;
    ms[4].new_page = true;
    ms[0].new_page = true; // never moves the first system
    Part p = part_of(ms);
    const auto spans = spans_of(p, 1920);
    const auto systems = layout::layout_systems(spans, 480, &p, 1600.0f, S);
    ASSERT_EQ(systems.size(), 3u);
    expect_well_formed(systems, 6);
    EXPECT_EQ(systems[0].top, 0.0f);
    EXPECT_EQ(systems[1].bars.front().bar, 2u);
    EXPECT_EQ(systems[1].top, systems[0].bottom);
    EXPECT_EQ(systems[2].bars.front().bar, 4u);
    EXPECT_NEAR(systems[2].top, systems[1].bottom + 26.0f, EPS);

    // Bars marked "no" and "no" stay on the line of the bar before, even overflowing it;
    // such a line is not stretched.
    std::vector<Measure> held(8, bar());
    for (std::size_t i = 1; i < held.size(); ++i) {
        held[i].new_system = false;
        held[i].new_page = false;
    }
    p = part_of(held);
    const auto held_spans = spans_of(p, 1920);
    const auto one = layout::layout_systems(held_spans, 480, &p, 400.0f, S);
    ASSERT_EQ(one.size(), 1u);
    expect_well_formed(one, 8);
    EXPECT_GT(one[0].bars.back().right, 400.0f);
    EXPECT_NEAR(one[0].right, one[0].bars.back().right + 1.0f, EPS);
    // A group wider than the line starts its own line after a normal bar.
    held[0].new_system = std::nullopt;
    held.insert(held.begin(), bar());
    p = part_of(held);
    const auto two = layout::layout_systems(spans_of(p, 1920), 480, &p, 400.0f, S);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].bars.size(), 1u);
    EXPECT_EQ(two[1].bars.size(), 8u);
}

TEST(StaffLayout, VerticalMetricsOfTwoStavesAndMetronomeRows) {
    Measure m = bar();
    m.attributes.clefs = {Clef{}, Clef{ClefSign::F, 4, 0}, Clef{ClefSign::C, 3, 0}};
    TempoDirection shown;
    shown.metronome = Metronome{"quarter", 0, "120", false, false};
    TempoDirection hidden = shown;
    hidden.metronome->print_object_off = true;
    TempoDirection below = shown;
    below.placement_below = true;
    TempoDirection no_display;
    no_display.sound_tempo = 90.0f;
    m.tempo_directions = {shown, shown, hidden, below, no_display};
    Measure plain = m;
    plain.tempo_directions.clear();
    const Part p = part_of({m, plain});
    EXPECT_EQ(layout::view_staff_count(&p), 2);
    EXPECT_EQ(layout::view_staff_count(nullptr), 1);
    EXPECT_EQ(layout::max_staff_count(p.bars), 3);
    const auto spans = spans_of(p, 1920);
    const auto systems = layout::layout_systems(spans, 480, &p, 1600.0f, S);
    ASSERT_EQ(systems.size(), 1u);
    const float row = 3.1f * S + 3.0f;
    const auto& s = systems[0];
    EXPECT_NEAR(s.head, 14.0f + 2.0f * row + 1.392f * S + 0.2f * S, EPS);
    // Staff 1's 1.632 below and staff 2's F clef 0.048 above, at least 3 spaces.
    EXPECT_NEAR(s.staff_gap, 3.0f * S, EPS);
    EXPECT_NEAR(s.bottom, s.staff_gap + 8.0f * S + s.head + 26.0f + row, EPS);
}

TEST(StaffLayout, EveryCorpusPartBreaksIntoContiguousSystems) {
    const auto files = corpus_files();
    ASSERT_EQ(files.size(), 5u);
    for (const auto& file : files) {
        const Score score = read_corpus(file);
        ASSERT_FALSE(score.parts.empty()) << file;
        const auto spans = score_core::timeline::bar_spans(score, 480);
        for (const Part& part : score.parts) {
            for (float width : {300.0f, 800.0f, 1600.0f}) {
                for (float space : {8.5f, 20.4f}) {
                    SCOPED_TRACE(file.filename().string() + " " + part.id + " " +
                                 std::to_string(width) + " " + std::to_string(space));
                    expect_well_formed(layout::layout_systems(spans, 480, &part, width, space),
                                       spans.size());
                }
            }
        }
    }
}

} // namespace

} // namespace staff_layout_test
