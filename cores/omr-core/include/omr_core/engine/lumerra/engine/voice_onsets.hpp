#pragma once

#include "omr_core/engine/lumerra/records.hpp"

#include <cstdint>
#include <vector>

namespace omr_core::lumerra::engine {

// The earliest start in (after, limit] of an event of `voice` in either list; `limit` when
// there is none. An absent list counts as empty.
uint32_t next_voice_onset(const std::vector<ReadEvent>* events_a,
                          const std::vector<ReadEvent>* events_b, uint16_t voice, uint32_t after,
                          uint32_t limit) noexcept;

} // namespace omr_core::lumerra::engine
