#pragma once

#include "score_core/edit/correction.hpp"
#include "score_core/model/score.hpp"

#include <cstdint>
#include <expected>

// Corrections of one note's pitch or length that leave its bar's layout alone. Each
// records its correction with the note's pitch or duration before and after, appends it
// to the score and returns it; a refused edit leaves the score as it was.
namespace score_core::edit::correction {

// Raises or lowers the note by semitones, spelled for the bar's key.
Recorded shift_semitones(model::Score& score, uint64_t note_id, int8_t semitones);
// Moves the note up or down the staff; the new letter takes the key's accidental.
Recorded move_by_steps(model::Score& score, uint64_t note_id, int8_t steps);
// Sets the note's length in its bar's divisions.
Recorded set_duration(model::Score& score, uint64_t note_id, uint32_t length);
// Sets the note's alteration, clamped to a double flat .. a double sharp.
Recorded set_alter(model::Score& score, uint64_t note_id, int8_t alter);
// Moves the note by whole octaves (at most ten either way).
Recorded shift_octaves(model::Score& score, uint64_t note_id, int8_t octaves);

// The next written length up or down from a note's length, if any.
struct DurationChoice {
    bool found = false;
    uint32_t length = 0; // in the bar's divisions; 0 when not found

    bool operator==(const DurationChoice&) const = default;
};

// The plain, dotted or double-dotted note value just longer (or shorter) than the note
// that fits its bar's grid and meter. Changes nothing.
std::expected<DurationChoice, CorrectionError> duration_choices(const model::Score& score,
                                                                uint64_t note_id, bool longer);

// Stores a pitch into the note at `position`: error 2 for a pitch outside MIDI keys
// 0..=127, error 7 for a rest. The position must exist.
Applied apply_pitch(model::Score& score, const model::EventPosition& position,
                    const model::Pitch& pitch);

} // namespace score_core::edit::correction
