/*
 * Cleans up a list of notes for playback: each field is forced into range, the list is put in
 * frame order, and the frame where the last note ends is returned with it.
 */
#include "synth_core/engine/playback/note_sequence.hpp"

#include "synth_core/voices/records/instrument_records.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::playback {

namespace {

// std::clamp would let NaN through. Infinities also become 0 here, not the nearer bound.
float finite_or_zero(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

} // namespace

NormalizedNotes normalize_note_sequence(std::vector<SequencedNote> notes) {
    uint64_t end_frame = 0;
    for (SequencedNote& note : notes) {
        note.key = instrument::clamp_key(note.key);
        note.cents = std::clamp(finite_or_zero(note.cents), -1200.0f, 1200.0f);
        note.velocity = std::clamp(finite_or_zero(note.velocity), 0.0f, 1.0f);
        // Must precede the end-frame sum, so that even an empty note ends after it starts.
        if (note.length == 0) {
            note.length = 1;
        }
        end_frame = std::max(end_frame, base_core::saturating_add(note.frame, note.length));
    }
    // Stable, so notes that start on the same frame keep the order they were given in.
    std::stable_sort(
        notes.begin(), notes.end(),
        [](const SequencedNote& a, const SequencedNote& b) { return a.frame < b.frame; });
    if (notes.capacity() != notes.size()) {
        notes.shrink_to_fit();
    }
    return {std::move(notes), end_frame};
}

} // namespace synth_core::playback
