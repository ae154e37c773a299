/*
 * Shows the content of an open menu and applies the keyboard to its entries. The navigation record
 * is restarted first, the rows then register themselves in it, and only after that can a key or a
 * waiting pick choose among them. The first or last entry may have been requested before the menu
 * was ready, so that pick is carried from pass to pass until it can be used. At the end the
 * measured row width is compared with the width the pass started with, and a real difference leads
 * to another pass.
 */
#include "kestro_core/menu/behavior_keyboard.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "kestro_core/components/controls/keys.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::menu::behavior_keyboard {

namespace {

using behavior_state::MenuLevel;
using behavior_state::MenuNavigation;
using behavior_state::PendingPick;
using behavior_state::PickMode;
using toolkit::Context;
using toolkit::Key;

// The move the keys ask for in this pass, when they ask for one.
std::optional<PickMode> key_move(Context& ctx, const MenuLevel& level) {
    // The keys are tried in a fixed order and the first one pressed ends the search, so a pass
    // makes at most one move.
    if (ctx.key_pressed(Key::Home) && consume_key(ctx, Key::Home)) {
        return PickMode::first();
    }
    if (ctx.key_pressed(Key::End) && consume_key(ctx, Key::End)) {
        return PickMode::last();
    }
    if (ctx.key_pressed(Key::ArrowUp) && consume_key(ctx, Key::ArrowUp)) {
        return PickMode::step(true);
    }
    if (ctx.key_pressed(Key::ArrowDown) && consume_key(ctx, Key::ArrowDown)) {
        return PickMode::step(false);
    }
    if (ctx.key_pressed(Key::ArrowLeft) && consume_key(ctx, Key::ArrowLeft)) {
        // Drops the toolkit's own focus move for this arrow, which would compete with the focus
        // set below. In a submenu Left closes it; in a top-level menu it steps to the previous bar
        // menu.
        ctx.cancel_focus_move();
        if (!level.parent.is_null()) {
            behavior_state::return_to_heading(ctx, level);
        } else {
            behavior_state::step_bar_menu(ctx, level, true);
        }
        // The focus has already been dealt with, so no pick among this menu's entries may follow.
        return std::nullopt;
    }
    if (ctx.key_pressed(Key::ArrowRight) && consume_key(ctx, Key::ArrowRight)) {
        ctx.cancel_focus_move();
        // Right leads to the next bar menu from a submenu too, as the step starts at the root
        // heading of the chain.
        behavior_state::step_bar_menu(ctx, level, false);
    }
    return std::nullopt;
}

// The keys of an open menu, after its rows registered.
void run_keys(Context& ctx, const MenuLevel& level, PendingPick pending, bool measuring) {
    const toolkit::Id navigation = behavior_state::navigation_id(level.popup);
    MenuNavigation* nav = ctx.memory().get_temp_ptr<MenuNavigation>(navigation);
    if (nav == nullptr) {
        return;
    }
    if (measuring || ctx.will_discard()) {
        // The entries are not shown yet: the pick waits for the next pass.
        if (pending != PendingPick::None) {
            nav->pending_pick = pending;
        }
        return;
    }
    // Tested before the focus check below, so Escape closes the menu wherever the focus is.
    if (consume_key(ctx, Key::Escape)) {
        behavior_state::return_to_heading(ctx, level);
        return;
    }
    const std::optional<toolkit::Id> focused = ctx.focused();
    // Focus on something outside this menu, such as an entry of its submenu, keeps its keys.
    // Having no focus at all does not stop the keys here.
    if (focused && *focused != level.heading &&
        std::none_of(nav->entries.begin(), nav->entries.end(),
                     [&](const behavior_state::NavEntry& e) { return e.id == *focused; })) {
        return;
    }
    std::optional<PickMode> mode;
    // A waiting pick goes before the movement keys, which are not read in that pass.
    if (pending == PendingPick::First) {
        mode = PickMode::first();
    } else if (pending == PendingPick::Last) {
        mode = PickMode::last();
    } else {
        mode = key_move(ctx, level);
    }
    if (!mode) {
        return;
    }
    // The key moves may have changed the records: read this menu's again.
    nav = ctx.memory().get_temp_ptr<MenuNavigation>(navigation);
    // With the focus still on the heading, which is not in the list, Down gives the first enabled
    // entry and Up the last. If nothing is enabled, a waiting pick is stored again.
    if (const auto target = behavior_state::pick_item(nav->entries, focused, *mode)) {
        behavior_state::focus_item(ctx, *target);
    } else if (pending != PendingPick::None) {
        nav->pending_pick = pending;
    }
    nav->keyboard = true;
}

} // namespace

void show_menu_content(toolkit::Ui& ui, const MenuLevel& level,
                       const std::function<void(toolkit::Ui&)>& rows) {
    Context& ctx = ui.ctx();
    // Has to run before the rows, which can register only in a record stamped with this pass.
    const behavior_state::RestartedMenu start = behavior_state::restart_navigation(ctx, level);
    behavior_state::mark_menu_shown(ctx, level.popup, ctx.pass_number());
    const bool measuring = ui.is_sizing_pass();
    ui.scope_builder(toolkit::UiBuilder()
                         .with_id_salt("kestro-menu-content")
                         .with_tag(behavior_state::MENU_REGION_TAG, level.popup),
                     [&](toolkit::Ui& menu) {
                         menu.set_min_width(behavior_state::menu_width(ctx, level.popup));
                         rows(menu);
                     });
    run_keys(ctx, level, start.pending_pick, measuring);
    MenuNavigation* nav =
        ctx.memory().get_temp_ptr<MenuNavigation>(behavior_state::navigation_id(level.popup));
    if (nav == nullptr) {
        return;
    }
    const float width = std::max(nav->measured_width, behavior_state::MIN_MENU_WIDTH);
    // The tolerance keeps tiny rounding differences from causing pass after pass: going from 200
    // to 200.3 keeps the old width, going to 230 stores 230. The rows were laid out at the old
    // width, so the new one shows only in the next pass.
    if (std::abs(width - start.start_width) > 0.5f) {
        nav->width = width;
        if (measuring) {
            ctx.request_discard("align menu row widths");
        } else {
            ctx.request_repaint();
        }
    }
}

} // namespace kestro_core::menu::behavior_keyboard
