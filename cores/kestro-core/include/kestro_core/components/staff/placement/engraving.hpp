#pragma once

#include <cstdint>
#include <vector>

// The engraved records of a part: lengths are pixels of the engraving's own frame, x to
// the right, y downwards.
namespace kestro_core::staff::placement {

// One bar of a system.
struct EngravedBar {
    float left = 0.0f;  // the bar's start
    float top = 0.0f;   // the system's top and bottom
    float right = 0.0f; // its barline
    float bottom = 0.0f;
    uint64_t bar = 0;     // index into the written bars
    uint64_t measure = 0; // index into the part's measures
    bool operator==(const EngravedBar&) const = default;
};

// One line of music. Staff k (from 0) has its top line at
// top + head + k x (staff_gap + 4 staff spaces).
struct EngravedSystem {
    std::vector<EngravedBar> bars;
    float x = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f; // where the next system begins
    float head = 0.0f;   // from top to the first staff's top line
    float staff_gap = 0.0f;
    bool operator==(const EngravedSystem&) const = default;
};

// One accidental of a key signature or of the naturals that cancel one.
struct KeyAccidentalGlyph {
    float x = 0.0f;
    float y = 0.0f;   // on its staff position
    int8_t alter = 0; // 0 natural, +1 sharp, -1 flat
    bool operator==(const KeyAccidentalGlyph&) const = default;
};

} // namespace kestro_core::staff::placement
