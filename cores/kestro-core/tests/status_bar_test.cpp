/*
 * Runs the status bar pass by pass and checks what it paints, which texts appear on hover and what
 * it reports to accessibility. A test fills a spec, shows the row in a fixed strip (or the whole
 * bar in a larger area), then sorts the shapes of that pass by kind and compares positions,
 * colours and texts. The shapes belong to the latest pass, so they have to be read before another
 * one runs. Many checks index into the sorted lists, which makes the paint order part of what is
 * tested: summary before message, fill before outline.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/status_bar.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace status_bar_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using components::status_bar::StatusBarSpec;
using theme::Tone;

namespace {

// The shapes of one pass sorted by kind, each list in paint order. Shapes of the remaining kinds
// are only counted, because icons are compared by number of shapes.
struct Painted {
    std::vector<RectShape> rects;
    std::vector<CircleShape> circles;
    std::vector<TextShape> texts;
    std::vector<LineSegmentShape> lines;
    std::size_t icon_shapes = 0;
};

Painted painted(TestUi& t) {
    Painted out;
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
            out.rects.push_back(*r);
        } else if (const auto* c = std::get_if<CircleShape>(&cs.shape)) {
            out.circles.push_back(*c);
        } else if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            // Texts with an empty string are dropped, so `texts.empty()` means that no text can be
            // seen, which the cases without a message or without room rely on.
            if (!s->galley->text.empty()) {
                out.texts.push_back(*s);
            }
        } else if (const auto* l = std::get_if<LineSegmentShape>(&cs.shape)) {
            out.lines.push_back(*l);
        } else if (!std::holds_alternative<EmptyShape>(cs.shape)) {
            // Whatever is not a rectangle, circle, text, line segment or empty shape counts
            // towards an icon. An icon's circles land in `circles`, so the icon check has to add
            // the two numbers.
            ++out.icon_shapes;
        }
    }
    return out;
}

// Fields not set here keep their defaults, which give neither a summary nor a hover text. The
// fixed id keeps the row the same widget from pass to pass.
StatusBarSpec spec_of(std::string message, Tone tone = Tone::Neutral) {
    StatusBarSpec spec;
    spec.id = Id::root("status");
    spec.message = std::move(message);
    spec.tone = tone;
    return spec;
}

// The row alone, `width` wide, in a 29 px strip at the top left.
Response row_frame(TestUi& t, const StatusBarSpec& spec, float width, const theme::Theme& th) {
    Response row;
    t.run([&](Ui& ui) {
        // The strip starts at the origin, so the x positions expected by the tests are also
        // distances from the row's left edge.
        Ui strip = ui.new_child(
            UiBuilder().with_id_salt("strip").with_max_rect({{0.0f, 0.0f}, {width, 29.0f}}));
        row = components::status_bar::show_row(strip, spec, th);
    });
    return row;
}

// Every text painted after the pointer rested on `pos` long enough (the row's own texts and
// any hover text).
std::vector<std::string> hover_texts(TestUi& t, const StatusBarSpec& spec, float width,
                                     const theme::Theme& th, Vec2 pos) {
    // The pointer has to be in place before the first pass. Two passes show the row under it, the
    // clock then moves on by 2 seconds, past the hover delay, and two more passes let the hover
    // text appear.
    t.move_pointer(pos);
    row_frame(t, spec, width, th);
    row_frame(t, spec, width, th);
    t.advance_time(2.0);
    row_frame(t, spec, width, th);
    row_frame(t, spec, width, th);
    std::vector<std::string> out;
    // Only the last pass is read, so a text counted twice was painted twice in that one pass.
    // Empty texts are kept here, unlike in painted().
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            out.push_back(s->galley->text);
        }
    }
    return out;
}

} // namespace

TEST(StatusBar, APanelOf29PixelsWithItsTopLineAndMargins) {
    // Two heights show that the bar keeps to the bottom of its area: it spans y 171 to 200 in the
    // first and 571 to 600 in the second.
    for (const float height : {200.0f, 600.0f}) {
        TestUi t;
        const theme::Theme th = theme::Theme::light_preset();
        // show() is given no theme and takes it from the context, so it must be installed before
        // the pass. show_row() gets the theme as an argument instead.
        theme::install(th, t.ctx());
        Response bar;
        t.run([&](Ui& ui) {
            Ui area = ui.new_child(
                UiBuilder().with_id_salt("area").with_max_rect({{0.0f, 0.0f}, {500.0f, height}}));
            bar = components::status_bar::show(area, spec_of("Ready"));
        });
        EXPECT_EQ(bar.rect, (Rect{{0.0f, height - 29.0f}, {500.0f, height}}));
        const Painted p = painted(t);
        ASSERT_GE(p.rects.size(), 1u);
        // The background comes first among the rectangles, fills the whole bar and has neither
        // outline nor rounded corners; the single line along its top edge is the border.
        EXPECT_EQ(p.rects[0].rect, bar.rect);
        EXPECT_EQ(p.rects[0].fill, th.surface);
        EXPECT_TRUE(p.rects[0].stroke.is_empty());
        EXPECT_EQ(p.rects[0].rounding, CornerRadius{});
        ASSERT_EQ(p.lines.size(), 1u);
        EXPECT_EQ(p.lines[0].a, bar.rect.left_top());
        EXPECT_EQ(p.lines[0].b, bar.rect.right_top());
        EXPECT_EQ(p.lines[0].stroke, (Stroke{1.0f, th.border}));
        // The message's dot and text sit inside the 14 px left margin.
        ASSERT_EQ(p.circles.size(), 1u);
        // The dot's centre is 3.5 px into the row, so x is 17.5, and halfway down the 29 px bar: y
        // is 185.5 at height 200.
        EXPECT_EQ(p.circles[0].center, (Vec2{14.0f + 3.5f, height - 14.5f}));
        EXPECT_EQ(p.texts.at(0).pos.x, 14.0f + 14.0f);
    }
}

TEST(StatusBar, SummaryJoinsItemsAndTakesAtMostHalfTheRow) {
    // Empty items go before joining, otherwise "a", "", "b" would give two separators in a row.
    EXPECT_EQ(components::status_bar::non_empty_items(std::vector<std::string>{"a", "", "b"}),
              (std::vector<std::string>{"a", "b"}));
    const theme::Theme th = theme::Theme::dark_preset();
    struct Case {
        std::string name;
        std::optional<std::string> text;
        std::vector<std::string> items;
        std::string shown;
    };
    const Case cases[] = {{"items", std::nullopt, {"a", "", "b"}, "a \u00B7 b"},
                          {"text wins", "12 bars", {"a", "b"}, "12 bars"}};
    for (const Case& c : cases) {
        TestUi t;
        StatusBarSpec spec = spec_of("Ready");
        spec.summary_text = c.text;
        spec.summary_items = c.items;
        const Response row = row_frame(t, spec, 400.0f, th);
        const Painted p = painted(t);
        // One text is the summary and one the message. The summary is painted first, so index 0 is
        // the summary throughout this test.
        ASSERT_EQ(p.texts.size(), 2u) << c.name;
        EXPECT_EQ(p.texts[0].galley->text, c.shown) << c.name;
        // The summary is right-aligned: its left position plus its width must reach the row's
        // right edge.
        EXPECT_FLOAT_EQ(p.texts[0].pos.x + p.texts[0].galley->rect.width(), row.rect.max.x)
            << c.name;
        EXPECT_EQ(p.texts[0].galley->formats.at(0).font, FontId::monospace(11.0f));
    }
    // Wider than half the row: cut to half with "…", the whole text as hover text.
    TestUi t;
    StatusBarSpec spec = spec_of("Ready");
    // Eighty digits need far more than 150 px, half of this 300 px row. The cut text may then be
    // at most 150 px wide and start no further left than x 150.
    spec.summary_text = std::string(80, '8');
    row_frame(t, spec, 300.0f, th);
    Painted p = painted(t);
    ASSERT_EQ(p.texts.size(), 2u);
    EXPECT_TRUE(p.texts[0].galley->elided);
    EXPECT_LE(p.texts[0].galley->rect.width(), 150.0f + 0.01f);
    EXPECT_GE(p.texts[0].pos.x, 150.0f - 0.01f);
    // The cut label keeps its whole text; the hover text is a second one.
    const auto texts = hover_texts(t, spec, 300.0f, th, {290.0f, 14.0f});
    EXPECT_EQ(std::count(texts.begin(), texts.end(), *spec.summary_text), 2);
}

TEST(StatusBar, MessageMarkersByTone) {
    struct Case {
        std::string name;
        bool dark;
        Tone tone;
        std::string message;
        float width;
        bool pill;
        // Checked only when set; the other pills are as wide as their message makes them.
        std::optional<float> pill_width;
        bool text;
    };
    // The widths try the limits: a pill without text takes 34 px, so a 20 px row gets neither pill
    // nor text, while a 38 px row gets a pill that fills it but has no text.
    const Case cases[] = {
        {"neutral never a pill", true, Tone::Neutral, "Saved", 400.0f, false, std::nullopt, true},
        {"danger, empty message", true, Tone::Danger, "", 400.0f, true, 34.0f, false},
        {"warning, light", false, Tone::Warning, "Low memory", 400.0f, true, std::nullopt, true},
        {"accent, dark", true, Tone::Accent, "Reading", 400.0f, true, std::nullopt, true},
        {"success", true, Tone::Success, "Done", 400.0f, true, std::nullopt, true},
        {"no room for a pill", true, Tone::Warning, "Low memory", 20.0f, false, std::nullopt,
         false},
        {"room for a pill, not for text", true, Tone::Warning, "Low memory", 38.0f, true, 38.0f,
         false},
    };
    for (const Case& c : cases) {
        TestUi t;
        const theme::Theme th = c.dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
        const Response row = row_frame(t, spec_of(c.message, c.tone), c.width, th);
        const Painted p = painted(t);
        const float mid = row.rect.center().y;
        Color32 base = th.muted_text;
        icons::Icon icon = icons::Icon::None;
        // Each tone other than neutral has its own colour and icon. The pill's fill, its outline
        // and the icon are all derived from this one colour, and accent uses the strong variant.
        switch (c.tone) {
        case Tone::Accent:
            base = th.accent_strong;
            icon = icons::Icon::InfoCircle;
            break;
        case Tone::Success:
            base = th.success;
            icon = icons::Icon::CheckCircle;
            break;
        case Tone::Warning:
            base = th.warning;
            icon = icons::Icon::WarningTriangle;
            break;
        case Tone::Danger:
            base = th.danger;
            icon = icons::Icon::AlertCircle;
            break;
        case Tone::Neutral:
            break;
        }
        if (c.tone == Tone::Neutral) {
            ASSERT_EQ(p.circles.size(), 1u) << c.name;
            EXPECT_EQ(p.circles[0].center, (Vec2{3.5f, mid})) << c.name;
            EXPECT_EQ(p.circles[0].radius, 3.2f) << c.name;
            EXPECT_EQ(p.circles[0].fill, base) << c.name;
            EXPECT_TRUE(p.rects.empty()) << c.name;
        }
        if (c.pill) {
            // Fill and outline are two rectangles over the same area, the fill painted first. The
            // pill is 21 px high, 10.5 px either side of the row's middle.
            ASSERT_EQ(p.rects.size(), 2u) << c.name;
            const RectShape& fill = p.rects[0];
            EXPECT_EQ(fill.rect.min, (Vec2{0.0f, mid - 10.5f})) << c.name;
            EXPECT_EQ(fill.rect.max.y, mid + 10.5f) << c.name;
            if (c.pill_width) {
                EXPECT_FLOAT_EQ(fill.rect.width(), *c.pill_width) << c.name;
            }
            EXPECT_EQ(fill.rounding, CornerRadius::same(6)) << c.name;
            // The theme decides the strength: the fill takes 0.14 of the tone's colour on dark and
            // 0.11 on light, the outline 0.36 and 0.32.
            EXPECT_EQ(fill.fill, base.multiply(c.dark ? 0.14f : 0.11f)) << c.name;
            EXPECT_EQ(p.rects[1].rect, fill.rect) << c.name;
            EXPECT_EQ(p.rects[1].stroke, (Stroke{1.0f, base.multiply(c.dark ? 0.36f : 0.32f)}))
                << c.name;
            // The icon: the same shapes as the tone's icon drawn on its own.
            TestUi ref;
            ref.run([&](Ui& u) {
                icons::paint_icon(icon, u.painter(),
                                  Rect::from_center_size({13.0f, mid}, {13.0f, 13.0f}), base);
            });
            // A row with a pill has no neutral dot, so its circles can only come from the icon.
            // Adding them on both sides compares complete icons.
            EXPECT_EQ(p.icon_shapes + p.circles.size(),
                      painted(ref).icon_shapes + painted(ref).circles.size())
                << c.name;
        } else if (c.tone != Tone::Neutral) {
            EXPECT_TRUE(p.rects.empty()) << c.name;
            EXPECT_EQ(p.icon_shapes, 0u) << c.name;
        }
        EXPECT_EQ(!p.texts.empty(), c.text) << c.name;
        if (c.text) {
            // Text starts at 14 px after the dot, but at 26 px in a pill, clear of the icon that
            // spans 6.5 to 19.5.
            EXPECT_EQ(p.texts[0].pos.x, c.tone == Tone::Neutral ? 14.0f : 26.0f) << c.name;
        }
    }
}

TEST(StatusBar, HoverTextForACutMessageOrADetailAndTheRowsLabel) {
    const theme::Theme th = theme::Theme::dark_preset();
    {
        TestUi t;
        StatusBarSpec spec = spec_of("Saved", Tone::Success);
        spec.detail = "to /tmp/score.tavrin";
        const auto texts = hover_texts(t, spec, 400.0f, th, {60.0f, 14.0f});
        // The hover text joins message and detail with a line break. The row itself paints only
        // "Saved", so the joined string appears once.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Saved\nto /tmp/score.tavrin"), 1);
        bool labelled = false;
        for (const AccessNode& n : t.ctx().accessibility_nodes()) {
            // The accessible label stays the bare message, without the detail.
            labelled |= n.info.type == WidgetType::Label && n.info.label == "Saved";
        }
        EXPECT_TRUE(labelled);
    }
    {
        TestUi t;
        const StatusBarSpec spec = spec_of(std::string(120, 'x'));
        const auto texts = hover_texts(t, spec, 200.0f, th, {60.0f, 14.0f});
        // Two again: the row's cut text still holds the full string, and the hover text repeats
        // it.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), spec.message), 2);
        // These are still the shapes of the last pass in hover_texts(), where the row's own text
        // precedes the hover text.
        const Painted p = painted(t);
        EXPECT_TRUE(p.texts.at(0).galley->elided);
    }
    {
        TestUi t;
        // A message that fits has no hover text: only the row's own text is painted.
        EXPECT_EQ(hover_texts(t, spec_of("Ready"), 400.0f, th, {60.0f, 14.0f}),
                  std::vector<std::string>{"Ready"});
    }
}

TEST(StatusBar, TheRowIsReportedAsTheWindowsStatusLine) {
    const theme::Theme th = theme::Theme::dark_preset();
    TestUi t;
    const Response row = row_frame(t, spec_of("8 bars \u00b7 74 notes"), 400.0f, th);
    int status_lines = 0;
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        // Exactly one node may carry the status flag, and its id must be that of the row's
        // response.
        if (n.info.status) {
            ++status_lines;
            EXPECT_EQ(n.id, row.id);
            EXPECT_EQ(n.info.type, WidgetType::Label);
            EXPECT_EQ(n.info.label, "8 bars \u00b7 74 notes");
        }
    }
    EXPECT_EQ(status_lines, 1);
}

} // namespace status_bar_test
