/*
 * Draws separators and labels, and shows the floating parts of the interface: areas, popups and
 * tooltips. The label functions all end in label_galley, which allocates the space and paints the
 * text. Popups and tooltips are both built on Area::show, which places an area by the size
 * remembered from its last showing, runs the content, then stores the newly measured size. That
 * memory, the layer order and the tooltip state live in the Context's internals, so the order of
 * calls within a pass matters.
 */
#include "kestro_core/toolkit/widgets.hpp"

#include <algorithm>
#include <cmath>

#include "context_impl.hpp"

namespace kestro_core::toolkit {

namespace {

// Runs `add` inside `ui` with a margin, and paints a frame under what it covered.
void framed(Ui& ui, Vec2 margin, Color32 fill, Stroke stroke, CornerRadius rounding,
            const std::function<void(Ui&)>& add) {
    Painter painter = ui.painter();
    // The slot is taken before the content paints, which puts the frame beneath it, and is filled
    // afterwards, when the covered size is known.
    const ShapeSlot slot = painter.add_slot();
    UiBuilder b;
    Rect inner = ui.available_rect();
    inner.min = inner.min + margin;
    inner.max = inner.max - margin;
    b.max_rect = inner;
    Ui content = ui.new_child(b);
    add(content);
    const Rect covered = content.min_rect().expand2(margin);
    painter.set(slot, RectShape{covered, rounding, fill, stroke, StrokeKind::Inside});
    // The parent learns of the space only here, as the content ran in a child Ui with a cursor of
    // its own.
    ui.advance_cursor_after_rect(covered);
}

} // namespace

Response separator(Ui& ui) {
    constexpr float SPACE = 7.0f;
    const bool row = ui.layout().is_horizontal();
    // Across what the area covers so far (a menu has set its width), so that the line never
    // widens the area.
    const Vec2 size = row ? Vec2{SPACE, std::max(ui.min_rect().height(), 0.0f)}
                          : Vec2{std::max(ui.min_rect().width(), 0.0f), SPACE};
    const Response r = ui.allocate_exact_size(size, Sense::hover());
    if (ui.is_visible()) {
        const Stroke stroke = ui.style().visuals.noninteractive.bg_stroke;
        const Vec2 c = r.rect.center();
        if (row) {
            ui.painter().line_segment({c.x, r.rect.min.y}, {c.x, r.rect.max.y},
                                      {1.0f, stroke.color});
        } else {
            ui.painter().line_segment({r.rect.min.x, c.y}, {r.rect.max.x, c.y},
                                      {1.0f, stroke.color});
        }
    }
    return r;
}

Response label(Ui& ui, std::string_view text) {
    const Style& st = ui.style();
    // A row gives no width to wrap at, so its text stays on one line unless it holds line breaks;
    // in a column the text wraps at the width still free.
    const float wrap =
        ui.layout().is_horizontal() ? std::numeric_limits<float>::infinity() : ui.available_width();
    auto galley = ui.ctx().layout(LayoutJob::simple(std::string(text), st.font(TextStyle::Body),
                                                    st.visuals.strong_text(), wrap));
    Response r = label_galley(ui, std::move(galley));
    // Of the three label functions only this one reports itself to the context as a widget;
    // callers of label_job and label_galley have to do so themselves if they need it.
    WidgetInfo info;
    info.type = WidgetType::Label;
    info.enabled = ui.is_enabled();
    info.label = std::string(text);
    ui.ctx().widget_info(r, std::move(info));
    return r;
}

Response label_job(Ui& ui, LayoutJob job, Sense sense) {
    return label_galley(ui, ui.ctx().layout(std::move(job)), sense);
}

Response label_galley(Ui& ui, std::shared_ptr<const Galley> galley, Sense sense) {
    Response r = ui.allocate_exact_size(galley->size(), sense);
    // The galley's own rectangle need not start at zero, so its corner is taken off. With an
    // allocated left edge of 50 and a galley that starts at -20, the position is 70, and the text
    // begins at 50 again.
    const Vec2 pos = r.rect.min - galley->rect.min;
    ui.painter().galley(pos, std::move(galley));
    return r;
}

// Works in two placements: the first uses the size from the last showing, so that the content has
// somewhere to run, and the second uses the size just measured. The returned rectangle is the
// second one, while the content of this pass was laid out from the corner of the first.
AreaResponse Area::show(Context& ctx, const std::function<void(Ui&)>& add) const {
    auto& s = ctx.internals();
    const LayerId layer{order, id};
    auto it = s.areas.find(id);
    // An area not shown in the previous frame (nor earlier in this one) is new.
    const bool is_new = it == s.areas.end() || it->second.last_frame + 1 < s.frame_number;
    const bool sizing = is_new && sizing_pass_when_new;
    const Rect bounds = constrain_rect.value_or(ctx.screen_rect());
    const Vec2 size = it != s.areas.end() ? it->second.size : Vec2{};
    const Vec2 pivot_pos =
        fixed_pos.value_or(it != s.areas.end() ? it->second.pivot_pos : default_pos);
    // Moves the area back from the right and bottom edges first and from the left and top edges
    // last, so the top left corner wins when the area is too large. In bounds 0 to 100, a width of
    // 120 placed at 10 moves to -20, then to 0, and runs over on the right.
    const auto place = [&](Vec2 sz) {
        Rect r = pivot.anchor_size(pivot_pos, sz);
        if (constrain) {
            const Vec2 shift{std::max(0.0f, r.max.x - bounds.max.x),
                             std::max(0.0f, r.max.y - bounds.max.y)};
            r = r.translate(-shift);
            r = r.translate(
                {std::max(0.0f, bounds.min.x - r.min.x), std::max(0.0f, bounds.min.y - r.min.y)});
        }
        return r;
    };
    Rect rect = place(size);
    if (sizing) {
        s.sizing_layers.insert(id.value());
    }
    // Entered before the content runs and again after it with the measured rectangle. A sizing
    // pass is entered as not interactable, as its place is still provisional.
    s.layers[layer] = {rect, interactable && !sizing, s.pass_number};
    // A layer already in the order keeps its place, so showing an area again does not raise it.
    if (std::find(s.order.begin(), s.order.end(), layer) == s.order.end()) {
        s.order.push_back(layer);
    }
    const float width = max_width.value_or(std::max(bounds.max.x - rect.min.x, 0.0f));
    // The height is left open so that the content can be measured at its full length; only the
    // width is limited.
    const Rect max_rect{rect.min, {rect.min.x + width, std::numeric_limits<float>::infinity()}};
    Ui root(ctx, layer, id, max_rect, bounds);
    AreaResponse out;
    out.sizing_pass = sizing;
    UiBuilder b;
    b.id_salt = "content";
    b.max_rect = max_rect;
    if (sizing) {
        b.with_sizing_pass();
    }
    Ui content = root.new_child(b);
    // The area's own background response, under everything inside it.
    out.response = content.interact(Rect::from_min_size(rect.min, size), id, sense);
    add(content);
    const Rect covered = content.min_rect();
    // Measured from the area's corner and not from where the content begins, so a gap before the
    // content counts towards the size.
    const Vec2 measured{std::max(0.0f, covered.max.x - rect.min.x),
                        std::max(0.0f, covered.max.y - rect.min.y)};
    // Looked up afresh, because `it` is end() for an area never shown before; the index operator
    // creates the entry then.
    auto& state = s.areas[id];
    state.pivot_pos = pivot_pos;
    state.size = measured;
    state.interactable = interactable;
    state.last_frame = s.frame_number;
    rect = place(measured);
    s.layers[layer] = {rect, interactable && !sizing, s.pass_number};
    out.rect = rect;
    out.response.rect = rect;
    out.response.interact_rect = rect;
    if (sizing) {
        // The state stored above has this frame's number, so when the pass is repeated within the
        // frame the area no longer counts as new and is shown with its measured size.
        ctx.request_discard("a new area is measured before it shows");
    }
    return out;
}

namespace {

bool show_popup(Context& ctx, Id popup_id, Vec2 pos, Align2 pivot, std::optional<Rect> anchor,
                const PopupOptions& options, const std::function<void(Ui&)>& add) {
    // The result says whether the popup was open when the call began: a popup that closes during
    // this call still returns true, as its content has run.
    if (!ctx.is_popup_open(popup_id)) {
        return false;
    }
    auto& s = ctx.internals();
    Area area;
    area.id = popup_id;
    area.order = Order::Foreground;
    area.fixed_pos = pos;
    area.pivot = pivot;
    area.max_width = options.width;
    // The width option serves as both the largest and the smallest width, which keeps the popup
    // that wide even when its content is narrower.
    const AreaResponse shown = area.show(ctx, [&](Ui& ui) {
        if (options.width) {
            ui.set_min_width(*options.width);
        }
        add(ui);
    });
    // In the pass that opened the popup, the click that did so is still in the input and would
    // close it at once. The second test covers content that closed the popup itself.
    if (s.popup_opened_pass == s.pass_number || !ctx.is_popup_open(popup_id)) {
        return true;
    }
    const auto& p = ctx.pointer();
    // Clicks on the anchor never close the popup here, under either closing rule, which leaves
    // them to whatever handles the anchor. A popup without an anchor has no such exception.
    const bool on_anchor = anchor && p.pos && anchor->contains(*p.pos);
    const bool inside = p.pos && shown.rect.contains(*p.pos);
    bool close = false;
    if (options.close_on_escape && ctx.key_pressed(Key::Escape)) {
        close = true;
    }
    if (p.any_click()) {
        switch (options.close_behavior) {
        case PopupCloseBehavior::CloseOnClick:
            close = close || !on_anchor;
            break;
        case PopupCloseBehavior::CloseOnClickOutside:
            close = close || (!on_anchor && !inside);
            break;
        case PopupCloseBehavior::IgnoreClicks:
            break;
        }
    }
    if (close) {
        // close_popup() is not told which popup to close; the is_popup_open test above is what
        // ties the call to this one.
        ctx.close_popup();
        ctx.request_repaint();
    }
    return true;
}

} // namespace

bool popup_below(Ui& ui, Id popup_id, const Response& anchor, const PopupOptions& options,
                 const std::function<void(Ui&)>& add) {
    Context& ctx = ui.ctx();
    const Rect screen = ctx.screen_rect();
    Vec2 pos = anchor.rect.left_bottom();
    Align2 pivot = Align2::left_top();
    // The height is known only once the popup has been shown, so without a known rectangle it
    // opens below. On a screen from 0 to 600 with an anchor from 560 to 580 and a height of 100,
    // 680 is too low and 460 fits, so the popup's bottom goes to 560. If neither side has room it
    // stays below.
    if (const auto known = ctx.area_rect(popup_id)) {
        if (pos.y + known->height() > screen.max.y &&
            anchor.rect.min.y - known->height() >= screen.min.y) {
            pos = anchor.rect.left_top();
            pivot = Align2::left_bottom();
        }
    }
    return show_popup(ctx, popup_id, pos, pivot, anchor.interact_rect, options, add);
}

bool popup_at(Context& ctx, Id popup_id, Vec2 pos, const PopupOptions& options,
              const std::function<void(Ui&)>& add) {
    return show_popup(ctx, popup_id, pos, Align2::left_top(), std::nullopt, options, add);
}

void show_tooltip(Context& ctx, Id id, const std::function<void(Ui&)>& add) {
    auto& s = ctx.internals();
    const auto& p = ctx.pointer();
    // One tooltip at a time: while the flag is set, later callers are turned away, so the first to
    // ask wins. The flag is set before the content runs, which also stops a tooltip from within a
    // tooltip.
    if (s.tooltip_shown || !p.pos) {
        return;
    }
    s.tooltip_shown = true;
    const Style& st = ctx.style();
    Area area;
    area.id = id;
    area.order = Order::Tooltip;
    area.fixed_pos = *p.pos + Vec2{12.0f, 16.0f};
    area.interactable = false;
    area.max_width = st.spacing.tooltip_width;
    area.show(ctx, [&](Ui& ui) {
        framed(ui, st.spacing.window_margin, st.visuals.window_fill, st.visuals.window_stroke,
               st.visuals.menu_rounding, add);
    });
}

// Hands back the very reference it was given, so calls can be chained, but the result lives no
// longer than the response passed in.
const Response& on_hover_text(Ui& ui, const Response& response, std::string text) {
    Context& ctx = ui.ctx();
    auto& s = ctx.internals();
    if (!response.hovered || ctx.pointer().any_down()) {
        return response;
    }
    s.hover_text_seen = true;
    // The wait starts over when the pointer comes to another widget; for the same id the earlier
    // start time stays and the wait adds up over frames.
    if (!(s.hover_text.id == response.id)) {
        s.hover_text = {response.id, ctx.input_time()};
    }
    const double waited = ctx.input_time() - s.hover_text.since;
    const double delay = ctx.style().tooltip_delay;
    // The small tolerance lets a frame that lands a rounding error short of the delay show the
    // text instead of asking for one more tiny wait. The repaint is requested because a pointer at
    // rest brings no input to cause a frame.
    if (waited + 1e-9 < delay) {
        ctx.request_repaint_after(delay - waited);
        return response;
    }
    show_tooltip(ctx, response.id.with("hover-text"), [&](Ui& tip) { label(tip, text); });
    return response;
}

} // namespace kestro_core::toolkit
