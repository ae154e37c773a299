#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "kestro_core/menu/behavior_state.hpp"
#include "kestro_core/theme/style_set.hpp"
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

// A heading's or entry's interaction state.
enum class EntryState : uint8_t { Idle = 0, Highlighted = 1, Pressed = 2 };

// Pressed while the pointer holds it down; highlighted while hovered, focused or `open`;
// idle otherwise (and always when disabled).
EntryState entry_state(const toolkit::Response& response, bool open);

// The frame of a menu popup: fill, 1 px outline, corner radius, margin and shadow.
struct MenuPopupFrame {
    toolkit::Color32 fill;
    toolkit::Stroke stroke;
    float corner_radius = 10.0f;
    float margin = 6.0f;
    theme::Shadow shadow;
    bool operator==(const MenuPopupFrame&) const = default;
};

// Changes a style in place.
using StyleCallback = std::shared_ptr<const std::function<void(toolkit::Style&)>>;

// The look of a menu bar's headings and popups, attached to the bar's area.
struct MenuConfig {
    StyleCallback bar_style;
    StyleCallback popup_style;
    MenuPopupFrame frame;
    // Heading fills: hovered and open (idle headings are transparent); the open heading's
    // outline.
    toolkit::Color32 heading_hover;
    toolkit::Color32 heading_open;
    toolkit::Stroke heading_open_stroke;
    toolkit::Color32 heading_text;
    toolkit::Color32 focus_ring;
};

// The area tag that carries the bar's `MenuConfig`.
constexpr const char* MENU_CONFIG_TAG = "kestro-menu-config";
// The area tag that carries the bar's Id.
constexpr const char* MENU_BAR_TAG = "kestro-menu-bar";

// The content of an open menu: its popup's area and its level.
using MenuContent = std::function<void(toolkit::Ui&, const behavior_state::MenuLevel&)>;

// The area's style changed by a style callback (the area's own when there is none).
std::shared_ptr<const toolkit::Style> styled(const toolkit::Ui& ui, const StyleCallback& callback);

// Runs `add` inside a menu popup frame: the shadow, the fill and outline, then the content
// inside the margin.
void popup_frame(toolkit::Ui& ui, const MenuPopupFrame& frame,
                 const std::function<void(toolkit::Ui&)>& add);

// One heading of a menu bar and its popup (the heading's Id is the bar area's next
// automatic Id, its popup's Id that Id with "popup"): a click toggles the menu, Arrow Down
// or Up on the focused heading opens it, the bar's heading to open opens it; while open,
// `content` runs in the popup below the heading. Must run inside `behavior_bar::show_bar`.
toolkit::Response show_menu(toolkit::Ui& bar, std::string_view heading, const MenuContent& content);

} // namespace kestro_core::menu::behavior_menu
