#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "notation_core/placement/engraving.hpp"

namespace score_core::model {
struct Measure;
}
namespace score_core::timeline {
struct BarSpan;
}

namespace notation_core::placement {

// A drawn staff: its top line and staff space.
struct StaffFrame {
    float top = 0.0f;
    float space = 0.0f;
};

// What the inside of one bar is engraved from.
struct BarInput {
    const EngravedBar* bar = nullptr;
    const score_core::model::Measure* measure = nullptr;
    const score_core::timeline::BarSpan* span = nullptr;
    uint32_t ticks_per_quarter = 1;     // 0 counts as 1
    float inset = 0.0f;                 // room before the first column
    std::span<const StaffFrame> staves; // the drawn staves, 1 or 2
    float space = 8.5f;
    uint64_t system = 0;
    float system_left = 0.0f; // after the system's clef, key and time signature
    float system_right = 0.0f;
};

// Engraves the bar's notes, beams, tuplet marks and rests (appended in that order: beams,
// tuplets, notes, rests) and returns its time map. On a staff of several voices the voices
// stand off their columns by rank (the first right with stems up, the second left with stems
// down, a third further right with stems up, a fourth further left, ...). Heads of different
// voices starting together stand clear of each other (a unison of equal heads and dots with
// opposite stems shares one head), the accidentals of notes starting together line up left of
// all their heads, a beam group keeps off other voices' heads, and a rest clears other voices'
// heads and beams within its own staff's room.
BarTimeMap engrave_bar_contents(const BarInput& input, Engraving& out);

// A chord of a beam group: indices into the bar's notes.
using BeamChord = std::vector<std::size_t>;

// Finishes a beam group of two or more chords: one stem direction, stems ending on a
// sloped beam line no closer than 3.2 staff spaces to their heads, and its beams. The
// levels every chord has are one `Beam` over the whole group; each further level is one
// `Beam` (count 1, moved towards the heads by its level) over each run of chords with that
// many flags, and a chord alone at a level gets a hook 1.1 staff spaces long, pointing left,
// or right when it is the group's first chord. A smaller group keeps its own stems and
// flags.
void beam_group(std::span<const BeamChord> group, std::vector<EngravedNote>& notes,
                std::vector<Beam>& beams, uint8_t staff, uint64_t bar, float staff_space);

// One chord of a voice as the beaming sees it: its start, its longest duration and its
// most flags.
struct BeamChordSpan {
    uint32_t start = 0;
    uint32_t duration = 0;
    uint8_t flags = 0;
};

// The beam unit of a measure in divisions: a beat, or a dotted beat in compound meters.
uint32_t beam_unit(const score_core::model::Measure& m);

// Where a measure's beam units begin, in divisions before its first event: a first bar that
// is implicit and shorter than its meter (a pickup) ends where a full bar would, so its
// units are counted from its end; every other bar counts them from its start (0).
uint32_t beam_unit_offset(const score_core::model::Measure& m, bool first_bar);

// The beam groups of one voice's chords (ascending starts): runs of two or more flagged
// chords, each starting where the one before it ends, within one beam unit. Returned as
// [first, end) index pairs into `chords`.
std::vector<std::pair<std::size_t, std::size_t>> beam_runs(std::span<const BeamChordSpan> chords,
                                                           uint32_t unit, uint32_t offset);

// The ink of a rest glyph (value 0 whole .. 6 64th) around the y it is placed at, in staff
// spaces, y down: its top and bottom (a whole rest hangs a space higher) and half its width.
struct RestInk {
    float top = 0.0f;
    float bottom = 0.0f;
    float half_width = 0.0f;
};
RestInk rest_ink(uint8_t value);

} // namespace notation_core::placement
