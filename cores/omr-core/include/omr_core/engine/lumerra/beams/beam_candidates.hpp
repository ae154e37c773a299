#pragma once

#include "omr_core/engine/lumerra/symbols.hpp"

#include <span>
#include <vector>

// The two selections that beam grouping starts from. Both keep the list order and return
// references into the same records.
namespace omr_core::lumerra::beams {

// The "beam" detections scored at least 0.45.
std::vector<const Detection*> beam_boxes(std::span<const Detection* const> detections);

// The flagged note heads (eighth to 64th, no grace, no dots) whose stem clearly points one
// way: one direction at least 0.7, the other below 0.25, both directions below 0.45.
std::vector<const Detection*> beamable_heads(std::span<const Detection* const> detections);

} // namespace omr_core::lumerra::beams
