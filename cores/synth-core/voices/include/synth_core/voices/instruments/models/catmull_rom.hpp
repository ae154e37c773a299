#pragma once

#include <span>

// The four-point cubic read of a sample list at a fractional position, the ends repeated.
namespace synth_core::instruments::models::catmull_rom {

// An empty list reads 0.
float read(std::span<const float> samples, double position) noexcept;

} // namespace synth_core::instruments::models::catmull_rom
