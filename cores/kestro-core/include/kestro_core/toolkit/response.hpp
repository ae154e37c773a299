#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/input.hpp"

// What a widget's interaction gives back each pass, and what it reports to the
// accessibility log.
namespace kestro_core::toolkit {

// What a widget responds to, as bits: 1 clicks, 2 drags, 4 keyboard focus. No bits:
// hover only.
struct Sense {
    uint8_t bits = 0;

    static constexpr uint8_t CLICK = 1;
    static constexpr uint8_t DRAG = 2;
    static constexpr uint8_t FOCUSABLE = 4;

    static constexpr Sense hover() { return {0}; }
    static constexpr Sense click() { return {CLICK}; }
    static constexpr Sense drag() { return {DRAG}; }
    static constexpr Sense click_and_drag() { return {CLICK | DRAG}; }
    static constexpr Sense focusable() { return {FOCUSABLE}; }
    static constexpr Sense click_focusable() { return {CLICK | FOCUSABLE}; }
    constexpr bool senses_click() const { return bits & CLICK; }
    constexpr bool senses_drag() const { return bits & DRAG; }
    constexpr bool is_focusable() const { return bits & FOCUSABLE; }
    constexpr bool interactive() const { return bits & (CLICK | DRAG); }
    constexpr Sense operator|(Sense o) const { return {static_cast<uint8_t>(bits | o.bits)}; }
    constexpr bool operator==(const Sense&) const = default;
};

// The interaction of one widget in one pass.
struct Response {
    Id id;
    // The widget's rectangle and the part of it that takes the pointer (clipped).
    Rect rect;
    Rect interact_rect;
    LayerId layer;
    Sense sense;
    bool enabled = true;
    // The pointer is over the widget's visible part and no layer above covers it.
    bool contains_pointer = false;
    // `contains_pointer`, and this widget is the one that would take a press there.
    bool hovered = false;
    // Clicks released on this widget in this pass, per pointer button.
    std::array<bool, POINTER_BUTTONS> clicked_by{};
    // A keyboard activation (Enter or Space while focused) in this pass.
    bool fake_primary_click = false;
    // A finger held still on the widget for longer than a click lasts: true in the one
    // frame in which the touch turned into a long touch.
    bool long_touched = false;
    bool double_clicked_primary = false;
    bool triple_clicked_primary = false;
    // A click happened in this pass and not on this widget.
    bool clicked_elsewhere_flag = false;
    // A pointer button was pressed on this widget and is still held.
    bool is_pointer_button_down_on = false;
    bool drag_started_flag = false;
    bool dragged_flag = false;
    bool drag_stopped_flag = false;
    Vec2 drag_delta_value;
    // Where the pointer is while it interacts with this widget (pressed on it or over it).
    std::optional<Vec2> interact_pointer_pos;
    std::optional<Vec2> hover_pos;
    bool has_focus = false;
    bool gained_focus = false;
    bool lost_focus = false;
    bool changed_flag = false;

    bool clicked() const { return fake_primary_click || clicked_by[0]; }
    bool clicked_with(PointerButton b) const { return clicked_by[static_cast<int>(b)]; }
    bool secondary_clicked() const { return clicked_by[1]; }
    bool middle_clicked() const { return clicked_by[2]; }
    bool double_clicked() const { return double_clicked_primary; }
    bool triple_clicked() const { return triple_clicked_primary; }
    bool clicked_elsewhere() const { return clicked_elsewhere_flag; }
    bool drag_started() const { return drag_started_flag; }
    bool dragged() const { return dragged_flag; }
    bool drag_stopped() const { return drag_stopped_flag; }
    Vec2 drag_delta() const { return drag_delta_value; }
    bool changed() const { return changed_flag; }
    void mark_changed() { changed_flag = true; }
    // Both responses as one: rectangles joined, flags of either.
    Response union_with(const Response& other) const;
};

enum class WidgetType : uint8_t {
    Label = 0,
    TextEdit,
    // A text input whose text is hidden (no text is reported).
    PasswordEdit,
    Button,
    Checkbox,
    RadioButton,
    SelectableLabel,
    ComboBox,
    Slider,
    DragValue,
    ProgressIndicator,
    Window,
    Other,
};

// What a widget tells the accessibility log about itself.
struct WidgetInfo {
    WidgetType type = WidgetType::Other;
    bool enabled = true;
    std::optional<std::string> label;
    std::optional<std::string> current_text_value;
    // The text before this pass, only when it differs from the current one.
    std::optional<std::string> prev_text_value;
    std::optional<bool> selected;
    std::optional<double> value;
    std::optional<std::string> hint_text;
    // A longer description (a text input's status message), and an input holding an
    // invalid value.
    std::optional<std::string> description;
    bool invalid = false;
    // The window's status line (a status bar's message), which screen readers offer to read
    // on demand.
    bool status = false;
    bool operator==(const WidgetInfo&) const = default;
};

// The event a report carries, from the widget's response: a click, else a double or
// triple click, else focus gained, else a changed value, else none.
enum class AccessEvent : uint8_t {
    None = 0,
    Clicked,
    DoubleClicked,
    TripleClicked,
    FocusGained,
    ValueChanged
};

struct AccessNode {
    Id id;
    Rect rect;
    WidgetInfo info;
    AccessEvent event = AccessEvent::None;
    bool operator==(const AccessNode&) const = default;
};

// What an assistive technology asks of a widget: to be clicked (as a keyboard activation
// would) or to take the keyboard focus. It is applied to the widget of that Id in the next
// frame's first pass that shows it, and dropped when no widget of that Id senses it.
enum class AccessAction : uint8_t { Click = 0, Focus };

struct AccessRequest {
    Id target;
    AccessAction action = AccessAction::Click;
    bool operator==(const AccessRequest&) const = default;
};

} // namespace kestro_core::toolkit
