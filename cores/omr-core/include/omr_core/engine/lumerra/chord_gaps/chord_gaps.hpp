#pragma once

#include "omr_core/engine/lumerra/records.hpp"

#include <cstdint>
#include <vector>

// Two-note chords that lost one note to the detector: a chord, a single note and a chord of
// the same length in one staff and voice.
namespace omr_core::lumerra::chord_gaps {

struct ChordGap {
    const ReadEvent* note = nullptr; // the single note, inside the searched list
    uint32_t interval = 0;           // of the chords around it, in diatonic steps

    bool operator==(const ChordGap&) const = default;
};

// The single notes between two equal two-note chords, in (staff, voice, start) order.
std::vector<ChordGap> find(const std::vector<ReadEvent>& events);

// Adds to `events` the chord notes that a second reading of the same measure holds beside
// each gap's note; re-sorts the measure and returns true when it added any.
bool repair(std::vector<ReadEvent>& events, const std::vector<ReadEvent>& second_events);

} // namespace omr_core::lumerra::chord_gaps
