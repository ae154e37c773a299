#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <span>

// The enclosure arithmetic applied to whole arrays, the accumulator written in place. Each
// kernel has a portable scalar member and an AVX2 member with bit-identical results; the
// dispatchers check the lengths, take the early exit and pick the member by the caller's
// flag (from `dsp_core::avx2_available`). Below the dispatchers the members process the
// shortest length. With A = add_zero_exact and M = mul_zero_exact:
//   multiply_accumulate   acc[i] = A(acc[i], M(scale, source[i]))
//   horner_step           acc[i] = A(coefficients[i], M(x, acc[i]))
//   symmetric_accumulate  acc[i] = A(acc[i], w (x) A(left[i], right[i]))
//   horner_step_per_element (AVX2 only) as horner_step with its own x[i] per element
//   multiply_accumulate_terms    multiply_accumulate for each (scale, source) pair in order
//   symmetric_accumulate_terms   symmetric_accumulate for each (w, left, right) in order
// The two term kernels keep each block of the accumulator in registers across the terms,
// and give exactly the bits of the one-term kernels called once per term.
// where w (x) S is [0, 0] for a finite w and an exact-zero S, else the outward-rounded
// [min, max] of w * S.lower and w * S.upper (the whole line when either is NaN).
namespace dsp_core::enclosure::packed {

// Dispatchers. Arrays of unequal length are the caller's broken invariant: the program stops
// before any element changes. Early exits: an exact-zero scale changes nothing; an
// exact-zero x copies the coefficients; w = 0 (either sign) changes nothing.
void multiply_accumulate(bool avx2, Enclosure scale, std::span<const Enclosure> source,
                         std::span<Enclosure> acc) noexcept;
void horner_step(bool avx2, Enclosure x, std::span<const Enclosure> coefficients,
                 std::span<Enclosure> acc) noexcept;
void symmetric_accumulate(bool avx2, double w, std::span<const Enclosure> left,
                          std::span<const Enclosure> right, std::span<Enclosure> acc) noexcept;

// Term lists: the term t reads acc.size() enclosures from sources[t] (and rights[t]); the
// lists must have equal lengths (a broken invariant otherwise). Terms with an exact-zero
// scale, or w = 0, add nothing.
void multiply_accumulate_terms(bool avx2, std::span<const Enclosure> scales,
                               std::span<const Enclosure* const> sources,
                               std::span<Enclosure> acc) noexcept;
void symmetric_accumulate_terms(bool avx2, std::span<const double> weights,
                                std::span<const Enclosure* const> lefts,
                                std::span<const Enclosure* const> rights,
                                std::span<Enclosure> acc) noexcept;

namespace scalar {

void multiply_accumulate(Enclosure scale, std::span<const Enclosure> source,
                         std::span<Enclosure> acc) noexcept;
void horner_step(Enclosure x, std::span<const Enclosure> coefficients,
                 std::span<Enclosure> acc) noexcept;
void symmetric_accumulate(double w, std::span<const Enclosure> left,
                          std::span<const Enclosure> right, std::span<Enclosure> acc) noexcept;

} // namespace scalar

// Call only when `dsp_core::avx2_available()` holds.
namespace avx2 {

void multiply_accumulate(Enclosure scale, std::span<const Enclosure> source,
                         std::span<Enclosure> acc) noexcept;
void horner_step(Enclosure x, std::span<const Enclosure> coefficients,
                 std::span<Enclosure> acc) noexcept;
void symmetric_accumulate(double w, std::span<const Enclosure> left,
                          std::span<const Enclosure> right, std::span<Enclosure> acc) noexcept;
void horner_step_per_element(std::span<const Enclosure> x, std::span<const Enclosure> coefficients,
                             std::span<Enclosure> acc) noexcept;
// The term kernels without the early exits and length checks of their dispatchers.
void multiply_accumulate_terms(std::span<const Enclosure> scales,
                               std::span<const Enclosure* const> sources,
                               std::span<Enclosure> acc) noexcept;
void symmetric_accumulate_terms(std::span<const double> weights,
                                std::span<const Enclosure* const> lefts,
                                std::span<const Enclosure* const> rights,
                                std::span<Enclosure> acc) noexcept;

} // namespace avx2

} // namespace dsp_core::enclosure::packed
