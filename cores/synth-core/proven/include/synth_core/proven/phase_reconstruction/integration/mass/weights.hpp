#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>

// The mass weights of a panel [a, b] of the unit interval: m_k encloses the integral over
// [a, b] of the degree-7 Bernstein basis polynomial B_k, k = 0..7. Over [0, 1] every m_k is
// 1/8, so 8 m_k is the panel's share of moment k.
namespace synth_core::phase_reconstruction {

using MassWeights = std::array<dsp_core::enclosure::Enclosure, 8>;

namespace mass {

// From the blossom of each B_k: (b - a) / 8 times the sum of its eight Bernstein
// coefficients on [a, b]; every m_k within [0, 1/8]. [a, a] gives eight [0, 0], [0, 1]
// eight exact [1/8, 1/8]; a NaN bound gives [0, 1/8].
MassWeights panel_weights(double a, double b) noexcept;

// m_k = clamp_to(S_k x w, [0, 0.125]), the product exactly [0, 0] when the upper end of S_k
// or of w is exactly 0.
MassWeights scale_weights(const MassWeights& sums, dsp_core::enclosure::Enclosure w) noexcept;

} // namespace mass

} // namespace synth_core::phase_reconstruction
