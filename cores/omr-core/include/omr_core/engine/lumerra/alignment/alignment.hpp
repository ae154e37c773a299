#pragma once

#include "omr_core/engine/lumerra/context/readings.hpp"
#include "omr_core/engine/lumerra/records.hpp"

#include <cstdint>
#include <span>
#include <vector>

// Re-timing one staff's measure from the context model's onsets, all of it or nothing.
namespace omr_core::lumerra::alignment {

// The context reading of an event's symbol (category 4 when there is none) and the
// horizontal centre of its box, in page pixels.
struct OnsetCandidate {
    context::TokenReading reading;
    float x = 0.0f;

    bool operator==(const OnsetCandidate&) const = default;
};

// Gives every event its reading's onset and a fresh voice (chord notes sharing one, events
// that overlap in time apart), or leaves every event as it is: when a reading is missing or
// unsure (onset confidence below 0.9), an event would end after the measure or start before
// one clearly (more than `tolerance` pixels) to its left, nothing would change, the onsets
// fit the measure worse than the present timing, more than 16 voices would sound at once,
// there are fewer candidates than events, or a voice lies outside 1..=16.
void align_onsets(std::vector<ReadEvent>& events, std::span<const OnsetCandidate> candidates,
                  uint32_t measure_ticks, float tolerance);

} // namespace omr_core::lumerra::alignment
