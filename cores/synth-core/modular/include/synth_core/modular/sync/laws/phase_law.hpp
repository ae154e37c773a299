#pragma once

#include "synth_core/modular/sync/laws/phase_clock.hpp"
#include "synth_core/modular/sync/laws/phase_frame.hpp"

#include <array>
#include <cstdint>

// The phase law of the synchronised oscillators: each sample the leader (the sync clock) and
// the follower (the audible oscillator) advance on exact phase clocks, and a sync event inside
// the sample resets, reverses or pulls the follower there, splitting the follower's motion
// into at most two linear pieces.
namespace synth_core::sync {

// Both clocks run with the sample rate as their period, so a frequency in Hz is the phase
// advance per sample.
struct SyncPhaseState {
    PhaseClock leader;
    PhaseClock follower;
    float sample_rate = 48000.0f; // the clamped rate, equal to both periods
    int8_t direction = 1;         // the follower's running direction, +1 or -1

    // Periods from the sample rate (non-finite -> 48000, clamped to 8000..=1536000); each
    // clock placed at its note-start phase fraction; the follower running forwards.
    static SyncPhaseState create(float sample_rate, double leader_start,
                                 double follower_start) noexcept;
    // Both clocks back to their note-start fractions, the follower running forwards.
    void restart(double leader_start, double follower_start) noexcept;

    bool operator==(const SyncPhaseState&) const = default;
};

enum class SyncMode : uint8_t {
    Free = 0,
    Hard = 1,
    Reverse = 2,
    Soft = 3,
};

struct SyncControls {
    double target = 0.0;    // reset or pull target, a phase fraction (raw)
    double soft_pull = 1.0; // raw
    uint8_t mode = 0;       // SyncMode; other values act as free
};

enum class SyncSource : uint64_t {
    None = 0,
    ExternalEvent = 1,
    LeaderWrap = 2,
};

struct SyncDrive {
    SyncSource source = SyncSource::None;
    double event_time = 0.0;         // samples into this one, read with an external event
    double leader_frequency = 0.0;   // Hz (raw)
    double follower_frequency = 0.0; // Hz (raw)
};

// One linear piece of the follower's motion inside the sample.
struct SyncPiece {
    double begin = 0.0;
    double end = 0.0;
    double start_fraction = 0.0;
    double increment = 0.0; // cycles per sample, signed by the running direction

    bool operator==(const SyncPiece&) const = default;
};

struct SyncStep {
    bool leader_wrapped = false;
    double leader_wrap_time = 1.0;
    int8_t leader_wrap_direction = 0;
    bool split = false;
    double split_time = 0.0;
    double fraction_before_action = 0.0; // follower fraction at the split, before the action
    double fraction_after_action = 0.0;  // right after it (0 without a split)
    int8_t direction_before = 1;
    int8_t direction_after = 1;
    double leader_start_fraction = 0.0;
    double leader_end_fraction = 0.0;
    double follower_start_fraction = 0.0;
    double follower_end_fraction = 0.0;
    std::array<SyncPiece, 2> pieces{};
    uint64_t piece_count = 1;

    // The follower's motion as the wave laws read it.
    SyncPhaseFrame frame() const noexcept;

    bool operator==(const SyncStep&) const = default;
};

struct SyncPhaseLaw {
    // One sample: non-finite controls and frequencies take their defaults (target 0, pull 1,
    // 440 Hz), frequencies are held within +-0.45 x the sample rate.
    static SyncStep step(SyncPhaseState& state, const SyncControls& controls,
                         const SyncDrive& drive) noexcept;
};

} // namespace synth_core::sync
