/*
 * Works out where the accidentals of a key signature stand on a staff, one glyph for each given
 * position. Both glyph functions go through place, which turns a letter and octave into a staff
 * step for the clef and that step into a y; naturals differ only in their alter of 0. Glyphs are
 * appended, so what the output already holds stays.
 */
#include "notation_core/placement/key_glyphs.hpp"

#include <algorithm>

namespace notation_core::placement {

namespace {

int32_t clef_offset(score_core::model::ClefSign sign) {
    switch (sign) {
    case score_core::model::ClefSign::G:
        return -32;
    case score_core::model::ClefSign::F:
        return -24;
    case score_core::model::ClefSign::C:
        return -28;
    default:
        return -34;
    }
}

void place(std::span<const notation::StaffPosition> positions, int8_t alter, float origin_x,
           float pitch, float staff_top, float staff_space, const score_core::model::Clef& clef,
           std::vector<KeyAccidentalGlyph>& out) {
    // The clef's octave change is left out, or a change of 1 would push the whole signature 7
    // steps, 3.5 spaces, down.
    const score_core::model::Clef placing{clef.sign, clef.line, 0};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const score_core::model::Pitch p{positions[i].step, 0,
                                         static_cast<int8_t>(positions[i].octave)};
        out.push_back({origin_x + static_cast<float>(i) * pitch,
                       step_y(staff_step(p, placing), staff_top, staff_space), alter});
    }
}

} // namespace

int32_t staff_step(const score_core::model::Pitch& pitch, const score_core::model::Clef& clef) {
    const int32_t line_term = clef.line == 0 ? 2 : 2 * std::min<int32_t>(clef.line, 5);
    return pitch.diatonic_index() + clef_offset(clef.sign) - 6 - 7 * int32_t{clef.octave_change} +
           line_term;
}

// Y grows downwards: step 4 gives staff_top, step -4 the bottom line, 4 spaces lower.
float step_y(int32_t step, float staff_top, float staff_space) {
    return staff_top + 2.0f * staff_space - 0.5f * staff_space * static_cast<float>(step);
}

void cancelling_natural_glyphs(std::span<const notation::StaffPosition> positions, float origin_x,
                               float pitch, float staff_top, float staff_space,
                               const score_core::model::Clef& clef,
                               std::vector<KeyAccidentalGlyph>& out) {
    place(positions, 0, origin_x, pitch, staff_top, staff_space, clef, out);
}

void key_accidental_glyphs(std::span<const notation::StaffPosition> positions, int8_t alter,
                           float origin_x, float pitch, float staff_top, float staff_space,
                           const score_core::model::Clef& clef,
                           std::vector<KeyAccidentalGlyph>& out) {
    place(positions, alter, origin_x, pitch, staff_top, staff_space, clef, out);
}

} // namespace notation_core::placement
