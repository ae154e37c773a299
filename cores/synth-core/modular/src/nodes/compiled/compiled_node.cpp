/*
 * Folds three oscillator precision choices into one small code from 0 to 3.
 */
#include "synth_core/modular/nodes/compiled/compiled_node.hpp"

namespace synth_core::modular::nodes {

uint8_t oscillator_law_code(patch::LawAccuracy phase_law, patch::NumericPrecision tuning_law,
                            patch::NumericsLaw precision) noexcept {
    // A legacy phase law wins over the other two arguments, so they go unread here.
    if (phase_law == patch::LawAccuracy::LegacyF32) {
        return 0;
    }
    if (tuning_law == patch::NumericPrecision::LegacyF32) {
        return 1;
    }
    return precision == patch::NumericsLaw::Binary64 ? 3 : 2;
}

} // namespace synth_core::modular::nodes
