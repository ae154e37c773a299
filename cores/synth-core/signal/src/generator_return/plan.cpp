/*
 * Copies the oversampler's halfband and decimator kernels into one plan and reads them back as a
 * single run of values, halfband taps first.
 */
#include "synth_core/signal/generator_return/plan.hpp"

#include "fx_core/oversample/kernels.hpp"

#include "base_core/check.hpp"

#include <algorithm>

namespace synth_core::generator_return {

namespace oversample = fx_core::oversample;

// The copies below run for the length of the source kernels, so a longer kernel would write past
// the plan's arrays.
static_assert(oversample::HALFBAND_TAPS == RETURN_HALFBAND_TAPS);
static_assert(oversample::DECIMATOR_TAPS == RETURN_DECIMATOR_TAPS, "complete stored host return");

GeneratorReturnPlan GeneratorReturnPlan::build() noexcept {
    GeneratorReturnPlan plan;
    const auto halfband = oversample::halfband_kernel();
    const auto taps = oversample::decimator_kernel();
    std::copy(halfband.begin(), halfband.end(), plan.halfband.begin());
    std::copy(taps.begin(), taps.end(), plan.taps.begin());
    return plan;
}

double GeneratorReturnPlan::at(std::size_t position) const noexcept {
    base_core::check(position < RETURN_PLAN_VALUES, "generator return plan position");
    // Position RETURN_HALFBAND_TAPS is the first decimator tap.
    return position < RETURN_HALFBAND_TAPS ? halfband[position]
                                           : taps[position - RETURN_HALFBAND_TAPS];
}

} // namespace synth_core::generator_return
