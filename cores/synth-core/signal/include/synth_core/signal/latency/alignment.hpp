#pragma once

#include "dsp_core/memory/resources.hpp"
#include "synth_core/signal/latency/delay.hpp"

#include <expected>
#include <optional>

// One track's alignment to the engine's output latency: the delay between the plan latency
// and the instrument's own, realised by a delay line whose storage may be admitted to the
// engine's resource pool.
namespace synth_core::latency {

inline constexpr float MAX_INSTRUMENT_LATENCY = 65536.0f;

struct TrackAlignment {
    float instrument_latency = 0.0f;
    float delay = 0.0f;
    std::optional<DelayLine> line; // none when no delay is needed
    // The line's storage on the engine's pool; holds no claim without a pool or a line.
    dsp_core::memory::Reservation reservation;

    // For instrument latency a and plan latency b. An invalid pair (a outside 0..=65536 or
    // not finite, b not finite, a > b), a fractional delay under 32 frames or a ring of
    // 2^60 frames or more is a broken invariant.
    static TrackAlignment create(float instrument_latency, float plan_latency);
    // The same, refusing those cases with InvalidShape or CapacityOverflow, and reserving
    // the ring (8 bytes a frame, 1 allocation) on `pool` when it is not null.
    static std::expected<TrackAlignment, dsp_core::memory::ResourceError>
    new_admitted(float instrument_latency, float plan_latency,
                 const dsp_core::memory::ResourcePool& pool);
};

} // namespace synth_core::latency
