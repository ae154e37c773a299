#pragma once

#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/widgets.hpp"

// A menu heading's keys and the opening of its menu or submenu.
namespace kestro_core::menu::behavior_menu {

// On an enabled, focused heading: Arrow Right on a submenu heading, Arrow Up or Arrow Down
// on a top-level heading set `open_request`. True when Arrow Up opened the menu (its last
// entry takes the focus).
bool heading_keys(toolkit::Ui& ui, const toolkit::Response& heading, bool is_submenu_heading,
                  bool& open_request);

// With `open_request` set: focuses the heading, then opens its menu (a submenu becomes the
// open child of the menu around the heading; a top-level heading opens its popup).
void set_submenu_open(toolkit::Ui& ui, const toolkit::Response& heading, bool is_submenu_heading,
                      toolkit::Id popup, bool open_request);

// How a top-level heading's popup is shown in this pass.
struct HeadingPopup {
    toolkit::Id popup_id;
    toolkit::PopupCloseBehavior close_behavior = toolkit::PopupCloseBehavior::CloseOnClick;
};

// The popup of a top-level heading: clicks are ignored in the pass that opens it (a
// primary click or the keyboard activation of the heading), `close_behavior` holds
// otherwise; the popup's layer is raised while it opens or is open.
HeadingPopup heading_popup(toolkit::Context& ctx, const toolkit::Response& heading,
                           toolkit::PopupCloseBehavior close_behavior);

} // namespace kestro_core::menu::behavior_menu
