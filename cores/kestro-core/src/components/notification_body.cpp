/*
 * Draws a notification card that adapts to the width it is given, and reports clicks on its action
 * and dismiss buttons. The entry point resolves colours and icon, opens the card, and hands the
 * body a bundle of arguments that refer to the flags in the response. The body measures first,
 * then chooses a single row with the icon beside the text or a stacked form with the icon above
 * it. An action button that doesn't fit inline gets its own row below either form. The card's
 * background is filled in after the content, once its size is known.
 */
#include "kestro_core/components/notification_body.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/style.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::components::notification {

// Decides the layout from the width left beside the icon. With a gap of 8, a dismiss button and a
// 76 px action, a width of 320 leaves 262 beside the icon and 178 after the action, so the action
// stays inline. At 300 only 158 is left, below the 170 needed, and the action moves to its own
// row.
NotificationMetrics compute_metrics(toolkit::Context& ctx, float width,
                                    const NotificationSpec& spec) {
    NotificationMetrics m;
    m.width = width;
    m.dismiss_width = spec.dismissible ? 30.0f : 0.0f;
    if (spec.action_label) {
        const float label = ctx.layout(toolkit::LayoutJob::simple(
                                           *spec.action_label, toolkit::FontId::proportional(12.0f),
                                           toolkit::Color32::white()))
                                ->rect.width();
        m.action_width = std::max(label + 22.0f, 76.0f);
    }
    const float beside_icon = width - 20.0f - m.gap - m.dismiss_width;
    // An action width of 0 means there is no button and counts as inline, so callers must also
    // check action_label before drawing one.
    m.action_inline = m.action_width == 0.0f || beside_icon - (m.gap + m.action_width) >= 170.0f;
    m.wide = beside_icon >= 88.0f;
    return m;
}

} // namespace kestro_core::components::notification

namespace kestro_core::components::notification {

namespace {

using toolkit::Color32;
using toolkit::FontId;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float CARD_MARGIN_X = 13.0f;
constexpr float CARD_MARGIN_Y = 10.0f;
constexpr uint8_t CARD_RADIUS = 8;
constexpr float ICON_SLOT_W = 24.0f;
constexpr float ICON_SLOT_H = 22.0f;
constexpr float DISC_RADIUS = 11.0f;
constexpr float WIDE_ICON = 15.5f;
constexpr float STACKED_ICON = 18.0f;
constexpr float MAIN_SIZE = 13.0f;
constexpr float DETAIL_SIZE = 12.0f;
constexpr float ACTION_ROW_GAP = 8.0f;
constexpr float TRAILING_GAP = 6.0f;

void wrapped(toolkit::Ui& ui, const std::string& text, float size, Color32 colour, float width) {
    toolkit::label_job(ui, toolkit::LayoutJob::simple(text, FontId::proportional(size), colour,
                                                      std::max(width, 1.0f)));
}

// Both checks are needed, because action_inline is also true when there is no action at all.
bool has_inline_action(const NotificationSpec& spec, const NotificationMetrics& m) {
    return m.action_inline && spec.action_label.has_value();
}

// Turns NaN, infinite and negative widths into 0, so a bad measurement doesn't reach the button as
// a minimum size.
float min_width_or_none(float w) {
    return std::isfinite(w) && w > 0.0f ? w : 0.0f;
}

} // namespace

// Reserves a slot for the background, lets content draw in an inset child, and then fits the card
// around what the child covered. The slot has to come first so that the fill lies behind the
// content.
toolkit::Response show_card(toolkit::Ui& ui, Color32 fill, Color32 outline,
                            const std::function<void(toolkit::Ui&)>& content) {
    toolkit::Painter painter = ui.painter();
    const toolkit::ShapeSlot slot = painter.add_slot();
    const Rect outer = ui.available_rect();
    const Vec2 margin{CARD_MARGIN_X, CARD_MARGIN_Y};
    toolkit::Ui inner =
        ui.new_child(toolkit::UiBuilder()
                         .with_id_salt("notification-card")
                         .with_max_rect(Rect{outer.min + margin,
                                             {outer.max.x - margin.x, outer.max.y - margin.y}})
                         .with_layout(toolkit::Layout::top_down()));
    content(inner);
    const Rect covered = inner.min_rect();
    // The maximum with the child's origin keeps both margins even when the content draws nothing,
    // which gives a card of at least 26 by 20.
    const Rect rect{outer.min,
                    {std::max(covered.max.x, inner.max_rect().min.x) + margin.x,
                     std::max(covered.max.y, inner.max_rect().min.y) + margin.y}};
    const toolkit::Response response = ui.allocate_rect(rect, toolkit::Sense::hover());
    if (painter.is_visible()) {
        painter.set(slot, toolkit::RectShape{rect, toolkit::CornerRadius::same(CARD_RADIUS), fill,
                                             toolkit::Stroke{1.0f, outline},
                                             toolkit::StrokeKind::Inside});
    }
    return response;
}

void show_body(toolkit::Ui& ui, const BodyArgs& a) {
    const float width = std::max(ui.available_width(), 1.0f);
    const NotificationMetrics m = compute_metrics(ui.ctx(), width, a.spec);
    if (m.wide) {
        ui.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center),
                       [&](toolkit::Ui& row) { show_wide_layout(row, a, m); });
    } else {
        show_stacked_layout(ui, a);
    }
    if (!m.action_inline && a.spec.action_label) {
        ui.add_space(ACTION_ROW_GAP);
        ui.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center),
                       [&](toolkit::Ui& row) { show_action_row(row, a, m); });
    }
}

// Places the icon slot, the text column and the trailing controls from left to right. The text
// width is worked out before the controls are drawn, so it must leave out exactly the room they
// will take.
void show_wide_layout(toolkit::Ui& ui, const BodyArgs& a, const NotificationMetrics& m) {
    ui.set_style(controls::with_item_spacing(ui, m.gap, std::nullopt));
    const Rect slot =
        ui.allocate_exact_size({m.icon_size + 4.0f, ICON_SLOT_H}, toolkit::Sense::hover()).rect;
    toolkit::Painter p = ui.painter();
    // Neutral notifications get the bare icon; the other tones get a faint disc in their own
    // colour behind it.
    if (a.spec.tone != theme::Tone::Neutral) {
        const Color32 c = a.tone_colour;
        p.circle_filled(slot.center(), DISC_RADIUS,
                        Color32::from_rgba_unmultiplied(c.r, c.g, c.b, a.theme.dark ? 28 : 22));
    }
    icons::paint_icon(a.icon, p, Rect::from_center_size(slot.center(), {WIDE_ICON, WIDE_ICON}),
                      a.tone_colour);
    const float inline_part =
        has_inline_action(a.spec, m) && m.action_width > 0.0f ? m.action_width + m.gap : 0.0f;
    // With an icon size of 20, a gap of 8, a dismiss button and a 76 px inline action, a width of
    // 320 gives 320 - 20 - 4 - 8 - 30 - 84 = 174. The floor of 1 keeps the wrap width positive on
    // very narrow cards.
    const float text_width =
        std::max(m.width - m.icon_size - 4.0f - m.gap - m.dismiss_width - inline_part, 1.0f);
    ui.vertical([&](toolkit::Ui& col) { show_text_column(col, text_width, a); });
    if (a.spec.dismissible || has_inline_action(a.spec, m)) {
        ui.with_layout(toolkit::Layout::right_to_left(toolkit::Align::Min),
                       [&](toolkit::Ui& row) { show_trailing_controls(row, a, m); });
    }
}

void show_text_column(toolkit::Ui& ui, float width, const BodyArgs& a) {
    ui.set_style(controls::with_item_spacing(ui, std::nullopt, 3.0f));
    // Short text still claims the full column, so its length does not change the space left for
    // the controls.
    ui.set_min_width(width);
    wrapped(ui, a.spec.title, MAIN_SIZE, a.theme.text, width);
    if (!a.spec.body.empty()) {
        wrapped(ui, a.spec.body, DETAIL_SIZE, a.detail_colour, width);
    }
}

// The caller lays this row out from right to left, so the dismiss button, drawn first, ends up at
// the right edge with the action to its left.
void show_trailing_controls(toolkit::Ui& ui, const BodyArgs& a, const NotificationMetrics& m) {
    ui.set_style(controls::with_item_spacing(ui, TRAILING_GAP, std::nullopt));
    if (dismiss_button(ui, a.spec.dismissible, a.spec.dismiss_label)) {
        // The arguments are const, but this member refers to a flag in the caller's response, so
        // the write is seen by whoever called show.
        a.dismissed = true;
    }
    if (has_inline_action(a.spec, m) &&
        show_action_button(ui, a.spec, min_width_or_none(m.action_width))) {
        a.action_clicked = true;
    }
}

void show_action_row(toolkit::Ui& ui, const BodyArgs& a, const NotificationMetrics& m) {
    ui.with_layout(toolkit::Layout::right_to_left(toolkit::Align::Center), [&](toolkit::Ui& row) {
        const float available = std::max(row.available_width(), 1.0f);
        const float w = min_width_or_none(m.action_width);
        // The minimum is capped at the row's width, so a 76 px button in a 60 px row asks for only
        // 60.
        if (show_action_button(row, a.spec, w > 0.0f ? std::min(w, available) : 0.0f)) {
            a.action_clicked = true;
        }
    });
}

// Without an action label the button would keep its default label, so both callers draw it only
// after that label has been checked.
bool show_action_button(toolkit::Ui& ui, const NotificationSpec& spec, float min_width) {
    kestro_core::button::ButtonSpec b;
    if (spec.action_label) {
        b.label = *spec.action_label;
    }
    b.min_width = min_width_or_none(min_width);
    b.kind = spec.tone == theme::Tone::Danger ? kestro_core::button::ButtonKind::DangerSoft
                                              : kestro_core::button::ButtonKind::Secondary;
    b.size = 1;
    return kestro_core::button::show(ui, b).clicked();
}

// Puts the icon and dismiss button in a header row and the text below at full width. The row
// follows the reading direction of the surrounding layout.
void show_stacked_layout(toolkit::Ui& ui, const BodyArgs& a) {
    const toolkit::Layout layout = ui.layout().prefers_right_to_left()
                                       ? toolkit::Layout::right_to_left(toolkit::Align::Center)
                                       : toolkit::Layout::left_to_right(toolkit::Align::Center);
    const float width = std::max(ui.available_width(), 1.0f);
    ui.with_layout(layout, [&](toolkit::Ui& row) {
        // Forces the row to the full width, so the dismiss button is aligned against the card's
        // far edge and not next to the icon.
        row.set_min_width(width);
        show_stacked_header(row, a);
    });
    ui.add_space(4.0f);
    wrapped(ui, a.spec.title, MAIN_SIZE, a.theme.text, width);
    if (!a.spec.body.empty()) {
        ui.add_space(2.0f);
        wrapped(ui, a.spec.body, DETAIL_SIZE, a.detail_colour, width);
    }
}

void show_stacked_header(toolkit::Ui& ui, const BodyArgs& a) {
    const Rect slot =
        ui.allocate_exact_size({STACKED_ICON, STACKED_ICON}, toolkit::Sense::hover()).rect;
    icons::paint_icon(a.icon, ui.painter(), slot, a.tone_colour);
    if (a.spec.dismissible) {
        ui.with_layout(toolkit::Layout::right_to_left(toolkit::Align::Center),
                       [&](toolkit::Ui& rest) {
                           show_stacked_dismiss(rest, a.dismissed, a.spec.dismiss_label);
                       });
    }
}

void show_stacked_dismiss(toolkit::Ui& ui, bool& dismissed, std::string_view label) {
    if (dismiss_button(ui, true, label)) {
        dismissed = true;
    }
}

// With show false nothing is drawn and the result is false, so callers can pass the dismissible
// setting straight through.
bool dismiss_button(toolkit::Ui& ui, bool show, std::string_view label) {
    if (!show) {
        return false;
    }
    return kestro_core::button::show_icon(ui, {label, icons::Icon::Cross, std::nullopt,
                                               kestro_core::button::ButtonKind::Quiet, 1, false})
        .clicked();
}

} // namespace kestro_core::components::notification

namespace kestro_core::components::notification {

// Neutral, and any tone value above 4, falls back to muted text on the plain surface. For the
// others the outline is mixed from the tinted fill and not from the raised colour, so it stays a
// step stronger than the fill. The dark theme uses larger shares of the tone.
ToneColours tone_colours(const theme::Theme& th, theme::Tone tone) {
    const toolkit::Color32 colour = th.tone_color(tone);
    if (tone == theme::Tone::Neutral || static_cast<uint8_t>(tone) > 4) {
        return {th.muted_text, th.surface, theme::mix(th.surface, th.border, 0.35f)};
    }
    const toolkit::Color32 fill = theme::mix(th.raised, colour, th.dark ? 0.09f : 0.055f);
    return {colour, fill, theme::mix(fill, colour, th.dark ? 0.18f : 0.14f)};
}

icons::Icon default_icon(theme::Tone tone) {
    switch (tone) {
    case theme::Tone::Success:
        return icons::Icon::Check;
    case theme::Tone::Warning:
        return icons::Icon::WarningTriangle;
    case theme::Tone::Danger:
        return icons::Icon::AlertCircle;
    default:
        return icons::Icon::InfoCircle;
    }
}

NotificationResponse show(toolkit::Ui& ui, const NotificationSpec& spec) {
    const theme::Theme th = theme::current(ui);
    const ToneColours c = tone_colours(th, spec.tone);
    // Icon::None and any value after it mean that no icon was chosen, and the tone then supplies
    // one.
    const icons::Icon icon = spec.icon < icons::Icon::None ? spec.icon : default_icon(spec.tone);
    const toolkit::Color32 detail = theme::mix(th.text, th.muted_text, 0.62f);
    NotificationResponse out;
    ui.scope_builder(
        toolkit::UiBuilder().with_id_salt(std::to_string(spec.id_salt)), [&](toolkit::Ui& scope) {
            out.response = show_card(scope, c.fill, c.outline, [&](toolkit::Ui& inner) {
                // The last two arguments are bound to the flags in out, which outlives both
                // callbacks because they run before scope_builder returns.
                show_body(inner,
                          {spec, th, c.tone, icon, detail, out.action_clicked, out.dismissed});
            });
        });
    // Attached after the card is drawn, since it needs the card's response; an empty text adds no
    // tooltip.
    if (spec.hover_text && !spec.hover_text->empty()) {
        toolkit::on_hover_text(ui, out.response, *spec.hover_text);
    }
    return out;
}

} // namespace kestro_core::components::notification
