/*
 * Drives a widget's context menu through simulated passes and checks when it opens, where it
 * appears, how it is layered and what closes it. Most tests run a Scene, which redraws the widget
 * in each pass and records what the menu did, while the click helper feeds it input. The open
 * state is kept in the context under an id derived from the widget's, so it outlives the pass that
 * set it. The last test skips the drawing and hands a filled-in response straight to the function
 * that decides on opening and closing.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/menu/context_menu.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace context_menu_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace {

const Id NOTE = Id::root("note");
// Covers x 100 to 200 and y 100 to 140, so a click at (120, 110) hits the widget and one at (600,
// 500) misses it.
const Rect NOTE_RECT{{100, 100}, {200, 140}};

// A widget with a context menu, and a floating panel that appears when asked.
struct Scene {
    bool long_touch = false;
    bool show_panel = false;
    bool menu_ran = false;
    std::optional<Rect> menu_rect;

    void operator()(Ui& ui) {
        Response r = ui.interact(NOTE_RECT, NOTE, Sense::click());
        // Replaces whatever the interaction reported, so a test can raise a long touch without
        // timing one.
        r.long_touched = long_touch;
        menu_ran = menu::show_context_menu(ui.ctx(), r, [](Ui& m) {
            m.allocate_exact_size({120, 60}, Sense::hover());
        });
        menu_rect = ui.ctx().area_rect(NOTE.with("popup"));
        if (show_panel) {
            Area panel;
            panel.id = Id::root("floating-panel");
            // Starts inside a menu opened at (120, 110) with 120 by 60 content, so the two
            // overlap.
            panel.fixed_pos = Vec2{150, 120};
            panel.show(ui.ctx(), [](Ui& p) { p.allocate_exact_size({200, 200}, Sense::hover()); });
        }
    }
};

bool open(TestUi& t) {
    return t.ctx().is_popup_open(NOTE.with("popup"));
}

// A whole click: the press and the release each reach a pass of their own.
void click(TestUi& t, Scene& scene, Vec2 pos, PointerButton button) {
    t.press(pos, button);
    // std::ref makes the pass call this very scene, so the test can read what it recorded.
    t.run(std::ref(scene));
    t.release(pos, button);
    t.run(std::ref(scene));
}

} // namespace

TEST(ContextMenu, ASecondaryClickOpensAtThePointerAndTheMenuStaysOpen) {
    TestUi t;
    Scene scene;
    t.run(std::ref(scene));
    click(t, scene, {120, 110}, PointerButton::Secondary);
    EXPECT_TRUE(open(t));
    // Passes without new input: the click that opened the menu must not close it later.
    for (int i = 0; i < 3; ++i) {
        t.run(std::ref(scene));
    }
    EXPECT_TRUE(open(t));
    EXPECT_TRUE(scene.menu_ran);
    ASSERT_TRUE(scene.menu_rect.has_value());
    EXPECT_EQ(scene.menu_rect->min, (Vec2{120, 110}));
    // A primary click on the widget closes it.
    click(t, scene, {150, 120}, PointerButton::Primary);
    EXPECT_FALSE(open(t));
}

TEST(ContextMenu, ALongTouchOpensItAndAnyLaterClickClosesIt) {
    TestUi t;
    Scene scene;
    t.move_pointer({110, 130});
    t.run(std::ref(scene));
    scene.long_touch = true;
    t.run(std::ref(scene));
    // The flag was up for one pass; from here the menu must stay open by its stored state.
    scene.long_touch = false;
    t.run(std::ref(scene));
    EXPECT_TRUE(open(t));
    EXPECT_EQ(scene.menu_rect->min, (Vec2{110, 130}));
    // A click anywhere else closes it.
    click(t, scene, {600, 500}, PointerButton::Primary);
    EXPECT_FALSE(open(t));
    // Reopened, a click inside the menu (a choice) closes it too.
    click(t, scene, {120, 110}, PointerButton::Secondary);
    t.run(std::ref(scene));
    ASSERT_TRUE(open(t));
    click(t, scene, scene.menu_rect->center(), PointerButton::Primary);
    EXPECT_FALSE(open(t));
}

TEST(ContextMenu, AnOpenMenuStaysAboveAPanelOpenedAfterIt) {
    TestUi t;
    Scene scene;
    t.run(std::ref(scene));
    click(t, scene, {120, 110}, PointerButton::Secondary);
    scene.show_panel = true;
    for (int i = 0; i < 3; ++i) {
        t.run(std::ref(scene));
    }
    const std::vector<LayerId> order = t.ctx().layer_order();
    // Gives a layer's place in the order, or the order's size when it is absent. The two
    // assertions below rule that out, since an absent menu would otherwise compare as above the
    // panel.
    const auto at = [&](Id id) {
        return std::find(order.begin(), order.end(), LayerId{Order::Foreground, id}) -
               order.begin();
    };
    ASSERT_LT(at(Id::root("floating-panel")), static_cast<long>(order.size()));
    ASSERT_LT(at(NOTE.with("popup")), static_cast<long>(order.size()));
    EXPECT_GT(at(NOTE.with("popup")), at(Id::root("floating-panel")));
}

TEST(ContextMenu, ThePopupRulesOfOnePass) {
    struct Case {
        std::string name;
        // Used as the index into clicked_by: 0 is primary, 1 is secondary.
        int button; // -1 none
        bool long_touch;
        // Cases that open expect IgnoreClicks, so the opening click does not also count as a
        // closing one.
        PopupCloseBehavior behavior;
        bool opens;
        bool closes;
    };
    const Case cases[] = {
        {"secondary click", 1, false, PopupCloseBehavior::IgnoreClicks, true, false},
        {"primary click", 0, false, PopupCloseBehavior::CloseOnClick, false, true},
        {"long touch", -1, true, PopupCloseBehavior::IgnoreClicks, true, false},
        {"nothing", -1, false, PopupCloseBehavior::CloseOnClick, false, false},
    };
    for (const Case& c : cases) {
        TestUi t;
        Response r;
        r.id = NOTE;
        if (c.button >= 0) {
            r.clicked_by[static_cast<std::size_t>(c.button)] = true;
        }
        r.long_touched = c.long_touch;
        r.interact_pointer_pos = Vec2{3, 4};
        menu::ContextMenuPopup popup;
        t.run([&](Ui& ui) { popup = menu::context_menu_popup(ui.ctx(), r); });
        EXPECT_EQ(popup.popup_id, NOTE.with("popup")) << c.name;
        EXPECT_EQ(popup.close_behavior, c.behavior) << c.name;
        EXPECT_EQ(popup.opens, c.opens) << c.name;
        EXPECT_EQ(popup.closes, c.closes) << c.name;
        EXPECT_EQ(popup.pointer, (Vec2{3, 4})) << c.name;
    }
}

} // namespace context_menu_test
