#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "notation_core/placement/engraving.hpp"

namespace score_core::model {
struct Measure;
struct Part;
enum class ClefSign : uint8_t;
} // namespace score_core::model
namespace score_core::timeline {
struct BarSpan;
}

// Measuring a part for the staff view: bar widths, line breaking into systems, the room
// around staves, the room for clef, key and time at a bar's start. Lengths are px; S is the staff
// space (8.5 px at zoom 1).
namespace notation_core::layout {

// The width a bar asks for, and its measure's print marks (1 yes, 0 no, 2 not given).
struct BarWidth {
    float mid = 0.0f;   // not first in its system
    float first = 0.0f; // at a system's start
    uint8_t new_system = 2;
    uint8_t new_page = 2;
    bool operator==(const BarWidth&) const = default;
};

// One `BarWidth` per bar of bars[first, first + count) (clamped to the list).
std::vector<BarWidth> bar_widths(std::span<const score_core::timeline::BarSpan> bars,
                                 std::size_t first, std::size_t count, uint32_t ticks_per_quarter,
                                 const score_core::model::Part* part, float space, uint8_t staves);

// The largest staff count of the measures (1 without measures).
uint8_t max_staff_count(std::span<const score_core::model::Measure> measures);

// The staves the view draws of a part: its largest staff count, at most 2; 1 without a part.
uint8_t view_staff_count(const score_core::model::Part* part);

// The px a bar reserves at its start for clef, key and time signature, with `previous`
// the measure before it on its line (mid-line) or in the part (at a line start).
float measure_attributes_width(const score_core::model::Measure& measure,
                               const score_core::model::Measure* previous, uint8_t staves,
                               bool at_line_start, float space);

// The extent (up, down) in staff spaces of a G, F or C clef's glyph from the line it sits
// on, by its octave change.
std::pair<float, float> clef_box(score_core::model::ClefSign sign, int8_t octave_change);

// The room (above, below) in px that a measure's staff (1-based) needs beyond its lines.
std::pair<float, float> staff_extents(const score_core::model::Part* part, uint64_t measure,
                                      uint8_t staff, float space);

// Breaks the written bars into systems across a view `view_width` px wide.
std::vector<placement::EngravedSystem>
layout_systems(std::span<const score_core::timeline::BarSpan> bars, uint32_t ticks_per_quarter,
               const score_core::model::Part* part, float view_width, float space);

} // namespace notation_core::layout
