/*
 * Engraves small parts, paints them without a window and reads the recorded shapes back to check
 * what paint_staff draws. A Scene derives bar spans from a part and engraves them once; its paint
 * method can then run repeatedly with other playheads, clips or selections. Expected positions are
 * mostly worked out from the engraving and the staff space, so a change of layout alone need not
 * break a test. Shapes are read in paint order, and several tests index into the filtered lists on
 * that basis. The tests that paint share one recorder, so font sizes baked for one stay baked for
 * the next.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/paint/glyph_painters.hpp"
#include "kestro_core/components/staff/paint/staff_painter.hpp"
#include "kestro_core/theme/theme.hpp"
#include "notation_core/testing/staff_fixtures.hpp"
#include "score_core/timeline/compile.hpp"
#include "staff_paint_support.hpp"

namespace staff_paint_test {

using namespace kestro_core::staff;
using namespace kestro_core::staff::paint;
using namespace notation_core::placement;
using namespace staff_fixtures;
using namespace staff_paint_support;
using kestro_core::theme::Theme;
using score_core::timeline::BarSpan;

namespace {

const Theme THEME = Theme::dark_preset();
// Must stay below THEME: objects in one source file are initialised in the order of their
// definitions, and this one reads THEME.
const StaffColors COLORS = StaffColors::of(THEME);

// A part engraved through the cache's builder, with the model the painter reads.
struct Scene {
    // Must stay declared before spans: members are initialised in declaration order, and the
    // constructor computes spans from this member, not from its moved-from argument.
    Part part;
    std::vector<BarSpan> spans;
    notation_core::StaffEngraving staff;

    // The default of 1920 ticks is a bar of four quarters at 480 ticks each. A bar of three
    // quarters would need 1440.
    explicit Scene(Part p, float width = 1200.0f, float zoom = 1.0f, uint64_t bar_ticks = 1920)
        : part(std::move(p)), spans(spans_of(part, bar_ticks)) {
        notation_core::EngravingRequest r;
        r.bars = spans;
        r.ticks_per_quarter = 480;
        r.part = &part;
        r.view_width = width;
        r.zoom = zoom;
        staff = notation_core::build_engraving(r);
    }

    // The distance between two staff lines in pixels. Most expected offsets are multiples of it,
    // so they hold at whatever size the engraver chose.
    float s() const { return staff.space; }
    // Takes the zero-based bar index in the piece, not a position within a system, which is why it
    // searches through the systems. The reference stays valid as long as the scene does.
    const EngravedBar& bar(uint64_t index) const {
        for (const auto& system : staff.systems) {
            for (const auto& b : system.bars) {
                if (b.bar == index) {
                    return b;
                }
            }
        }
        // An index outside the piece ends the test with an exception, so no expectation is checked
        // against a wrong bar.
        throw std::out_of_range("no such bar");
    }
    // The top line of staff k, counted from 0 at the top of the system. Each further staff lies
    // one staff height (four spaces) and one gap lower: with a space of 8 and a gap of 40, staff 1
    // starts 72 below staff 0.
    float staff_top(std::size_t system, int k = 0) const {
        const auto& sy = staff.systems.at(system);
        return sy.top + sy.head + static_cast<float>(k) * (sy.staff_gap + 4.0f * s());
    }
    // The bottom line of the system's lowest staff, so on a part with several staves the span from
    // staff_top(system) to here covers them all.
    float staff_bottom(std::size_t system) const {
        return staff_top(system, staff.staves - 1) + 4.0f * s();
    }

    // Paints the finished engraving without engraving again, so positions read from staff before
    // the call still hold for the returned shapes. The selection is given by note id, not by index
    // into the engraved notes.
    std::vector<Shape> paint(Recorder& r, std::optional<PlayheadBar> playhead = std::nullopt,
                             Rect clip = Rect::everything(),
                             std::optional<uint64_t> selected = std::nullopt) const {
        // The model carries the same spans and ticks per quarter as the engraving request;
        // otherwise the painter's bars would not match the engraved ones.
        NotationModel model;
        model.bars.written_bars = spans;
        model.bars.ticks_per_quarter = 480;
        model.selected_note = selected;
        return r.paint([&](Painter& p) { paint_staff(p, model, &part, staff, playhead, THEME); },
                       clip);
    }
};

// Four quarters from C5 upwards.
Measure quarters(uint64_t first_id) {
    // Ids run from first_id to first_id + 3, so callers that join several of these bars keep
    // first_id at least 4 apart. Every note has the same pitch, only id and position change.
    Measure m = bar();
    for (uint32_t i = 0; i < 4; ++i) {
        m.events.push_back(note(first_id + i, i, 1, {C, 0, 5}));
    }
    return m;
}

// A bar with no stems, which would otherwise turn up among the vertical lines when a test looks
// for barlines.
Measure whole_rest(uint64_t id) {
    Measure m = bar();
    m.events.push_back(rest(id, 0, 4));
    return m;
}

std::vector<LineSegmentShape> vertical_lines_near(const std::vector<Shape>& shapes, float x,
                                                  float before = 8.0f) {
    std::vector<LineSegmentShape> out;
    for (const auto& l : all_of<LineSegmentShape>(shapes)) {
        if (vertical(l) && l.a.x >= x - before && l.a.x <= x + 0.5f) {
            out.push_back(l);
        }
    }
    return out;
}

// sRGB coding of one channel.
double to_linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// The inverse of to_linear, for values from 0 to 1. The two limits belong together: 0.04045 /
// 12.92 is 0.0031308, so both functions change from the straight piece to the power curve at the
// same colour.
double to_srgb(double c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

} // namespace

// Works out each faded colour a second time in doubles and compares it with the bytes from fade,
// then ties entries of COLORS to the theme colours and factors they are made from.
TEST(StaffPainter, FadedColoursKeepTheirHueInLinearLight) {
    // C x f: premultiplied linear-light components times f, coded back; within one step.
    for (const Color32 c : {THEME.text, THEME.accent, THEME.accent_soft, Theme::light_preset().text,
                            Color32::from_rgba_unmultiplied(200, 100, 50, 128)}) {
        // The factor 1.0 is included to show that a trip through linear light gives the colour
        // back within the same tolerance.
        for (const float f : {0.88f, 0.72f, 0.6f, 0.4f, 0.24f, 0.18f, 1.0f}) {
            const double a = c.a / 255.0;
            double out[4];
            const auto straight = c.to_unmultiplied();
            for (int i = 0; i < 3; ++i) {
                // The factor cancels when the colour is divided by alpha again, so fading changes
                // only the opacity. For (200, 100, 50, 128) and f = 0.4, alpha becomes 128 x 0.4 =
                // 51.2, and red about 200 x 0.2008 = 40.2 as a premultiplied byte.
                const double premultiplied_linear = to_linear(straight[i] / 255.0) * a * f;
                const double alpha = a * f;
                // Back to straight sRGB, then premultiplied bytes.
                out[i] = to_srgb(premultiplied_linear / alpha) * alpha * 255.0;
            }
            // Alpha is a plain coverage value without sRGB coding, so it is scaled directly.
            out[3] = a * f * 255.0;
            const Color32 got = fade(c, f);
            const uint8_t bytes[4] = {got.r, got.g, got.b, got.a};
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(bytes[i], out[i], 1.0) << i << " f " << f;
            }
        }
    }
    // A factor of 0 and one that is not a number must both end as fully transparent. NaN needs its
    // own check because every ordered comparison with it is false, so a simple range test can let
    // it through.
    EXPECT_EQ(fade(THEME.text, 0.0f), Color32::transparent());
    EXPECT_EQ(fade(THEME.text, std::nanf("")), Color32::transparent());
    EXPECT_EQ(COLORS.ink, THEME.text);
    EXPECT_EQ(COLORS.bar_number, THEME.muted_text);
    EXPECT_EQ(COLORS.playhead_number, THEME.accent_strong);
    EXPECT_EQ(COLORS.ink_faint, fade(THEME.text, 0.4f));
    EXPECT_EQ(COLORS.playhead_wash, fade(THEME.accent_soft, 0.24f));
}

// Gives each style to the first of two bars and reads the vertical lines at both right edges. The
// second bar keeps its own style throughout and so shows what the end of the piece does.
TEST(StaffPainter, BarlinesFollowTheBarStyle) {
    Recorder& r = shared_recorder();
    struct Case {
        score_core::model::BarStyle style;
        int inner; // 0 none, 1 thin, 2 thick
        // Uses the same codes as inner. This line stands at the bar's right edge and is present in
        // every case, even for BarStyle::None.
        int outer;
    };
    using score_core::model::BarStyle;
    const Case cases[] = {
        {BarStyle::Regular, 0, 1},    {BarStyle::LightLight, 1, 1}, {BarStyle::LightHeavy, 1, 2},
        {BarStyle::HeavyLight, 2, 1}, {BarStyle::HeavyHeavy, 2, 2}, {BarStyle::Dashed, 0, 1},
        {BarStyle::Dotted, 0, 1},     {BarStyle::Short, 0, 1},      {BarStyle::None, 0, 1},
        {BarStyle::Other, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style));
        Measure first = whole_rest(1);
        first.right_bar_style = c.style;
        const Scene scene(part_of({first, whole_rest(2)}), 1200.0f, 1.25f);
        const float s = scene.s();
        const float u = s / 8.5f;
        const float top = scene.staff_top(0);
        const float bottom = scene.staff_bottom(0);
        const auto shapes = scene.paint(r);
        // An ASSERT inside this lambda returns from the lambda only. A wrong number of lines
        // therefore ends one check, while the other bar and the remaining styles are still tested.
        const auto check = [&](const std::vector<LineSegmentShape>& lines, float right, int inner,
                               int outer, bool plain) {
            ASSERT_EQ(lines.size(), static_cast<std::size_t>((inner ? 1 : 0) + (outer ? 1 : 0)));
            for (const auto& l : lines) {
                // The width works as a marker because it is a fixed number that does not scale
                // with the staff; exact comparison is enough to tell thick from thin.
                const bool thick = l.stroke.width == 2.2f;
                if (!thick) {
                    EXPECT_EQ(l.stroke, (Stroke{1.0f, COLORS.ink_barline}));
                } else {
                    EXPECT_EQ(l.stroke.color, COLORS.ink_heavy);
                }
                const float x = l.a.x;
                // The limit lies between the two possible places: an outer line stands at right or
                // right - 1, an inner one at right - 5 u, which is further left than right - 2
                // whenever u is above 0.4.
                const bool is_outer = x > right - 2.0f;
                const int kind = is_outer ? outer : inner;
                EXPECT_EQ(kind, thick ? 2 : 1) << x;
                // A thick outer line is centred 1 px inside the edge, so with its width of 2.2 it
                // covers right - 2.1 to right + 0.1 and hardly spills into the next bar. An inner
                // line has the same place whether thick or thin.
                EXPECT_FLOAT_EQ(x, is_outer ? (thick ? right - 1.0f : right) : right - 5.0f * u);
                // A plain barline reaches a fixed 2 px beyond the staff at both ends; the other
                // styles reach 2 u, which grows with the zoom.
                EXPECT_FLOAT_EQ(l.a.y, plain ? top - 2.0f : top - 2.0f * u);
                EXPECT_FLOAT_EQ(l.b.y, plain ? bottom + 2.0f : bottom + 2.0f * u);
            }
        };
        const float right0 = scene.bar(0).right;
        const float right1 = scene.bar(1).right;
        // Having no inner line is not enough to be plain: dashed, dotted and short barlines are
        // single lines too, but take the scaled ends.
        const bool plain =
            c.inner == 0 && (c.style == BarStyle::Regular || c.style == BarStyle::None ||
                             c.style == BarStyle::Other);
        check(vertical_lines_near(shapes, right0), right0, c.inner, c.outer, plain);
        // The piece's last bar ends light-heavy although its style is regular.
        check(vertical_lines_near(shapes, right1), right1, 1, 2, false);
    }
}

// Moves an 800 px wide view over one long system. The label of the bar at the view's left edge
// follows the scrolling, and the playhead's bar may add a second label.
TEST(StaffPainter, BarNumbersFollowTheViewAndThePlayhead) {
    Recorder& r = shared_recorder();
    std::vector<Measure> bars;
    for (uint64_t i = 0; i < 10; ++i) {
        bars.push_back(whole_rest(i + 1));
    }
    // The width of 2400 keeps all ten bars in one system, as the next line requires, so that only
    // sideways scrolling is tested.
    const Scene scene(part_of(bars), 2400.0f);
    ASSERT_EQ(scene.staff.systems.size(), 1u);
    const auto& system = scene.staff.systems[0];
    const float y = system.top + 1.0f;
    // Bar numbers are recognised by font and size, not by their digits, so a wrong number is still
    // found and reported. The result keeps the paint order.
    const auto numbers = [](const std::vector<Shape>& shapes) {
        std::vector<PlacedText> out;
        for (const auto& t : texts(shapes)) {
            if (t.family == "monospace" && t.size == 9.0f) {
                out.push_back(t);
            }
        }
        return out;
    };
    const auto clip_from = [&](float left) {
        return Rect{{left, -100.0f}, {left + 800.0f, 2000.0f}};
    };

    // Unscrolled: the first bar's number at its left + 3; a playhead adds nothing.
    auto n = numbers(scene.paint(r, PlayheadBar{4, 0.5f}, clip_from(0.0f)));
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].text, "1");
    EXPECT_FLOAT_EQ(n[0].rect.min.x, scene.bar(0).left + 3.0f);
    EXPECT_FLOAT_EQ(n[0].rect.min.y, y);
    EXPECT_EQ(n[0].color, COLORS.bar_number);

    // Scrolled into bar 4 (index 3): its number follows the view's left edge.
    const float left = (scene.bar(3).left + scene.bar(3).right) / 2.0f;
    // The view now starts in the middle of a bar, so the label is measured from the view's edge
    // instead of from the bar's.
    n = numbers(scene.paint(r, std::nullopt, clip_from(left)));
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].text, "4");
    EXPECT_FLOAT_EQ(n[0].rect.min.x, left + 3.0f);
    // A bar whose right edge lies less than 3 px into the view gives way to the next.
    n = numbers(scene.paint(r, std::nullopt, clip_from(scene.bar(3).right - 2.0f)));
    EXPECT_EQ(n.at(0).text, "5");

    // The playhead's bar, its left edge in view: its number in accent strong as well.
    n = numbers(scene.paint(r, PlayheadBar{6, 0.5f}, clip_from(left)));
    // The playhead's label is recorded before the one that follows the view, hence its index 0.
    // Labels count from 1, so bar index 6 reads 7.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].text, "7");
    EXPECT_EQ(n[0].color, COLORS.playhead_number);
    EXPECT_FLOAT_EQ(n[0].rect.min.x, scene.bar(6).left + 3.0f);
    EXPECT_EQ(n[1].text, "4");
    // Its left edge out of view, or the playhead in the labelled bar: nothing added.
    EXPECT_EQ(numbers(scene.paint(r, PlayheadBar{2, 0.5f}, clip_from(left))).size(), 1u);
    // Index 3 is the bar that already carries the label at the view's edge, so a second label
    // would repeat it. Index 2 above ends left of the view.
    EXPECT_EQ(numbers(scene.paint(r, PlayheadBar{3, 0.5f}, clip_from(left))).size(), 1u);
    EXPECT_EQ(numbers(scene.paint(r, PlayheadBar{9, 0.5f}, clip_from(left))).size(), 1u);
    // Too close: the followed label would run into the playhead's and is left out.
    n = numbers(scene.paint(r, PlayheadBar{6, 0.5f}, clip_from(scene.bar(6).left - 6.0f)));
    // The view starts 6 px before bar index 6, so the two labels would begin at left + 3 and left
    // + 9. Six pixels cannot hold a label, and the playhead's wins.
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].text, "7");
    EXPECT_EQ(n[0].color, COLORS.playhead_number);
}

// Places marks above and below one bar and compares their rows, glyphs and dots with the bar's
// edges and time map. A crowded second scene then covers a mark that does not fit.
TEST(StaffPainter, MetronomeMarksSitInRowsInsideTheirBar) {
    Recorder& r = shared_recorder();
    using score_core::model::Metronome;
    using score_core::model::TempoDirection;
    // The position counts from the start of the bar in the bar's own units, here quarters, so 4 is
    // the very end of a four-quarter bar.
    const auto mark = [](std::string unit, std::string per_minute, uint32_t position,
                         bool below = false, bool parentheses = false, uint8_t dots = 0) {
        TempoDirection d;
        d.metronome = Metronome{std::move(unit), dots, std::move(per_minute), false, parentheses};
        d.placement_below = below;
        d.position = position;
        return d;
    };
    // Matches the start of the text only, because a closing parenthesis or a longer wording is
    // part of the same string as the number, as in "= 60)".
    const auto texts_from = [](const std::vector<Shape>& shapes, const std::string& prefix) {
        std::vector<PlacedText> out;
        for (const auto& t : texts(shapes)) {
            if (t.text.rfind(prefix, 0) == 0) {
                out.push_back(t);
            }
        }
        return out;
    };

    Measure m = whole_rest(1);
    m.tempo_directions = {mark("quarter", "120", 2), mark("half", "60", 4, false, true, 1),
                          mark("long", "90", 0, true)};
    // No other mark has a rate of 40, so a drawn "= 40" could come only from this one.
    TempoDirection hidden = mark("quarter", "40", 0);
    hidden.metronome->print_object_off = true;
    TempoDirection words; // a tempo without a metronome display
    words.sound_tempo = 100.0f;
    // An offset before the bar's start saturates at 0.
    TempoDirection early = mark("eighth", "200", 0, true);
    early.offset = -5;
    // The order matters for the rows: early comes after the mark with the unit "long", which is
    // also below the staff, and so is expected in the second row from the bottom.
    m.tempo_directions.push_back(hidden);
    m.tempo_directions.push_back(words);
    m.tempo_directions.push_back(early);
    const Scene scene(part_of({m, whole_rest(2)}), 1200.0f);
    const float s = scene.s();
    // The row height has a floor so that text stays legible on a small staff: a space of 8 gives
    // 24.8 + 3 = 27.8, while a space of 4 would give 12.4, is raised to 14 and ends at 17.
    const float row = std::max(3.1f * s, 14.0f) + 3.0f;
    const auto shapes = scene.paint(r);
    const EngravedBar& b0 = scene.bar(0);
    const auto& map0 = scene.staff.engraving.bar_time_maps[0];

    // Not printed, or without a metronome: nothing.
    EXPECT_TRUE(texts_from(shapes, "= 40").empty());
    // The four are 120, 60, 90 and 200. The marks without a printed metronome leave no bare equals
    // sign behind either.
    EXPECT_EQ(texts_from(shapes, "= ").size(), 4u);

    // Half way through the bar (position 2 of 4 quarters), in the first row above.
    const auto q = texts_from(shapes, "= 120").at(0);
    EXPECT_NEAR(q.rect.center().y, b0.top + 11.0f + 0.5f * row, 1e-3f);
    EXPECT_EQ(q.family, "proportional");
    EXPECT_FLOAT_EQ(q.size, std::max(1.65f * s, 9.0f));
    const auto quarter_glyph = texts_equal_to(shapes, music_glyph(0xECA5));
    ASSERT_EQ(quarter_glyph.size(), 1u);
    // The visible ink is lined up with the beat, not the text's rectangle, since a glyph can have
    // empty room at its sides.
    EXPECT_NEAR(quarter_glyph[0].ink.min.x, map0.x_at(0.5f), 1e-3f);
    EXPECT_NEAR(quarter_glyph[0].ink.center().y, q.rect.center().y, 1e-3f);
    EXPECT_FLOAT_EQ(quarter_glyph[0].size, 2.8f * s);
    EXPECT_EQ(quarter_glyph[0].family, "score-music");
    EXPECT_NEAR(q.rect.min.x, quarter_glyph[0].ink.max.x + 0.4f * s, 1e-3f);

    // At the bar's end, parenthesised and dotted: pushed left to end 2 px inside the bar,
    // one row (H) further down.
    const auto h = texts_from(shapes, "= 60)").at(0);
    // The mark's own beat is the end of the bar, so starting there would put all of it into the
    // next bar. Its right end is what gets fixed, and the start follows from its width.
    EXPECT_NEAR(h.rect.max.x, b0.right - 2.0f, 1e-3f);
    EXPECT_NEAR(h.rect.center().y - q.rect.center().y, row, 1e-3f);
    const auto open = texts_equal_to(shapes, "(");
    ASSERT_EQ(open.size(), 1u);
    const auto half_glyph = texts_equal_to(shapes, music_glyph(0xECA3)).at(0);
    EXPECT_NEAR(half_glyph.ink.min.x, open[0].rect.max.x, 1e-3f);
    const auto dots = all_of<CircleShape>(shapes);
    ASSERT_EQ(dots.size(), 1u);
    // The dot's distance comes from a step with a lower limit. At a space of 8 the step is 4.32
    // and the dot's centre lies about 3.0 px after the ink; at a space of 4 the step is held at
    // 2.5 and the distance is 1.75.
    EXPECT_NEAR(dots[0].center.x, half_glyph.ink.max.x + 0.7f * std::max(0.54f * s, 2.5f), 1e-3f);
    EXPECT_NEAR(dots[0].center.y, half_glyph.ink.max.y - 0.31f * s, 1e-3f);
    EXPECT_FLOAT_EQ(dots[0].radius, std::max(0.13f * s, 0.7f));

    // An unknown beat unit is written out; below the staff, rows count up from the bottom.
    const auto unit = texts_equal_to(shapes, "long");
    ASSERT_EQ(unit.size(), 1u);
    // The centre is measured from the bar's bottom, half a row up, so later marks below the staff
    // stack upwards, towards it.
    EXPECT_NEAR(unit[0].rect.center().y, b0.bottom - 0.5f * row, 1e-3f);
    EXPECT_NEAR(unit[0].rect.min.x, map0.x_at(0.0f), 1e-3f);
    const auto early_text = texts_from(shapes, "= 200").at(0);
    EXPECT_NEAR(early_text.rect.center().y, b0.bottom - 1.5f * row, 1e-3f);
    EXPECT_NEAR(texts_equal_to(shapes, music_glyph(0xECA7)).at(0).ink.min.x, map0.x_at(0.0f),
                1e-3f);

    // Wider than its narrow bar: it starts 2 px after the bar's left edge.
    Measure narrow = whole_rest(1);
    narrow.tempo_directions = {mark("quarter", "c. 120 to 132 or thereabouts", 4)};
    std::vector<Measure> many{whole_rest(1), narrow};
    // Twelve more bars at the same width squeeze the marked bar until its long text cannot fit.
    for (uint64_t i = 0; i < 12; ++i) {
        many.push_back(whole_rest(3 + i));
    }
    const Scene crowded(part_of(many), 1200.0f);
    const auto wide_shapes = crowded.paint(r);
    const EngravedBar& b1 = crowded.bar(1);
    const auto wide = texts_from(wide_shapes, "= c. 120").at(0);
    // Shows that the case is real: the text passes the limit on the right. When both limits cannot
    // hold, the one on the left wins and the mark runs over the barline.
    EXPECT_GT(wide.rect.max.x, b1.right - 2.0f);
    EXPECT_NEAR(texts_equal_to(wide_shapes, music_glyph(0xECA5)).at(0).ink.min.x, b1.left + 2.0f,
                1e-3f);
}

// Paints the same scene without a playhead, with one inside the second bar and with one far beyond
// its end, and compares colours, wash and cursor.
TEST(StaffPainter, ThePlayheadWashesItsBarAndDrawsTheCursor) {
    Recorder& r = shared_recorder();
    Measure m1 = bar();
    m1.events = {note(1, 0, 1, {C, 0, 5}), rest(2, 1, 1)};
    // This bar counts two units to a quarter, so a length of 1 is an eighth, and the rest of
    // length 4 fills the second half of the bar.
    Measure m2 = bar(2);
    for (uint32_t i = 0; i < 4; ++i) {
        m2.events.push_back(note(3 + i, i, 1, {E, 0, 5})); // eighths, beamed in pairs
    }
    m2.events.push_back(rest(9, 4, 4));
    const Scene scene(part_of({m1, m2, quarters(20)}));
    const float s = scene.s();
    // Without a beam in the engraving, the colour checks below would say nothing about beams.
    ASSERT_FALSE(scene.staff.engraving.beams.empty());

    const auto colours_of = [&](const std::vector<Shape>& shapes) {
        std::vector<std::pair<float, Color32>> out; // (x, colour) of heads, rests and beams
        for (const auto& t : texts(shapes)) {
            // Heads are matched exactly, rests by a prefix. In UTF-8 these code points take three
            // bytes, and the first two are shared by U+E4C0 to U+E4FF, so the prefix accepts rests
            // of different lengths.
            if (t.family == "score-music" &&
                (t.text == music_glyph(0xE0A4) ||
                 t.text.rfind(music_glyph(0xE4E3).substr(0, 2), 0) == 0)) {
                out.emplace_back(t.rect.center().x, t.color);
            }
        }
        for (const auto& p : all_of<PathShape>(shapes)) {
            // A closed path with four corners is a beam. The cursor's triangle has three points
            // and a tie or slur thirteen, so neither is mistaken for one.
            if (p.closed && p.points.size() == 4) {
                out.emplace_back(p.points[0].x, p.fill);
            }
        }
        return out;
    };

    // No playhead: everything in soft ink, no wash, no cursor.
    auto shapes = scene.paint(r);
    EXPECT_TRUE(all_of<RectShape>(shapes).empty());
    auto seen = colours_of(shapes);
    // Keeps the loop below from passing just because few or no shapes were recognised.
    ASSERT_GE(seen.size(), 8u);
    for (const auto& [x, c] : seen) {
        EXPECT_EQ(c, COLORS.ink_soft) << x;
    }

    // The playhead in the second bar: its notes, beams and rests in ink.
    const PlayheadBar playhead{1, 0.25f};
    shapes = scene.paint(r, playhead);
    const EngravedBar& b = scene.bar(1);
    for (const auto& [x, c] : colours_of(shapes)) {
        // Each shape is placed by its x alone, with the bar's edges counted as inside. A beam is
        // judged by its first corner.
        const bool inside = x >= b.left && x <= b.right;
        EXPECT_EQ(c, inside ? COLORS.ink : COLORS.ink_soft) << x;
    }
    const auto washes = all_of<RectShape>(shapes);
    ASSERT_EQ(washes.size(), 1u);
    EXPECT_EQ(washes[0].rect, (Rect{{b.left, scene.staff_top(0) - 0.6f * s},
                                    {b.right, scene.staff_bottom(0) + 0.6f * s}}));
    EXPECT_EQ(washes[0].rounding, CornerRadius::same(3));
    EXPECT_EQ(washes[0].fill, COLORS.playhead_wash);
    EXPECT_TRUE(washes[0].stroke.is_empty());

    // The expected x comes from the bar's time map and not from a quarter of its width, so the
    // cursor agrees with where the notes are spaced.
    const float x = scene.staff.engraving.bar_time_maps[1].x_at(0.25f);
    std::vector<LineSegmentShape> cursor;
    for (const auto& l : all_of<LineSegmentShape>(shapes)) {
        if (l.stroke.color == COLORS.cursor_glow || l.stroke.color == COLORS.playhead_number) {
            cursor.push_back(l);
        }
    }
    // Two strokes at the same place: the wide glow is recorded first, so the narrow line is drawn
    // on top of it. The other way round, the glow would cover the line.
    ASSERT_EQ(cursor.size(), 2u);
    EXPECT_EQ(cursor[0].stroke, (Stroke{4.0f, COLORS.cursor_glow}));
    EXPECT_EQ(cursor[1].stroke, (Stroke{1.5f, COLORS.playhead_number}));
    for (const auto& l : cursor) {
        EXPECT_EQ(l.a, (Vec2{x, scene.staff_top(0) - 6.0f}));
        // The cursor reaches further down than up: with a space of 8 it starts 6 px above the
        // staff and ends 10 px below it.
        EXPECT_EQ(l.b, (Vec2{x, scene.staff_bottom(0) + 6.0f + 0.5f * s}));
    }
    // The flag makes the test fail when no triangle is drawn at all, since the loop alone would
    // then check nothing.
    bool triangle = false;
    for (const auto& p : all_of<PathShape>(shapes)) {
        if (p.points.size() == 3) {
            triangle = true;
            EXPECT_EQ(p.fill, COLORS.playhead_number);
            EXPECT_EQ(p.points[0], (Vec2{x - 3.5f, scene.staff_top(0) - 8.5f}));
            // The third point is the tip, pointing down. It lies 2.5 px below the cursor line's
            // start at top - 6, so the triangle and the line join without a gap.
            EXPECT_EQ(p.points[2], (Vec2{x, scene.staff_top(0) - 3.5f}));
        }
    }
    EXPECT_TRUE(triangle);
    // Progress beyond the bar is clamped to its end.
    shapes = scene.paint(r, PlayheadBar{1, 7.0f});
    // Progress 7 counts as 1, and the exact comparison asks for the bar's right edge itself, not
    // merely a point close to it.
    EXPECT_TRUE(std::any_of(shapes.begin(), shapes.end(), [&](const Shape& sh) {
        const auto* l = std::get_if<LineSegmentShape>(&sh);
        return l && l->stroke.width == 1.5f && l->a.x == b.right;
    }));
}

TEST(StaffPainter, TheSelectedNoteStandsOnItsDisc) {
    Recorder& r = shared_recorder();
    Measure m = bar();
    m.events = {note(1, 0, 2, {C, 0, 6}), note(2, 2, 2, {C, 0, 6})}; // two ledger lines each
    const Scene scene(part_of({m}));
    const float s = scene.s();
    // The value 2 is the id of the second note, which is entry 1 among the engraved notes.
    const auto shapes = scene.paint(r, std::nullopt, Rect::everything(), 2);
    const auto& second = scene.staff.engraving.notes.at(1);
    const auto discs = all_of<CircleShape>(shapes);
    // The filled disc comes first and the ring second. The ring has a transparent fill; an opaque
    // one would hide the wash below it.
    ASSERT_EQ(discs.size(), 2u);
    EXPECT_EQ(discs[0].center, (Vec2{second.head_x, second.y}));
    EXPECT_FLOAT_EQ(discs[0].radius, 0.95f * s);
    EXPECT_EQ(discs[0].fill, COLORS.selection_wash);
    EXPECT_TRUE(discs[0].stroke.is_empty());
    EXPECT_EQ(discs[1].center, discs[0].center);
    EXPECT_TRUE(discs[1].fill.is_transparent());
    EXPECT_EQ(discs[1].stroke, (Stroke{1.4f, COLORS.playhead_number}));

    const auto heads = texts_equal_to(shapes, music_glyph(0xE0A3));
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].color, COLORS.ink_soft);
    // Selection recolours the head of the chosen note only; the first note, with the same pitch
    // and length, keeps its soft ink.
    EXPECT_EQ(heads[1].color, COLORS.playhead_number);
    int ledgers = 0;
    for (const auto& l : all_of<LineSegmentShape>(shapes)) {
        // Ledger lines are told from staff lines by starting exactly one space left of the head's
        // centre. They keep the faint ink although their note is selected.
        if (horizontal(l) && l.a.x == second.head_x - s) {
            EXPECT_EQ(l.stroke.color, COLORS.ink_faint);
            ++ledgers;
        }
    }
    EXPECT_EQ(ledgers, 2); // C6 at step 8: the lines of steps 6 and 8
}

// Covers the two shapes of a link: one arc within a system, and two halves when its notes lie in
// different systems.
TEST(StaffPainter, TiesAndSlursBendBetweenTheirNotes) {
    Recorder& r = shared_recorder();
    // A tie from the last note of the first system into the next, and a slur in one bar.
    Measure m1 = bar();
    m1.events = {note(1, 0, 2, {G, 0, 4}), note(2, 2, 2, {A, 0, 4})};
    m1.events[0].note->slurs.push_back({true, 1});
    m1.events[1].note->slurs.push_back({false, 1});
    m1.events[1].note->tie_start = true;
    Measure m2 = bar();
    m2.events = {note(3, 0, 4, {A, 0, 4})};
    m2.events[0].note->tie_stop = true;
    // The forced break puts the tied notes in different systems, so that the tie has to be drawn
    // as two pieces.
    m2.new_system = true;
    const Scene scene(part_of({m1, m2}));
    const float s = scene.s();
    const auto& e = scene.staff.engraving;
    ASSERT_EQ(scene.staff.systems.size(), 2u);
    ASSERT_EQ(e.ties.size(), 1u);
    ASSERT_EQ(e.slurs.size(), 1u);
    const auto shapes = scene.paint(r);
    const auto arcs = all_of<PathShape>(shapes);
    // The tie's two halves come first and the slur last; the indices used below depend on this
    // order.
    ASSERT_EQ(arcs.size(), 3u);

    const EngravedNote& a = e.notes[e.ties[0].from];
    const EngravedNote& b = e.notes[e.ties[0].to];
    // On one staff both ends take A's side.
    const float da = a.stem_up ? 1.0f : -1.0f;
    // With a space of 8, the arc starts 7.2 px right of the head's centre and 4.4 px to its side,
    // which keeps it off the head.
    EXPECT_EQ(arcs[0].points.front(), (Vec2{a.head_x + 0.9f * s, a.y + 0.55f * s * da}));
    // The first half has no second note to aim at, so it ends level with its start, 6 px before
    // the system's right edge.
    EXPECT_EQ(arcs[0].points.back(), (Vec2{a.system_right - 6.0f, a.y + 0.55f * s * da}));
    EXPECT_EQ(arcs[1].points.front(), (Vec2{b.system_left, b.y + 0.55f * s * da}));
    EXPECT_EQ(arcs[1].points.back(), (Vec2{b.head_x - 0.9f * s, b.y + 0.55f * s * da}));
    EXPECT_EQ(arcs[0].stroke.color, COLORS.ink_arcs);
    // The midpoint of each piece lies half of 1.1 x s beyond its chord, towards the side.
    EXPECT_NEAR(arcs[0].points[6].y, a.y + 0.55f * s * da + 0.55f * s * da, 1e-3f);

    const EngravedNote& from = e.notes[e.slurs[0].from];
    const EngravedNote& to = e.notes[e.slurs[0].to];
    const float d = from.stem_up ? 1.0f : -1.0f;
    const Vec2 p1{from.head_x + 0.7f * s, from.y + 0.7f * s * d};
    const Vec2 p2{to.head_x - 0.7f * s, to.y + 0.7f * s * d};
    EXPECT_EQ(arcs[2].points.front(), p1);
    EXPECT_EQ(arcs[2].points.back(), p2);
    // The slur bows by its own height: at least the standard bow, at most a quarter of its span.
    const float height = e.slurs[0].height;
    // Point 6 is the middle one of 13. The middle of the curve rises half as far as the pull of
    // 1.1 x height, so a height of 10 puts it 5.5 px beyond the chord's midpoint.
    EXPECT_NEAR(arcs[2].points[6].y, (p1.y + p2.y) / 2.0f + 0.5f * 1.1f * height * d, 1e-3f);
    EXPECT_GE(height, 0.55f * s - 1e-3f);
    EXPECT_LE(0.55f * height, (p2.x - p1.x) / 4.0f + 1e-3f);

    // In the playhead's bar the tie takes full ink.
    std::vector<PathShape> lit;
    for (const auto& p : all_of<PathShape>(scene.paint(r, PlayheadBar{0, 0.0f}))) {
        // Now that a playhead is painted, its triangle is among the paths as well; the count of 13
        // points keeps only the arcs.
        if (p.points.size() == 13) {
            lit.push_back(p);
        }
    }
    ASSERT_EQ(lit.size(), 3u);
    EXPECT_EQ(lit[0].stroke.color, COLORS.ink);
    // Entry 1 is the tie's second half, which belongs to the following bar, so it is left out of
    // these two checks.
    EXPECT_EQ(lit[2].stroke.color, COLORS.ink);
}

TEST(StaffPainter, TiesAndSlursBetweenCloseHeadsStillShow) {
    Recorder& r = shared_recorder();
    // Sixteenths stand too close for the usual insets of a tie (0.9 s) or a slur (0.7 s)
    // from both heads: a tie across beats 2 and 3, a slur over the next two notes.
    Measure m = bar(4);
    for (uint32_t i = 0; i < 16; ++i) {
        m.events.push_back(note(i + 1, i, 1, {G, 0, 4}));
    }
    // Copied before the tie and the slur are added, so the bars that only fill up the system carry
    // neither.
    const Measure plain = m;
    m.events[7].note->tie_start = true;
    m.events[8].note->tie_stop = true;
    m.events[9].note->slurs.push_back({true, 1});
    m.events[10].note->slurs.push_back({false, 1});
    const Scene scene(part_of({m, plain, plain, plain}), 600.0f);
    const float s = scene.s();
    const auto& e = scene.staff.engraving;
    ASSERT_EQ(e.ties.size(), 1u);
    ASSERT_EQ(e.slurs.size(), 1u);
    std::vector<PathShape> arcs;
    for (const auto& p : all_of<PathShape>(scene.paint(r))) {
        if (!p.closed && p.points.size() == 13) {
            arcs.push_back(p);
        }
    }
    ASSERT_EQ(arcs.size(), 2u);
    // Pairs each link with its usual inset in staff spaces, in the order in which the arcs are
    // painted: ties first, then slurs.
    const std::pair<const NoteLink*, float> links[] = {{&e.ties[0], 0.9f}, {&e.slurs[0], 0.7f}};
    for (std::size_t i = 0; i < 2; ++i) {
        const EngravedNote& a = e.notes[links[i].first->from];
        const EngravedNote& b = e.notes[links[i].first->to];
        // The distance between the head centres must be small for the test to mean anything: below
        // 3 s for the tie (2 x 0.9 + 1.2) and below 2.6 s for the slur (2 x 0.7 + 1.2).
        const float room = b.head_x - a.head_x;
        // The usual insets would leave less than 1.2 s.
        ASSERT_LT(room, (2.0f * links[i].second + 1.2f) * s) << i;
        const Vec2 from = arcs[i].points.front();
        const Vec2 to = arcs[i].points.back();
        EXPECT_GE(from.x, a.head_x) << i;
        EXPECT_LE(to.x, b.head_x) << i;
        // The insets shrink to keep the arc visible. With s = 8 and 20 px between the heads, the
        // usual 7.2 px at each end of a tie would leave 5.6 px, but at least 9.6 is expected.
        // Heads closer than 1.2 s give all their room.
        EXPECT_GE(to.x - from.x, std::min(1.2f * s, room) - 1e-3f) << i;
        EXPECT_GT(std::fabs(arcs[i].points[6].y - (from.y + to.y) / 2.0f), 0.0f) << i;
    }
    // A short tie stays low: no half circle.
    const float rise =
        std::fabs(arcs[0].points[6].y - (arcs[0].points[0].y + arcs[0].points[12].y) / 2.0f);
    // The rise is limited by the arc's own width: one 9.6 px wide may bow by at most 2.88 px in
    // the middle.
    EXPECT_LE(rise, 0.3f * (arcs[0].points[12].x - arcs[0].points[0].x) + 1e-3f);
}

// The same rule for close notes, applied to the first half of a broken tie, where the system's
// edge takes the place of the second head.
TEST(StaffPainter, ATieHalfBesideTheSystemEdgeIsNoSpike) {
    Recorder& r = shared_recorder();
    // A bar of sixteenths crammed into a narrow system, its last tied into the next system.
    Measure m1 = bar(4);
    for (uint32_t i = 0; i < 16; ++i) {
        m1.events.push_back(note(i + 1, i, 1, {F, 0, 5}));
    }
    m1.events.back().note->tie_start = true;
    Measure m2 = bar(4);
    m2.events = {note(17, 0, 16, {F, 0, 5})};
    m2.events[0].note->tie_stop = true;
    m2.new_system = true;
    const Scene scene(part_of({m1, m2}), 300.0f);
    const float s = scene.s();
    const auto& e = scene.staff.engraving;
    ASSERT_EQ(scene.staff.systems.size(), 2u);
    ASSERT_EQ(e.ties.size(), 1u);
    const EngravedNote& a = e.notes[e.ties[0].from];
    // The usual inset of 0.9 s would leave the half less than 0.6 s.
    ASSERT_LT(a.system_right - 6.0f - a.head_x, 1.5f * s);
    std::vector<PathShape> arcs;
    for (const auto& p : all_of<PathShape>(scene.paint(r))) {
        if (!p.closed && p.points.size() == 13) {
            arcs.push_back(p);
        }
    }
    ASSERT_EQ(arcs.size(), 2u);
    const Vec2 from = arcs[0].points.front();
    const Vec2 to = arcs[0].points.back();
    // The outer end does not move; only the inset at the head gives way when room is short.
    EXPECT_EQ(to.x, a.system_right - 6.0f);
    EXPECT_GE(from.x, a.head_x);
    // With s = 8 and the head 10 px before the arc's end, the usual inset of 7.2 would leave 2.8
    // px, while at least 4.8 is asked for. If even that much room is lacking, the half may start
    // at the head's centre.
    EXPECT_GE(to.x - from.x, std::min(0.6f * s, to.x - a.head_x) - 1e-3f);
    const float rise = std::fabs(arcs[0].points[6].y - (from.y + to.y) / 2.0f);
    EXPECT_GT(rise, 0.0f);
    EXPECT_LE(rise, 0.3f * (to.x - from.x) + 1e-3f);
}

// The y of a drawn arc (an open polyline, x rising or falling along it) at x.
std::optional<float> arc_y_at(const PathShape& arc, float x) {
    for (std::size_t i = 1; i < arc.points.size(); ++i) {
        const Vec2 a = arc.points[i - 1];
        const Vec2 b = arc.points[i];
        // The product is zero or negative when x lies between the two ends, whichever comes first,
        // and unequal x values rule out a division by zero. On a segment from (10, 20) to (14,
        // 24), x = 11 gives 21. An x outside the arc falls through to nullopt.
        if ((x - a.x) * (x - b.x) <= 0.0f && a.x != b.x) {
            return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
        }
    }
    return std::nullopt;
}

// Builds a slurred run for each case and checks that the drawn arc clears every note between the
// slur's ends, measured on the painted points and not on the engraver's own figures.
TEST(StaffPainter, SlursPassBeyondEveryNoteTheySpan) {
    Recorder& r = shared_recorder();
    struct SlurCase {
        const char* name;
        std::vector<Pitch> pitches; // eighths, four to a bar; the slur spans all of them
        int side;                   // -1 above, +1 below
        // With eight pitches in two bars, this puts the break in the middle of the slur and gives
        // one arc per system.
        bool two_systems = false;
        uint16_t voice = 1; // of the eighths; another voice may hold half notes
        std::optional<Pitch> other_voice = std::nullopt;
    };
    const Pitch c4{C, 0, 4}, e4{E, 0, 4}, g4{G, 0, 4}, b4{B, 0, 4}, d5{D, 0, 5}, f5{F, 0, 5},
        a5{A, 0, 5}, c6{C, 0, 6}, d4{D, 0, 4}, f4{F, 0, 4}, a4{A, 0, 4}, e5{E, 0, 5}, c5{C, 0, 5};
    const SlurCase cases[] = {
        {"a rising run with mixed stems", {c4, e4, g4, b4, d5, f5, a5, c6}, -1},
        {"a falling run with mixed stems", {c6, a5, f5, d5, b4, g4, e4, c4}, -1},
        {"up and down again", {c4, g4, d5, a5, c6, a5, d5, g4}, -1},
        {"every stem up: below the heads", {c4, e4, g4, e4, d4, f4, a4, c4}, 1},
        {"every stem down: above the heads", {c6, a5, f5, d5, e5, g4, b4, c6}, -1},
        {"across two systems", {c4, e4, g4, b4, d5, f5, a5, c6}, -1, true},
        {"the upper of two voices: above, where its stems point",
         {b4, d5, f5, e5, d5, c5, b4, a4},
         -1,
         false,
         1,
         Pitch{F, 0, 4}},
        {"the lower of two voices: below, where its stems point",
         {c4, d4, e4, f4, g4, f4, e4, d4},
         1,
         false,
         2,
         Pitch{C, 0, 5}},
    };
    for (const SlurCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Measure> measures;
        uint64_t id = 1;
        for (std::size_t i = 0; i < c.pitches.size(); ++i) {
            // Every fourth note opens a new bar. The first bar never asks for a new system, as it
            // starts one anyway.
            if (i % 4 == 0) {
                measures.push_back(bar(2));
                measures.back().new_system = c.two_systems && i > 0;
            }
            measures.back().events.push_back(
                note(id++, static_cast<uint32_t>(i % 4), 1, c.pitches[i], c.voice));
        }
        // The slur runs from the first note of the first bar to the last note of the last one, set
        // before the rests are added, while back() is still a note.
        measures.front().events.front().note->slurs = {{true, 1}};
        measures.back().events.back().note->slurs = {{false, 1}};
        for (auto& m : measures) {
            // The eighths fill units 0 to 3 of eight, and this rest fills the remaining four. The
            // other voice gets a half note and a rest in the same way, so each voice in use is
            // complete.
            m.events.push_back(rest(id++, 4, 4, c.voice));
            if (c.other_voice) {
                const uint16_t other = c.voice == 1 ? 2 : 1;
                m.events.push_back(note(id++, 0, 4, *c.other_voice, other));
                m.events.push_back(rest(id++, 4, 4, other));
            }
        }
        const Scene scene(part_of(measures));
        const float s = scene.s();
        const auto& e = scene.staff.engraving;
        ASSERT_EQ(e.slurs.size(), 1u);
        EXPECT_EQ(e.slurs[0].side, c.side);
        std::vector<PathShape> arcs;
        for (const auto& p : all_of<PathShape>(scene.paint(r))) {
            if (p.points.size() == 13) {
                arcs.push_back(p);
            }
        }
        ASSERT_EQ(arcs.size(), c.two_systems ? 2u : 1u);
        const EngravedNote& first = e.notes[e.slurs[0].from];
        const EngravedNote& last = e.notes[e.slurs[0].to];
        // Counts the notes really checked, so that the filter below cannot skip them all and leave
        // the test passing with nothing examined.
        int inner = 0;
        for (const auto& n : e.notes) {
            // The end notes are where the arc is attached, and the other voice's notes do not
            // belong to the slur, so no clearance is asked of either.
            if (n.note == first.note || n.note == last.note || n.voice != c.voice) {
                continue;
            }
            // With a break there is one arc per system in system order, so the note's system
            // number picks the arc above or below it.
            const PathShape& arc = arcs[c.two_systems ? n.system : 0];
            const float d = static_cast<float>(c.side);
            // Beyond the head, across its width.
            for (const float x : {n.head_x - 0.59f * s, n.head_x, n.head_x + 0.59f * s}) {
                const auto y = arc_y_at(arc, x);
                ASSERT_TRUE(y.has_value()) << "note " << n.note << " lies under the slur";
                // Multiplying by d lets one comparison serve both sides. For a slur above with s =
                // 8 and a head centred at y = 100, the head's edge is at 96 and the arc must lie
                // above 94.4.
                EXPECT_GT(d * (*y - (n.y + d * 0.5f * s)), 0.2f * s) << "note " << n.note;
            }
            // Beyond a stem that points to the slur's side, and its beam.
            if ((n.stem_up != 0) == (c.side < 0)) {
                const auto y = arc_y_at(arc, n.stem_x);
                ASSERT_TRUE(y.has_value());
                // A stem's end needs more room than a head: with s = 8.5 the clearance is 1.7 +
                // 2.2 = 3.9 px instead of 1.7.
                EXPECT_GT(d * (*y - n.stem_end), 0.2f * s + 2.2f * s / 8.5f) << "note " << n.note;
            }
            ++inner;
        }
        EXPECT_EQ(inner, static_cast<int>(c.pitches.size()) - 2);
        // Never flatter than the standard bow.
        EXPECT_GE(e.slurs[0].height, 0.55f * s - 1e-4f);
    }
}

// Looks at the place where a bar number, a clef and a bracket compete for the start of a system,
// and at a second bracket that starts inside the system as a comparison.
TEST(StaffPainter, AVoltaStartingASystemStandsClearOfTheBarNumberWithItsLabelInTheHook) {
    Recorder& r = shared_recorder();
    Measure opening = quarters(1);
    Measure ending = quarters(5);
    ending.new_system = true;
    ending.endings = {{{1}, EndingLocation::Left, EndingType::Start},
                      {{1}, EndingLocation::Right, EndingType::Stop}};
    Measure second = quarters(9);
    second.endings = {{{2}, EndingLocation::Left, EndingType::Start},
                      {{2}, EndingLocation::Right, EndingType::Stop}};
    const Scene scene(part_of({opening, ending, second}));
    ASSERT_EQ(scene.staff.systems.size(), 2u);
    ASSERT_EQ(scene.staff.engraving.endings.size(), 2u);
    const auto shapes = scene.paint(r);
    // Whole texts are compared, so the bar number "2" and the ending's label "2." are not
    // confused. One match is expected, as only the bar that opens the second system has this
    // number.
    const auto number = texts_equal_to(shapes, "2");
    const auto first_label = texts_equal_to(shapes, "1.");
    const auto second_label = texts_equal_to(shapes, "2.");
    ASSERT_EQ(number.size(), 1u);
    ASSERT_EQ(first_label.size(), 1u);
    ASSERT_EQ(second_label.size(), 1u);
    // The bracket starts after the clef, under the number's row; its label hangs inside the
    // hook, clear of the number.
    const float s = scene.s();
    const auto& bracket = scene.staff.engraving.endings[0];
    const auto& clef = scene.staff.engraving.system_headers[1].clefs.at(0);
    EXPECT_GT(bracket.left, clef.x + 2.6f * s);
    EXPECT_GT(bracket.y, number[0].rect.max.y);
    EXPECT_NEAR(first_label[0].rect.min.x, bracket.left + 0.6f * s, 1e-3f);
    // The label's top lies within half a space below the bracket's line, so it hangs from the line
    // instead of standing on it.
    EXPECT_GE(first_label[0].rect.min.y, bracket.y);
    EXPECT_LT(first_label[0].rect.min.y, bracket.y + 0.5f * s);
    EXPECT_FALSE(first_label[0].rect.intersects(number[0].rect));
    // An ending inside the system keeps its place.
    EXPECT_NEAR(second_label[0].rect.min.x, scene.staff.engraving.endings[1].left + 0.6f * s,
                1e-3f);
}

// Uses a clip that covers part of one system, then one below the whole piece, and finds out from
// the shapes which bars were painted.
TEST(StaffPainter, OnlyVisibleSystemsAndBarsArePainted) {
    Recorder& r = shared_recorder();
    std::vector<Measure> measures;
    for (uint64_t i = 0; i < 24; ++i) {
        // Four ids are used per bar, so the factor of 4 keeps them unique through the piece.
        measures.push_back(quarters(1 + 4 * i));
    }
    const Scene scene(part_of(measures), 1200.0f);
    ASSERT_GE(scene.staff.systems.size(), 2u);
    const auto& first = scene.staff.systems[0];
    ASSERT_GE(first.bars.size(), 5u);
    // A clip over bars 2 and 3 of the first system: the heads of bars 1 to 4 only.
    const float from = first.bars[2].left + 2.0f;
    const float to = first.bars[3].right - 2.0f;
    const Rect clip{{from, first.top}, {to, first.bottom - 1.0f}};
    auto shapes = scene.paint(r, std::nullopt, clip);
    std::vector<uint64_t> bars_seen;
    // Noteheads stand for their bars: the centre of each head decides its bar, and repeated hits
    // in a row are entered once.
    for (const auto& t : texts_equal_to(shapes, music_glyph(0xE0A4))) {
        for (const auto& b : first.bars) {
            if (t.rect.center().x > b.left && t.rect.center().x < b.right &&
                (bars_seen.empty() || bars_seen.back() != b.bar)) {
                bars_seen.push_back(b.bar);
            }
        }
    }
    // One bar on each side of the visible ones is painted too, although its heads lie outside the
    // clip. Bar 0 of the system, two away, is not.
    EXPECT_EQ(bars_seen, (std::vector<uint64_t>{first.bars[1].bar, first.bars[2].bar,
                                                first.bars[3].bar, first.bars[4].bar}));
    // Nothing of the second system.
    for (const auto& l : all_of<LineSegmentShape>(shapes)) {
        EXPECT_LT(l.a.y, first.bottom);
    }
    // A clip between the systems' staves and below every system: nothing but what reaches
    // into it.
    const auto& last = scene.staff.systems.back();
    EXPECT_TRUE(scene
                    .paint(r, std::nullopt,
                           Rect{{0.0f, last.bottom + 1.0f}, {1200.0f, last.bottom + 400.0f}})
                    .empty());
}

// Paints whole scores with an engraving taken from the cache during the frame, instead of a Scene
// that holds its own.
TEST(StaffPainter, CorpusScoresPaintTheirSignsThroughTheCache) {
    Recorder& r = shared_recorder();
    const auto corpus = [&](const char* name) {
        const Score score = read_corpus(corpus_dir() / name);
        std::vector<BarSpan> bars = score_core::timeline::bar_spans(score, 480);
        return std::pair{score, bars};
    };
    const auto paint = [&](const Score& score, const std::vector<BarSpan>& bars, Rect clip,
                           float width) {
        // Declared outside the frame function because the recorder may run that several times
        // while fonts are baked; the result of the last run is the one returned.
        EngravingLookup lookup;
        std::vector<Shape> shapes;
        NotationModel model;
        model.bars.written_bars = bars;
        model.bars.ticks_per_quarter = 480;
        const auto frame = [&](Painter& p) {
            // The recorder's frame: the cache lives in the same context.
            notation_core::EngravingRequest req;
            req.bars = bars;
            req.ticks_per_quarter = 480;
            req.part = &score.parts.at(0);
            req.view_width = width;
            // The lookup needs the context that is painting, so it happens inside the frame. The
            // id is the same on each call, which lets a later call with an equal request find the
            // earlier engraving.
            lookup = engraving(p.ctx(), kestro_core::toolkit::Id::root("staff-test"), req);
            paint_staff(p, model, req.part, *lookup.current, std::nullopt, THEME);
        };
        shapes = r.paint(frame, clip);
        return std::pair{lookup.current, shapes};
    };

    {
        const auto [score, bars] = corpus("repeats_and_voltas.musicxml");
        const auto [staff, shapes] = paint(score, bars, Rect::everything(), 1200.0f);
        EXPECT_EQ(texts_equal_to(shapes, "1.").size(), 1u);
        EXPECT_EQ(texts_equal_to(shapes, "2.").size(), 1u);
        const auto dots = all_of<CircleShape>(shapes);
        EXPECT_GE(dots.size(), 4u);
        for (const auto& d : dots) {
            // Holds for every circle in the picture, so this score must not contain other dots,
            // such as those of dotted notes.
            EXPECT_FLOAT_EQ(d.radius, 0.18f * staff->space);
            EXPECT_EQ(d.fill, COLORS.ink_marks);
        }
    }
    {
        const auto [score, bars] = corpus("tuplets_and_ties.musicxml");
        // The narrow view of 300 px breaks the score into several systems, which the clip test
        // below needs.
        const auto [staff, shapes] = paint(score, bars, Rect::everything(), 300.0f);
        EXPECT_FALSE(texts_equal_to(shapes, "3").empty());
        std::size_t arcs = 0;
        for (const auto& p : all_of<PathShape>(shapes)) {
            arcs += p.points.size() == 13 ? 1 : 0;
        }
        // At least as many arcs as ties, not exactly as many: a tie over a system break is drawn
        // as two, and slurs have the same number of points.
        EXPECT_GE(arcs, staff->engraving.ties.size());
        EXPECT_FALSE(staff->engraving.ties.empty());

        // A clip over the second system alone draws nothing of the first.
        ASSERT_GE(staff->systems.size(), 2u);
        const auto& second = staff->systems[1];
        const Rect clip{{0.0f, second.top + 1.0f}, {300.0f, second.bottom}};
        const auto [again, clipped] = paint(score, bars, clip, 300.0f);
        // Only the clip differs from the first call, and the clip is not part of the engraving
        // request.
        EXPECT_EQ(again, staff); // the cache kept it
        ASSERT_FALSE(clipped.empty());
        const float first_bottom = staff->systems[0].bottom;
        for (const auto& l : all_of<LineSegmentShape>(clipped)) {
            // The lower end of each line decides, so a line that belongs to the second system may
            // still reach up past the first one's bottom.
            EXPECT_GE(std::max(l.a.y, l.b.y), first_bottom);
        }
        for (const auto& t : texts(clipped)) {
            EXPECT_GE(t.rect.max.y, first_bottom) << t.text;
        }
        for (const auto& p : all_of<PathShape>(clipped)) {
            // Starts below any real coordinate so that the first point replaces it; a path without
            // points would then fail the check instead of passing.
            float lowest = -1e9f;
            for (const auto& pt : p.points) {
                lowest = std::max(lowest, pt.y);
            }
            EXPECT_GE(lowest, first_bottom);
        }
    }
}

} // namespace staff_paint_test
