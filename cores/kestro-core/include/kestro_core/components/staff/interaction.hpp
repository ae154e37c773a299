#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "kestro_core/components/staff/notation_model.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "notation_core/placement/engraving.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
struct Response;
} // namespace kestro_core::toolkit

namespace notation_core {
struct StaffEngraving;
}

// Acting on the engraved music with the pointer: the note and bar hit tests, the bar of the
// playing order that a click on a written bar means, the note context menu's target and
// the pitch drag. Points are engraving coordinates (a widget-area position minus the
// content origin) unless said otherwise.
namespace kestro_core::staff {

// What the note context menu acts on.
struct NoteMenuTarget {
    // The played bar (or the written bar without played bars) to play from; none when
    // the note's bar is never played.
    std::optional<uint64_t> bar;
    uint64_t part = 0;
    uint64_t note = 0; // stable note id
    bool operator==(const NoteMenuTarget&) const = default;
};

// Draws the note menu for a target, every frame while it is open: (widget area, the
// view's response, the target).
using NoteMenuCallback =
    std::function<void(toolkit::Ui&, const toolkit::Response&, const NoteMenuTarget&)>;

// The note whose head is under `point` (s is the staff space): a head is hit within half
// its width plus a quarter space sideways and 0.55 spaces up or down; of several, the
// nearest centre, the earlier on a tie.
const notation_core::placement::EngravedNote*
hit_note(std::span<const notation_core::placement::EngravedNote> notes, toolkit::Vec2 point,
         float s);

// The written bar a double click means: the found note's bar, else the bar under the point.
std::optional<uint64_t> bar_at(const notation_core::placement::EngravedNote* found,
                               std::span<const notation_core::placement::EngravedSystem> systems,
                               toolkit::Vec2 point);

// Of the played records whose written bar is `key`, the one whose ordinal lies nearest
// `current` (of two equally near, the later when the kept one lies before `current`);
// none when no record plays `key`.
const score_core::timeline::BarSpan*
nearest_bar_pass(std::span<const score_core::timeline::BarSpan> played, uint64_t key,
                 uint64_t current);

// The bar a click on written bar `index` means: the ordinal of its pass nearest the current
// one, or `index` itself without played bars; none when it is out of range or never played.
std::optional<uint64_t> bar_start_near_playhead(const BarView& bars, uint64_t index,
                                                std::optional<uint64_t> current_pass);

// The Id suffix under which the toolkit keeps a response's context menu.
inline constexpr const char* NOTE_MENU_POPUP = "popup";

// Runs the note menu for one frame (before the pitch drag): picks a target on a secondary
// click or a long touch on a note, loads the stored one while the menu stays open, calls
// `callback` to draw it and forgets the target when the menu closes or the engraving
// changed. Returns the target while the menu is open.
std::optional<NoteMenuTarget>
note_context_menu(toolkit::Ui& ui, const toolkit::Response& response,
                  const std::shared_ptr<const notation_core::StaffEngraving>& engraving,
                  toolkit::Vec2 origin, const BarView& bars, std::optional<uint64_t> current_pass,
                  uint64_t part, const NoteMenuCallback* callback);

// The pointer as the pitch drag reads it, in one go.
struct PointerSnapshot {
    std::optional<toolkit::Vec2> press_origin; // of the current primary press
    bool input_flag = false;                   // the window has keyboard focus
    bool primary_pressed = false;              // in this frame
    bool primary_released = false;             // a release among this frame's events
    bool primary_down = false;
    // The last primary release of this frame when there is one, else the pointer.
    std::optional<toolkit::Vec2> position;
    bool operator==(const PointerSnapshot&) const = default;
};

PointerSnapshot pointer_snapshot(const toolkit::Context& ctx);

// A running pitch drag (widget-area coordinates).
struct PitchDrag {
    uint64_t note = 0;
    toolkit::Vec2 press;
    toolkit::Vec2 centre;   // the note's head centre
    bool moved = false;     // some frame had a non-zero step count
    bool cancelled = false; // Escape was pressed
    bool operator==(const PitchDrag&) const = default;
};

// The result of one frame of the drag.
struct DragIdle {
    bool operator==(const DragIdle&) const = default;
};
struct DragMoving {
    toolkit::Vec2 from; // the note's centre
    toolkit::Vec2 to;   // the ghost
    bool operator==(const DragMoving&) const = default;
};
struct DragCommitted {
    int8_t steps = 0; // never 0
    uint64_t note = 0;
    bool operator==(const DragCommitted&) const = default;
};
struct DragCancelled {
    bool operator==(const DragCancelled&) const = default;
};
using PitchDragOutcome = std::variant<DragIdle, DragMoving, DragCommitted, DragCancelled>;

// The note under a press (widget-area `press`): its id and head centre in widget-area
// coordinates.
std::optional<std::pair<uint64_t, toolkit::Vec2>>
begin_pitch_drag(const notation_core::StaffEngraving& engraving, toolkit::Vec2 origin,
                 toolkit::Vec2 press);

// One frame of the pitch drag; `step` is the height of one pitch step (half a space).
// Moving up raises the note; Escape cancels; a lost window focus or a pinch cancels.
PitchDragOutcome pitch_drag(toolkit::Ui& ui, const toolkit::Response& response, bool enabled,
                            float step, const notation_core::StaffEngraving& engraving,
                            toolkit::Vec2 origin);

} // namespace kestro_core::staff
