/*
 * Keeps the state that menus carry from one pass to the next, and the operations on it. It lives
 * in the context's temporary memory under ids derived from a popup or bar id, so callers with the
 * same id share a record. A shown menu restarts its record, its rows then register in it, and a
 * pass stamp shuts out registrations meant for another pass. Open submenus form a chain in which
 * each parent names its child, and a link breaks once either side goes unshown for a full pass. A
 * step along the bar is left as a request that the target heading takes up when it draws.
 */
#include "kestro_core/menu/behavior_state.hpp"

#include <algorithm>
#include <cmath>

#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::menu::behavior_state {

namespace {

using toolkit::Context;
using toolkit::Id;

// A menu's open child and the last pass it was shown in.
struct OpenChild {
    std::optional<Id> child;
    // Once the entry exists, only mark_menu_shown advances this, so merely reading it does not
    // keep a menu alive.
    uint64_t last_shown = 0;
};

// The root heading of a menu's chain, stored under its own type.
struct RootHeading {
    // A null id is read as having no root.
    Id heading;
};

// The completed heading list of a bar, stored under its own type.
struct CompletedBar {
    std::vector<NavEntry> headings;
};

Id open_child_id(Id popup) {
    return popup.with("kestro-menu-open-child");
}

// The menu's open-child entry after the staleness rule; the stored entry keeps its
// last-shown pass.
OpenChild& read_open_child(Context& ctx, Id popup, uint64_t pass) {
    OpenChild& entry = ctx.memory().get_temp_or_insert_with<OpenChild>(open_child_id(popup), [&] {
        return OpenChild{std::nullopt, pass};
    });
    // A menu last shown in pass 4 keeps its child in pass 5, since 5 < 5 is false, and loses it in
    // pass 6.
    if (entry.last_shown + 1 < pass) {
        entry.child.reset();
    } else if (entry.child) {
        const OpenChild* child = ctx.memory().get_temp_ptr<OpenChild>(open_child_id(*entry.child));
        // The child needs an entry of its own that is just as recent, so a submenu that is no
        // longer drawn stops counting as open.
        if (child == nullptr || child->last_shown + 1 < pass) {
            entry.child.reset();
        }
    }
    return entry;
}

MenuNavigation* record(Context& ctx, Id navigation) {
    return ctx.memory().get_temp_ptr<MenuNavigation>(navigation);
}

// For callers that may write before the menu has ever been shown; record() returns null in that
// case.
MenuNavigation& record_or_default(Context& ctx, Id navigation) {
    return ctx.memory().get_temp_or_insert_with<MenuNavigation>(navigation,
                                                                [] { return MenuNavigation{}; });
}

} // namespace

Id navigation_id(Id popup) {
    return popup.with("kestro-menu-navigation");
}

Id bar_navigation_id(Id bar) {
    return bar.with("kestro-menu-bar-navigation");
}

void MenuNavigation::add_entry(Context& ctx, Id navigation, uint64_t pass,
                               const toolkit::Response& response) {
    MenuNavigation* nav = record(ctx, navigation);
    // Only a menu restarted in this pass takes entries; otherwise they would mix with the list of
    // an earlier one.
    if (nav == nullptr || nav->pass_stamp != pass) {
        return;
    }
    auto it = std::find_if(nav->entries.begin(), nav->entries.end(),
                           [&](const NavEntry& e) { return e.id == response.id; });
    // An entry registered twice keeps its first place in the order and takes the latest enabled
    // state.
    if (it != nav->entries.end()) {
        it->enabled = response.enabled;
    } else {
        nav->entries.push_back({response.id, response.enabled});
    }
}

void MenuNavigation::widen(Context& ctx, Id navigation, uint64_t pass, float desired) {
    MenuNavigation* nav = record(ctx, navigation);
    if (nav == nullptr || nav->pass_stamp != pass) {
        return;
    }
    // NaN needs its own case, because std::max with NaN as its first argument returns NaN and the
    // width could not recover.
    nav->measured_width =
        std::isnan(nav->measured_width) ? desired : std::max(nav->measured_width, desired);
}

void MenuNavigation::arm_keyboard_open(Context& ctx, Id navigation, PendingPick pick) {
    MenuNavigation& nav = record_or_default(ctx, navigation);
    nav.keyboard = true;
    // A flag left from an earlier return would keep sync_open_menu from linking the submenu to its
    // parent.
    nav.returned = false;
    nav.pending_pick = pick;
}

// Notes that the user went back to the heading. Together the two flags stop sync_open_menu from
// opening the submenu again until the record is restarted or armed.
void MenuNavigation::mark_returned(Context& ctx, Id navigation) {
    MenuNavigation& nav = record_or_default(ctx, navigation);
    nav.keyboard = false;
    nav.returned = true;
}

// Hands out a copy, so changes to it do not reach the stored record.
std::optional<MenuNavigation> load_navigation(const Context& ctx, Id popup) {
    return ctx.memory().get_temp<MenuNavigation>(navigation_id(popup));
}

float menu_width(const Context& ctx, Id popup) {
    const MenuNavigation* nav = ctx.memory().get_temp_ptr<MenuNavigation>(navigation_id(popup));
    // A menu without a record and one with a smaller stored width both get the minimum.
    return nav != nullptr && nav->width > MIN_MENU_WIDTH ? nav->width : MIN_MENU_WIDTH;
}

// Relies on the tag that show_menu_content puts around its rows; a Ui outside such a region has no
// enclosing menu.
std::optional<Id> enclosing_menu(const toolkit::Ui& ui) {
    const Id* popup = ui.tag<Id>(MENU_REGION_TAG);
    return popup != nullptr ? std::optional<Id>(*popup) : std::nullopt;
}

void register_entry(const toolkit::Ui& ui, const toolkit::Response& response) {
    if (const auto popup = enclosing_menu(ui)) {
        MenuNavigation::add_entry(ui.ctx(), navigation_id(*popup), ui.ctx().pass_number(),
                                  response);
    }
}

// No value means that the bar has not finished a pass yet, which differs from a finished bar with
// an empty list.
std::optional<std::vector<NavEntry>> completed_bar_entries(const Context& ctx, Id bar_navigation) {
    const CompletedBar* bar =
        ctx.memory().get_temp_ptr<CompletedBar>(bar_navigation.with("complete"));
    return bar != nullptr ? std::optional(bar->headings) : std::nullopt;
}

void store_completed_bar_entries(Context& ctx, Id bar_navigation, std::vector<NavEntry> headings) {
    ctx.memory().insert_temp(bar_navigation.with("complete"), CompletedBar{std::move(headings)});
}

std::optional<Id> root_heading(const Context& ctx, Id popup) {
    const RootHeading* root =
        ctx.memory().get_temp_ptr<RootHeading>(navigation_id(popup).with("root-heading"));
    return root != nullptr && !root->heading.is_null() ? std::optional(root->heading)
                                                       : std::nullopt;
}

// Leaves a request that show_menu takes up and clears when the heading draws. A heading still to
// be drawn in this pass gets it at once, one already drawn only in the next pass.
void set_bar_target(Context& ctx, Id bar_navigation, Id heading) {
    ctx.memory()
        .get_temp_or_insert_with<MenuBarNavigation>(bar_navigation,
                                                    [] { return MenuBarNavigation{}; })
        .heading_to_open = heading;
}

void mark_menu_shown(Context& ctx, Id popup, uint64_t pass) {
    // The read still sees the old stamp, so the child of a menu unseen for too long is dropped
    // before the new stamp could revive it.
    read_open_child(ctx, popup, pass).last_shown = pass;
}

void set_open_submenu(Context& ctx, Id popup, uint64_t pass, std::optional<Id> child) {
    // A menu has at most one open child, so a new one replaces the one before, and nullopt closes
    // it.
    read_open_child(ctx, popup, pass).child = child;
}

void close_open_submenu(Context& ctx, Id popup, uint64_t pass) {
    set_open_submenu(ctx, popup, pass, std::nullopt);
}

std::optional<Id> open_submenu_of(Context& ctx, Id popup, uint64_t pass) {
    return read_open_child(ctx, popup, pass).child;
}

std::optional<Id> pick_item(std::span<const NavEntry> entries, std::optional<Id> current,
                            PickMode mode) {
    // Steps count enabled entries only, which is how disabled ones are skipped.
    std::vector<Id> enabled;
    enabled.reserve(4);
    for (const NavEntry& e : entries) {
        if (e.enabled) {
            enabled.push_back(e.id);
        }
    }
    if (enabled.empty()) {
        return std::nullopt;
    }
    switch (mode.kind) {
    case PickMode::Kind::First:
        return enabled.front();
    case PickMode::Kind::Last:
        return enabled.back();
    case PickMode::Kind::Step:
        break;
    }
    const std::size_t n = enabled.size();
    if (current && !current->is_null()) {
        auto it = std::find(enabled.begin(), enabled.end(), *current);
        if (it != enabled.end()) {
            const std::size_t p = static_cast<std::size_t>(it - enabled.begin());
            // Adding n before subtracting keeps the unsigned index from wrapping below zero. With
            // n = 3, a step back from 0 gives (0 + 3 - 1) % 3 = 2, and a step forward from 2 gives
            // 0.
            return enabled[mode.backwards ? (p + n - 1) % n : (p + 1) % n];
        }
    }
    // Reached when nothing is current or the current item is disabled or not in the list, as with
    // a heading: Down then starts at the first entry, Up at the last.
    return mode.backwards ? enabled.back() : enabled.front();
}

void focus_item(Context& ctx, Id id) {
    // A focus move already under way in the toolkit is dropped first, or it could carry the focus
    // away from id.
    ctx.cancel_focus_move();
    ctx.request_focus(id);
    ctx.request_repaint();
}

void reopen_menu_chain(Context& ctx, Id popup) {
    const uint64_t pass = ctx.pass_number();
    std::vector<Id> visited;
    std::optional<Id> next = popup;
    // The visited list ends the walk if the child links form a loop.
    while (next && std::find(visited.begin(), visited.end(), *next) == visited.end()) {
        visited.push_back(*next);
        mark_menu_shown(ctx, *next, pass);
        // Parents are raised before their children, so each submenu ends up above the menu it
        // belongs to.
        ctx.move_to_top({toolkit::Order::Foreground, *next});
        next = open_submenu_of(ctx, *next, pass);
    }
}

RestartedMenu restart_navigation(Context& ctx, const MenuLevel& level) {
    const Id navigation = navigation_id(level.popup);
    MenuNavigation& nav = record_or_default(ctx, navigation);
    // Saved before the resets below. The caller must now use the pick or store it again, as the
    // record no longer holds it.
    const RestartedMenu kept{nav.pending_pick, std::max(nav.width, MIN_MENU_WIDTH)};
    const toolkit::Vec2 moved = ctx.pointer().delta;
    nav.entries.clear();
    nav.pass_stamp = ctx.pass_number();
    nav.bar = level.bar;
    // Measuring starts from zero in each pass, so the menu can also become narrower when its
    // widest row goes away.
    nav.measured_width = 0.0f;
    // Any pointer movement ends keyboard mode; with the pointer at rest the mode carries over.
    nav.keyboard = nav.keyboard && moved.x == 0.0f && moved.y == 0.0f;
    nav.returned = false;
    nav.pending_pick = PendingPick::None;
    Id root = level.heading;
    if (!level.parent.is_null()) {
        // Each submenu copies the root from its parent, so a menu three levels deep still knows
        // its bar heading. This needs the parent to have stored its root first.
        root = root_heading(ctx, level.parent).value_or(level.heading);
    }
    ctx.memory().insert_temp(navigation.with("root-heading"), RootHeading{root});
    return kept;
}

void store_navigation(Context& ctx, Id popup, PendingPick pick) {
    MenuNavigation::arm_keyboard_open(ctx, navigation_id(popup), pick);
}

void return_to_heading(Context& ctx, const MenuLevel& level) {
    // A submenu is closed by clearing the parent's link to it, a top-level menu by closing the
    // popup itself.
    if (!level.parent.is_null()) {
        close_open_submenu(ctx, level.parent, ctx.pass_number());
    } else if (ctx.is_popup_open(level.popup)) {
        ctx.close_popup();
    }
    MenuNavigation::mark_returned(ctx, navigation_id(level.popup));
    focus_item(ctx, level.heading);
}

void sync_open_menu(const toolkit::Ui& ui, Id submenu_popup, bool activated_without_pointer,
                    bool popup_open) {
    const std::optional<MenuNavigation> nav = load_navigation(ui.ctx(), submenu_popup);
    // Only a menu in keyboard mode is linked to its parent again. One just left with Escape or
    // Left is marked as returned and stays closed.
    if (!nav || (activated_without_pointer && popup_open) || !nav->keyboard || nav->returned) {
        return;
    }
    if (const auto parent = enclosing_menu(ui)) {
        set_open_submenu(ui.ctx(), *parent, ui.ctx().pass_number(), submenu_popup);
    }
}

void step_bar_menu(Context& ctx, const MenuLevel& level, bool backwards) {
    if (level.bar.is_null()) {
        return;
    }
    const Id bar_nav = bar_navigation_id(level.bar);
    std::vector<NavEntry> candidates;
    // The completed list is preferred because the bar may still be drawing, with only some
    // headings in its own record. That partial list serves only until the bar has completed a
    // pass.
    if (auto completed = completed_bar_entries(ctx, bar_nav)) {
        candidates = std::move(*completed);
    } else if (const auto* bar = ctx.memory().get_temp_ptr<MenuBarNavigation>(bar_nav)) {
        candidates = bar->headings;
    }
    // The step starts at the heading in the bar, which for a submenu is the root of its chain and
    // not its own heading.
    Id current = level.heading;
    if (!level.parent.is_null()) {
        current = root_heading(ctx, level.parent).value_or(level.heading);
    }
    const std::optional<Id> target = pick_item(candidates, current, PickMode::step(backwards));
    if (!target) {
        return;
    }
    // The id is built in the same way as in show_menu, so this finds the top-level popup even from
    // a deep submenu.
    if (ctx.is_popup_open(current.with("popup"))) {
        ctx.close_popup();
    }
    // The target's menu is not opened here; its heading does that when it draws, and focus_item
    // asks for the repaint that an already drawn heading needs.
    set_bar_target(ctx, bar_nav, *target);
    focus_item(ctx, *target);
}

} // namespace kestro_core::menu::behavior_state
