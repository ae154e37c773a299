#pragma once

#include <cstdint>

// The sample counts of the effects' history lines at a sample rate, shared by the history
// sizes, the storage plan and the states that own the lines.
namespace fx_core::history {

// Extra samples of each echo ring beyond its capacity, and of each chorus ring beyond 60 ms.
inline constexpr uint64_t ECHO_RING_PADDING = 4;
inline constexpr uint64_t CHORUS_RING_PADDING = 8;
inline constexpr uint64_t MIN_ECHO_CAPACITY = 12;

// Truncates toward zero; negative or NaN gives 0, values of 2^64 and more the maximum.
uint64_t saturate_to_u64(float value) noexcept;

// The echo line capacity c = max(ceil(max(delay, 1) x max(rate, 1000) / 1000), 12) in
// binary32, a NaN delay taken as 1 and a NaN rate as 1000. Its rings hold c + 4 samples.
uint64_t echo_line_capacity(float maximum_delay_ms, float sample_rate) noexcept;

// F = ceil(60 x rate / 1000) in binary32; each chorus ring holds F + 8 samples.
uint64_t chorus_line_frames(float sample_rate) noexcept;

} // namespace fx_core::history
