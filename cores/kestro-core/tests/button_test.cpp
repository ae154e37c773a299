/*
 * Runs buttons in a test UI and checks what comes out: the shapes painted, the response, the keys
 * left over and the accessibility nodes. Most tests build a theme, hand it to a Harness, run one
 * or more frames and sort the last frame's shapes with painted(). Expected colours are mostly
 * worked out from the same theme, so the checks follow the theme's values instead of repeating
 * them. Pointer, focus and clock changes are made between frames and show up in the next one, so
 * the order of move, run and advance matters. The last test drives the shared focus ring on a bare
 * interactive rectangle without any button.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace button_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using button::ButtonKind;

namespace {

// Tests put the pointer at AREA.min plus a few points. That lands on the button because it sits at
// the area's top-left corner; moving the button inside the area would break the hover and press
// checks.
const Rect AREA{{20.0f, 20.0f}, {420.0f, 200.0f}};

// Builds the theme against the context of the TestUi passed in, usually a throwaway probe. Harness
// then installs the result into the context of its own TestUi, which is the one that draws.
theme::Theme theme_of(TestUi& t, theme::Appearance appearance, theme::Accent accent,
                      bool comfortable = true, bool reduced_motion = false) {
    return theme::Theme::from_settings(
        theme::ThemeSettings::make(appearance, accent, comfortable, reduced_motion), t.ctx());
}

// One frame's shapes sorted by type. Each list keeps paint order, so a later entry lies over an
// earlier one, but the order between different lists is lost.
struct Painted {
    std::vector<RectShape> rects;
    std::vector<CircleShape> circles;
    // The clip rectangle is kept beside each text because the narrow-label test checks where the
    // text is cut off, which the text shape alone does not tell.
    std::vector<std::pair<TextShape, Rect>> texts;
    std::vector<PathShape> paths;
};

// Shape types not handled here, such as line segments, are dropped without notice. A test that
// needs them has to walk t.shapes() itself, as the icon colour check does.
Painted painted(const TestUi& t) {
    Painted out;
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
            out.rects.push_back(*r);
        } else if (const auto* c = std::get_if<CircleShape>(&cs.shape)) {
            out.circles.push_back(*c);
        } else if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            out.texts.emplace_back(*s, cs.clip);
        } else if (const auto* p = std::get_if<PathShape>(&cs.shape)) {
            out.paths.push_back(*p);
        }
    }
    return out;
}

// A harness: one text or icon button at the area's top-left, in an enabled or disabled
// area; the response of the last frame.
struct Harness {
    // Lives as long as the harness, so focus, hover and running animations carry over from one
    // text() or icon() call to the next. Tests that need a clean state make a new Harness.
    TestUi t;
    // Read while a frame runs, so it has to be set before the text() or icon() call it should
    // affect.
    bool enabled = true;
    // Tests take the id from here to request focus for the following frame, and the rectangle to
    // find the button's own shapes in the paint list.
    Response response;

    // The theme goes in before the first frame, since the button calls are given no theme and get
    // just the Ui and the spec.
    explicit Harness(const theme::Theme& th) { theme::install(th, t.ctx()); }
    void text(const button::ButtonSpec& spec, float width = AREA.width()) {
        t.run([&](Ui& ui) {
            Rect area = AREA;
            area.max.x = area.min.x + width;
            // The id salt is the same in each frame, so the button keeps its id. Without that, a
            // focus request made with the last response's id would miss the button in the next
            // frame.
            Ui a = ui.new_child(
                UiBuilder().with_id_salt("buttons").with_max_rect(area).with_disabled(!enabled));
            response = button::show(a, spec);
        });
    }
    void icon(const button::IconButtonSpec& spec) {
        t.run([&](Ui& ui) {
            Ui a = ui.new_child(
                UiBuilder().with_id_salt("buttons").with_max_rect(AREA).with_disabled(!enabled));
            response = button::show_icon(a, spec);
        });
    }
};

// Sets the label and the kind and leaves the rest of the spec at its defaults. Tests change
// further fields on the returned copy.
button::ButtonSpec text_spec(std::string_view label, ButtonKind kind) {
    button::ButtonSpec spec;
    spec.label = label;
    spec.kind = kind;
    return spec;
}

// The fill of the button's own rectangle (the last rectangle equal to it with no stroke).
std::optional<Color32> button_fill(const Painted& p, Rect rect) {
    std::optional<Color32> out;
    for (const RectShape& r : p.rects) {
        // Both conditions are needed: the rectangle test skips shadows, which have other bounds,
        // and the empty stroke skips outlines. If nothing matches the result is nullopt, which
        // compares unequal to any real colour, so a missing background fails the check.
        if (r.rect == rect && r.stroke.is_empty()) {
            out = r.fill;
        }
    }
    return out;
}

} // namespace

// Computes the expected colours from the theme for two accents, both appearances and both
// selection states. The fractions are written out here, so a change to one in button::colors has
// to be repeated in this table.
TEST(Buttons, ColourTableOverKindSelectedAndTheme) {
    TestUi t;
    for (const theme::Accent accent : {theme::Accent::Indigo, theme::Accent::Teal}) {
        for (const bool dark : {true, false}) {
            const theme::Theme th =
                theme_of(t, dark ? theme::Appearance::Dark : theme::Appearance::Light, accent);
            SCOPED_TRACE(testing::Message() << "accent " << int(accent) << " dark " << dark);
            for (const bool selected : {false, true}) {
                const auto c = [&](ButtonKind k) { return button::colors(th, k, selected); };
                const button::ButtonColors primary = c(ButtonKind::Primary);
                EXPECT_EQ(primary.fill, th.accent);
                EXPECT_EQ(primary.hover_fill, theme::shade(th.accent, true, dark ? 0.10f : 0.08f));
                EXPECT_EQ(primary.foreground, th.text_on_accent);
                const button::ButtonColors secondary = c(ButtonKind::Secondary);
                const button::ButtonColors quiet = c(ButtonKind::Quiet);
                if (selected) {
                    // A selected Secondary or Quiet button has the same fill idle and hovered, so
                    // hovering it causes no colour change. Both kinds end up with one identical
                    // look.
                    for (const button::ButtonColors& s : {secondary, quiet}) {
                        EXPECT_EQ(s, (button::ButtonColors{th.accent_soft, th.accent_soft,
                                                           th.accent_strong}));
                    }
                } else if (dark) {
                    EXPECT_EQ(secondary, (button::ButtonColors{
                                             theme::mix(th.raised, th.hover, 0.72f),
                                             theme::mix(th.hover, th.text, 0.06f), th.text}));
                } else {
                    EXPECT_EQ(secondary,
                              (button::ButtonColors{theme::mix(th.surface, th.hover, 0.35f),
                                                    th.hover, th.text}));
                }
                if (!selected) {
                    // The idle fill is fully transparent, which fits the later check that an idle
                    // Quiet button paints no rectangle at all.
                    EXPECT_EQ(quiet,
                              (button::ButtonColors{Color32::transparent(), th.hover, th.text}));
                }
                EXPECT_EQ(c(ButtonKind::DangerSoft),
                          (button::ButtonColors{
                              theme::mix(th.raised, th.danger, dark ? 0.14f : 0.08f),
                              theme::mix(th.raised, th.danger, dark ? 0.22f : 0.14f), th.danger}));
                // On a dark theme the danger colour is first mixed with a fixed red, and the hover
                // shade is then taken from that mixed colour, not from th.danger. The light theme
                // uses th.danger directly.
                const Color32 danger =
                    dark ? theme::mix(th.danger, Color32::from_rgb(206, 24, 58), 0.8f) : th.danger;
                EXPECT_EQ(c(ButtonKind::Danger),
                          (button::ButtonColors{danger, theme::shade(danger, true, 0.08f),
                                                Color32::white()}));
                // Selection changes only Secondary and Quiet.
                for (const ButtonKind k :
                     {ButtonKind::Primary, ButtonKind::DangerSoft, ButtonKind::Danger}) {
                    EXPECT_EQ(button::colors(th, k, true), button::colors(th, k, false));
                }
            }
        }
    }
    // The Teal dark theme's primary fill, as the gallery shows it.
    const theme::Theme teal = theme_of(t, theme::Appearance::Dark, theme::Accent::Teal);
    // A literal value, unlike the checks above. Those would still pass if the theme's accent
    // itself changed, because both sides would move together; this one would fail.
    EXPECT_EQ(button::colors(teal, ButtonKind::Primary, false).fill,
              Color32::from_rgb(15, 132, 124));
}

// Measures a button with just an icon, so the width depends on the icon and padding and not on any
// font metrics.
TEST(Buttons, TextButtonSizesAndWidths) {
    struct Case {
        uint8_t size;
        bool comfortable;
        float height;
        float icon;
        float padding;
    };
    // Size 0 follows the density: 24 high when compact, 28 when comfortable. Sizes 1 to 3 are each
    // tried with one density, and size 1 stays 24 high even when comfortable. The unlisted size 9
    // compact gives the same numbers as size 0 compact. Width example for the first row: 14.5 + 2
    // * 9 = 32.5, which is more than the height of 24, so 32.5 is expected.
    const Case cases[] = {{0, false, 24, 14.5f, 9}, {0, true, 28, 16, 12},
                          {1, true, 24, 14, 9},     {2, false, 28, 16, 12},
                          {3, true, 34, 17, 15},    {9, false, 24, 14.5f, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "size " << int(c.size) << " comfortable " << c.comfortable);
        TestUi probe;
        Harness h(theme_of(probe, theme::Appearance::Dark, theme::Accent::Indigo, c.comfortable));
        // A label-less button with a leading icon: no gap after the icon.
        button::ButtonSpec spec = text_spec("", ButtonKind::Secondary);
        spec.leading_icon = icons::Icon::Search;
        spec.size = c.size;
        h.text(spec);
        EXPECT_FLOAT_EQ(h.response.rect.height(), c.height);
        // The height is a lower bound for the width, so a button with very little content does not
        // become narrower than a square.
        EXPECT_FLOAT_EQ(h.response.rect.width(), std::max(c.height, c.icon + 2.0f * c.padding));
        // 100 is wider than the natural width of each row, the largest being 17 + 2 * 15 = 47, so
        // the minimum decides here.
        spec.min_width = 100.0f;
        h.text(spec);
        EXPECT_FLOAT_EQ(h.response.rect.width(), 100.0f);
        // A NaN minimum must count as no minimum. Comparisons with NaN are false, so the result of
        // a plain maximum would depend on the argument order, and a NaN width would spoil the
        // layout.
        spec.min_width = std::numeric_limits<float>::quiet_NaN();
        h.text(spec);
        EXPECT_FLOAT_EQ(h.response.rect.width(), std::max(c.height, c.icon + 2.0f * c.padding));
    }
    // The text size follows the step: 12 compact, 13 comfortable.
    for (const bool comfortable : {false, true}) {
        TestUi probe;
        Harness h(theme_of(probe, theme::Appearance::Dark, theme::Accent::Indigo, comfortable));
        h.text(text_spec("Open", ButtonKind::Secondary));
        const Painted p = painted(h.t);
        // An ASSERT rather than an EXPECT, because the next line indexes the list and must not run
        // when it is empty.
        ASSERT_EQ(p.texts.size(), 1u);
        EXPECT_FLOAT_EQ(p.texts[0].first.galley->formats[0].font.size, comfortable ? 13.0f : 12.0f);
    }
}

// Goes through each kind enabled and disabled with the pointer resting on the button. Enabled
// buttons should show the finished hover fill, disabled ones the idle fill.
TEST(Buttons, FillShadowAndDisabledLook) {
    TestUi probe;
    const theme::Theme th = theme_of(probe, theme::Appearance::Dark, theme::Accent::Indigo);
    for (const ButtonKind kind : {ButtonKind::Primary, ButtonKind::Secondary, ButtonKind::Quiet,
                                  ButtonKind::DangerSoft, ButtonKind::Danger}) {
        for (const bool enabled : {true, false}) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " enabled " << enabled);
            Harness h(th);
            h.enabled = enabled;
            // The pointer rests on it: a disabled button still shows no hover.
            h.text(text_spec("Save", kind));
            // The order matters: the first frame lays the button out, the second sees the pointer
            // and starts the hover change, and the third, one second later, paints its end state.
            // Without the clock step the fill could still be part of the way.
            h.t.move_pointer(AREA.min + Vec2{5.0f, 5.0f});
            h.text(text_spec("Save", kind));
            h.t.advance_time(1.0);
            h.text(text_spec("Save", kind));
            const Painted p = painted(h.t);
            const button::ButtonColors c = button::colors(th, kind, false);
            const Rect rect = h.response.rect;
            // Quiet and DangerSoft have no shadow even when enabled, and a disabled button of any
            // kind has none.
            const bool shadowed =
                enabled && (kind == ButtonKind::Primary || kind == ButtonKind::Secondary ||
                            kind == ButtonKind::Danger);
            std::size_t others = 0;
            for (const RectShape& r : p.rects) {
                // Counts rectangles with bounds other than the button's own. The button is not
                // focused here, so such a rectangle is taken as its shadow.
                others += r.rect != rect ? 1 : 0;
            }
            EXPECT_EQ(others > 0, shadowed);
            if (kind == ButtonKind::Quiet && !enabled) {
                // An idle Quiet button paints no background at all.
                EXPECT_TRUE(p.rects.empty());
            } else {
                EXPECT_EQ(button_fill(p, rect), enabled ? c.hover_fill : c.fill);
            }
            ASSERT_EQ(p.texts.size(), 1u);
            // Primary and Danger put their label on a strong fill, and it turns to the muted
            // colour when disabled. The other kinds keep their normal foreground colour in the
            // shape's override.
            const bool muted =
                !enabled && (kind == ButtonKind::Primary || kind == ButtonKind::Danger);
            EXPECT_EQ(p.texts[0].first.override_color, muted ? th.muted_text : c.foreground);
        }
    }
    // Pressed: the hover fill shaded towards black on a dark theme.
    Harness h(th);
    h.text(text_spec("Save", ButtonKind::Primary));
    // One frame after the press is enough, with no clock step, so the pressed fill must not ease
    // in the way the hover fill does. The shade is applied to the hover fill, as the pointer is
    // over the button while it is held down.
    h.t.press(AREA.min + Vec2{5.0f, 5.0f});
    h.text(text_spec("Save", ButtonKind::Primary));
    const button::ButtonColors c = button::colors(th, ButtonKind::Primary, false);
    EXPECT_EQ(button_fill(painted(h.t), h.response.rect), theme::shade(c.hover_fill, true, 0.08f));
}

// Stops 0.03 seconds into the hover. With normal motion the fill must have left the idle colour
// without having reached the hover colour; with reduced motion it must already be the hover
// colour.
TEST(Buttons, HoverEasesUnlessMotionIsReduced) {
    TestUi probe;
    for (const bool reduced : {false, true}) {
        const theme::Theme th =
            theme_of(probe, theme::Appearance::Light, theme::Accent::Teal, true, reduced);
        Harness h(th);
        h.text(text_spec("Save", ButtonKind::Secondary));
        h.t.move_pointer(AREA.min + Vec2{5.0f, 5.0f});
        h.text(text_spec("Save", ButtonKind::Secondary));
        // This step has to stay shorter than the hover animation. A larger value would let the
        // fill arrive and the first EXPECT_NE below would fail.
        h.t.advance_time(0.03);
        h.text(text_spec("Save", ButtonKind::Secondary));
        const button::ButtonColors c = button::colors(th, ButtonKind::Secondary, false);
        const std::optional<Color32> fill = button_fill(painted(h.t), h.response.rect);
        if (reduced) {
            EXPECT_EQ(fill, c.hover_fill);
        } else {
            EXPECT_NE(fill, c.hover_fill);
            EXPECT_NE(fill, c.fill);
        }
    }
}

TEST(Buttons, DotIconsClippedLabelAndFocusRing) {
    TestUi probe;
    const theme::Theme th = theme_of(probe, theme::Appearance::Dark, theme::Accent::Indigo);
    Harness h(th);
    button::ButtonSpec spec = text_spec("Record", ButtonKind::Secondary);
    spec.dot = theme::Tone::Danger;
    h.text(spec);
    Painted p = painted(h.t);
    ASSERT_EQ(p.circles.size(), 1u);
    ASSERT_EQ(p.texts.size(), 1u);
    // The dot takes up 13 points before the label, so x is the left edge of the dot's slot. Its
    // centre is at x + 3.5, which is 9.5 points left of where the text starts.
    const float x = p.texts[0].first.pos.x - 13.0f;
    EXPECT_FLOAT_EQ(p.circles[0].radius, 3.2f);
    EXPECT_FLOAT_EQ(p.circles[0].center.x, x + 3.5f);
    EXPECT_FLOAT_EQ(p.circles[0].center.y, h.response.rect.center().y);
    EXPECT_EQ(p.circles[0].fill, th.danger);
    // On a Primary button the dot takes the label's colour.
    spec.kind = ButtonKind::Primary;
    h.text(spec);
    p = painted(h.t);
    ASSERT_EQ(p.circles.size(), 1u);
    EXPECT_EQ(p.circles[0].fill, th.text_on_accent);

    // A fill-width label in a narrow area is clipped at the label box's right edge, not
    // ellipsised.
    button::ButtonSpec wide =
        text_spec("A very long label that cannot fit in this narrow button", ButtonKind::Quiet);
    // With fill_width the button takes the whole area width of 120 instead of growing with its
    // label, which is what forces the clipping.
    wide.fill_width = true;
    wide.trailing_icon = icons::Icon::ChevronDown;
    h.text(wide, 120.0f);
    p = painted(h.t);
    EXPECT_FLOAT_EQ(h.response.rect.width(), 120.0f);
    ASSERT_EQ(p.texts.size(), 1u);
    const float padding = 12.0f;
    // The trailing icon takes 16 points plus a gap of 6. With the button from x = 20 to x = 140,
    // the text starts at 20 + 12 = 32 and is clipped at 140 - 12 - 22 = 106.
    const float slot = 16.0f + 6.0f;
    EXPECT_FLOAT_EQ(p.texts[0].second.max.x, h.response.rect.max.x - padding - slot);
    EXPECT_FLOAT_EQ(p.texts[0].first.pos.x, h.response.rect.min.x + padding);
    EXPECT_FALSE(p.texts[0].first.galley->elided);

    // The focus ring shows while focused, hovered or not: 1.5 wide, inset 0.75.
    for (const bool hovered : {false, true}) {
        // A new harness for each pass, so the pointer and focus of one pass cannot leak into the
        // other. The first frame is needed to learn the id that gets the focus.
        Harness f(th);
        f.text(spec);
        f.t.ctx().request_focus(f.response.id);
        if (hovered) {
            f.t.move_pointer(AREA.min + Vec2{3.0f, 3.0f});
        }
        f.text(spec);
        p = painted(f.t);
        // The ring is told from the fill and the shadow by its stroke. The ASSERT below has to
        // come before the iterator is used, since the search may find nothing.
        const auto ring = std::find_if(p.rects.begin(), p.rects.end(),
                                       [](const RectShape& r) { return !r.stroke.is_empty(); });
        ASSERT_NE(ring, p.rects.end()) << hovered;
        EXPECT_FLOAT_EQ(ring->stroke.width, 1.5f);
        // The inset of 0.75 is half the stroke width of 1.5, so the two numbers belong together.
        EXPECT_EQ(ring->rect, f.response.rect.shrink(0.75f));
        EXPECT_EQ(ring->stroke.color, th.text); // Primary: the theme's text colour
    }
}

TEST(Buttons, IconButtonSizesColoursAndDot) {
    TestUi probe;
    const theme::Theme th = theme_of(probe, theme::Appearance::Dark, theme::Accent::Indigo, false);
    struct Case {
        uint8_t size;
        float w, h, box;
        uint8_t radius;
    };
    // Columns are size, width, height, icon box and corner radius. Size 3 is the one that is not
    // square, 30 by 26, so it would reveal width and height being swapped. Size 4 is the one with
    // a radius of 7.
    const Case cases[] = {{0, 24, 24, 14.5f, 6},
                          {1, 24, 24, 14, 6},
                          {2, 28, 28, 16, 6},
                          {3, 30, 26, 15.5f, 6},
                          {4, 34, 34, 16.5f, 7}};
    for (const Case& c : cases) {
        // The false stands for the compact density and has to match the theme above, which was
        // built with comfortable set to false. The drawn button is then checked against the same
        // numbers.
        const button::IconButtonMetrics m = button::icon_metrics(c.size, false);
        EXPECT_EQ(m, (button::IconButtonMetrics{c.w, c.h, c.box, c.radius}));
        Harness h(th);
        // The spec is filled by position: label, icon, dot tone, kind, size, selected. Reordering
        // the struct's fields would change the meaning of these calls.
        h.icon({"Close", icons::Icon::Cross, theme::Tone::Success, ButtonKind::Secondary, c.size,
                false});
        EXPECT_EQ(h.response.rect.size(), (Vec2{c.w, c.h}));
        const Painted p = painted(h.t);
        // No shadow: the one rectangle is the fill.
        ASSERT_EQ(p.rects.size(), 1u);
        EXPECT_EQ(p.rects[0].rounding, CornerRadius::same(c.radius));
        // Two circles make one dot. The first, of radius 4 in the surface colour, lies beneath the
        // second, of radius 2.75 in the tone's colour, and leaves a 1.25 wide rim that separates
        // the dot from the icon.
        ASSERT_EQ(p.circles.size(), 2u);
        EXPECT_FLOAT_EQ(p.circles[0].radius, 4.0f);
        EXPECT_EQ(p.circles[0].fill, th.surface);
        EXPECT_FLOAT_EQ(p.circles[1].radius, 2.75f);
        EXPECT_EQ(p.circles[1].fill, th.success);
        const Rect r = h.response.rect;
        // The dot sits on the icon box's top-right corner, held at least its radius of 4 inside
        // the button. For size 3 the centre is 15 + 7.75 + 0.5 = 23.25 from the left edge, below
        // the limit of 30 - 4 = 26, so the icon box decides.
        EXPECT_FLOAT_EQ(p.circles[0].center.x,
                        std::min(r.max.x - 4.0f, r.center().x + c.box / 2 + 0.5f));
        EXPECT_FLOAT_EQ(p.circles[0].center.y,
                        std::max(r.min.y + 4.0f, r.center().y - c.box / 2 + 0.5f));
    }
    // An unselected Quiet icon goes from muted to full text with the hover.
    const auto icon_colours = [&](bool hover) {
        Harness h(th);
        h.icon({"Close", icons::Icon::Cross, std::nullopt, ButtonKind::Quiet, 0, false});
        if (hover) {
            h.t.move_pointer(AREA.min + Vec2{5.0f, 5.0f});
        }
        h.icon({"Close", icons::Icon::Cross, std::nullopt, ButtonKind::Quiet, 0, false});
        // One second lets the hover change finish, so the colours read below are end states and
        // not a blend.
        h.t.advance_time(1.0);
        h.icon({"Close", icons::Icon::Cross, std::nullopt, ButtonKind::Quiet, 0, false});
        std::vector<Color32> colours;
        for (const ClippedShape& cs : h.t.shapes()) {
            if (const auto* path = std::get_if<PathShape>(&cs.shape)) {
                // Icon paths may be filled or stroked. A path without a stroke shows its fill
                // colour, so that is the one recorded.
                colours.push_back(path->stroke.is_empty() ? path->fill : path->stroke.color);
            } else if (const auto* line = std::get_if<LineSegmentShape>(&cs.shape)) {
                colours.push_back(line->stroke.color);
            }
        }
        return colours;
    };
    const std::vector<Color32> idle = icon_colours(false);
    const std::vector<Color32> hovered = icon_colours(true);
    ASSERT_FALSE(idle.empty());
    ASSERT_FALSE(hovered.empty());
    // Just the first shape is compared, as a sample of the icon's colour. The ASSERTs above keep
    // this indexing from reading an empty list.
    EXPECT_EQ(idle[0], th.muted_text);
    EXPECT_EQ(hovered[0], th.text);
}

// Runs two buttons in one frame, with the focus on the first, and looks at who gets the Enter key
// and what the accessibility nodes say about selection.
TEST(Buttons, EnterAndSelectedReports) {
    TestUi probe;
    const theme::Theme th = theme_of(probe, theme::Appearance::Dark, theme::Accent::Indigo);
    for (const bool icon : {false, true}) {
        SCOPED_TRACE(icon ? "icon button" : "text button");
        TestUi t;
        theme::install(th, t.ctx());
        // Switched on before the first frame, because the nodes read at the end have to be
        // gathered while the frames run.
        t.ctx().set_accessibility_active(true);
        Response first;
        bool enter_left = false;
        const auto frame = [&](Ui& ui) {
            Ui a = ui.new_child(UiBuilder().with_id_salt("buttons").with_max_rect(AREA));
            if (icon) {
                first = button::show_icon(
                    a, {"Pin", icons::Icon::Pin, std::nullopt, ButtonKind::Quiet, 0, true});
            } else {
                button::ButtonSpec spec = text_spec("Pin", ButtonKind::Secondary);
                spec.selected = true;
                first = button::show(a, spec);
            }
            button::show(a, text_spec("Other", ButtonKind::Secondary));
            // Read after both buttons have been shown, so it tells whether Enter is still there
            // for code that comes later in the same frame.
            enter_left = a.ctx().key_pressed(Key::Enter);
        };
        t.run(frame);
        // The id is known after the first frame. The frame that follows lets the button run once
        // with focus before the key arrives.
        t.ctx().request_focus(first.id);
        t.run(frame);
        t.key_press(Key::Enter);
        t.run(frame);
        EXPECT_TRUE(first.clicked());
        // A text button takes the key; after an icon button a later widget still sees it.
        EXPECT_EQ(enter_left, icon);
        for (const AccessNode& n : t.ctx().accessibility_nodes()) {
            if (n.info.label == "Pin") {
                EXPECT_EQ(n.info.selected, std::optional<bool>(true));
            } else if (n.info.label == "Other") {
                // An unselected button reports no selection state at all rather than false, so it
                // is not announced as something that can be selected.
                EXPECT_EQ(n.info.selected, std::nullopt);
            }
        }
    }
}

// Calls paint_focus_ring directly and follows it through idle, focused, hovered and clicked, once
// with and once without drop on click.
TEST(FocusRing, OnlyWhileFocusedAndNotHoveredAndDroppedOnClick) {
    const theme::Theme th = theme::Theme::dark_preset();
    const Rect rect = Rect::from_min_size({20.0f, 20.0f}, {80.0f, 24.0f});
    // A fixed id lets the test request focus without taking the id from a response first.
    const Id id = Id::root("heading");
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        TestUi t;
        const auto frame = [&](Ui& ui) {
            const Response r = ui.interact(rect, id, Sense::click_focusable());
            components::controls::paint_focus_ring(ui, r, th, drop);
        };
        // Returns each rectangle of the last frame. Nothing else here asks for a rectangle, so an
        // empty list means that no ring was painted.
        const auto rings = [&] {
            std::vector<RectShape> out;
            for (const ClippedShape& cs : t.shapes()) {
                if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
                    out.push_back(*r);
                }
            }
            return out;
        };
        t.run(frame);
        EXPECT_TRUE(rings().empty());
        t.ctx().request_focus(id);
        t.run(frame);
        std::vector<RectShape> r = rings();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].rect, rect.shrink(0.75f));
        EXPECT_EQ(r[0].rounding, CornerRadius::same(5));
        EXPECT_EQ(r[0].stroke, (Stroke{1.0f, th.accent_strong}));
        // Hovered: no ring.
        t.move_pointer(rect.center());
        t.run(frame);
        EXPECT_TRUE(rings().empty());
        // A primary click: with drop-on-click the focus is given up, no ring is left.
        t.press(rect.center());
        t.run(frame);
        t.release(rect.center());
        t.run(frame);
        // Hovering hides the ring whether or not the widget has focus. The pointer has to leave
        // first, or the ring check below would find nothing in both cases and could not tell them
        // apart.
        t.move_pointer({700.0f, 500.0f});
        t.run(frame);
        EXPECT_EQ(rings().empty(), drop);
        EXPECT_EQ(t.ctx().has_focus(id), !drop);
    }
}

} // namespace button_test
