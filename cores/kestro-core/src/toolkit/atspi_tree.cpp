/*
 * Turns a frame's widget records into a flat accessibility tree, and compares two such trees to
 * produce the AT-SPI signals that describe what changed. Building a tree puts the application and
 * the window first, then the widgets as direct children of the window, with an index from path to
 * position. The comparison sends the widgets' own events before the differences it finds, and
 * drops a difference that an event has already announced. Objects are matched between frames by a
 * path made from the widget id, so a widget whose id changes is seen as removed and added. Text
 * offsets and lengths count characters, not bytes.
 */
#include "kestro_core/toolkit/atspi_tree.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <tuple>

namespace kestro_core::toolkit::atspi {

namespace tree_detail {

// The byte offset where each character starts, and the text's length at the end. A byte
// that does not start a well-formed sequence counts as one character.
std::vector<std::size_t> character_starts(std::string_view utf8) {
    // Never empty on return: empty text gives {0}. Callers rely on this to take size() - 1 as the
    // character count and starts[i + 1] as the end of character i.
    std::vector<std::size_t> starts;
    std::size_t i = 0;
    while (i < utf8.size()) {
        starts.push_back(i);
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
        } else if (lead >= 0xE0) {
            // Leads of 0xF8 and up also reach this branch and count as single bytes. Continuation
            // bytes, 0x80 to 0xBF, match no branch and keep length 1.
            length = lead < 0xF0 ? 3 : 1;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        // The bounds check comes first, so the loop cannot read past the end. The two bytes E2 82
        // at the end of a text ask for three, fail here, and count as two characters.
        bool whole = i + length <= utf8.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        }
        // Steps at least one byte whatever the input, so the scan always ends.
        i += whole ? length : 1;
    }
    starts.push_back(utf8.size());
    return starts;
}

// A Window widget becomes a Panel because build_tree gives the Frame role to the top-level window.
// The status bar role is not chosen here; node_object picks it for labels that have a status.
Role role_of(WidgetType type) {
    switch (type) {
    case WidgetType::Label:
        return Role::Label;
    case WidgetType::TextEdit:
        return Role::Entry;
    case WidgetType::PasswordEdit:
        return Role::PasswordText;
    case WidgetType::Button:
        return Role::PushButton;
    case WidgetType::Checkbox:
        return Role::CheckBox;
    case WidgetType::RadioButton:
        return Role::RadioButton;
    case WidgetType::SelectableLabel:
        return Role::ListItem;
    case WidgetType::ComboBox:
        return Role::ComboBox;
    case WidgetType::Slider:
        return Role::Slider;
    case WidgetType::DragValue:
        return Role::SpinButton;
    case WidgetType::ProgressIndicator:
        return Role::ProgressBar;
    case WidgetType::Window:
        return Role::Panel;
    case WidgetType::Other:
        break;
    }
    return Role::Unknown;
}

// Controls that act on a click.
bool is_clickable(WidgetType type) {
    return type == WidgetType::Button || type == WidgetType::Checkbox ||
           type == WidgetType::RadioButton || type == WidgetType::SelectableLabel ||
           type == WidgetType::ComboBox;
}

// Also gates the Focused state: node_object ignores the frame's focused id when it names a label,
// a progress indicator or another type left out here.
bool is_focusable(WidgetType type) {
    return is_clickable(type) || type == WidgetType::TextEdit || type == WidgetType::PasswordEdit ||
           type == WidgetType::Slider || type == WidgetType::DragValue;
}

// Check boxes and radio buttons are checked; everything else that reports a selected state
// is selected.
bool is_checkable(WidgetType type) {
    return type == WidgetType::Checkbox || type == WidgetType::RadioButton;
}

// Maps one widget record to an object. The interface bits set here matter later: change_signals
// looks at VALUE and TEXT before it compares the value or the text.
Object node_object(const AccessNode& node, const std::optional<Id>& focused) {
    const WidgetInfo& info = node.info;
    Object o;
    o.path = node_path(node.id);
    o.widget = node.id;
    o.role = info.type == WidgetType::Label && info.status ? Role::StatusBar : role_of(info.type);
    o.name = info.label.value_or(std::string{});
    o.description = info.description.value_or(std::string{});
    o.rect = node.rect;
    o.interfaces = COMPONENT;
    o.states.add(State::Visible);
    o.states.add(State::Showing);
    if (info.enabled) {
        o.states.add(State::Enabled);
        o.states.add(State::Sensitive);
    }
    if (is_focusable(info.type)) {
        o.states.add(State::Focusable);
        if (focused && *focused == node.id) {
            o.states.add(State::Focused);
        }
    }
    // An absent value means the widget has no such state. A present false still adds Checkable or
    // Selectable, so an unticked check box is told apart from a widget that cannot be ticked.
    if (info.selected) {
        if (is_checkable(info.type)) {
            o.states.add(State::Checkable);
            if (*info.selected) {
                o.states.add(State::Checked);
            }
        } else {
            o.states.add(State::Selectable);
            if (*info.selected) {
                o.states.add(State::Selected);
            }
        }
    }
    if (info.invalid) {
        o.states.add(State::InvalidEntry);
    }
    if (is_clickable(info.type)) {
        o.interfaces |= ACTION;
        o.action = "click";
    }
    if (info.type == WidgetType::TextEdit || info.type == WidgetType::PasswordEdit) {
        o.states.add(State::Editable);
        o.states.add(State::SingleLine);
        o.interfaces |= TEXT;
        // A password field offers TEXT, but its value is not copied, so the object keeps its
        // default text.
        if (info.type == WidgetType::TextEdit) {
            o.text = info.current_text_value.value_or(std::string{});
        }
    } else if (info.type == WidgetType::Label) {
        // Labels and the status line read as text.
        o.interfaces |= TEXT;
        // Name and text are the same for a label, so a new caption makes change_signals send both
        // a name change and a text change.
        o.text = o.name;
    } else if (info.current_text_value) {
        // Covers the remaining types, such as a combo box that reports its current choice as text.
        o.interfaces |= TEXT;
        o.text = *info.current_text_value;
    }
    if (info.hint_text && !info.hint_text->empty()) {
        o.attributes.emplace_back("placeholder-text", *info.hint_text);
    }
    if (info.value) {
        o.interfaces |= VALUE;
        o.value = *info.value;
        if (info.type == WidgetType::ProgressIndicator) {
            o.minimum = 0.0;
            o.maximum = 100.0;
        } else {
            // No limits are taken from the widget, so the range is left as wide as a double
            // allows. lowest() is needed because min() is the smallest positive normal double, not
            // the most negative one.
            o.minimum = std::numeric_limits<double>::lowest();
            o.maximum = std::numeric_limits<double>::max();
        }
    }
    return o;
}

// The states whose changes are sent as signals (armed is only ever a pulse).
constexpr std::array<State, 14> TRACKED_STATES = {
    State::Active,     State::Checked,    State::Editable,     State::Enabled,   State::Focusable,
    State::Focused,    State::Selectable, State::Selected,     State::Sensitive, State::Showing,
    State::SingleLine, State::Visible,    State::InvalidEntry, State::Checkable,
};

// The deletion and insertion that turn `before` into `after` (common start and end kept).
void text_change_signals(const std::string& path, std::string_view before, std::string_view after,
                         std::vector<Signal>& out) {
    // Works in whole characters so that a change never splits a UTF-8 sequence. From "cat" to
    // "cart" the common start is 2 and the common end is 1, which leaves nothing removed and one
    // character, "r", inserted at offset 2.
    const auto b = character_starts(before);
    const auto a = character_starts(after);
    const std::size_t nb = b.size() - 1;
    const std::size_t na = a.size() - 1;
    const auto char_at = [](std::string_view text, const std::vector<std::size_t>& starts,
                            std::size_t i) {
        return text.substr(starts[i], starts[i + 1] - starts[i]);
    };
    std::size_t prefix = 0;
    while (prefix < nb && prefix < na && char_at(before, b, prefix) == char_at(after, a, prefix)) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // The end may not reach into the part already matched from the start. From "aa" to "aaa" the
    // start takes 2, so the end must stay 0; counting those characters twice would make the
    // unsigned subtractions below wrap around.
    while (suffix < nb - prefix && suffix < na - prefix &&
           char_at(before, b, nb - 1 - suffix) == char_at(after, a, na - 1 - suffix)) {
        ++suffix;
    }
    const auto removed = static_cast<int32_t>(nb - prefix - suffix);
    const auto added = static_cast<int32_t>(na - prefix - suffix);
    const auto start = static_cast<int32_t>(prefix);
    // The deletion goes out before the insertion and both use the same start, so a listener can
    // apply them in turn. Equal texts send nothing.
    if (removed > 0) {
        out.push_back({path, "Object", "TextChanged", "delete", start, removed,
                       character_range(before, start, start + removed)});
    }
    if (added > 0) {
        out.push_back({path, "Object", "TextChanged", "insert", start, added,
                       character_range(after, start, start + added)});
    }
}

// What a widget's event says, as signals.
void event_signals(const AccessNode& event, const Object& object, std::vector<Signal>& out) {
    const std::string& path = object.path;
    switch (event.event) {
    case AccessEvent::Clicked:
    case AccessEvent::DoubleClicked:
    case AccessEvent::TripleClicked: {
        const int32_t count = event.event == AccessEvent::Clicked         ? 1
                              : event.event == AccessEvent::DoubleClicked ? 2
                                                                          : 3;
        const std::string armed(state_name(State::Armed));
        // A click is sent as armed going on and straight off again, with the click count in the
        // second number. No object in the tree holds Armed, so the comparison of frames never
        // repeats this.
        out.push_back({path, "Object", "StateChanged", armed, 1, count, int32_t{0}});
        out.push_back({path, "Object", "StateChanged", armed, 0, count, int32_t{0}});
        break;
    }
    case AccessEvent::FocusGained:
        out.push_back({path, "Object", "StateChanged", std::string(state_name(State::Focused)), 1,
                       0, int32_t{0}});
        break;
    case AccessEvent::ValueChanged: {
        const WidgetInfo& info = event.info;
        // The first kind of data present decides: text needs both the old and the new value, then
        // comes the number, then the selected state. With none of them, the name is announced as
        // changed.
        if (info.prev_text_value && info.current_text_value) {
            text_change_signals(path, *info.prev_text_value, *info.current_text_value, out);
        } else if (info.value) {
            out.push_back(
                {path, "Object", "PropertyChange", "accessible-value", 0, 0, *info.value});
        } else if (info.selected) {
            // Makes the same choice between Checked and Selected as node_object, so the signal has
            // the same key as the one change_signals would send and the change is not said twice.
            const State s = is_checkable(info.type) ? State::Checked : State::Selected;
            out.push_back({path, "Object", "StateChanged", std::string(state_name(s)),
                           *info.selected ? 1 : 0, 0, int32_t{0}});
        } else {
            out.push_back({path, "Object", "PropertyChange", "accessible-name", 0, 0, object.name});
        }
        break;
    }
    case AccessEvent::None:
        break;
    }
}

// What changed on one object between two frames.
void change_signals(const Object& before, const Object& after, std::vector<Signal>& out) {
    const std::string& path = after.path;
    if (before.name != after.name) {
        out.push_back({path, "Object", "PropertyChange", "accessible-name", 0, 0, after.name});
    }
    if (before.description != after.description) {
        out.push_back(
            {path, "Object", "PropertyChange", "accessible-description", 0, 0, after.description});
    }
    if (before.role != after.role) {
        out.push_back({path, "Object", "PropertyChange", "accessible-role", 0, 0,
                       static_cast<int32_t>(after.role)});
    }
    // Resizable is not in the list either; build_tree sets it on every window, so it does not
    // differ between frames.
    for (const State s : TRACKED_STATES) {
        if (before.states.has(s) != after.states.has(s)) {
            out.push_back({path, "Object", "StateChanged", std::string(state_name(s)),
                           after.states.has(s) ? 1 : 0, 0, int32_t{0}});
        }
    }
    if ((after.interfaces & VALUE) != 0 && before.value != after.value) {
        out.push_back({path, "Object", "PropertyChange", "accessible-value", 0, 0, after.value});
    }
    // Both objects must offer TEXT. A widget that has just gained or lost it sends no insertion or
    // deletion.
    if ((after.interfaces & TEXT) != 0 && (before.interfaces & TEXT) != 0 &&
        before.text != after.text) {
        text_change_signals(path, before.text, after.text, out);
    }
}

using SignalKey = std::tuple<std::string, std::string, std::string>;

// The numbers and the value are left out, so two signals match when they concern the same property
// or state of one object, whatever they report about it.
SignalKey key_of(const Signal& s) {
    return {s.path, s.member, s.detail};
}

} // namespace tree_detail

// These strings go out as the detail of StateChanged signals and form part of the key that stops
// repeats. "invalid" is reached only by a value outside the enumerators.
std::string_view state_name(State s) {
    switch (s) {
    case State::Active:
        return "active";
    case State::Armed:
        return "armed";
    case State::Checked:
        return "checked";
    case State::Editable:
        return "editable";
    case State::Enabled:
        return "enabled";
    case State::Focusable:
        return "focusable";
    case State::Focused:
        return "focused";
    case State::Resizable:
        return "resizable";
    case State::Selectable:
        return "selectable";
    case State::Selected:
        return "selected";
    case State::Sensitive:
        return "sensitive";
    case State::Showing:
        return "showing";
    case State::SingleLine:
        return "single-line";
    case State::Visible:
        return "visible";
    case State::InvalidEntry:
        return "invalid-entry";
    case State::Checkable:
        return "checkable";
    }
    return "invalid";
}

std::string_view role_name(Role role) {
    switch (role) {
    case Role::CheckBox:
        return "check box";
    case Role::ComboBox:
        return "combo box";
    case Role::Frame:
        return "frame";
    case Role::Label:
        return "label";
    case Role::ListItem:
        return "list item";
    case Role::Panel:
        return "panel";
    case Role::PasswordText:
        return "password text";
    case Role::ProgressBar:
        return "progress bar";
    case Role::PushButton:
        return "push button";
    case Role::RadioButton:
        return "radio button";
    case Role::Slider:
        return "slider";
    case Role::SpinButton:
        return "spin button";
    case Role::StatusBar:
        return "status bar";
    case Role::Unknown:
        return "unknown";
    case Role::Application:
        return "application";
    case Role::Entry:
        return "entry";
    }
    return "unknown";
}

// Writes the id as 16 hex digits, highest first and padded with zeros, so different ids cannot
// share a path. An id of 0x2A ends in "n000000000000002a".
std::string node_path(Id id) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string path(PATH_PREFIX);
    path += "/n";
    const uint64_t v = id.value();
    for (int shift = 60; shift >= 0; shift -= 4) {
        path += HEX[(v >> shift) & 0xF];
    }
    return path;
}

// The pointer refers into objects, so it must not be used after that vector changes or the tree is
// gone. An unknown path gives null.
const Object* Tree::find(std::string_view path) const {
    const auto it = index_of.find(std::string(path));
    return it == index_of.end() ? nullptr : &objects[it->second];
}

// The tree has just these levels: application, window, widgets. The index is not checked against
// the number of objects.
std::optional<std::size_t> Tree::parent_of(std::size_t index) const {
    if (index == APPLICATION_INDEX) {
        return std::nullopt;
    }
    return index == WINDOW_INDEX ? APPLICATION_INDEX : WINDOW_INDEX;
}

// The application has no parent and gives -1. Widgets count from 0 just after the window, which
// matches their position in window_children().
int32_t Tree::index_in_parent(std::size_t index) const {
    if (index == APPLICATION_INDEX) {
        return -1;
    }
    return index == WINDOW_INDEX ? 0 : static_cast<int32_t>(index - WINDOW_INDEX - 1);
}

// Needs a tree from build_tree, with the application and the window already in place; on an empty
// one the subspan would start past the end. The span is valid while objects stays unchanged.
std::span<const Object> Tree::window_children() const {
    return std::span<const Object>(objects).subspan(WINDOW_INDEX + 1);
}

Vec2 Tree::screen_origin() const {
    return objects[WINDOW_INDEX].rect.min;
}

// The order of insertion is a rule: the application and then the window have to land at
// APPLICATION_INDEX and WINDOW_INDEX, which the Tree methods and signals_between use directly.
Tree build_tree(const AccessFrame& frame, std::string_view app_name) {
    Tree tree;
    tree.objects.reserve(frame.nodes.size() + 2);
    Object app;
    app.path = std::string(ROOT_PATH);
    app.role = Role::Application;
    app.name = std::string(app_name);
    app.interfaces = APPLICATION;
    tree.objects.push_back(std::move(app));

    Object window;
    window.path = std::string(WINDOW_PATH);
    window.role = Role::Frame;
    window.name = frame.window_title;
    window.rect = frame.window_rect;
    window.interfaces = COMPONENT;
    for (const State s :
         {State::Visible, State::Showing, State::Enabled, State::Sensitive, State::Resizable}) {
        window.states.add(s);
    }
    if (frame.window_focused) {
        window.states.add(State::Active);
    }
    tree.objects.push_back(std::move(window));

    for (const AccessNode& node : frame.nodes) {
        Object o = tree_detail::node_object(node, frame.focused);
        // When an id occurs twice, the later record replaces the earlier one in its place, so the
        // indices already stored stay right. Nodes A, B, A give two children, with the second A
        // first.
        if (const auto it = tree.index_of.find(o.path); it != tree.index_of.end()) {
            tree.objects[it->second] = std::move(o);
            continue;
        }
        // The current size is the position the object is about to get. This must come before the
        // push, which moves the path away.
        tree.index_of.emplace(o.path, tree.objects.size());
        tree.objects.push_back(std::move(o));
    }
    tree.index_of.emplace(std::string(ROOT_PATH), Tree::APPLICATION_INDEX);
    tree.index_of.emplace(std::string(WINDOW_PATH), Tree::WINDOW_INDEX);
    return tree;
}

// Sends events of vanished widgets, then removals, additions, events of present widgets, window
// activation, and last the remaining differences. With no earlier tree, only the events are sent.
std::vector<Signal> signals_between(const Tree* before, const Tree& after,
                                    std::span<const AccessNode> events) {
    std::vector<Signal> out;
    std::set<tree_detail::SignalKey> said;
    // A widget's event said in two passes of a frame is said once.
    std::set<std::pair<uint64_t, AccessEvent>> events_said;
    const auto say_events = [&](const Tree& tree, bool gone) {
        for (const AccessNode& event : events) {
            const std::string path = node_path(event.id);
            const Object* object = tree.find(path);
            // Each pass takes just the events whose widget is, or is not, in the new tree. The
            // insertion into events_said must stay last in this test: placed earlier, the first
            // pass would mark events it skips and the second would then drop them.
            if (object == nullptr || (gone != (after.find(path) == nullptr)) ||
                !events_said.emplace(event.id.value(), event.event).second) {
                continue;
            }
            const std::size_t first = out.size();
            tree_detail::event_signals(event, *object, out);
            for (std::size_t i = first; i < out.size(); ++i) {
                said.insert(tree_detail::key_of(out[i]));
            }
        }
    };
    // Events of widgets that this frame no longer shows, while they are still children.
    if (before != nullptr) {
        say_events(*before, true);
        const auto old_children = before->window_children();
        // Runs from the back so that each index still holds when its signal arrives. If A and C
        // leave the children A, B, C, the removals are 2 and then 0.
        for (std::size_t i = old_children.size(); i-- > 0;) {
            if (after.find(old_children[i].path) == nullptr) {
                out.push_back({std::string(WINDOW_PATH), "Object", "ChildrenChanged", "remove",
                               static_cast<int32_t>(i), 0, ObjectPathValue{old_children[i].path}});
            }
        }
        const auto new_children = after.window_children();
        // Runs from the front, after the removals, so lower positions are filled before higher
        // ones are announced.
        for (std::size_t i = 0; i < new_children.size(); ++i) {
            if (before->find(new_children[i].path) == nullptr) {
                out.push_back({std::string(WINDOW_PATH), "Object", "ChildrenChanged", "add",
                               static_cast<int32_t>(i), 0, ObjectPathValue{new_children[i].path}});
            }
        }
    }
    // Comes after the additions, so a new widget is announced as a child before its own events
    // refer to it.
    say_events(after, false);
    if (before == nullptr) {
        return out;
    }
    const Object& old_window = before->objects[Tree::WINDOW_INDEX];
    const Object& new_window = after.objects[Tree::WINDOW_INDEX];
    // This Window signal is sent in addition to the StateChanged for Active, which the loop below
    // produces because it starts at the window.
    if (old_window.states.has(State::Active) != new_window.states.has(State::Active)) {
        out.push_back({new_window.path, "Window",
                       new_window.states.has(State::Active) ? "Activate" : "Deactivate", "", 0, 0,
                       std::string{}});
    }
    std::vector<Signal> changes;
    for (std::size_t i = Tree::WINDOW_INDEX; i < after.objects.size(); ++i) {
        // Widgets missing from the earlier tree are skipped, since their addition has already been
        // announced.
        if (const Object* old = before->find(after.objects[i].path)) {
            tree_detail::change_signals(*old, after.objects[i], changes);
        }
    }
    for (Signal& s : changes) {
        // A check box whose event already reported "checked" does not report it again from the
        // comparison. Its other changes, such as a new name, still go out.
        if (!said.contains(tree_detail::key_of(s))) {
            out.push_back(std::move(s));
        }
    }
    return out;
}

int32_t character_count(std::string_view utf8) {
    return static_cast<int32_t>(tree_detail::character_starts(utf8).size() - 1);
}

// A negative end, or one past the text, means the end of the text: "abc" from 1 to -1 gives "bc".
// A start outside the text is pulled to the nearest edge, and an end at or before the start gives
// an empty string.
std::string character_range(std::string_view utf8, int32_t start, int32_t end) {
    const auto starts = tree_detail::character_starts(utf8);
    const auto count = static_cast<int32_t>(starts.size() - 1);
    if (end < 0 || end > count) {
        end = count;
    }
    start = std::clamp(start, 0, count);
    if (end <= start) {
        return {};
    }
    return std::string(utf8.substr(starts[static_cast<std::size_t>(start)],
                                   starts[static_cast<std::size_t>(end)] -
                                       starts[static_cast<std::size_t>(start)]));
}

TextSpan text_at_offset(std::string_view utf8, int32_t offset, Granularity granularity) {
    const auto starts = tree_detail::character_starts(utf8);
    const auto count = static_cast<int32_t>(starts.size() - 1);
    // An offset at the very end, where a caret can stand, has no character either. For "abc" and
    // offset 3 the result is an empty span from 3 to 3.
    if (offset < 0 || offset >= count) {
        return {{}, std::clamp(offset, 0, count), std::clamp(offset, 0, count)};
    }
    int32_t start = offset;
    int32_t end = offset + 1;
    if (granularity == Granularity::Word) {
        const auto is_space = [&](int32_t i) {
            return utf8[starts[static_cast<std::size_t>(i)]] == ' ';
        };
        // A word runs from its first letter through the spaces after it.
        while (start > 0 && !(is_space(start - 1) && !is_space(start))) {
            --start;
        }
        // The end < count test must come first, since the entry at count is the text's length and
        // not the start of a character.
        while (end < count && !(is_space(end - 1) && !is_space(end))) {
            ++end;
        }
    } else if (granularity != Granularity::Char) {
        // Every granularity other than Char and Word returns the whole text as one unit.
        start = 0;
        end = count;
    }
    return {character_range(utf8, start, end), start, end};
}

} // namespace kestro_core::toolkit::atspi
