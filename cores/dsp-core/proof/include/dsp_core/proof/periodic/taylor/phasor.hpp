#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <optional>

namespace dsp_core::periodic::taylor {

using enclosure::ComplexEnclosure;
using enclosure::Enclosure;

// A point of the complex plane with an error radius: every value it stands for lies within
// `radius` of (cos, sin). Every operation keeps the radius in [0, 4] (a NaN becomes 4).
struct PhasorBall {
    double cos = 0.0;
    double sin = 0.0;
    double radius = 0.0;

    bool operator==(const PhasorBall&) const = default;

    static PhasorBall from_enclosures(Enclosure cosine, Enclosure sine) noexcept;
    // The running power first, the base second.
    static PhasorBall mul(const PhasorBall& p, const PhasorBall& q) noexcept;
    // (cosine, sine) as re and im, each within [-1, 1]. The radius must be finite and not
    // negative (a broken invariant otherwise).
    static ComplexEnclosure to_enclosures(const PhasorBall& p) noexcept;
};

// e^(i 2 pi m) at the midpoint m of the cell [start, end] (turns), widened by the drift over
// half the cell at the angular rate [rate_lower, rate_upper]; none when the midpoint is not
// finite.
std::optional<PhasorBall> expand_phasor_at_midpoint(double rate_lower, double rate_upper,
                                                    double start, double end) noexcept;

} // namespace dsp_core::periodic::taylor
