/*
 * Lays out, colours and paints the text button and the icon button. Both take their measures from
 * a size and the theme's density and their colours from the kind and the selected state, then
 * allocate a response and paint from its hover, press and focus state. The text button has to lay
 * out its texts before allocating, because its width depends on them. Painting and the hover
 * animation run only when the button meets the clip rectangle, while the widget info is given in
 * either case. The hover progress is kept under an id derived from the response's, so a button
 * needs a stable id for a smooth fade.
 */
#include "kestro_core/components/button/widget.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/button/busy.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/keys.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/components/shortcut/format.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/toolkit/style.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::button {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float HOVER_SECONDS = 0.1f;
// The dot's centre lies 3.5 points into its slot with a radius of 3.2, so it ends at 6.7 and
// leaves 6.3 points before what follows.
constexpr float DOT_SLOT = 13.0f;
constexpr float DOT_RADIUS = 3.2f;
constexpr float DOT_OFFSET = 3.5f;
constexpr float ICON_GAP = 6.0f;
// The music font's em size for a glyph label, in icon sizes: an accidental's ink (about
// 0.6 to 0.7 em) then stands about as tall as an icon's.
constexpr float MUSIC_GLYPH_EM = 1.2f;
constexpr float SHORTCUT_SIZE = 11.0f;
constexpr float SHORTCUT_GAP = 12.0f;
constexpr float SHORTCUT_ALPHA = 0.72f;
constexpr float PRESS_SHADE = 0.08f;
constexpr float RING_WIDTH = 1.5f;
constexpr float RING_INSET = 0.75f;
constexpr float ICON_DOT_RING = 4.0f;
constexpr float ICON_DOT_RADIUS = 2.75f;

// The larger of two widths, ignoring a NaN operand.
float larger(float a, float b) {
    // std::max alone would return a NaN first operand, because the comparison with it is false.
    if (std::isnan(a)) {
        return b;
    }
    if (std::isnan(b)) {
        return a;
    }
    return std::max(a, b);
}

// The size is the caller's in every case; only the family comes from the style, first from the
// override font, then from the Button text style, and otherwise it is the proportional one.
toolkit::FontId label_font(const toolkit::Ui& ui, float size) {
    const toolkit::Style& style = ui.style();
    if (style.override_font) {
        return {size, style.override_font->family};
    }
    auto it = style.text_styles.find(toolkit::TextStyle::Button);
    if (it != style.text_styles.end()) {
        return {size, it->second.family};
    }
    return toolkit::FontId::proportional(size);
}

// Pressed: the hover fill shaded towards black (dark) or white (light); else the idle fill
// eased towards the hover fill by t.
Color32 fill_colour(const theme::Theme& th, const ButtonColors& c, bool pressed, float t) {
    if (pressed) {
        // A press ignores t, so it shows at once even if the hover fade is still running.
        return theme::shade(c.hover_fill, th.dark, PRESS_SHADE);
    }
    return theme::mix(c.fill, c.hover_fill, t);
}

// Primary is filled with the accent, on which a ring in the accent colour would not show; Primary
// and Danger therefore use the text colour.
Color32 ring_colour(const theme::Theme& th, ButtonKind kind) {
    return kind == ButtonKind::Primary || kind == ButtonKind::Danger ? th.text : th.accent;
}

// Keyboard focus lights the button up like the pointer does. A disabled button eases back to 0,
// and reduced motion snaps. As the time scales with distance, leaving at half progress takes half
// the time to fade out.
float hover_progress(const toolkit::Ui& ui, const theme::Theme& th,
                     const toolkit::Response& response) {
    const bool target = ui.is_enabled() && (response.hovered || response.has_focus);
    return animation::transition(ui.ctx(), response.id.with("hover"), target ? 1.0f : 0.0f,
                                 HOVER_SECONDS, animation::TransitionCurve::EaseOutCubic,
                                 th.reduced_motion, true);
}

// The inset and the inside stroke put the ring between 0.75 and 2.25 points from the edge, so it
// stays within the button's rectangle.
void paint_focus_ring(toolkit::Painter& p, Rect rect, uint8_t radius, Color32 colour) {
    p.rect_stroke(rect.shrink(RING_INSET), CornerRadius::same(radius), {RING_WIDTH, colour},
                  toolkit::StrokeKind::Inside);
}

// A raw value above 4 counts as Secondary, so an out-of-range kind still gets usable colours.
ButtonKind kind_of(ButtonKind kind) {
    return static_cast<uint8_t>(kind) > 4 ? ButtonKind::Secondary : kind;
}

} // namespace

// Sizes 1 to 3 are fixed; any other value follows the theme's comfortable setting.
TextButtonMetrics text_metrics(uint8_t size, bool comfortable) {
    switch (size) {
    case 1:
        return {24.0f, 12.0f, 14.0f, 9.0f, 5};
    case 2:
        return {28.0f, 13.0f, 16.0f, 12.0f, 5};
    case 3:
        return {34.0f, 13.5f, 17.0f, 15.0f, 6};
    default:
        return comfortable ? TextButtonMetrics{28.0f, 13.0f, 16.0f, 12.0f, 5}
                           : TextButtonMetrics{24.0f, 12.0f, 14.5f, 9.0f, 5};
    }
}

IconButtonMetrics icon_metrics(uint8_t size, bool comfortable) {
    IconButtonMetrics m;
    switch (size) {
    case 1:
        m = {24.0f, 24.0f, 14.0f, 6};
        break;
    case 2:
        m = {28.0f, 28.0f, 16.0f, 6};
        break;
    case 3:
        m = {30.0f, 26.0f, 15.5f, 6};
        break;
    case 4:
        m = {34.0f, 34.0f, 16.5f, 6};
        break;
    default:
        m = comfortable ? IconButtonMetrics{28.0f, 28.0f, 16.0f, 6}
                        : IconButtonMetrics{24.0f, 24.0f, 14.5f, 6};
        break;
    }
    // The radius comes from the height and replaces the one in the table: below 32 points it is 6,
    // so the 34-point size gets 7.
    m.radius = m.height < 32.0f ? 6 : 7;
    return m;
}

// Gives the idle fill, the hover fill and the foreground. The selected state matters only for
// Secondary and Quiet; the other kinds look the same with and without it.
ButtonColors colors(const theme::Theme& th, ButtonKind kind, bool selected) {
    const bool dark = th.dark;
    switch (kind_of(kind)) {
    case ButtonKind::Primary:
        return {th.accent, theme::shade(th.accent, true, dark ? 0.10f : 0.08f), th.text_on_accent};
    case ButtonKind::Secondary:
        if (selected) {
            // Both fills are equal, so hovering over a selected button does not change it, though
            // a press still shades it.
            return {th.accent_soft, th.accent_soft, th.accent_strong};
        }
        if (dark) {
            return {theme::mix(th.raised, th.hover, 0.72f), theme::mix(th.hover, th.text, 0.06f),
                    th.text};
        }
        return {theme::mix(th.surface, th.hover, 0.35f), th.hover, th.text};
    case ButtonKind::Quiet:
        if (selected) {
            return {th.accent_soft, th.accent_soft, th.accent_strong};
        }
        // With a transparent idle fill the button has no background until it is hovered, focused
        // or pressed.
        return {Color32::transparent(), th.hover, th.text};
    case ButtonKind::DangerSoft:
        return {theme::mix(th.raised, th.danger, dark ? 0.14f : 0.08f),
                theme::mix(th.raised, th.danger, dark ? 0.22f : 0.14f), th.danger};
    case ButtonKind::Danger: {
        // In a dark theme the fill moves four fifths of the way from the theme's danger colour to
        // a fixed red; the foreground is white in both themes.
        const Color32 fill =
            dark ? theme::mix(th.danger, Color32::from_rgb(206, 24, 58), 0.8f) : th.danger;
        return {fill, theme::shade(fill, true, 0.08f), Color32::white()};
    }
    }
    return {};
}

toolkit::Response show(toolkit::Ui& ui, const ButtonSpec& spec) {
    const theme::Theme th = theme::current(ui);
    const TextButtonMetrics m = text_metrics(spec.size, th.comfortable);
    const ButtonKind kind = kind_of(spec.kind);
    const ButtonColors c = colors(th, kind, spec.selected);
    const bool enabled = ui.is_enabled();
    const bool solid = kind == ButtonKind::Primary || kind == ButtonKind::Danger;
    // Only a disabled solid button changes its text colour. The other kinds keep theirs when
    // disabled and lose just the shadow and the hover and press fills.
    const Color32 text_colour = enabled || !solid ? c.foreground : th.muted_text;
    toolkit::Context& ctx = ui.ctx();

    std::shared_ptr<const toolkit::Galley> label;
    float label_width = 0.0f;
    // Where the label's galley stands from its left end and the row's centre line.
    Vec2 label_offset;
    // A music glyph takes precedence over the label for drawing; the label still goes to the
    // widget info.
    if (!spec.music_glyph.empty()) {
        const toolkit::FontId music{MUSIC_GLYPH_EM * m.icon_size,
                                    toolkit::FontFamily::named(std::string(fonts::MUSIC_FAMILY))};
        label = ctx.layout(
            toolkit::LayoutJob::simple(std::string(spec.music_glyph), music, text_colour));
        // The glyph is placed by the box around its visible ink, not by the font's line box, which
        // would put it off centre. Ink from x 2 to 14 and y 5 to 19 gives a width of 12 and an
        // offset of (-2, -12), so the ink starts at x and is centred on the row.
        Rect ink = Rect::nothing();
        for (const auto& row : label->rows) {
            for (const auto& glyph : row.glyphs) {
                if (glyph.visible) {
                    ink = ink.union_with(glyph.rect);
                }
            }
        }
        if (ink.is_positive()) {
            label_width = ink.width();
            label_offset = {-ink.min.x, -ink.center().y};
        }
    } else if (!spec.label.empty()) {
        label = ctx.layout(toolkit::LayoutJob::simple(std::string(spec.label),
                                                      label_font(ui, m.text_size), text_colour));
        label_width = label->size().x;
        label_offset = {0.0f, -label->size().y / 2.0f};
    }
    std::shared_ptr<const toolkit::Galley> shortcut;
    float shortcut_slot = 0.0f;
    if (spec.shortcut) {
        shortcut = ctx.layout(
            toolkit::LayoutJob::simple(shortcut::format(ctx, *spec.shortcut),
                                       toolkit::FontId::proportional(SHORTCUT_SIZE), text_colour));
        // The slot includes the gap, so the label's limit below can subtract it as one amount.
        shortcut_slot = shortcut->size().x + SHORTCUT_GAP;
    }
    const bool has_label = !spec.label.empty() || !spec.music_glyph.empty();
    // The gap belongs to the icon's slot but only exists beside a label, so a button with nothing
    // but an icon has the icon exactly in its middle.
    const float icon_slot = m.icon_size + (has_label ? ICON_GAP : 0.0f);
    // Values from Icon::None upwards all count as no icon.
    const bool leading = spec.leading_icon < icons::Icon::None;
    const bool trailing = spec.trailing_icon < icons::Icon::None;
    const float dot_slot = spec.dot ? DOT_SLOT : 0.0f;
    const float leading_slot = leading ? icon_slot : 0.0f;
    const float trailing_slot = trailing ? icon_slot : 0.0f;
    // The width of all parts without padding. A 40-point label with a 16-point leading icon makes
    // 40 + 22 = 62, and with 12 points of padding on both sides the button is 86 wide, unless
    // min_width is larger.
    const float content = label_width + dot_slot + leading_slot + shortcut_slot + trailing_slot;

    // The button is at least as wide as it is high. With fill_width the content has no say, so a
    // long label may have to be cut.
    const float width = spec.fill_width
                            ? larger(m.height, ui.available_width())
                            : larger(m.height, larger(spec.min_width, content + 2.0f * m.padding));
    const toolkit::Response r = ui.allocate_exact_size({width, m.height}, spec.sense);
    components::button::widget_info(ui, r, spec.label, spec.selected);

    const Rect rect = r.rect;
    if (ui.clip_rect().intersects(rect)) {
        const float t = hover_progress(ui, th, r);
        toolkit::Painter p = ui.painter_at(rect);
        // The disabled look is spelled out here, not left to the area's fade.
        p.set_fade_to_color(std::nullopt);
        const bool pressed = enabled && r.is_pointer_button_down_on;
        const Color32 fill = enabled ? fill_colour(th, c, pressed, t) : c.fill;
        const CornerRadius radius = CornerRadius::same(m.radius);
        // A fully transparent fill, as on an idle Quiet button, needs neither fill nor shadow.
        if (fill.a != 0) {
            if (enabled && (kind == ButtonKind::Primary || kind == ButtonKind::Secondary ||
                            kind == ButtonKind::Danger)) {
                const theme::Shadow shadow =
                    th.dark ? theme::Shadow{0, 1, 4, 0, Color32::from_black_alpha(64)}
                            : theme::Shadow{0, 1, 3, 0, Color32::from_black_alpha(13)};
                // Painted before the fill, so that the fill covers the part of the shadow under
                // the button.
                components::controls::paint_shadow(p, rect, radius, shadow);
            }
            p.rect_filled(rect, radius, fill);
        }
        // A filled-out button with a shortcut or trailing icon works like a menu row, with its
        // text at the left and the rest at the right edge. Otherwise the content is centred, but
        // it does not start left of the padding when it is too wide.
        const bool from_left = spec.fill_width && (shortcut || trailing);
        float x = from_left ? rect.min.x + m.padding
                            : std::max(rect.min.x + m.padding, rect.center().x - content / 2.0f);
        const float cy = rect.center().y;
        if (spec.dot) {
            // On a solid fill the dot takes the text colour, as a tone could be the very colour of
            // the fill.
            const Color32 dot = solid ? text_colour : components::busy::tone_colour(th, *spec.dot);
            p.circle_filled({x + DOT_OFFSET, cy}, DOT_RADIUS, dot);
            x += DOT_SLOT;
        }
        if (leading) {
            icons::paint_icon(
                spec.leading_icon, p,
                Rect::from_center_size({x + m.icon_size / 2.0f, cy}, {m.icon_size, m.icon_size}),
                text_colour);
            x += leading_slot;
        }
        if (label) {
            // The label ends where the slots on the right begin. The maximum with x keeps the
            // limit from falling left of the label's start when the button is too narrow.
            const float limit =
                std::max(x, rect.max.x - (m.padding + trailing_slot + shortcut_slot));
            Rect clip = rect;
            clip.min.x = std::max(clip.min.x, x);
            clip.max.x = std::min(clip.max.x, limit);
            // Intersecting with the painter's own clip keeps the label from showing outside the
            // visible area. The text is cut off here, not shortened with an ellipsis.
            p.with_clip_rect(p.clip_rect().intersect(clip))
                .galley(Vec2{x, cy} + label_offset, label, text_colour);
            // From here on x is the end of the visible label, which the trailing parts must not
            // overlap.
            x = std::min(limit, x + label_width);
        }
        float shortcut_right = rect.max.x - m.padding;
        if (trailing) {
            float cx = rect.max.x - m.padding - m.icon_size / 2.0f;
            if (!spec.fill_width) {
                // When the width follows the content, the icon gives way to the label; in a
                // filled-out button it stays at the right edge.
                cx = std::max(cx, x + m.icon_size / 2.0f);
            }
            icons::paint_icon(spec.trailing_icon, p,
                              Rect::from_center_size({cx, cy}, {m.icon_size, m.icon_size}),
                              text_colour);
            shortcut_right = cx - m.icon_size / 2.0f - ICON_GAP;
        }
        if (shortcut) {
            // The shortcut ends at shortcut_right, but when space is short the gap after the label
            // wins and it moves right.
            const float sx = std::max(x + ICON_GAP, shortcut_right - shortcut->size().x);
            // The colour is premultiplied, so all four channels are scaled together; lowering only
            // the alpha would leave the colour too bright for it. An alpha of 255 becomes 184.
            const Color32 sc = Color32::from_rgba_premultiplied(
                static_cast<uint8_t>(std::round(text_colour.r * SHORTCUT_ALPHA)),
                static_cast<uint8_t>(std::round(text_colour.g * SHORTCUT_ALPHA)),
                static_cast<uint8_t>(std::round(text_colour.b * SHORTCUT_ALPHA)),
                static_cast<uint8_t>(std::round(text_colour.a * SHORTCUT_ALPHA)));
            p.galley({sx, cy - shortcut->size().y / 2.0f}, shortcut, sc);
        }
        if (r.has_focus) {
            paint_focus_ring(p, rect, m.radius, ring_colour(th, kind));
        }
    }
    // Stands outside the clip test, so the keys are handled even for a button that is not painted.
    components::controls::clicked_consuming_keys(ctx, r);
    return r;
}

toolkit::Response show_icon(toolkit::Ui& ui, const IconButtonSpec& spec) {
    const theme::Theme th = theme::current(ui);
    const IconButtonMetrics m = icon_metrics(spec.size, th.comfortable);
    const ButtonKind kind = kind_of(spec.kind);
    const toolkit::Response r =
        ui.allocate_exact_size({m.width, m.height}, toolkit::Sense::click_focusable());
    components::button::icon_widget_info(ui, r, spec.label, spec.selected);
    const Rect rect = r.rect;
    if (ui.clip_rect().intersects(rect)) {
        const bool enabled = ui.is_enabled();
        const float t = hover_progress(ui, th, r);
        const bool pressed = enabled && r.is_pointer_button_down_on;
        const ButtonColors c = colors(th, kind, spec.selected);
        // Only an unselected Quiet icon brightens with the hover progress; the others keep their
        // foreground, and their hover shows in the fill.
        const Color32 icon_colour = kind == ButtonKind::Quiet && !spec.selected
                                        ? theme::mix(th.muted_text, th.text, t)
                                        : c.foreground;
        toolkit::Painter p = ui.painter_at(rect);
        // As in show, the area's fade is turned off, and a disabled button is marked by its idle
        // fill without hover or press shading.
        p.set_fade_to_color(std::nullopt);
        const Color32 fill = enabled ? fill_colour(th, c, pressed, t) : c.fill;
        if (fill.a != 0) {
            p.rect_filled(rect, CornerRadius::same(m.radius), fill);
        }
        const Rect box = Rect::from_center_size(rect.center(), {m.icon_box, m.icon_box});
        icons::paint_icon(spec.icon, p, box, icon_colour);
        if (spec.dot) {
            // The dot sits half a point right of and below the icon box's top right corner, pulled
            // in where its 4-point disc would cross the button's edge. In a 24-point button with a
            // 14-point box the centre is at (19.5, 5.5).
            const Vec2 centre{std::min(rect.max.x - ICON_DOT_RING, box.max.x + 0.5f),
                              std::max(rect.min.y + ICON_DOT_RING, box.min.y + 0.5f)};
            // The disc in the surface colour comes first and leaves a rim of 1.25 points that sets
            // the dot off from the icon.
            p.circle_filled(centre, ICON_DOT_RING, th.surface);
            p.circle_filled(centre, ICON_DOT_RADIUS, components::busy::tone_colour(th, *spec.dot));
        }
        if (r.has_focus) {
            paint_focus_ring(p, rect, m.radius, ring_colour(th, kind));
        }
    }
    // The label is not painted on an icon button, so the hover text is where a pointer user can
    // read it.
    if (!spec.label.empty()) {
        toolkit::on_hover_text(ui, r, std::string(spec.label));
    }
    return r;
}

} // namespace kestro_core::button
