/*
 * Lays out a card around content whose size is known only after it has run. `show` reserves
 * painter slots for the shadow and fill, runs the content callback in an inset child, derives the
 * card's rectangle from what the child covered, and then fills the slots so that they lie beneath
 * the content. Interaction is read from that same rectangle, and the animated hover amount feeds
 * `state_colors`. The halo, tint and focus strokes are added last and need no slot.
 */
#include "kestro_core/components/card.hpp"

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::components::card {

namespace {

using theme::mix;
using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float HOVER_SECONDS = 0.1f;

// An explicit `inner_margin` wins over both the size and the comfortable setting. Any size other
// than 0 or 1 gets the widest margins.
Vec2 margins(const CardSpec& spec, bool comfortable) {
    if (spec.inner_margin) {
        return *spec.inner_margin;
    }
    switch (spec.size) {
    case 0:
        return comfortable ? Vec2{12.0f, 10.0f} : Vec2{10.0f, 8.0f};
    case 1:
        return comfortable ? Vec2{16.0f, 14.0f} : Vec2{14.0f, 12.0f};
    default:
        return comfortable ? Vec2{22.0f, 18.0f} : Vec2{18.0f, 16.0f};
    }
}

theme::Shadow card_shadow(bool dark) {
    return dark ? theme::Shadow{0, 4, 14, 0, Color32::from_black_alpha(72)}
                : theme::Shadow{0, 2, 10, 0, Color32::from_black_alpha(12)};
}

} // namespace

CardColors state_colors(const theme::Theme& t, bool elevated, bool outlined, bool selected,
                        float hover) {
    const Color32 base = elevated ? t.raised : t.surface;
    if (selected) {
        return {mix(base, t.accent_soft, t.dark ? 0.65f : 0.52f), mix(t.border, t.accent, 0.78f)};
    }
    CardColors c;
    if (hover > 0.0f) {
        c = {mix(base, t.raised, 0.65f * hover), mix(t.border, t.accent, 0.45f * hover)};
    } else {
        c = {base, mix(base, t.border, t.dark ? 0.42f : 0.34f)};
    }
    // Without an outline the stroke fades in with the hover amount, and at rest its factor is
    // zero.
    if (!outlined) {
        c.stroke = c.stroke.multiply(hover);
    }
    return c;
}

void paint_background(toolkit::Ui& ui, Rect rect, CornerRadius radius, const theme::Theme& t,
                      bool selected, std::optional<Color32> tint) {
    if (!ui.is_visible() || !ui.clip_rect().intersects(rect)) {
        return;
    }
    toolkit::Painter painter = ui.painter();
    if (selected) {
        painter.rect_stroke(rect.expand(1.5f), controls::grow_radius(radius, 2),
                            {2.5f, t.accent.with_alpha(t.dark ? 36 : 26)},
                            toolkit::StrokeKind::Outside);
    }
    if (tint) {
        painter.rect_stroke(rect, radius, {1.0f, tint->multiply(t.dark ? 0.42f : 0.34f)},
                            toolkit::StrokeKind::Inside);
    }
}

toolkit::Response show(toolkit::Ui& ui, const CardSpec& spec,
                       const std::function<void(toolkit::Ui&)>& content) {
    const theme::Theme t = theme::current(ui);
    // The hover flag and the hover animation are both stored under this id, which falls back from
    // the salt to the title to the fixed "card".
    const toolkit::Id id = ui.make_id(spec.id_salt.value_or(spec.title.value_or("card")));
    const CornerRadius radius = CornerRadius::same(spec.corner_radius);
    const Vec2 margin = margins(spec, t.comfortable);
    toolkit::Painter painter = ui.painter();
    // Slots under the content: the shadow's rectangles, then the fill.
    std::vector<toolkit::ShapeSlot> shadow_slots;
    // How many shadow shapes are needed is not known before the rectangle is, so the maximum is
    // reserved and surplus slots stay unset.
    if (spec.elevated) {
        for (std::size_t i = 0; i < controls::MAX_SHADOW_SHAPES; ++i) {
            shadow_slots.push_back(painter.add_slot());
        }
    }
    const toolkit::ShapeSlot fill_slot = painter.add_slot();

    // The content, inside the margins of the space left.
    const Rect outer = ui.available_rect();
    toolkit::UiBuilder inner_builder;
    inner_builder.with_id_salt("card-content")
        .with_max_rect(Rect{outer.min + margin, {outer.max.x - margin.x, outer.max.y - margin.y}})
        .with_layout(toolkit::Layout::top_down());
    toolkit::Ui inner = ui.new_child(inner_builder);
    content(inner);
    const Rect covered = inner.min_rect();
    // The inner origin is a lower bound for the content's far corner, so empty content still
    // leaves both margins: with margins of 14 by 12 the card is 28 by 24.
    const Rect rect{outer.min,
                    {std::max(covered.max.x, inner.max_rect().min.x) + margin.x,
                     std::max(covered.max.y, inner.max_rect().min.y) + margin.y}};

    toolkit::Response response = ui.allocate_rect(
        rect, spec.interactive ? toolkit::Sense::click_focusable() : toolkit::Sense::hover());
    float hover = 0.0f;
    if (spec.interactive) {
        const bool was_hovered = ui.ctx().memory().get_temp<bool>(id).value_or(false);
        // A missing entry counts as not hovered. Only a change is written back and asks for
        // another frame, so a resting pointer causes no repaints here.
        if (was_hovered != response.hovered) {
            ui.ctx().memory().insert_temp(id, response.hovered);
            ui.ctx().request_repaint();
        }
        hover = animation::animate_bool(t, ui.ctx(), id.with("hover"), response.hovered,
                                        HOVER_SECONDS, animation::TransitionCurve::EaseOutCubic);
        if (response.hovered) {
            ui.ctx().set_cursor(toolkit::CursorIcon::PointingHand);
        }
        // Enter and Space are taken out of the input once they may have caused this click, so that
        // later widgets do not act on the same press.
        if (response.has_focus && response.clicked()) {
            ui.ctx().consume_key(toolkit::Key::Enter);
            ui.ctx().consume_key(toolkit::Key::Space);
        }
    }
    const CardColors colors = state_colors(t, spec.elevated, spec.outlined, spec.selected, hover);
    if (ui.is_visible()) {
        if (spec.elevated) {
            const auto shadow = controls::shadow_shapes(rect, radius, card_shadow(t.dark));
            for (std::size_t i = 0; i < shadow.size() && i < shadow_slots.size(); ++i) {
                painter.set(shadow_slots[i], shadow[i]);
            }
        }
        painter.set(fill_slot, toolkit::RectShape{rect, radius, colors.fill,
                                                  toolkit::Stroke{1.0f, colors.stroke},
                                                  toolkit::StrokeKind::Inside});
        // Called after the content has painted, so the tint stroke lies over the content's edge
        // and not under it.
        paint_background(ui, rect, radius, t, spec.selected, spec.tint);
        if (spec.interactive && response.has_focus) {
            painter.rect_stroke(rect.expand(1.5f), controls::grow_radius(radius, 1),
                                {1.5f, t.accent}, toolkit::StrokeKind::Outside);
        }
    }
    if (spec.interactive) {
        button::widget_info(ui, response, spec.title.value_or("Card"), false);
    }
    return response;
}

} // namespace kestro_core::components::card
