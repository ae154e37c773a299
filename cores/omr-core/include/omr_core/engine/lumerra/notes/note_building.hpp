#pragma once

#include "omr_core/engine/lumerra/beams/beam_durations.hpp"
#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/symbols.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace page_core {
struct PageImage;
}

namespace omr_core::lumerra::context {
struct ContextReadings;
}

// Turning the symbols of one staff in one measure into timed notes and rests: pitch from the
// clef, the staff position, accidentals and the key; length from the value, dots, beams,
// tuplets and the context reading; start voice by voice, with chords.
namespace omr_core::lumerra::notes {

// A plain pass, one that follows the voices (and onsets) the context model reads, or one that
// parts two voices on a staff by their stems and rests.
enum class Pass : uint8_t { Plain, VoiceFollowing, StemVoices };

// The diatonic index (C0 = 0, seven steps an octave) of a staff's middle line under `clef`:
// base + 6 + 7 x octave change - 2 x line, base 32 for G, 24 for F and 28 for C (G on line 2
// gives 34, B4). Other signs count as G.
int32_t middle_line_index(const model::Clef& clef) noexcept;

// The natural pitch of a diatonic index (the inverse of Pitch::diatonic_index, flooring).
model::Pitch pitch_of_index(int32_t index) noexcept;

// A detection's box as a region of the source page: mapped back through the page's
// transform, divided by the source page's size and clamped to 0..1; none when the region is
// not valid.
std::optional<model::SourceRegion> source_region(const page_core::PageImage& page,
                                                 const Detection& detection, uint64_t page_index);

// The events of staff `staff_number` (1-based) in one measure. `symbols` are the measure's
// detections of that staff left to right; `context` the page's context readings, or none.
// Without a context one plain pass is read; with one, a pass that follows the voices the
// context reads replaces it when the context reads two or more voices confidently and its
// voices fill the measure at least as well. When the voices do not fill the measure and
// exactly one note, taking another value that its class, the context's reading or its beams
// (as counted, or one beam more or less) give it, makes them fill it exactly, it takes that
// value; three notes alike under a tuplet number that were not read as a triplet count as one
// such change, as a triplet. Page notes 0 (grace notes) and 1 (a notehead that could not be
// placed) are added to `page_notes`.
std::vector<ReadEvent> read_staff_measure(const page_core::PageImage& page, uint64_t page_index,
                                          uint8_t staff_number, const Staff& staff,
                                          const model::Attributes& attributes,
                                          std::span<const Detection* const> symbols,
                                          const context::ContextReadings* context,
                                          PageNotes& page_notes);

// Whether a key signature read inside a measure, past its opening signs, is an accidental the
// detector took for one: a single sharp or flat standing just before a notehead at its height,
// as a note's accidental stands. A key changes at a barline, not before a note in mid-measure.
bool key_read_from_an_accidental(std::span<const Detection* const> symbols, const Detection& sign,
                                 float spacing);

// One pass over the symbols, with the durations their beams give (by peak rank). A clef
// (scored at least 0.25) after the measure's first note or rest pitches the notes after it; a
// key signature scored at least 0.4 there gives the alterations of the notes after it (the
// accidentals printed before it no longer hold). Signs before that note are the measure's
// opening signs, given in `attributes`. Symbols standing clear of the
// staff are left out: a head further than 5.5 steps from the middle line whose first ledger
// line the page's pixels do not show (a tempo mark's note, a chord symbol's letter), and a
// rest further than 10.5 steps out.
std::vector<ReadEvent>
build_staff_events(const page_core::PageImage& page, uint64_t page_index, uint8_t staff_number,
                   const Staff& staff, const model::Attributes& attributes,
                   std::span<const Detection* const> symbols, const beams::BeamDurationMap& beams,
                   const context::ContextReadings* context, Pass mode, PageNotes& page_notes);

} // namespace omr_core::lumerra::notes
