#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <cstdint>
#include <optional>

// Guaranteed enclosures of sin(2 pi t) and cos(2 pi t) for every angle t of a range given in
// turns. Every result lies in [-1, 1].
namespace dsp_core::spectral_proof::trig {

using enclosure::Enclosure;

struct SineCosine {
    Enclosure sine;
    Enclosure cosine;

    bool operator==(const SineCosine&) const = default;
};

// 2 pi: twice the bounds of `Enclosure::pi`, widened one step outward.
Enclosure two_pi() noexcept;

// Enclosures over [start, end] (turns). None when a bound is not finite or when end lies
// before start by more than rounding noise; [-1, 1] twice for a quarter turn or more.
std::optional<SineCosine> sin_cos_turns(double start, double end) noexcept;

// Sine and cosine of an angle enclosure in radians, finite and ordered with |x| <= 1, by
// their Taylor series to degree 31 and 30 with a remainder term.
SineCosine sin_cos_kernel(Enclosure x) noexcept;

// The pair for the angle advanced by k quarter turns (k in 0..3).
SineCosine rotate_quadrant(SineCosine value, uint32_t k) noexcept;

} // namespace dsp_core::spectral_proof::trig
