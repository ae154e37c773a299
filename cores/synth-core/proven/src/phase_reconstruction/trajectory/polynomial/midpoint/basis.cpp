/*
 * Hands out one 20-entry row of the fixed midpoint basis by reference, after checking the row
 * index and that each entry is finite with ordered ends.
 */
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/midpoint/basis.hpp"

#include "basis_table.hpp"

#include "base_core/check.hpp"

namespace synth_core::phase_reconstruction {

const std::array<dsp_core::enclosure::Enclosure, 20>& MidpointBasis::row(uint64_t i) noexcept {
    base_core::check(i < midpoint::BASIS.size(), "midpoint basis row is below 20");
    const auto& entries = midpoint::BASIS[i];
    for (const auto& entry : entries) {
        base_core::check(entry.is_finite() && entry.lower <= entry.upper,
                         "fixed midpoint basis has finite ordered endpoints");
    }
    return entries;
}

} // namespace synth_core::phase_reconstruction
