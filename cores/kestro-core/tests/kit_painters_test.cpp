/*
 * Checks the painters of the shared controls, badges and cards by comparing the shapes they emit
 * with geometry and colours worked out by hand. The painted helpers run one frame and return its
 * shapes in paint order without the empty ones, so tests pick them by position from the front or
 * the back. The form that takes a TestUi is for tests that need the context afterwards or run
 * several frames in it; the other wraps a bare Painter callback in a TestUi of its own.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/badge.hpp"
#include "kestro_core/components/card.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace kit_painters_test {

using namespace kestro_core;
using namespace kestro_core::components;
using namespace kestro_core::toolkit;

namespace {

std::vector<Shape> painted(TestUi& t, const std::function<void(Ui&)>& paint) {
    t.run(paint);
    std::vector<Shape> out;
    for (const ClippedShape& cs : t.shapes()) {
        // Empty shapes are dropped, so an empty result means that nothing visible was painted, and
        // positions count real shapes only.
        if (!std::holds_alternative<EmptyShape>(cs.shape)) {
            out.push_back(cs.shape);
        }
    }
    return out;
}

std::vector<Shape> painted(const std::function<void(Painter&)>& paint) {
    TestUi t;
    return painted(t, [&](Ui& ui) {
        Painter p = ui.painter();
        paint(p);
    });
}

const Color32 SHADOW = Color32::from_black_alpha(168);

} // namespace

TEST(KitPainters, ShadowsKeepOffsetSpreadAndColour) {
    const CornerRadius r = CornerRadius::same(6);
    // Two ways to get no shadow at all: a rectangle just 1 px wide, and a colour that is fully
    // transparent.
    EXPECT_TRUE(painted([&](Painter& p) {
                    controls::paint_shadow(p, {{0, 0}, {1, 40}}, r, {0, 18, 44, 0, SHADOW});
                }).empty());
    EXPECT_TRUE(painted([&](Painter& p) {
                    controls::paint_shadow(p, {{0, 0}, {100, 40}}, r,
                                           {0, 18, 44, 0, Color32::transparent()});
                }).empty());
    // Without blur: one rectangle, moved and grown, in the shadow's colour.
    const auto sharp = painted([&](Painter& p) {
        controls::paint_shadow(p, {{10, 10}, {110, 50}}, r, {4, -2, 0, 3, SHADOW});
    });
    ASSERT_EQ(sharp.size(), 1u);
    const auto& one = std::get<RectShape>(sharp[0]);
    // The shadow's numbers are offset x and y, blur and spread. Moved by (4, -2) the rectangle is
    // {14, 8} to {114, 48}; grown by 3 on each side it becomes {11, 5} to {117, 51}. The radius
    // grows along, 6 + 3 = 9.
    EXPECT_EQ(one.rect, (Rect{{11, 5}, {117, 51}}));
    EXPECT_EQ(one.rounding, CornerRadius::same(9));
    EXPECT_EQ(one.fill, SHADOW);
    // Blurred: stacked rectangles about the moved one, from half the blur inside to half
    // outside, whose shares add up to the colour.
    const auto soft = controls::shadow_shapes({{10, 10}, {110, 50}}, r, {0, 18, 44, 0, SHADOW});
    // The count is a range: shrinking by half the blur takes 44 from a height of 40, so the
    // innermost layers can vanish.
    ASSERT_GE(soft.size(), 3u);
    EXPECT_LE(soft.size(), controls::MAX_SHADOW_SHAPES);
    // One layer, and only one, is the moved rectangle itself, y 10 + 18 = 28 to 68, with its
    // radius unchanged.
    const auto at_base = std::count_if(soft.begin(), soft.end(), [](const RectShape& s) {
        return s.rect == Rect{{10, 28}, {110, 68}} && s.rounding == CornerRadius::same(6);
    });
    EXPECT_EQ(at_base, 1);
    // The last layer is the widest, the moved rectangle grown by half the blur, 22: x from 10 - 22
    // = -12 to 132, y from 28 - 22 = 6 to 90.
    EXPECT_EQ(soft.back().rect, (Rect{{-12, 6}, {132, 90}}));
    // Each layer carries a ninth of the colour (a layer too small to exist is left out).
    for (const auto& s : soft) {
        EXPECT_EQ(s.fill, SHADOW.multiply(1.0f / 9.0f));
    }
}

TEST(KitPainters, GradientsMeshTheirRowsWithinTheCorners) {
    const Color32 top = Color32::from_rgb(200, 0, 0);
    const Color32 bottom = Color32::from_rgb(0, 0, 200);
    // Equal colours: one plain rounded rectangle.
    const auto plain = painted([&](Painter& p) {
        controls::paint_vertical_gradient(p, {{0, 0}, {50, 20}}, CornerRadius::same(4), top, top);
    });
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(std::get<RectShape>(plain[0]).fill, top);
    EXPECT_TRUE(std::get<RectShape>(plain[0]).stroke.is_empty());
    // A rectangle half a pixel high paints nothing, even with two different colours.
    EXPECT_TRUE(painted([&](Painter& p) {
                    controls::paint_vertical_gradient(p, {{0, 0}, {50, 0.5f}}, {}, top, bottom);
                }).empty());
    // 20 high with radius 12: the radius clamps to 10, the two arcs meet, no middle rows.
    const auto rounded = painted([&](Painter& p) {
        controls::paint_vertical_gradient(p, {{0, 0}, {100, 20}}, CornerRadius::same(12), top,
                                          bottom);
    });
    ASSERT_EQ(rounded.size(), 1u);
    const auto& mesh = std::get<MeshShape>(rounded[0]);
    EXPECT_TRUE(mesh.solid);
    ASSERT_EQ(mesh.vertices.size(), 2u * 17u); // 9 + 9 rows, the shared one kept once
    // Each row has a left and a right vertex, and 17 rows enclose 16 bands of two triangles, six
    // indices apiece.
    EXPECT_EQ(mesh.indices.size(), 6u * 16u);
    EXPECT_NEAR(mesh.vertices[0].pos.x, 10.0f, 1e-4f); // the top row is inset by the radius
    EXPECT_NEAR(mesh.vertices[1].pos.x, 90.0f, 1e-4f);
    EXPECT_EQ(mesh.vertices[0].color, top);
    // Vertex 16 is the left one of row 8, the middle of rows 0 to 16.
    EXPECT_NEAR(mesh.vertices[16].pos.y, 10.0f, 1e-4f); // the widest row, where the arcs meet
    EXPECT_NEAR(mesh.vertices[16].pos.x, 0.0f, 1e-4f);
    EXPECT_EQ(mesh.vertices.back().color, bottom);
    // Steps by two to compare left vertices row by row. The strict increase would fail if the row
    // shared by the two arcs were there twice.
    for (std::size_t i = 2; i < mesh.vertices.size(); i += 2) {
        EXPECT_GT(mesh.vertices[i].pos.y, mesh.vertices[i - 2].pos.y);
    }
    // Square corners and a tall rectangle: one top row, 31 middle rows, one bottom row.
    const auto square = painted([&](Painter& p) {
        controls::paint_vertical_gradient(p, {{0, 0}, {40, 100}}, {}, top, bottom);
    });
    EXPECT_EQ(std::get<MeshShape>(square[0]).vertices.size(), 2u * 33u);
    // Halfway down the colour is halfway (smoothstep of one half is one half).
    EXPECT_EQ(std::get<MeshShape>(square[0]).vertices[32].color, Color32::from_rgb(100, 0, 100));
}

TEST(KitPainters, FocusHaloAndKeyHint) {
    const Color32 accent = Color32::from_rgb(79, 93, 240);
    const auto halo = painted([&](Painter& p) {
        controls::paint_focus_halo(p, {{10, 10}, {60, 40}}, CornerRadius::same(6), accent);
    });
    ASSERT_EQ(halo.size(), 2u);
    const auto& outer = std::get<RectShape>(halo[0]);
    // The rectangle is grown by 1.5 on each side, 10 - 1.5 = 8.5 and 60 + 1.5 = 61.5, and the
    // radius 6 + 1.5 = 7.5 comes out as 8.
    EXPECT_EQ(outer.rect, (Rect{{8.5f, 8.5f}, {61.5f, 41.5f}}));
    EXPECT_EQ(outer.rounding, CornerRadius::same(8));
    EXPECT_EQ(outer.stroke, (Stroke{3.0f, accent.with_alpha(44)}));
    EXPECT_EQ(outer.stroke_kind, StrokeKind::Outside);
    // The thin line in the full accent is painted after the faint 3 px ring and so lies over it.
    EXPECT_EQ(std::get<RectShape>(halo[1]).stroke, (Stroke{1.5f, accent}));

    const theme::Theme th = theme::Theme::dark_preset();
    float width = 0.0f;
    float measured = 0.0f;
    TestUi t;
    const auto cap = painted(t, [&](Ui& ui) {
        Painter p = ui.painter();
        // The hint is placed by its right edge and its vertical centre. The empty text brings out
        // the smallest width, so x runs from 200 - 20 = 180 to 200, and y from 50 - 9 to 50 + 9.
        width = controls::paint_key_hint(p, th, 200.0f, 50.0f, "");
        measured = controls::key_hint_width(ui.ctx(), "Ctrl K");
    });
    EXPECT_EQ(width, 20.0f); // at least 20
    EXPECT_GT(measured, 30.0f);
    const auto& fill = std::get<RectShape>(cap[0]);
    EXPECT_EQ(fill.rect, (Rect{{180.0f, 41.0f}, {200.0f, 59.0f}}));
    EXPECT_EQ(fill.fill, theme::mix(th.surface, th.hover, 0.55f));
    EXPECT_EQ(fill.rounding, CornerRadius::same(5));
}

TEST(KitPainters, CardColoursFollowSelectionHoverAndOutline) {
    const theme::Theme d = theme::Theme::dark_preset();
    const theme::Theme l = theme::Theme::light_preset();
    using theme::mix;
    struct Case {
        const char* name;
        // A reference, so the themes d and l have to outlive the table.
        const theme::Theme& t;
        bool elevated, outlined, selected;
        float hover;
        card::CardColors expected;
    };
    // Without selection the hover amount scales the mixes: 0.65 of the fill and 0.45 of the stroke
    // at full hover, 0.325 and 0.225 at half. An elevated card starts from raised instead of
    // surface. Without an outline the idle stroke is transparent and fades in with the hover,
    // hence multiply(0.5) at half; with one, a faint border is there from the start. A selected
    // card has its accent stroke whatever the hover.
    const Case cases[] = {
        {"selected keeps its accent stroke",
         d,
         false,
         false,
         true,
         0.0f,
         {mix(d.surface, d.accent_soft, 0.65f), mix(d.border, d.accent, 0.78f)}},
        {"selected and hovered",
         l,
         true,
         false,
         true,
         1.0f,
         {mix(l.raised, l.accent_soft, 0.52f), mix(l.border, l.accent, 0.78f)}},
        {"idle and not outlined: no stroke",
         d,
         false,
         false,
         false,
         0.0f,
         {d.surface, Color32::transparent()}},
        {"idle and outlined",
         l,
         false,
         true,
         false,
         0.0f,
         {l.surface, mix(l.surface, l.border, 0.34f)}},
        {"half hovered, not outlined",
         d,
         true,
         false,
         false,
         0.5f,
         {mix(d.raised, d.raised, 0.325f), mix(d.border, d.accent, 0.225f).multiply(0.5f)}},
        {"hovered and outlined",
         d,
         false,
         true,
         false,
         1.0f,
         {mix(d.surface, d.raised, 0.65f), mix(d.border, d.accent, 0.45f)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card::state_colors(c.t, c.elevated, c.outlined, c.selected, c.hover), c.expected)
            << c.name;
    }
}

TEST(KitPainters, BadgesAndCardsTakeTheirSize) {
    TestUi t;
    Rect empty_badge;
    Rect word_badge;
    float line = 0.0f;
    const auto shapes = painted(t, [&](Ui& ui) {
        // Measured in the same frame and at 11 points, so the height check below follows the font
        // and not a fixed number.
        line = ui.ctx().row_height(FontId::proportional(11.0f));
        empty_badge = badge::show(ui, "", theme::Tone::Success).rect;
        word_badge = badge::show(ui, "Saved", theme::Tone::Danger).rect;
    });
    // With no text the badge shows its bare padding, 14 across and 6 on top of the line height.
    EXPECT_EQ(empty_badge.width(), 14.0f);
    EXPECT_NEAR(empty_badge.height(), line + 6.0f, 1e-4f);
    EXPECT_GT(word_badge.width(), 30.0f);
    // No theme was installed in this test, so the expected colours are taken from the one the
    // context resolves to.
    const theme::Theme th = theme::current_for_context(t.ctx());
    const auto& fill = std::get<RectShape>(shapes[0]);
    EXPECT_EQ(fill.fill, th.success.with_alpha(20));
    EXPECT_EQ(fill.rounding, CornerRadius::same(6));
    // Each badge reports itself as a label with its text.
    const auto& nodes = t.ctx().accessibility_nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].info.type, WidgetType::Label);
    EXPECT_EQ(nodes[1].info.label, "Saved");

    // A card wraps its content in its margins and paints its fill under it.
    card::CardSpec spec;
    spec.size = 1;
    spec.elevated = true;
    Rect content;
    Rect card_rect;
    const auto card_shapes = painted(t, [&](Ui& ui) {
        card_rect = card::show(ui, spec, [&](Ui& inner) {
                        content = inner.allocate_exact_size({80, 30}, Sense::hover()).rect;
                    }).rect;
    });
    // The card's top left plus (14, 12) is where the content starts, and the content's end plus
    // the same margin is the card's, so the card is exactly 28 wider and 24 higher than what it
    // holds.
    EXPECT_EQ(card_rect.min + (Vec2{14.0f, 12.0f}), content.min); // compact medium margins
    EXPECT_EQ(card_rect.max, content.max + (Vec2{14.0f, 12.0f}));
    // The fill is found by its rectangle, since the number of shadow shapes in front of it is not
    // fixed.
    const auto is_card_fill = [&](const Shape& s) {
        const auto* r = std::get_if<RectShape>(&s);
        return r != nullptr && r->rect == card_rect;
    };
    const auto fill_at = std::find_if(card_shapes.begin(), card_shapes.end(), is_card_fill);
    ASSERT_NE(fill_at, card_shapes.end());
    EXPECT_GT(fill_at - card_shapes.begin(), 0); // the shadow comes first
    EXPECT_EQ(std::get<RectShape>(*fill_at).fill, th.raised);
}

TEST(KitPainters, AnInteractiveCardAnimatesItsHoverAndReportsClicks) {
    TestUi t;
    theme::install(theme::Theme::dark_preset(), t.ctx());
    card::CardSpec spec;
    spec.interactive = true;
    spec.outlined = false;
    spec.title = "Voice";
    Response r;
    const auto frame = [&](Ui& ui) {
        r = card::show(ui, spec, [](Ui& inner) {
            inner.allocate_exact_size({50, 20}, Sense::hover());
        });
    };
    // Supplies the card's rectangle; only then is there a place to move the pointer to.
    t.run(frame);
    t.move_pointer(r.rect.center());
    t.run(frame);
    EXPECT_TRUE(r.hovered);
    EXPECT_TRUE(t.repaint_due()); // the hover starts animating
    // Lets a full second pass before the click, so it lands on a card that has been hovered for a
    // while.
    t.advance_time(1.0);
    t.click(r.rect.center());
    t.run(frame);
    // The click's release is held back for a pass of its own, so the event is there only after a
    // second run.
    t.run(frame);
    const auto& nodes = t.ctx().accessibility_nodes();
    ASSERT_EQ(nodes.size(), 1u);
    // The content brings no text, so the label must come from the card's title.
    EXPECT_EQ(nodes[0].info.label, "Voice");
    EXPECT_EQ(nodes[0].event, AccessEvent::Clicked);
}

TEST(KitPainters, HintBubble) {
    const Color32 accent = Color32::from_rgb(67, 83, 255);
    // An empty text: scrim, gradient and outline only.
    const auto bare = painted([&](Painter& p) {
        controls::paint_hint_bubble(p, {{0, 0}, {400, 300}}, CornerRadius::same(8), true, accent,
                                    "");
    });
    // Paint order matters here: the scrim lies at the bottom, the gradient mesh over it, and the
    // outline on top.
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_EQ(std::get<RectShape>(bare[0]).fill, Color32::from_rgba_unmultiplied(11, 13, 18, 172));
    EXPECT_TRUE(std::holds_alternative<MeshShape>(bare[1]));
    EXPECT_EQ(std::get<RectShape>(bare[2]).stroke, (Stroke{1.0f, accent.with_alpha(110)}));
    // With a text: a centred bubble with its shadow, its outline and the text.
    const auto full = painted([&](Painter& p) {
        controls::paint_hint_bubble(p, {{0, 0}, {400, 300}}, CornerRadius::same(8), false, accent,
                                    "Drop to open");
    });
    ASSERT_TRUE(std::holds_alternative<TextShape>(full.back()));
    // Counted from the back, because the bubble's shadow puts a varying number of shapes in front.
    // The text comes last, the bubble's outline just before it.
    const auto& outline = std::get<RectShape>(full[full.size() - 2]);
    EXPECT_EQ(outline.stroke, (Stroke{1.0f, accent.with_alpha(145)}));
    EXPECT_EQ(outline.rounding, CornerRadius::same(12));
    // The area is 400 by 300, so its centre is (200, 150).
    EXPECT_NEAR(outline.rect.center().x, 200.0f, 1e-3f);
    EXPECT_NEAR(outline.rect.center().y, 150.0f, 1e-3f);
    const auto& text = std::get<TextShape>(full.back());
    // The bubble follows its text, with 40 more in width and 22 more in height; being centred on
    // the area, it grows evenly to both sides for a longer text.
    EXPECT_NEAR(outline.rect.width(), text.galley->size().x + 40.0f, 1e-3f);
    EXPECT_NEAR(outline.rect.height(), text.galley->size().y + 22.0f, 1e-3f);
}

} // namespace kit_painters_test
