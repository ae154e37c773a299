/*
 * Exercises a queue that cuts a frame's input into batches, one per pass, so that a batch ends
 * with the first event a rule matches and the rest waits for later passes. The queue tests call
 * hook_viewport_input with hand-built RawInput and read back what it leaves in events and
 * modifiers. Each viewport has a queue of its own, and pass numbers must advance, since a repeated
 * number for the same viewport leaves the input alone. Further tests cover rule matching and rule
 * updates, and the last one goes through a context, where held events must also bring about the
 * next frame.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/input_sequence/ordering.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace input_sequence_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using input_sequence::InputSequence;
using input_sequence::OrderingRule;

namespace {

using Batch = std::vector<Event>;

const Modifiers SHIFT = Modifiers::shift_only();
const Modifiers CTRL = Modifiers::ctrl_only();

// The button helpers share one fixed position, so two calls with equal arguments give equal events
// and whole batches can be compared with EXPECT_EQ.
Event press(PointerButton b = PointerButton::Primary, Modifiers m = {}) {
    return PointerButtonEvent{{5.0f, 5.0f}, b, true, m};
}
Event release(PointerButton b = PointerButton::Primary, Modifiers m = {}) {
    return PointerButtonEvent{{5.0f, 5.0f}, b, false, m};
}
Event move(float x) {
    return PointerMovedEvent{{x, 5.0f}};
}
Event key(Key k, bool pressed = true, Modifiers m = {}) {
    return KeyEvent{k, pressed, false, m};
}

const OrderingRule PRIMARY_PRESS = input_sequence::PointerButtonRule{PointerButton::Primary};

// Feeds frame i's events into pass i (passes continue while events are held back) and
// returns the batch each pass released.
std::vector<Batch> run_passes(InputSequence& seq, const std::vector<Batch>& frames) {
    std::vector<Batch> out;
    const Id vp = input_sequence::main_viewport();
    // Numbers start at 1 and grow by one, because a second hook under the same number would change
    // nothing. The bound keeps a queue that never drains from looping forever: at most 49 batches
    // come back.
    for (uint64_t pass = 1; pass < 50; ++pass) {
        const std::size_t i = static_cast<std::size_t>(pass - 1);
        RawInput raw;
        // Past the last frame the pass gets an empty RawInput, so whatever it returns can only
        // come from the queue.
        if (i < frames.size()) {
            raw.events = frames[i];
        }
        seq.hook_viewport_input(vp, pass, raw);
        out.push_back(raw.events);
        // Ends once the last frame has been fed and nothing is held. The check follows the push,
        // so a single empty frame still yields one empty batch, as the "no events" case expects.
        if (i + 1 >= frames.size() && seq.queue(vp)->queue.empty()) {
            break;
        }
    }
    return out;
}

} // namespace

TEST(InputSequence, PrimaryPressEndsEachBatch) {
    struct Case {
        std::string name;
        std::vector<Batch> frames;
        std::vector<Batch> passes;
    };
    const Event sp = press(PointerButton::Secondary);
    const Event sr = release(PointerButton::Secondary);
    // Each row gives the events fed per frame, then the events released per pass. For press,
    // release, press, move: pass 1 stops after the first press, pass 2 brings the release and
    // stops after the second press, pass 3 brings the move. The matching event is the last of its
    // batch, not the first of the next.
    const Case cases[] = {
        {"press and release", {{press(), release()}}, {{press()}, {release()}}},
        {"press, move, key",
         {{press(), move(9), key(Key::A)}},
         {{press()}, {move(9), key(Key::A)}}},
        {"press, release, press",
         {{press(), release(), press(), move(7)}},
         {{press()}, {release(), press()}, {move(7)}}},
        {"secondary never splits", {{sp, sr, key(Key::A, false)}}, {{sp, sr, key(Key::A, false)}}},
        {"new events queue behind old",
         {{move(1), press(), release()}, {key(Key::B)}},
         {{move(1), press()}, {release(), key(Key::B)}}},
        {"no events", {{}}, {{}}},
    };
    for (const Case& c : cases) {
        // A new sequence per case, so neither held events nor pass numbers carry over from the
        // case before.
        InputSequence seq;
        seq.set_rules(std::vector<OrderingRule>{PRIMARY_PRESS});
        EXPECT_EQ(run_passes(seq, c.frames), c.passes) << c.name;
    }
}

TEST(InputSequence, WithoutRulesEverythingIsReleasedAtOnce) {
    InputSequence seq;
    // Two presses that would each end a batch under PRIMARY_PRESS; with no rule to match, one pass
    // takes all four events and run_passes stops there.
    const Batch all{press(), release(), press(), key(Key::A)};
    EXPECT_EQ(run_passes(seq, {all}), std::vector<Batch>{all});
}

TEST(InputSequence, ASplitPassTakesTheModifiersOfItsLastKeyOrButtonEvent) {
    InputSequence seq;
    seq.set_rules(std::vector<OrderingRule>{PRIMARY_PRESS});
    const Id vp = input_sequence::main_viewport();
    // The batch ends at the press made with Shift; the Ctrl key held back does not count.
    RawInput raw{{key(Key::A, true, CTRL), move(3), press(PointerButton::Primary, SHIFT),
                  key(Key::B, true, CTRL)},
                 CTRL};
    seq.hook_viewport_input(vp, 1, raw);
    ASSERT_EQ(raw.events.size(), 3u);
    // The frame came in with Ctrl, but only its first three events got through, so the modifiers
    // are put back to what they were at the last of those, the Shift press.
    EXPECT_EQ(raw.modifiers, SHIFT);
    // The next pass releases the held key and takes its modifiers.
    RawInput next{{}, SHIFT};
    seq.hook_viewport_input(vp, 2, next);
    EXPECT_EQ(next.events, Batch{key(Key::B, true, CTRL)});
    EXPECT_EQ(next.modifiers, CTRL);
    // Held-over events without a key or button event leave the modifiers alone.
    RawInput third{{press(), move(4)}, SHIFT};
    seq.hook_viewport_input(vp, 3, third);
    RawInput fourth{{}, CTRL};
    seq.hook_viewport_input(vp, 4, fourth);
    // Pass 3 ended at the press, which leaves the move alone for pass 4. A move carries no
    // modifiers, so there is nothing to take over and the frame's Ctrl stands.
    EXPECT_EQ(fourth.events, Batch{move(4)});
    EXPECT_EQ(fourth.modifiers, CTRL);
    // Nothing held before or after: the pass's own modifiers stay.
    RawInput plain{{key(Key::C, true, SHIFT)}, CTRL};
    // The key event carries Shift, yet the frame's Ctrl survives: modifiers are rewritten only
    // when a pass starts with held events or leaves some behind.
    seq.hook_viewport_input(vp, 5, plain);
    EXPECT_EQ(plain.modifiers, CTRL);
}

TEST(InputSequence, ASecondHookInTheSamePassAndAnotherViewportChangeNothing) {
    InputSequence seq;
    seq.set_rules(std::vector<OrderingRule>{PRIMARY_PRESS});
    const Id a = Id::root("viewport-a");
    const Id b = Id::root("viewport-b");
    RawInput first{{press(), release()}, {}};
    seq.hook_viewport_input(a, 7, first);
    EXPECT_EQ(first.events, Batch{press()});
    RawInput again{{key(Key::Z)}, SHIFT};
    // The hook edits its argument in place, so a copy is needed to show that this call altered
    // neither events nor modifiers.
    const RawInput before = again;
    // Pass 7 has already run for a. The call must not hand out the waiting release, nor take Z
    // into the queue: had it done so, Z would come out behind the release in pass 8, where the
    // check below wants the release alone.
    seq.hook_viewport_input(a, 7, again);
    EXPECT_EQ(again, before);
    // Viewport b in the same pass has a queue of its own.
    RawInput other{{key(Key::Q)}, {}};
    seq.hook_viewport_input(b, 7, other);
    EXPECT_EQ(other.events, Batch{key(Key::Q)});
    RawInput a_next;
    seq.hook_viewport_input(a, 8, a_next);
    EXPECT_EQ(a_next.events, Batch{release()});
    EXPECT_TRUE(seq.queue(b)->queue.empty());
}

TEST(InputSequence, EqualRulesLeaveThePluginUntouched) {
    TestUi t;
    const std::vector<OrderingRule> rules{PRIMARY_PRESS, input_sequence::KeyRule{Key::Tab}};
    input_sequence::set_ordering_rules(t.ctx(), rules);
    const auto handle = input_sequence::plugin_handle(t.ctx());
    auto& seq = static_cast<InputSequence&>(*handle.plugin);
    EXPECT_EQ(seq.name(), "Kestro ordered input");
    const OrderingRule* stored = seq.rules().data();
    // The argument is a separate vector with a buffer of its own, so taking that buffer over would
    // show as a changed data() pointer.
    input_sequence::set_ordering_rules(t.ctx(), std::vector<OrderingRule>(rules));
    EXPECT_EQ(seq.rules().data(), stored);
    EXPECT_EQ(input_sequence::plugin_handle(t.ctx()).plugin, handle.plugin);
    // A different button or modifier is a different rule.
    input_sequence::set_ordering_rules(
        t.ctx(), std::vector<OrderingRule>{input_sequence::PointerButtonRule{PointerButton::Middle},
                                           input_sequence::KeyRule{Key::Tab}});
    EXPECT_EQ(std::get<input_sequence::PointerButtonRule>(seq.rules()[0]).button,
              PointerButton::Middle);
    // An empty list differs from the stored one and so counts as a change: it clears the rules.
    input_sequence::set_ordering_rules(t.ctx(), {});
    EXPECT_TRUE(seq.rules().empty());
}

TEST(InputSequence, ShortcutRulesMatchModifiersLogically) {
    // ctrl_only() sets more than the ctrl flag, which is why the first row of the table, with ctrl
    // alone on the event, does not match.
    Modifiers ctrl_cmd = CTRL;
    Modifiers ctrl_only_flag;
    ctrl_only_flag.ctrl = true;
    Modifiers ctrl_shift_cmd = ctrl_cmd;
    ctrl_shift_cmd.shift = true;
    Modifiers alt;
    alt.alt = true;
    Modifiers alt_shift = alt;
    alt_shift.shift = true;
    Modifiers mac;
    mac.mac_cmd = true;
    Modifiers mac_ctrl = mac;
    mac_ctrl.ctrl = true;
    Modifiers command_only;
    command_only.command = true;
    struct Case {
        Modifiers pattern;
        Modifiers event;
        bool matches;
    };
    // Columns are pattern, event, expected. Shift on the event beyond the pattern is tolerated
    // (alt against alt_shift), while a Shift the pattern asks for must be there (alt_shift against
    // alt). An extra Ctrl is not tolerated, as mac against mac_ctrl shows.
    const Case cases[] = {
        {ctrl_cmd, ctrl_only_flag, false},
        {ctrl_cmd, ctrl_cmd, true},
        {ctrl_cmd, ctrl_shift_cmd, true},
        {{}, ctrl_cmd, false},
        {{}, {}, true},
        {alt, alt_shift, true},
        {alt_shift, alt, false},
        {mac, mac, true},
        {mac, mac_ctrl, false},
        {mac_ctrl, mac_ctrl, true},
        {mac_ctrl, ctrl_cmd, false},
        {command_only, command_only, true},
        {command_only, {}, false},
    };
    for (const Case& c : cases) {
        const OrderingRule rule = input_sequence::ShortcutRule{c.pattern, Key::S};
        // The same modifiers are tried with a release and with another key, which must fail even
        // in the rows that match.
        EXPECT_EQ(input_sequence::event_matches(rule, key(Key::S, true, c.event)), c.matches);
        EXPECT_FALSE(input_sequence::event_matches(rule, key(Key::S, false, c.event)));
        EXPECT_FALSE(input_sequence::event_matches(rule, key(Key::D, true, c.event)));
    }
    // A KeyRule has no modifiers to compare, so S matches with Ctrl and Shift held. Typed text "s"
    // is a different kind of event and does not.
    const OrderingRule any = input_sequence::KeyRule{Key::S};
    EXPECT_TRUE(input_sequence::event_matches(any, key(Key::S, true, ctrl_shift_cmd)));
    EXPECT_FALSE(input_sequence::event_matches(any, TextEvent{"s"}));
    EXPECT_FALSE(input_sequence::event_matches(PRIMARY_PRESS, release()));
    EXPECT_FALSE(input_sequence::event_matches(PRIMARY_PRESS, press(PointerButton::Secondary)));
}

// Through the context: a press and a key press in one frame reach two passes (the toolkit
// alone would take both in one), the second without further input because the plugin asks
// for another frame; once the queue is empty nothing more is asked for.
TEST(InputSequence, HeldEventsArriveInTheNextFrameWithoutFurtherInput) {
    TestUi t;
    input_sequence::set_ordering_rules(t.ctx(), std::vector<OrderingRule>{PRIMARY_PRESS});
    std::vector<std::vector<Event>> seen;
    const auto ui = [&](Ui& u) { seen.push_back(u.ctx().events()); };
    // A run without input gives the baseline: with nothing held, no repaint is pending, so the one
    // seen later is owed to the held key.
    t.run(ui);
    EXPECT_FALSE(t.next_repaint_in().has_value());
    t.press({5.0f, 5.0f});
    t.key_press(Key::A);
    t.run(ui);
    ASSERT_EQ(seen.back().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<PointerButtonEvent>(seen.back()[0]));
    EXPECT_TRUE(t.repaint_due());
    // Nothing was fed since the last run, so the key event can only come from the queue.
    t.run(ui);
    ASSERT_EQ(seen.back().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<KeyEvent>(seen.back()[0]));
    EXPECT_FALSE(t.next_repaint_in().has_value());
}

} // namespace input_sequence_test
