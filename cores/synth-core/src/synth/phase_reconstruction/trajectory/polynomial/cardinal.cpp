/*
 * Reads a trajectory knot's values by column number and uses that to tell whether a column keeps
 * one value over all knots.
 */
#include "synth_core/synth/phase_reconstruction/source/phase_source.hpp"

#include "base_core/check.hpp"

namespace synth_core::phase_reconstruction {

double trajectory_column(const TrajectoryKnot& knot, uint64_t c) noexcept {
    switch (c) {
    case 0:
        return knot.phase;
    case 1:
        return knot.phase_modulation;
    case 2:
        return knot.level;
    case 3:
        return knot.position;
    case 4:
        return knot.frequency;
    default:
        base_core::fail_check("trajectory column index is at most 4");
    }
}

bool PhaseTrajectory::column_is_constant(uint64_t c) const noexcept {
    base_core::check(c < TRAJECTORY_COLUMNS, "trajectory column index is at most 4");
    const double first = trajectory_column(knots[0], c);
    for (const TrajectoryKnot& knot : knots) {
        // The comparison is exact, with no tolerance. A NaN in the column makes it count as not
        // constant, because NaN differs even from itself.
        if (!(trajectory_column(knot, c) == first)) {
            return false;
        }
    }
    return true;
}

} // namespace synth_core::phase_reconstruction
