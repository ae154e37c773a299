/*
 * Accepts a set of eight moment enclosures only if each is finite and its radius stays within its
 * own budget.
 */
#include "synth_core/synth/phase_reconstruction/integration/mixture/completion/candidates.hpp"

namespace synth_core::phase_reconstruction::candidates {

using dsp_core::enclosure::Enclosure;

bool within_budgets(const std::array<Enclosure, 8>& moments,
                    const std::array<double, 8>& budgets) noexcept {
    for (std::size_t k = 0; k < 8; ++k) {
        if (!moments[k].is_finite()) {
            return false;
        }
        const double radius = Enclosure::midpoint_radius(moments[k]).radius;
        // Written as a negated comparison so that a NaN radius or budget fails; a radius equal to
        // its budget passes.
        if (!(radius <= budgets[k])) {
            return false;
        }
    }
    return true;
}

} // namespace synth_core::phase_reconstruction::candidates
