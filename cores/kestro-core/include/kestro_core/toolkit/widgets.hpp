#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kestro_core/toolkit/ui.hpp"

// The few widgets the adapter itself supplies: text labels, the text editor (the
// toolkit's own, the one widget the kit does not draw itself), floating areas, popups,
// hover text and scroll areas. Everything else is the kit's.
namespace kestro_core::toolkit {

// ---- Labels ----
// Text in the body style, wrapped at the available width in a vertical layout.
Response label(Ui& ui, std::string_view text);
// Laid-out text (its own wrapping); `sense` lets a label take clicks.
Response label_job(Ui& ui, LayoutJob job, Sense sense = Sense::hover());
Response label_galley(Ui& ui, std::shared_ptr<const Galley> galley, Sense sense = Sense::hover());

// ---- Separator ----
// A 1-point line across the width the area covers so far (in a row: its height) in the
// non-interactive stroke colour, in 7 points of space.
Response separator(Ui& ui);

// ---- Text editor ----
struct TextEditOptions {
    std::string hint;
    std::optional<FontId> font;
    std::optional<Color32> text_color;
    std::optional<Color32> hint_color;
    // Shows one bullet (U+2022) per character; the text never reaches the clipboard or
    // the accessibility log.
    bool password = false;
    // Whether the editor takes focus and edits (default: while the area is enabled).
    std::optional<bool> interactive;
    bool multiline = false;
    // Characters at most (0: no limit).
    uint32_t char_limit = 0;
    // The editor's width (default: the available width) and, multiline, its rows.
    std::optional<float> desired_width;
    uint32_t desired_rows = 1;
    // Space between the editor's rectangle and its text.
    Vec2 margin{0.0f, 0.0f};
    // Draw the style's field background and border (the kit draws its own frames).
    bool frame = false;
    // Keys the editor keeps while focused (the arrows by default in multiline).
    std::optional<EventFilter> lock_focus;
};

struct TextEditOutput {
    Response response;
    // The caret as a character index, while the editor is active.
    std::optional<uint32_t> cursor;
};

// Edits `text` in place. It has keyboard focus while the text engine's editor is active
// (focus requested through the context takes effect in the next frame; a single line then
// puts the caret at the end of the text); Escape gives the focus up without undoing the edit, and
// so does Enter on a single line (the response reports the focus lost in that pass).
TextEditOutput text_edit(Ui& ui, Id id, std::string& text, const TextEditOptions& options = {});
// Empties the text of the editor `id` as one edit of its own, so that undo in the editor
// (Ctrl+Z) brings the text back; the caret goes to the start. An editor the text engine
// no longer remembers just has its text emptied.
void clear_text_edit(Context& ctx, Id id, std::string& text);

// ---- Drag value ----
struct DragValueOptions {
    // Drawn after the number ("120 BPM"); typed text may end with it.
    std::string suffix;
    // Change per point of pointer movement (right and up increase); a tenth while Shift
    // is held during the drag.
    double speed = 1.0;
    // What dragging and typing are clamped to (written back as whole numbers cut toward
    // zero, within 0..4294967295).
    double min = 0.0;
    double max = 4294967295.0;
    std::optional<FontId> font;
    std::optional<Color32> text_color;
};

struct DragValueOutput {
    Response response;
    // The text editor that types the value; it has keyboard focus while typing.
    Id editor_id;
    // Typing: the editor has the focus, or was just given it.
    bool editing = false;
};

// A whole number dragged with the pointer or typed: a press and drag changes it, a click
// released without a drag (or Enter while focused) turns it into a text editor whose
// number is taken when the editor gives up the focus (Enter or a click elsewhere); text
// that is not a number leaves the value, and Escape drops the typed text. The response is
// changed when the value changed in this pass; the accessibility value is the shown text.
DragValueOutput drag_value(Ui& ui, Id id, uint32_t& value, Vec2 size,
                           const DragValueOptions& options = {});
// Forgets the drag in progress (the unrounded value); the next drag starts afresh.
void drop_drag_value_state(Context& ctx, Id id);

// ---- Floating areas ----
struct AreaResponse {
    Response response;
    Rect rect;
    // The content was measured only (the area is new): it is shown from the rerun on.
    bool sizing_pass = false;
};

// A floating layer at a position. A new area first runs its content in a measuring pass
// (nothing shown, no input) and asks for the pass to be discarded, so the rerun shows it
// at its measured size.
struct Area {
    Id id;
    Order order = Order::Foreground;
    std::optional<Vec2> fixed_pos;
    Vec2 default_pos{0.0f, 0.0f};
    // Which point of the area lies at the position.
    Align2 pivot = Align2::left_top();
    bool interactable = true;
    // Kept inside this rectangle (default: the screen).
    bool constrain = true;
    std::optional<Rect> constrain_rect;
    // The content's width limit (default: up to the constraint's right edge).
    std::optional<float> max_width;
    bool sizing_pass_when_new = true;
    // Sense of the area's own background response.
    Sense sense = Sense::hover();

    AreaResponse show(Context& ctx, const std::function<void(Ui&)>& add) const;
};

// ---- Popups ----
enum class PopupCloseBehavior : uint8_t {
    // Any click closes it, inside or outside.
    CloseOnClick = 0,
    // A click outside it (and outside the widget that opened it) closes it.
    CloseOnClickOutside = 1,
    // Only the code closes it.
    IgnoreClicks = 2,
};

struct PopupOptions {
    PopupCloseBehavior close_behavior = PopupCloseBehavior::CloseOnClickOutside;
    // Escape (without modifiers) closes the popup.
    bool close_on_escape = true;
    std::optional<float> width;
};

// While `popup_id` is the open popup: shows it in a foreground area whose top-left
// corner sits on the anchor's bottom-left corner (above the anchor when there is no room
// below), applies the close rules, and returns whether the content ran.
bool popup_below(Ui& ui, Id popup_id, const Response& anchor, const PopupOptions& options,
                 const std::function<void(Ui&)>& add);
// Same, with the popup's top-left corner at `pos` (a context menu at the pointer).
bool popup_at(Context& ctx, Id popup_id, Vec2 pos, const PopupOptions& options,
              const std::function<void(Ui&)>& add);

// ---- Hover text ----
// Shows `text` next to the pointer while the response is hovered (after the style's
// delay); returns the response.
const Response& on_hover_text(Ui& ui, const Response& response, std::string text);
// Shows a tooltip layer at the pointer with any content.
void show_tooltip(Context& ctx, Id id, const std::function<void(Ui&)>& add);

// ---- Scroll areas ----
struct ScrollState {
    Vec2 offset;
    Vec2 content_size;
    Vec2 inner_size;
    bool operator==(const ScrollState&) const = default;
};

struct ScrollAreaOutput {
    Id id;
    Rect inner_rect;
    Vec2 content_size;
    ScrollState state;
};

struct ScrollArea {
    std::string id_salt = "scroll-area";
    bool vertical = true;
    bool horizontal = false;
    std::optional<float> max_height;
    std::optional<float> max_width;
    // Shrink to the content when it is smaller than the space given.
    bool auto_shrink = true;
    std::optional<Vec2> set_offset;

    ScrollAreaOutput show(Ui& ui, const std::function<void(Ui&)>& add) const;
    // The stored state of a scroll area by its Id.
    static std::optional<ScrollState> load_state(Context& ctx, Id id);
};

} // namespace kestro_core::toolkit
