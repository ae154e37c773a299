/*
 * Tests the text field through its size helpers and through what it draws. Field runs the widget
 * inside a TestUi one frame at a time, keeping the last Response and the field's top-left corner,
 * and the tests then read that frame's shapes and accessibility nodes. An icon is recognised by
 * painting the same icon alone in a second TestUi and searching for its outlines among the
 * field's, so rectangle and colour must match what the widget uses. Focus, animation and the
 * reveal toggle carry over between frames, so the number of frames run before a check matters.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/text_field/widget.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace text_field_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace tf = kestro_core::text_field;
using Kind = controls::FieldStatus::Kind;
using icons::Icon;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// A comparable outline of a shape: its kind, a point and its colours.
std::string outline(const Shape& shape) {
    const auto c = [](Color32 col) {
        return std::to_string(col.r) + "," + std::to_string(col.g) + "," + std::to_string(col.b) +
               "," + std::to_string(col.a);
    };
    // std::to_string writes six decimals, so positions that differ by less than that can give the
    // same outline.
    const auto p = [](Vec2 v) { return std::to_string(v.x) + ":" + std::to_string(v.y); };
    return std::visit(
        [&](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            // A path is reduced to its point count, first point and colours. Two paths that differ
            // only in later points or in stroke width compare equal.
            if constexpr (std::is_same_v<S, PathShape>) {
                return "path" + std::to_string(s.points.size()) +
                       (s.points.empty() ? "" : p(s.points[0])) + c(s.fill) + c(s.stroke.color);
            } else if constexpr (std::is_same_v<S, CircleShape>) {
                return "circle" + p(s.center) + c(s.fill) + c(s.stroke.color);
            } else if constexpr (std::is_same_v<S, LineSegmentShape>) {
                return "line" + p(s.a) + p(s.b) + c(s.stroke.color);
            } else if constexpr (std::is_same_v<S, RectShape>) {
                return "rect" + p(s.rect.min) + p(s.rect.max) + c(s.fill) + c(s.stroke.color);
            } else {
                // Texts, meshes and the remaining kinds all collapse to one word, so a run can't
                // tell them apart.
                return "other";
            }
        },
        shape);
}

// Keeps the paint order, which contains_run depends on, and drops the clip rectangles, so an icon
// matches whatever it is clipped to.
std::vector<std::string> outlines(const std::vector<ClippedShape>& shapes) {
    std::vector<std::string> out;
    for (const ClippedShape& s : shapes) {
        out.push_back(outline(s.shape));
    }
    return out;
}

// The outlines of `icon` painted on its own.
std::vector<std::string> icon_outlines(Icon icon, Rect rect, Color32 color) {
    // A separate TestUi keeps the field's own shapes out of the reference run.
    TestUi t;
    t.run([&](Ui& ui) { icons::paint_icon(icon, ui.painter(), rect, color); });
    return outlines(t.shapes());
}

// The run must appear unbroken and in order. An empty run counts as not found, because std::search
// would otherwise match it at the start of any non-empty list and an icon that drew nothing would
// seem present.
bool contains_run(const std::vector<std::string>& all, const std::vector<std::string>& run) {
    return !run.empty() && std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
}

// One field at (0, 0) of a 500-point area, shown frame after frame.
struct Field {
    TestUi t;
    std::string text;
    controls::FieldStatus status;
    bool secret = false;
    bool enabled = true;
    icons::Icon leading = icons::Icon::None;
    std::optional<float> padding;
    std::optional<std::string_view> suffix;
    Response e;
    theme::Theme th;
    bool focus_editor = false;
    Vec2 origin;

    explicit Field(theme::Theme theme = theme::Theme::dark_preset()) : th(theme) {
        // Installed before the first frame, so that the widget draws with the same theme that the
        // tests take their expected colours from through th.
        theme::install(th, t.ctx());
    }
    void frame() {
        t.run([&](Ui& ui) {
            ui.add_enabled_ui(enabled, [&](Ui& u) {
                tf::TextFieldSpec spec{.text = text, .status = status};
                spec.placeholder = "Name";
                spec.reveal_label = "Show";
                spec.hide_label = "Hide";
                spec.secret = secret;
                spec.leading_icon = leading;
                spec.left_padding = padding;
                spec.suffix = suffix;
                // Read before the field is shown, so it is the corner where the field starts and
                // box() can build on it.
                origin = u.cursor();
                e = tf::show(spec, u);
                // The id is known only once the field has been shown, so the request comes after
                // it and e still describes the field before the request. Tests need at least one
                // more frame to see the focus. The flag clears itself, so one setting makes one
                // request.
                if (focus_editor) {
                    u.ctx().request_focus(e.id);
                    focus_editor = false;
                }
            });
        });
    }
    // Assumes the default size, 260 by 28 points, and does not ask the widget. A test that changes
    // the field's width or height can't use it.
    Rect box() const { return Rect::from_min_size(origin, {260.0f, 28.0f}); }
    // Gives the first node of the type in the latest frame, or nullptr when there is none, so
    // callers check the result before reading it.
    const AccessNode* node(WidgetType type) {
        for (const AccessNode& n : t.ctx().accessibility_nodes()) {
            if (n.info.type == type) {
                return &n;
            }
        }
        return nullptr;
    }
};

TEST(TextField, WidthsAndVariants) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float available;
        std::optional<float> requested;
        float expect;
    };
    // With no request the width is 260, cut to the available space but not below 24: 100 gives 100
    // and 10 gives 24. A request of 30 is raised to 64. Unbounded space gives 240 instead of
    // infinity, and a NaN request takes the whole 500.
    for (const Case& c : std::vector<Case>{{500, std::nullopt, 260},
                                           {100, std::nullopt, 100},
                                           {10, std::nullopt, 24},
                                           {500, 30.0f, 64},
                                           {INF, std::nullopt, 240},
                                           {INF, 30.0f, 64},
                                           {500, nan, 500}}) {
        EXPECT_EQ(tf::field_width(c.requested, c.available), c.expect)
            << c.available << " " << c.requested.value_or(-1);
    }
    struct Variant {
        uint8_t variant;
        bool comfortable;
        float height, size;
        uint8_t radius;
    };
    // The comfortable flag matters for variant 0, which grows from 24 to 28 points high and from
    // size 12 to 13. Variant 1 stays at 24 with the flag set.
    for (const Variant& v : std::vector<Variant>{{0, false, 24, 12, 5},
                                                 {0, true, 28, 13, 5},
                                                 {1, true, 24, 12, 5},
                                                 {2, false, 28, 13, 5},
                                                 {3, false, 34, 13.5f, 6}}) {
        const tf::VariantMetrics m = tf::variant_metrics(v.variant, v.comfortable);
        EXPECT_EQ(m.height, v.height);
        EXPECT_EQ(m.text_size, v.size);
        EXPECT_EQ(m.radius, v.radius);
    }
    // The radius follows the variant even with a given height.
    Field f;
    f.t.run([&](Ui& ui) {
        tf::TextFieldSpec spec{.text = f.text};
        spec.size_variant = 3;
        spec.height = 40.0f;
        f.e = tf::show(spec, ui);
    });
    // Without this flag the test would pass when no filled rectangle 40 points high was drawn at
    // all.
    bool seen = false;
    for (const ClippedShape& c : f.t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&c.shape);
            r && r->fill.a != 0 && r->rect.height() == 40.0f) {
            seen = true;
            EXPECT_EQ(r->rounding, CornerRadius::same(6));
        }
    }
    EXPECT_TRUE(seen);
}

TEST(TextField, TextRectangle) {
    const Rect box{{0, 0}, {200, 28}};
    struct Case {
        float lead, prefix, pad, suffix, reserve;
        float left, right;
    };
    // Left is lead plus prefix: 26 + 15 = 41. Right is the box edge less the larger of pad and
    // reserve, less the suffix: 200 - 26 - 30 = 144. When the two come closer than 24 points the
    // right edge moves out, 10 + 24 = 34, and a left edge of 190 is pulled back to 200 - 24 = 176
    // so that the text still ends inside the box.
    for (const Case& c :
         std::vector<Case>{{26, 0, 10, 0, 0, 26, 190},    // leading icon, whatever the padding
                           {26, 15, 4, 0, 0, 41, 196},    // leading icon and a prefix
                           {10, 0, 10, 0, 20, 10, 180},   // the check mark's reserve
                           {30, 0, 30, 0, 20, 30, 170},   // the padding further in than the check
                           {10, 0, 10, 30, 26, 10, 144},  // a suffix beside the reveal button
                           {10, 0, 10, 0, 300, 10, 34},   // the text keeps 24 points
                           {190, 0, 10, 0, 0, 176, 200}}) // and stays in the box
    {
        const Rect r = tf::text_rect(box, c.lead, c.prefix, c.pad, c.suffix, c.reserve);
        EXPECT_EQ(r.min.x, c.left);
        EXPECT_EQ(r.max.x, c.right);
        EXPECT_EQ(r.min.y, 0.0f);
        EXPECT_EQ(r.max.y, 28.0f);
    }
}

TEST(TextField, CheckMarkOnlyWhenValidAndNotSecret) {
    for (const bool secret : {false, true}) {
        SCOPED_TRACE(secret);
        Field f;
        f.status = controls::FieldStatus::valid();
        f.secret = secret;
        f.frame();
        f.frame();
        const Rect box = f.box();
        // The mark is a 13.5-point square centred 12 points in from the right edge and halfway
        // down. The same outline is searched for in the secret field, where it must be missing.
        const auto check = icon_outlines(
            icons::Icon::Check,
            Rect::from_center_size({box.max.x - 12.0f, box.center().y}, {13.5f, 13.5f}),
            f.th.success);
        EXPECT_EQ(contains_run(outlines(f.t.shapes()), check), !secret);
    }
}

TEST(TextField, BoxByStatusAndFocus) {
    struct Case {
        Kind kind;
        bool focused;
        bool enabled;
        std::optional<uint8_t> ring;
        float border_width;
    };
    // Focus gives the stronger ring, alpha 32, whatever the status here. Unfocused, only Warning
    // and Error have a ring, at 17. A disabled Error field loses the ring but keeps the 1.5-point
    // border.
    const std::vector<Case> cases{
        {Kind::None, true, true, 32, 1.5f},
        {Kind::Valid, true, true, 32, 1.5f},
        {Kind::Warning, false, true, 17, 1.5f},
        {Kind::Error, false, true, 17, 1.5f},
        {Kind::None, false, true, std::nullopt, 1.0f},
        {Kind::Valid, false, true, std::nullopt, 1.0f},
        {Kind::Error, false, false, std::nullopt, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.focused);
        Field f;
        f.status.kind = c.kind;
        f.enabled = c.enabled;
        f.text = "abc";
        f.frame();
        // The first frame asks for focus and the next ones run with it. The clock then moves just
        // 0.03 seconds, so the last frame catches the border colour partway; a longer wait could
        // let it reach the accent and fail the check below.
        if (c.focused) {
            f.focus_editor = true;
            f.frame();
            f.frame();
            f.t.advance_time(0.03);
            f.frame();
            ASSERT_TRUE(f.e.has_focus);
        }
        // This is a copy, and ring and border point into it, so it has to outlive them.
        const auto shapes = f.t.shapes();
        const theme::Theme& th = f.th;
        const RectShape* ring = nullptr;
        const RectShape* border = nullptr;
        std::size_t border_at = 0;
        std::size_t text_at = shapes.size();
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            if (const auto* r = std::get_if<RectShape>(&shapes[i].shape)) {
                // The rectangles are told apart by their strokes: the ring is 3 points wide and
                // lies outside, the border lies inside an unfilled rectangle of the field's
                // height. Only the first such border is kept.
                if (r->stroke_kind == StrokeKind::Outside && r->stroke.width == 3.0f) {
                    ring = r;
                } else if (r->stroke_kind == StrokeKind::Inside && r->fill.a == 0 &&
                           r->rect.height() == 28.0f && border == nullptr) {
                    border = r;
                    border_at = i;
                }
            } else if (const auto* text = std::get_if<TextShape>(&shapes[i].shape);
                       text && text->galley->text == "abc") {
                text_at = i;
            }
        }
        ASSERT_NE(border, nullptr);
        EXPECT_LT(border_at, text_at);
        EXPECT_EQ(border->stroke.width, c.border_width);
        EXPECT_EQ(ring != nullptr, c.ring.has_value());
        if (ring && c.ring) {
            EXPECT_EQ(ring->stroke.color.a, *c.ring);
        }
        if (c.focused) {
            // Early in the transition the border is mixed from the base to the accent.
            const Color32 base =
                c.kind == Kind::Valid ? theme::mix(th.border, th.success, 0.55f) : th.border;
            EXPECT_NE(border->stroke.color, th.accent);
            EXPECT_NE(border->stroke.color, base);
        } else if (c.kind == Kind::Warning) {
            // Exact colours are compared only for enabled, unfocused Warning and Error fields,
            // since focus blends the border towards the accent.
            EXPECT_EQ(border->stroke.color, th.warning);
        } else if (c.kind == Kind::Error && c.enabled) {
            EXPECT_EQ(border->stroke.color, th.danger);
        }
    }
}

TEST(TextField, MessageRow) {
    struct Case {
        controls::FieldStatus status;
        Icon icon;
        bool row;
    };
    // An empty message must leave no trace: no icon, no text and no accessible description, even
    // though the status is still a warning.
    for (const Case& c : std::vector<Case>{
             {controls::FieldStatus::warning("Too short"), Icon::WarningTriangle, true},
             {controls::FieldStatus::error("Too short"), Icon::AlertCircle, true},
             {controls::FieldStatus::warning(""), Icon::WarningTriangle, false}}) {
        SCOPED_TRACE(static_cast<int>(c.status.kind));
        Field f;
        f.status = c.status;
        f.frame();
        f.frame();
        const Color32 colour = c.status.kind == Kind::Warning ? f.th.warning : f.th.danger;
        const Rect box = f.box();
        // The icon's 14-point square starts 4 points below the field and is shrunk before
        // painting. The message may start no earlier than 19 points in, which leaves at least 5
        // points after that square.
        const Rect icon_box =
            Rect::from_min_size({box.min.x, box.max.y + 4.0f}, {14.0f, 14.0f}).shrink(0.5f);
        const auto icon = icon_outlines(c.icon, icon_box, colour);
        EXPECT_EQ(contains_run(outlines(f.t.shapes()), icon), c.row);
        bool message = false;
        for (const ClippedShape& s : f.t.shapes()) {
            if (const auto* text = std::get_if<TextShape>(&s.shape);
                text && text->galley->text == "Too short") {
                message = true;
                EXPECT_GE(text->pos.x, box.min.x + 19.0f);
                EXPECT_EQ(text->galley->formats.at(0).color, colour);
                EXPECT_EQ(text->galley->formats.at(0).font.size, 11.0f);
            }
        }
        EXPECT_EQ(message, c.row);
        const AccessNode* node = f.node(WidgetType::TextEdit);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->info.description.has_value(), c.row);
    }
}

TEST(TextField, SecretRevealButton) {
    Field f;
    f.secret = true;
    f.text = "abc";
    f.frame();
    f.frame();
    const Rect box = f.box();
    // The button is 22 points square, centred 14 points in from the right edge, and the icon
    // shares its centre. The clicks below aim at that centre.
    const Rect eye_box = Rect::from_center_size({box.max.x - 14.0f, box.center().y}, {22, 22});
    const Rect icon_box = Rect::from_center_size(eye_box.center(), {14.5f, 14.5f});
    // The glyph quads the editor drew, compared with a plain field showing a text.
    const auto glyphs = [](TestUi& t) {
        std::vector<float> xs;
        for (const ClippedShape& s : t.shapes()) {
            if (const auto* m = std::get_if<MeshShape>(&s.shape); m && !m->solid) {
                for (const MeshVertex& v : m->vertices) {
                    // Each vertex adds four numbers, position then texture coordinates, so three
                    // glyphs of four vertices give 3 * 4 * 4 = 48.
                    xs.insert(xs.end(), {v.pos.x, v.pos.y, v.uv.x, v.uv.y});
                }
            }
        }
        return xs;
    };
    const auto plain = [&](std::string text) {
        Field p;
        p.text = std::move(text);
        p.frame();
        p.frame();
        return glyphs(p.t);
    };
    const std::vector<float> abc = plain("abc");
    ASSERT_EQ(abc.size(), 48u);
    const auto shown_text = [&]() {
        const std::vector<float> xs = glyphs(f.t);
        // Masked: three quads of one and the same glyph.
        const bool same_glyph = xs.size() == 48 &&
                                std::equal(xs.begin() + 2, xs.begin() + 4, xs.begin() + 18) &&
                                std::equal(xs.begin() + 2, xs.begin() + 4, xs.begin() + 34);
        // The unmasked text must match the plain field number for number, positions included, so
        // revealing it must not shift it.
        return xs == abc    ? std::string("abc")
               : same_glyph ? std::string("\u2022\u2022\u2022")
                            : std::string("?");
    };
    const auto has_icon = [&](Icon icon, Color32 colour) {
        return contains_run(outlines(f.t.shapes()), icon_outlines(icon, icon_box, colour));
    };
    const auto button_label = [&]() {
        const AccessNode* n = f.node(WidgetType::Button);
        return n && n->info.label ? *n->info.label : std::string();
    };
    EXPECT_EQ(shown_text(), "\u2022\u2022\u2022");
    EXPECT_TRUE(has_icon(Icon::Eye, f.th.muted_text));
    EXPECT_EQ(button_label(), "Show");
    // The click pass shows the new icon while the text is still masked.
    f.t.press(eye_box.center());
    f.frame();
    f.t.release(eye_box.center());
    f.frame();
    EXPECT_EQ(shown_text(), "\u2022\u2022\u2022");
    EXPECT_TRUE(has_icon(Icon::EyeOff, f.th.text));
    // The text follows the toggle one frame after the icon, which is why each click in this test
    // is followed by an extra frame before the text is read.
    f.frame();
    EXPECT_EQ(shown_text(), "abc");
    EXPECT_EQ(button_label(), "Hide");
    f.t.press(eye_box.center());
    f.frame();
    f.t.release(eye_box.center());
    f.frame();
    f.frame();
    EXPECT_EQ(shown_text(), "\u2022\u2022\u2022");
    EXPECT_EQ(button_label(), "Show");
    // In a disabled area the button does nothing.
    f.enabled = false;
    f.frame();
    f.t.press(eye_box.center());
    f.frame();
    f.t.release(eye_box.center());
    f.frame();
    f.frame();
    EXPECT_EQ(shown_text(), "\u2022\u2022\u2022");
}

} // namespace

} // namespace text_field_test
