#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "notation_core/notation.hpp"

// The horizontal skeleton of a measure: one column per distinct start.
namespace notation_core::spacing {

// On a staff where two or more voices hold notes, the upper (lowest numbered) voice's notes
// stand this many spaces right of their column and every other voice's this many left.
inline constexpr float VOICE_SHIFT = 0.45f;
// Further voices stand farther out: the third (stems up) this many spaces right of the first,
// the fourth (stems down) as far left of the second, the fifth twice as far right, and so on.
inline constexpr float OUTER_VOICE_SHIFT = 1.4f;

// The offset in spaces of a voice's notes off their column on a staff of several voices, by
// the voice's rank among the staff's voices (0 for the lowest numbered): even ranks stand
// right with their stems up, odd ranks left with their stems down.
inline float voice_offset(std::size_t rank) {
    const float out = VOICE_SHIFT + OUTER_VOICE_SHIFT * static_cast<float>(rank / 2);
    return rank % 2 == 0 ? out : -out;
}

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
// On a staff of several voices a note's room grows by its voice's offset on the side it moves
// to, so that shifted heads clear the barlines and the next columns (a rest of a third or
// further voice moves with its voice's notes); the accidentals of all voices starting
// together on a staff stand in one layout left of the leftmost of their heads.
MeasureColumns measure_columns(const score_core::model::Measure& measure,
                               const MeasureAccidentals& accidentals, float space);

} // namespace notation_core::spacing
