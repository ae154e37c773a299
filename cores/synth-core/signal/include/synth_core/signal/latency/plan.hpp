#pragma once

#include <span>

// The common output latency of an engine's tracks, in frames of the engine's rate.
namespace synth_core::latency::plan {

// The largest instrument latency, plus 32 frames when some track's delay to it would have
// a fractional part (so every fractional delay line is at least 32 frames long). Every
// latency must be finite and within 0..=65536; anything else is a broken invariant.
float output_latency(std::span<const float> instrument_latencies) noexcept;

} // namespace synth_core::latency::plan
