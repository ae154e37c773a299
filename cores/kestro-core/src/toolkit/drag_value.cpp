/*
 * Shows an integer that can be dragged or, after a click, typed, and writes the result back
 * through the caller's reference. What must survive between frames lives in the context's
 * temporary memory under the widget's id. A call first handles cancelling, then runs either the
 * text editor or the drag area, and finally paints the number and reports a change. Typed and
 * dragged numbers both pass through `written`, so they obey the same range and rounding.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "base_core/text.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::toolkit {

namespace {

// `text` has meaning only while `editing` is set; both ways out of editing clear the two together.
struct DragValueState {
    bool editing = false;
    std::string text;
    // The unrounded value while a drag runs.
    std::optional<double> dragged;
};

// Within the range and 0..4294967295, fractions cut toward zero.
uint32_t written(double value, const DragValueOptions& o) {
    // Ordering the bounds lets reversed options work, since `std::clamp` is undefined when low
    // exceeds high: min 10 and max 0 clamp to 0..10.
    double v = std::clamp(value, std::min(o.min, o.max), std::max(o.min, o.max));
    // Casting a double outside the target's range is undefined, so this second clamp must come
    // before the cast: -5 gives 0, 2.9 gives 2.
    v = std::clamp(v, 0.0, 4294967295.0);
    return static_cast<uint32_t>(std::trunc(v));
}

// The typed number, the suffix allowed after it; none when the text is not a number.
std::optional<double> typed_number(std::string_view text, std::string_view suffix) {
    text = base_core::trim_unicode_white_space(text);
    // Trimming the suffix too lets " ms" match both "250ms" and "250 ms".
    const std::string_view unit = base_core::trim_unicode_white_space(suffix);
    if (!unit.empty() && text.size() >= unit.size() &&
        text.substr(text.size() - unit.size()) == unit) {
        text = base_core::trim_unicode_white_space(text.substr(0, text.size() - unit.size()));
    }
    // `std::from_chars` does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must reach the end of the text, so "12abc" is refused; the finite test refuses "inf"
    // and "nan", which `from_chars` accepts.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

DragValueOutput drag_value(Ui& ui, Id id, uint32_t& value, Vec2 size, const DragValueOptions& o) {
    Context& ctx = ui.ctx();
    DragValueState& state =
        ctx.memory().get_temp_or_insert_with<DragValueState>(id, [] { return DragValueState{}; });
    DragValueOutput out;
    out.editor_id = id.with("editor");
    const Id editor = out.editor_id;
    const uint32_t before = value;
    const Rect rect = ui.allocate_space(size);
    const FontId font = o.font.value_or(ui.style().font(TextStyle::Body));
    const Color32 colour = o.text_color.value_or(ui.style().visuals.strong_text());

    // This must run before the editor branch, which takes lost focus as acceptance of the text.
    // With `editing` cleared, the same call goes on into the drag branch.
    if (state.editing &&
        (!ui.is_enabled() ||
         (ctx.has_focus(editor) && ctx.key_pressed(Key::Escape) && ctx.modifiers().is_none()))) {
        // Escape drops the typed text; the value stays.
        ctx.consume_key(Key::Escape);
        ctx.surrender_focus(editor);
        state.editing = false;
        state.text.clear();
    }

    if (state.editing) {
        Ui child = ui.new_child(UiBuilder()
                                    .with_id_salt("drag-value-editor")
                                    .with_max_rect(rect)
                                    .with_layout(Layout::left_to_right()));
        TextEditOptions edit;
        edit.font = font;
        edit.text_color = colour;
        edit.desired_width = rect.width();
        // Centres one row vertically: a 24 point high rect with a 16 point row gets a margin of 4.
        // A row taller than the rect gets 0.
        edit.margin = {4.0f, std::max(0.0f, (rect.height() - ctx.row_height(font)) / 2.0f)};
        TextEditOutput typed = text_edit(child, editor, state.text, edit);
        out.response = typed.response;
        // Changed means the value changed, not the typed text.
        out.response.changed_flag = false;
        if (!ctx.has_focus(editor)) {
            // Enter or a click elsewhere: the typed number is taken.
            if (const auto number = typed_number(state.text, o.suffix)) {
                value = written(*number, o);
            }
            state.editing = false;
            state.text.clear();
        }
    } else {
        // The drag area uses the widget's own id, while the editor has a derived one, so their
        // focus stays apart.
        Response r = ui.interact(rect, id, Sense::click_and_drag() | Sense::focusable());
        if (r.drag_started()) {
            state.dragged = static_cast<double>(value);
        }
        if (r.dragged() && state.dragged) {
            const double speed = o.speed * (ctx.modifiers().shift ? 0.1 : 1.0);
            // Screen y grows downward, so moving right or up raises the value. With speed 0.25, a
            // delta of (2, -1) adds 0.75: from 10 the drag holds 10.75 and writes 10, and the same
            // move again holds 11.5 and writes 11.
            const Vec2 delta = r.drag_delta();
            const double moved = *state.dragged + static_cast<double>(delta.x - delta.y) * speed;
            // Clamping the running value too means that turning back after overshooting a bound
            // takes effect at once.
            state.dragged = std::clamp(moved, std::min(o.min, o.max), std::max(o.min, o.max));
            value = written(*state.dragged, o);
        }
        if (r.drag_stopped() || !r.is_pointer_button_down_on) {
            state.dragged.reset();
        }
        if (r.clicked() && ui.is_enabled()) {
            state.editing = true;
            state.text = std::to_string(value);
            // Focus is requested along with the switch because the next call ends editing if the
            // editor lacks it.
            ctx.request_focus(editor);
            ctx.request_repaint();
        }
        if (r.hovered || r.dragged()) {
            ctx.set_cursor(CursorIcon::ResizeHorizontal);
        }
        out.response = r;
    }

    const std::string shown = std::to_string(value) + o.suffix;
    if (!state.editing) {
        ui.painter().text(rect.center(), Align2::center_center(), shown, font, colour);
    }
    out.editing = state.editing;
    // Compares whole numbers, so a drag that moves only the fraction reports no change.
    if (value != before) {
        out.response.mark_changed();
    }
    if (ctx.wants_widget_info(out.response)) {
        WidgetInfo info;
        info.type = WidgetType::DragValue;
        info.enabled = ui.is_enabled();
        info.current_text_value = shown;
        info.value = static_cast<double>(value);
        ctx.widget_info(out.response, std::move(info));
    }
    return out;
}

// Ends the running accumulation without touching an open editor. Later drag movement is ignored
// until a new drag start sets `dragged` again.
void drop_drag_value_state(Context& ctx, Id id) {
    if (auto* state = ctx.memory().get_temp_ptr<DragValueState>(id)) {
        state->dragged.reset();
    }
}

} // namespace kestro_core::toolkit
