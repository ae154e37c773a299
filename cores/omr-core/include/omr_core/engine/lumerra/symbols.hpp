#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// What the symbol detector and staff finding report about a page, as plain records.
namespace omr_core::lumerra {

// A detector attribute chosen with its confidence.
struct StaffPosition {
    int8_t position = 0; // staff steps above the middle line
    float confidence = 0.0f;
    bool operator==(const StaffPosition&) const = default;
};

struct VoiceSlot {
    uint16_t slot = 0;
    float confidence = 0.0f;
    bool operator==(const VoiceSlot&) const = default;
};

// One detected symbol. The class name views the metadata's class list, which outlives
// every detection list. Symbols other than notes and rests carry no attributes.
struct Detection {
    std::string_view class_name;
    uint64_t peak_rank = 0; // position of its peak among the detector's peaks, 0 strongest
    float x1 = 0.0f;        // box in page-image pixels
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
    std::optional<StaffPosition> staff_position;
    std::optional<VoiceSlot> voice_slot;
    std::array<float, 4> dots_dist{};  // 0, 1, 2, 3-or-more dots
    std::array<float, 4> voice_dist{}; // voice slots 1, 2, 3, 4-and-above
    std::array<float, 3> grace_dist{}; // grace entries 0, 1, 2
    std::array<float, 3> stem_dist{};  // stem directions down, up, both
    bool grace = false;
    uint8_t dots = 0;
    float score = 0.0f; // class probability x objectness

    bool operator==(const Detection&) const = default;
};

// The centre of a detection's box.
inline float centre_x(const Detection& d) noexcept {
    return (d.x1 + d.x2) / 2.0f;
}
inline float centre_y(const Detection& d) noexcept {
    return (d.y1 + d.y2) / 2.0f;
}

// An objectness peak of the detector's grid.
struct Peak {
    uint64_t cell = 0; // row-major index into the objectness map
    float objectness = 0.0f;
    bool operator==(const Peak&) const = default;
};

// One five-line staff of a page, in page pixels.
struct Staff {
    float centre_y = 0.0f; // y of the middle line
    float spacing = 0.0f;  // distance between two adjacent lines
    float left = 0.0f;
    float right = 0.0f;

    bool operator==(const Staff&) const = default;
};

// One staff with the detections that lie on it, sorted by x-centre ascending. The
// detections stay owned by the page's detection list.
struct StaffSymbols {
    std::vector<const Detection*> detections;
    Staff staff;

    bool operator==(const StaffSymbols&) const = default;
};

} // namespace omr_core::lumerra
