#pragma once

namespace dsp_core {

// The vector instruction sets the processor offers and the system supports (the system
// must save the wider registers for AVX and AVX-512 to count).
struct CpuFeatures {
    bool avx = false;
    bool avx2 = false;
    bool avx512f = false;

    bool operator==(const CpuFeatures&) const = default;
};

// The features of this processor. Detected on first use and cached for the process; safe
// from any thread. Call it once off the audio thread before rendering (building prepared
// tables does) so no render call meets the first-use guard.
const CpuFeatures& cpu_features() noexcept;

// Whether the processor supports AVX2: `cpu_features().avx2`.
bool avx2_available() noexcept;

} // namespace dsp_core
