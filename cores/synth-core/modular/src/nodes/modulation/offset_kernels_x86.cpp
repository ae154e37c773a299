// The AVX2 and AVX-512F modulation offset kernels: 4 or 8 targets per vector, each lane doing
// the portable rule's operations in its order (widen, add, raise to the lower bound, lower to
// the upper bound, narrow), so the results are the portable bits, NaN included. A lane whose
// offset is zero keeps its stored value untouched. The targets left over run portably.
#include "synth_core/modular/nodes/modulation/overlay.hpp"

#include <immintrin.h>

namespace synth_core::modular::nodes::offset_kernels {

namespace {

// Every lane; the zero-masking forms avoid the unmasked intrinsics' undefined sources.
constexpr __mmask8 ALL = 0xFF;

// Lower and upper bounds of n ranges, widened, as two separate lane arrays.
template <std::size_t N>
void split_ranges(const TargetRange* ranges, double (&lower)[N], double (&upper)[N]) noexcept {
    for (std::size_t k = 0; k < N; ++k) {
        lower[k] = ranges[k].lower;
        upper[k] = ranges[k].upper;
    }
}

// max_pd(a, b) and min_pd(a, b) give b when either lane is NaN or both are zero: with the
// bound first they are exactly `lower > v ? lower : v` and `upper < v ? upper : v`.
__attribute__((target("avx2"))) __m256d clamp4(__m256d value, const TargetRange* ranges) noexcept {
    double lower[4];
    double upper[4];
    split_ranges(ranges, lower, upper);
    value = _mm256_max_pd(_mm256_loadu_pd(lower), value);
    return _mm256_min_pd(_mm256_loadu_pd(upper), value);
}

__attribute__((target("avx512f"))) __m512d clamp8(__m512d value,
                                                  const TargetRange* ranges) noexcept {
    double lower[8];
    double upper[8];
    split_ranges(ranges, lower, upper);
    value = _mm512_maskz_max_pd(ALL, _mm512_loadu_pd(lower), value);
    return _mm512_maskz_min_pd(ALL, _mm512_loadu_pd(upper), value);
}

} // namespace

__attribute__((target("avx2"))) void avx2_32(float* values, const double* offsets,
                                             const TargetRange* ranges,
                                             std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 stored = _mm_loadu_ps(values + i);
        const __m256d offset = _mm256_loadu_pd(offsets + i);
        const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(stored), offset);
        const __m128 result = _mm256_cvtpd_ps(clamp4(sum, ranges + i));
        // Zero offsets keep the stored lanes: the 64-bit compare mask narrowed to 32 bits.
        const __m256d zero = _mm256_cmp_pd(offset, _mm256_setzero_pd(), _CMP_EQ_OQ);
        const __m128 keep = _mm256_cvtpd_ps(zero); // all-ones lanes become NaN (sign set)
        _mm_storeu_ps(values + i, _mm_blendv_ps(result, stored, keep));
    }
    portable32(values + i, offsets + i, ranges + i, count - i);
}

__attribute__((target("avx2"))) void avx2_64(double* values, const double* offsets,
                                             const TargetRange* ranges,
                                             std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d stored = _mm256_loadu_pd(values + i);
        const __m256d offset = _mm256_loadu_pd(offsets + i);
        const __m256d result = clamp4(_mm256_add_pd(stored, offset), ranges + i);
        const __m256d zero = _mm256_cmp_pd(offset, _mm256_setzero_pd(), _CMP_EQ_OQ);
        _mm256_storeu_pd(values + i, _mm256_blendv_pd(result, stored, zero));
    }
    portable64(values + i, offsets + i, ranges + i, count - i);
}

__attribute__((target("avx512f"))) void avx512_32(float* values, const double* offsets,
                                                  const TargetRange* ranges,
                                                  std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 stored = _mm256_loadu_ps(values + i);
        const __m512d offset = _mm512_loadu_pd(offsets + i);
        const __m512d sum = _mm512_add_pd(_mm512_maskz_cvtps_pd(ALL, stored), offset);
        const __mmask8 change = _mm512_cmp_pd_mask(offset, _mm512_setzero_pd(), _CMP_NEQ_UQ);
        // Narrowed results where the offset is not zero, the stored lanes elsewhere.
        const __m256 merged = _mm512_mask_cvtpd_ps(stored, change, clamp8(sum, ranges + i));
        _mm256_storeu_ps(values + i, merged);
    }
    portable32(values + i, offsets + i, ranges + i, count - i);
}

__attribute__((target("avx512f"))) void avx512_64(double* values, const double* offsets,
                                                  const TargetRange* ranges,
                                                  std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m512d stored = _mm512_loadu_pd(values + i);
        const __m512d offset = _mm512_loadu_pd(offsets + i);
        const __m512d result = clamp8(_mm512_add_pd(stored, offset), ranges + i);
        const __mmask8 change = _mm512_cmp_pd_mask(offset, _mm512_setzero_pd(), _CMP_NEQ_UQ);
        _mm512_storeu_pd(values + i, _mm512_mask_mov_pd(stored, change, result));
    }
    portable64(values + i, offsets + i, ranges + i, count - i);
}

} // namespace synth_core::modular::nodes::offset_kernels
