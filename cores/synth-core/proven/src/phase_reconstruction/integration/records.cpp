/*
 * Splits moment enclosures into midpoints and radii, widens them by an error term, and divides an
 * error budget into shares. The midpoint and radius arrays are derived from the enclosures, so
 * they must be rebuilt whenever the enclosures change. Nothing here keeps state between calls; an
 * unusable budget or a non-finite midpoint comes back as an empty optional.
 */
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"

#include "dsp_core/cpu_features.hpp"

#include <cmath>

namespace synth_core::phase_reconstruction {

MomentValues IntervalMoments::midpoints_of(const MomentEnclosures& moments) noexcept {
    MomentValues values{};
    for (std::size_t k = 0; k < values.size(); ++k) {
        values[k] = Enclosure::midpoint_radius(moments[k]).midpoint;
    }
    return values;
}

MomentValues IntervalMoments::radii_of(const MomentEnclosures& moments) noexcept {
    MomentValues values{};
    for (std::size_t k = 0; k < values.size(); ++k) {
        values[k] = Enclosure::midpoint_radius(moments[k]).radius;
    }
    return values;
}

MomentEnclosures IntervalMoments::pad(const MomentEnclosures& moments, Enclosure e) noexcept {
    MomentEnclosures padded = moments;
    // An exact zero pad returns the moments as they came, without passing them through an
    // addition.
    if (e.is_exact_zero()) {
        return padded;
    }
    for (Enclosure& moment : padded) {
        moment = Enclosure::add_zero_exact(moment, e);
    }
    return padded;
}

std::optional<MomentValues> IntervalMoments::finite_midpoints(const MomentValues& values) noexcept {
    for (const double value : values) {
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
    }
    return values;
}

IntervalMoments IntervalMoments::from_moments(const MomentEnclosures& moments) noexcept {
    return {moments, midpoints_of(moments), radii_of(moments), 0};
}

MixtureBudget MixtureBudget::moment20() noexcept {
    return {
        3.75e-07, 0.25, 16384, 81920, 64, 32, dsp_core::avx2_available() ? uint8_t{1} : uint8_t{0}};
}

std::optional<MixtureBudget::ToleranceShares>
MixtureBudget::tolerance_shares(const MixtureBudget& budget) noexcept {
    const Enclosure t = Enclosure::point(budget.tolerance);
    const Enclosure u = Enclosure::point(budget.boundary_fraction);
    // Lower ends are taken so that rounding does not grant more error than the budget holds.
    // Tolerance 1e-6, fraction 0.25 and ten panels give about 7.5e-7 stable, 2.5e-7 boundary and
    // 2.5e-8 per panel.
    const ToleranceShares shares{
        Enclosure::mul(t, Enclosure::sub({1.0, 1.0}, u)).lower, Enclosure::mul(t, u).lower,
        Enclosure::div(Enclosure::mul(t, u),
                       Enclosure::point(static_cast<double>(budget.boundary_panel_limit)))
            .lower};
    // Negated comparisons make NaN fail along with zero and negative shares.
    if (!(shares.stable > 0.0) || !(shares.boundary > 0.0) || !(shares.per_panel > 0.0)) {
        return std::nullopt;
    }
    return shares;
}

} // namespace synth_core::phase_reconstruction
