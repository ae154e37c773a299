/*
 * Paints one staff symbol at a time into a shared recorder and checks the shapes that come back. A
 * test fills an engraved value by hand, hands a painter call to `r.paint` as a lambda, then
 * filters the returned shapes by type, text or colour and compares positions, sizes and strokes.
 * Many expected distances are multiples of S, the height of one staff space in pixels, which holds
 * the painters to scaling with it. Several checks pair shapes with expected values by index, so
 * the order in which a painter emits its shapes is part of what is fixed here.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "kestro_core/components/staff/paint/glyph_painters.hpp"
#include "notation_core/notation.hpp"
#include "staff_paint_support.hpp"

namespace staff_glyph_paint_test {

using namespace kestro_core::staff;
using namespace kestro_core::staff::paint;
using namespace notation_core::placement;
using namespace staff_paint_support;

namespace {

// At 8.5 a factor such as S / 8.5 would be 1, and a painter that left it out would still pass. At
// 10 a beam thickness of 4.4 must come out as about 5.18.
constexpr float S = 10.0f; // not the reference 8.5, so that scaling shows
const Color32 INK = Color32::from_rgb(20, 30, 40);
// The same colour as INK at alpha 100. The two compare unequal, which lets lines_in tell ledger
// lines from stems in one list of shapes.
const Color32 LEDGER = Color32::from_rgba_unmultiplied(20, 30, 40, 100);

// Packs the four fields into the single integer that glyph_kind holds. kind(0, 1, 0, 0) is a black
// head with a stem, kind(1, 1, 0, 2) a half note with two dots.
uint32_t kind(uint8_t open, uint8_t stem, uint8_t flags, uint8_t dots) {
    return notation_core::notation::NoteGlyphKind{open, stem, flags, dots}.packed();
}

// A stem-up quarter centred at x = 100; with the default y its stem stands at x = 105.9 and ends
// at y = 168. The y does not follow from the step, so tests can vary the step and still measure
// from 200. A test that turns the stem down must move stem_end as well.
EngravedNote quarter(int32_t step, float y = 200.0f) {
    EngravedNote n;
    n.step = step;
    n.head_x = 100.0f;
    n.y = y;
    n.stem_x = 100.0f + 0.59f * S;
    n.stem_end = y - 3.2f * S;
    n.stem_up = 1;
    n.glyph_kind = kind(0, 1, 0, 0);
    return n;
}

// Matches the colour exactly and keeps the recorded order, which the ledger test needs when it
// compares line by line.
std::vector<LineSegmentShape> lines_in(const std::vector<Shape>& shapes, Color32 color) {
    std::vector<LineSegmentShape> out;
    for (const auto& l : all_of<LineSegmentShape>(shapes)) {
        if (l.stroke.color == color) {
            out.push_back(l);
        }
    }
    return out;
}

} // namespace

// Step 0 is the middle line and a step is half a space, so the staff's own lines are steps -4 to 4
// and the first ledger positions are 6 and -6.
TEST(StaffGlyphs, LedgerLinesStandOnEvenStepsOutsideTheStaff) {
    Recorder& r = shared_recorder();
    struct Case {
        int32_t step;
        // Positive offsets point down the screen. The order runs from the staff outwards: for step
        // 9 the line of step 6 at y = 215 comes first, then that of step 8 at 205.
        std::vector<float> ys; // ledger lines, from the note's centre
    };
    // A note at step 9 has lines for steps 6 and 8 only, 1.5 and 0.5 spaces towards the
    // staff; step 5 none; step -6 one through its own centre, below the staff.
    const Case cases[] = {
        {9, {1.5f * S, 0.5f * S}}, {5, {}}, {-6, {0.0f}}, {-9, {-1.5f * S, -0.5f * S}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const auto shapes =
            r.paint([&](Painter& p) { paint_note(p, quarter(c.step), S, INK, LEDGER); });
        const auto ledgers = lines_in(shapes, LEDGER);
        // Stops the test on a wrong count, since the loop below indexes c.ys by the recorded
        // lines.
        ASSERT_EQ(ledgers.size(), c.ys.size());
        for (std::size_t i = 0; i < ledgers.size(); ++i) {
            EXPECT_TRUE(horizontal(ledgers[i]));
            EXPECT_FLOAT_EQ(ledgers[i].a.y, 200.0f + c.ys[i]);
            // The line reaches one space to each side of the head's centre, from 90 to 110.
            EXPECT_FLOAT_EQ(ledgers[i].a.x, 100.0f - S);
            EXPECT_FLOAT_EQ(ledgers[i].b.x, 100.0f + S);
            // The width is one pixel whatever the staff space, unlike the stem's, which scales.
            EXPECT_EQ(ledgers[i].stroke.width, 1.0f);
        }
    }
}

TEST(StaffGlyphs, NoteheadStemAndFlagFollowTheNote) {
    // The glyph texts the tests look for are the code points' UTF-8 bytes.
    EXPECT_EQ(music_glyph(0xE0A4), "\xEE\x82\xA4");
    // 0xECB5 splits into the bit groups 1110, 110010 and 110101, which become the bytes EE, B2 and
    // B5.
    EXPECT_EQ(music_glyph(0xECB5), "\xEE\xB2\xB5");
    Recorder& r = shared_recorder();
    // A black head centred on the note; the stem leaves 0.168 spaces off the centre, on
    // the side given by stem direction and displacement.
    struct Case {
        uint8_t stem_up;
        uint8_t displaced;
        float start; // in spaces from y
    };
    // The start lies above the centre exactly when stem_up and displaced differ: (1, 0) gives y =
    // 198.32 and (1, 1) gives 201.68. Displacement puts the head on the other side of the stem, so
    // the stem meets the opposite half of the head.
    for (const Case c :
         {Case{1, 0, -0.168f}, Case{0, 0, 0.168f}, Case{1, 1, 0.168f}, Case{0, 1, -0.168f}}) {
        SCOPED_TRACE(testing::Message() << int{c.stem_up} << int{c.displaced});
        EngravedNote n = quarter(0);
        n.stem_up = c.stem_up;
        n.displaced = c.displaced;
        // Only the end moves with the direction; stem_x stays at 105.9 for the four cases. The
        // painter is held to using both as the note gives them, not to working out a side itself.
        n.stem_end = c.stem_up ? 200.0f - 3.2f * S : 200.0f + 3.2f * S;
        const auto shapes = r.paint([&](Painter& p) { paint_note(p, n, S, INK, LEDGER); });
        const auto heads = texts_equal_to(shapes, music_glyph(0xE0A4));
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_NEAR(heads[0].rect.center().x, 100.0f, 1e-3f);
        EXPECT_NEAR(heads[0].baseline, 200.0f, 1e-3f);
        // Glyphs are set at a font size of four staff spaces, here 40 pixels.
        EXPECT_EQ(heads[0].size, 4.0f * S);
        EXPECT_EQ(heads[0].color, INK);
        const auto stems = lines_in(shapes, INK);
        // Step 0 needs no ledger lines and these would have another colour anyway, so the one INK
        // line must be the stem.
        ASSERT_EQ(stems.size(), 1u);
        EXPECT_TRUE(vertical(stems[0]));
        EXPECT_FLOAT_EQ(stems[0].a.x, n.stem_x);
        EXPECT_FLOAT_EQ(stems[0].a.y, 200.0f + c.start * S);
        EXPECT_FLOAT_EQ(stems[0].b.y, n.stem_end);
        EXPECT_FLOAT_EQ(stems[0].stroke.width, 0.12f * S);
    }

    // Heads by value: whole (no stem), half, and flags by count and direction.
    EngravedNote whole = quarter(0);
    // stem_x and stem_end keep their values from quarter(), so the missing stem must come from the
    // kind alone.
    whole.glyph_kind = kind(1, 0, 0, 0);
    auto shapes = r.paint([&](Painter& p) { paint_note(p, whole, S, INK, LEDGER); });
    EXPECT_EQ(texts_equal_to(shapes, music_glyph(0xE0A2)).size(), 1u);
    EXPECT_TRUE(lines_in(shapes, INK).empty());
    EngravedNote half = quarter(0);
    half.glyph_kind = kind(1, 1, 0, 0);
    shapes = r.paint([&](Painter& p) { paint_note(p, half, S, INK, LEDGER); });
    EXPECT_EQ(texts_equal_to(shapes, music_glyph(0xE0A3)).size(), 1u);

    for (uint8_t flags = 1; flags <= 4; ++flags) {
        for (uint8_t up = 0; up <= 1; ++up) {
            EngravedNote n = quarter(0);
            n.glyph_kind = kind(0, 1, flags, 0);
            n.stem_up = up;
            n.stem_end = up ? 160.0f : 240.0f;
            shapes = r.paint([&](Painter& p) { paint_note(p, n, S, INK, LEDGER); });
            // Each flag count has two neighbouring code points, stem up first. Three flags with
            // the stem down give 0xE240 + 4 + 1 = 0xE245.
            const char32_t cp = 0xE240 + 2 * (flags - 1) + (up ? 0 : 1);
            const auto flag = texts_equal_to(shapes, music_glyph(cp));
            ASSERT_EQ(flag.size(), 1u) << int{flags} << " " << int{up};
            // 0.06 spaces is half the stem's width of 0.12, so the flag starts at the stem's left
            // edge, 105.3, and the two join without a step.
            EXPECT_NEAR(flag[0].rect.min.x, n.stem_x - 0.06f * S, 1e-3f);
            EXPECT_NEAR(flag[0].baseline, n.stem_end, 1e-3f);
            // A beamed note has no flag.
            n.beamed = 1;
            // The kind still carries its flag count here, so the beamed mark has to override it.
            shapes = r.paint([&](Painter& p) { paint_note(p, n, S, INK, LEDGER); });
            EXPECT_TRUE(texts_equal_to(shapes, music_glyph(cp)).empty());
        }
    }
}

TEST(StaffGlyphs, DotsAndAccidentalsSitBesideTheHead) {
    Recorder& r = shared_recorder();
    const std::string dot = music_glyph(0xE1E7);
    // A dotted half on the middle line puts its dot half a space up; on step 1 level.
    for (const int32_t step : {0, 1, -2}) {
        EngravedNote n = quarter(step);
        n.glyph_kind = kind(1, 1, 0, 2);
        const auto shapes = r.paint([&](Painter& p) { paint_note(p, n, S, INK, LEDGER); });
        const auto head = texts_equal_to(shapes, music_glyph(0xE0A3)).at(0);
        const auto dots = texts_equal_to(shapes, dot);
        ASSERT_EQ(dots.size(), 2u);
        // Even steps are line positions, where a dot level with the head would sit on the line, so
        // it goes up to 195. Step 1 lies in a space and its dots stay at 200.
        const float y = step % 2 == 0 ? 200.0f - S / 2.0f : 200.0f;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(dots[i].baseline, y, 1e-3f) << step;
            // Measured from the head's painted right edge, so the check does not depend on the
            // font's head width. The first dot starts 2.8 pixels after it, the second 8.3.
            EXPECT_NEAR(dots[i].rect.min.x, head.rect.max.x + (0.28f + 0.55f * i) * S, 1e-3f);
        }
    }
    // Accidental slots 0 and 1 end 0.23 and 2.08 spaces left of the head.
    const struct {
        uint8_t slot;
        int8_t alter;
        char32_t cp;
        // The two slots lie 2.08 - 0.23 = 1.85 spaces apart, which leaves room for one accidental
        // beside another.
        float gap;
    } cases[] = {{0, 1, 0xE262, 0.23f},
                 {1, -1, 0xE260, 2.08f},
                 {0, 0, 0xE261, 0.23f},
                 {0, -3, 0xE264, 0.23f},
                 {0, 2, 0xE263, 0.23f}};
    for (const auto& c : cases) {
        EngravedNote n = quarter(1);
        // The flag is separate from the alteration because 0 is a real value: it draws a natural,
        // not nothing.
        n.has_accidental = 1;
        n.accidental = c.alter;
        n.accidental_slot = c.slot;
        const auto shapes = r.paint([&](Painter& p) { paint_note(p, n, S, INK, LEDGER); });
        const auto head = texts_equal_to(shapes, music_glyph(0xE0A4)).at(0);
        const auto acc = texts_equal_to(shapes, music_glyph(c.cp));
        ASSERT_EQ(acc.size(), 1u) << int{c.alter};
        // The right edge is what is fixed, so signs of different widths in the same slot end at
        // the same distance from the head. Slot 1 ends 20.8 pixels to its left.
        EXPECT_NEAR(acc[0].rect.max.x, head.rect.min.x - c.gap * S, 1e-3f);
        EXPECT_NEAR(acc[0].baseline, 200.0f, 1e-3f);
    }
}

TEST(StaffGlyphs, RestsHangWholeRestsAndCarryDots) {
    Recorder& r = shared_recorder();
    for (uint8_t value = 0; value <= 7; ++value) {
        // The 1 asks for one dot, so a drawn rest yields two texts, the rest first and its dot
        // second.
        const EngravedRest rest{0, 300.0f, 150.0f, 1, value};
        const auto shapes = r.paint([&](Painter& p) { paint_rest(p, rest, S, INK); });
        const auto all = texts(shapes);
        // The dot is dropped together with the glyph; a dot standing alone would fail here.
        if (value == 7) {
            EXPECT_TRUE(all.empty()); // no glyph beyond the 64th
            continue;
        }
        ASSERT_EQ(all.size(), 2u);
        // The code points follow the value: 0 is the whole rest at 0xE4E3, 6 the 64th at 0xE4E9.
        EXPECT_EQ(all[0].text, music_glyph(0xE4E3 + value));
        EXPECT_NEAR(all[0].rect.center().x, 300.0f, 1e-3f);
        // The whole rest hangs from the line one space higher, so its baseline is 140 where the
        // others have 150.
        EXPECT_NEAR(all[0].baseline, value == 0 ? 150.0f - S : 150.0f, 1e-3f);
        EXPECT_EQ(all[1].text, music_glyph(0xE1E7));
        EXPECT_NEAR(all[1].rect.min.x, all[0].rect.max.x + 0.28f * S, 1e-3f);
        // The dot is placed from the rest's y, not from the glyph's baseline, so it stays at 145
        // for the whole rest too.
        EXPECT_NEAR(all[1].baseline, 150.0f - S / 2.0f, 1e-3f);
    }
}

TEST(StaffGlyphs, BeamsStackTowardsTheHeads) {
    Recorder& r = shared_recorder();
    // At this scale a beam is about 5.18 thick and the next one about 7.06 away, which leaves a
    // gap of about 1.88 between them.
    const float t = 4.4f * S / 8.5f;
    const float g = 6.0f * S / 8.5f;
    // Three beams, stems down: the second and third above the first; unequal ends slope.
    const Beam down{10.0f, 100.0f, 60.0f, 110.0f, 0, 1, 3, 0};
    auto quads = all_of<PathShape>(r.paint([&](Painter& p) { paint_beam(p, down, S, INK); }));
    ASSERT_EQ(quads.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Stems down put the heads above the beam, so further beams go to smaller y: the third is
        // shifted by about -14.12.
        const float o = -static_cast<float>(i) * g;
        ASSERT_EQ(quads[i].points.size(), 4u);
        EXPECT_TRUE(quads[i].closed);
        EXPECT_EQ(quads[i].fill, INK);
        // The corners run top left, top right, bottom right, bottom left. Thickness is measured
        // along y at both ends, so a sloping beam keeps the same height there as a level one.
        EXPECT_FLOAT_EQ(quads[i].points[0].y, 100.0f + o - t / 2.0f);
        EXPECT_FLOAT_EQ(quads[i].points[1].y, 110.0f + o - t / 2.0f);
        EXPECT_FLOAT_EQ(quads[i].points[2].y, 110.0f + o + t / 2.0f);
        EXPECT_FLOAT_EQ(quads[i].points[3].y, 100.0f + o + t / 2.0f);
        EXPECT_FLOAT_EQ(quads[i].points[0].x, 10.0f);
        EXPECT_FLOAT_EQ(quads[i].points[1].x, 60.0f);
    }
    // Stems up: below the first; a count of 0 still draws one.
    const Beam up{10.0f, 100.0f, 60.0f, 100.0f, 0, 1, 2, 1};
    quads = all_of<PathShape>(r.paint([&](Painter& p) { paint_beam(p, up, S, INK); }));
    ASSERT_EQ(quads.size(), 2u);
    // The second beam's top edge is at 100 + 7.06 - 2.59, about 104.47.
    EXPECT_FLOAT_EQ(quads[1].points[0].y, 100.0f + g - t / 2.0f);
    const Beam none{10.0f, 100.0f, 60.0f, 100.0f, 0, 1, 0, 1};
    EXPECT_EQ(all_of<PathShape>(r.paint([&](Painter& p) { paint_beam(p, none, S, INK); })).size(),
              1u);
}

TEST(StaffGlyphs, ClefsByKindLineAndOctave) {
    Recorder& r = shared_recorder();
    struct Case {
        uint8_t sign;
        uint8_t line;
        int8_t octave;
        char32_t cp;
        float baseline; // spaces below the staff top
    };
    // An octave outside -2..2 falls back to the plain glyph for signs 0 and 1, as with 5 giving
    // 0xE050 and -7 giving 0xE062.
    const Case cases[] = {
        {0, 2, -2, 0xE051, 3}, {0, 2, -1, 0xE052, 3}, {0, 2, 0, 0xE050, 3},  {0, 2, 1, 0xE053, 3},
        {0, 2, 2, 0xE054, 3},  {0, 2, 5, 0xE050, 3},  {1, 4, -2, 0xE063, 1}, {1, 4, 1, 0xE065, 1},
        {1, 4, -7, 0xE062, 1}, {2, 3, 0, 0xE05C, 2},  {2, 3, -1, 0xE05D, 2}, {0, 0, 0, 0xE050, 4},
        {2, 6, 0, 0xE05C, 0},  {3, 2, 0, 0xE069, 2},  {4, 5, 0, 0xE06D, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{c.sign} << " " << int{c.line} << " " << int{c.octave});
        const ClefGlyph clef{100.0f, S, 40.0f, c.sign, c.line, c.octave};
        // The scale shrinks the glyph, from 40 to 31.2 pixels in size, but not the staff: left
        // edge and baseline must stay where they were.
        for (const float scale : {1.0f, 0.78f}) {
            const auto all = texts(r.paint([&](Painter& p) { paint_clef(p, clef, scale, INK); }));
            ASSERT_EQ(all.size(), 1u); // no number on these
            EXPECT_EQ(all[0].text, music_glyph(c.cp));
            EXPECT_NEAR(all[0].rect.min.x, 40.0f, 1e-3f);
            EXPECT_NEAR(all[0].baseline, 100.0f + c.baseline * S, 1e-3f);
            EXPECT_EQ(all[0].size, 4.0f * scale * S);
        }
    }
    // C clefs an octave up, or two either way, carry "8" or "15" over or under the glyph.
    const struct {
        // -1 is absent because it has a glyph of its own, 0xE05D in the table above, and needs no
        // number. An octave of 3 is still marked "15".
        int8_t octave;
        std::string number;
        bool above;
    } numbered[] = {{1, "8", true}, {2, "15", true}, {-2, "15", false}, {3, "15", true}};
    for (const auto& c : numbered) {
        const ClefGlyph clef{100.0f, S, 40.0f, 2, 3, c.octave};
        const auto all = texts(r.paint([&](Painter& p) { paint_clef(p, clef, 1.0f, INK); }));
        ASSERT_EQ(all.size(), 2u) << int{c.octave};
        const auto& glyph = all[0];
        const auto& number = all[1];
        std::string digits;
        for (const char d : c.number) {
            // The number is built from music digits, not plain text: "15" becomes 0xE081 followed
            // by 0xE085.
            digits += music_glyph(0xE080 + static_cast<char32_t>(d - '0'));
        }
        EXPECT_EQ(number.text, digits);
        EXPECT_EQ(number.size, 4.0f * 0.45f * S);
        // Centred on the glyph's ink, not on its text rectangle, which may include blank space
        // around the drawn shape.
        EXPECT_NEAR(number.rect.center().x, glyph.ink.center().x, 1e-3f);
        if (c.above) {
            EXPECT_NEAR(number.baseline, glyph.ink.min.y - 0.6f * S, 1e-3f);
        } else {
            EXPECT_NEAR(number.baseline, glyph.ink.max.y + 0.6f * S, 1e-3f);
        }
    }
}

TEST(StaffGlyphs, RepeatSignsByKind) {
    Recorder& r = shared_recorder();
    // The reference widths scaled to S: a thick line of about 3.53, a thin one of about 1.18, and
    // an offset of about 8.24.
    const float f = 3.0f * S / 8.5f;
    const float h = S / 8.5f;
    const float o = 7.0f * S / 8.5f;
    using notation_core::RepeatKind;
    struct Case {
        RepeatKind kind;
        // Offsets are to the middle of a stroke. For ForwardLeft the thick line is centred at f /
        // 2, so it covers 200 to about 203.53 and its left edge stands on the mark's x. Backward
        // mirrors this to the left.
        std::vector<std::pair<float, float>> lines; // x offset, width
        std::vector<float> dots;                    // x offsets
    };
    const Case cases[] = {
        {RepeatKind::ForwardLeft, {{f / 2, f}, {2 * f, h}}, {2 * f + 0.55f * S}},
        {RepeatKind::Backward, {{-f / 2, f}, {-2 * f, h}}, {-2 * f - 0.55f * S}},
        {RepeatKind::ForwardRight,
         {{-o, h}, {-o + h + f, f}, {o, f}},
         {-o - 0.55f * S, o + 0.55f * S}},
        {static_cast<RepeatKind>(3), {}, {}}, // a kind without a sign draws nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const RepeatMark mark{200.0f, 100.0f, 100.0f + 4.0f * S, c.kind, 1, 2};
        const auto shapes = r.paint([&](Painter& p) { paint_repeat_sign(p, mark, S, INK); });
        const auto lines = all_of<LineSegmentShape>(shapes);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_FLOAT_EQ(lines[i].a.x, 200.0f + c.lines[i].first);
            EXPECT_FLOAT_EQ(lines[i].stroke.width, c.lines[i].second);
            EXPECT_FLOAT_EQ(lines[i].a.y, 100.0f);
            EXPECT_FLOAT_EQ(lines[i].b.y, 100.0f + 4.0f * S);
        }
        const auto dots = all_of<CircleShape>(shapes);
        // Each x offset stands for a pair of dots.
        ASSERT_EQ(dots.size(), 2 * c.dots.size());
        for (std::size_t i = 0; i < dots.size(); ++i) {
            // i / 2 picks the column and i % 2 the dot in it, upper first. With the middle line at
            // 120, they lie at 115 and 125.
            EXPECT_FLOAT_EQ(dots[i].center.x, 200.0f + c.dots[i / 2]);
            EXPECT_FLOAT_EQ(dots[i].center.y, 100.0f + 2.0f * S + (i % 2 == 0 ? -0.5f : 0.5f) * S);
            EXPECT_FLOAT_EQ(dots[i].radius, 0.18f * S);
            EXPECT_EQ(dots[i].fill, INK);
        }
    }
    // Spanning two staves, the dots stand in the middle of each staff.
    const RepeatMark grand{200.0f, 100.0f, 100.0f + 11.0f * S, RepeatKind::Backward, 0, 0};
    const auto dots =
        all_of<CircleShape>(r.paint([&](Painter& p) { paint_repeat_sign(p, grand, S, INK); }));
    // The mark is 11 spaces high and a staff 4, so the staves' middles lie 2 spaces in from either
    // end, at 120 and 190. The outer dots are half a space beyond them, at 115 and 195.
    ASSERT_EQ(dots.size(), 4u);
    EXPECT_FLOAT_EQ(dots[0].center.y, 100.0f + 1.5f * S);
    EXPECT_FLOAT_EQ(dots[3].center.y, 100.0f + 9.5f * S);
}

TEST(StaffGlyphs, ArcsAreThirteenPointCurvesInsideTheClip) {
    Recorder& r = shared_recorder();
    const Rect clip{{0.0f, 0.0f}, {500.0f, 500.0f}};
    // dir picks the side on which the arc bulges: 1 is down the screen, -1 up. The clip is passed
    // to the recorder, so arcs that cannot be seen should leave no shape.
    const auto arc = [&](float x1, float y1, float x2, float y2, Color32 color, float dir) {
        return all_of<PathShape>(
            r.paint([&](Painter& p) { paint_arc(p, x1, y1, x2, y2, 10.0f, color, dir); }, clip));
    };
    EXPECT_TRUE(arc(100.0f, 100.0f, 100.9f, 100.0f, INK, 1.0f).empty());  // under a pixel
    EXPECT_TRUE(arc(600.0f, 100.0f, 700.0f, 100.0f, INK, 1.0f).empty());  // right of the clip
    EXPECT_TRUE(arc(100.0f, -30.0f, 200.0f, -30.0f, INK, -1.0f).empty()); // bulges away, above
    EXPECT_TRUE(arc(100.0f, 100.0f, 200.0f, 100.0f, Color32::transparent(), 1.0f).empty());
    // Bulging down into the clip from just above it: the control point reaches in.
    EXPECT_EQ(arc(100.0f, -5.0f, 200.0f, -5.0f, INK, 1.0f).size(), 1u);

    for (const float dir : {1.0f, -1.0f}) {
        const auto shapes = arc(100.0f, 100.0f, 200.0f, 120.0f, INK, dir);
        ASSERT_EQ(shapes.size(), 1u);
        const auto& path = shapes[0];
        EXPECT_FALSE(path.closed);
        EXPECT_TRUE(path.fill.is_transparent());
        EXPECT_EQ(path.stroke, (Stroke{1.2f, INK}));
        // Thirteen points make twelve equal parameter steps, so index 6 is exactly halfway along.
        ASSERT_EQ(path.points.size(), 13u);
        EXPECT_EQ(path.points.front(), (Vec2{100.0f, 100.0f}));
        EXPECT_EQ(path.points.back(), (Vec2{200.0f, 120.0f}));
        // Halfway the curve is halfway to the control point 11 px off the chord.
        EXPECT_FLOAT_EQ(path.points[6].x, 150.0f);
        // At its halfway parameter a quadratic curve lies half the control point's offset from the
        // chord's middle: 110 plus or minus 5.5, so 115.5 or 104.5. The x of 150 shows that the
        // offset is vertical even though the chord slopes.
        EXPECT_NEAR(path.points[6].y, 110.0f + 0.5f * 11.0f * dir, 1e-4f);
    }
}

TEST(StaffGlyphs, EndingsAndTupletsCarryTheirLabels) {
    Recorder& r = shared_recorder();
    EXPECT_EQ(ending_label(std::vector<uint8_t>{1}), "1.");
    EXPECT_EQ(ending_label(std::vector<uint8_t>{1, 2}), "1,2.");
    // 12 and 255 show that the bytes are written as decimal numbers, not as characters.
    EXPECT_EQ(ending_label(std::vector<uint8_t>{3, 12, 255}), "3,12,255.");

    // Hooks 1.5 s long only on closed sides; the label hangs inside the hook, its top-left at
    // (left + 0.6 s, y + 0.15 s).
    for (const auto& [open_start, open_end] :
         {std::pair<uint8_t, uint8_t>{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        const EndingBracket e{{1, 2}, 0, 100.0f, 300.0f, 50.0f, open_start, open_end};
        const auto shapes = r.paint([&](Painter& p) { paint_ending(p, e, S, INK); });
        const auto lines = all_of<LineSegmentShape>(shapes);
        // One horizontal line comes first, then a hook for each closed side.
        ASSERT_EQ(lines.size(), 1u + (open_start ? 0 : 1) + (open_end ? 0 : 1));
        EXPECT_TRUE(horizontal(lines[0]));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_TRUE(vertical(lines[i]));
            EXPECT_FLOAT_EQ(lines[i].b.y, 50.0f + 1.5f * S);
            // Hook length follows the staff space, but the stroke width stays 1.2.
            EXPECT_FLOAT_EQ(lines[i].stroke.width, 1.2f);
        }
        // With a single hook the index does not say which side it is on, so its x must match the
        // closed side: 300 when the start is open, 100 otherwise.
        if (lines.size() == 2) {
            EXPECT_FLOAT_EQ(lines[1].a.x, open_start ? 300.0f : 100.0f);
        }
        const auto label = texts_equal_to(shapes, "1,2.");
        ASSERT_EQ(label.size(), 1u);
        EXPECT_NEAR(label[0].rect.min.x, 100.0f + 0.6f * S, 1e-3f);
        EXPECT_NEAR(label[0].rect.min.y, 50.0f + 0.15f * S, 1e-3f);
        EXPECT_EQ(label[0].family, "monospace");
        EXPECT_FLOAT_EQ(label[0].size, 10.5f * S / 8.5f);
    }
    const EndingBracket continuation{{}, 0, 100.0f, 300.0f, 50.0f, 1, 0};
    // Without numbers there must be no text at all, not even a lone full stop.
    EXPECT_TRUE(texts(r.paint([&](Painter& p) { paint_ending(p, continuation, S, INK); })).empty());

    // Tuplets: hooks towards the notes, the label outside the bracket.
    const float unit = S / 8.5f;
    for (const uint8_t below : {0, 1}) {
        for (const uint8_t bracket : {0, 1}) {
            SCOPED_TRACE(testing::Message() << int{below} << int{bracket});
            const TupletMark m{"3", 0, 100.0f, 160.0f, 80.0f, bracket, below};
            const auto shapes = r.paint([&](Painter& p) { paint_tuplet(p, m, S, INK); });
            const auto lines = all_of<LineSegmentShape>(shapes);
            ASSERT_EQ(lines.size(), bracket ? 3u : 0u);
            // Points from the bracket to the notes. A bracket above them has hooks going down, to
            // about 84.71; one below has hooks going up, to about 75.29.
            const float q = below ? -1.0f : 1.0f;
            if (bracket) {
                EXPECT_FLOAT_EQ(lines[1].b.y, 80.0f + 4.0f * unit * q);
                EXPECT_FLOAT_EQ(lines[2].b.y, 80.0f + 4.0f * unit * q);
                EXPECT_FLOAT_EQ(lines[2].a.x, 160.0f);
            }
            const auto label = texts_equal_to(shapes, "3");
            ASSERT_EQ(label.size(), 1u);
            EXPECT_NEAR(label[0].rect.center().x, 130.0f, 1e-3f);
            if (below) {
                // The edge of the label that faces the bracket is kept one unit, about 1.18, away
                // from it, whatever the text's height.
                EXPECT_NEAR(label[0].rect.min.y, 80.0f + unit, 1e-3f);
            } else {
                EXPECT_NEAR(label[0].rect.max.y, 80.0f - unit, 1e-3f);
            }
        }
    }
    const TupletMark unlabelled{"", 0, 100.0f, 160.0f, 80.0f, 1, 0};
    const auto shapes = r.paint([&](Painter& p) { paint_tuplet(p, unlabelled, S, INK); });
    // An empty label leaves the bracket whole, with its line and both hooks.
    EXPECT_EQ(all_of<LineSegmentShape>(shapes).size(), 3u);
    EXPECT_TRUE(texts(shapes).empty());
}

} // namespace staff_glyph_paint_test
