// The AVX and AVX-512F parts of the final return. Its single output is a sum whose order is
// fixed, so only the 64 tap products are formed in vectors; the caller adds them in order.
#include "x86.hpp"

#include <immintrin.h>

namespace synth_core::phase_reconstruction::x86 {

__attribute__((target("avx"))) void final_products_avx(const double* taps, const double* window,
                                                       double* products) noexcept {
    for (std::size_t k = 0; k < 64; k += 4) {
        // w_128-k-3 .. w_128-k, reversed into lanes k .. k+3.
        __m256d mirrored = _mm256_loadu_pd(window + 125 - k);
        mirrored = _mm256_permute2f128_pd(mirrored, mirrored, 1);
        mirrored = _mm256_permute_pd(mirrored, 0b0101);
        const __m256d pair = _mm256_add_pd(_mm256_loadu_pd(window + k), mirrored);
        _mm256_storeu_pd(products + k, _mm256_mul_pd(_mm256_loadu_pd(taps + k), pair));
    }
}

__attribute__((target("avx512f"))) void
final_products_avx512(const double* taps, const double* window, double* products) noexcept {
    // The zero-masking form avoids the unmasked intrinsic's undefined source.
    const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    for (std::size_t k = 0; k < 64; k += 8) {
        const __m512d mirrored =
            _mm512_maskz_permutexvar_pd(0xFF, reverse, _mm512_loadu_pd(window + 121 - k));
        const __m512d pair = _mm512_add_pd(_mm512_loadu_pd(window + k), mirrored);
        _mm512_storeu_pd(products + k, _mm512_mul_pd(_mm512_loadu_pd(taps + k), pair));
    }
}

} // namespace synth_core::phase_reconstruction::x86
