/*
 * Checks the order, place and colour of the shapes that search_field::paint_frame puts around an
 * editor's text. The paint helper reserves a slot, draws a MARKER rectangle where the text would
 * be and then calls paint_frame, so the marker splits the recorded list: ring, body, highlight and
 * outline come before it through the slot, icon and key hint after it. The tests walk that list by
 * index, which makes the order of the shapes part of what is checked.
 */
#include <cmath>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/search_field/frame.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace search_field_frame_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace {

// 200 wide and 32 high, with its vertical middle at y = 46.
const Rect BOX{{40.0f, 30.0f}, {240.0f, 62.0f}};
const Color32 MARKER = Color32::from_rgb(1, 2, 3);

struct Frame {
    // The blend from the idle look at 0 to the accent look at 1.
    float t = 0.0f;
    bool enabled = true;
    bool focused = false;
    bool has_text = false;
    // Handed to paint_frame separately from BOX, so the narrow cases change the width it decides
    // by while the rectangle stays 200 wide.
    float width = 200.0f;
    // Only a view: the text must outlive the frame, as the string literals used here do.
    std::optional<std::string_view> key_hint;
    bool invisible = false;
};

// The frame painted with a stand-in for the editor's text (a rectangle in MARKER) painted
// between the slot's reservation and the frame call.
std::vector<ClippedShape> paint(const Frame& f, const theme::Theme& th) {
    TestUi t;
    t.run([&](Ui& ui) {
        ui.add_enabled_ui(f.enabled, [&](Ui& u) {
            Painter p = u.painter();
            // With a fade left on, as a disabled Ui may have, the marker could be recorded in
            // another colour and marker_index would miss it.
            p.set_fade_to_color(std::nullopt);
            const ShapeSlot slot = p.add_slot();
            p.rect_filled(BOX.shrink(8.0f), {}, MARKER);
            const search_field::FrameArgs a{BOX,  5,    th,         f.focused, f.t,
                                            slot, true, f.has_text, f.width,   f.key_hint};
            if (f.invisible) {
                // Only paint_frame gets the invisible child. The slot and the marker belong to the
                // outer Ui and are recorded either way.
                Ui hidden = u.new_child(UiBuilder().with_invisible());
                search_field::paint_frame(hidden, a);
            } else {
                search_field::paint_frame(u, a);
            }
        });
    });
    return t.shapes();
}

// Gives null both past the end of the list and for a shape of another type, so one ASSERT_NE
// covers a missing shape and a wrong one.
const RectShape* rect_at(const std::vector<ClippedShape>& s, std::size_t i) {
    return i < s.size() ? std::get_if<RectShape>(&s[i].shape) : nullptr;
}

// Returns the list's size when there is no marker, so a comparison with an expected index fails
// and a loop that starts one past it does not run.
std::size_t marker_index(const std::vector<ClippedShape>& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (const auto* r = rect_at(s, i); r && r->fill == MARKER) {
            return i;
        }
    }
    return s.size();
}

// The colours the shapes in [from, to) are drawn with (fills and strokes that show).
std::vector<Color32> colours(const std::vector<ClippedShape>& s, std::size_t from, std::size_t to) {
    std::vector<Color32> out;
    const auto add = [&](Color32 fill, const Stroke& stroke) {
        if (fill.a != 0) {
            out.push_back(fill);
        }
        if (!stroke.is_empty()) {
            out.push_back(stroke.color);
        }
    };
    for (std::size_t i = from; i < to && i < s.size(); ++i) {
        // The branch is chosen by the members a shape type has. A line segment has no fill, so
        // transparent is passed and just its stroke counts; types without both a fill and a stroke
        // add nothing.
        std::visit(
            [&](const auto& shape) {
                using S = std::decay_t<decltype(shape)>;
                if constexpr (std::is_same_v<S, LineSegmentShape>) {
                    add(Color32::transparent(), shape.stroke);
                } else if constexpr (requires {
                                         shape.fill;
                                         shape.stroke;
                                     }) {
                    add(shape.fill, shape.stroke);
                }
            },
            s[i].shape);
    }
    return out;
}

} // namespace

TEST(SearchFieldFrame, RingFillHighlightAndBorderUnderTheText) {
    struct Case {
        float t;
        bool enabled;
        bool dark;
        // Without a value, no ring may be painted at all.
        std::optional<uint8_t> ring_alpha;
    };
    // The ring's alpha grows with t: 19 at 0.5 and 38 at 1. At 0.03 it is still 1, but at 0.02 the
    // ring is left out altogether, and a disabled field has none even at t = 1.
    const Case cases[] = {
        {0.0f, true, true, std::nullopt},
        {0.02f, true, true, std::nullopt},
        {0.03f, true, true, 1},
        {1.0f, true, true, 38},
        {1.0f, false, true, std::nullopt},
        {0.5f, true, false, 19},
        {0.0f, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "t " << c.t << " enabled " << c.enabled << " dark " << c.dark);
        const theme::Theme th = c.dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
        Frame frame;
        frame.t = c.t;
        frame.enabled = c.enabled;
        const auto s = paint(frame, th);
        // Being disabled comes before the choice of dark or light: both then use the plain surface
        // colour.
        const Color32 fill = !c.enabled ? th.surface
                             : c.dark   ? theme::mix(th.background, th.surface, 0.34f)
                                        : th.raised;
        // The colours build on each other: the idle border is mixed from the fill, the border from
        // the idle one by t, and the ring takes the border's channels with an alpha of its own.
        const Color32 idle = theme::mix(fill, th.border, c.dark ? 0.45f : 0.55f);
        const Color32 border = theme::mix(idle, th.accent, c.t);
        // Steps past just the shapes that the case should have, so an unexpected or missing ring
        // or highlight shifts the later checks and makes them fail.
        std::size_t i = 0;
        if (c.ring_alpha) {
            const RectShape* ring = rect_at(s, i++);
            ASSERT_NE(ring, nullptr);
            // The expanded rectangle runs from (38.5, 28.5) to (241.5, 63.5), and the stroke of 3
            // lies outside that.
            EXPECT_EQ(ring->rect, BOX.expand(1.5f));
            EXPECT_EQ(ring->rounding, CornerRadius::same(7));
            EXPECT_EQ(ring->stroke_kind, StrokeKind::Outside);
            EXPECT_FLOAT_EQ(ring->stroke.width, 3.0f);
            EXPECT_EQ(ring->stroke.color,
                      Color32::from_rgba_unmultiplied(border.r, border.g, border.b, *c.ring_alpha));
            EXPECT_EQ(ring->fill.a, 0);
        }
        const RectShape* body = rect_at(s, i++);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->rect, BOX);
        EXPECT_EQ(body->fill, fill);
        // Body and outline are separate rectangles, since the highlight has to lie over the fill
        // and under the border.
        EXPECT_TRUE(body->stroke.is_empty());
        if (c.dark && c.enabled) {
            ASSERT_LT(i, s.size());
            const auto* line = std::get_if<LineSegmentShape>(&s[i++].shape);
            ASSERT_NE(line, nullptr);
            // A line one point wide centred at y = 61.5 covers the box's last point, from 61 to
            // 62. It runs from x = 45 to 235 and so keeps clear of the corners.
            EXPECT_EQ(line->a, (Vec2{BOX.min.x + 5.0f, BOX.max.y - 0.5f}));
            EXPECT_EQ(line->b, (Vec2{BOX.max.x - 5.0f, BOX.max.y - 0.5f}));
            EXPECT_EQ(line->stroke.color, Color32::from_rgba_premultiplied(12, 12, 12, 12));
            EXPECT_FLOAT_EQ(line->stroke.width, 1.0f);
        }
        const RectShape* outline = rect_at(s, i++);
        ASSERT_NE(outline, nullptr);
        EXPECT_EQ(outline->stroke_kind, StrokeKind::Inside);
        EXPECT_EQ(outline->stroke.color, border);
        // The outline goes from 1 wide when idle to 1.5 at t = 1.
        EXPECT_FLOAT_EQ(outline->stroke.width, 1.0f + 0.5f * c.t);
        EXPECT_EQ(outline->fill.a, 0);
        // Then the editor's text, then the icon in front of it.
        EXPECT_EQ(marker_index(s), i);
        const Color32 icon = c.enabled ? theme::mix(th.muted_text, th.accent_strong, c.t)
                                       : th.muted_text.multiply(0.45f);
        // These frames have no key hint, so whatever follows the marker belongs to the icon and
        // must have its one colour.
        const auto drawn = colours(s, i + 1, s.size());
        ASSERT_FALSE(drawn.empty());
        for (const Color32 col : drawn) {
            EXPECT_EQ(col, icon);
        }
    }
}

TEST(SearchFieldFrame, IconPlaceAndKeyHint) {
    const theme::Theme th = theme::Theme::dark_preset();
    // The badge is recognised by this fill, so the mix has to match the painted one exactly.
    const Color32 hint_fill = theme::mix(th.surface, th.hover, 0.55f);
    struct Case {
        const char* name;
        Frame frame;
        bool hint;
    };
    const auto frame = [](bool focused, bool has_text, float width,
                          std::optional<std::string_view> hint) {
        Frame f;
        f.focused = focused;
        f.has_text = has_text;
        f.width = width;
        f.key_hint = hint;
        return f;
    };
    // The hint needs a field that is unfocused and empty, a width of at least 96 and a text to
    // show. Each row without a badge breaks one of these conditions.
    const Case cases[] = {
        {"idle", frame(false, false, 200.0f, "Ctrl K"), true},
        {"focused", frame(true, false, 200.0f, "Ctrl K"), false},
        {"text", frame(false, true, 200.0f, "Ctrl K"), false},
        {"narrow", frame(false, false, 95.0f, "Ctrl K"), false},
        {"96 wide", frame(false, false, 96.0f, "Ctrl K"), true},
        {"no hint text", frame(false, false, 200.0f, std::nullopt), false},
    };
    for (const Case& c : cases) {
        const auto s = paint(c.frame, th);
        std::optional<ClippedShape> badge;
        // An empty start for the unions below, so the first point added sets the bounds by itself.
        Rect icon_bounds = Rect::nothing();
        for (std::size_t i = marker_index(s) + 1; i < s.size(); ++i) {
            if (const auto* r = rect_at(s, i); r && r->fill == hint_fill) {
                // From here on the shapes belong to the badge, and the test on badge below keeps
                // them out of the icon's bounds.
                badge = s[i];
            } else if (!badge && !std::holds_alternative<TextShape>(s[i].shape)) {
                std::visit(
                    [&](const auto& shape) {
                        // Bounds come from points, circles or segment ends, whichever members the
                        // shape has. Stroke widths are not counted.
                        if constexpr (requires { shape.points; }) {
                            for (const Vec2 p : shape.points) {
                                icon_bounds = icon_bounds.union_with(Rect{p, p});
                            }
                        } else if constexpr (requires {
                                                 shape.center;
                                                 shape.radius;
                                             }) {
                            icon_bounds = icon_bounds.union_with(Rect::from_center_size(
                                shape.center, {2.0f * shape.radius, 2.0f * shape.radius}));
                        } else if constexpr (requires {
                                                 shape.a;
                                                 shape.b;
                                             }) {
                            icon_bounds = icon_bounds.union_with(Rect{shape.a, shape.a});
                            icon_bounds = icon_bounds.union_with(Rect{shape.b, shape.b});
                        }
                    },
                    s[i].shape);
            }
        }
        // The icon lies in the 14.5 point square centred at (x0 + 15, middle).
        const Rect square =
            Rect::from_center_size({BOX.min.x + 15.0f, BOX.center().y}, {14.5f, 14.5f});
        // The square is centred at (55, 46) and reaches 7.25 each way, so x runs from 47.75 to
        // 62.25 and y from 38.75 to 53.25.
        EXPECT_TRUE(square.expand(0.01f).contains_rect(icon_bounds)) << c.name;
        // Containment alone would not show that an icon was drawn; this asks for bounds of a real
        // width.
        EXPECT_GT(icon_bounds.width(), 5.0f) << c.name;
        EXPECT_EQ(badge.has_value(), c.hint) << c.name;
        if (badge) {
            const auto& r = std::get<RectShape>(badge->shape);
            EXPECT_FLOAT_EQ(r.rect.max.x, BOX.max.x - 6.0f) << c.name;
            EXPECT_NEAR(r.rect.center().y, BOX.center().y, 0.01f) << c.name;
            EXPECT_TRUE(BOX.contains_rect(badge->clip)) << c.name;
        }
    }
}

TEST(SearchFieldFrame, AnInvisibleAreaAddsNothing) {
    Frame f;
    // Focus blend at its end and a key hint present: a visible field would show ring, highlight,
    // icon and badge with these values.
    f.t = 1.0f;
    f.key_hint = "Ctrl K";
    f.invisible = true;
    const auto s = paint(f, theme::Theme::dark_preset());
    // The stand-in text, and the slot left empty.
    ASSERT_EQ(s.size(), 2u);
    // A slot that is reserved and never set stays in the list as an empty shape, which is why the
    // marker is at index 1 and not 0.
    EXPECT_TRUE(std::holds_alternative<EmptyShape>(s[0].shape));
    EXPECT_EQ(marker_index(s), 1u);
}

} // namespace search_field_frame_test
