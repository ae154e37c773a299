#pragma once

#include "synth_core/signal/noise/shelves/shelves.hpp"

// The coefficient designs a cascade runs at construction and on a retune.
namespace synth_core::noise::detail {

// Every tilt section's b0, b1 and a1 from the stored parameters, corners and step.
void design_sections(TiltShelves& shelves) noexcept;
// The physical sections through the stored kernel; the pole cache too when poles changed.
void design_sections(PhysicalShelves& shelves, bool poles_changed) noexcept;

} // namespace synth_core::noise::detail
