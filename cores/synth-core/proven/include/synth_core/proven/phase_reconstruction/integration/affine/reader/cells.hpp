#pragma once

#include "synth_core/proven/phase_reconstruction/integration/records.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <cstdint>
#include <optional>

// The affine phase of one sub-step interval of a uniformly advancing frame, and the run of
// wavetable cells it crosses in a frame of C cells per cycle.
namespace synth_core::phase_reconstruction {

// The cells one interval crosses in one frame.
struct CellSpan {
    double p0 = 0.0;   // start position, in cells
    double a = 0.0;    // advance over the interval, in cells
    int64_t first = 0; // unwrapped: the cell read is first modulo C
    int64_t direction = 1;
    uint64_t count = 1; // 1..=128

    bool operator==(const CellSpan&) const = default;
};

struct ReaderPhaseCell {
    bool present = false;
    double start = 0.0;  // turns in [0, 1]: the interval's start phase, whole turns dropped
    double step = 0.0;   // turns advanced over the interval (T / 32)
    double radius = 0.0; // bound of |true phase - (start + step u)| for u in [0, 1]

    // The phase cell of interval k (0..31) of the trajectory; not present when a bound is not
    // finite.
    static ReaderPhaseCell at(const AffineTrajectory& trajectory, uint64_t k) noexcept;
    // The span in a frame of C cells: none unless C is a power of two in 8..=65536, the start
    // lies in [0, C], the advance is at most 128 cells and fewer than 129 cells are crossed.
    static std::optional<CellSpan> cell_span(const ReaderPhaseCell& cell, uint64_t c) noexcept;
    // a u + p0 - pos clamped to [0, 1]: the local coordinate in cell `pos` at u; none when a
    // bound is not finite.
    static std::optional<Enclosure> local_coordinate(double p0, double a, Enclosure u,
                                                     int64_t pos) noexcept;

    bool operator==(const ReaderPhaseCell&) const = default;
};

} // namespace synth_core::phase_reconstruction
