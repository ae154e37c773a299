#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "notation_core/notation.hpp"
#include "notation_core/placement/engraving.hpp"

// Where pitches and key signature glyphs sit on a staff.
namespace notation_core::placement {

// The staff step of a pitch under a clef: half staff spaces above the middle line. A
// pitch's y is staff top + 2 x space - 0.5 x space x step.
int32_t staff_step(const score_core::model::Pitch& pitch, const score_core::model::Clef& clef);

// The y of a staff step on a staff.
float step_y(int32_t step, float staff_top, float staff_space);

// Appends one natural per position: the i-th at x = origin + i x pitch.
void cancelling_natural_glyphs(std::span<const notation::StaffPosition> positions, float origin_x,
                               float pitch, float staff_top, float staff_space,
                               const score_core::model::Clef& clef,
                               std::vector<KeyAccidentalGlyph>& out);

// Appends one key accidental (`alter` +1 sharp, -1 flat) per position likewise.
void key_accidental_glyphs(std::span<const notation::StaffPosition> positions, int8_t alter,
                           float origin_x, float pitch, float staff_top, float staff_space,
                           const score_core::model::Clef& clef,
                           std::vector<KeyAccidentalGlyph>& out);

} // namespace notation_core::placement
