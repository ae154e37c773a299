#pragma once

#include <array>

// The comb resonator's running state as the binary32 engine keeps it, taken from the
// binary64 engine's state when a node changes precision.
namespace synth_core::modular::comb_memory {

struct CombState {
    // Each value: 0 when not finite, else clamped to the binary32 range and rounded to
    // nearest.
    static std::array<float, 10> narrow(const std::array<double, 10>& values) noexcept;
};

} // namespace synth_core::modular::comb_memory
