#pragma once

#include "synth_core/modular/patch/parameter_key.hpp"

#include <cstdint>
#include <span>
#include <vector>

// Authored parameter storage cloned for a planned layout, and the function generator's
// segment tables read from a node's values.
namespace synth_core::modular::patch {

struct PlannedParameterLayout {
    bool binary64 = false;
    uint64_t count = 0;
    bool operator==(const PlannedParameterLayout&) const = default;
};

struct ParameterStorage {
    ParameterPrecision domain = ParameterPrecision::Binary32;
    std::vector<ParameterValue> entries;

    // A copy of exactly the layout's count; a domain or count that differs from the layout's
    // ends the program.
    static ParameterStorage clone_for_layout(const PlannedParameterLayout& layout,
                                             const ParameterStorage& authored);
    bool operator==(const ParameterStorage&) const = default;
};

struct SegmentEntry32 {
    float time = 0.0f;
    float value = 0.0f;
    float curve = 0.0f;
    bool operator==(const SegmentEntry32&) const = default;
};
static_assert(sizeof(SegmentEntry32) == 12);
static_assert(sizeof(SegmentValues) == 24);

struct SegmentTable {
    // One segment's time (not finite: 100) within 0..60000 ms, value (not finite: 0) within
    // +-1e6 and curvature (not finite: 0) within +-8.
    static SegmentEntry32 sanitise(const SegmentEntry32& raw) noexcept;
    static SegmentValues sanitise(const SegmentValues& raw) noexcept;
    // Segment i from slots 10 + 3i .. 12 + 3i: time (not finite: 100) within 0..60000 ms,
    // value (not finite: 0) within +-1e6, curvature (not finite: 0) within +-8. Values too
    // few for the count end the program.
    static std::vector<SegmentEntry32> read_binary32(std::size_t segments,
                                                     std::span<const float> values);
    static std::vector<SegmentValues> read_binary64(std::size_t segments,
                                                    std::span<const ParameterValue> values);
};

} // namespace synth_core::modular::patch
