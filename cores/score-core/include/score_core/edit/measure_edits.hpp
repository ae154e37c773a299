#pragma once

#include "score_core/edit/correction.hpp"
#include "score_core/model/score.hpp"

#include <cstdint>

// Edits of whole bars of one part: adding and removing bars, key, clef, meter, tempo and
// barline, and repairs of a bar's voices and length. Each records one correction, appends
// it to the score and returns it; a refused edit leaves the score as it was. Bars are
// given by part index and bar index, both counted from 0.
namespace score_core::edit::measure {

// Adds a bar after the given one (after the last when the index is past the end), with
// the same attributes and a whole-bar rest on each staff.
Recorded add_bar(model::Score& score, uint64_t part_index, uint64_t measure_index);
// Removes a bar with all it holds; the part's last remaining bar cannot be removed.
Recorded remove_bar(model::Score& score, uint64_t part_index, uint64_t measure_index);

// Sets a major key of `fifths` (clamped to 7 flats .. 7 sharps) on the bar and on the
// following bars that shared its old key.
Recorded set_key(model::Score& score, uint64_t part_index, uint64_t measure_index, int8_t fifths);
// Sets the clef of a staff (0 counts as 1) on the bar and the following bars that shared
// its old clef there.
Recorded set_clef(model::Score& score, uint64_t part_index, uint64_t measure_index, uint8_t staff,
                  const model::Clef& clef);
// Sets the time signature (0 counts as 1) on the bar and the following bars that shared
// its old one. The bars' content is left as it is.
Recorded set_meter(model::Score& score, uint64_t part_index, uint64_t measure_index, uint8_t beats,
                   uint8_t beat_type);
// Sets the bar's tempo mark to `bpm` clamped to 30..=300 when `set` and `bpm` is positive
// and finite, else removes it; the bar's tempo directions go either way.
Recorded set_tempo(model::Score& score, uint64_t part_index, uint64_t measure_index, bool set,
                   float bpm);

// The barlines a bar can be given.
enum class BarlineType : uint8_t {
    Normal = 0,
    StartRepeat = 1,
    EndRepeat = 2,
    BothRepeats = 3,
    Double = 4,
    Final = 5,
};
// Sets the bar's repeats and right barline by type 0..=5; other types are refused.
Recorded set_barline(model::Score& score, uint64_t part_index, uint64_t measure_index,
                     uint8_t barline_type);

// Moves events that overlap within their voice to the next free voices.
Recorded separate_voices(model::Score& score, uint64_t part_index, uint64_t measure_index);
// Makes the bar's content fit its meter: separates voices, cuts what runs past the bar's
// end and fills each voice that ends early with a rest.
Recorded fix_bar(model::Score& score, uint64_t part_index, uint64_t measure_index);

// Moves each event that overlaps an earlier one of its staff and voice up to the first
// voice (at most 4) where it overlaps nothing; notes that start together stay together.
void assign_free_voices(model::Measure& bar);
// Numbers the part's bars 1, 2, 3, ...; a leading pickup keeps its own number.
void renumber_bars(model::Part& part);

} // namespace score_core::edit::measure
