/*
 * Runs one pass of a search field: it settles the Escape key, lays out the box, runs the text
 * editor, then handles the clear button and the icon area. Escape comes before the editor because
 * the field decides itself whether the press clears the query, gives up the focus or belongs to an
 * input method. The frame is painted last, from the focus and text as they stand by then, but into
 * a slot reserved before the editor so that it stays behind the text. The query belongs to the
 * caller and is edited in place.
 */
#include "kestro_core/components/search_field/widget.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/focus.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/components/search_field/frame.hpp"
#include "kestro_core/components/text_edit/editor.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/memory.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::search_field {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr float DEFAULT_WIDTH = 280.0f;
constexpr float MIN_WIDTH = 72.0f;
constexpr float CLEAR_MIN_WIDTH = 52.0f;
constexpr float ICON_MIN_WIDTH = 64.0f;
constexpr float LEAD_WITH_ICON = 28.0f;
constexpr float LEAD_WITHOUT_ICON = 4.0f;
constexpr float MIN_INPUT = 24.0f;
constexpr float CLEAR_RESERVE = 28.0f;
constexpr float PLAIN_RESERVE = 8.0f;
constexpr float HINT_MARGIN = 12.0f;
constexpr float CLEAR_BOX = 20.0f;
constexpr float CLEAR_CENTER = 14.0f;
constexpr float CLEAR_DISC = 8.5f;
constexpr float CLEAR_RING = 1.25f;
constexpr float CLEAR_ICON = 12.0f;
constexpr float FOCUS_SECONDS = 0.14f;

struct Metrics {
    float height;
    float text_size;
    uint8_t radius;
};

// Sizes 1 to 3 are fixed. Any other value, 0 included, follows the density of the theme, and its
// two outcomes equal sizes 2 and 1.
Metrics metrics(uint8_t size, bool comfortable) {
    switch (size) {
    case 1:
        return {24.0f, 12.0f, 5};
    case 2:
        return {28.0f, 13.0f, 5};
    case 3:
        return {34.0f, 13.5f, 6};
    default:
        return comfortable ? Metrics{28.0f, 13.0f, 5} : Metrics{24.0f, 12.0f, 5};
    }
}

// Walks this pass's input-method events from the stored composition flag: a pre-edit
// sets it to whether it holds text, committed text clears it. Returns the activity (the
// stored flag was set or an input-method event arrived) and stores the new flag.
bool composition_activity(toolkit::Context& ctx, toolkit::Id id, bool focused) {
    // Without focus the flag stays false and is stored so, which means a composition cut off by
    // leaving the field is not remembered on return.
    bool flag = false;
    bool activity = false;
    if (focused) {
        flag = controls::load_flag(ctx, id).value_or(false);
        // Starting from the stored flag makes the pass that ends a composition count as activity
        // too, so an Escape that cancels the pre-edit does not also clear the query.
        activity = flag;
        for (const toolkit::Event& e : ctx.events()) {
            if (const auto* pre = std::get_if<toolkit::ImePreeditEvent>(&e)) {
                flag = !pre->text.empty();
                activity = true;
            } else if (flag && std::holds_alternative<toolkit::TextEvent>(e)) {
                flag = false;
                activity = true;
            }
        }
    }
    ctx.memory().insert_temp<bool>(id, flag);
    return activity;
}

} // namespace

float field_width(std::optional<float> requested, float available) {
    return components::controls::field_width(requested, available, DEFAULT_WIDTH, MIN_WIDTH);
}

// The input gets at least MIN_INPUT, even at the cost of the reserve. A field from 0 to 280 with
// reserve 28 gives 28 to 252. A field from 0 to 72 gives 28 to 52, because 72 - 28 = 44 would
// leave just 16 units.
Rect input_rect(Rect field, float reserve) {
    const float lead = field.width() >= ICON_MIN_WIDTH ? LEAD_WITH_ICON : LEAD_WITHOUT_ICON;
    const float left = std::min(field.min.x + lead, field.max.x - MIN_INPUT);
    const float right = std::min(field.max.x, std::max(left + MIN_INPUT, field.max.x - reserve));
    return Rect::from_min_max({left, field.min.y}, {right, field.max.y});
}

SearchFieldResponse show(toolkit::Ui& ui, const SearchFieldSpec& spec) {
    toolkit::Context& ctx = ui.ctx();
    const theme::Theme th = theme::current(ui);
    const Metrics m = metrics(spec.size, th.comfortable);
    const float w = field_width(spec.width, ui.available_width());
    const toolkit::Id field_id = ui.id().with_number(spec.id_salt);
    const toolkit::Id input_id = field_id.with("input");
    const bool enabled = ui.is_enabled();
    std::string& query = spec.query;
    // Copied before Escape, the editor or the clear button can touch the query, so the report at
    // the end can compare old and new text.
    const std::string before = query;
    const std::string_view accessible = spec.label.value_or(spec.placeholder);
    SearchFieldResponse out;

    // Focus that is about to leave does not count, so a field on its way out does not react to
    // Escape.
    const bool focused_at_entry =
        controls::holds_focus(ctx, input_id) && !controls::focus_leaving_input(ctx);
    const bool composing =
        composition_activity(ctx, input_id.with("ime-composition"), focused_at_entry);
    bool keep_focus_after_editor = false;
    if (focused_at_entry && enabled) {
        if (composing) {
            // Escape belongs to the input method: the field keeps the focus.
            if (ctx.key_pressed(toolkit::Key::Escape)) {
                ctx.request_focus(input_id);
                keep_focus_after_editor = true;
            }
        } else if (ctx.consume_key(toolkit::Key::Escape) > 0) {
            if (!query.empty()) {
                toolkit::clear_text_edit(ctx, input_id, query);
                ctx.request_focus(input_id);
                out.cleared = true;
            } else {
                ctx.surrender_focus(input_id);
            }
        }
    }

    const Rect field = ui.allocate_exact_size({w, m.height}, toolkit::Sense::hover()).rect;
    // Decided after Escape but before the editor, so the first typed character brings the button
    // in the next pass. The layout and the button below must use this same value, or the text
    // could run under the button.
    const bool show_clear = !query.empty() && w >= CLEAR_MIN_WIDTH;
    float reserve = PLAIN_RESERVE;
    if (show_clear) {
        reserve = CLEAR_RESERVE;
    } else if (spec.shortcut_hint) {
        // The clear button takes precedence over the hint, so room for the hint is set aside just
        // when no button shows.
        reserve = components::controls::key_hint_width(ctx, *spec.shortcut_hint) + HINT_MARGIN;
    }
    const Rect input = input_rect(field, reserve);
    toolkit::Painter painter = ui.painter();
    // The slot must be added before the editor paints. paint_frame fills it at the end, once focus
    // and text are settled.
    const toolkit::ShapeSlot slot = painter.add_slot();

    {
        toolkit::Ui edit =
            ui.new_child(toolkit::UiBuilder().with_id_salt("edit").with_max_rect(input).with_layout(
                toolkit::Layout::top_down()));
        out.response =
            show_editor(edit, query, spec.placeholder, field_id, m.text_size, input, th.muted_text);
    }
    // The editor has seen the Escape meant for the input method and may have let go of the focus.
    // Asking again restores it, and the response is corrected so the caller does not take it for a
    // lost focus.
    if (keep_focus_after_editor) {
        ctx.request_focus(input_id);
        out.response.has_focus = true;
        out.response.lost_focus = false;
    }

    if (show_clear) {
        const Rect box = Rect::from_center_size({field.max.x - CLEAR_CENTER, field.center().y},
                                                {CLEAR_BOX, CLEAR_BOX});
        const toolkit::Response clear =
            ui.interact(box, field_id.with("clear"), toolkit::Sense::click_focusable());
        components::controls::report_button(ui, clear, spec.clear_label);
        // The click lands on the button, so the focus is handed back to the input for further
        // typing. The editor has already run with the old text in this pass, hence the repaint.
        if (clear.clicked() && enabled) {
            toolkit::clear_text_edit(ctx, input_id, query);
            ctx.request_focus(input_id);
            ctx.request_repaint();
            out.cleared = true;
        }
        // Being scrolled out of view skips the painting alone; the button is still registered and
        // reported above.
        if (ui.clip_rect().intersects(box)) {
            const toolkit::Vec2 c = box.center();
            if (clear.hovered || clear.has_focus) {
                painter.circle_filled(c, CLEAR_DISC, th.hover);
            }
            if (clear.has_focus) {
                painter.circle_stroke(c, CLEAR_DISC, {CLEAR_RING, th.accent});
            }
            icons::paint_icon(icons::Icon::Cross, painter,
                              Rect::from_center_size(c, {CLEAR_ICON, CLEAR_ICON}),
                              clear.hovered ? th.text : th.muted_text);
        }
        toolkit::on_hover_text(ui, clear, std::string(spec.clear_label));
    }

    // The strip left of the input, where the icon sits, belongs to no editor, so a click there is
    // passed on as focus for the input.
    const Rect lead = Rect::from_min_max(field.min, {input.min.x, field.max.y});
    if (lead.width() > 0.0f) {
        const toolkit::Response r =
            ui.interact(lead, field_id.with("lead"), toolkit::Sense::click());
        if (r.clicked() && enabled) {
            ctx.request_focus(input_id);
        }
    }

    if (ui.clip_rect().intersects(field)) {
        // Read afresh, because Escape, the editor, the clear button and the icon area can each
        // have moved the focus since entry.
        const bool focused = ctx.has_focus(input_id);
        const float t = animation::transition(
            ctx, field_id.with("focus"), focused ? 1.0f : 0.0f, FOCUS_SECONDS,
            animation::TransitionCurve::EaseOutCubic, th.reduced_motion, true);
        paint_frame(ui, {field, m.radius, th, focused, t, slot, w >= ICON_MIN_WIDTH, !query.empty(),
                         w, spec.shortcut_hint});
    }

    // Clearing happens outside the editor, so its response would not tell the caller that the text
    // changed.
    if (out.cleared) {
        out.response.mark_changed();
    }
    components::search_field::text_widget_info(ctx, out.response, enabled, accessible, query,
                                               before, spec.placeholder);
    // Set after the last step that can move the focus, so a field that gave it up in this pass
    // sets no filter.
    if (enabled && ctx.has_focus(input_id)) {
        ctx.set_focus_lock_filter(input_id, {false, true, true, true});
    }
    static const controls::FieldStatus no_status;
    controls::publish_text_field_info(ctx, {input_id, accessible, no_status});
    return out;
}

} // namespace kestro_core::search_field
