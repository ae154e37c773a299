#pragma once

#include "synth_core/proven/phase_reconstruction/decimator/return_filter.hpp"
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <memory>

// A phase source: the running phase and the 20-frame control history of a band-limited,
// phase-modulated oscillator, with the return filter that brings its 32 sub-steps per frame
// back to the output rate. Controls are sanitised, never rejected.
namespace synth_core::phase_reconstruction {

using PhasePlanHandle = PlanHandle<PhaseSourcePlan>;

inline constexpr float MIN_SOURCE_RATE = 8000.0f;
inline constexpr float MAX_SOURCE_RATE = 1536000.0f;
inline constexpr double MAX_PHASE_MODULATION = 64000000.0;
inline constexpr double MAX_LEVEL = 4.0;

// The controls of one frame as the history keeps them.
struct PhaseHistoryEntry {
    double phase_modulation = 0.0; // radians
    double level = 0.0;
    double position = 0.0;
    double frequency = 0.0;   // Hz, after clamping
    double start_phase = 0.0; // cycles, at the start of this frame
    double increment = 0.0;   // cycles advanced in this frame

    bool operator==(const PhaseHistoryEntry&) const = default;
};

// The part of a source that one frame advances. A trivially copyable value, so a frame can
// run on a copy and be committed only when it succeeds.
struct PhaseSourceState {
    double phase = 0.0; // cycles, in [0, 1) after an advance
    std::array<PhaseHistoryEntry, INTERPOLATION_KNOTS> history{}; // oldest first
    bool filled = false;                                          // false until the first advance

    bool operator==(const PhaseSourceState&) const = default;
};

// binary32 controls of one frame.
struct SourceControls {
    double phase_modulation = 0.0; // radians
    float frequency = 0.0f;        // Hz
    float level = 0.0f;
    float position = 0.0f;
};

// binary64 controls of one frame (note the order differs).
struct SourceControls64 {
    double frequency = 0.0; // Hz
    double phase_modulation = 0.0;
    double level = 0.0;
    double position = 0.0;
};

// One knot of a frame's trajectory window: knot k stands for the integer node k - 9.
struct TrajectoryKnot {
    double phase = 0.0; // cycles, unwrapped around knot 9
    double phase_modulation = 0.0;
    double level = 0.0;
    double position = 0.0;
    double frequency = 0.0;

    bool operator==(const TrajectoryKnot&) const = default;
};

// Enclosures of a trajectory's channels and their rates over a time enclosure (defined with
// the wavetable reads).
struct TrajectoryBounds;

// The knot's value in trajectory column c: 0 phase, 1 phase modulation, 2 level, 3 position,
// 4 frequency. A column above 4 stops the program.
double trajectory_column(const TrajectoryKnot& knot, uint64_t c) noexcept;

inline constexpr uint64_t TRAJECTORY_COLUMNS = 5;

struct PhaseTrajectory {
    uint64_t uniform = 0;   // 1 when all 20 increments equal the newest
    double increment = 0.0; // the newest increment
    std::array<TrajectoryKnot, INTERPOLATION_KNOTS> knots{}; // oldest first

    // Whether column c (0..4, a broken invariant above) compares equal (==) at every knot to
    // its value at knot 0; false when knot 0 holds NaN.
    bool column_is_constant(uint64_t c) const noexcept;

    // Enclosures of phase (turns, modulation included), frequency, amplitude and position
    // and of their rates per frame over the frame positions t = [t.lower, t.upper] (knot 9
    // at 0, knot 10 at 1). Never fails: bad data give whole-line enclosures.
    TrajectoryBounds evaluate(dsp_core::enclosure::Enclosure t) const noexcept;

    bool operator==(const PhaseTrajectory&) const = default;
};

struct PhaseSource {
    PhasePlanHandle plan;        // read for the interpolation and the sine
    PhasePlanHandle return_plan; // the same plan, read for the return path
    std::unique_ptr<ReturnFilterState> return_filter;
    PhaseSourceState state;
    float rate = 48000.0f; // Hz, in [8000, 1536000]

    // A source at `rate` (non-finite -> 48000, else clamped) starting from `phase` (non-finite
    // -> 0, else reduced to [0, 1)). Takes the plan and one more reference to it; allocates
    // the zeroed return filter (allocation failure ends the program).
    static PhaseSource create(float rate, double phase, PhasePlanHandle plan) noexcept;

    // Starts again from `phase` as a fresh source would: empty history, zeroed return
    // filter, same rate and plan. Allocates nothing.
    void restart(double phase) noexcept;
    // Checkpoint copy of a twin source's state and return filter (rate and plans stay).
    void copy_state_from(const PhaseSource& other) noexcept;

    // Advances the state by one frame at `rate` and gives the frame's increment in cycles.
    static double advance(PhaseSourceState& state, float rate,
                          const SourceControls& controls) noexcept;
    static double advance(PhaseSourceState& state, float rate,
                          const SourceControls64& controls) noexcept;

    // Advances (binary32 controls) and writes the frame's 20-knot window, phases always
    // unwrapped around knot 9; returns the window's uniform flag.
    static uint64_t advance_window(PhaseTrajectory& window, PhaseSourceState& state, float rate,
                                   const SourceControls& controls) noexcept;
};

// The phase reduced to [0, 1): non-finite -> 0, fmod plus 1 when negative.
double reduce_phase(double phase) noexcept;
// A phase just stepped, back into [0, 1): unchanged inside, -1 from [1, 2), +1 from (-1, 0),
// otherwise reduced.
double wrap_step(double phase) noexcept;

} // namespace synth_core::phase_reconstruction
