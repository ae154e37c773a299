#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "notation_core/placement/engraving.hpp"
#include "score_core/model/score.hpp"
#include "score_core/timeline/timeline.hpp"

// A part's engraving for a view: laid out at a zoomed or fitted staff space, line-broken,
// engraved, and sized to hold its ink.
namespace notation_core {

// The staff space at zoom 1.
inline constexpr float BASE_STAFF_SPACE = 8.5f;
// The fitted staff space never exceeds the base one by more than this factor.
inline constexpr float MAX_FIT_SPACE = 9.775f;
// The least content height of an engraving, px.
inline constexpr float MIN_CONTENT_HEIGHT = 120.0f;

// What an engraving is built from.
struct EngravingRequest {
    std::span<const score_core::timeline::BarSpan> bars; // the written bars
    uint32_t ticks_per_quarter = 480;
    const score_core::model::Part* part = nullptr; // none when the part index is out of range
    float view_width = 0.0f;
    float view_height = MIN_CONTENT_HEIGHT;
    // Set: zoom mode (staff space 8.5 x zoom); clear: the staff space fits the view.
    uint32_t layout = 1;
    float zoom = 1.0f;
};

// An engraving with the request it answers; immutable once built and shared.
struct StaffEngraving {
    std::vector<score_core::timeline::BarSpan> bars; // copies of the written bars
    std::vector<placement::EngravedSystem> systems;
    placement::Engraving engraving;
    std::optional<score_core::model::Part> part; // a copy of the part
    uint32_t layout = 1;
    float zoom = 1.0f;
    float view_width = 0.0f;
    float height_key = 0.0f; // the view height in fit mode, 0 in zoom mode
    float content_width = 0.0f;
    float content_height = MIN_CONTENT_HEIGHT;
    uint32_t ticks_per_quarter = 480;
    float space = BASE_STAFF_SPACE;
    uint8_t staves = 1;
};

// The view height an engraving depends on: the view height in fit mode, 0 in zoom mode.
float height_key(const EngravingRequest& request);

// Whether `stored` was built from the same music as `request`: the same bars, ticks per
// quarter and part.
bool same_content(const StaffEngraving& stored, const EngravingRequest& request);

// The lowest y that the ink of system `index` reaches: its staff lines, clefs, notes with
// their accidentals, ledger lines, stems and beams, rests, tuplet marks below, ties and
// slurs, and the metronome rows under it. The content height holds the last system's ink:
// max(its lowest ink + 8 px at zoom 1, 120).
float system_ink_bottom(const StaffEngraving& engraving, std::size_t index);

// Builds the engraving of a request (no memory involved).
StaffEngraving build_engraving(const EngravingRequest& request);

// A line-broken part at a staff space.
struct FittedLayout {
    float space = BASE_STAFF_SPACE;
    std::vector<placement::EngravedSystem> systems;
};

// Lays out with `lay_out` (systems at a staff space) at the largest staff space from 8.5
// to 9.775 at which the systems fit a view of `view_width` x `view_height` px: the target
// from the system count at 8.5, then 10 % smaller steps, falling back to 8.5.
FittedLayout
fit_layout(float view_width, float view_height,
           const std::function<std::vector<placement::EngravedSystem>(float)>& lay_out);

} // namespace notation_core
