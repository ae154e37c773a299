#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestro_core/components/staff/placement/engraving.hpp"

namespace score_core::model {
struct Measure;
}
namespace score_core::timeline {
struct BarSpan;
}

namespace kestro_core::staff::placement {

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
    float system_left = 0.0f; // system x + 44
    float system_right = 0.0f;
};

// Engraves the bar's notes, beams, tuplet marks and rests (appended in that order: beams,
// tuplets, notes, rests) and returns its time map.
BarTimeMap engrave_bar_contents(const BarInput& input, Engraving& out);

// A chord of a beam group: indices into the bar's notes.
using BeamChord = std::vector<std::size_t>;

// Finishes a beam group of two or more chords: one stem direction, stems ending on a
// sloped beam line no closer than 3.2 staff spaces to their heads, and one `Beam`. A
// smaller group keeps its own stems and flags.
void beam_group(std::span<const BeamChord> group, std::vector<EngravedNote>& notes,
                std::vector<Beam>& beams, uint8_t staff, uint64_t bar, float staff_space);

} // namespace kestro_core::staff::placement
