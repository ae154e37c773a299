#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
struct Response;
} // namespace kestro_core::toolkit

// The keyboard navigation state of the kit's menus: one record per open menu, rebuilt
// every pass from the entries the menu draws; the bar's heading list; the open submenu of
// each menu; and the moves between entries, levels and the bar's menus.
namespace kestro_core::menu::behavior_state {

// The smallest width of a menu's rows.
constexpr float MIN_MENU_WIDTH = 232.0f;
// The tag that marks the area a menu draws its entries in; its value is the menu's popup
// Id.
constexpr const char* MENU_REGION_TAG = "kestro-menu-region";

// One focusable entry of a menu (or heading of a bar), in drawing order.
struct NavEntry {
    toolkit::Id id;
    bool enabled = false;
    bool operator==(const NavEntry&) const = default;
};

enum class PendingPick : uint8_t { First = 0, Last = 1, None = 2 };

// One open menu's record, kept across passes under its navigation Id.
struct MenuNavigation {
    std::vector<NavEntry> entries;
    // The pass whose entries the list holds; registrations of other passes are ignored.
    uint64_t pass_stamp = 0;
    // The menu bar of the menu's chain (null: none).
    toolkit::Id bar;
    float measured_width = 0.0f;
    float width = 0.0f;
    bool keyboard = false;
    bool returned = false;
    PendingPick pending_pick = PendingPick::None;
    bool operator==(const MenuNavigation&) const = default;

    // Registers the response's widget (its Id and enabled flag) while the record's list
    // belongs to `pass`.
    static void add_entry(toolkit::Context& ctx, toolkit::Id navigation_id, uint64_t pass,
                          const toolkit::Response& response);
    // Raises the measured width to `desired` while the record's list belongs to `pass` (a
    // measured width that is not a number is replaced).
    static void widen(toolkit::Context& ctx, toolkit::Id navigation_id, uint64_t pass,
                      float desired);
    // The menu opens from the keyboard: keyboard on, returned off, the pick to make.
    static void arm_keyboard_open(toolkit::Context& ctx, toolkit::Id navigation_id,
                                  PendingPick pick);
    // The focus went back to the heading: keyboard off, returned on.
    static void mark_returned(toolkit::Context& ctx, toolkit::Id navigation_id);
};

// A switch of the bar's open menu under the pointer, from `from`'s menu to `to`'s.
struct BarSwitch {
    toolkit::Id from;
    toolkit::Id to;
    // Made before the headings were drawn (else left for after drawing).
    bool before_drawing = false;
    // The pass it was decided in.
    uint64_t pass = 0;
    // Some widget had keyboard focus when it was made.
    bool had_focus = false;
    bool operator==(const BarSwitch&) const = default;
};

// Keyboard focus to give once the menu `popup` is open.
struct BarFocusRequest {
    toolkit::Id popup;
    toolkit::Id target;
    bool operator==(const BarFocusRequest&) const = default;
};

// One menu bar's record. This module writes only `heading_to_open`; the bar behaviour owns
// the rest.
struct MenuBarNavigation {
    std::vector<NavEntry> headings;
    // Where each heading of `headings` lay, in the same order.
    std::vector<toolkit::Rect> heading_rects;
    uint64_t pass_stamp = 0;
    // The heading whose menu opens in the next pass (null: none).
    toolkit::Id heading_to_open;
    std::optional<BarSwitch> open_switch;
    std::optional<BarFocusRequest> focus_request;
    // The pointer's last known position.
    std::optional<toolkit::Vec2> pointer;
    bool operator==(const MenuBarNavigation&) const = default;
};

// One menu level as the menu behaviours pass it around.
struct MenuLevel {
    toolkit::Id heading;
    toolkit::Id popup;
    // The popup Id of the menu holding the heading (null for a top-level menu).
    toolkit::Id parent;
    // Null when the menu is not under a bar.
    toolkit::Id bar;
    bool operator==(const MenuLevel&) const = default;
};

struct PickMode {
    enum class Kind : uint8_t { First, Last, Step } kind = Kind::First;
    bool backwards = false;
    static constexpr PickMode first() { return {Kind::First, false}; }
    static constexpr PickMode last() { return {Kind::Last, false}; }
    static constexpr PickMode step(bool backwards) { return {Kind::Step, backwards}; }
};

toolkit::Id navigation_id(toolkit::Id popup);
toolkit::Id bar_navigation_id(toolkit::Id bar);

std::optional<MenuNavigation> load_navigation(const toolkit::Context& ctx, toolkit::Id popup);
// The width of the menu's rows: the stored width, at least 232.
float menu_width(const toolkit::Context& ctx, toolkit::Id popup);
// The popup Id of the innermost menu region around the area, if any.
std::optional<toolkit::Id> enclosing_menu(const toolkit::Ui& ui);
// Registers the widget in the enclosing menu's record (nothing outside a menu).
void register_entry(const toolkit::Ui& ui, const toolkit::Response& response);

// The bar's heading list as it stood at the end of the previous pass.
std::optional<std::vector<NavEntry>> completed_bar_entries(const toolkit::Context& ctx,
                                                           toolkit::Id bar_navigation);
void store_completed_bar_entries(toolkit::Context& ctx, toolkit::Id bar_navigation,
                                 std::vector<NavEntry> headings);
// The top-level heading of the chain that the menu belongs to.
std::optional<toolkit::Id> root_heading(const toolkit::Context& ctx, toolkit::Id popup);
void set_bar_target(toolkit::Context& ctx, toolkit::Id bar_navigation, toolkit::Id heading);

// The open submenu inside a menu, with a one-pass staleness rule: a child counts only
// while both the menu and the child were shown in the previous pass or this one.
void mark_menu_shown(toolkit::Context& ctx, toolkit::Id popup, uint64_t pass);
void set_open_submenu(toolkit::Context& ctx, toolkit::Id popup, uint64_t pass,
                      std::optional<toolkit::Id> child);
void close_open_submenu(toolkit::Context& ctx, toolkit::Id popup, uint64_t pass);
std::optional<toolkit::Id> open_submenu_of(toolkit::Context& ctx, toolkit::Id popup, uint64_t pass);

// The enabled entry to focus: First, Last, or one step from `current` (wrapping; from no
// current entry or one that is not enabled, the first forwards and the last backwards).
// None when no entry is enabled.
std::optional<toolkit::Id> pick_item(std::span<const NavEntry> entries,
                                     std::optional<toolkit::Id> current, PickMode mode);
// Cancels any pending arrow-key focus move, focuses `id` and asks for a repaint.
void focus_item(toolkit::Context& ctx, toolkit::Id id);
// Keeps the menu and its chain of open submenus shown and on top (stops at a cycle).
void reopen_menu_chain(toolkit::Context& ctx, toolkit::Id popup);

// What a menu's content keeps from its record when it restarts it for this pass.
struct RestartedMenu {
    PendingPick pending_pick = PendingPick::None;
    // The width the pass starts with (at least 232).
    float start_width = MIN_MENU_WIDTH;
    bool operator==(const RestartedMenu&) const = default;
};
// Restarts the menu's record for the current pass (empty list, new stamp, the level's bar,
// keyboard mode kept only while the pointer stands still) and stores its root heading.
RestartedMenu restart_navigation(toolkit::Context& ctx, const MenuLevel& level);

// The navigation store.
// Arms a keyboard opening of the menu with this popup Id.
void store_navigation(toolkit::Context& ctx, toolkit::Id popup, PendingPick pick);
// Leaves the level: closes the submenu (or the top-level popup), marks the record
// returned and focuses the level's heading.
void return_to_heading(toolkit::Context& ctx, const MenuLevel& level);
// While the submenu's record is in keyboard mode and not returned, records it as the open
// child of the enclosing menu; not when its heading was activated other than by a primary
// click in this pass while its popup is open.
void sync_open_menu(const toolkit::Ui& ui, toolkit::Id submenu_popup,
                    bool activated_without_pointer, bool popup_open);
// Opens the neighbouring menu of the level's bar (disabled headings skipped, wrapping):
// closes the current heading's popup, names the found heading to open next and focuses it.
void step_bar_menu(toolkit::Context& ctx, const MenuLevel& level, bool backwards);

} // namespace kestro_core::menu::behavior_state
