/*
 * Opens, closes and shows a popup menu for a widget, driven by that widget's response. One
 * function turns the response into a plan (popup id, whether to open or close, close behaviour,
 * pointer position) and raises the popup's layer; the other acts on the plan, keeps the opening
 * position in the context's temporary memory and draws the popup there. The popup and anchor ids
 * derive from the response's id, so that id must stay the same from pass to pass.
 */
#include "kestro_core/menu/context_menu.hpp"

#include <algorithm>

#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/memory.hpp"

namespace kestro_core::menu {

namespace {

using toolkit::PopupCloseBehavior;

// Where the open context menu was opened, kept while it is open.
struct ContextMenuAnchor {
    toolkit::Vec2 pos;
};

} // namespace

ContextMenuPopup context_menu_popup(toolkit::Context& ctx, const toolkit::Response& response) {
    ContextMenuPopup out;
    out.popup_id = response.id.with("popup");
    const toolkit::LayerId layer{toolkit::Order::Foreground, out.popup_id};
    const bool open = ctx.is_popup_open(out.popup_id);
    const bool secondary = response.secondary_clicked();
    const bool any_click = std::any_of(response.clicked_by.begin(), response.clicked_by.end(),
                                       [](bool b) { return b; });
    if (response.long_touched) {
        ctx.move_to_top(layer);
        out.close_behavior = PopupCloseBehavior::IgnoreClicks;
    } else if (any_click) {
        if (secondary || open) {
            ctx.move_to_top(layer);
        }
        // The click that opens the menu must not also count as one that closes it, so a secondary
        // click asks for IgnoreClicks.
        out.close_behavior =
            secondary ? PopupCloseBehavior::IgnoreClicks : PopupCloseBehavior::CloseOnClick;
    } else {
        if (open) {
            ctx.move_to_top(layer);
        }
        out.close_behavior = PopupCloseBehavior::CloseOnClick;
    }
    out.opens = secondary || response.long_touched;
    // May be set while the popup is shut; show_context_menu checks is_popup_open before it closes
    // anything.
    out.closes = response.clicked_by[0];
    out.pointer = response.interact_pointer_pos ? response.interact_pointer_pos : ctx.pointer().pos;
    return out;
}

bool show_context_menu(toolkit::Context& ctx, const toolkit::Response& response,
                       const std::function<void(toolkit::Ui&)>& add) {
    const ContextMenuPopup popup = context_menu_popup(ctx, response);
    const toolkit::Id anchor_id = popup.popup_id.with("anchor");
    // Opening is tested first, so it wins when a response asks for both. Each opening overwrites
    // the anchor, which moves an open menu to the new pointer position.
    if (popup.opens && popup.pointer) {
        ctx.memory().insert_temp(anchor_id, ContextMenuAnchor{*popup.pointer});
        ctx.open_popup(popup.popup_id);
    } else if (popup.closes && ctx.is_popup_open(popup.popup_id)) {
        ctx.close_popup();
    }
    const auto anchor = ctx.memory().get_temp<ContextMenuAnchor>(anchor_id);
    // Without an anchor, as before the first opening, there is no position to draw at.
    if (!anchor) {
        return false;
    }
    toolkit::PopupOptions options;
    options.close_behavior = popup.close_behavior;
    return toolkit::popup_at(ctx, popup.popup_id, anchor->pos, options, add);
}

} // namespace kestro_core::menu
