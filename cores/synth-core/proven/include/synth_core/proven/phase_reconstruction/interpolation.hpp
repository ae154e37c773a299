#pragma once

#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"

#include <array>
#include <cstdint>
#include <span>

// The block kernels of the phase sources: the 20-knot control history of a frame
// interpolated to its 32 sub-steps, and the entry check of a wavetable frame row.
namespace synth_core::phase_reconstruction {

// One knot of the interpolation: knot k stands for the integer node k - 9, so knot 9 is the
// frame's start (t = 0) and knot 10 the next frame's (t = 1).
struct Knot {
    double phase = 0.0;            // cycles
    double phase_modulation = 0.0; // radians
    double level = 0.0;

    bool operator==(const Knot&) const = default;
};

using KnotTable = std::array<Knot, INTERPOLATION_KNOTS>;

// The three channels at the sub-steps t = 1/32, 2/32, ..., 32/32 of a frame.
struct PhaseBlock {
    std::array<double, SUB_STEPS> phase{};
    std::array<double, SUB_STEPS> phase_modulation{};
    std::array<double, SUB_STEPS> level{};
};

inline constexpr uint8_t ENTRY_ACCEPTED = 4;
inline constexpr uint8_t ENTRY_REFUSED = 2;

struct PhaseBlockKernel {
    // Fills the block from the knots. With `uniform` the phase channel takes the closed form
    // knot-9 phase + ((j + 1) x increment) x 1/32; a channel whose 20 knots are equal is
    // filled with that value; any other channel is the matrix product, accumulated in
    // ascending knot order by the kernel of the plan's interpolation tier.
    static void interpolate(const PhaseSourcePlan& plan, const KnotTable& knots, bool uniform,
                            double increment, PhaseBlock& block) noexcept;

    // out[j] = sum over k of values[k] x matrix[k][j], from 0.0 in ascending k, by the kernel
    // the tier names (all give the same bits).
    static void apply_matrix(KernelTier tier, const InterpolationMatrix& matrix,
                             std::span<const double, INTERPOLATION_KNOTS> values,
                             std::span<double, SUB_STEPS> out) noexcept;

    // ENTRY_ACCEPTED when the 25 derivative bounds of a frame row are all finite and not
    // negative (-0.0 passes), otherwise ENTRY_REFUSED.
    static uint8_t check_entry(std::span<const double, 25> bounds) noexcept;
};

} // namespace synth_core::phase_reconstruction
