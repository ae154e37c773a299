#pragma once

namespace dsp_core {

// Whether the processor (and the system, which must save the vector registers) supports
// AVX2. Detected on first use and cached for the process; safe from any thread.
bool avx2_available() noexcept;

} // namespace dsp_core
