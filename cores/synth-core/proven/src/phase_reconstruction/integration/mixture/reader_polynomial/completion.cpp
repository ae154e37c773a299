/*
 * Computes a panel's eight moments directly from the stored cell polynomials, which works only
 * when the phase stays inside a single cell for each mixture term. complete first picks a cell for
 * every term, then bounds the model error, and only then sums the component moments and widens
 * them by that error. The outcome has two kinds of refusal: Declined lets the caller try another
 * method, while Failed, given when a work counter cannot be raised, ends the interval.
 * component_spec supplies the weight factors in the form that the component preparation expects.
 */
#include "synth_core/proven/phase_reconstruction/integration/mixture/reader_polynomial/completion.hpp"

#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"

#include "base_core/check.hpp"

#include <cmath>
#include <limits>

namespace synth_core::phase_reconstruction {

namespace amplitude {

// Puts the frame factor first and the mip factor second, and shifts each selector up by one, so
// selector 0 becomes 1.
ComponentSpec component_spec(const wavetable::reconstruction::MixtureTerm& term) noexcept {
    const auto factor = [](const wavetable::reconstruction::AffineWeight& w) {
        return AffineFactor{w.slope, w.offset, static_cast<uint8_t>(w.selector + 1)};
    };
    return {{factor(term.frame_weight), factor(term.mip_weight)}};
}

} // namespace amplitude

namespace reader_polynomial {

namespace {

// Up to this size a double holds an integer and its successor exactly, so neither the j + 1.0 test
// nor the conversion to int64_t loses anything.
constexpr double MAX_CELL_INDEX = 4503599627370495.0; // 2^52 - 1

// The cell chosen for one term. The index j is not yet wrapped to the table, and both pointers are
// borrowed from the geometry and the mixture.
struct Selected {
    int64_t j = 0;
    const dsp_core::periodic::FrameCurve* cells = nullptr;
    const wavetable::reconstruction::MixtureTerm* term = nullptr;
};

} // namespace

CompletionOutcome
complete(const wavetable::reconstruction::WavetableGeometry& geometry,
         const AmplitudeContext& context, const wavetable::reconstruction::ResolvedMixture& mixture,
         const std::array<Enclosure, 8>& masses, const std::array<double, 8>& budgets, double e,
         Enclosure y, PhaseMixtureWork& work,
         dsp_core::periodic::cell_taylor::TailPowerCache* whole_interval) noexcept {
    using wavetable::reconstruction::WavetableGeometry;
    const CompletionOutcome over_budget =
        CompletionOutcome::failed(PhaseMixtureFailure::WorkBudgetExceeded);
    if (!PhaseMixtureWork::add(work.reader_polynomial_attempts, 1)) {
        return over_budget;
    }
    const auto pair =
        context.controls().pair_values(context.interval, context.lo, context.hi, context.c);
    if (!pair) {
        return CompletionOutcome::declined();
    }
    const Enclosure phase = (*pair)[PHASE_CHANNEL];
    base_core::check(mixture.count <= 4, "mixture holds more than four components");
    if (!y.is_finite() || !std::isfinite(e) || e < 0.0) {
        return CompletionOutcome::declined();
    }

    // Cells for all terms are settled before any moment is computed, so one unsuitable term
    // declines the whole panel early.
    std::array<Selected, 4> selected{};
    for (uint64_t i = 0; i < mixture.count; ++i) {
        const auto& term = mixture.terms[i];
        const auto* cells = WavetableGeometry::frame_cells(geometry, term.mip, term.frame);
        if (cells == nullptr) {
            return CompletionOutcome::declined();
        }
        const uint64_t c = cells->size();
        // The cell count must be a power of two: 8 & 7 is 0 and passes, while 12 & 11 is 8 and is
        // declined.
        if (c == 0 || (c & (c - 1)) != 0 || !phase.is_finite()) {
            return CompletionOutcome::declined();
        }
        const Enclosure s = Enclosure::mul(phase, Enclosure::point(static_cast<double>(c)));
        if (!s.is_finite()) {
            return CompletionOutcome::declined();
        }
        const double j = std::floor(s.lower);
        // The scaled phase must lie strictly inside one cell, because a cell's polynomial holds
        // only there. With 8 cells, a phase of [0.30, 0.32] gives [2.4, 2.56] and j = 2, while
        // [0.30, 0.40] gives [2.4, 3.2], crosses an edge and is declined. Touching an edge is
        // declined too.
        if (std::fabs(j) > MAX_CELL_INDEX || std::floor(s.upper) != j || !(j < s.lower) ||
            !(s.upper < j + 1.0)) {
            return CompletionOutcome::declined();
        }
        selected[i] = {static_cast<int64_t>(j), cells, &term};
    }

    // The model error: the signal error plus the cell error scaled by the amplitude.
    const double ec = geometry.wavetable_template().cell_error;
    if (!std::isfinite(ec) || ec < 0.0) {
        return CompletionOutcome::declined();
    }
    const Enclosure magnitude = amplitude::absolute(y);
    // A zero factor skips the multiplication, which keeps h at exactly zero.
    const Enclosure h = ec == 0.0 || magnitude.is_exact_zero()
                            ? Enclosure{0.0, 0.0}
                            : Enclosure::mul(magnitude, Enclosure::point(ec));
    // With e = 0.001, an amplitude of at most 0.5 and a cell error of 0.002, the bound is 0.001 +
    // 0.5 * 0.002 = 0.002, rounded up.
    const double error = Enclosure::add_zero_exact(Enclosure::point(e), h).upper;
    if (!std::isfinite(error) || error < 0.0) {
        return CompletionOutcome::declined();
    }

    TaylorWorkspace workspace;
    // Prepared once per panel and shared by all the components below, so workspace has to live
    // until the loop ends.
    const auto view = TaylorWorkspace::prepare_cell(context, workspace);
    if (!view) {
        return CompletionOutcome::declined();
    }
    std::array<Enclosure, 8> sums{};
    for (uint64_t i = 0; i < mixture.count; ++i) {
        const Selected& pick = selected[i];
        const auto c = static_cast<int64_t>(pick.cells->size());
        // The % operator keeps the sign of its left operand, hence the second step: with 8 cells,
        // j = -3 gives -3, then 5, and cell 5 is read. The unwrapped j is still passed on beside
        // the cell.
        const int64_t index = ((pick.j % c) + c) % c;
        const auto prepared = amplitude::prepare_cell_component(
            context, (*pick.cells)[static_cast<std::size_t>(index)], static_cast<uint64_t>(c),
            pick.j, amplitude::component_spec(*pick.term), 2);
        if (!prepared) {
            return CompletionOutcome::declined();
        }
        if (!PhaseMixtureWork::add(work.reader_polynomial_component_evaluations, 1)) {
            return over_budget;
        }
        const CellMoments moments =
            amplitude::cell_component_moments(context, *prepared, *view, whole_interval);
        // Charged before the result is checked, so effort spent on a component that fails is
        // counted as well.
        if (!PhaseMixtureWork::add(work.reader_polynomial_radius_evaluations, moments.work)) {
            return over_budget;
        }
        if (moments.ok != 1) {
            return CompletionOutcome::declined();
        }
        for (std::size_t k = 0; k < 8; ++k) {
            sums[k] = Enclosure::add(sums[k], moments.moments[k]);
        }
    }

    for (std::size_t k = 0; k < 8; ++k) {
        if (error == 0.0) {
            sums[k] = Enclosure::add(sums[k], {-0.0, 0.0});
            continue;
        }
        // The error bounds the signal at each point, so its effect on a moment is at most the
        // error times the mass: 0.002 with a mass of 0.25 widens the sum by 0.0005 on each side.
        const double r = masses[k].is_exact_zero()
                             ? 0.0
                             : Enclosure::mul(masses[k], Enclosure::point(error)).upper;
        if (!std::isfinite(r) || r < 0.0) {
            return CompletionOutcome::declined();
        }
        sums[k] = Enclosure::add(sums[k], {-r, r});
    }
    // Tested after the widening, so the budget covers the model error as well as the width of the
    // computed moments.
    if (!candidates::within_budgets(sums, budgets)) {
        return CompletionOutcome::declined();
    }
    if (!PhaseMixtureWork::add(work.reader_polynomial_admitted_panels, 1)) {
        return over_budget;
    }
    return CompletionOutcome::accepted(sums);
}

} // namespace reader_polynomial

} // namespace synth_core::phase_reconstruction
