/*
 * Runs elementwise enclosure kernels over arrays, either through the AVX2 members or through the
 * scalar loops defined here, as the caller's flag says. The entry points compare lengths first,
 * then deal with zero factors, then dispatch; in the AVX2 path of the two term-list kernels the
 * zero test is left to the vector code. The scalar loops define the reference result, and the AVX2
 * members call them for blocks and tails they cannot finish themselves.
 */
#include "dsp_core/proof/enclosure/packed.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace dsp_core::enclosure::packed {

namespace {

// The message is formatted into a stack buffer, so reporting a mismatch from these noexcept
// functions needs no allocation.
void check_lengths(std::size_t first, std::size_t second) noexcept {
    if (first != second) [[unlikely]] {
        char text[96];
        std::snprintf(text, sizeof text, "packed enclosure arrays differ in length: %zu != %zu",
                      first, second);
        base_core::fail_check(text);
    }
}

} // namespace

void multiply_accumulate(bool avx2, Enclosure scale, std::span<const Enclosure> source,
                         std::span<Enclosure> acc) noexcept {
    check_lengths(source.size(), acc.size());
    if (scale.is_exact_zero()) {
        return;
    }
    if (avx2) {
        avx2::multiply_accumulate(scale, source, acc);
    } else {
        scalar::multiply_accumulate(scale, source, acc);
    }
}

void horner_step(bool avx2, Enclosure x, std::span<const Enclosure> coefficients,
                 std::span<Enclosure> acc) noexcept {
    check_lengths(coefficients.size(), acc.size());
    // With x exactly zero, coefficient + x * acc is just the coefficient, so acc is overwritten
    // without being read.
    if (x.is_exact_zero()) {
        std::copy(coefficients.begin(), coefficients.end(), acc.begin());
        return;
    }
    if (avx2) {
        avx2::horner_step(x, coefficients, acc);
    } else {
        scalar::horner_step(x, coefficients, acc);
    }
}

void symmetric_accumulate(bool avx2, double w, std::span<const Enclosure> left,
                          std::span<const Enclosure> right, std::span<Enclosure> acc) noexcept {
    check_lengths(left.size(), acc.size());
    check_lengths(right.size(), left.size());
    // This also matches -0.0. A NaN weight compares unequal and goes on to the kernels.
    if (w == 0.0) {
        return;
    }
    if (avx2) {
        avx2::symmetric_accumulate(w, left, right, acc);
    } else {
        scalar::symmetric_accumulate(w, left, right, acc);
    }
}

void multiply_accumulate_terms(bool avx2, std::span<const Enclosure> scales,
                               std::span<const Enclosure* const> sources,
                               std::span<Enclosure> acc) noexcept {
    // Only the number of terms can be compared here. The sources are bare pointers, so each one
    // that is used must point to at least acc.size() elements.
    check_lengths(scales.size(), sources.size());
    if (avx2) {
        avx2::multiply_accumulate_terms(scales, sources, acc);
        return;
    }
    // Terms are applied in list order, because each addition rounds and another order could give
    // different bounds.
    for (std::size_t t = 0; t < scales.size(); ++t) {
        if (!scales[t].is_exact_zero()) {
            scalar::multiply_accumulate(scales[t], {sources[t], acc.size()}, acc);
        }
    }
}

void symmetric_accumulate_terms(bool avx2, std::span<const double> weights,
                                std::span<const Enclosure* const> lefts,
                                std::span<const Enclosure* const> rights,
                                std::span<Enclosure> acc) noexcept {
    check_lengths(weights.size(), lefts.size());
    check_lengths(weights.size(), rights.size());
    if (avx2) {
        avx2::symmetric_accumulate_terms(weights, lefts, rights, acc);
        return;
    }
    for (std::size_t t = 0; t < weights.size(); ++t) {
        if (weights[t] != 0.0) {
            scalar::symmetric_accumulate(weights[t], {lefts[t], acc.size()},
                                         {rights[t], acc.size()}, acc);
        }
    }
}

namespace scalar {

void multiply_accumulate(Enclosure scale, std::span<const Enclosure> source,
                         std::span<Enclosure> acc) noexcept {
    const std::size_t n = std::min(source.size(), acc.size());
    for (std::size_t i = 0; i < n; ++i) {
        acc[i] = Enclosure::add_zero_exact(acc[i], Enclosure::mul_zero_exact(scale, source[i]));
    }
}

void horner_step(Enclosure x, std::span<const Enclosure> coefficients,
                 std::span<Enclosure> acc) noexcept {
    const std::size_t n = std::min(coefficients.size(), acc.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The old acc[i] is the Horner value so far: coefficient 3, x 2 and acc 5 give 3 + 2 * 5 =
        // 13, up to outward rounding.
        acc[i] = Enclosure::add_zero_exact(coefficients[i], Enclosure::mul_zero_exact(x, acc[i]));
    }
}

void symmetric_accumulate(double w, std::span<const Enclosure> left,
                          std::span<const Enclosure> right, std::span<Enclosure> acc) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), acc.size()});
    for (std::size_t i = 0; i < n; ++i) {
        // The pair is added before weighting, so w is applied once: w 0.5, left 1, right 3 and acc
        // 10 give 10 + 0.5 * 4 = 12.
        const Enclosure sum = Enclosure::add_zero_exact(left[i], right[i]);
        acc[i] = Enclosure::add_zero_exact(acc[i], scale_by_point(w, sum));
    }
}

} // namespace scalar

} // namespace dsp_core::enclosure::packed
