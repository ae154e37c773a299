/*
 * Copies a whole cascade, coefficients and states alike, between shelves built with the same law.
 */
#include "synth_core/signal/noise/shelves/shelves.hpp"

#include "base_core/check.hpp"

namespace synth_core::noise {

void NoiseShelves::copy_state_from(const NoiseShelves& other) noexcept {
    base_core::check(cascade.index() == other.cascade.index(), "checkpoint construction law");
    if (auto* physical = std::get_if<PhysicalShelves>(&cascade)) {
        // The assignment overwrites the kernel too, so the receiver's own choice is saved and put
        // back.
        const PhysicalKernel kernel = physical->kernel;
        *physical = std::get<PhysicalShelves>(other.cascade);
        physical->kernel = kernel;
    } else {
        std::get<TiltShelves>(cascade) = std::get<TiltShelves>(other.cascade);
    }
}

} // namespace synth_core::noise
