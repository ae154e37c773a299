#pragma once

#include "omr_core/engine/lumerra/symbols.hpp"

#include <array>
#include <span>
#include <string_view>
#include <vector>

// The two selections that beam grouping starts from. Both keep the list order and return
// references into the same records.
namespace omr_core::lumerra::beams {

// The note heads that carry flags or beams.
inline constexpr std::array<std::string_view, 4> FLAGGED_HEADS{"note_eighth", "note_16th",
                                                               "note_32nd", "note_64th"};

// The "beam" detections scored at least 0.45.
std::vector<const Detection*> beam_boxes(std::span<const Detection* const> detections);

// The flagged note heads (eighth to 64th, no grace, no dots) whose stem clearly points one
// way: one direction at least 0.7, the other below 0.25, both directions below 0.45.
std::vector<const Detection*> beamable_heads(std::span<const Detection* const> detections);

} // namespace omr_core::lumerra::beams
