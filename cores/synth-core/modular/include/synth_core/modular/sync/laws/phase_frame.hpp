#pragma once

#include <array>
#include <cstdint>

// The follower's phase motion over one frame of a synchronised oscillator, as the phase law
// gives it: at most two linear pieces, split at a sync event. Time runs over the frame from
// t = 0 to t = 1; phases are in cycles.
namespace synth_core::sync {

// One stretch of a frame without a sync event: the phase at t is
// start_phase + rate x (t - begin).
struct PhaseSegment {
    double begin = 0.0;       // frame time
    double end = 0.0;         // frame time
    double start_phase = 0.0; // cycles, at begin
    double rate = 0.0;        // cycles per frame, at most 0.45 in magnitude

    bool operator==(const PhaseSegment&) const = default;
};

struct SyncPhaseFrame {
    bool event = false;                     // a sync event split this frame
    double event_time = 0.0;                // in [0, 1]
    double reset_phase = 0.0;               // the follower phase just after the event
    double start_phase = 0.0;               // the follower phase at the frame start, in [0, 1)
    std::array<PhaseSegment, 2> segments{}; // in time order
    uint64_t segment_count = 0;             // 0..=2

    bool operator==(const SyncPhaseFrame&) const = default;
};

} // namespace synth_core::sync
