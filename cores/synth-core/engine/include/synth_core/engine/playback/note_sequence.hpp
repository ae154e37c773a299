#pragma once

#include "synth_core/engine/playback/sequencer.hpp"

#include <cstdint>
#include <vector>

// Brings a track's fixed note list into the form the sequencer plays: values in range,
// every note at least one frame long, ordered by frame (equal frames keep their order),
// and the frame where the last note ends. Runs while an engine is prepared.
namespace synth_core::playback {

struct NormalizedNotes {
    std::vector<SequencedNote> notes; // exactly the note count, no spare capacity
    uint64_t end_frame = 0;           // the largest frame + length, saturating; 0 for none
};

NormalizedNotes normalize_note_sequence(std::vector<SequencedNote> notes);

} // namespace synth_core::playback
