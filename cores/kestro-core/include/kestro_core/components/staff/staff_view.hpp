#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "kestro_core/components/staff/interaction.hpp"
#include "kestro_core/components/staff/notation_model.hpp"
#include "kestro_core/toolkit/geometry.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// The staff widget: one part of the open score, engraved, sized to its content, kept
// steady through zoom changes, following the playhead, with the note menu and the pitch
// drag. It changes nothing in the score: what the user did comes back as a `StaffEvent`.
namespace kestro_core::staff {

// A primary click on a note.
struct NoteClicked {
    uint64_t note = 0;
    bool operator==(const NoteClicked&) const = default;
};
// A committed pitch drag: staff steps (-127..127, never 0), up is positive.
struct PitchDragged {
    int8_t steps = 0;
    uint64_t note = 0;
    bool operator==(const PitchDragged&) const = default;
};
// A primary click on a bar outside every note: the played bar's ordinal (the pass nearest
// the current one), or the written bar index without played bars.
struct BarClicked {
    uint64_t bar = 0;
    bool operator==(const BarClicked&) const = default;
};
// A primary double click on a note or a bar (the bar as for `BarClicked`).
struct BarDoubleClicked {
    uint64_t bar = 0;
    bool operator==(const BarDoubleClicked&) const = default;
};
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
using StaffEvent = std::variant<NoteClicked, PitchDragged, BarClicked, BarDoubleClicked, Nothing>;

// The most a short engraving is moved down inside a taller view, px.
inline constexpr float MAX_CONTENT_DROP = 24.0f;

// The height the view is laid out for: at least 120 px (a height that is not a number
// counts as 120).
float view_layout_height(float height);

// Where the content starts in an allocated rectangle: its top-left corner, moved down by
// half the spare height, at most 24 px.
toolkit::Vec2 content_origin(toolkit::Rect allocated, float content_height);

// The playhead's written bar and progress through it, when `current_pass` indexes the
// played bars (or the written bars without them).
std::optional<PlayheadBar> playhead_bar(const NotationModel& model);

struct StaffView {
    // One frame of the view. `view` is the visible rectangle of the enclosing scroll area
    // (only its size is read). `model.follow`, when set, is the caller's follow record;
    // `model.selected_note` becomes the note of an open note menu. `note_menu` draws the
    // note menu (none: no menu).
    static StaffEvent show(toolkit::Ui& ui, NotationModel& model, toolkit::Rect view, bool editable,
                           const NoteMenuCallback* note_menu = nullptr);
};

} // namespace kestro_core::staff
