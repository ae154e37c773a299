// The AVX and AVX-512F halfband stages: consecutive outputs in lanes, each lane summing the
// taps in the portable order.
#include "x86.hpp"

#include <immintrin.h>

namespace synth_core::phase_reconstruction::x86 {

// Writes four outputs per pass, so count must be a multiple of 4 or the last load and store run
// past the buffers.
__attribute__((target("avx"))) void halfband_outputs_avx(const double* window, const double* odd,
                                                         const double* taps, double* out,
                                                         std::size_t count) noexcept {
    const __m256d half = _mm256_set1_pd(0.5);
    for (std::size_t i = 0; i < count; i += 4) {
        __m256d sum = _mm256_setzero_pd();
        for (std::size_t k = 0; k < 16; ++k) {
            // Both operands are loaded in ascending order, because moving one lane up moves both
            // window indices up by one. With count 8, i 4 and k 0 the right load covers entries 35
            // to 38, the last of the 39.
            const __m256d pair = _mm256_add_pd(_mm256_loadu_pd(window + i + k),
                                               _mm256_loadu_pd(window + i + 31 - k));
            // Multiply and add stay separate so that each rounds on its own, as in the scalar sum.
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(taps[k]), pair));
        }
        _mm256_storeu_pd(out + i,
                         _mm256_add_pd(_mm256_mul_pd(half, _mm256_loadu_pd(odd + i)), sum));
    }
}

// Same scheme with eight outputs per pass. With count 8 the right operand for k 0 covers entries
// 31 to 38, again ending on the last window entry.
__attribute__((target("avx512f"))) void halfband_outputs_avx512(const double* window,
                                                                const double* odd,
                                                                const double* taps, double* out,
                                                                std::size_t count) noexcept {
    const __m512d half = _mm512_set1_pd(0.5);
    for (std::size_t i = 0; i < count; i += 8) {
        __m512d sum = _mm512_setzero_pd();
        for (std::size_t k = 0; k < 16; ++k) {
            const __m512d pair = _mm512_add_pd(_mm512_loadu_pd(window + i + k),
                                               _mm512_loadu_pd(window + i + 31 - k));
            sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(taps[k]), pair));
        }
        _mm512_storeu_pd(out + i,
                         _mm512_add_pd(_mm512_mul_pd(half, _mm512_loadu_pd(odd + i)), sum));
    }
}

} // namespace synth_core::phase_reconstruction::x86
