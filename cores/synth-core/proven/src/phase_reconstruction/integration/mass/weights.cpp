/*
 * Encloses the integrals over [a, b] of the eight Bernstein polynomials of degree 7. panel_weights
 * finds each polynomial's control values on [a, b], sums them, and has scale_weights multiply the
 * sums by (b - a)/8, since the integral is the width times the mean control value.
 */
#include "synth_core/proven/phase_reconstruction/integration/mass/weights.hpp"

#include <cmath>

namespace synth_core::phase_reconstruction::mass {

namespace {

using dsp_core::enclosure::Enclosure;
using dsp_core::enclosure::EXACT_ZERO;
using dsp_core::enclosure::round_down;
using dsp_core::enclosure::round_up;

constexpr Enclosure UNIT{0.0, 1.0};
constexpr double EIGHTH = 0.125;

// A term whose factor has an upper end of exactly 0 is left out.
bool vanishes(Enclosure x) noexcept {
    return x.upper == 0.0;
}

// a + b, a vanishing term giving the other and two giving [0, 0].
Enclosure plus(Enclosure a, Enclosure b, bool a_present, bool b_present) noexcept {
    if (a_present && b_present) {
        return Enclosure::add(a, b);
    }
    if (a_present) {
        return a;
    }
    if (b_present) {
        return b;
    }
    return EXACT_ZERO;
}

} // namespace

MassWeights scale_weights(const MassWeights& sums, Enclosure w) noexcept {
    MassWeights m;
    for (std::size_t k = 0; k < m.size(); ++k) {
        const Enclosure product =
            vanishes(sums[k]) || vanishes(w) ? EXACT_ZERO : Enclosure::mul(sums[k], w);
        // The integral over all of [0, 1] is 1/8, so a part of it cannot exceed that; the clamp
        // removes only rounding excess.
        m[k] = Enclosure::clamp_to(product, {0.0, EIGHTH});
    }
    return m;
}

// Needs 0 <= a <= b <= 1, as the clamps to [0, 1] hold only there.
MassWeights panel_weights(double a, double b) noexcept {
    MassWeights m;
    if (a == b) {
        m.fill(EXACT_ZERO);
        return m;
    }
    if (a == 0.0 && b == 1.0) {
        m.fill(Enclosure{EIGHTH, EIGHTH});
        return m;
    }
    const Enclosure lower_end = Enclosure::point(a);
    const Enclosure upper_end = Enclosure::point(b);
    MassWeights sums;
    sums.fill(EXACT_ZERO);
    for (std::size_t i = 0; i < 8; ++i) {
        // de Casteljau on the blossom arguments: i of b, then 7 - i of a.
        std::array<Enclosure, 8> row;
        row.fill(EXACT_ZERO);
        row[0] = {1.0, 1.0};
        for (std::size_t j = 0; j < 7; ++j) {
            // For i = 3, rounds 0 to 2 use b and rounds 3 to 6 use a.
            const Enclosure tau = j < i ? upper_end : lower_end;
            const Enclosure sigma = Enclosure::clamp_to(Enclosure::sub({1.0, 1.0}, tau), UNIT);
            // Runs downwards because row[e] needs row[e - 1] from the previous round. Round 0
            // turns [1, 0] into [1 - tau, tau].
            for (std::size_t e = j + 2; e-- > 0;) {
                const bool keep_left = !vanishes(sigma) && !vanishes(row[e]);
                const bool keep_right = e > 0 && !vanishes(tau) && !vanishes(row[e - 1]);
                const Enclosure left = keep_left ? Enclosure::mul(sigma, row[e]) : EXACT_ZERO;
                const Enclosure right = keep_right ? Enclosure::mul(tau, row[e - 1]) : EXACT_ZERO;
                row[e] = Enclosure::clamp_to(plus(left, right, keep_left, keep_right), UNIT);
            }
        }
        for (std::size_t k = 0; k < 8; ++k) {
            if (vanishes(row[k])) {
                continue;
            }
            // The first term replaces the zero instead of being added to it, which avoids a
            // needless rounding.
            sums[k] = vanishes(sums[k]) ? row[k] : Enclosure::add(sums[k], row[k]);
        }
    }
    const Enclosure width = Enclosure::clamp_to(Enclosure::sub(upper_end, lower_end), UNIT);
    const double lo = width.lower * EIGHTH;
    const double hi = width.upper * EIGHTH;
    const Enclosure w = std::isnan(lo) || std::isnan(hi)
                            ? Enclosure::whole()
                            : Enclosure{round_down(std::fmin(lo, hi)), round_up(std::fmax(lo, hi))};
    return scale_weights(sums, w);
}

} // namespace synth_core::phase_reconstruction::mass
