#pragma once

// Lane-by-lane enclosure operations on four elements in AVX2 registers, for the vector
// members of the rigorous kernels. Each helper performs the scalar operation's single IEEE
// steps in the same order; the callers test the results and recompute with the scalar code
// any block in which a lane could differ (a non-finite input, a NaN or unordered
// intermediate, a non-finite or inverted result). Include only from files whose functions
// carry TAVRIN_AVX2.
#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <immintrin.h>

#define TAVRIN_AVX2 __attribute__((target("avx2")))

namespace dsp_core::enclosure::avx2_block {

// Four enclosures as lower and upper vectors (lanes hold elements 0, 2, 1, 3; every
// operation is lane by lane, and the store undoes the order).
struct Block {
    __m256d lo;
    __m256d hi;
};

TAVRIN_AVX2 inline Block load(const Enclosure* p) {
    const auto* d = reinterpret_cast<const double*>(p);
    const __m256d a = _mm256_loadu_pd(d);
    const __m256d b = _mm256_loadu_pd(d + 4);
    return {_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b)};
}

TAVRIN_AVX2 inline void store(Enclosure* p, Block v) {
    auto* d = reinterpret_cast<double*>(p);
    _mm256_storeu_pd(d, _mm256_unpacklo_pd(v.lo, v.hi));
    _mm256_storeu_pd(d + 4, _mm256_unpackhi_pd(v.lo, v.hi));
}

TAVRIN_AVX2 inline __m256d finite(__m256d v) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
    return _mm256_cmp_pd(magnitude, _mm256_set1_pd(INF), _CMP_LT_OQ);
}

TAVRIN_AVX2 inline __m256d finite(Block v) {
    return _mm256_and_pd(finite(v.lo), finite(v.hi));
}

TAVRIN_AVX2 inline __m256d ordered(Block v) {
    return _mm256_cmp_pd(v.lo, v.hi, _CMP_LE_OQ);
}

TAVRIN_AVX2 inline __m256d exact_zero(Block v) {
    const __m256d zero = _mm256_setzero_pd();
    return _mm256_and_pd(_mm256_cmp_pd(v.lo, zero, _CMP_EQ_OQ),
                         _mm256_cmp_pd(v.hi, zero, _CMP_EQ_OQ));
}

// round_up lane by lane (the lanes are never NaN where the result is kept).
TAVRIN_AVX2 inline __m256d step_up(__m256d v) {
    const __m256i bits = _mm256_castpd_si256(v);
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), bits);
    const __m256i step = _mm256_or_si256(negative, _mm256_set1_epi64x(1));
    __m256d r = _mm256_castsi256_pd(_mm256_add_epi64(bits, step));
    r = _mm256_blendv_pd(r, _mm256_set1_pd(LEAST_SUBNORMAL),
                         _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ));
    return _mm256_blendv_pd(r, v, _mm256_cmp_pd(v, _mm256_set1_pd(INF), _CMP_EQ_OQ));
}

// round_down as -round_up(-v).
TAVRIN_AVX2 inline __m256d step_down(__m256d v) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    return _mm256_xor_pd(step_up(_mm256_xor_pd(v, sign)), sign);
}

TAVRIN_AVX2 inline Block select(__m256d mask, Block when_set, Block otherwise) {
    return {_mm256_blendv_pd(otherwise.lo, when_set.lo, mask),
            _mm256_blendv_pd(otherwise.hi, when_set.hi, mask)};
}

// mul_zero_exact of finite operands.
TAVRIN_AVX2 inline Block mul_zero_exact(Block x, Block y) {
    const __m256d p1 = _mm256_mul_pd(x.lo, y.lo);
    const __m256d p2 = _mm256_mul_pd(x.lo, y.hi);
    const __m256d p3 = _mm256_mul_pd(x.hi, y.lo);
    const __m256d p4 = _mm256_mul_pd(x.hi, y.hi);
    const Block product{step_down(_mm256_min_pd(_mm256_min_pd(p1, p2), _mm256_min_pd(p3, p4))),
                        step_up(_mm256_max_pd(_mm256_max_pd(p1, p2), _mm256_max_pd(p3, p4)))};
    const __m256d zero = _mm256_or_pd(exact_zero(x), exact_zero(y));
    return select(zero, Block{_mm256_setzero_pd(), _mm256_setzero_pd()}, product);
}

// add_zero_exact; lanes whose sum is unordered (the scalar code's whole line) are marked
// in `bad`.
TAVRIN_AVX2 inline Block add_zero_exact(Block x, Block y, __m256d& bad) {
    const __m256d lo = _mm256_add_pd(x.lo, y.lo);
    const __m256d hi = _mm256_add_pd(x.hi, y.hi);
    const __m256d x_zero = exact_zero(x);
    const __m256d y_zero = exact_zero(y);
    const __m256d unordered = _mm256_cmp_pd(hi, lo, _CMP_NGE_UQ);
    bad = _mm256_or_pd(bad, _mm256_andnot_pd(_mm256_or_pd(x_zero, y_zero), unordered));
    const Block sum{step_down(lo), step_up(hi)};
    return select(x_zero, y, select(y_zero, x, sum));
}

// w (x) S with a finite w, for finite S (non-finite lanes of S are marked in `bad`).
TAVRIN_AVX2 inline Block scale_by_point(__m256d w, Block s, __m256d& bad) {
    bad = _mm256_or_pd(bad, _mm256_xor_pd(finite(s), _mm256_castsi256_pd(_mm256_set1_epi64x(-1))));
    const __m256d p = _mm256_mul_pd(s.lo, w);
    const __m256d q = _mm256_mul_pd(s.hi, w);
    const Block product{step_down(_mm256_min_pd(p, q)), step_up(_mm256_max_pd(p, q))};
    return select(exact_zero(s), Block{_mm256_setzero_pd(), _mm256_setzero_pd()}, product);
}

// Whether the block's results may be stored: nothing marked bad, all finite and ordered.
TAVRIN_AVX2 inline bool storable(Block r, __m256d bad) {
    const __m256d ordered = _mm256_cmp_pd(r.lo, r.hi, _CMP_LE_OQ);
    const __m256d good = _mm256_andnot_pd(bad, _mm256_and_pd(finite(r), ordered));
    return _mm256_movemask_pd(good) == 0xF;
}

TAVRIN_AVX2 inline bool all_set(__m256d mask) {
    return _mm256_movemask_pd(mask) == 0xF;
}

TAVRIN_AVX2 inline Block broadcast(Enclosure x) {
    return {_mm256_set1_pd(x.lower), _mm256_set1_pd(x.upper)};
}

} // namespace dsp_core::enclosure::avx2_block
