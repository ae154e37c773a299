/*
 * Steps an oscillator phase one frame at a time and keeps a sliding history of the cleaned
 * controls of the last INTERPOLATION_KNOTS frames. Both advance overloads clean their controls,
 * then share advance_sanitized, which moves the phase by frequency / rate turns and appends a
 * history entry. advance_window does the same step and then rebuilds a trajectory from the
 * history, with phases unwrapped around knot 9. The state is passed by reference, so stepping
 * needs no PhaseSource object.
 */
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace synth_core::phase_reconstruction {

// Both structs have to stay copyable as raw bytes; a member that owns memory would stop the build
// here.
static_assert(std::is_trivially_copyable_v<PhaseSourceState>);
static_assert(std::is_trivially_copyable_v<PhaseTrajectory>);

namespace {

// The controls after replacement and clamping, in binary64.
struct SanitizedControls {
    double frequency = 0.0;
    double phase_modulation = 0.0;
    double level = 0.0;
    double position = 0.0;
};

// The caller has already clamped the frequency. Replacement comes before clamping, so an infinite
// level becomes 1, not MAX_LEVEL.
SanitizedControls sanitize_rest(double frequency, double phase_modulation, double level,
                                double position) noexcept {
    return SanitizedControls{
        .frequency = frequency,
        .phase_modulation = std::clamp(base_core::finite_or(phase_modulation, 0.0),
                                       -MAX_PHASE_MODULATION, MAX_PHASE_MODULATION),
        .level = std::clamp(base_core::finite_or(level, 1.0), 0.0, MAX_LEVEL),
        .position = std::clamp(base_core::finite_or(position, 0.0), 0.0, 1.0),
    };
}

// At a rate of 48000 the bound is about 21600, so 30000 is cut to 21600 and -30000 to -21600.
// std::clamp needs ordered ends, so the rate must not be negative.
SanitizedControls sanitize(float rate, const SourceControls& controls) noexcept {
    // The frequency bound and the clamp in binary32.
    const float bound = 0.45f * rate;
    const float frequency =
        std::clamp(base_core::finite_or(controls.frequency, 440.0f), -bound, bound);
    return sanitize_rest(frequency, controls.phase_modulation, controls.level, controls.position);
}

SanitizedControls sanitize(float rate, const SourceControls64& controls) noexcept {
    const double bound = 0.45 * static_cast<double>(rate);
    const double frequency =
        std::clamp(base_core::finite_or(controls.frequency, 440.0), -bound, bound);
    return sanitize_rest(frequency, controls.phase_modulation, controls.level, controls.position);
}

// The entry stores the phase before the step, so the newest entry describes this frame while
// state.phase already belongs to the next one.
double advance_sanitized(PhaseSourceState& state, float rate,
                         const SanitizedControls& controls) noexcept {
    const double increment = controls.frequency / static_cast<double>(rate);
    const double old_phase = state.phase;
    state.phase = wrap_step(old_phase + increment);

    PhaseHistoryEntry entry{
        .phase_modulation = controls.phase_modulation,
        .level = controls.level,
        .position = controls.position,
        .frequency = controls.frequency,
        .start_phase = old_phase,
        .increment = increment,
    };
    // Index 0 is the oldest frame and the last index the newest. The overlapping copy is valid
    // because its destination starts before its source.
    if (state.filled) {
        std::copy(state.history.begin() + 1, state.history.end(), state.history.begin());
        state.history[INTERPOLATION_KNOTS - 1] = entry;
    } else {
        // As if the source had run at these controls for the 19 frames before.
        for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
            // Entry 19 is the current frame and entry 0 lies 19 increments back. With old_phase 0
            // and an increment of 0.25, entry 18 starts at -0.25, reduced to 0.75.
            entry.start_phase = reduce_phase(old_phase - static_cast<double>(19 - k) * increment);
            state.history[k] = entry;
        }
        state.filled = true;
    }
    return increment;
}

} // namespace

double reduce_phase(double phase) noexcept {
    if (!std::isfinite(phase)) {
        return 0.0;
    }
    const double r = std::fmod(phase, 1.0);
    return r < 0.0 ? r + 1.0 : r;
}

// Clamped frequencies move the phase by less than half a turn, so an ordinary step takes one of
// the three short branches. Larger values and NaN fail every comparison and go to reduce_phase.
double wrap_step(double p) noexcept {
    if (p >= 0.0 && p < 1.0) {
        return p;
    }
    if (p >= 1.0 && p < 2.0) {
        return p - 1.0;
    }
    if (p > -1.0 && p < 0.0) {
        return p + 1.0;
    }
    return reduce_phase(p);
}

PhaseSource PhaseSource::create(float rate, double phase, PhasePlanHandle plan) noexcept {
    PhaseSource source;
    source.rate =
        std::isfinite(rate) ? std::clamp(rate, MIN_SOURCE_RATE, MAX_SOURCE_RATE) : 48000.0f;
    // The clone has to come before the move, which takes the handle out of `plan`.
    source.return_plan = plan.clone();
    source.plan = std::move(plan);
    source.return_filter = std::make_unique<ReturnFilterState>();
    source.state = PhaseSourceState{};
    source.state.phase = reduce_phase(phase);
    return source;
}

// Rate and both plans stay as they are; the filter is overwritten in place, so nothing is
// allocated.
void PhaseSource::restart(double phase) noexcept {
    state = PhaseSourceState{};
    state.phase = reduce_phase(phase);
    *return_filter = ReturnFilterState{};
}

// Both sources need a live return_filter, since the filter's contents are copied, not its pointer.
// Rate and plans are not copied.
void PhaseSource::copy_state_from(const PhaseSource& other) noexcept {
    state = other.state;
    *return_filter = *other.return_filter;
}

double PhaseSource::advance(PhaseSourceState& state, float rate,
                            const SourceControls& controls) noexcept {
    return advance_sanitized(state, rate, sanitize(rate, controls));
}

double PhaseSource::advance(PhaseSourceState& state, float rate,
                            const SourceControls64& controls) noexcept {
    return advance_sanitized(state, rate, sanitize(rate, controls));
}

// The first loop leaves the phases at 0 for the two walks below. The returned flag is 1 only when
// every stored increment equals this frame's exactly.
uint64_t PhaseSource::advance_window(PhaseTrajectory& window, PhaseSourceState& state, float rate,
                                     const SourceControls& controls) noexcept {
    const double increment = advance(state, rate, controls);
    const auto& history = state.history;
    bool uniform = true;
    for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
        const PhaseHistoryEntry& entry = history[k];
        window.knots[k] = TrajectoryKnot{
            .phase = 0.0,
            .phase_modulation = entry.phase_modulation,
            .level = entry.level,
            .position = entry.position,
            .frequency = entry.frequency,
        };
        uniform = uniform && entry.increment == increment;
    }
    // Phases spread from knot 9 without wrapping, so a turn boundary leaves no jump to interpolate
    // across: from 0.9 with an increment of 0.2, knot 10 is 1.1, not 0.1.
    window.knots[9].phase = history[9].start_phase;
    // history[k].increment leads from knot k to knot k + 1, so the walk down uses index k and the
    // walk up uses k - 1.
    for (std::size_t k = 9; k-- > 0;) {
        window.knots[k].phase = window.knots[k + 1].phase - history[k].increment;
    }
    for (std::size_t k = 10; k < INTERPOLATION_KNOTS; ++k) {
        window.knots[k].phase = window.knots[k - 1].phase + history[k - 1].increment;
    }
    window.uniform = uniform ? 1 : 0;
    window.increment = increment;
    return window.uniform;
}

} // namespace synth_core::phase_reconstruction
