#pragma once

#include "dsp_core/cpu_features.hpp"
#include "dsp_core/memory/shared.hpp"

#include <array>
#include <cstdint>

// The prepared tables every band-limited phase-driven oscillator of a compiled patch reads:
// the weights that interpolate 20 frames of controls to 32 sub-steps, the cubic sine table,
// the taps of the return path to the output rate, and the kernel variant chosen for each.
// Built once off the audio thread, then shared read-only.
namespace synth_core::phase_reconstruction {

// Which kernel variant reads a table: portable scalar code, 256-bit AVX or 512-bit
// AVX-512F. Every variant computes the same values.
enum class KernelTier : uint8_t {
    Portable = 0,
    Avx = 1,
    Avx512 = 2,
};

inline constexpr std::size_t INTERPOLATION_KNOTS = 20;
inline constexpr std::size_t SUB_STEPS = 32;
inline constexpr std::size_t SINE_CELLS = 1024;
inline constexpr std::size_t HALFBAND_TAPS = 16;
inline constexpr std::size_t FINAL_TAPS = 65;

// Row k holds the Lagrange basis polynomial of node k - 9 over the nodes -9..=10; column j
// its value at t = (j + 1) / 32.
using InterpolationMatrix = std::array<std::array<double, SUB_STEPS>, INTERPOLATION_KNOTS>;

// The cubic ((c3 t + c2) t + c1) t + c0 of one cell of the sine table, t in [0, 1).
struct SineCell {
    double c0 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
    double c3 = 0.0;

    bool operator==(const SineCell&) const = default;
};

using SineTable = std::array<SineCell, SINE_CELLS>;

// The tier of each table family and the AVX2 flag, a pure function of the features.
struct PlanTiers {
    KernelTier interpolation = KernelTier::Portable;
    KernelTier sine = KernelTier::Portable;
    KernelTier decimator = KernelTier::Portable;
    uint8_t avx2_flag = 0;

    bool operator==(const PlanTiers&) const = default;
};

PlanTiers choose_tiers(const dsp_core::CpuFeatures& features) noexcept;

// The 32 weights of row k (0..=19) of the interpolation matrix.
std::array<double, SUB_STEPS> lagrange_weight_row(uint64_t k) noexcept;

// The interpolation matrix with the tier of the kernels that apply it.
struct PhaseInterpolationMatrix {
    InterpolationMatrix matrix{};
    KernelTier tier = KernelTier::Portable;

    static PhaseInterpolationMatrix build() noexcept;
    static PhaseInterpolationMatrix build_for(const dsp_core::CpuFeatures& features) noexcept;
};

struct PhaseSourcePlan {
    InterpolationMatrix interpolation_matrix{};
    KernelTier interpolation_tier = KernelTier::Portable;
    SineTable sine_table{};
    KernelTier sine_tier = KernelTier::Portable;
    std::array<double, HALFBAND_TAPS> halfband_taps{};
    std::array<double, FINAL_TAPS> final_taps{}; // final_taps[64] is the centre tap
    KernelTier decimator_tier = KernelTier::Portable;
    uint8_t avx2_flag = 0;

    // The plan for this processor: `build_for(dsp_core::cpu_features())`.
    static PhaseSourcePlan build() noexcept;
    static PhaseSourcePlan build_for(const dsp_core::CpuFeatures& features) noexcept;

    bool operator==(const PhaseSourcePlan&) const = default;
};

// The layout the resource plans reserve for the plan's shared block.
static_assert(sizeof(PhaseSourcePlan) == 38560, "the phase-source plan is 38560 bytes");
static_assert(dsp_core::memory::Shared<PhaseSourcePlan>::BLOCK_BYTES == 38592,
              "a shared phase-source plan block is 38592 bytes");

// The design formulas, shared with the tests.
namespace detail {
// The modified Bessel function I0 at x, given as q = x^2 / 4, by its power series.
double bessel_i0_quarter_square(double q) noexcept;
// The Kaiser window with beta 10 at relative position u (|u| <= 1).
double kaiser10(double u) noexcept;
} // namespace detail

} // namespace synth_core::phase_reconstruction
