/*
 * Computes the knot-by-weight product eight output columns at a time with AVX-512F.
 */
#include "matrix.hpp"

#include <immintrin.h>

namespace synth_core::phase_reconstruction::x86 {

__attribute__((target("avx512f"))) void
apply_matrix_avx512(const InterpolationMatrix& matrix, const double* values, double* out) noexcept {
    for (std::size_t j = 0; j < SUB_STEPS; j += 8) {
        __m512d sum = _mm512_setzero_pd();
        for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
            // One unaligned load takes columns j to j + 7 of row k, so SUB_STEPS must stay a
            // multiple of 8 or the last pass would overrun.
            const __m512d weight = _mm512_loadu_pd(&matrix[k][j]);
            sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(values[k]), weight));
        }
        _mm512_storeu_pd(out + j, sum);
    }
}

} // namespace synth_core::phase_reconstruction::x86
