#include "kestro_core/menu/behavior_menu.hpp"

#include "kestro_core/menu/behavior_state.hpp"
#include "kestro_core/menu/keys.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::menu::behavior_menu {

using toolkit::Key;

bool heading_keys(toolkit::Ui& ui, const toolkit::Response& heading, bool is_submenu_heading,
                  bool& open_request) {
    if (!heading.enabled || !heading.has_focus) {
        return false;
    }
    toolkit::Context& ctx = ui.ctx();
    if (is_submenu_heading) {
        if (consume_key(ctx, Key::ArrowRight)) {
            open_request = true;
        }
        return false;
    }
    if (consume_key(ctx, Key::ArrowUp)) {
        open_request = true;
        return true;
    }
    if (consume_key(ctx, Key::ArrowDown)) {
        open_request = true;
    }
    return false;
}

void set_submenu_open(toolkit::Ui& ui, const toolkit::Response& heading, bool is_submenu_heading,
                      toolkit::Id popup, bool open_request) {
    if (!open_request) {
        return;
    }
    toolkit::Context& ctx = ui.ctx();
    behavior_state::focus_item(ctx, heading.id);
    if (is_submenu_heading) {
        const uint64_t pass = ctx.pass_number();
        behavior_state::mark_menu_shown(ctx, popup, pass);
        if (const auto parent = behavior_state::enclosing_menu(ui)) {
            behavior_state::set_open_submenu(ctx, *parent, pass, popup);
        }
    } else {
        ctx.open_popup(popup);
    }
}

HeadingPopup heading_popup(toolkit::Context& ctx, const toolkit::Response& heading,
                           toolkit::PopupCloseBehavior close_behavior) {
    HeadingPopup out{heading.id.with("popup"), close_behavior};
    const bool activated = heading.fake_primary_click || heading.clicked_by[0];
    if (activated) {
        out.close_behavior = toolkit::PopupCloseBehavior::IgnoreClicks;
    }
    if (activated || ctx.is_popup_open(out.popup_id)) {
        ctx.move_to_top({toolkit::Order::Foreground, out.popup_id});
    }
    return out;
}

} // namespace kestro_core::menu::behavior_menu
