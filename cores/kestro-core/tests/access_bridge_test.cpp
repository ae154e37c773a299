/*
 * Tests the accessibility support from the toolkit inwards and outwards. The first group runs a
 * small button interface and checks that outside requests act on it like user input. The next
 * groups need no desktop: they build frames by hand, turn them into an AT-SPI tree and compare the
 * signals between two trees, and check text offsets. The last group starts the real bridge in an
 * environment altered so that no accessibility bus answers. The helpers node, frame_of, states and
 * state build the inputs and expected values that the tables share.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/toolkit/access_bridge.hpp"
#include "kestro_core/toolkit/atspi_tree.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core::toolkit;

namespace access_bridge_test {

namespace button = kestro_core::button;

// Leaves the other options at their defaults, for tests where only the application's name matters.
AccessBridgeOptions named(std::string name) {
    AccessBridgeOptions options;
    options.app_name = std::move(name);
    return options;
}

// ---- Requests from assistive technologies, applied by the toolkit ----

struct ClickProbe {
    // Adds up over all passes, unlike `focused` and `id`, which hold what the latest pass saw. A
    // click reported in two passes would therefore show as 2.
    int clicks = 0;
    bool focused = false;
    // Empty until the interface has run once, so a test needs one run before it can address a
    // request to the button.
    std::optional<Id> id;
    bool enabled = true;
    void operator()(Ui& ui) {
        ui.add_enabled_ui(enabled, [&](Ui& inner) {
            button::ButtonSpec spec;
            spec.label = "Open";
            const Response r = button::show(inner, spec);
            id = r.id;
            focused = r.has_focus;
            clicks += r.clicked() ? 1 : 0;
        });
    }
};

TEST(AccessRequests, AClickRequestClicksTheWidgetOnceAsAKeyboardActivationWould) {
    TestUi t;
    ClickProbe probe;
    // Passed by reference, because a copy would count the clicks in an object that the test never
    // sees.
    t.run(std::ref(probe));
    ASSERT_TRUE(probe.id);
    // The request waits for the next run, which applies it; nothing is clicked at this point.
    t.request_access({*probe.id, AccessAction::Click});
    t.run(std::ref(probe));
    EXPECT_EQ(probe.clicks, 1);
    ASSERT_EQ(t.ctx().accessibility_events().size(), 1u);
    EXPECT_EQ(t.ctx().accessibility_events()[0].event, AccessEvent::Clicked);
    EXPECT_EQ(t.ctx().accessibility_events()[0].info.label, "Open");
    // A further run without a new request shows that the click neither repeats nor leaves its
    // event in the following frame.
    t.run(std::ref(probe));
    EXPECT_EQ(probe.clicks, 1) << "a request is used once";
    EXPECT_TRUE(t.ctx().accessibility_events().empty());
}

TEST(AccessRequests, AFocusRequestMovesTheKeyboardFocus) {
    TestUi t;
    ClickProbe probe;
    t.run(std::ref(probe));
    // Only focus is requested, so the click count below has to stay 0: moving the focus must not
    // activate the button.
    t.request_access({*probe.id, AccessAction::Focus});
    t.run(std::ref(probe));
    EXPECT_TRUE(probe.focused);
    EXPECT_EQ(t.ctx().focused(), probe.id);
    EXPECT_EQ(probe.clicks, 0);
    ASSERT_EQ(t.ctx().accessibility_events().size(), 1u);
    EXPECT_EQ(t.ctx().accessibility_events()[0].event, AccessEvent::FocusGained);
}

TEST(AccessRequests, RequestsForDisabledOrAbsentWidgetsAreDropped) {
    TestUi t;
    ClickProbe probe;
    probe.enabled = false;
    t.run(std::ref(probe));
    t.request_access({*probe.id, AccessAction::Click});
    // An id that no widget has used. It must be passed over without disturbing the frame.
    t.request_access({Id::root("nothing here"), AccessAction::Click});
    t.run(std::ref(probe));
    EXPECT_EQ(probe.clicks, 0);
    // Not kept for later: once the widget is enabled, nothing is left to apply.
    probe.enabled = true;
    // The request was made while the button was disabled. If it had been queued until the button
    // could take it, this run would count a click.
    t.run(std::ref(probe));
    EXPECT_EQ(probe.clicks, 0);
}

// The first pass uses up the click and then has itself discarded, and the second pass builds the
// frame that counts. The frame's event list must keep the click although the pass it came from is
// gone, while the nodes describe the second pass, in which nothing was clicked.
TEST(AccessRequests, AnEventOfADiscardedPassStaysAnEventOfTheFrame) {
    TestUi t;
    ClickProbe probe;
    t.run(std::ref(probe));
    bool discard = true;
    const auto ui = [&](Ui& u) {
        probe(u);
        // Cleared on the first call, so only one pass is discarded and the frame ends after two.
        // Left set, it would ask for a new pass each time.
        if (discard) {
            discard = false;
            u.ctx().request_discard("measure");
        }
    };
    t.request_access({*probe.id, AccessAction::Click});
    const FrameResult result = t.run(ui);
    ASSERT_EQ(result.passes, 2u);
    EXPECT_EQ(probe.clicks, 1);
    ASSERT_EQ(t.ctx().accessibility_events().size(), 1u);
    EXPECT_EQ(t.ctx().accessibility_events()[0].event, AccessEvent::Clicked);
    ASSERT_EQ(t.ctx().accessibility_nodes().size(), 1u);
    EXPECT_EQ(t.ctx().accessibility_nodes()[0].event, AccessEvent::None);
}

// ---- The tree served to AT-SPI ----

AccessNode node(uint64_t id, WidgetType type, std::optional<std::string> label,
                std::optional<bool> selected = std::nullopt, bool enabled = true) {
    AccessNode n;
    // The id is set from a plain number, so that a test can work out the node's object path and
    // can report the same widget in two frames.
    n.id = Id::from_value(id);
    n.rect = Rect::from_min_size({10.0f, 20.0f}, {30.0f, 12.0f});
    n.info.type = type;
    n.info.enabled = enabled;
    n.info.label = std::move(label);
    n.info.selected = selected;
    return n;
}

AccessFrame frame_of(std::vector<AccessNode> nodes) {
    // A focused window with no focused widget and no events; tests set those fields afterwards
    // where they need them. The window's corner at 100, 50 differs from the nodes' corner at 10,
    // 20, so mixing the two up would show.
    AccessFrame f;
    f.window_title = "Score";
    f.window_rect = Rect::from_min_size({100.0f, 50.0f}, {800.0f, 600.0f});
    f.window_focused = true;
    f.nodes = std::move(nodes);
    return f;
}

// Folds a list of states into the bit set that the tree objects carry, so that whole sets are
// compared and an unexpected extra state fails too.
uint64_t states(std::initializer_list<atspi::State> list) {
    atspi::StateSet s;
    for (const atspi::State x : list) {
        s.add(x);
    }
    return s.bits;
}

TEST(AtspiTree, EachControlBecomesANodeWithItsRoleNameStatesAndInterfaces) {
    using atspi::State;
    using R = atspi::Role;
    // A disabled control keeps `shown` but loses Enabled and Sensitive, which `live` adds. The
    // disabled button in the table stays Focusable and keeps its action interface.
    const uint64_t shown = states({State::Visible, State::Showing});
    const uint64_t live = shown | states({State::Enabled, State::Sensitive});
    AccessNode text = node(7, WidgetType::TextEdit, "Find");
    // Written as an escape so that the text holds a character of two bytes whatever the encoding
    // of the source.
    text.info.current_text_value = "ab\u00e9";
    text.info.hint_text = "Search\u2026";
    AccessNode progress = node(8, WidgetType::ProgressIndicator, "Reading");
    progress.info.value = 13.0;
    AccessNode status_line = node(6, WidgetType::Label, "Saved");
    // The status flag alone turns the role of a label into StatusBar; the plain label in the table
    // keeps the role Label.
    status_line.info.status = true;
    AccessNode password = node(9, WidgetType::PasswordEdit, "Key");
    // The expected text for this node is empty: what is typed in a password field must not reach
    // the tree, although the field does offer the text interface.
    password.info.current_text_value = "secret";
    password.info.invalid = true;
    struct Case {
        const char* name;
        AccessNode node;
        R role;
        uint64_t states;
        uint8_t interfaces;
        std::string text;
    };
    // Selection is mapped by the kind of widget: a button or list item becomes Selectable and
    // Selected, a radio button Checkable and Checked. A button with no selected value at all gets
    // neither state, while one set to false is Selectable only.
    const Case cases[] = {
        {"button", node(1, WidgetType::Button, "Play"), R::PushButton,
         live | states({State::Focusable}), atspi::COMPONENT | atspi::ACTION, ""},
        {"selected button", node(1, WidgetType::Button, "Studio", true), R::PushButton,
         live | states({State::Focusable, State::Selectable, State::Selected}),
         atspi::COMPONENT | atspi::ACTION, ""},
        {"unticked menu row", node(1, WidgetType::Button, "Loop", false), R::PushButton,
         live | states({State::Focusable, State::Selectable}), atspi::COMPONENT | atspi::ACTION,
         ""},
        {"disabled button", node(1, WidgetType::Button, "Save", std::nullopt, false), R::PushButton,
         shown | states({State::Focusable}), atspi::COMPONENT | atspi::ACTION, ""},
        {"chosen segment", node(2, WidgetType::RadioButton, "Dark", true), R::RadioButton,
         live | states({State::Focusable, State::Checkable, State::Checked}),
         atspi::COMPONENT | atspi::ACTION, ""},
        {"other option", node(3, WidgetType::SelectableLabel, "Letter", false), R::ListItem,
         live | states({State::Focusable, State::Selectable}), atspi::COMPONENT | atspi::ACTION,
         ""},
        {"select box", node(4, WidgetType::ComboBox, "A4"), R::ComboBox,
         live | states({State::Focusable}), atspi::COMPONENT | atspi::ACTION, ""},
        {"status label", node(5, WidgetType::Label, "8 bars \u00b7 74 notes"), R::Label, live,
         atspi::COMPONENT | atspi::TEXT, "8 bars \u00b7 74 notes"},
        {"status line", status_line, R::StatusBar, live, atspi::COMPONENT | atspi::TEXT, "Saved"},
        {"search text", text, R::Entry,
         live | states({State::Focusable, State::Editable, State::SingleLine}),
         atspi::COMPONENT | atspi::TEXT, "ab\u00e9"},
        {"hidden text", password, R::PasswordText,
         live | states({State::Focusable, State::Editable, State::SingleLine, State::InvalidEntry}),
         atspi::COMPONENT | atspi::TEXT, ""},
        {"busy", progress, R::ProgressBar, live, atspi::COMPONENT | atspi::VALUE, ""},
    };
    for (const Case& c : cases) {
        const atspi::Tree tree = atspi::build_tree(frame_of({c.node}), "Tavrin");
        // The application and the window always take the first two places, so a frame with one
        // node gives three objects and the node is objects[2].
        ASSERT_EQ(tree.objects.size(), 3u) << c.name;
        const atspi::Object& o = tree.objects[2];
        EXPECT_EQ(o.path, atspi::node_path(c.node.id)) << c.name;
        EXPECT_EQ(o.role, c.role) << c.name;
        EXPECT_EQ(o.name, c.node.info.label.value_or("")) << c.name;
        EXPECT_EQ(o.states.bits, c.states) << c.name;
        EXPECT_EQ(o.interfaces, c.interfaces) << c.name;
        EXPECT_EQ(o.text, c.text) << c.name;
        // The action's name has to be there exactly when the action interface is offered.
        EXPECT_EQ(o.action, (c.interfaces & atspi::ACTION) ? "click" : "") << c.name;
    }
    const atspi::Tree busy = atspi::build_tree(frame_of({progress, text}), "Tavrin");
    // A progress value is a percentage, so its limits are fixed at 0 and 100 and the 13 passes
    // through unchanged.
    EXPECT_EQ(busy.objects[2].value, 13.0);
    EXPECT_EQ(busy.objects[2].minimum, 0.0);
    EXPECT_EQ(busy.objects[2].maximum, 100.0);
    const std::vector<std::pair<std::string, std::string>> hint{
        {"placeholder-text", "Search\u2026"}};
    // The hint is served as an attribute, apart from the name "Find" and the text, so a reader can
    // tell it from typed content.
    EXPECT_EQ(busy.objects[3].attributes, hint);
}

TEST(AtspiTree, TheApplicationHoldsTheWindowWhichHoldsTheNodesInReportOrder) {
    // Three reports but only two ids: the tree holds the application, the window and two nodes,
    // which makes four objects.
    AccessFrame f = frame_of({node(1, WidgetType::Button, "Open"), node(2, WidgetType::Label, "a"),
                              node(1, WidgetType::Button, "Open again")});
    f.focused = Id::from_value(1);
    const atspi::Tree tree = atspi::build_tree(f, "Tavrin");
    ASSERT_EQ(tree.objects.size(), 4u);
    EXPECT_EQ(tree.objects[0].path, atspi::ROOT_PATH);
    EXPECT_EQ(tree.objects[0].role, atspi::Role::Application);
    EXPECT_EQ(tree.objects[0].name, "Tavrin");
    EXPECT_EQ(tree.objects[1].path, atspi::WINDOW_PATH);
    EXPECT_EQ(tree.objects[1].role, atspi::Role::Frame);
    EXPECT_EQ(tree.objects[1].name, "Score");
    EXPECT_TRUE(tree.objects[1].states.has(atspi::State::Active));
    // A widget reported twice keeps its first place and its last description.
    EXPECT_EQ(tree.objects[2].name, "Open again");
    // The focus belongs to the id, so it survives the replacement of the first description by the
    // last.
    EXPECT_TRUE(tree.objects[2].states.has(atspi::State::Focused));
    EXPECT_EQ(tree.objects[3].name, "a");
    EXPECT_EQ(tree.parent_of(0), std::nullopt);
    EXPECT_EQ(tree.parent_of(1), 0u);
    EXPECT_EQ(tree.parent_of(3), 1u);
    // The position counts among the parent's children and not among all objects: objects[3] is the
    // window's second child and has index 1.
    EXPECT_EQ(tree.index_in_parent(1), 0);
    EXPECT_EQ(tree.index_in_parent(3), 1);
    EXPECT_EQ(tree.window_children().size(), 2u);
    // The origin is the corner of the window rectangle from frame_of, which turns positions within
    // the window into screen positions.
    EXPECT_EQ(tree.screen_origin().x, 100.0f);
    EXPECT_EQ(tree.find(atspi::node_path(Id::from_value(2))), &tree.objects[3]);
    // A well-formed path with an id not in the tree gives a null pointer, not the nearest object.
    EXPECT_EQ(tree.find("/org/a11y/atspi/accessible/n0000000000000009"), nullptr);
    // The id is written as 16 hexadecimal digits with leading zeros, so 0xab ends in 00ab and all
    // node paths have the same length.
    EXPECT_EQ(atspi::node_path(Id::from_value(0xab)),
              "/org/a11y/atspi/accessible/n00000000000000ab");
}

// ---- Signals from one frame to the next ----

atspi::Signal state(const std::string& path, atspi::State s, int32_t on, int32_t detail2 = 0) {
    // `on` is 1 when the state is gained and 0 when it is lost; `detail2` is used for the number
    // of clicks.
    return {path, "Object", "StateChanged", std::string(atspi::state_name(s)),
            on,   detail2,  int32_t{0}};
}

// Each case compares two frames and expects an exact list of signals, so order counts and a
// superfluous signal fails as well. What changed is found in two ways: by comparing the trees and
// from the events that the later frame carries.
TEST(AtspiSignals, FramesBecomeTheEventsAScreenReaderExpects) {
    using atspi::Signal;
    using atspi::State;
    const std::string w(atspi::WINDOW_PATH);
    const std::string p1 = atspi::node_path(Id::from_value(1));
    const std::string p2 = atspi::node_path(Id::from_value(2));
    const std::string p3 = atspi::node_path(Id::from_value(3));
    const AccessNode open = node(1, WidgetType::Button, "Open");
    const AccessNode status = node(2, WidgetType::Label, "Ready");
    // The clicked copy goes into a frame's event list while the plain `open` stays among its
    // nodes, so the click can only be learned from the events.
    AccessNode clicked = open;
    clicked.event = AccessEvent::Clicked;
    AccessNode twice = open;
    twice.event = AccessEvent::DoubleClicked;
    AccessNode focus = open;
    focus.event = AccessEvent::FocusGained;
    AccessNode typed = node(3, WidgetType::TextEdit, "Find");
    // From "bar 2" to "bar 12" the four characters "bar " are shared at the front and "2" at the
    // back. What is left is an insertion of "1" at offset 4 with length 1, and no deletion.
    typed.info.current_text_value = "bar 12";
    typed.info.prev_text_value = "bar 2";
    typed.event = AccessEvent::ValueChanged;
    // The same field one frame earlier: old text, no previous value and no event.
    AccessNode typed_before = typed;
    typed_before.info.current_text_value = "bar 2";
    typed_before.info.prev_text_value.reset();
    typed_before.event = AccessEvent::None;
    // Both the selected flag and the event report this change, yet the table expects a single
    // Selected signal.
    AccessNode ticked = node(1, WidgetType::Button, "Loop", true);
    ticked.event = AccessEvent::ValueChanged;
    AccessNode busy = node(2, WidgetType::ProgressIndicator, "Reading");
    busy.info.value = 40.0;
    AccessNode busy_before = busy;
    busy_before.info.value = 20.0;

    // The earlier side needs only its nodes, while the later side is a whole frame, since focus
    // and events come with it.
    struct Case {
        const char* name;
        std::vector<AccessNode> before;
        AccessFrame after;
        std::vector<Signal> expected;
    };
    // Differs from the earlier frame only in the window's focus, so the expected signals concern
    // the window and none of its nodes.
    AccessFrame unfocused = frame_of({open, status});
    unfocused.window_focused = false;
    AccessFrame focused_open = frame_of({open, status});
    // The focus is given both as the frame's focused id and as an event, to show that the two
    // sources together lead to one signal.
    focused_open.focused = Id::from_value(1);
    focused_open.events = {focus};
    AccessFrame renamed = frame_of({open, node(2, WidgetType::Label, "8 bars")});
    // The clicked button is missing from the nodes but its click is among the events. The click
    // must be signalled before the removal, while the reader still knows the object.
    AccessFrame removed = frame_of({status});
    removed.events = {clicked};
    const Case cases[] = {
        {"nothing changed", {open, status}, frame_of({open, status}), {}},
        {"a click arms and releases the control",
         {open, status},
         [&] {
             AccessFrame f = frame_of({open, status});
             f.events = {clicked};
             return f;
         }(),
         {state(p1, State::Armed, 1, 1), state(p1, State::Armed, 0, 1)}},
        {"a double click counts two",
         {open},
         [&] {
             AccessFrame f = frame_of({open});
             // The event is listed twice on purpose: one press and one release with a count of 2
             // are expected, not a pair for each entry.
             f.events = {twice, twice};
             return f;
         }(),
         {state(p1, State::Armed, 1, 2), state(p1, State::Armed, 0, 2)}},
        {"focus gained is said once", {open, status}, focused_open, {state(p1, State::Focused, 1)}},
        {"a changed label is a new name",
         {open, status},
         renamed,
         {{p2, "Object", "PropertyChange", "accessible-name", 0, 0, std::string("8 bars")},
          {p2, "Object", "TextChanged", "delete", 0, 5, std::string("Ready")},
          {p2, "Object", "TextChanged", "insert", 0, 6, std::string("8 bars")}}},
        {"typing is a deletion and an insertion of what differs",
         {typed_before},
         frame_of({typed}),
         {{p3, "Object", "TextChanged", "insert", 4, 1, std::string("1")}}},
        {"a ticked row is a state change",
         {node(1, WidgetType::Button, "Loop", false)},
         [&] {
             AccessFrame f = frame_of({ticked});
             f.events = {ticked};
             return f;
         }(),
         {state(p1, State::Selected, 1)}},
        {"a new value",
         {busy_before},
         frame_of({busy}),
         {{p2, "Object", "PropertyChange", "accessible-value", 0, 0, 40.0}}},
        {"children come and go, the clicked one said before it goes",
         {open, status},
         removed,
         {state(p1, State::Armed, 1, 1),
          state(p1, State::Armed, 0, 1),
          {w, "Object", "ChildrenChanged", "remove", 0, 0, atspi::ObjectPathValue{p1}}}},
        {"added children at their places",
         {status},
         frame_of({open, status, typed_before}),
         {{w, "Object", "ChildrenChanged", "add", 0, 0, atspi::ObjectPathValue{p1}},
          {w, "Object", "ChildrenChanged", "add", 2, 0, atspi::ObjectPathValue{p3}}}},
        {"the window loses the focus",
         {open, status},
         unfocused,
         {{w, "Window", "Deactivate", "", 0, 0, std::string{}}, state(w, State::Active, 0)}},
    };
    for (const Case& c : cases) {
        const atspi::Tree before = atspi::build_tree(frame_of(c.before), "Tavrin");
        const atspi::Tree after = atspi::build_tree(c.after, "Tavrin");
        // The trees and the events are passed separately, as build_tree keeps only the state of a
        // frame and not what happened in it.
        EXPECT_EQ(atspi::signals_between(&before, after, c.after.events), c.expected) << c.name;
    }
    // The first frame has nothing to compare with: only its events are said.
    AccessFrame first = frame_of({open});
    first.events = {clicked};
    // With no earlier tree, the button is not announced as an added child; the two Armed signals
    // of the click are all that remains.
    EXPECT_EQ(atspi::signals_between(nullptr, atspi::build_tree(first, "Tavrin"), first.events),
              (std::vector<Signal>{state(p1, State::Armed, 1, 1), state(p1, State::Armed, 0, 1)}));
}

TEST(AtspiText, OffsetsCountCharactersNotBytes) {
    // Holds 13 characters in 15 bytes, as the accented letter and the middle dot take two bytes
    // each. Offsets counted in bytes would go wrong from the fourth character on.
    const std::string text = "Caf\u00e9 \u00b7 8 bars";
    EXPECT_EQ(atspi::character_count(text), 13);
    EXPECT_EQ(atspi::character_count(""), 0);
    EXPECT_EQ(atspi::character_count("\xff\xfe"), 2) << "a stray byte counts as a character";
    struct Range {
        int32_t start;
        int32_t end;
        std::string expected;
    };
    // An end of -1 means the end of the text, an end past it is cut back, and a negative start
    // counts as 0. Characters 3 to 6 are the accented letter, a space and the dot, with the end
    // not included. Equal or reversed ends give an empty text.
    const Range ranges[] = {
        {0, -1, text}, {3, 6, "\u00e9 \u00b7"}, {7, 100, "8 bars"}, {-4, 2, "Ca"}, {5, 5, ""},
        {9, 3, ""},
    };
    for (const Range& r : ranges) {
        EXPECT_EQ(atspi::character_range(text, r.start, r.end), r.expected)
            << r.start << ".." << r.end;
    }
    using G = atspi::Granularity;
    struct At {
        int32_t offset;
        G granularity;
        atspi::TextSpan expected;
    };
    // A word takes the space after it along, so offsets 1 and 4 give the same span from 0 to 5.
    // Offset 10 lies in "bars", from 9 to 13. At the end of the text the span is empty at 13, and
    // a negative offset gives an empty span at 0.
    const At spans[] = {
        {3, G::Char, {"\u00e9", 3, 4}},     {1, G::Word, {"Caf\u00e9 ", 0, 5}},
        {4, G::Word, {"Caf\u00e9 ", 0, 5}}, {10, G::Word, {"bars", 9, 13}},
        {6, G::Line, {text, 0, 13}},        {13, G::Word, {"", 13, 13}},
        {-1, G::Char, {"", 0, 0}},
    };
    for (const At& a : spans) {
        EXPECT_EQ(atspi::text_at_offset(text, a.offset, a.granularity), a.expected) << a.offset;
    }
}

// ---- The bridge where the desktop has no accessibility bus ----

// Sets environment variables for a test and puts them back afterwards.
class Environment {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied before the variable changes, because the pointer from getenv may
        // not outlive a setenv. An unset variable is remembered as such, which differs from an
        // empty one.
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~Environment() {
        // Undone in reverse: for a variable set twice, the last entry restores the value in
        // between and the first entry the original one.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(AccessBridgeStart, NoBridgeStartsWithoutABusToAskOrWhenTurnedOff) {
    // Serves as a runtime directory with no bus socket in it, so that the desktop running the
    // tests cannot lend its own.
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / "kestro-bridge-no-bus";
    std::filesystem::create_directories(empty);
    {
        // Declared in an inner block so that the variables are restored before the directory is
        // removed.
        Environment env;
        env.set("NO_AT_BRIDGE", nullptr);
        env.set("AT_SPI_BUS_ADDRESS", nullptr);
        env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
        env.set("XDG_RUNTIME_DIR", empty.c_str());
        EXPECT_EQ(AccessBridge::start(named("Tavrin")), nullptr);
        // Now there is an address to ask, which leaves NO_AT_BRIDGE as the reason for the null
        // result below.
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        env.set("NO_AT_BRIDGE", "1");
        EXPECT_EQ(AccessBridge::start(named("Tavrin")), nullptr);
    }
    std::filesystem::remove_all(empty);
}

TEST(AccessBridgeStart, ABusThatIsNotThereLeavesTheBridgeIdleAndQuiet) {
    Environment env;
    env.set("NO_AT_BRIDGE", nullptr);
    // An address is given, so start() returns a bridge, but nothing listens there and the
    // connection has to fail later.
    env.set("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/at-spi-bus");
    int wakes = 0;
    // The callback refers to `wakes`, which is declared before the bridge and therefore outlives
    // it.
    auto bridge = AccessBridge::start({"Tavrin", "kestro", "1.0", [&] { ++wakes; }});
    ASSERT_NE(bridge, nullptr);
    // The UI thread's side never waits for the bridge: a frame handed over and requests
    // collected while the bridge gives up on its own thread.
    bridge->publish(frame_of({node(1, WidgetType::Button, "Open")}));
    EXPECT_TRUE(bridge->take_requests().empty());
    // `wakes` is a plain int that the callback would change, so it is read only after the bridge
    // has been destroyed.
    bridge.reset();
    EXPECT_EQ(wakes, 0) << "never connected, never asked for a frame";
}

} // namespace access_bridge_test
