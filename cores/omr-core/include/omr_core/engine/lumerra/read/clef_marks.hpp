#pragma once

#include "omr_core/engine/lumerra/symbols.hpp"

#include "page_core/normalize/page_records.hpp"

#include <span>
#include <vector>

namespace omr_core::lumerra::read {

// Whether a small "8" stands under a treble clef on `staff`, with paper under it: apart from
// the clef's tail, a band of ink about a space tall close under it; or touching it, the clef's
// ink running on further than a plain clef's tail and past the detector's box, ending wider
// than a tail does.
bool shows_eight_below(const page_core::PageImage& page, const Staff& staff, const Detection& clef);

// The detector often reads the treble clef an octave lower (a tenor part's, a guitar's) as the
// plain one, its "8" being small. Each treble clef lying on one of `staves` that shows one is
// relabelled as the clef an octave lower.
void mark_octave_clefs(const page_core::PageImage& page, std::span<const Staff> staves,
                       std::vector<Detection>& detections);

// The detector takes an alto clef for a tenor clef and the other way about, the two drawn
// alike. A C clef is centred on the line it marks: each C clef lying on one of `staves` is
// relabelled by where its box's centre stands, on the middle line or a space above it; one
// standing between the two, or further off, keeps its class.
void place_c_clefs(std::span<const Staff> staves, std::vector<Detection>& detections);

// The detector at times reads a time signature ("12/8") on one staff as a clef, while it reads
// the same signature on the staff beside it. Each clef lying on one of `staves` under which a
// time signature stands on another staff near it, read more surely (a time signature is
// printed at the same place on every staff of a system), or read faintly there and on the
// clef's own staff too, is dropped.
void drop_clefs_read_from_meters(std::span<const Staff> staves, std::vector<Detection>& detections);

} // namespace omr_core::lumerra::read
