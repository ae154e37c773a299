#pragma once

#include <functional>
#include <span>

#include "kestro_core/menu/behavior_menu.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// A menu bar: its headings in a row, the open menu following the pointer from heading to
// heading, and Arrow Left and Right between focused headings.
namespace kestro_core::menu::behavior_bar {

// Why a pass is thrown away when a pointer switch lands on a heading that turned disabled.
constexpr const char* DISABLED_TARGET_REASON = "menu hover target became disabled this pass";
// Why a pass is thrown away when a menu opened by a pointer switch is first measured.
constexpr const char* MEASURE_HOVERED_REASON = "measure the newly hovered menu";

// A menu of the bar: draws its heading (through `behavior_menu::show_menu`) in the bar's area.
using BarMenu = std::function<void(toolkit::Ui&)>;

// The bar in `ui` (whose Id names the bar), with `config` as the look of its headings and
// popups and `menus` drawn left to right.
void show_bar(toolkit::Ui& ui, const behavior_menu::MenuConfig& config,
              std::span<const BarMenu> menus);

// Whether the bar `bar` switched to `heading`'s menu under the pointer before drawing, in
// this pass.
bool switched_before_drawing(const toolkit::Context& ctx, toolkit::Id bar, toolkit::Id heading);

} // namespace kestro_core::menu::behavior_bar
