#pragma once

#include "omr_core/engine/lumerra/symbols.hpp"

#include <cstdint>
#include <span>
#include <unordered_map>

namespace page_core {
struct PageImage;
}

// Counting the beams of flagged notes on the page image itself.
namespace omr_core::lumerra::beams {

// Durations in ticks (240, 120 or 60) by a symbol's peak rank; notes without beams are absent.
using BeamDurationMap = std::unordered_map<uint64_t, uint32_t>;

// A flagged head (eighth to 64th, no grace, no dots) whose stem clearly points one way: one
// direction at least 0.7, the other below 0.25, both directions below 0.45 (NaN is not below).
bool is_beam_candidate(const Detection& symbol);

// For each flagged head of one staff within one measure (`symbols` left to right), the
// duration that the beams drawn between it and a neighbour with a close stem give it.
BeamDurationMap beam_durations(const page_core::PageImage& page, const Staff& staff,
                               std::span<const Detection* const> symbols);

} // namespace omr_core::lumerra::beams
