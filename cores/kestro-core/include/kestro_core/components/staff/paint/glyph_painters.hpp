#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "notation_core/placement/engraving.hpp"

namespace kestro_core::toolkit {
class Painter;
}

// The painters of single engraved items: each adds a few shapes in engraving coordinates
// for a staff space `s` px and the colour it is given. None decides visibility or colour.
namespace kestro_core::staff::paint {

// The UTF-8 text of one music-font code point (U+E000..U+F8FF).
std::string music_glyph(char32_t code_point);

// The accidental of an alteration: double flat, flat, natural, sharp, double sharp.
char32_t accidental_code_point(int8_t alter);

// The metronome note of a beat unit ("breve" .. "1024th", stem up); none for other text.
std::optional<char32_t> metronome_note_code_point(std::string_view beat_unit);

// An ending's numbers joined by "," and closed by ".": {1, 2} reads "1,2.".
std::string ending_label(std::span<const uint8_t> numbers);

// Ledger lines, notehead, stem, flag, dots and accidental of a note.
void paint_note(toolkit::Painter& painter, const notation_core::placement::EngravedNote& note,
                float s, toolkit::Color32 note_color, toolkit::Color32 ledger_color);

// A rest with its dots.
void paint_rest(toolkit::Painter& painter, const notation_core::placement::EngravedRest& rest,
                float s, toolkit::Color32 color);

// The beams of a beam group, secondary beams towards the noteheads.
void paint_beam(toolkit::Painter& painter, const notation_core::placement::Beam& beam, float s,
                toolkit::Color32 color);

// A clef at `scale` of its staff's space (1 at a system's start, 0.78 for a change).
void paint_clef(toolkit::Painter& painter, const notation_core::placement::ClefGlyph& clef,
                float scale, toolkit::Color32 color);

// A repeat sign's lines and dots.
void paint_repeat_sign(toolkit::Painter& painter, const notation_core::placement::RepeatMark& mark,
                       float s, toolkit::Color32 color);

// How far an arc's control point stands from its chord, per unit of its height: the arc's
// middle lies half as far.
inline constexpr float ARC_BULGE = 1.1f;

// A tie or slur piece from (x1, y1) to (x2, y2), its control point `height` x ARC_BULGE
// from the chord's middle towards larger y (direction +1) or smaller y (-1). Nothing for
// ends less than a pixel apart or a curve outside the painter's clip.
void paint_arc(toolkit::Painter& painter, float x1, float y1, float x2, float y2, float height,
               toolkit::Color32 color, float direction);

// A volta bracket with its label. A label that would overlap `keep_clear` (the bar number
// at a system's start) starts 0.4 staff spaces after its right edge instead.
void paint_ending(toolkit::Painter& painter, const notation_core::placement::EndingBracket& ending,
                  float s, toolkit::Color32 color,
                  const toolkit::Rect& keep_clear = toolkit::Rect::nothing());

// A tuplet bracket (when it has one) and its label.
void paint_tuplet(toolkit::Painter& painter, const notation_core::placement::TupletMark& mark,
                  float s, toolkit::Color32 color);

} // namespace kestro_core::staff::paint
