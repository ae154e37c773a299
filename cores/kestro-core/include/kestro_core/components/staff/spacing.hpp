#pragma once

#include <cstdint>
#include <vector>

#include "kestro_core/components/staff/notation.hpp"

// The horizontal skeleton of a measure: one column per distinct start.
namespace kestro_core::staff::spacing {

// On a staff where two or more voices hold notes, the upper (lowest numbered) voice's notes
// stand this many spaces right of their column and every other voice's this many left.
inline constexpr float VOICE_SHIFT = 0.45f;

struct Column {
    uint32_t start = 0;  // divisions
    float offset = 0.0f; // px from the first column
    bool operator==(const Column&) const = default;
};

struct MeasureColumns {
    std::vector<Column> columns; // ascending by start; the first at start 0, offset 0
    // px the column at 0 needs left of its reference point beyond half a whole notehead.
    float lead = 0.0f;
    // px from the first column's reference point to the end of the last column's room.
    float width = 0.0f;
    bool operator==(const MeasureColumns&) const = default;
};

// The least offsets of the measure's columns at staff space `space`: each column as far
// from the previous one as their noteheads, accidentals and dots need, at least 1.5 spaces.
// On a staff of several voices a note's room grows by its voice's shift on the side it moves
// to, so that shifted heads clear the barlines and the next columns.
MeasureColumns measure_columns(const score_core::model::Measure& measure,
                               const MeasureAccidentals& accidentals, float space);

} // namespace kestro_core::staff::spacing
