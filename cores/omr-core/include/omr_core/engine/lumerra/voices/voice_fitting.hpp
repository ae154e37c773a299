#pragma once

#include "omr_core/engine/lumerra/records.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// Looking at a decoded measure's voices as a whole.
namespace omr_core::lumerra::voices {

// 4 x |length - the latest voice end| + the sum over the voices of |length - voice end|, in
// wrapping u32 arithmetic; an empty measure costs 4 x length. Lower is better.
uint32_t measure_fill_cost(std::span<const ReadEvent> events, uint32_t measure_length);

// Copies each note drawn with stems both ways (both-directions probability at least 0.75)
// into the other voices that are silent at its start, appending the copies. `stems` holds the
// (down, up, both) probabilities of event k's symbol at k; events past its end are not looked at.
void share_two_stem_notes(std::vector<ReadEvent>& events,
                          std::span<const std::array<float, 3>> stems, uint32_t measure_length);

} // namespace omr_core::lumerra::voices
