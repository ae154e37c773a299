// AVX2 members of the packed enclosure kernels. Each lane performs the scalar member's
// single IEEE operations in the same order (AVX and AVX2 only: no fused multiply-add), every
// zero-exact case is blended in, and a block of four in which anything could differ from
// the scalar code (a non-finite input, a NaN or unordered intermediate, a non-finite or
// inverted result) is computed again by the scalar member. The results are therefore the
// scalar member's, bit for bit. Signs of zero inside the vector minimum and maximum may
// differ from the scalar comparisons, but every zero bound is widened to -/+2^-1074.
#include "dsp_core/proof/enclosure/packed.hpp"

#include "avx2_block.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace dsp_core::enclosure::packed::avx2 {

using namespace avx2_block;

TAVRIN_AVX2 void multiply_accumulate(Enclosure scale, std::span<const Enclosure> source,
                                     std::span<Enclosure> acc) noexcept {
    const std::size_t n = std::min(source.size(), acc.size());
    // A non-finite factor would spoil every block, so the whole range goes to the scalar loop at
    // once.
    if (!scale.is_finite()) {
        scalar::multiply_accumulate(scale, source.first(n), acc.first(n));
        return;
    }
    const Block factor = broadcast(scale);
    std::size_t i = 0;
    // Only full blocks run here: n = 10 handles elements 0 to 7 and leaves i = 8 for the tail,
    // while n < 4 goes entirely to the tail.
    for (; i + 4 <= n; i += 4) {
        const Block src = load(&source[i]);
        const Block sum = load(&acc[i]);
        const __m256d inputs_finite = _mm256_and_pd(finite(src), finite(sum));
        if (!all_set(inputs_finite)) {
            scalar::multiply_accumulate(scale, source.subspan(i, 4), acc.subspan(i, 4));
            continue;
        }
        // Four exactly zero sources add nothing, so acc stays as it is and the store is skipped.
        // The finiteness test has to come first, so that a non-finite sum still reaches the scalar
        // code.
        if (all_set(exact_zero(src))) {
            continue;
        }
        // The same mask is handed to both operations, and storable judges it together with the
        // result, so a single test at the end decides for the whole block.
        __m256d bad = _mm256_setzero_pd();
        const Block r = add_zero_exact(sum, mul_zero_exact(factor, src), bad);
        if (storable(r, bad)) {
            store(&acc[i], r);
        } else {
            // Nothing has been stored for this block yet, so the scalar loop starts again from the
            // original accumulator values.
            scalar::multiply_accumulate(scale, source.subspan(i, 4), acc.subspan(i, 4));
        }
    }
    // The remaining zero to three elements; when n is a multiple of four the spans are empty and
    // the loop does nothing.
    scalar::multiply_accumulate(scale, source.subspan(i, n - i), acc.subspan(i, n - i));
}

TAVRIN_AVX2 void horner_step(Enclosure x, std::span<const Enclosure> coefficients,
                             std::span<Enclosure> acc) noexcept {
    const std::size_t n = std::min(coefficients.size(), acc.size());
    if (!x.is_finite()) {
        scalar::horner_step(x, coefficients.first(n), acc.first(n));
        return;
    }
    const Block factor = broadcast(x);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Block coefficient = load(&coefficients[i]);
        const Block value = load(&acc[i]);
        __m256d bad = _mm256_setzero_pd();
        // Both ways of failing, a non-finite input and an unstorable result, fall through to the
        // one scalar call below, with acc[i] to acc[i + 3] still unchanged.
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
    // A non-finite weight affects every element, so no block could use the vector path.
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
        // The symmetric kernels also require lower <= upper in every input. The ordered comparison
        // is false for NaN, so such lanes send the block to the scalar loop too.
        const __m256d inputs_ordered =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(l.lo, l.hi, _CMP_LE_OQ),
                                        _mm256_cmp_pd(r.lo, r.hi, _CMP_LE_OQ)),
                          _mm256_cmp_pd(a.lo, a.hi, _CMP_LE_OQ));
        __m256d bad = _mm256_setzero_pd();
        if (all_set(_mm256_and_pd(inputs_finite, inputs_ordered))) {
            // Left plus right, then the weight, then the accumulator: the scalar order, which must
            // be kept because each step rounds.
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

// Horner step in which every element has its own x. With all coefficients zero it becomes an
// elementwise product, acc[i] = x[i] * acc[i].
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
            // Both arms of the select are evaluated, so a lane that merely copies its coefficient
            // can still mark bad. That costs a scalar pass for the block but does not change the
            // result.
            if (storable(r, bad)) {
                store(&acc[i], r);
                continue;
            }
        }
        // Goes through the dispatcher with AVX2 off, not straight to the scalar loop, because the
        // dispatcher holds the branch that copies the coefficient when x is exactly zero.
        // One-element spans let each x have its own test.
        for (std::size_t j = i; j < i + 4; ++j) {
            packed::horner_step(false, x[j], coefficients.subspan(j, 1), acc.subspan(j, 1));
        }
    }
    for (; i < n; ++i) {
        packed::horner_step(false, x[i], coefficients.subspan(i, 1), acc.subspan(i, 1));
    }
}

// Each block of four accumulator elements stays in registers across the terms; a step whose
// vector result could differ from the scalar one (non-finite inputs, an unordered or non-
// finite result) is done by the scalar kernel on that block, which then goes on from there:
// every element sees exactly the scalar sequence of steps.
TAVRIN_AVX2 void multiply_accumulate_terms(std::span<const Enclosure> scales,
                                           std::span<const Enclosure* const> sources,
                                           std::span<Enclosure> acc) noexcept {
    // The length comes from acc alone, so each source with a nonzero scale must hold at least n
    // elements.
    const std::size_t n = acc.size();
    const std::size_t terms = std::min(scales.size(), sources.size());
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Block sum = load(&acc[i]);
        for (std::size_t t = 0; t < terms; ++t) {
            const Enclosure scale = scales[t];
            // The caller passes the scales unfiltered on this path, so zero terms are dropped
            // here, before their source is read.
            if (scale.is_exact_zero()) {
                continue;
            }
            const Block src = load(sources[t] + i);
            // Both tests are repeated for each term, since the scale changes and a scalar step may
            // have left a non-finite sum.
            if (scale.is_finite() && all_set(_mm256_and_pd(finite(src), finite(sum)))) {
                if (all_set(exact_zero(src))) {
                    continue;
                }
                __m256d bad = _mm256_setzero_pd();
                const Block r = add_zero_exact(sum, mul_zero_exact(broadcast(scale), src), bad);
                if (storable(r, bad)) {
                    sum = r;
                    continue;
                }
            }
            // The terms so far exist only in the register. If term 2 fails, terms 0 and 1 must be
            // written out before the scalar loop adds term 2 in memory, and the reload lets term 3
            // continue from that result.
            store(&acc[i], sum);
            scalar::multiply_accumulate(scale, {sources[t] + i, 4}, acc.subspan(i, 4));
            sum = load(&acc[i]);
        }
        store(&acc[i], sum);
    }
    // In the tail the terms form the outer loop, yet each element still receives them in list
    // order, as in the blocks above.
    for (std::size_t t = 0; t < terms; ++t) {
        if (!scales[t].is_exact_zero()) {
            scalar::multiply_accumulate(scales[t], {sources[t] + i, n - i}, acc.subspan(i, n - i));
        }
    }
}

TAVRIN_AVX2 void symmetric_accumulate_terms(std::span<const double> weights,
                                            std::span<const Enclosure* const> lefts,
                                            std::span<const Enclosure* const> rights,
                                            std::span<Enclosure> acc) noexcept {
    const std::size_t n = acc.size();
    const std::size_t terms = std::min({weights.size(), lefts.size(), rights.size()});
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Block a = load(&acc[i]);
        for (std::size_t t = 0; t < terms; ++t) {
            const double w = weights[t];
            // Zero weights are skipped before loading, so their arrays are not read and non-finite
            // values in them have no effect.
            if (w == 0.0) {
                continue;
            }
            const Block l = load(lefts[t] + i);
            const Block r = load(rights[t] + i);
            const __m256d inputs_finite =
                _mm256_and_pd(_mm256_and_pd(finite(l), finite(r)), finite(a));
            // The accumulator's order is checked again for every term, because a scalar step may
            // have changed it since the last one.
            const __m256d inputs_ordered =
                _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(l.lo, l.hi, _CMP_LE_OQ),
                                            _mm256_cmp_pd(r.lo, r.hi, _CMP_LE_OQ)),
                              _mm256_cmp_pd(a.lo, a.hi, _CMP_LE_OQ));
            if (std::isfinite(w) && all_set(_mm256_and_pd(inputs_finite, inputs_ordered))) {
                __m256d bad = _mm256_setzero_pd();
                const Block s = add_zero_exact(l, r, bad);
                const Block result =
                    add_zero_exact(a, scale_by_point(_mm256_set1_pd(w), s, bad), bad);
                if (storable(result, bad)) {
                    a = result;
                    continue;
                }
            }
            // Writes out the terms gathered so far, lets the scalar loop add this one, then
            // reloads, so no earlier term is lost.
            store(&acc[i], a);
            scalar::symmetric_accumulate(w, {lefts[t] + i, 4}, {rights[t] + i, 4},
                                         acc.subspan(i, 4));
            a = load(&acc[i]);
        }
        store(&acc[i], a);
    }
    // The last n - i elements, again term by term and without the zero weights.
    for (std::size_t t = 0; t < terms; ++t) {
        if (weights[t] != 0.0) {
            scalar::symmetric_accumulate(weights[t], {lefts[t] + i, n - i}, {rights[t] + i, n - i},
                                         acc.subspan(i, n - i));
        }
    }
}

} // namespace dsp_core::enclosure::packed::avx2
