#pragma once

#include "dsp_core/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>

// The records the integration stages of a reconstructed frame hand on to the stages after
// them, with the helpers every stage applies to a set of eight moment enclosures.
namespace synth_core::phase_reconstruction {

using dsp_core::enclosure::Enclosure;

using MomentEnclosures = std::array<Enclosure, 8>;
using MomentValues = std::array<double, 8>;

// The result for one sub-step interval: moment k encloses the integral over the interval's
// local parameter u in [0, 1] of B_k(u) f(u), B_k the degree-7 Bernstein basis polynomial.
struct IntervalMoments {
    MomentEnclosures moments{};
    MomentValues midpoints{};
    MomentValues radii{};
    uint32_t panels = 0; // the candidate panels this interval used

    // 0.5 lower + 0.5 upper of each, rounded to nearest (NaN for an unbounded one).
    static MomentValues midpoints_of(const MomentEnclosures& moments) noexcept;
    // Upward-rounded distances from each midpoint that reach both ends.
    static MomentValues radii_of(const MomentEnclosures& moments) noexcept;
    // Each moment widened by e with the exact-zero rule: an exact-zero e changes nothing, an
    // exact-zero moment becomes e, otherwise the outward-rounded sum.
    static MomentEnclosures pad(const MomentEnclosures& moments, Enclosure e) noexcept;
    // The values when all eight are finite, else none.
    static std::optional<MomentValues> finite_midpoints(const MomentValues& values) noexcept;

    // A record of the moments with their midpoints and radii, no panels counted.
    static IntervalMoments from_moments(const MomentEnclosures& moments) noexcept;

    bool operator==(const IntervalMoments&) const = default;
};

} // namespace synth_core::phase_reconstruction
