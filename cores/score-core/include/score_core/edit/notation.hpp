#pragma once

#include "score_core/edit/correction.hpp"
#include "score_core/model/score.hpp"

#include <cstdint>
#include <string_view>

// Edits that change what a bar holds: written values, dots, notes and rests, chord tones,
// ties, voices and staves. Each images the bars it touches before and after the change,
// records them as one correction, appends it to the score and returns it; a refused edit
// leaves the score as it was.
namespace score_core::edit::notation {

// Gives a note or rest a written value ("whole" .. "64th", up to two dots) and its
// length, refining the bar's divisions when the value needs a finer grid.
Recorded set_note_value(model::Score& score, uint64_t note_id, std::string_view value_name,
                        uint8_t dots);
// Adds a dot to a plain written value, or takes the dots off a dotted one.
Recorded toggle_dot(model::Score& score, uint64_t note_id);
// Turns a rest into a note at the staff's middle-line pitch, or a note into a rest.
Recorded toggle_rest(model::Score& score, uint64_t note_id);
// Removes a note or rest from its bar.
Recorded delete_event(model::Score& score, uint64_t note_id);

// Step value of a pitch given to `insert_note` that asks for the staff's default pitch.
inline constexpr uint8_t NO_PITCH_STEP = 7;

// Inserts a note of the named value (no dots) into a voice of a bar: at the first gap in
// that voice where it fits, else in place of the first rest long enough to hold it.
Recorded insert_note(model::Score& score, uint64_t part_index, uint64_t measure_index,
                     uint8_t staff, uint16_t voice, const model::Pitch& pitch,
                     std::string_view value_name);
// Adds a note `steps` staff steps above (or below) a note, sounding with it.
Recorded add_chord_tone(model::Score& score, uint64_t note_id, int8_t steps);
// Ties a note to the following note of the same pitch, or unties it.
Recorded toggle_tie(model::Score& score, uint64_t note_id);
// Moves a note or rest to voice 1..=4 (0 counts as 1, more as 4).
Recorded set_voice(model::Score& score, uint64_t note_id, uint16_t voice);
// Moves a note or rest to one of its bar's staves (0 counts as 1, more as the last).
Recorded set_staff(model::Score& score, uint64_t note_id, uint8_t staff);

// Multiplies the bar's divisions by `factor`, and with them every start, length, stored
// written length and tempo direction position of the bar (each saturating). Error 4, and
// nothing changed, when the divisions would pass 65535 or the factor is 0.
Applied scale_divisions(model::Measure& bar, uint16_t factor);
// The pitch a new note on `staff` gets when none is given: the middle line of the staff's
// clef (B4 treble, D3 bass, C4 alto, A3 tenor), with the key's accidental.
model::Pitch default_pitch(const model::Measure& bar, uint8_t staff);

} // namespace score_core::edit::notation
