/*
 * Precomputes the tables that rendering reads: interpolation weights, sine cells and two sets of
 * low-pass taps, together with the instruction tier for each kernel. build reads the processor's
 * features and hands them to build_for, which can also be given a chosen feature set. The tables
 * do not depend on the features; only the tiers and the AVX2 flag do.
 */
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"

#include "base_core/check.hpp"

#include "base_core/numbers.hpp"
#include <algorithm>
#include <cmath>

namespace synth_core::phase_reconstruction {

namespace {

using base_core::PI;
using base_core::TWO_PI;
// 0.435 pi: the final low-pass edge in radians per entry of the return history.
constexpr double FINAL_EDGE = 1.36659280431156;

// sin(2 pi i / 1024) for any integer i, the index reduced first.
double sine_sample(int64_t index) noexcept {
    // C++ remainders keep the sign of the dividend, so 1024 is added before the second reduction:
    // index -1 gives -1, then 1023.
    const int64_t reduced = ((index % 1024) + 1024) % 1024;
    return std::sin((static_cast<double>(reduced) * 0x1p-10) * TWO_PI);
}

// Each cell holds the cubic through the samples at offsets -1, 0, 1 and 2, as coefficients in t,
// the fraction of the way through the cell. At t = 0 it gives y0 and at t = 1 the coefficients sum
// to y1, so neighbouring cells meet up to rounding.
SineTable build_sine_table() noexcept {
    SineTable table{};
    for (int64_t i = 0; i < static_cast<int64_t>(SINE_CELLS); ++i) {
        const double ym1 = sine_sample(i - 1);
        const double y0 = sine_sample(i);
        const double y1 = sine_sample(i + 1);
        const double y2 = sine_sample(i + 2);
        SineCell& cell = table[static_cast<std::size_t>(i)];
        cell.c0 = y0;
        cell.c1 = -ym1 / 3.0 - y0 / 2.0 + y1 - y2 / 6.0;
        cell.c2 = (ym1 + y1) / 2.0 - y0;
        cell.c3 = (y0 - y1) / 2.0 + (y2 - ym1) / 6.0;
    }
    return table;
}

std::array<double, HALFBAND_TAPS> build_halfband_taps() noexcept {
    std::array<double, HALFBAND_TAPS> taps{};
    double sum = 0.0;
    for (std::size_t k = 0; k < HALFBAND_TAPS; ++k) {
        // The offset d is odd for any k, so the division by d * PI never meets zero. For k = 0, d
        // is -31 and the unwindowed tap is 1 / (-31 pi), about -0.0103.
        const double d = 2.0 * static_cast<double>(k) - 31.0;
        taps[k] = std::sin(d * PI / 2.0) / (d * PI) * detail::kaiser10(d / 32.0);
        sum += taps[k];
    }
    // Rescaling after the window makes the stored taps sum to 0.25, whatever the window took away.
    const double scale = 0.25 / sum;
    for (double& tap : taps) {
        tap *= scale;
    }
    return taps;
}

std::array<double, FINAL_TAPS> build_final_taps() noexcept {
    std::array<double, FINAL_TAPS> taps{};
    double off_centre = 0.0;
    for (std::size_t k = 0; k < FINAL_TAPS; ++k) {
        const double d = static_cast<double>(k) - 64.0;
        // At k = 64 the formula would be 0 / 0; its limit is FINAL_EDGE / PI = 0.435.
        const double ideal = k == 64 ? 0.435 : std::sin(FINAL_EDGE * d) / (PI * d);
        taps[k] = ideal * detail::kaiser10(d / 64.0);
        if (k < 64) {
            off_centre += taps[k];
        }
    }
    // The 64 taps before the centre are counted twice to stand for the mirrored half, and the
    // centre once.
    const double total = 2.0 * off_centre + taps[64];
    for (double& tap : taps) {
        tap /= total;
    }
    return taps;
}

} // namespace

namespace detail {

// Sums the power series of the Bessel function I0(x) with q = x * x / 4, each term being the last
// times q / k^2. For q = 0 the first term is 0 and the result is 1. The loop ends once a term is
// below 2^-52 of the sum, or after 63 terms.
double bessel_i0_quarter_square(double q) noexcept {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 63; ++k) {
        const double kk = static_cast<double>(k);
        term = term * q / (kk * kk);
        sum += term;
        if (term < sum * 0x1p-52) {
            break;
        }
    }
    return sum;
}

// Kaiser window with beta 10: q = (10 * sqrt(1 - u^2))^2 / 4 = 25 * (1 - u^2), which avoids the
// square root. It is 1 at u = 0. From |u| = 1 outwards the clamp holds it at 1 / I0(10), not at
// zero.
double kaiser10(double u) noexcept {
    return bessel_i0_quarter_square(25.0 * std::max(0.0, 1.0 - u * u)) /
           bessel_i0_quarter_square(25.0);
}

} // namespace detail

// The wide sine tier needs AVX2 as well as AVX-512F. With avx and avx512f set but avx2 clear,
// interpolation and decimator get Avx512 while the sine gets Avx.
PlanTiers choose_tiers(const dsp_core::CpuFeatures& features) noexcept {
    const auto wide_or = [&](bool wide) {
        return wide ? KernelTier::Avx512 : features.avx ? KernelTier::Avx : KernelTier::Portable;
    };
    return PlanTiers{
        .interpolation = wide_or(features.avx512f),
        .sine = wide_or(features.avx2 && features.avx512f),
        .decimator = wide_or(features.avx512f),
        .avx2_flag = static_cast<uint8_t>(features.avx2 ? 1 : 0),
    };
}

// Gives the Lagrange weights of knot k at the 32 sub-steps. The knots sit at -9 to 10 and t runs
// from 1/32 to 1, between knots 9 and 10. At j = 31, t = 1 falls on knot 10, so row 10 holds
// exactly 1 there and the other rows hold 0.
std::array<double, SUB_STEPS> lagrange_weight_row(uint64_t k) noexcept {
    base_core::check(k < INTERPOLATION_KNOTS, "interpolation row index is below 20");
    const double node = static_cast<double>(k) - 9.0;
    std::array<double, SUB_STEPS> row{};
    for (std::size_t j = 0; j < SUB_STEPS; ++j) {
        const double t = static_cast<double>(j + 1) / 32.0;
        double weight = 1.0;
        for (uint64_t m = 0; m < INTERPOLATION_KNOTS; ++m) {
            if (m != k) {
                const double other = static_cast<double>(m) - 9.0;
                weight *= (t - other) / (node - other);
            }
        }
        row[j] = weight;
    }
    return row;
}

PhaseInterpolationMatrix PhaseInterpolationMatrix::build() noexcept {
    return build_for(dsp_core::cpu_features());
}

PhaseInterpolationMatrix
PhaseInterpolationMatrix::build_for(const dsp_core::CpuFeatures& features) noexcept {
    PhaseInterpolationMatrix result;
    for (uint64_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
        result.matrix[k] = lagrange_weight_row(k);
    }
    result.tier = choose_tiers(features).interpolation;
    return result;
}

PhaseSourcePlan PhaseSourcePlan::build() noexcept {
    return build_for(dsp_core::cpu_features());
}

PhaseSourcePlan PhaseSourcePlan::build_for(const dsp_core::CpuFeatures& features) noexcept {
    const PlanTiers tiers = choose_tiers(features);
    // Both this and choose_tiers start from the same features, so the tiers in one plan agree with
    // each other.
    const PhaseInterpolationMatrix interpolation = PhaseInterpolationMatrix::build_for(features);
    PhaseSourcePlan plan;
    plan.interpolation_matrix = interpolation.matrix;
    plan.interpolation_tier = interpolation.tier;
    plan.sine_table = build_sine_table();
    plan.sine_tier = tiers.sine;
    plan.halfband_taps = build_halfband_taps();
    plan.final_taps = build_final_taps();
    plan.decimator_tier = tiers.decimator;
    plan.avx2_flag = tiers.avx2_flag;
    return plan;
}

} // namespace synth_core::phase_reconstruction
