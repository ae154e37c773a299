#pragma once

#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"

// The vector forms of the interpolation matrix product: every column accumulates
// values[k] x matrix[k][j] from 0.0 in ascending k, as the portable form does.
namespace synth_core::phase_reconstruction::x86 {

// Four columns per vector; call only on a processor with AVX.
void apply_matrix_avx(const InterpolationMatrix& matrix, const double* values,
                      double* out) noexcept;
// Eight columns per vector; call only on a processor with AVX-512F.
void apply_matrix_avx512(const InterpolationMatrix& matrix, const double* values,
                         double* out) noexcept;

} // namespace synth_core::phase_reconstruction::x86
