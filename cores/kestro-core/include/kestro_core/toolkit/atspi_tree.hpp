#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/response.hpp"

// The widget tree as the desktop's accessibility layer (AT-SPI2) sees it: the objects the
// bridge serves over D-Bus for one frame, and the event signals that take a screen reader
// from one frame's tree to the next. Plain values, no D-Bus: the bridge thread builds them
// from the frames the UI thread hands over.
namespace kestro_core::toolkit {

// One frame as the UI thread hands it to the bridge.
struct AccessFrame {
    std::string window_title;
    // The window's inner area on the screen (position and size, in window units).
    Rect window_rect;
    bool window_focused = false;
    std::optional<Id> focused;
    // The presented pass's nodes, in report order.
    std::vector<AccessNode> nodes;
    // The nodes that carried an event in the frame (any pass).
    std::vector<AccessNode> events;
    bool operator==(const AccessFrame&) const = default;
};

namespace atspi {

// AT-SPI's numbers for the roles and states in use (atspi-constants.h).
enum class Role : uint32_t {
    CheckBox = 7,
    ComboBox = 11,
    Frame = 23,
    Label = 29,
    ListItem = 32,
    Panel = 39,
    PasswordText = 40,
    ProgressBar = 42,
    PushButton = 43,
    RadioButton = 44,
    Slider = 51,
    SpinButton = 52,
    StatusBar = 54,
    Unknown = 67,
    Application = 75,
    Entry = 79,
};

enum class State : uint32_t {
    Active = 1,
    Armed = 2,
    Checked = 4,
    Editable = 7,
    Enabled = 8,
    Focusable = 11,
    Focused = 12,
    Resizable = 21,
    Selectable = 22,
    Selected = 23,
    Sensitive = 24,
    Showing = 25,
    SingleLine = 26,
    Visible = 30,
    InvalidEntry = 36,
    Checkable = 41,
};

// A set of states as AT-SPI sends it: bit n stands for state n (two 32-bit words).
struct StateSet {
    uint64_t bits = 0;
    constexpr bool has(State s) const { return (bits >> static_cast<uint32_t>(s)) & 1u; }
    constexpr void add(State s) { bits |= uint64_t{1} << static_cast<uint32_t>(s); }
    constexpr bool operator==(const StateSet&) const = default;
};

// The state's name in event details ("focused", "invalid-entry").
std::string_view state_name(State s);
// The role's name ("push button").
std::string_view role_name(Role role);

// Interfaces an object offers besides Accessible.
enum Interface : uint8_t {
    APPLICATION = 1,
    COMPONENT = 2,
    ACTION = 4,
    TEXT = 8,
    VALUE = 16,
};

inline constexpr std::string_view ROOT_PATH = "/org/a11y/atspi/accessible/root";
inline constexpr std::string_view WINDOW_PATH = "/org/a11y/atspi/accessible/window";
inline constexpr std::string_view NULL_PATH = "/org/a11y/atspi/null";
inline constexpr std::string_view PATH_PREFIX = "/org/a11y/atspi/accessible";

// The object path of a widget's node: its Id in 16 hex digits.
std::string node_path(Id id);

struct Object {
    std::string path;
    Role role = Role::Unknown;
    std::string name;
    std::string description;
    StateSet states;
    uint8_t interfaces = 0;
    // Window coordinates (the window itself: its screen rectangle).
    Rect rect;
    // The Text interface's content.
    std::string text;
    // The Value interface.
    double value = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    // The Action interface's single action ("click").
    std::string action;
    std::vector<std::pair<std::string, std::string>> attributes;
    // The widget behind a node (none for the application and the window).
    std::optional<Id> widget;
    bool operator==(const Object&) const = default;
};

// The application (index 0), its window (1) and the window's children (the nodes, 2...).
struct Tree {
    std::vector<Object> objects;
    std::unordered_map<std::string, std::size_t> index_of;

    static constexpr std::size_t APPLICATION_INDEX = 0;
    static constexpr std::size_t WINDOW_INDEX = 1;
    const Object* find(std::string_view path) const;
    // The object's parent's index (none for the application) and its index among the
    // parent's children.
    std::optional<std::size_t> parent_of(std::size_t index) const;
    int32_t index_in_parent(std::size_t index) const;
    std::span<const Object> window_children() const;
    // The screen position of window coordinates.
    Vec2 screen_origin() const;
};

// The tree of a frame: the application named `app_name`, the window titled by the frame,
// one node per widget Id (a widget reported twice in a pass keeps its first place and its
// last description).
Tree build_tree(const AccessFrame& frame, std::string_view app_name);

// An AT-SPI event signal: sent from `path` on org.a11y.atspi.Event.<category>, member
// `member` ("StateChanged"), with the detail string, two numbers and a value (a string, a
// number, or another object of this application by path).
struct ObjectPathValue {
    std::string path;
    bool operator==(const ObjectPathValue&) const = default;
};
using SignalValue = std::variant<int32_t, double, std::string, ObjectPathValue>;

struct Signal {
    std::string path;
    std::string category = "Object";
    std::string member;
    std::string detail;
    int32_t detail1 = 0;
    int32_t detail2 = 0;
    SignalValue value = int32_t{0};
    bool operator==(const Signal&) const = default;
};

// The signals from `before` (none: nothing was shown yet) to `after`, with the frame's
// widget events: children removed and added, then each event as the toolkit reports it (a
// click arms and releases the control, detail2 the click count; a focus gain focuses it; a
// changed value is a text, value, selection or name change), then what else changed (names,
// descriptions, states, values, texts) unless an event already said it.
std::vector<Signal> signals_between(const Tree* before, const Tree& after,
                                    std::span<const AccessNode> events);

// Texts by characters (code points), as AT-SPI counts them.
int32_t character_count(std::string_view utf8);
// Characters [start, end) (end -1: to the end), clamped to the text.
std::string character_range(std::string_view utf8, int32_t start, int32_t end);

// AT-SPI's text granularities (AtspiTextGranularity) and boundary types.
enum class Granularity : uint32_t { Char = 0, Word, Sentence, Line, Paragraph };

struct TextSpan {
    std::string text;
    int32_t start = 0;
    int32_t end = 0;
    bool operator==(const TextSpan&) const = default;
};

// The span at `offset` of the given granularity: a character, a word with the spaces after
// it, or the whole text (one line, one sentence, one paragraph); empty at or past the end.
TextSpan text_at_offset(std::string_view utf8, int32_t offset, Granularity granularity);

} // namespace atspi
} // namespace kestro_core::toolkit
