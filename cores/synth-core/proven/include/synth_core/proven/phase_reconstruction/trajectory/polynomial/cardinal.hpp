#pragma once

#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"

#include <array>
#include <cstdint>
#include <optional>

// The validation of a frame's trajectory window: how far the point path's binary64
// evaluation of each channel (the cardinal weights formed as t - x_j, divided by i - j and
// multiplied in order, then summed over the knots in order) may lie from the exact
// interpolant over the frame, under the standard model of binary64 arithmetic.
namespace synth_core::phase_reconstruction {

struct CardinalBounds {
    const PhaseTrajectory* trajectory = nullptr;
    double phase_bound = 0.0; // turns, phase modulation included
    double frequency_bound = 0.0;
    double amplitude_bound = 0.0;
    double position_bound = 0.0;
    std::array<uint8_t, TRAJECTORY_COLUMNS> constant{}; // per column: equal at all 20 knots

    // None for an invalid trajectory: a non-finite knot value, a non-finite advance of a
    // uniform trajectory, or a bound that is not finite and not negative. The bounds refer
    // to the trajectory, which must outlive them.
    static std::optional<CardinalBounds> build(const PhaseTrajectory& trajectory) noexcept;
};

} // namespace synth_core::phase_reconstruction
