#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// A wavetable frame's periodic curve over one turn, cut into equal degree-7 pieces, and the
// hull (lowest and highest value) of that curve over a range of phases.
namespace dsp_core::periodic {

using enclosure::Enclosure;

// p(u) = c0 + c1 u + ... + c7 u^7 on the piece's local u in [0, 1].
using CurvePiece = std::array<double, 8>;
// n >= 1 pieces; piece j covers the phases [j/n, (j + 1)/n) of each turn.
using FrameCurve = std::vector<CurvePiece>;
// One curve per wavetable frame.
using FrameGrid = std::vector<FrameCurve>;

namespace grid {

// The hull of the frame's curve over [t0, t1] (turns), or the fallback unchanged when none
// can be given. A frame index beyond the grid stops the program.
Enclosure cell_hull_or(const FrameGrid& grid, uint64_t frame, double t0, double t1,
                       Enclosure fallback) noexcept;

} // namespace grid

namespace hull {

// Splits [t0, t1] at one whole turn; none across two or more turns or a NaN bound.
std::optional<Enclosure> curve_hull(const FrameCurve& curve, double t0, double t1) noexcept;

// The hull within the period that starts at the integer `base`; none over more than four
// pieces or an empty or non-finite position range.
std::optional<Enclosure> period_hull(const FrameCurve& curve, double t0, double t1,
                                     double base) noexcept;

// Encloses the piece's polynomial over the local range [a, b] by an interval Horner pass.
Enclosure piece_range(const CurvePiece& piece, Enclosure local) noexcept;

} // namespace hull

} // namespace dsp_core::periodic
