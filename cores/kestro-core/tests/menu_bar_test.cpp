/*
 * Simulates pointer input on a three-heading menu bar and checks which popup is open afterwards
 * and why passes were discarded. Drawing a pass records each heading's rectangle and id, so a
 * frame has to run before a test can aim at a heading or ask whether its menu is open. One frame
 * can take several runs, and the discard reasons of all of them are gathered for the tests to
 * search.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/menu/behavior_bar.hpp"
#include "kestro_core/menu/behavior_keyboard.hpp"
#include "kestro_core/menu/menu_row.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace menu_bar_test {

namespace {

using namespace kestro_core;
using menu::behavior_state::MenuLevel;
using toolkit::Id;
using toolkit::TestUi;
using toolkit::Ui;
using toolkit::Vec2;

// A bar of three menus "A", "B", "C", one row each; B's heading is enabled while
// `b_enabled` holds.
struct Bar {
    TestUi ui;
    bool b_enabled = true;
    std::array<toolkit::Rect, 3> rects{};
    std::array<Id, 3> ids{};
    // The discard reasons of each pass of the last frames.
    std::vector<std::vector<std::string>> reasons;

    void heading(Ui& bar, int index, const char* name) {
        const toolkit::Response r =
            menu::behavior_menu::show_menu(bar, name, [name](Ui& popup, const MenuLevel& level) {
                menu::behavior_keyboard::show_menu_content(popup, level, [&](Ui& rows) {
                    menu::MenuItem item;
                    item.label = std::string(name) + " entry";
                    menu::menu_row(item, rows);
                });
            });
        rects[static_cast<std::size_t>(index)] = r.rect;
        ids[static_cast<std::size_t>(index)] = r.id;
    }

    void draw(Ui& root) {
        const std::array<menu::behavior_bar::BarMenu, 3> menus{
            [&](Ui& bar) { heading(bar, 0, "A"); },
            [&](Ui& bar) {
                // The flag is read while the pass draws, so a change made by a test is first seen
                // in the middle of the next pass, after the bar has started from what it knew of
                // the last one.
                bar.add_enabled_ui(b_enabled, [&](Ui& inner) { heading(inner, 1, "B"); });
            },
            [&](Ui& bar) { heading(bar, 2, "C"); },
        };
        Ui area = root.new_child(toolkit::UiBuilder().with_id_salt("bar").with_max_rect(
            toolkit::Rect::from_min_size({10.0f, 10.0f}, {400.0f, 26.0f})));
        menu::behavior_bar::show_bar(area, menu::behavior_menu::MenuConfig{}, menus);
        // Read after show_bar has run, so that reasons the bar gives in this pass are included.
        reasons.push_back(root.ctx().discard_reasons());
    }

    void frame() {
        reasons.clear();
        ui.run([&](Ui& root) { draw(root); });
        // At most four extra runs, five in total: a bar that asks for a repaint every time ends
        // the frame instead of hanging the test.
        for (int i = 0; i < 4 && ui.repaint_due(); ++i) {
            ui.run([&](Ui& root) { draw(root); });
        }
    }

    Vec2 centre(int index) const { return rects[static_cast<std::size_t>(index)].center(); }
    bool open(int index) {
        // The popup id is derived from the heading's id; with any other suffix than the one
        // show_menu uses, the menu would always read as closed.
        return ui.ctx().is_popup_open(ids[static_cast<std::size_t>(index)].with("popup"));
    }

    bool discarded_for(std::string_view reason) const {
        return std::any_of(reasons.begin(), reasons.end(), [&](const auto& list) {
            return std::find(list.begin(), list.end(), reason) != list.end();
        });
    }
};

TEST(MenuBar, PointerSwitchesOnlyFromAnOpenMenuToEnabledHeadings) {
    Bar b;
    b.frame();
    b.ui.move_pointer(b.centre(1));
    b.frame();
    // Hovering alone opens nothing; a menu has to be open before the pointer can switch.
    EXPECT_FALSE(b.ui.ctx().any_popup_open());
    b.ui.move_pointer(b.centre(0));
    b.frame();
    b.ui.click(b.centre(0));
    b.frame();
    ASSERT_TRUE(b.open(0));
    b.ui.move_pointer(b.centre(2));
    b.frame();
    EXPECT_TRUE(b.open(2));
    EXPECT_TRUE(b.discarded_for(menu::behavior_bar::MEASURE_HOVERED_REASON));
    b.ui.move_pointer(b.centre(0));
    b.frame();
    EXPECT_TRUE(b.open(0));
    // A heading disabled in the last pass is never a target.
    b.b_enabled = false;
    // This frame lets the bar record B as disabled before the pointer arrives, so no pass has to
    // be thrown away for it.
    b.frame();
    b.ui.move_pointer(b.centre(1));
    b.frame();
    EXPECT_TRUE(b.open(0));
    EXPECT_FALSE(b.discarded_for(menu::behavior_bar::DISABLED_TARGET_REASON));
}

TEST(MenuBar, ASwitchTargetThatTurnsDisabledKeepsTheEarlierMenuAndDiscardsOnePass) {
    Bar b;
    b.frame();
    b.ui.move_pointer(b.centre(0));
    b.frame();
    b.ui.click(b.centre(0));
    b.frame();
    ASSERT_TRUE(b.open(0));
    // B was enabled in the last pass; it turns disabled while this pass draws.
    b.b_enabled = false;
    b.ui.move_pointer(b.centre(1));
    // No frame ran between disabling B and moving the pointer, so the bar still takes B for a
    // valid target when the pass starts.
    b.frame();
    EXPECT_TRUE(b.discarded_for(menu::behavior_bar::DISABLED_TARGET_REASON));
    // Counts passes, not reasons: a second pass discarded for the same cause in this frame would
    // give 2 and fail.
    EXPECT_EQ(std::count_if(b.reasons.begin(), b.reasons.end(),
                            [](const auto& list) {
                                return std::find(list.begin(), list.end(),
                                                 menu::behavior_bar::DISABLED_TARGET_REASON) !=
                                       list.end();
                            }),
              1);
    EXPECT_TRUE(b.open(0));
    EXPECT_FALSE(b.open(1));
}

} // namespace

} // namespace menu_bar_test
