/*
 * Draws the tempo field as a minus stepper, a number that can be dragged or typed, and a plus
 * stepper, and turns the outcome into a new target tempo. Inside one pass the numbers on screen
 * are tempos as they sound at the playhead; target_for_tempo converts back to a target only at the
 * end, and only when the number changed. The session is read and not modified, so the change
 * leaves through the draft. The steppers interact before the value control runs, yet their clicks
 * are applied after it, so that a step counts from the value just typed. The typing editor's id is
 * carried from one pass to the next in the context's memory.
 */
#include "ui/workspace/tempo_control.hpp"

#include "app/catalog.hpp"
#include "ui/context_menus.hpp"

#include "base_core/arith.hpp"
#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "tavrin_engine/domain/playback_clock.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::ui::workspace {

namespace {

namespace tk = kestro_core::toolkit;
namespace button = kestro_core::button;
using kestro_core::icons::Icon;
using kestro_core::theme::mix;
using tavrin_engine::domain::DocumentSession;

constexpr float BUTTON_WIDTH = 24.0f;

// The sum is made in signed 64 bits so that a step down cannot wrap below zero: 2 with a step of
// -4 gives -2, which the clamp lifts to the minimum. The minimum must not exceed the maximum, as
// std::clamp requires.
uint32_t stepped(uint32_t value, int64_t by, uint32_t minimum, uint32_t maximum) {
    const int64_t next = static_cast<int64_t>(value) + by;
    return static_cast<uint32_t>(
        std::clamp<int64_t>(next, static_cast<int64_t>(minimum), static_cast<int64_t>(maximum)));
}

// Moves the value area down so the digits' ink sits in the middle: half the laid-out
// height of "0123456789" less the middle of its ink, within -2..2.
float digit_correction(const tk::Painter& painter, const tk::FontId& font) {
    const auto galley = painter.layout_no_wrap("0123456789", font, tk::Color32::white());
    if (galley->rows.empty()) {
        return 0.0f;
    }
    // Digits stand on the baseline and reach about 0.72 em above it.
    const float ink_middle = galley->rows.front().baseline - 0.36f * font.size;
    // With a 13 px font, a 16 px high layout and the baseline at 12, the ink's middle is 12 - 4.68
    // = 7.32, so the digits move down by 0.68.
    return std::clamp(galley->size().y / 2.0f - ink_middle, -2.0f, 2.0f);
}

// The hover fill of a stepper, rounded on the field's outer corners only.
void stepper_hover(tk::Painter& painter, tk::Rect area, bool left, tk::Color32 fill) {
    // One pixel is left free on each side so the fill stays inside the field's border.
    const tk::Rect inset{area.min + tk::Vec2{1.0f, 1.0f}, area.max - tk::Vec2{1.0f, 1.0f}};
    const tk::CornerRadius corners =
        left ? tk::CornerRadius{5, 0, 5, 0} : tk::CornerRadius{0, 5, 0, 5};
    painter.rect_filled(inset, corners, fill);
}

} // namespace

TempoNumbers tempo_numbers(const DocumentSession& session, uint32_t target) {
    TempoNumbers n;
    // Where the session has no sounding tempo for a target, the target itself stands in; the range
    // ends further down fall back the same way.
    n.shown = session.bpm_for_target(target).value_or(target);
    if (session.document) {
        n.starting = session.document->score_bpm();
        n.written_here = n.starting;
        // The tempo map is consulted only when there is a playhead position and a tempo exists
        // there; otherwise the starting tempo set above remains.
        if (const auto tick = session.cursor_position(); tick && session.has_tempo_at_cursor()) {
            n.written_here =
                tavrin_engine::domain::tempo_bpm(session.document->timeline.tempo_at_tick(*tick))
                    .value_or(n.starting);
        }
    }
    n.minimum = session.bpm_for_target(40).value_or(40);
    n.maximum = session.bpm_for_target(240).value_or(240);
    return n;
}

// With a start of 120 and 60 written here, a wanted 90 needs the target 120 x 90 / 60 = 180. A
// wanted 150 would need 300 and is held at 240.
uint32_t target_for_tempo(float starting, uint32_t value, float written_here) {
    const float target = starting * static_cast<float>(value) / written_here;
    return std::clamp<uint32_t>(base_core::round_to_u32(static_cast<double>(target)), 40, 240);
}

TempoFieldSize tempo_field_size(float available, bool comfortable) {
    // An available width of 100 is used as it is, while 60 still gives 84, so the field can be
    // wider than the space offered. An infinite or NaN width counts as 128.
    const float width = std::isfinite(available) ? std::min(128.0f, available) : 128.0f;
    return {std::max(width, 84.0f), comfortable ? 28.0f : 24.0f};
}

void show_tempo_control(tk::Ui& ui, const DocumentSession& session, app::ViewState& draft,
                        std::vector<UiCommand>& commands) {
    if (!session.document) {
        ui.add_enabled_ui(false, [](tk::Ui& area) {
            button::ButtonSpec spec;
            spec.label = "\u2014 BPM";
            spec.kind = button::ButtonKind::Quiet;
            spec.min_width = 120.0f;
            button::show(area, spec);
        });
        return;
    }
    tk::Context& ctx = ui.ctx();
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    const kestro_core::i18n::Catalog catalog = app::app_catalog(ctx);
    const tk::Id id = tk::Id::root("tavrin-tempo");

    // 1. The numbers of this pass.
    const TempoNumbers n = tempo_numbers(session, draft.target_bpm);
    // The step also sets the drag speed below, so Shift makes both clicking and dragging four
    // times finer.
    const uint32_t step = ctx.modifiers().shift ? 1 : 4;
    uint32_t value = n.shown;
    // Kept apart from value, which changes below: Escape returns to it, and the last comparison
    // uses it to tell whether anything changed.
    const uint32_t at_start = value;

    // 2. Size, 3. areas.
    const TempoFieldSize size = tempo_field_size(ui.available_width(), th.comfortable);
    const tk::Response field =
        ui.allocate_exact_size({size.width, size.height}, tk::Sense::hover());
    const tk::Rect rect = field.rect;
    const tk::Rect dec_area{rect.min, {rect.min.x + BUTTON_WIDTH, rect.max.y}};
    const tk::Rect inc_area{{rect.max.x - BUTTON_WIDTH, rect.min.y}, rect.max};
    const tk::FontId font = tk::FontId::proportional(th.comfortable ? 13.0f : 12.0f);
    const float dy = digit_correction(ui.painter(), font);
    // Both edges move by dy, so the area shifts without changing size. A 128 px field leaves 128 -
    // 2 x 24 - 2 = 78 px for the number.
    const tk::Rect center{{dec_area.max.x + 1.0f, rect.min.y + 2.0f + dy},
                          {inc_area.min.x - 1.0f, rect.max.y - 2.0f + dy}};

    // 4. Enabling.
    const bool usable = n.minimum <= n.maximum && ui.is_enabled();
    const tk::Id editor_key = id.with("native-editor-id");
    // Written by the previous pass, because the steppers need the id before the value control has
    // run in this one. It is empty on the first pass.
    const std::optional<tk::Id> editor = ctx.memory().get_temp<tk::Id>(editor_key);
    const bool editing = editor && ctx.has_focus(*editor);
    // During typing the steppers stay enabled even at a limit, since value still holds the tempo
    // from the start of the pass and not the typed text.
    const bool dec_enabled = usable && (value > n.minimum || editing);
    const bool inc_enabled = usable && (value < n.maximum || editing);

    // 5. The steppers.
    const auto stepper = [&](bool enabled, tk::Rect area, std::string_view salt,
                             std::string_view hint_key) {
        tk::Ui scope = ui.new_child(
            tk::UiBuilder().with_id_salt("tavrin-tempo-" + std::string(salt)).with_max_rect(area));
        if (!enabled) {
            scope.disable();
        }
        const tk::Response r = scope.interact(area, id.with(salt), tk::Sense::click_focusable());
        tk::on_hover_text(scope, r, std::string(catalog.text(hint_key)));
        // Focus is taken from the editor here so that the value control, which runs later in this
        // pass, already finds it gone. editing implies that editor holds an id, so it can be
        // dereferenced.
        if (r.clicked() && editing) {
            ctx.surrender_focus(*editor);
        }
        return r;
    };
    const tk::Response dec = stepper(dec_enabled, dec_area, "dec", "note.slower");
    const tk::Response inc = stepper(inc_enabled, inc_area, "inc", "note.faster");

    // Drawing.
    const tk::Id value_id = id.with("center");
    const bool focused = ctx.has_focus(value_id) || editing || dec.has_focus || inc.has_focus;
    const float t = kestro_core::animation::animate_bool(
        th, ctx, id.with("focus"), focused, 0.14f, kestro_core::animation::TransitionCurve::Linear);
    const bool enabled = ui.is_enabled();
    tk::Color32 fill = th.surface;
    if (enabled) {
        fill = th.dark ? mix(th.background, th.surface, 0.34f) : th.raised;
    }
    const tk::Color32 stroke = mix(mix(fill, th.border, th.dark ? 0.45f : 0.55f), th.accent, t);
    tk::Painter painter = ui.painter();
    // The ring fades in with the focus animation: alpha 19 at half way and 38 at full focus. Under
    // 0.02 it is skipped.
    if (t > 0.02f && enabled) {
        const tk::Rect ring{rect.min - tk::Vec2{1.5f, 1.5f}, rect.max + tk::Vec2{1.5f, 1.5f}};
        const auto alpha = static_cast<uint8_t>(std::lround(38.0f * t));
        painter.rect_stroke(ring, tk::CornerRadius::same(7), {3.0f, th.accent.with_alpha(alpha)});
    }
    // Painting runs from back to front: the hover fills and dividers go over this fill, then the
    // border, the glyphs and finally the number.
    painter.rect_filled(rect, tk::CornerRadius::same(5), fill);
    if (dec_enabled && (dec.hovered || dec.has_focus)) {
        stepper_hover(painter, dec_area, true, th.hover);
    }
    if (inc_enabled && (inc.hovered || inc.has_focus)) {
        stepper_hover(painter, inc_area, false, th.hover);
    }
    const tk::Stroke divider{1.0f, mix(fill, th.border, 0.32f)};
    painter.line_segment({dec_area.max.x, rect.min.y + 5.0f}, {dec_area.max.x, rect.max.y - 5.0f},
                         divider);
    painter.line_segment({inc_area.min.x, rect.min.y + 5.0f}, {inc_area.min.x, rect.max.y - 5.0f},
                         divider);
    painter.rect_stroke(rect, tk::CornerRadius::same(5), {1.0f, stroke});
    const auto glyph = [&](Icon icon, tk::Rect area, bool on, bool hovered) {
        tk::Color32 colour = hovered && on ? th.text : th.muted_text;
        if (!on) {
            colour = th.muted_text.multiply(0.35f);
        }
        const tk::Rect box = tk::Rect::from_center_size(area.center(), {12.5f, 12.5f});
        kestro_core::icons::paint_icon(icon, painter, box, colour);
    };
    glyph(Icon::Minus, dec_area, dec_enabled, dec.hovered);
    glyph(Icon::Plus, inc_area, inc_enabled, inc.hovered);

    // 6. The value.
    const bool was_editing = editing || (editor && ctx.focused_last_pass() == editor);
    const bool escape = was_editing && ctx.key_pressed(tk::Key::Escape);
    tk::Ui value_area =
        ui.new_child(tk::UiBuilder().with_id_salt("tavrin-tempo-controls").with_max_rect(center));
    if (!usable) {
        value_area.disable();
    }
    tk::DragValueOptions drag;
    drag.suffix = " BPM";
    drag.speed = 0.2 * step;
    drag.min = n.minimum;
    drag.max = n.maximum;
    drag.font = font;
    drag.text_color = enabled ? th.text : th.muted_text;
    // The control edits a copy, so value stays untouched until step 8 decides whether to accept
    // the result.
    uint32_t dragged = value;
    const tk::DragValueOutput out =
        tk::drag_value(value_area, value_id, dragged, center.size(), drag);
    ctx.memory().insert_temp(editor_key, out.editor_id);

    // 7. The hint while the value is not being typed.
    if (usable && !out.editing && !out.response.has_focus) {
        tk::on_hover_text(value_area, out.response, std::string(catalog.text("note.tempo_hint")));
    }

    // 8. Taking the control's value over; a drag whose button is already up is dropped.
    if (out.response.dragged() && !ctx.pointer().primary_down()) {
        tk::drop_drag_value_state(ctx, value_id);
    } else if (usable) {
        value = dragged;
    }

    // 9. Escape while typing keeps the value of the start of the pass.
    if (escape) {
        value = at_start;
    }

    // 10. The steppers' clicks.
    if (dec_enabled && dec.clicked()) {
        // The step is cast before it is negated, because negating the unsigned 4 would give
        // 4294967292. If 100 was typed in this pass, a click on minus gives 96.
        value = stepped(value, -static_cast<int64_t>(step), n.minimum, n.maximum);
    }
    if (inc_enabled && inc.clicked()) {
        value = stepped(value, step, n.minimum, n.maximum);
    }

    // 11, 12. A changed value sets the target.
    if (value != at_start) {
        // The conversion rounds, so writing an unchanged value back could shift the target; passes
        // without a change leave it alone.
        draft.target_bpm = target_for_tempo(n.starting, value, n.written_here);
    }

    // 13. The right-click menu.
    show_tempo_context_menu(ui, field.union_with(out.response), catalog, commands);
}

} // namespace tavrin::ui::workspace
