/*
 * Checks that a finger resting on a widget is reported as a long touch in exactly one frame, and
 * that this opens a context menu. A list of touch steps is played into a TestUi, which moves the
 * clock, reports the finger, mirrors it as pointer input and runs frames. TouchTarget is the
 * interface being run and also the record of what it saw, so it is handed over by reference; a
 * copy would keep the results to itself. The target is built in one frame before any finger lands.
 */
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/menu/context_menu.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace long_touch_test {

// The fixed id lets the menu test derive the popup's id from outside the frame. The touches at
// (150, 130) fall inside the rectangle, those at (20, 20) outside.
const Id TOUCH_TARGET = Id::root("touch-target");
const Rect TOUCH_TARGET_RECT{{100, 100}, {220, 160}};

// A widget that records whether it was long-touched in the last frame, and in which frames.
struct TouchTarget {
    std::vector<bool> long_touched;
    bool menu_ran = false;
    bool with_menu = false;

    void operator()(Ui& ui) {
        const Response r = ui.interact(TOUCH_TARGET_RECT, TOUCH_TARGET, Sense::click());
        // A frame may take more than one pass, and each pass calls this operator. Recording only
        // pass 0 keeps one entry per frame, without which one long touch could be counted twice.
        if (ui.ctx().pass_index() == 0) {
            long_touched.push_back(r.long_touched);
        }
        if (with_menu) {
            // Overwritten on each call, so it tells whether the menu was shown in the latest one.
            menu_ran = menu::show_context_menu(ui.ctx(), r, [](Ui& m) {
                m.allocate_exact_size({120, 60}, Sense::hover());
            });
        }
    }
    int frames_long_touched() const {
        int n = 0;
        for (bool b : long_touched) {
            n += b ? 1 : 0;
        }
        return n;
    }
};

// One touch step as the window layer reports it: a finger event with the pointer events that
// the platform makes from it.
struct TouchStep {
    double after = 0.0; // seconds after the previous step
    uint64_t finger = 1;
    TouchPhase phase = TouchPhase::Start;
    Vec2 pos;
};

void play_touches(TestUi& t, TouchTarget& target, const std::vector<TouchStep>& steps) {
    for (const TouchStep& s : steps) {
        // Time moves before the event, so "after" is how long the finger stayed in its previous
        // state.
        t.advance_time(s.after);
        t.touch(s.finger, s.phase, s.pos);
        // Only finger 1 acts as the pointer; a second finger is reported as a touch and nothing
        // else. End and Cancel both release the button.
        if (s.finger == 1) {
            if (s.phase == TouchPhase::Start) {
                t.press(s.pos);
            } else if (s.phase == TouchPhase::Move) {
                t.move_pointer(s.pos);
            } else {
                t.release(s.pos);
            }
        }
        t.run(std::ref(target));
        // Follow-up frames are run at once, so the next step starts with no repaint due.
        t.run_while_due(std::ref(target));
    }
}

} // namespace long_touch_test

using namespace long_touch_test;

TEST(LongTouch, AFingerHeldStillPastAClickIsALongTouchInExactlyOneFrame) {
    struct Case {
        const char* name;
        std::vector<TouchStep> steps;
        int long_touch_frames;
    };
    const Vec2 at{150, 130};
    // The limit is 0.8 seconds: held for 0.8 counts, lifted at 0.79 doesn't. A wobble of (4, 4),
    // about 5.7 away, is tolerated, but 7 away ends the touch for good, even though the finger
    // returns and 0.9 seconds pass in all. The second finger spoils a touch that would also have
    // lasted 0.9.
    const std::vector<Case> cases = {
        {"held still", {{0.0, 1, TouchPhase::Start, at}, {0.8, 1, TouchPhase::Move, at}}, 1},
        {"held and then lifted",
         {{0.0, 1, TouchPhase::Start, at},
          {0.9, 1, TouchPhase::Move, at},
          {0.5, 1, TouchPhase::End, at}},
         1},
        {"lifted just before",
         {{0.0, 1, TouchPhase::Start, at}, {0.79, 1, TouchPhase::End, at}},
         0},
        {"wobbling within a click's reach",
         {{0.0, 1, TouchPhase::Start, at},
          {0.3, 1, TouchPhase::Move, at + Vec2{4, 4}},
          {0.6, 1, TouchPhase::Move, at}},
         1},
        {"moved away and back",
         {{0.0, 1, TouchPhase::Start, at},
          {0.3, 1, TouchPhase::Move, at + Vec2{7, 0}},
          {0.6, 1, TouchPhase::Move, at}},
         0},
        {"a second finger joins",
         {{0.0, 1, TouchPhase::Start, at},
          {0.1, 2, TouchPhase::Start, at + Vec2{40, 0}},
          {0.8, 1, TouchPhase::Move, at}},
         0},
        {"cancelled by the system",
         {{0.0, 1, TouchPhase::Start, at}, {0.2, 1, TouchPhase::Cancel, at}},
         0},
        {"held outside the widget",
         {{0.0, 1, TouchPhase::Start, {20, 20}}, {0.9, 1, TouchPhase::Move, {20, 20}}},
         0},
    };
    for (const Case& c : cases) {
        TestUi t;
        TouchTarget target;
        t.run(std::ref(target));
        play_touches(t, target, c.steps);
        // Time goes on with the finger where it was: nothing more happens.
        t.advance_time(2.0);
        t.run(std::ref(target));
        EXPECT_EQ(target.frames_long_touched(), c.long_touch_frames) << c.name;
    }
}

TEST(LongTouch, TheWindowWakesByItselfWhenTheFingerHasRestedLongEnough) {
    TestUi t;
    TouchTarget target;
    t.run(std::ref(target));
    t.touch(1, TouchPhase::Start, {150, 130});
    t.press({150, 130});
    t.run(std::ref(target));
    t.run_while_due(std::ref(target));
    // No event arrives while the finger rests; the frame that turns it into a long touch is
    // asked for all the same.
    const std::optional<double> next = t.next_repaint_in();
    ASSERT_TRUE(next.has_value());
    // The wake-up may come no later than the limit; the tiny margin allows for rounding in the
    // clock's arithmetic.
    EXPECT_LE(*next, 0.8 + 1e-9);
    t.advance_time(*next);
    // At least one frame must have been due at that moment, which proves the request was real and
    // not just a number.
    ASSERT_GE(t.run_while_due(std::ref(target)), 1u);
    EXPECT_EQ(target.frames_long_touched(), 1);
}

TEST(LongTouch, OpensTheContextMenuAndTheLiftDoesNotCloseIt) {
    TestUi t;
    TouchTarget target;
    target.with_menu = true;
    const Id popup = TOUCH_TARGET.with("popup");
    t.run(std::ref(target));
    // The touch is played in separate calls so that the popup can be checked between steps; the
    // finger stays down from one call to the next.
    play_touches(t, target, {{0.0, 1, TouchPhase::Start, {150, 130}}});
    EXPECT_FALSE(t.ctx().is_popup_open(popup));
    play_touches(t, target, {{0.8, 1, TouchPhase::Move, {150, 130}}});
    EXPECT_TRUE(t.ctx().is_popup_open(popup));
    // Lifting the finger is no click: the menu stays.
    play_touches(t, target, {{0.3, 1, TouchPhase::End, {150, 130}}});
    // One more frame gives a menu that closes late the chance to show it.
    t.run(std::ref(target));
    EXPECT_TRUE(t.ctx().is_popup_open(popup));
    EXPECT_TRUE(target.menu_ran);
    // A later tap elsewhere closes it.
    t.advance_time(1.0);
    // This tap is away from the target, so it can't be taken for another touch on it.
    t.click({20, 20});
    t.run(std::ref(target));
    t.run(std::ref(target));
    EXPECT_FALSE(t.ctx().is_popup_open(popup));
}
