#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kestro_core/components/staff/notation_model.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "notation_core/placement/engraving.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// Two per-frame adjustments of the scroll area around the notation view: keeping the music
// under the pointer in place while the zoom rebuilds the layout, and keeping the playhead's
// system and bar in view during playback. Origins are the content origins in the widget
// area's coordinates.
namespace notation_core {
struct StaffEngraving;
}

namespace kestro_core::staff::viewport {

// The piece of music held in place through a zoom change (memory: area Id with
// "staff-zoom-anchor").
struct ZoomAnchor {
    toolkit::Vec2 pointer;  // where it was taken from
    uint64_t bar = 0;       // written bar index
    toolkit::Vec2 fraction; // inside the bar's rectangle, 0..1 each way
    toolkit::Vec2 screen;   // where the point stood on screen
    bool operator==(const ZoomAnchor&) const = default;
};

// The playhead seen on the previous call (memory: area Id with "staff-follow-cursor").
struct FollowCursor {
    uint64_t bar = 0;
    float progress = 0.0f;
    bool operator==(const FollowCursor&) const = default;
};

// The layout replaced by a zoom change this frame, and where it was drawn.
struct PreviousLayout {
    std::span<const notation_core::placement::EngravedSystem> systems;
    toolkit::Vec2 origin;
};

// The system holding written bar `bar` (systems hold consecutive bars in order), and the
// bar's record in it; none when no system holds it.
const notation_core::placement::EngravedSystem*
system_of_bar(std::span<const notation_core::placement::EngravedSystem> systems, uint64_t bar,
              std::size_t* index = nullptr);
const notation_core::placement::EngravedBar*
bar_in_system(const notation_core::placement::EngravedSystem& system, uint64_t bar);

// Without a previous layout forgets the anchor. Otherwise anchors the point under the
// pointer (the view's centre when the pointer is outside it) on the previous layout and
// scrolls at once so that it stands where it stood.
void apply_zoom_anchor(toolkit::Ui& ui, std::optional<PreviousLayout> previous,
                       std::span<const notation_core::placement::EngravedSystem> systems,
                       toolkit::Vec2 origin);

// Keeps the playhead's system (vertically, on a new system or view width) and bar (or, for
// a bar wider than the view, a band of one staff space each side of the playhead) in view.
// `relayout`: a zoom change rebuilt the engraving this frame (the anchor places the view).
void follow_playhead(toolkit::Ui& ui, FollowRecord& follow, uint64_t bar, float progress,
                     const notation_core::StaffEngraving& engraving, toolkit::Vec2 origin,
                     bool relayout);

} // namespace kestro_core::staff::viewport
