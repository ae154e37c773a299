/*
 * Checks the stored navigation state of menus through direct calls, without drawing real menus,
 * and then how key presses are consumed. The state lives in the context's memory under ids derived
 * from the popup or the bar. Most of it is tied to pass numbers: a menu record has to be restarted
 * in a pass before it accepts entries and widths for that pass, and an open submenu counts only
 * while it keeps being shown. The tests therefore run passes to advance the number, or hand in
 * numbers of their own.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/controls/keys.hpp"
#include "kestro_core/menu/behavior_state.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace menu_navigation_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using namespace kestro_core::menu::behavior_state;

namespace {

const Id A = Id::root("a");
const Id B = Id::root("b");
const Id C = Id::root("c");

// Sets just the id and the enabled flag, the two values a NavEntry is made of; the rest keeps its
// defaults.
Response widget(Id id, bool enabled) {
    Response r;
    r.id = id;
    r.enabled = enabled;
    return r;
}

} // namespace

TEST(MenuNavigation, PickItemSkipsDisabledEntriesAndWraps) {
    // The disabled entry sits in the middle, so a step from A has to jump over it to reach C.
    const std::vector<NavEntry> abc{{A, true}, {B, false}, {C, true}};
    struct Case {
        std::string name;
        std::vector<NavEntry> entries;
        // No value, the value 0, an unlisted id and a disabled entry all count as no starting
        // point. Forwards then gives the first enabled entry and backwards the last: from disabled
        // B forwards the result is A, not C.
        std::optional<Id> current;
        PickMode mode;
        // Empty when no entry is enabled. With a single enabled entry, a step wraps round to that
        // same entry.
        std::optional<Id> expected;
    };
    const Case cases[] = {
        {"first", abc, std::nullopt, PickMode::first(), A},
        {"last", abc, B, PickMode::last(), C},
        {"forward from C wraps", abc, C, PickMode::step(false), A},
        {"backward from A wraps", abc, A, PickMode::step(true), C},
        {"forward from A", abc, A, PickMode::step(false), C},
        {"from disabled B forwards", abc, B, PickMode::step(false), A},
        {"from disabled B backwards", abc, B, PickMode::step(true), C},
        {"from 0 forwards", abc, Id::from_value(0), PickMode::step(false), A},
        {"from no current backwards", abc, std::nullopt, PickMode::step(true), C},
        {"from unknown forwards", abc, Id::root("x"), PickMode::step(false), A},
        {"from unknown backwards", abc, Id::root("x"), PickMode::step(true), C},
        {"all disabled", {{A, false}, {B, false}}, A, PickMode::first(), std::nullopt},
        {"all disabled step", {{A, false}}, std::nullopt, PickMode::step(false), std::nullopt},
        {"empty", {}, std::nullopt, PickMode::last(), std::nullopt},
        {"one enabled forwards", {{A, false}, {B, true}}, B, PickMode::step(false), B},
        {"one enabled backwards", {{A, false}, {B, true}}, B, PickMode::step(true), B},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pick_item(c.entries, c.current, c.mode), c.expected) << c.name;
    }
}

TEST(MenuNavigation, RecordsAcceptOnlyThePassTheyWereRestartedIn) {
    TestUi t;
    Context& ctx = t.ctx();
    const Id popup = Id::root("file").with("popup");
    const Id nav = navigation_id(popup);
    // A menu without a record has the minimum width.
    EXPECT_EQ(menu_width(ctx, popup), 232.0f);
    // No record: registrations and widths are ignored.
    MenuNavigation::add_entry(ctx, nav, 1, widget(A, true));
    MenuNavigation::widen(ctx, nav, 1, 300.0f);
    EXPECT_FALSE(load_navigation(ctx, popup).has_value());

    t.run([&](Ui&) {});
    const uint64_t pass = ctx.pass_number();
    // Called between runs, the restart still stamps the record with the context's current pass
    // number, so `pass` is the one number it accepts below.
    const RestartedMenu start = restart_navigation(ctx, {Id::root("file"), popup, {}, {}});
    EXPECT_EQ(start, (RestartedMenu{PendingPick::None, 232.0f}));
    MenuNavigation::add_entry(ctx, nav, pass, widget(A, true));
    MenuNavigation::add_entry(ctx, nav, pass, widget(B, true));
    MenuNavigation::add_entry(ctx, nav, pass, widget(B, false)); // updated, not appended
    // C carries the number of a later pass and is dropped, so it is missing from the entries
    // below.
    MenuNavigation::add_entry(ctx, nav, pass + 1, widget(C, true));
    MenuNavigation::widen(ctx, nav, pass, 180.0f);
    // The widest report stands: 120 does not lower the 180 before it, and the 500 after it belongs
    // to an earlier pass and is ignored.
    MenuNavigation::widen(ctx, nav, pass, 120.0f);
    MenuNavigation::widen(ctx, nav, pass - 1, 500.0f);
    MenuNavigation n = *load_navigation(ctx, popup);
    EXPECT_EQ(n.entries, (std::vector<NavEntry>{{A, true}, {B, false}}));
    EXPECT_EQ(n.measured_width, 180.0f);
    EXPECT_EQ(n.pass_stamp, pass);
    // A measured width that is not a number is replaced by the next report.
    ctx.memory().get_temp_ptr<MenuNavigation>(nav)->measured_width =
        std::numeric_limits<float>::quiet_NaN();
    // Every ordered comparison with NaN is false, so a plain "is it wider" test could keep the NaN
    // for good; the report of 150 has to replace it.
    MenuNavigation::widen(ctx, nav, pass, 150.0f);
    EXPECT_EQ(load_navigation(ctx, popup)->measured_width, 150.0f);
    // Widths above 232 are the menu's width.
    ctx.memory().get_temp_ptr<MenuNavigation>(nav)->width = 300.0f;
    EXPECT_EQ(menu_width(ctx, popup), 300.0f);
}

TEST(MenuNavigation, RestartKeepsThePickAndKeyboardModeOnlyWhileThePointerStandsStill) {
    TestUi t;
    Context& ctx = t.ctx();
    const Id heading = Id::root("edit");
    const MenuLevel level{heading, heading.with("popup"), {}, Id::root("bar")};
    // Names the first menu's popup as its parent, which is the link root_heading follows upwards.
    const MenuLevel sub{Id::root("recent"), Id::root("recent-popup"), level.popup, Id::root("bar")};
    // Done before the menu was ever restarted, so arming has to create the record itself.
    MenuNavigation::arm_keyboard_open(ctx, navigation_id(level.popup), PendingPick::Last);
    RestartedMenu start;
    t.run([&](Ui&) { start = restart_navigation(ctx, level); });
    EXPECT_EQ(start.pending_pick, PendingPick::Last);
    MenuNavigation n = *load_navigation(ctx, level.popup);
    EXPECT_TRUE(n.keyboard);
    // The restart hands the pick to its caller and clears it in the record, so it is applied once.
    // Keyboard mode stays on.
    EXPECT_EQ(n.pending_pick, PendingPick::None);
    EXPECT_EQ(n.bar, Id::root("bar"));
    // The submenu's chain leads back to the top-level heading.
    t.run([&](Ui&) {
        restart_navigation(ctx, level);
        restart_navigation(ctx, sub);
    });
    // The walk goes from the submenu to its parent popup and ends there, because that level has no
    // parent. A top-level menu gives its own heading.
    EXPECT_EQ(root_heading(ctx, sub.popup), heading);
    EXPECT_EQ(root_heading(ctx, level.popup), heading);
    t.move_pointer({40, 40});
    t.run([&](Ui&) { restart_navigation(ctx, level); });
    t.move_pointer({41, 40});
    t.run([&](Ui&) { restart_navigation(ctx, level); });
    // The first position had nothing to be compared with; the move from 40 to 41 is the first
    // movement, and a single pixel ends keyboard mode.
    EXPECT_FALSE(load_navigation(ctx, level.popup)->keyboard);
    MenuNavigation::mark_returned(ctx, navigation_id(level.popup));
    EXPECT_TRUE(load_navigation(ctx, level.popup)->returned);
}

TEST(MenuNavigation, OpenChildrenGoStaleAfterAPassUnshownAndChainsStopAtCycles) {
    TestUi t;
    Context& ctx = t.ctx();
    const Id file = Id::root("file-popup");
    const Id recent = Id::root("recent-popup");
    const Id more = Id::root("more-popup");
    mark_menu_shown(ctx, file, 10);
    mark_menu_shown(ctx, recent, 10);
    set_open_submenu(ctx, file, 10, recent);
    EXPECT_EQ(open_submenu_of(ctx, file, 10), recent);
    // Early in pass 11 the child cannot have been shown again yet, so its mark from pass 10 still
    // counts.
    EXPECT_EQ(open_submenu_of(ctx, file, 11), recent);
    // The child was not shown in pass 11: in pass 12 it reads as none, though the menu was.
    mark_menu_shown(ctx, file, 11);
    EXPECT_EQ(open_submenu_of(ctx, file, 12), std::nullopt);
    // A menu not shown for a pass loses its child.
    mark_menu_shown(ctx, recent, 12);
    set_open_submenu(ctx, file, 12, recent);
    EXPECT_EQ(open_submenu_of(ctx, file, 14), std::nullopt);
    // Closing a child that has already gone stale is allowed and changes nothing.
    close_open_submenu(ctx, file, 14);
    EXPECT_EQ(open_submenu_of(ctx, file, 14), std::nullopt);

    // file -> recent -> more -> file: reopening the chain marks all three and ends.
    t.run([&](Ui&) {
        // Real pass numbers are needed from here on, because reopen_menu_chain takes none and
        // works with the context's own.
        const uint64_t pass = ctx.pass_number();
        for (Id id : {file, recent, more}) {
            mark_menu_shown(ctx, id, pass);
        }
        set_open_submenu(ctx, file, pass, recent);
        set_open_submenu(ctx, recent, pass, more);
        set_open_submenu(ctx, more, pass, file);
    });
    // Nothing but the reopening marks the menus in this run. Without it, the marks would be two
    // passes old in the next run and all three children would read as none. Since the chain is a
    // ring, the walk has to stop at a menu it has already visited.
    t.run([&](Ui&) { reopen_menu_chain(ctx, file); });
    t.run([&](Ui&) {
        const uint64_t pass = ctx.pass_number();
        EXPECT_EQ(open_submenu_of(ctx, file, pass), recent);
        EXPECT_EQ(open_submenu_of(ctx, recent, pass), more);
        EXPECT_EQ(open_submenu_of(ctx, more, pass), file);
    });
}

TEST(MenuNavigation, SteppingTheBarUsesThePreviousPassListAndSkipsDisabledHeadings) {
    TestUi t;
    Context& ctx = t.ctx();
    const Id bar = Id::root("menu-bar");
    const Id file = Id::root("File"), edit = Id::root("Edit"), play = Id::root("Play"),
             help = Id::root("Help");
    // Stores the list as if a pass had just drawn these headings, which is what stepping reads.
    store_completed_bar_entries(ctx, bar_navigation_id(bar),
                                {{file, true}, {edit, true}, {play, false}, {help, true}});
    struct Case {
        Id from;
        bool backwards;
        Id expected;
    };
    // File backwards wraps to Help, Edit forwards skips Play, Help forwards wraps to File, and
    // Help backwards skips Play to reach Edit.
    for (const Case& c : {Case{file, true, help}, Case{edit, false, help}, Case{help, false, file},
                          Case{help, true, edit}}) {
        ctx.open_popup(c.from.with("popup"));
        step_bar_menu(ctx, {c.from, c.from.with("popup"), {}, bar}, c.backwards);
        EXPECT_FALSE(ctx.any_popup_open());
        // The step does not open the next menu itself: it closes the current one, leaves the
        // target here for the bar to open when it draws that heading, and moves the focus there.
        EXPECT_EQ(ctx.memory().get_temp<MenuBarNavigation>(bar_navigation_id(bar))->heading_to_open,
                  c.expected);
        EXPECT_EQ(ctx.focused(), c.expected);
    }
    // From a submenu: the menu right of the chain's root heading.
    const Id sub_popup = Id::root("recent-popup");
    // Both levels need a record, since the step climbs from the submenu to File before it looks
    // for the neighbour, Edit.
    t.run([&](Ui&) {
        restart_navigation(ctx, {file, file.with("popup"), {}, bar});
        restart_navigation(ctx, {Id::root("recent"), sub_popup, file.with("popup"), bar});
    });
    step_bar_menu(ctx, {Id::root("recent"), sub_popup, file.with("popup"), bar}, false);
    EXPECT_EQ(ctx.focused(), edit);
    // Without a bar nothing happens.
    ctx.request_focus(A);
    // The empty last value means the menu belongs to no bar, so the focus set just before has to
    // stay on A.
    step_bar_menu(ctx, {file, file.with("popup"), {}, {}}, false);
    EXPECT_EQ(ctx.focused(), A);
}

TEST(MenuKeys, PressesAreTakenOnlyWithoutCtrlOrCommand) {
    struct Case {
        std::string name;
        Modifiers mods;
        bool taken;
    };
    Modifiers command;
    command.command = true;
    const Case cases[] = {{"plain", {}, true},
                          {"shift", Modifiers::shift_only(), true},
                          {"ctrl", Modifiers::ctrl_only(), false},
                          {"command", command, false}};
    for (const Case& c : cases) {
        TestUi t;
        t.key_press(Key::ArrowDown, c.mods);
        // A second press in the same frame shows that one call takes every waiting press of the
        // key: 0 are left when it is taken, and both when it is refused.
        t.key_press(Key::ArrowDown, c.mods, true);
        bool taken = false;
        uint32_t left = 0;
        t.run([&](Ui& ui) {
            taken = menu::consume_key(ui.ctx(), Key::ArrowDown);
            left = ui.ctx().count_key_presses(Key::ArrowDown);
        });
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(left, c.taken ? 0u : 2u) << c.name;
    }
}

TEST(MenuKeys, ScrollKeysComeBackInOrderAndActivationKeysOnlyFromAFocusedClickedControl) {
    TestUi t;
    t.key_press(Key::PageUp);
    t.key_press(Key::End);
    components::controls::ScrollKeys keys;
    bool home_left = true;
    t.run([&](Ui& ui) {
        keys = components::controls::consume_scroll_keys(ui.ctx());
        home_left = ui.ctx().key_pressed(Key::PageUp);
    });
    // The two queued presses set two of the four flags; the keys that were not pressed stay false.
    EXPECT_EQ(keys, (components::controls::ScrollKeys{false, true, false, true}));
    EXPECT_FALSE(home_left);

    struct Case {
        std::string name;
        bool focused;
        bool clicked;
        bool taken;
    };
    // A focused control is activated by the Space press itself (the toolkit's keyboard
    // activation); a click gives a focusable control the focus, so the unfocused control
    // here cannot take it.
    const Case cases[] = {{"focused and clicked", true, true, true},
                          {"focused, keyboard activation", true, false, true},
                          {"clicked, not focused", false, true, false},
                          {"neither", false, false, false}};
    for (const Case& c : cases) {
        TestUi u;
        const Id id = Id::root("button");
        bool space_left = false;
        bool enter_left = false;
        bool clicked = false;
        const auto ui = [&](Ui& ui) {
            const Response r = ui.interact({{0, 0}, {40, 20}}, id,
                                           c.focused ? Sense::click_focusable() : Sense::click());
            // Has to come before the key_pressed calls below, which then see only what it left
            // over.
            components::controls::clicked_consuming_keys(ui.ctx(), r);
            // Counts pointer clicks only, so it stays false in the case where the control is
            // activated by the keyboard.
            clicked = r.clicked_by[0];
            space_left = ui.ctx().key_pressed(Key::Space);
            enter_left = ui.ctx().key_pressed(Key::Enter);
        };
        // Draws the control once, so that the focus request and the press below meet a widget the
        // toolkit already knows.
        u.run(ui);
        if (c.focused) {
            u.ctx().request_focus(id);
        }
        if (c.clicked) {
            u.press({10, 10});
            u.run(ui);
            // The release is queued together with the keys, so the click completes in the same run
            // in which Space and Enter arrive.
            u.release({10, 10});
        }
        u.key_press(Key::Space);
        u.key_press(Key::Enter);
        u.run(ui);
        EXPECT_EQ(clicked, c.clicked) << c.name;
        // Both keys share one fate: Space and Enter are either both consumed or both left for
        // others.
        EXPECT_EQ(!space_left, c.taken) << c.name;
        EXPECT_EQ(!enter_left, c.taken) << c.name;
    }
}

} // namespace menu_navigation_test
