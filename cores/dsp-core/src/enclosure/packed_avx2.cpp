// AVX2 members of the packed enclosure kernels. Each lane performs the scalar member's
// single IEEE operations in the same order (AVX and AVX2 only: no fused multiply-add), every
// zero-exact case is blended in, and a block of four in which anything could differ from
// the scalar code (a non-finite input, a NaN or unordered intermediate, a non-finite or
// inverted result) is computed again by the scalar member. The results are therefore the
// scalar member's, bit for bit. Signs of zero inside the vector minimum and maximum may
// differ from the scalar comparisons, but every zero bound is widened to -/+2^-1074.
#include "dsp_core/enclosure/packed.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#define TAVRIN_AVX2 __attribute__((target("avx2")))

namespace dsp_core::enclosure::packed::avx2 {

namespace {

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

bool finite(Enclosure x) {
    return std::isfinite(x.lower) && std::isfinite(x.upper);
}

} // namespace

TAVRIN_AVX2 void multiply_accumulate(Enclosure scale, std::span<const Enclosure> source,
                                     std::span<Enclosure> acc) noexcept {
    const std::size_t n = std::min(source.size(), acc.size());
    if (!finite(scale)) {
        scalar::multiply_accumulate(scale, source.first(n), acc.first(n));
        return;
    }
    const Block factor = broadcast(scale);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Block src = load(&source[i]);
        const Block sum = load(&acc[i]);
        const __m256d inputs_finite = _mm256_and_pd(finite(src), finite(sum));
        if (!all_set(inputs_finite)) {
            scalar::multiply_accumulate(scale, source.subspan(i, 4), acc.subspan(i, 4));
            continue;
        }
        if (all_set(exact_zero(src))) {
            continue;
        }
        __m256d bad = _mm256_setzero_pd();
        const Block r = add_zero_exact(sum, mul_zero_exact(factor, src), bad);
        if (storable(r, bad)) {
            store(&acc[i], r);
        } else {
            scalar::multiply_accumulate(scale, source.subspan(i, 4), acc.subspan(i, 4));
        }
    }
    scalar::multiply_accumulate(scale, source.subspan(i, n - i), acc.subspan(i, n - i));
}

TAVRIN_AVX2 void horner_step(Enclosure x, std::span<const Enclosure> coefficients,
                             std::span<Enclosure> acc) noexcept {
    const std::size_t n = std::min(coefficients.size(), acc.size());
    if (!finite(x)) {
        scalar::horner_step(x, coefficients.first(n), acc.first(n));
        return;
    }
    const Block factor = broadcast(x);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Block coefficient = load(&coefficients[i]);
        const Block value = load(&acc[i]);
        __m256d bad = _mm256_setzero_pd();
        if (all_set(_mm256_and_pd(finite(coefficient), finite(value)))) {
            const Block r = add_zero_exact(coefficient, mul_zero_exact(factor, value), bad);
            if (storable(r, bad)) {
                store(&acc[i], r);
                continue;
            }
        }
        scalar::horner_step(x, coefficients.subspan(i, 4), acc.subspan(i, 4));
    }
    scalar::horner_step(x, coefficients.subspan(i, n - i), acc.subspan(i, n - i));
}

TAVRIN_AVX2 void symmetric_accumulate(double w, std::span<const Enclosure> left,
                                      std::span<const Enclosure> right,
                                      std::span<Enclosure> acc) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), acc.size()});
    if (!std::isfinite(w)) {
        scalar::symmetric_accumulate(w, left.first(n), right.first(n), acc.first(n));
        return;
    }
    const __m256d weight = _mm256_set1_pd(w);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Block l = load(&left[i]);
        const Block r = load(&right[i]);
        const Block a = load(&acc[i]);
        const __m256d inputs_finite = _mm256_and_pd(_mm256_and_pd(finite(l), finite(r)), finite(a));
        const __m256d inputs_ordered =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(l.lo, l.hi, _CMP_LE_OQ),
                                        _mm256_cmp_pd(r.lo, r.hi, _CMP_LE_OQ)),
                          _mm256_cmp_pd(a.lo, a.hi, _CMP_LE_OQ));
        __m256d bad = _mm256_setzero_pd();
        if (all_set(_mm256_and_pd(inputs_finite, inputs_ordered))) {
            const Block s = add_zero_exact(l, r, bad);
            const Block result = add_zero_exact(a, scale_by_point(weight, s, bad), bad);
            if (storable(result, bad)) {
                store(&acc[i], result);
                continue;
            }
        }
        scalar::symmetric_accumulate(w, left.subspan(i, 4), right.subspan(i, 4), acc.subspan(i, 4));
    }
    scalar::symmetric_accumulate(w, left.subspan(i, n - i), right.subspan(i, n - i),
                                 acc.subspan(i, n - i));
}

TAVRIN_AVX2 void horner_step_per_element(std::span<const Enclosure> x,
                                         std::span<const Enclosure> coefficients,
                                         std::span<Enclosure> acc) noexcept {
    const std::size_t n = std::min({x.size(), coefficients.size(), acc.size()});
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Block factor = load(&x[i]);
        const Block coefficient = load(&coefficients[i]);
        const Block value = load(&acc[i]);
        __m256d bad = _mm256_setzero_pd();
        if (all_set(
                _mm256_and_pd(_mm256_and_pd(finite(factor), finite(coefficient)), finite(value)))) {
            // An exact-zero x copies the coefficient, as the one-element step does.
            const Block r = select(exact_zero(factor), coefficient,
                                   add_zero_exact(coefficient, mul_zero_exact(factor, value), bad));
            if (storable(r, bad)) {
                store(&acc[i], r);
                continue;
            }
        }
        for (std::size_t j = i; j < i + 4; ++j) {
            packed::horner_step(false, x[j], coefficients.subspan(j, 1), acc.subspan(j, 1));
        }
    }
    for (; i < n; ++i) {
        packed::horner_step(false, x[i], coefficients.subspan(i, 1), acc.subspan(i, 1));
    }
}

} // namespace dsp_core::enclosure::packed::avx2
