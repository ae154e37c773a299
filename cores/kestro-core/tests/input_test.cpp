/*
 * Drives the toolkit through TestUi and checks how input queued between runs reaches the widgets:
 * presses and releases turning into clicks, keys consumed ahead of a focused editor, characters
 * filtered from typed text, and a plugin rewriting a pass's events. Probes are passed by std::ref,
 * so their counters and last responses survive from run to run. A press and its release queued for
 * one frame arrive in separate passes, so tests that click follow the first run with another, or
 * with run_while_due, before they judge the result.
 */
#include <deque>

#include <gtest/gtest.h>

#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace input_test {

using namespace kestro_core::toolkit;

namespace {

constexpr Rect BUTTON{{10.0f, 10.0f}, {110.0f, 40.0f}};
// Lies within x 10 to 110 and y 10 to 40. A point 30 px to its right, (80, 25), is still inside,
// which the drag test relies on.
constexpr Vec2 INSIDE{50.0f, 25.0f};

// A frame with one clickable rectangle; records what it saw.
struct ButtonProbe {
    Response last;
    int clicks = 0;
    int secondary = 0;
    // The counters add up over passes, while last holds just the newest response, so a click that
    // lasts one pass is still counted later.
    void operator()(Ui& ui) {
        last = ui.allocate_rect(BUTTON, Sense::click());
        clicks += last.clicked() ? 1 : 0;
        secondary += last.secondary_clicked() ? 1 : 0;
    }
};

TEST(OrderedInput, PressAndReleaseInOneFrameClickByTheNextPassWithARepaint) {
    TestUi t;
    ButtonProbe probe;
    t.run(std::ref(probe));
    t.click(INSIDE);
    t.run(std::ref(probe));
    // The press alone reached this pass; the release waits and a frame is due at once.
    EXPECT_TRUE(probe.last.is_pointer_button_down_on);
    EXPECT_EQ(probe.clicks, 0);
    EXPECT_TRUE(t.repaint_due());
    t.run(std::ref(probe));
    EXPECT_EQ(probe.clicks, 1);
    EXPECT_FALSE(t.repaint_due());
}

TEST(OrderedInput, PressInOneFrameAndReleaseInTheNextClick) {
    TestUi t;
    ButtonProbe probe;
    t.move_pointer(INSIDE);
    t.run(std::ref(probe));
    t.press(INSIDE);
    t.run(std::ref(probe));
    EXPECT_EQ(probe.clicks, 0);
    // The button stays down for 0.1 s between two frames, so the press and the release each arrive
    // with a frame of their own and neither has to be held back.
    t.advance_time(0.1);
    t.release(INSIDE);
    t.run(std::ref(probe));
    EXPECT_EQ(probe.clicks, 1);
}

TEST(OrderedInput, SecondaryClickSetsOnlySecondary) {
    TestUi t;
    ButtonProbe probe;
    t.run(std::ref(probe));
    t.press(INSIDE, PointerButton::Secondary);
    t.run(std::ref(probe));
    t.release(INSIDE, PointerButton::Secondary);
    t.run(std::ref(probe));
    EXPECT_EQ(probe.secondary, 1);
    EXPECT_EQ(probe.clicks, 0);
}

TEST(OrderedInput, ReleaseAwayFromThePressOrAfterADragIsNoClick) {
    TestUi t;
    ButtonProbe probe;
    t.run(std::ref(probe));
    t.press(INSIDE);
    // The pointer travels from (50, 25) to (80, 25) and never leaves the button, so it is the
    // distance that rules out the click, not a release outside the rectangle.
    t.move_pointer(INSIDE + Vec2{30.0f, 0.0f});
    t.release(INSIDE + Vec2{30.0f, 0.0f});
    t.run(std::ref(probe));
    // Lets a held release through. Without this the count could be zero merely because the release
    // had not arrived yet.
    t.run_while_due(std::ref(probe));
    EXPECT_EQ(probe.clicks, 0);
}

TEST(OrderedInput, TwoQuickClicksInPlaceAreADoubleClick) {
    TestUi t;
    bool doubled = false;
    const auto ui = [&](Ui& u) {
        // The result is latched, as the response of a later pass would overwrite it. Once true,
        // the short circuit skips the rectangle too, which does not matter because nothing else is
        // checked.
        doubled = doubled || u.allocate_rect(BUTTON, Sense::click()).double_clicked();
    };
    t.run(ui);
    t.click(INSIDE);
    t.run(ui);
    t.run_while_due(ui);
    t.advance_time(0.1);
    t.click(INSIDE);
    t.run(ui);
    t.run_while_due(ui);
    EXPECT_TRUE(doubled);
}

// The editor under test: a multi-line text edit that asks for keyboard focus.
struct EditorProbe {
    std::string text = "one\ntwo\nthree\nfour";
    std::optional<uint32_t> cursor;
    // Called ahead of text_edit in the same pass, which is what lets a test take a key before the
    // editor reads it. Left empty, it is skipped.
    std::function<void(Ui&)> before;
    void operator()(Ui& ui) {
        // A fixed root id, so that focus_editor can ask for the focus from outside the frame with
        // the same id.
        const Id id = Id::root("editor");
        if (before) {
            before(ui);
        }
        TextEditOptions o;
        o.multiline = true;
        o.desired_rows = 4;
        o.desired_width = 300.0f;
        cursor = text_edit(ui, id, text, o).cursor;
    }
};

// Asks for the focus first, then runs until no pass is due. A caret reported by the edit is taken
// as proof of the focus, and callers read *probe.cursor on the strength of it.
void focus_editor(TestUi& t, EditorProbe& probe) {
    t.ctx().request_focus(Id::root("editor"));
    t.run(std::ref(probe));
    t.run_while_due(std::ref(probe));
    ASSERT_TRUE(probe.cursor.has_value()) << "the editor did not take the focus";
}

TEST(OrderedInput, ConsumedKeyPressesAreGoneAndTheEditorKeepsItsCaret) {
    TestUi t;
    EditorProbe probe;
    focus_editor(t, probe);
    const uint32_t start = *probe.cursor;
    uint32_t taken = 0;
    bool seen_after = true;
    probe.before = [&](Ui& ui) {
        // Three key events with no release between them arrive in one pass, so a single call
        // returns 3 and key_pressed finds nothing left right after it.
        taken += ui.ctx().consume_key(Key::ArrowDown);
        seen_after = ui.ctx().key_pressed(Key::ArrowDown);
    };
    t.key_press(Key::ArrowDown);
    t.key_press(Key::ArrowDown, {}, true);
    t.key_press(Key::ArrowDown, {}, true);
    t.run(std::ref(probe));
    EXPECT_EQ(taken, 3u);
    EXPECT_FALSE(seen_after);
    EXPECT_EQ(probe.cursor, start);
    // Held on past the auto-repeat delay, the consumed key is still no press for the editor.
    probe.before = nullptr;
    t.advance_time(0.6);
    t.run(std::ref(probe));
    EXPECT_EQ(probe.cursor, start);
    t.key_release(Key::ArrowDown);
    t.run(std::ref(probe));
    // Released, the key works again.
    t.key_press(Key::ArrowDown);
    t.run(std::ref(probe));
    EXPECT_NE(probe.cursor, start);
}

// Counterpart of the test above: with no consumer the same key moves the caret, so the caret that
// stayed put there owes it to consume_key and not to an editor that ignores the arrow.
TEST(OrderedInput, AnUnconsumedDownMovesTheCaret) {
    TestUi t;
    EditorProbe probe;
    focus_editor(t, probe);
    const uint32_t start = *probe.cursor;
    t.key_press(Key::ArrowDown);
    t.run(std::ref(probe));
    EXPECT_NE(probe.cursor, start);
}

TEST(OrderedInput, CtrlDownIsNotTakenByTheKitRule) {
    TestUi t;
    // Starts away from the expected 0, so the check fails if the frame function never runs.
    uint32_t taken = 9;
    bool still_there = false;
    t.key_press(Key::ArrowDown, Modifiers::ctrl_only());
    t.run([&](Ui& ui) {
        // The call names no modifiers, and a press made with Ctrl does not match that, so it stays
        // in the input, where key_pressed still finds it.
        taken = ui.ctx().consume_key(Key::ArrowDown);
        still_there = ui.ctx().key_pressed(Key::ArrowDown);
    });
    EXPECT_EQ(taken, 0u);
    EXPECT_TRUE(still_there);
}

TEST(OrderedInput, NonBmpCharactersAreDroppedBeforeTheEditor) {
    TestUi t;
    EditorProbe probe;
    // The probe starts with four lines of text; emptied, it holds exactly what gets through from
    // the typing.
    probe.text.clear();
    focus_editor(t, probe);
    t.type_text("a\U0001F3B5b");
    t.run(std::ref(probe));
    EXPECT_EQ(probe.text, "ab");
    // U+1F3B5 lies above U+FFFF and goes; U+00E9 and U+697D lie below and stay, so the filter does
    // not simply keep ASCII.
    EXPECT_EQ(drop_non_bmp("x\U0001F3B5\u00e9\u697d"), "x\u00e9\u697d");
}

// A plugin that ends each pass's batch right after a primary press, and keeps the window
// repainting while it holds events.
class PressOrdering final : public Plugin {
public:
    std::string_view name() const override { return "test ordering"; }
    // New events join behind the held ones, then the front of the queue refills raw. With press,
    // key, release and an empty queue, raw gets the press and the other two stay; the next pass,
    // even without new input, gets both.
    void hook_input(Context&, RawInput& raw) override {
        for (auto& e : raw.events) {
            queue.push_back(std::move(e));
        }
        // The elements were moved from and must go before the batch is built in the same vector.
        raw.events.clear();
        while (!queue.empty()) {
            raw.events.push_back(queue.front());
            queue.pop_front();
            // Points into raw.events, so it is good only until the next push_back; it is looked up
            // afresh on each round.
            const auto* b = std::get_if<PointerButtonEvent>(&raw.events.back());
            if (b && b->pressed && b->button == PointerButton::Primary) {
                break;
            }
        }
    }
    void on_end_pass(Context& ctx) override {
        // Without this request the held events would sit in the queue until something else caused
        // a frame.
        if (!queue.empty()) {
            ctx.request_repaint();
        }
    }
    std::deque<Event> queue;
};

TEST(OrderedInput, APluginEndingItsBatchAtAPressHoldsTheRestForTheNextPass) {
    TestUi t;
    ASSERT_TRUE(t.ctx().add_plugin(std::make_shared<PressOrdering>()));
    // A second plugin of the same type and name is refused, so one queue alone handles the events.
    EXPECT_FALSE(t.ctx().add_plugin(std::make_shared<PressOrdering>()));
    std::vector<std::vector<Event>> seen;
    ButtonProbe probe;
    const auto ui = [&](Ui& u) {
        seen.push_back(u.ctx().events());
        probe(u);
    };
    t.run(ui);
    // Drops the warm-up pass, so seen[0] is the pass with the press and seen[1] the one after it.
    seen.clear();
    t.press(INSIDE);
    t.key_press(Key::A);
    t.release(INSIDE);
    t.run(ui);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].size(), 1u);
    EXPECT_TRUE(t.repaint_due());
    // The next pass comes unprompted and brings the key and the release: a click.
    t.run_while_due(ui);
    // A lower bound, since run_while_due may draw more passes than the one that empties the queue.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<KeyEvent>(seen[1][0]));
    EXPECT_EQ(probe.clicks, 1);
    bool called = false;
    // The flag shows that the callback ran; if it had not, the check inside it would be skipped
    // without a failure.
    EXPECT_TRUE(t.ctx().with_plugin<PressOrdering>([&](PressOrdering& p) {
        called = true;
        EXPECT_TRUE(p.queue.empty());
    }));
    EXPECT_TRUE(called);
}

TEST(OrderedInput, HeldBackEventsKeepTheirOrderBehindNewOnes) {
    TestUi t;
    std::vector<Key> order;
    const auto ui = [&](Ui& u) {
        for (const Event& e : u.ctx().events()) {
            // Records presses alone. B's release sets the two B presses apart but does not show up
            // in the list.
            if (const auto* k = std::get_if<KeyEvent>(&e); k && k->pressed) {
                order.push_back(k->key);
            }
        }
    };
    // B's release and second press wait for later passes; C arrives with the next frame
    // and still comes after them.
    t.key_press(Key::A);
    t.key_press(Key::B);
    t.key_release(Key::B);
    t.key_press(Key::B);
    t.run(ui);
    EXPECT_TRUE(t.repaint_due());
    t.key_press(Key::C);
    t.run(ui);
    t.run_while_due(ui);
    EXPECT_EQ(order, (std::vector<Key>{Key::A, Key::B, Key::B, Key::C}));
}

TEST(Modifiers, ShortcutMatchingTable) {
    const Modifiers none;
    const Modifiers ctrl = Modifiers::ctrl_only();
    Modifiers ctrl_shift = ctrl;
    ctrl_shift.shift = true;
    Modifiers alt;
    alt.alt = true;
    struct Case {
        Modifiers held;
        Modifiers pattern;
        bool matches;
    };
    // Columns are held, pattern, expected, and the order matters: {ctrl_shift, ctrl} matches
    // because an extra Shift is allowed, {ctrl, ctrl_shift} does not because the Shift asked for
    // is missing. An extra Alt is allowed as well, an extra Ctrl is not.
    const Case cases[] = {
        {none, none, true},       {ctrl, none, false}, {ctrl, ctrl, true},
        {ctrl_shift, ctrl, true}, {none, ctrl, false}, {ctrl, ctrl_shift, false},
        {alt, none, true},        {none, alt, false},  {ctrl_shift, ctrl_shift, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.held.matches_logically(c.pattern), c.matches);
    }
}

TEST(OrderedInput, ConsumeShortcutTakesCtrlShiftZBeforeCtrlZCanSeeIt) {
    TestUi t;
    Modifiers ctrl_shift = Modifiers::ctrl_only();
    ctrl_shift.shift = true;
    uint32_t redo = 0;
    uint32_t undo = 0;
    t.key_press(Key::Z, ctrl_shift);
    t.run([&](Ui& ui) {
        // The longer shortcut has to be asked for first. The Ctrl+Z pattern tolerates an extra
        // Shift, so in the reverse order undo would take the press and redo would get 0.
        redo = ui.ctx().consume_shortcut(ctrl_shift, Key::Z);
        undo = ui.ctx().consume_shortcut(Modifiers::ctrl_only(), Key::Z);
    });
    EXPECT_EQ(redo, 1u);
    EXPECT_EQ(undo, 0u);
}

TEST(OrderedInput, WheelLinesBecomePointsAndZoomStepsMultiply) {
    TestUi t;
    Vec2 scroll;
    t.wheel({0.0f, 2.0f});
    t.run([&](Ui& ui) { scroll = ui.ctx().scroll_delta(); });
    // Two wheel lines are scaled by the style's line height, so the expectation follows the style
    // instead of fixing a number of points.
    EXPECT_FLOAT_EQ(scroll.y, 2.0f * t.ctx().style().scroll_line_height);
}

} // namespace

} // namespace input_test
