/*
 * Computes the knot-by-weight product four output columns at a time with AVX.
 */
#include "matrix.hpp"

#include <immintrin.h>

namespace synth_core::phase_reconstruction::x86 {

__attribute__((target("avx"))) void apply_matrix_avx(const InterpolationMatrix& matrix,
                                                     const double* values, double* out) noexcept {
    for (std::size_t j = 0; j < SUB_STEPS; j += 4) {
        __m256d sum = _mm256_setzero_pd();
        for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
            // Row k holds the weights of neighbouring sub-steps side by side, so one unaligned
            // load covers columns j to j + 3; SUB_STEPS must stay a multiple of 4.
            const __m256d weight = _mm256_loadu_pd(&matrix[k][j]);
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(values[k]), weight));
        }
        _mm256_storeu_pd(out + j, sum);
    }
}

} // namespace synth_core::phase_reconstruction::x86
