/*
 * Applies new parameters to a running cascade, redoing only the work they affect. Filter states
 * are left alone, so the sound carries on from its present memory.
 */
#include "synth_core/signal/noise/shelves/shelves.hpp"

#include "shelves_design.hpp"

#include <type_traits>

namespace synth_core::noise {

void NoiseShelves::retune(const NoiseShelfParameters& raw) noexcept {
    std::visit(
        [&raw](auto& shelves) {
            // Clamped before comparing, so a raw value that lands on the stored setting costs no
            // redesign.
            const NoiseShelfParameters next = NoiseShelfParameters::clamped(raw, shelves.rate);
            if (next == shelves.parameters) {
                return;
            }
            // Corners depend on the range alone among the parameters. A change of slope or unity
            // frequency keeps the grid and therefore the cached physical poles.
            const bool range_changed = next.range_start != shelves.parameters.range_start ||
                                       next.range_end != shelves.parameters.range_end;
            constexpr NoiseLaw law = std::is_same_v<std::decay_t<decltype(shelves)>, TiltShelves>
                                         ? NoiseLaw::Tilt
                                         : NoiseLaw::Physical;
            if (range_changed) {
                detail::check_section_count(shelves.count);
                const CornerGrid grid = build_corner_grid(law, next, shelves.rate, shelves.count);
                shelves.corners = grid.corners;
                shelves.step = grid.step;
            }
            shelves.parameters = next;
            if constexpr (law == NoiseLaw::Tilt) {
                detail::design_sections(shelves);
            } else {
                detail::design_sections(shelves, range_changed);
            }
        },
        cascade);
}

} // namespace synth_core::noise
