#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>

namespace synth_core::phase_reconstruction {

// The Lagrange basis of the trajectory's knots -9..10 about the frame's midpoint: entry
// (i, k) encloses the coefficient of x^k in l_i(1/2 + x), from exact rational arithmetic.
struct MidpointBasis {
    // The 20 entries of row i. A non-finite or unordered entry stops the program with "fixed
    // midpoint basis has finite ordered endpoints"; a row beyond 19 stops it too.
    static const std::array<dsp_core::enclosure::Enclosure, 20>& row(uint64_t i) noexcept;
};

} // namespace synth_core::phase_reconstruction
