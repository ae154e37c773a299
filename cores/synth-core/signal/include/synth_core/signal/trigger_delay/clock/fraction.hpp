#pragma once

#include <array>
#include <cstdint>

// Trigger-delay lane times as whole sample counts, computed exactly: (setting + offset) in ms
// times the lane rate, rounded up to a whole sample, in 256-bit fixed point with 160
// fraction bits, so that no rounding of the product can move a lane by a sample.
namespace synth_core::trigger_delay {

// A 256-bit unsigned fixed-point number, least significant word first, 160 fraction bits.
using Fixed256 = std::array<uint64_t, 4>;

struct TriggerDelayClock {
    Fixed256 limit{};    // the largest product: 120000 ms at the lane rate
    float factor = 0.0f; // the lane rate

    // A clock for `rate` (a non-finite or negative rate counts as 0).
    static TriggerDelayClock create(float rate) noexcept;

    bool operator==(const TriggerDelayClock&) const = default;
};

namespace fraction {

// ceil(min((position + offset) x factor, limit) / 1000) samples: the offset non-finite -> 0
// and clamped to +-60000 ms; a negative sum gives 0; a product beyond the 256-bit window is
// taken as the limit.
uint64_t exact_product_fraction(const TriggerDelayClock& clock, float position,
                                float offset_ms) noexcept;

} // namespace fraction

} // namespace synth_core::trigger_delay
