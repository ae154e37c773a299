#pragma once

#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/symbols.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace page_core {
struct PageImage;
}

namespace omr_core::lumerra::context {
struct ContextReadings;
}

// Ties: which notes a detected arc ("curve") may join, and the notes it does join once the
// page is read.
namespace omr_core::lumerra::ties {

// The notes an arc may start from and end on, as regions of the source page.
struct TieCandidate {
    std::vector<model::SourceRegion> starts;
    std::vector<model::SourceRegion> stops;

    bool operator==(const TieCandidate&) const = default;
};

// One candidate per "curve" scored at least 0.15, in detection order: its starts are the
// notes near its left end that the context has read, its stops the notes near its right end.
// The detector scores many a drawn tie low; a tie is linked only between two notes of one
// pitch and voice that follow each other, which keeps the faint ones honest. The context's
// tie probability is not asked: on labelled pages, asking it for any confidence at all only
// lost ties that were drawn, and found no more of the wrong ones.
std::vector<TieCandidate> tie_candidates(std::span<const Detection> detections,
                                         const context::ContextReadings* readings,
                                         const page_core::PageImage& page, uint64_t page_index);

// Ties the detector left out, found in the page's pixels. For each note head and the next
// head right of it at the same height, a candidate joining the two where a thin arc is drawn
// between them, above or below: the arc must span most of the columns between the heads,
// moving at most two pixels from column to column, with its middle further from the heads
// than its ends. A head with none after it at its height (a system's last) gets a candidate
// with no stops where a small whole arc leaves it to the right; a head with none before it
// (a system's first) one with no starts where such an arc reaches it from the left. Ink is
// judged against the paper's own shade, so a photo's grey page and lighter strokes still
// count; staff and ledger lines, stems, beams and heads are not taken for arcs. Linking still
// asks that the reading has the second note follow the first in its voice at its pitch.
std::vector<TieCandidate> drawn_tie_candidates(std::span<const Detection> detections,
                                               const page_core::PageImage& page,
                                               uint64_t page_index);

// The length of each measure under the running time signature, in ticks.
std::vector<uint32_t> measure_lengths(std::span<const ReadMeasure> measures);

// Sets the tie start and stop of the two notes each candidate joins, when it joins exactly one
// note to exactly one following note of the same pitch and voice that no other candidate
// shares; every doubt adds page note 8 and changes no note. A candidate with starts and no
// stops and one with stops and no starts are the two halves of a tie across a system break
// where together they join a note to the first of the next measure, left of it and lower on
// the page.
void link_ties(PageReading& reading, std::span<const TieCandidate> candidates);

} // namespace omr_core::lumerra::ties
