/*
 * Builds a menu bar from the menu and keyboard behaviour functions and checks where the focus
 * lands and which menus are open after simulated key presses. Each pass hands over the heading
 * list of the pass before, draws the headings, and draws the rows of the open menus, recording ids
 * by label. Requests such as a pending pick or a heading to open are kept in the context's memory
 * between passes, so the harness runs several times after each input. The last test leaves the bar
 * out and checks how a menu's width follows its rows.
 */
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/menu/behavior_keyboard.hpp"
#include "kestro_core/menu/behavior_menu.hpp"
#include "kestro_core/menu/behavior_state.hpp"
#include "kestro_core/menu/menu_row.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace menu_keyboard_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace nav = kestro_core::menu::behavior_state;

namespace {

// A small menu bar: File (New, Open, Recent > (Song A, Song B), Quit), Edit (Undo, Redo),
// Play (disabled, Start), Help (About); and a text field outside the menus.
struct Bar {
    const Id bar = Id::root("menu-bar");
    const Id outside = Id::root("outside-field");
    std::vector<std::pair<std::string, bool>> headings{
        {"File", true}, {"Edit", true}, {"Play", false}, {"Help", true}};
    // "Recent" is both an entry of File and the key of its own rows. Headings and entries share
    // one id map, so a label used twice would overwrite the earlier id.
    std::map<std::string, std::vector<std::string>> menus{
        {"File", {"New", "Open", "Recent", "Quit"}},
        {"Edit", {"Undo", "Redo"}},
        {"Play", {"Start"}},
        {"Help", {"About"}},
        {"Recent", {"Song A", "Song B"}}};
    // Entries drawn disabled.
    std::map<std::string, bool> disabled;
    // Every heading and entry drawn in the last pass, by label.
    std::map<std::string, Id> ids;

    Id heading(const std::string& name) const { return Id::root(name); }
    Id popup(const std::string& name) const { return heading(name).with("popup"); }
    // Throws until File's rows have been drawn once, because the id of "Recent" is only known from
    // then on.
    Id submenu_popup() const { return ids.at("Recent").with("submenu"); }

    // Draws one menu's entries and calls itself for the submenu, with the submenu's popup as the
    // new parent. The recursion ends after one level because the list under "Recent" has no entry
    // of that name.
    void rows(Ui& m, const std::string& menu_name, Id menu_popup) {
        Context& ctx = m.ctx();
        for (const std::string& label : menus.at(menu_name)) {
            menu::MenuItem item;
            item.label = label;
            // Looking up a missing label inserts false, so entries a test never mentions are
            // enabled.
            item.enabled = !disabled[label];
            const Response r = menu::menu_item(item, m);
            ids[label] = r.id;
            if (label != "Recent") {
                continue;
            }
            const Id sub = r.id.with("submenu");
            bool request = false;
            // May set `request`, so it has to run before the pick is stored and before the submenu
            // is opened. The pick is then in place when the submenu's content is shown further
            // down.
            menu::behavior_menu::heading_keys(m, r, true, request);
            if (request) {
                nav::store_navigation(ctx, sub, nav::PendingPick::First);
            }
            menu::behavior_menu::set_submenu_open(m, r, true, sub, request);
            // Asked after set_submenu_open, so a change that call makes for this row counts in the
            // same pass.
            if (nav::open_submenu_of(ctx, menu_popup, ctx.pass_number()) == sub) {
                nav::sync_open_menu(m, sub, false, true);
                Area area;
                area.id = sub;
                area.fixed_pos = r.rect.right_top();
                area.show(ctx, [&](Ui& s) {
                    // The third value is the parent popup. It ties the submenu to File, so that
                    // leaving it can lead back there; the menus of the bar itself pass an empty
                    // id.
                    menu::behavior_keyboard::show_menu_content(
                        s, {r.id, sub, menu_popup, bar}, [&](Ui& sm) { rows(sm, "Recent", sub); });
                });
            }
        }
    }

    // Draws one pass of the whole bar. The order matters: the finished heading list is stored
    // first, then each heading handles its clicks and keys before its popup is shown.
    void operator()(Ui& ui) {
        Context& ctx = ui.ctx();
        const Id bar_nav = nav::bar_navigation_id(bar);
        auto& record = ctx.memory().get_temp_or_insert_with<nav::MenuBarNavigation>(
            bar_nav, [] { return nav::MenuBarNavigation{}; });
        // At this point the record still holds the headings of the previous pass. Stored before
        // the clear, they give the stepping code a complete list while the new one is still being
        // filled.
        nav::store_completed_bar_entries(ctx, bar_nav, record.headings);
        record.headings.clear();
        float x = 0.0f;
        for (const auto& [name, enabled] : headings) {
            Ui slot = ui.new_child(UiBuilder().with_id_salt(name).with_disabled(!enabled));
            const Response h = slot.interact({{x, 0.0f}, {x + 70.0f, 24.0f}}, heading(name),
                                             Sense::click_focusable());
            x += 80.0f;
            ids[name] = h.id;
            // Looked up again for each heading, since drawing the earlier ones also writes to this
            // memory. The pointer needs no null check because the record was inserted at the top
            // of the pass.
            auto& bar_record = *ctx.memory().get_temp_ptr<nav::MenuBarNavigation>(bar_nav);
            bar_record.headings.push_back({h.id, h.enabled});
            bool request = false;
            // The request is cleared once it matches, so it opens the menu a single time. One that
            // names a heading already drawn in this pass, such as File when stepping right from
            // Help, waits for the next pass.
            if (bar_record.heading_to_open == h.id) {
                request = true;
                bar_record.heading_to_open = Id{};
            }
            const Id popup_id = popup(name);
            bool keyboard_open = false;
            if (h.clicked()) {
                // Has to be read before the toggle: only a keyboard click that opens the menu asks
                // for a pick, not one that closes it.
                keyboard_open = h.fake_primary_click && !ctx.is_popup_open(popup_id);
                ctx.toggle_popup(popup_id);
            }
            // Returns true when Arrow Up asked for the menu, which then starts at its last entry.
            // It can also set `request`, so it comes before the check below.
            const bool up = menu::behavior_menu::heading_keys(slot, h, false, request);
            if (keyboard_open || request) {
                nav::store_navigation(ctx, popup_id,
                                      up ? nav::PendingPick::Last : nav::PendingPick::First);
            }
            menu::behavior_menu::set_submenu_open(slot, h, false, popup_id, request);
            const auto shown =
                menu::behavior_menu::heading_popup(ctx, h, PopupCloseBehavior::CloseOnClickOutside);
            PopupOptions options;
            options.close_behavior = shown.close_behavior;
            // Escape is left to the menu content, which leaves one level at a time. Closing by the
            // popup itself would take File away while only its submenu should go.
            options.close_on_escape = false;
            popup_below(slot, popup_id, h, options, [&](Ui& m) {
                menu::behavior_keyboard::show_menu_content(
                    m, {h.id, popup_id, {}, bar},
                    [&](Ui& rows_ui) { rows(rows_ui, name, popup_id); });
            });
        }
        ui.interact({{500, 500}, {600, 520}}, outside, Sense::click_focusable());
    }
};

struct Harness {
    TestUi t;
    Bar bar;

    // Draws the bar before any test step, because focus() and id() look labels up with at(), which
    // throws for an entry not yet drawn.
    Harness() { settle(); }
    // One run takes in the queued input; the others let stored requests and focus changes take
    // effect. std::ref keeps the recorded ids in this Bar instead of in a copy.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            t.run(std::ref(bar));
        }
    }
    void key(Key k) {
        t.key_press(k);
        settle();
    }
    void focus(const std::string& name) {
        t.ctx().request_focus(bar.ids.at(name));
        settle();
    }
    std::optional<Id> focused() { return t.ctx().focused(); }
    Id id(const std::string& name) { return bar.ids.at(name); }
    bool open(const std::string& name) { return t.ctx().is_popup_open(bar.popup(name)); }
    // Usable only after File has been opened, since submenu_popup() throws before that.
    bool submenu_open() {
        return nav::open_submenu_of(t.ctx(), bar.popup("File"), t.ctx().pass_number()) ==
               bar.submenu_popup();
    }
};

} // namespace

TEST(MenuKeyboard, ArrowsHomeEndAndWrappingInsideAMenu) {
    struct Step {
        std::string focus; // "" keeps the focus
        Key key;
        std::string expected;
    };
    const Step steps[] = {
        {"File", Key::ArrowDown, "New"}, // opens File at its first entry
        {"", Key::ArrowUp, "Quit"},      // wraps backwards
        {"", Key::ArrowDown, "New"},     // wraps forwards
        {"", Key::End, "Quit"},          {"", Key::Home, "New"}, {"", Key::ArrowDown, "Open"},
    };
    // All steps share this harness, and each starts from the focus the one before it left, so
    // their order is part of the test.
    Harness h;
    for (const Step& s : steps) {
        if (!s.focus.empty()) {
            h.focus(s.focus);
        }
        h.key(s.key);
        EXPECT_EQ(h.focused(), h.id(s.expected)) << s.expected;
    }
    EXPECT_TRUE(h.open("File"));
    // Arrow Up on a focused heading opens its menu at the last entry.
    Harness up;
    up.focus("Edit");
    up.key(Key::ArrowUp);
    EXPECT_TRUE(up.open("Edit"));
    EXPECT_EQ(up.focused(), up.id("Redo"));
}

TEST(MenuKeyboard, DisabledFocusCountsAsNoneAndOutsideFocusKeepsTheArrows) {
    Harness h;
    h.bar.disabled["Open"] = true;
    h.focus("File");
    h.key(Key::ArrowDown);
    // The focus sits on the disabled entry (it was disabled while focused).
    h.focus("Open");
    h.key(Key::ArrowDown);
    // A step from Open by position would give Recent. New shows that the disabled entry is no
    // starting point, so Down picks the first enabled entry and Up the last.
    EXPECT_EQ(h.focused(), h.id("New"));
    h.focus("Open");
    h.key(Key::ArrowUp);
    EXPECT_EQ(h.focused(), h.id("Quit"));
    // With the focus on a widget outside the menu, the arrows are left to it.
    h.t.ctx().request_focus(h.bar.outside);
    h.t.run(std::ref(h.bar));
    h.t.key_press(Key::ArrowDown);
    bool arrow_left_for_outside = false;
    // Runs directly instead of through key(), because the press has to be looked for in the same
    // pass, after the bar had its chance to consume it.
    h.t.run([&](Ui& ui) {
        h.bar(ui);
        arrow_left_for_outside = ui.ctx().key_pressed(Key::ArrowDown);
    });
    EXPECT_TRUE(arrow_left_for_outside);
    EXPECT_EQ(h.focused(), h.bar.outside);
    // Escape still closes the menu and focuses its heading.
    h.key(Key::Escape);
    EXPECT_FALSE(h.open("File"));
    EXPECT_EQ(h.focused(), h.id("File"));
}

TEST(MenuKeyboard, EscapeLeavesOneLevelAtATime) {
    Harness h;
    h.focus("File");
    h.key(Key::ArrowDown);
    h.focus("Recent");
    h.key(Key::ArrowRight);
    EXPECT_TRUE(h.submenu_open());
    EXPECT_EQ(h.focused(), h.id("Song A"));
    h.key(Key::ArrowDown);
    EXPECT_EQ(h.focused(), h.id("Song B"));
    // Both popups are drawn in the same pass, so the submenu has to use up the press; otherwise
    // one Escape would close File as well.
    h.key(Key::Escape);
    EXPECT_FALSE(h.submenu_open());
    EXPECT_TRUE(h.open("File"));
    EXPECT_EQ(h.focused(), h.id("Recent"));
    h.key(Key::Escape);
    EXPECT_FALSE(h.open("File"));
    EXPECT_EQ(h.focused(), h.id("File"));
    // Arrow Left in a submenu leaves it too.
    h.key(Key::ArrowDown);
    h.focus("Recent");
    h.key(Key::ArrowRight);
    h.key(Key::ArrowLeft);
    EXPECT_FALSE(h.submenu_open());
    EXPECT_EQ(h.focused(), h.id("Recent"));
}

TEST(MenuKeyboard, LeftAndRightStepThroughTheBarSkippingDisabledMenus) {
    struct Case {
        std::string from;
        bool submenu;
        Key key;
        std::string opens;
        std::string first_entry;
    };
    // File wraps backwards to Help, Edit jumps over the disabled Play, and Help wraps forwards to
    // File. In the last case the focus is on Song A, and Right moves on from File, the menu that
    // holds the submenu.
    const Case cases[] = {{"File", false, Key::ArrowLeft, "Help", "About"},
                          {"Edit", false, Key::ArrowRight, "Help", "About"},
                          {"Help", false, Key::ArrowRight, "File", "New"},
                          {"File", true, Key::ArrowRight, "Edit", "Undo"}};
    for (const Case& c : cases) {
        // A fresh harness for each case, so no open menu or stored pick carries over.
        Harness h;
        h.focus(c.from);
        h.key(Key::ArrowDown);
        if (c.submenu) {
            h.focus("Recent");
            h.key(Key::ArrowRight);
            ASSERT_TRUE(h.submenu_open());
        }
        h.key(c.key);
        EXPECT_FALSE(h.open(c.from)) << c.from;
        EXPECT_TRUE(h.open(c.opens)) << c.from;
        // Stepping left also lands on the first entry; only Arrow Up on a heading asks for the
        // last one.
        EXPECT_EQ(h.focused(), h.id(c.first_entry)) << c.from;
    }
}

TEST(MenuKeyboard, APendingPickWaitsUntilAnEntryIsEnabledAndThePointerEndsKeyboardMode) {
    Harness h;
    h.bar.disabled["Undo"] = true;
    h.bar.disabled["Redo"] = true;
    h.focus("Edit");
    h.key(Key::ArrowDown);
    EXPECT_TRUE(h.open("Edit"));
    // With both entries disabled there is nothing to pick, so the menu opens but the focus stays
    // on its heading.
    EXPECT_EQ(h.focused(), h.id("Edit"));
    h.key(Key::ArrowDown);
    EXPECT_EQ(h.focused(), h.id("Edit"));
    // The second Arrow Down neither used up nor replaced the waiting pick.
    EXPECT_EQ(nav::load_navigation(h.t.ctx(), h.bar.popup("Edit"))->pending_pick,
              nav::PendingPick::First);
    h.bar.disabled["Redo"] = false;
    h.settle();
    // Undo is still disabled, so the waiting First resolves to Redo.
    EXPECT_EQ(h.focused(), h.id("Redo"));
    EXPECT_TRUE(nav::load_navigation(h.t.ctx(), h.bar.popup("Edit"))->keyboard);
    // The pointer's first position gives no movement; the second one does.
    h.t.move_pointer({300, 300});
    h.settle();
    EXPECT_TRUE(nav::load_navigation(h.t.ctx(), h.bar.popup("Edit"))->keyboard);
    h.t.move_pointer({302, 300});
    h.settle();
    EXPECT_FALSE(nav::load_navigation(h.t.ctx(), h.bar.popup("Edit"))->keyboard);
}

TEST(MenuKeyboard, RowsLineUpAtTheWidestRowWithoutLooping) {
    const Id popup = Id::root("width-menu");
    float desired = 180.0f;
    bool alternate = false;
    float span = 0.0f;
    TestUi t;
    const auto ui = [&](Ui& root) {
        root.ctx().open_popup(popup);
        popup_at(root.ctx(), popup, {10, 10}, {}, [&](Ui& m) {
            menu::behavior_keyboard::show_menu_content(
                m, {Id::root("h"), popup, {}, {}}, [&](Ui& rows) {
                    if (alternate) {
                        desired = desired == 300.0f ? 302.0f : 300.0f;
                    }
                    // Reports a width in place of a real row, so the test decides exactly what the
                    // menu measures.
                    nav::MenuNavigation::widen(rows.ctx(), nav::navigation_id(popup),
                                               rows.ctx().pass_number(), desired);
                    // Overwritten in every pass, so after a run it holds the width of the pass
                    // that was shown.
                    span = rows.min_rect().width();
                });
        });
    };
    // Rows of 180 px: 232.
    t.run(ui);
    // The 180 px row is narrower than the minimum, so the menu stays at 232.
    EXPECT_EQ(nav::menu_width(t.ctx(), popup), 232.0f);
    EXPECT_EQ(span, 232.0f);
    // First show of a 300 px row: the measuring pass is discarded, and the shown pass of
    // the same frame is 300 wide.
    TestUi fresh;
    desired = 300.0f;
    // A new TestUi has no record of this popup, which makes this a first show again.
    const FrameResult first = fresh.run(ui);
    EXPECT_EQ(first.passes, 2u);
    EXPECT_EQ(span, 300.0f);
    // Already shown: the next frame.
    desired = 320.0f;
    t.run(ui);
    // A menu already on screen is not measured again by discarding: this frame keeps the old
    // width, and the repaint it asks for brings the new one.
    EXPECT_EQ(span, 232.0f);
    EXPECT_TRUE(t.repaint_due());
    t.run(ui);
    EXPECT_EQ(span, 320.0f);
    // Half a pixel changes nothing.
    desired = 320.4f;
    t.run(ui);
    EXPECT_EQ(nav::menu_width(t.ctx(), popup), 320.0f);
    // A width that changes by 2 px every pass does not loop: every frame ends.
    alternate = true;
    for (int i = 0; i < 4; ++i) {
        // Two passes are the limit: one discarded for measuring and one shown. The width itself is
        // left open, as it differs from pass to pass.
        EXPECT_LE(t.run(ui).passes, 2u);
    }
}

} // namespace menu_keyboard_test
