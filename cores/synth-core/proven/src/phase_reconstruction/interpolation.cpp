/*
 * Evaluates a block's phase, phase modulation and level at 32 sub-steps from 20 knots. interpolate
 * splits the knots into one channel per quantity; a constant channel is copied through, and others
 * go to apply_matrix, which multiplies them by the plan's weights in the form the plan's tier
 * selects. A uniform phase skips the matrix and follows a straight line.
 */
#include "synth_core/proven/phase_reconstruction/interpolation.hpp"

#include "interpolation/kernel/x86/matrix.hpp"

#include <cmath>

namespace synth_core::phase_reconstruction {

namespace {

using Channel = std::array<double, INTERPOLATION_KNOTS>;

// Fills `out` with the constant when all 20 values equal the first (a NaN never does).
bool fill_constant(const Channel& values, std::span<double, SUB_STEPS> out) noexcept {
    for (const double value : values) {
        if (!(value == values[0])) {
            return false;
        }
    }
    for (double& value : out) {
        value = values[0];
    }
    return true;
}

// The weights are rounded, so their products with a constant channel could miss the constant in
// the last bits; the shortcut returns it exactly.
void interpolate_channel(const PhaseSourcePlan& plan, const Channel& values,
                         std::span<double, SUB_STEPS> out) noexcept {
    if (!fill_constant(values, out)) {
        PhaseBlockKernel::apply_matrix(plan.interpolation_tier, plan.interpolation_matrix, values,
                                       out);
    }
}

} // namespace

void PhaseBlockKernel::apply_matrix(KernelTier tier, const InterpolationMatrix& matrix,
                                    std::span<const double, INTERPOLATION_KNOTS> values,
                                    std::span<double, SUB_STEPS> out) noexcept {
    switch (tier) {
    case KernelTier::Avx512:
        x86::apply_matrix_avx512(matrix, values.data(), out.data());
        return;
    case KernelTier::Avx:
        x86::apply_matrix_avx(matrix, values.data(), out.data());
        return;
    case KernelTier::Portable:
        break;
    }
    // The knot is the first matrix index, so output j sums down column j.
    for (std::size_t j = 0; j < SUB_STEPS; ++j) {
        double sum = 0.0;
        for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
            sum += values[k] * matrix[k][j];
        }
        out[j] = sum;
    }
}

// With `uniform` set only phase[9] is read, so the caller may leave the other knot phases wrapped.
void PhaseBlockKernel::interpolate(const PhaseSourcePlan& plan, const KnotTable& knots,
                                   bool uniform, double increment, PhaseBlock& block) noexcept {
    Channel phase{};
    Channel modulation{};
    Channel level{};
    for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
        phase[k] = knots[k].phase;
        modulation[k] = knots[k].phase_modulation;
        level[k] = knots[k].level;
    }
    if (uniform) {
        for (std::size_t j = 0; j < SUB_STEPS; ++j) {
            // Knot 9 is the block's start and 0.03125 is 1/32: j = 0 gives phase[9] + increment /
            // 32, and j = 31 gives phase[9] + increment, the place of knot 10.
            block.phase[j] = phase[9] + (static_cast<double>(j + 1) * increment) * 0.03125;
        }
    } else {
        interpolate_channel(plan, phase, block.phase);
    }
    interpolate_channel(plan, modulation, block.phase_modulation);
    interpolate_channel(plan, level, block.level);
}

uint8_t PhaseBlockKernel::check_entry(std::span<const double, 25> bounds) noexcept {
    for (const double bound : bounds) {
        // NaN and infinities fail isfinite; -0.0 passes, as it does not compare below 0.
        if (!std::isfinite(bound) || bound < 0.0) {
            return ENTRY_REFUSED;
        }
    }
    return ENTRY_ACCEPTED;
}

} // namespace synth_core::phase_reconstruction
