/*
 * Draws a select's button and, while it is open, the popup beneath it. A pass of show settles the
 * ids and the button's text, handles the click that toggles the popup, runs the popup's contents,
 * and only then paints the button, so the outline and chevron follow a popup that closed in the
 * same pass. The open state lives in the toolkit context under the popup's id, while the choice
 * and the search text belong to the caller.
 */
#include "kestro_core/components/select/select_box.hpp"

#include <algorithm>
#include <string>

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/components/modal/modal.hpp"
#include "kestro_core/components/text_field/widget.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::select {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float DEFAULT_WIDTH = 180.0f;
constexpr float MIN_WIDTH = 72.0f;
constexpr float POPUP_MARGIN = 5.0f;
constexpr uint8_t POPUP_RADIUS = 10;
constexpr float DISABLED_OPACITY = 0.45f;

} // namespace

SelectMetrics select_metrics(uint8_t size, bool comfortable) {
    // The kit's one size table of text inputs: small, medium, large.
    const text_field::VariantMetrics m = text_field::variant_metrics(size, comfortable);
    return {m.height, m.text_size, m.radius};
}

// A requested width is used even if it is narrower than the button; without one the popup is at
// least 220 wide. The screen limits both: a 180 wide button on a 200 wide screen wants 220 and
// gets 200 - 24 = 176. The limit itself does not fall below 140.
float popup_width(std::optional<float> requested, float button_width, float screen_width) {
    const float wanted = requested.value_or(std::max(button_width, 220.0f));
    return std::min(wanted, std::max(screen_width - 24.0f, 140.0f));
}

toolkit::Response show(toolkit::Ui& ui, const SelectSpec& spec, std::optional<std::size_t>& chosen,
                       std::span<const SelectOption> options) {
    toolkit::Context& ctx = ui.ctx();
    const theme::Theme th = theme::current(ui);
    // Mixing in the surrounding Ui's id lets the same spec id be used in two places without
    // sharing one popup.
    const toolkit::Id select_id = spec.id.with_number(ui.id().value());
    const toolkit::Id popup_id = select_id.with("popup");
    const bool enabled = ui.is_enabled();
    // close_popup takes no id, so the check is needed to avoid closing a popup that belongs to
    // another widget.
    if (!enabled && ctx.is_popup_open(popup_id)) {
        ctx.close_popup();
    }

    const SelectMetrics m = select_metrics(spec.size, th.comfortable);
    // The minimum is applied last and wins over the space available: with 50 left, the button is
    // still 72 wide.
    const float width =
        std::max(std::min(ui.available_width(), spec.width.value_or(DEFAULT_WIDTH)), MIN_WIDTH);
    toolkit::Response response =
        ui.allocate_exact_size({width, m.height}, toolkit::Sense::click_focusable());

    // What the button shows.
    const bool real = chosen && *chosen < options.size();
    std::string shown_label;
    icons::Icon icon = spec.icon;
    if (real) {
        const SelectOption& o = options[*chosen];
        shown_label = o.label;
        if (o.icon != icons::Icon::None) {
            icon = o.icon;
        }
    } else {
        shown_label = spec.placeholder ? *spec.placeholder
                                       : std::string(i18n::kit_text(ctx, "select.prompt"));
    }
    components::select::box_widget_info(ui, response, shown_label);

    const std::optional<std::size_t> before = chosen;
    if (enabled && response.clicked()) {
        // Has to be tested before the toggle, while the popup still counts as closed on an opening
        // click. Each opening thus starts with an empty search, and the closing click leaves the
        // text alone.
        if (!ctx.is_popup_open(popup_id) && spec.search != nullptr) {
            spec.search->clear();
        }
        ctx.toggle_popup(popup_id);
    }
    // True only in the pass whose click opened the popup, which limits the focus request for the
    // search field to once per opening.
    const bool just_opened = enabled && response.clicked() && ctx.is_popup_open(popup_id);

    if (enabled && ctx.is_popup_open(popup_id)) {
        const float pw = popup_width(spec.popup_width, width, ctx.screen_rect().width());
        const std::string empty_text =
            spec.empty_text ? *spec.empty_text : std::string(i18n::kit_text(ctx, "select.empty"));
        const std::string clear_label =
            spec.clear_label ? *spec.clear_label : std::string(i18n::kit_text(ctx, "search.clear"));
        SelectPopupContext popup{pw,      std::nullopt, select_id, clear_label, just_opened,
                                 options, false,        chosen,    empty_text,  th};
        if (spec.search != nullptr) {
            popup.search.emplace(SelectSearch{*spec.search, spec.search_placeholder});
        }
        ctx.move_to_top({toolkit::Order::Foreground, popup_id});
        toolkit::PopupOptions po;
        po.width = pw;
        toolkit::popup_below(ui, popup_id, response, po, [&](toolkit::Ui& area) {
            toolkit::Painter painter = area.painter();
            // The slot is taken before the contents are painted and filled after they are
            // measured, so the card frame lies behind them yet fits their height.
            const toolkit::ShapeSlot slot = painter.add_slot();
            const Rect outer{area.max_rect().min,
                             {area.max_rect().min.x + pw, area.max_rect().max.y}};
            toolkit::Ui inner =
                area.new_child(toolkit::UiBuilder()
                                   .with_id_salt("select-popup-frame")
                                   .with_max_rect({outer.min + Vec2{POPUP_MARGIN, POPUP_MARGIN},
                                                   {outer.max.x - POPUP_MARGIN, outer.max.y}})
                                   .with_layout(toolkit::Layout::top_down()));
            theme::with_scoped_theme(inner, th,
                                     [&](toolkit::Ui& content) { show_popup(content, popup); });
            // The child Ui has margins at the top and sides only, so the bottom one is added here:
            // contents ending at 300 give a frame ending at 305.
            const Rect covered{
                outer.min,
                {outer.max.x, std::max(inner.min_rect().max.y, outer.min.y) + POPUP_MARGIN}};
            area.allocate_rect(covered, toolkit::Sense::hover());
            components::modal::set_card_frame(painter, slot, covered, POPUP_RADIUS, th);
        });
    }
    // Asked again because a click on a row may have closed the popup since the last check.
    const bool open = enabled && ctx.is_popup_open(popup_id);

    if (ui.is_visible() && ui.clip_rect().intersects(response.rect)) {
        const Rect rect = response.rect;
        const CornerRadius radius = CornerRadius::same(m.radius);
        // The target stays at 1 while the popup is open, so the button keeps its hover fill after
        // the pointer moves into the list.
        const float hover = animation::transition(
            ctx, select_id.with("hover"), (enabled && (open || response.hovered)) ? 1.0f : 0.0f,
            0.1f, animation::TransitionCurve::EaseOutCubic, th.reduced_motion, true);
        toolkit::Painter p = ui.painter();
        if (!enabled) {
            p.multiply_opacity(DISABLED_OPACITY);
        }
        const Color32 base = th.dark ? theme::mix(th.raised, th.hover, 0.72f) : th.raised;
        const Color32 fill = theme::mix(base, th.hover, 0.7f * hover);
        const bool focused = response.has_focus || open;
        const toolkit::Stroke outline =
            focused ? toolkit::Stroke{1.5f, th.accent}
                    : toolkit::Stroke{1.0f, theme::mix(base, th.border, th.dark ? 0.36f : 0.48f)};
        // Shadow and halo are painted before the fill, which then covers the part of them inside
        // the button. A disabled button gets neither.
        if (enabled) {
            components::controls::paint_shadow(
                p, rect, radius,
                th.dark ? theme::Shadow{0, 1, 4, 0, Color32::from_black_alpha(64)}
                        : theme::Shadow{0, 1, 3, 0, Color32::from_black_alpha(13)});
            if (focused) {
                components::controls::paint_focus_halo(p, rect, radius, th.accent);
            }
        }
        if (th.dark) {
            components::controls::paint_vertical_gradient(p, rect, radius, fill, fill);
        } else {
            p.rect_filled(rect, radius, fill);
        }
        p.rect_stroke(rect, radius, outline, toolkit::StrokeKind::Inside);
        float text_left = rect.min.x + 10.0f;
        if (icon != icons::Icon::None) {
            icons::paint_icon(
                icon, p,
                Rect::from_center_size({rect.min.x + 17.0f, rect.center().y}, {15.0f, 15.0f}),
                real ? th.text : th.muted_text);
            text_left = rect.min.x + 31.0f;
        }
        const auto galley =
            p.layout_no_wrap(shown_label, toolkit::FontId::proportional(m.text_size),
                             real ? th.text : th.muted_text);
        // Ends the text 24 before the right edge, short of the chevron, whose left side is at 13 +
        // 14 / 2 = 20 from it.
        const Rect text_clip{{text_left, rect.min.y}, {rect.max.x - 24.0f, rect.max.y}};
        p.with_clip_rect(text_clip.intersect(p.clip_rect()))
            .galley({text_left, rect.center().y - galley->size().y * 0.5f}, galley);
        icons::paint_icon(
            open ? icons::Icon::ChevronUp : icons::Icon::ChevronDown, p,
            Rect::from_center_size({rect.max.x - 13.0f, rect.center().y}, {14.0f, 14.0f}),
            th.muted_text);
    }
    // Comparing the values catches arrow steps and clicks alike, and picking the same option again
    // does not count as a change.
    if (chosen != before) {
        response.mark_changed();
    }
    return response;
}

} // namespace kestro_core::select
