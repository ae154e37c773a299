#pragma once

#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"

#include <span>

// The sine of 2 pi x for a block of 32 phases x (in cycles, any finite value; the integer
// part is ignored; a non-finite phase gives 0), read from the plan's cubic sine table with
// no call to a sine function. The three forms give identical bits.
namespace synth_core::phase_reconstruction {

using SubStepBlock = std::span<double, SUB_STEPS>;
using ConstSubStepBlock = std::span<const double, SUB_STEPS>;

struct SineKernel {
    // The portable form.
    static void evaluate_block(SubStepBlock out, ConstSubStepBlock phases,
                               const SineTable& table) noexcept;
    // Four phases per vector; call only on a processor with AVX.
    static void evaluate_block_avx(SubStepBlock out, ConstSubStepBlock phases,
                                   const SineTable& table) noexcept;
    // Eight phases per vector; call only on a processor with AVX-512F.
    static void evaluate_block_avx512(SubStepBlock out, ConstSubStepBlock phases,
                                      const SineTable& table) noexcept;

    // The form the tier names (a plan's sine tier).
    static void evaluate(KernelTier tier, SubStepBlock out, ConstSubStepBlock phases,
                         const SineTable& table) noexcept;
};

} // namespace synth_core::phase_reconstruction
