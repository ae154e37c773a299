#pragma once

#include "dsp_core/memory/shared.hpp"

#include <array>
#include <cstddef>

// The coefficients that bring an oversampled voice back to the output rate: the effects
// library's halfband and decimation designs, widened to binary64 once per set of prepared
// resources and shared read-only by every voice's return decimators.
namespace synth_core::generator_return {

inline constexpr std::size_t RETURN_HALFBAND_TAPS = 24;
inline constexpr std::size_t RETURN_DECIMATOR_TAPS = 79;
inline constexpr std::size_t RETURN_PLAN_VALUES = RETURN_HALFBAND_TAPS + RETURN_DECIMATOR_TAPS;

// Positions 0..23: the halfband's 24 odd taps; 24..102: the 79 decimator taps, each in design
// order and equal to the binary32 tap it was widened from.
struct GeneratorReturnPlan {
    std::array<double, RETURN_HALFBAND_TAPS> halfband{};
    std::array<double, RETURN_DECIMATOR_TAPS> taps{};

    static GeneratorReturnPlan build() noexcept;
    // The value at a position 0..102 of the table (a position past it ends the program).
    double at(std::size_t position) const noexcept;
    bool operator==(const GeneratorReturnPlan&) const = default;
};
static_assert(sizeof(GeneratorReturnPlan) == 8 * RETURN_PLAN_VALUES);
static_assert(dsp_core::memory::Shared<GeneratorReturnPlan>::BLOCK_BYTES == 856,
              "a shared generator-return plan block is 856 bytes");

} // namespace synth_core::generator_return
