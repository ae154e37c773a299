#pragma once

#include <cstddef>

// The vector forms of the return path. Every lane performs the portable form's operations in
// the same order (no fused multiply-add), so the results are the portable bits.
namespace synth_core::phase_reconstruction::x86 {

// Halfband outputs 0..count-1 (consecutive outputs in lanes) from the even window (count + 31
// entries), the odd values and the 16 taps; count a multiple of 4 (AVX) or 8 (AVX-512F).
void halfband_outputs_avx(const double* window, const double* odd, const double* taps, double* out,
                          std::size_t count) noexcept;
void halfband_outputs_avx512(const double* window, const double* odd, const double* taps,
                             double* out, std::size_t count) noexcept;

// The 64 products c_k x (w_k + w_128-k) of the final return.
void final_products_avx(const double* taps, const double* window, double* products) noexcept;
void final_products_avx512(const double* taps, const double* window, double* products) noexcept;

} // namespace synth_core::phase_reconstruction::x86
