/*
 * Finds the earliest start of a voice's events strictly between after and limit across two lists,
 * either of which may be null.
 */
#include "omr_core/engine/lumerra/engine/voice_onsets.hpp"

namespace omr_core::lumerra::engine {

uint32_t next_voice_onset(const std::vector<ReadEvent>* events_a,
                          const std::vector<ReadEvent>* events_b, uint16_t voice, uint32_t after,
                          uint32_t limit) noexcept {
    uint32_t onset = limit;
    for (const std::vector<ReadEvent>* events : {events_a, events_b}) {
        if (events == nullptr) {
            continue;
        }
        for (const ReadEvent& event : *events) {
            // Shrinking onset keeps the earliest match, so neither list need be sorted; limit
            // comes back when nothing matches.
            if (event.voice == voice && event.start > after && event.start < onset) {
                onset = event.start;
            }
        }
    }
    return onset;
}

} // namespace omr_core::lumerra::engine
