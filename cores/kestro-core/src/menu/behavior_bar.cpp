/*
 * Draws a menu bar and moves its open menu between headings, by pointer or by Arrow Left and
 * Right. Each bar keeps a navigation record in the context's temporary memory, and the moves at
 * the start of a pass work on the headings and rectangles the previous pass left there. The list
 * is then cleared and filled again as the menus draw, so the order of the steps matters. After
 * drawing, a pointer switch is checked against the fresh list and taken back if its target is now
 * disabled.
 */
#include "kestro_core/menu/behavior_bar.hpp"

#include <algorithm>
#include <variant>

#include "kestro_core/components/controls/keys.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/memory.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::menu::behavior_bar {

namespace {

using behavior_state::BarSwitch;
using behavior_state::MenuBarNavigation;
using behavior_state::NavEntry;
using toolkit::Context;
using toolkit::Id;

// Creates an empty record on first use. show_bar asks for it again after drawing, because the
// menus work on the same memory in between.
MenuBarNavigation& bar_record(Context& ctx, Id bar) {
    return ctx.memory().get_temp_or_insert_with<MenuBarNavigation>(
        behavior_state::bar_navigation_id(bar), [] { return MenuBarNavigation{}; });
}

// Must derive the same id that show_menu gives the popup, or the open checks here would miss it.
Id popup_of(Id heading) {
    return heading.with("popup");
}

// An id that is not in the list counts as disabled, so a heading that was not drawn is no valid
// target.
bool enabled_in(const std::vector<NavEntry>& headings, Id id) {
    return std::any_of(headings.begin(), headings.end(),
                       [&](const NavEntry& e) { return e.id == id && e.enabled; });
}

// The pass carries pointer movement only (a move, the pointer leaving, a focus change).
bool only_pointer_movement(const Context& ctx) {
    // A pass without any events also gives true, since all_of holds for an empty list.
    return std::all_of(ctx.events().begin(), ctx.events().end(), [](const toolkit::Event& e) {
        return std::holds_alternative<toolkit::PointerMovedEvent>(e) ||
               std::holds_alternative<toolkit::PointerGoneEvent>(e) ||
               std::holds_alternative<toolkit::WindowFocusEvent>(e);
    });
}

// Step 3: the open menu follows the pointer onto another enabled heading.
void switch_under_pointer(Context& ctx, MenuBarNavigation& nav, bool enabled) {
    const std::optional<toolkit::Vec2> pointer = ctx.pointer().pos;
    if (!pointer) {
        return;
    }
    // The position is stored before the other checks, so a pass that may not switch still updates
    // it. A pointer at rest therefore does not pull the menu back after a keyboard step. A first
    // known position counts as movement.
    const bool moved = !nav.pointer || *nav.pointer != *pointer;
    nav.pointer = pointer;
    if (!moved || !enabled || !only_pointer_movement(ctx)) {
        return;
    }
    const auto open =
        std::find_if(nav.headings.begin(), nav.headings.end(),
                     [&](const NavEntry& e) { return ctx.is_popup_open(popup_of(e.id)); });
    if (open == nav.headings.end()) {
        return;
    }
    std::optional<Id> target;
    // Rectangles belong to headings by index, so both lengths bound the loop. The first enabled
    // heading under the pointer wins.
    for (std::size_t i = 0; i < nav.headings.size() && i < nav.heading_rects.size(); ++i) {
        if (nav.headings[i].enabled && nav.heading_rects[i].contains(*pointer)) {
            target = nav.headings[i].id;
            break;
        }
    }
    if (!target || *target == open->id) {
        return;
    }
    // Whether anything had focus is read here, because focus_item below changes it and taking the
    // switch back depends on it.
    BarSwitch made{open->id, *target, false, ctx.pass_number(), ctx.focused().has_value()};
    // The toolkit reruns a frame once at most: only the first pass may still be discarded.
    if (ctx.pass_index() == 0) {
        ctx.open_popup(popup_of(*target));
        behavior_state::focus_item(ctx, *target);
        made.before_drawing = true;
    }
    // In a later pass of the frame the switch is only noted here; settle_switch carries it out
    // once the headings have drawn.
    nav.open_switch = made;
}

// Step 4: Arrow Left or Right on a focused heading.
void step_between_headings(Context& ctx, MenuBarNavigation& nav) {
    const std::optional<Id> focused = ctx.focused();
    // With the focus elsewhere, such as on an entry of the open menu, the arrow keys stay
    // unconsumed for that menu.
    if (!focused || !std::any_of(nav.headings.begin(), nav.headings.end(),
                                 [&](const NavEntry& e) { return e.id == *focused; })) {
        return;
    }
    bool backwards = false;
    if (consume_key(ctx, toolkit::Key::ArrowLeft)) {
        backwards = true;
    } else if (!consume_key(ctx, toolkit::Key::ArrowRight)) {
        return;
    }
    // The step skips disabled headings and wraps around: with three enabled ones, Right on the
    // third gives the first.
    const std::optional<Id> target =
        behavior_state::pick_item(nav.headings, focused, behavior_state::PickMode::step(backwards));
    if (!target) {
        return;
    }
    // An open menu moves along with the focus: show_menu takes up heading_to_open when the target
    // heading draws later in this pass. If the menu was closed, only the focus moves.
    if (ctx.is_popup_open(popup_of(*focused))) {
        ctx.close_popup();
        nav.heading_to_open = *target;
    }
    behavior_state::focus_item(ctx, *target);
}

// Step 7: a switch taken back when its target turned disabled, or one made now.
void settle_switch(Context& ctx, MenuBarNavigation& nav) {
    // The record can still hold a switch from an earlier pass, which must not be settled again.
    if (!nav.open_switch || nav.open_switch->pass != ctx.pass_number()) {
        return;
    }
    const BarSwitch s = *nav.open_switch;
    // This is judged by the list just filled, whereas the switch was chosen from the list of the
    // pass before.
    const bool target_enabled = enabled_in(nav.headings, s.to);
    if (s.before_drawing) {
        if (target_enabled) {
            return;
        }
        if (ctx.is_popup_open(popup_of(s.to))) {
            ctx.close_popup();
        }
        if (ctx.has_focus(s.to)) {
            ctx.surrender_focus(s.to);
        }
        // The old menu returns only if its own heading is still enabled, and its chain of open
        // submenus comes back with it.
        if (enabled_in(nav.headings, s.from) && !ctx.is_popup_open(popup_of(s.from))) {
            ctx.open_popup(popup_of(s.from));
            behavior_state::reopen_menu_chain(ctx, popup_of(s.from));
            if (s.had_focus) {
                // The focus is left to a later run of show_bar, which grants it once this popup is
                // open.
                nav.focus_request = behavior_state::BarFocusRequest{popup_of(s.from), s.from};
            }
        }
        ctx.request_discard(DISABLED_TARGET_REASON);
        return;
    }
    // The old menu may have been closed while the bar was drawn; in that case the switch is
    // dropped.
    if (target_enabled && ctx.is_popup_open(popup_of(s.from))) {
        ctx.open_popup(popup_of(s.to));
        behavior_state::focus_item(ctx, s.to);
    }
}

} // namespace

bool switched_before_drawing(const Context& ctx, Id bar, Id heading) {
    if (bar.is_null()) {
        return false;
    }
    const auto* nav =
        ctx.memory().get_temp_ptr<MenuBarNavigation>(behavior_state::bar_navigation_id(bar));
    // The pass comparison limits the answer to the pass that made the switch, as the record
    // outlives it.
    return nav != nullptr && nav->open_switch && nav->open_switch->before_drawing &&
           nav->open_switch->to == heading && nav->open_switch->pass == ctx.pass_number();
}

void show_bar(toolkit::Ui& ui, const behavior_menu::MenuConfig& config,
              std::span<const BarMenu> menus) {
    Context& ctx = ui.ctx();
    const Id bar = ui.id();
    const uint64_t pass = ctx.pass_number();

    // 1. The bar's look and size.
    ui.set_style(behavior_menu::styled(ui, config.bar_style));
    ui.set_min_width(ui.available_width());
    ui.set_min_height(ui.style().spacing.interact_size.y);

    // 2. The record; one older than the previous pass counts as empty.
    MenuBarNavigation* nav = &bar_record(ctx, bar);
    // A stamp of 8 still holds in pass 9, since 9 < 9 is false, but is too old in pass 10, where 9
    // < 10.
    if (nav->pass_stamp + 1 < pass) {
        nav->headings.clear();
        nav->heading_rects.clear();
        nav->focus_request.reset();
    }
    if (nav->focus_request && ctx.is_popup_open(nav->focus_request->popup)) {
        behavior_state::focus_item(ctx, nav->focus_request->target);
        nav->focus_request.reset();
    }

    // 3. and 4.
    switch_under_pointer(ctx, *nav, ui.is_enabled());
    step_between_headings(ctx, *nav);

    // 5. A fresh heading list for this pass.
    nav->headings.clear();
    nav->heading_rects.clear();
    // The stamp must be set before the menus draw, because show_menu adds its heading only to a
    // record stamped with the current pass.
    nav->pass_stamp = pass;

    // 6. The menus, left to right.
    ui.scope_builder(toolkit::UiBuilder()
                         .with_id_salt("kestro-menu-bar-row")
                         .with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center))
                         .with_tag(behavior_menu::MENU_CONFIG_TAG, config)
                         .with_tag(behavior_menu::MENU_BAR_TAG, bar),
                     [&](toolkit::Ui& row) {
                         for (const BarMenu& menu : menus) {
                             menu(row);
                         }
                     });

    // 7. After drawing.
    nav = &bar_record(ctx, bar);
    settle_switch(ctx, *nav);
    // Stored as a separate full list, because an open menu steps along the bar while nav->headings
    // holds only the headings drawn so far.
    behavior_state::store_completed_bar_entries(ctx, behavior_state::bar_navigation_id(bar),
                                                nav->headings);
}

} // namespace kestro_core::menu::behavior_bar
