#pragma once

#include <optional>
#include <string>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/input.hpp"

namespace kestro_core::toolkit {
class Ui;
struct Response;
} // namespace kestro_core::toolkit

// The row that draws every entry of every kit menu: a 16 px icon column (the entry's icon,
// or a check mark when it is checked), the label, and the shortcut at the far right. It
// lights up while hovered or focused, rings itself while focused, and registers in its
// menu's keyboard navigation.
namespace kestro_core::menu {

constexpr float ROW_HEIGHT = 28.0f;
constexpr float MIN_ROW_WIDTH = 200.0f;

struct MenuItem {
    std::string label;
    std::optional<toolkit::KeyboardShortcut> shortcut;
    bool enabled = true;
    // Shows the check mark instead of the icon, and reports the row as selected.
    bool checked = false;
    // Label, icon and check mark in the danger colour.
    bool danger = false;
    // Label, icon and check mark in orange, the hover fill amber.
    bool warning = false;
    icons::Icon icon = icons::Icon::None;
};

// The row: clicked by the pointer, or by Enter or Space while focused. A disabled item is
// drawn faded inside a disabled scope, registered as disabled and never clicked. Outside a
// menu the row works as a plain button and changes no menu's record.
toolkit::Response menu_row(MenuItem item, toolkit::Ui& ui);
// The row added as enabled or disabled by the item's flag.
toolkit::Response menu_item(MenuItem item, toolkit::Ui& ui);

} // namespace kestro_core::menu

namespace kestro_core::components::controls {

// The 13 x 18 px divider between groups of toolbar buttons: a 16 px line in the border
// colour at its centre.
toolkit::Response toolbar_separator(toolkit::Ui& ui);

} // namespace kestro_core::components::controls
