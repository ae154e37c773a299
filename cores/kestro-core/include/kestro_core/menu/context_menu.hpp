#pragma once

#include <functional>
#include <optional>

#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/widgets.hpp"

// The kit's context menu: a menu that opens at the pointer on a secondary click or a long
// touch of a widget, stays in front of other layers while open, and closes on any later
// click.
namespace kestro_core::menu {

// How to show the context menu of one widget in this pass.
struct ContextMenuPopup {
    // The widget's Id with "popup".
    toolkit::Id popup_id;
    toolkit::PopupCloseBehavior close_behavior = toolkit::PopupCloseBehavior::CloseOnClick;
    // A secondary click or a long touch on the widget opens the popup at the pointer.
    bool opens = false;
    // A primary click on the widget closes it.
    bool closes = false;
    // Where the pointer is (the popup's top-left corner when it opens).
    std::optional<toolkit::Vec2> pointer;
};

// The popup of the widget's response: the opening click or touch never closes it in the
// same pass (clicks are ignored then), any other click does; the popup's layer is raised
// whenever it is open or being opened.
ContextMenuPopup context_menu_popup(toolkit::Context& ctx, const toolkit::Response& response);

// Shows the widget's context menu with `add` as its content; whether the content ran.
bool show_context_menu(toolkit::Context& ctx, const toolkit::Response& response,
                       const std::function<void(toolkit::Ui&)>& add);

} // namespace kestro_core::menu
