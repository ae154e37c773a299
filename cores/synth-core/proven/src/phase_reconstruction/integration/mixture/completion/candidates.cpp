/*
 * Tries to finish a panel by summing eight moment enclosures over at most four components, then
 * widening them by the given errors. complete first shifts series from anchors kept in scratch,
 * building them when a row has none. If that route gives no candidate within the budgets, it
 * evaluates the series directly at the panel's centre. The outcome is accepted, declined, or
 * failed when a work counter refuses an addition, and both scratch and work carry over from call
 * to call.
 */
#include "synth_core/proven/phase_reconstruction/integration/mixture/completion/candidates.hpp"

#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include "dsp_core/proof/periodic/taylor/batch.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::phase_reconstruction::candidates {

using dsp_core::enclosure::Enclosure;

bool within_budgets(const std::array<Enclosure, 8>& moments,
                    const std::array<double, 8>& budgets) noexcept {
    for (std::size_t k = 0; k < 8; ++k) {
        if (!moments[k].is_finite()) {
            return false;
        }
        const double radius = Enclosure::midpoint_radius(moments[k]).radius;
        // The negated comparison also rejects a NaN radius or budget. A radius equal to the budget
        // passes.
        if (!(radius <= budgets[k])) {
            return false;
        }
    }
    return true;
}

namespace {

using dsp_core::periodic::taylor::TaylorLanes;
using dsp_core::periodic::taylor::TaylorRow;

// The number of lanes is a template argument, so the index pack builds exactly N references from
// the first N rows. Entries of the result from N onwards keep their default value.
template <std::size_t N> SeriesRows batch_of(const ComponentRows& rows, Enclosure centre) noexcept {
    TaylorLanes<N> lanes = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return TaylorLanes<N>{std::cref(rows[I]->series)...};
    }
    (std::make_index_sequence<N>{});
    const auto batch =
        dsp_core::periodic::taylor::evaluate_batch<N>(lanes, centre.lower, centre.upper);
    SeriesRows out{};
    std::copy(batch.begin(), batch.end(), out.begin());
    return out;
}

} // namespace

// Turns the run-time count n into the compile-time N of batch_of. A count of 0 or above 4 gives
// default rows.
SeriesRows prepare_series(const ComponentRows& rows, uint64_t n, Enclosure centre) noexcept {
    if (n == 0 || n > 4) {
        return {};
    }
    for (uint64_t i = 0; i < n; ++i) {
        // batch_of dereferences these pointers, so the check has to come first.
        base_core::check(rows[i] != nullptr, "missing component row");
    }
    switch (n) {
    case 1:
        return batch_of<1>(rows, centre);
    case 2:
        return batch_of<2>(rows, centre);
    case 3:
        return batch_of<3>(rows, centre);
    case 4:
        return batch_of<4>(rows, centre);
    default:
        return {};
    }
}

// Adds [-s, s] to each sum: [1, 2] with s = 0.5 becomes [0.5, 2.5]. An error that is negative or
// not finite, or a sum that overflows, gives nullopt.
std::optional<std::array<Enclosure, 8>> widen(const std::array<Enclosure, 8>& sums,
                                              const std::array<double, 8>& errors) noexcept {
    std::array<Enclosure, 8> out;
    for (std::size_t k = 0; k < 8; ++k) {
        const double s = errors[k];
        if (!std::isfinite(s) || s < 0.0) {
            return std::nullopt;
        }
        out[k] = Enclosure::add(sums[k], {-s, s});
        if (!out[k].is_finite()) {
            return std::nullopt;
        }
    }
    return out;
}

// A null context is allowed only with n = 0, and the result is then zero widened by the errors.
// Otherwise the first n entries of prepared and rows must be filled, with n at most 4.
CompletionOutcome complete(const PanelRequest& request, const AmplitudeContext* context,
                           const std::array<ComponentTaylor, 4>& prepared,
                           const ComponentRows& rows, uint64_t n,
                           const std::array<double, 8>& errors,
                           const std::array<double, 8>& budgets, MixtureScratch& scratch,
                           PhaseMixtureWork& work) noexcept {
    const auto widened_zero = [&] {
        const auto cand = widen({}, errors);
        return cand ? CompletionOutcome::accepted(*cand) : CompletionOutcome::declined();
    };
    const auto over_budget = [&] {
        // All n components are added to the refinement tally before the failure is reported,
        // however many had been handled. The tally saturates instead of wrapping.
        work.taylor_preflight_refinements =
            base_core::saturating_add(work.taylor_preflight_refinements, static_cast<uint32_t>(n));
        return CompletionOutcome::failed(PhaseMixtureFailure::WorkBudgetExceeded);
    };
    if (context == nullptr) {
        base_core::check(n == 0, "components prepared without a context");
        return widened_zero();
    }
    base_core::check(n <= 4, "more than four components");
    if (scratch.workspace.state == TaylorWorkspace::UNINITIALISED) {
        scratch.workspace = TaylorWorkspace{};
    }
    // An empty view rules out the anchor route and makes the direct route decline.
    const auto view = TaylorWorkspace::prepare(*context, scratch.workspace);
    const ValidatedControls& controls = *request.controls;
    const Enclosure centre = context->polynomials[PHASE_CHANNEL][0];

    // The anchor route: series re-centred from the frame's anchors.
    if (n >= 1 && scratch.anchor_present != 0 && view) {
        const auto anchored = [&](uint64_t i) {
            // Compares addresses, as DerivativeAnchors::shift does, so a row that passes here will
            // be found there.
            for (const auto& slot : scratch.anchors.slots) {
                if (slot.row == rows[i]) {
                    return true;
                }
            }
            return false;
        };
        const auto all_anchored = [&] {
            for (uint64_t i = 0; i < n; ++i) {
                base_core::check(rows[i] != nullptr, "missing component row");
                if (!anchored(i)) {
                    return false;
                }
            }
            return true;
        };
        bool fall_back = false;
        // One missing row is enough to rebuild all n at the frame's anchor. The old anchors are
        // cleared first, so afterwards the slots hold rows of this panel only.
        if (!all_anchored()) {
            // The counter is charged before the work is done, so a refused addition stops the
            // evaluation from starting.
            if (!PhaseMixtureWork::add(work.derivative_anchor_builds, n)) {
                return over_budget();
            }
            const SeriesRows series = prepare_series(rows, n, scratch.anchor);
            scratch.anchors.clear();
            for (uint64_t i = 0; i < n; ++i) {
                if (series[i].present == 1) {
                    scratch.anchors.store(*rows[i], scratch.anchor.lower, scratch.anchor.upper,
                                          series[i].coefficients);
                }
            }
            // Asked again because a row can still lack an anchor: its series may be absent, or
            // store may have refused it.
            fall_back = !all_anchored();
        }
        std::array<Enclosure, 8> sums{};
        for (uint64_t i = 0; i < n && !fall_back; ++i) {
            if (!PhaseMixtureWork::add(work.derivative_anchor_shifts, 1)) {
                return over_budget();
            }
            const TaylorRow series = scratch.anchors.shift(*rows[i], centre);
            if (series.present != 1) {
                fall_back = true;
                break;
            }
            if (!PhaseMixtureWork::add(work.derivative_anchor_completion_attempts, 1)) {
                return over_budget();
            }
            base_core::check(prepared[i].context != nullptr, "component without a context");
            const auto moments =
                amplitude::component_moments(controls, prepared[i], *rows[i], *view, series);
            if (!moments) {
                fall_back = true;
                break;
            }
            for (std::size_t k = 0; k < 8; ++k) {
                sums[k] = Enclosure::add(sums[k], moments->moments[k]);
            }
        }
        if (!fall_back) {
            const auto cand = widen(sums, errors);
            // Shifting widens a series by its remainder bound, so the sum can be finite and still
            // too wide. Failing the budgets leads to the direct route, not to a decline.
            if (cand && within_budgets(*cand, budgets)) {
                // Attempts are counted only on acceptance, since after a fallback the direct route
                // counts the same components itself.
                if (!PhaseMixtureWork::add(work.taylor_completion_attempts, n)) {
                    return over_budget();
                }
                return CompletionOutcome::accepted(*cand);
            }
        }
        // One fallback is counted for the panel, whatever the cause and however many components
        // were done.
        if (!PhaseMixtureWork::add(work.derivative_anchor_fallbacks, 1)) {
            return over_budget();
        }
    }

    // The direct route: series prepared at the panel's centre.
    const SeriesRows series = prepare_series(rows, n, centre);
    if (n == 0) {
        return widened_zero();
    }
    if (!view) {
        if (!PhaseMixtureWork::add(work.taylor_completion_attempts, 1) ||
            !PhaseMixtureWork::add(work.taylor_completion_failures, 1)) {
            return over_budget();
        }
        // One attempt and one failure stand for the first component, and the rest count as
        // refinements: n = 3 adds 2.
        work.taylor_preflight_refinements = base_core::saturating_add(
            work.taylor_preflight_refinements, static_cast<uint32_t>(n - 1));
        return CompletionOutcome::declined();
    }
    std::array<Enclosure, 8> sums{};
    // i starts at 1 so that n - i is the number of components not yet tried. A failure at the
    // second of four adds 2 refinements.
    for (uint64_t i = 1; i <= n; ++i) {
        if (!PhaseMixtureWork::add(work.taylor_completion_attempts, 1)) {
            return over_budget();
        }
        base_core::check(prepared[i - 1].context != nullptr && rows[i - 1] != nullptr,
                         "component without a context");
        const auto moments = amplitude::component_moments(controls, prepared[i - 1], *rows[i - 1],
                                                          *view, series[i - 1]);
        if (!moments) {
            if (!PhaseMixtureWork::add(work.taylor_completion_failures, 1)) {
                return over_budget();
            }
            work.taylor_preflight_refinements = base_core::saturating_add(
                work.taylor_preflight_refinements, static_cast<uint32_t>(n - i));
            return CompletionOutcome::declined();
        }
        for (std::size_t k = 0; k < 8; ++k) {
            sums[k] = Enclosure::add(sums[k], moments->moments[k]);
        }
    }
    const auto cand = widen(sums, errors);
    // Unlike the anchor route, this one does not compare the candidate with the budgets, so
    // acceptance here says only that the enclosures are finite.
    return cand ? CompletionOutcome::accepted(*cand) : CompletionOutcome::declined();
}

} // namespace synth_core::phase_reconstruction::candidates
