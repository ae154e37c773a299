/*
 * Builds events for the record and assembly tests: rest starts from note, and placed puts a source
 * box on a finished event.
 */
#pragma once

#include "omr_core/engine/lumerra/records.hpp"

#include <cstdint>

// Small builders of read events for the tests.
namespace omr_core::lumerra::testing {

inline model::Pitch pitch(char letter, int8_t octave, int8_t alter = 0) {
    // Steps count from A, so 'C' gives 2; octave and alter swap places here because the struct
    // takes alter first.
    return model::Pitch{static_cast<uint8_t>((letter - 'A' + 7) % 7), alter, octave};
}

inline ReadEvent note(uint32_t start, uint32_t duration, model::Pitch p, uint8_t staff = 1,
                      uint16_t voice = 1) {
    ReadEvent event;
    event.start = start;
    event.duration = duration;
    event.pitch = p;
    event.staff_number = staff;
    event.voice = voice;
    // Lies above the 0.6 threshold the assembly tests use, so an unchanged event raises no doubt.
    event.confidence = 0.9f;
    event.reason = 3;
    return event;
}

inline ReadEvent rest(uint32_t start, uint32_t duration, uint8_t staff = 1, uint16_t voice = 1) {
    ReadEvent event = note(start, duration, model::Pitch{}, staff, voice);
    event.rest_marker = REST_MARKER;
    return event;
}

// A source box on page `page` centred at (cx, cy), 0.02 wide and 0.03 high.
inline model::SourceRegion box(float cx, float cy, uint64_t page = 0) {
    return model::SourceRegion{page, cx - 0.01f, cy - 0.015f, 0.02f, 0.03f};
}

inline ReadEvent placed(ReadEvent event, float cx, float cy, uint64_t page = 0) {
    event.region = box(cx, cy, page);
    return event;
}

} // namespace omr_core::lumerra::testing
