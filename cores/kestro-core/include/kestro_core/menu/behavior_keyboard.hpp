#pragma once

#include <functional>

#include "kestro_core/menu/behavior_state.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// The content of an open menu: its record restarted for the pass, its rows drawn in a
// menu region at least as wide as the menu, then its keys (Escape, Home, End, the arrows)
// and the width that lines its rows up.
namespace kestro_core::menu::behavior_keyboard {

// Runs `rows` as the content of the menu `level` inside the popup's area `ui`.
void show_menu_content(toolkit::Ui& ui, const behavior_state::MenuLevel& level,
                       const std::function<void(toolkit::Ui&)>& rows);

} // namespace kestro_core::menu::behavior_keyboard
