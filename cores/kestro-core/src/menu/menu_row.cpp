/*
 * Lays out, registers and paints a single menu row, and draws a thin separator for toolbars. A row
 * measures its label and shortcut, reports the width it wants to the enclosing menu's navigation
 * state, allocates its space and then adds its response there as an entry under the same pass
 * number. Painting comes last and is skipped for a row outside the clip rectangle, so layout and
 * registration do not depend on what is visible.
 */
#include "kestro_core/menu/menu_row.hpp"

#include <algorithm>
#include <cmath>

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/components/shortcut/format.hpp"
#include "kestro_core/menu/behavior_state.hpp"
#include "kestro_core/text/paint_display.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::menu {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::FontId;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float LABEL_SIZE = 13.0f;
constexpr float SHORTCUT_SIZE = 12.0f;
constexpr float HOVER_SECONDS = 0.1f;

Color32 warning_text(const theme::Theme& t) {
    return t.dark ? Color32::from_rgb(251, 146, 60) : Color32::from_rgb(194, 65, 12);
}

Color32 hover_fill(const theme::Theme& t, bool warning, float amount) {
    if (warning) {
        // The alpha grows with the hover amount: 0.5 gives 17 and 1 gives 34. The clamp keeps the
        // value in range for the cast if the amount leaves 0..1.
        const auto alpha =
            static_cast<uint8_t>(std::clamp(std::floor(34.0f * amount), 0.0f, 34.0f));
        return Color32::from_rgba_unmultiplied(245, 158, 11, alpha);
    }
    return t.accent_soft.multiply(amount);
}

// Disabled wins over danger, and danger over warning, when an item has several of these flags.
Color32 text_colour(const theme::Theme& t, const MenuItem& item, bool enabled) {
    if (!enabled) {
        return t.muted_text.multiply(0.5f);
    }
    if (item.danger) {
        return t.danger;
    }
    return item.warning ? warning_text(t) : t.text;
}

} // namespace

toolkit::Response menu_row(MenuItem item, toolkit::Ui& ui) {
    // A disabled item is drawn by one nested call inside a disabled Ui. The flag must be set to
    // true first, or the call would recurse without end; from then on the row reads its state from
    // ui.is_enabled().
    if (!item.enabled) {
        item.enabled = true;
        toolkit::Response row;
        ui.scope_builder(toolkit::UiBuilder().with_disabled(),
                         [&](toolkit::Ui& disabled) { row = menu_row(std::move(item), disabled); });
        return row;
    }
    toolkit::Context& ctx = ui.ctx();
    const theme::Theme th = theme::current(ui);
    const bool enabled = ui.is_enabled();
    const std::string shortcut =
        item.shortcut ? shortcut::format(ctx, *item.shortcut) : std::string();

    const toolkit::Painter measure = ui.painter();
    const float label_width =
        measure.layout_no_wrap(item.label, FontId::proportional(LABEL_SIZE), th.text)->rect.width();
    std::shared_ptr<const toolkit::Galley> shortcut_galley;
    float shortcut_width = 0.0f;
    if (!shortcut.empty()) {
        // Kept for painting, so the shortcut is laid out once. A null galley further down means
        // that there is no shortcut to draw.
        shortcut_galley =
            measure.layout_no_wrap(shortcut, FontId::proportional(SHORTCUT_SIZE), th.muted_text);
        shortcut_width = shortcut_galley->rect.width();
    }
    // The 64 covers the label's offset of 30 on the left and the shortcut's margin of 9 on the
    // right, which leaves 25 between the two texts. A label of 150 with a shortcut of 40 asks for
    // 254, unless MIN_ROW_WIDTH is larger.
    const float desired = std::max(label_width + shortcut_width + 64.0f, MIN_ROW_WIDTH);
    const std::optional<toolkit::Id> menu = behavior_state::enclosing_menu(ui);
    const uint64_t pass = ctx.pass_number();
    // A NaN or infinite width is kept out of the navigation state that the menu's rows share.
    if (menu && std::isfinite(desired)) {
        behavior_state::MenuNavigation::widen(ctx, behavior_state::navigation_id(*menu), pass,
                                              desired);
    }
    // The row is at least as wide as what the Ui already holds, so it lines up with a wider row
    // above it. A NaN span is ignored in favour of the desired width.
    const float span = ui.min_rect().width();
    const float width = std::isnan(span) ? desired : std::max(desired, span);
    const toolkit::Response response =
        ui.allocate_exact_size({width, ROW_HEIGHT}, toolkit::Sense::click_focusable());
    // This needs the response, so it follows the allocation. It comes before the clip test, so a
    // row scrolled out of view is still an entry of the menu.
    if (menu) {
        behavior_state::MenuNavigation::add_entry(ctx, behavior_state::navigation_id(*menu), pass,
                                                  response);
    }
    components::menu::row_widget_info(ui, response, item.label, item.checked);
    const Rect rect = response.rect;
    if (!ui.clip_rect().intersects(rect)) {
        return response;
    }

    // Keyboard focus lights the row just as the pointer does; the focus outline below is added on
    // top of that.
    const float target = response.hovered || response.has_focus ? 1.0f : 0.0f;
    const float t =
        animation::transition(ctx, response.id.with("hover"), target, HOVER_SECONDS,
                              animation::TransitionCurve::EaseOutCubic, th.reduced_motion, true);
    toolkit::Painter p = ui.painter();
    if (t > 0.0f) {
        p.rect_filled(rect.expand2({-4.0f, -1.0f}), CornerRadius::same(6),
                      hover_fill(th, item.warning, t));
    }
    if (response.has_focus) {
        p.rect_stroke(rect.shrink(0.5f), CornerRadius::same(4), {1.0f, th.accent},
                      toolkit::StrokeKind::Middle);
    }
    const Color32 colour = text_colour(th, item, enabled);
    const float mid = rect.center().y;
    const Rect icon_box = Rect::from_center_size({rect.min.x + 15.0f, mid}, {16.0f, 16.0f});
    // The check mark takes the icon's place, so a checked item does not show its own icon.
    if (item.checked) {
        icons::paint_icon(icons::Icon::Check, p, icon_box, colour);
    } else if (item.icon != icons::Icon::None) {
        icons::paint_icon(item.icon, p, icon_box, colour);
    }
    text::paint_display(p, {rect.min.x + 30.0f, mid}, toolkit::Align2::left_center(),
                        FontId::proportional(LABEL_SIZE), colour, item.label);
    if (shortcut_galley) {
        const Color32 shortcut_colour = enabled ? th.muted_text : th.muted_text.multiply(0.5f);
        // Placed back from the right edge by its measured width: with the edge at 300 and a width
        // of 40 it starts at 251. Subtracting half the height centres it on the row.
        p.galley({rect.max.x - 9.0f - shortcut_width, mid - shortcut_galley->rect.height() / 2.0f},
                 shortcut_galley, shortcut_colour);
    }
    return response;
}

toolkit::Response menu_item(MenuItem item, toolkit::Ui& ui) {
    // A disabled item runs itself inside a disabled scope.
    return menu_row(std::move(item), ui);
}

} // namespace kestro_core::menu

namespace kestro_core::components::controls {

// The line runs through the middle of a 13 by 18 slot and stops one point short of each end, so it
// is 16 long. The space is taken even when the line is clipped away.
toolkit::Response toolbar_separator(toolkit::Ui& ui) {
    const theme::Theme th = theme::current(ui);
    const toolkit::Response slot = ui.allocate_exact_size({13.0f, 18.0f}, toolkit::Sense::hover());
    if (ui.clip_rect().intersects(slot.rect)) {
        const float x = slot.rect.center().x;
        ui.painter().line_segment({x, slot.rect.min.y + 1.0f}, {x, slot.rect.max.y - 1.0f},
                                  {1.0f, th.border});
    }
    return slot;
}

} // namespace kestro_core::components::controls
