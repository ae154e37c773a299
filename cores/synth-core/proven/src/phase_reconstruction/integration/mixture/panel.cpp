/*
 * Encloses the eight moments of one interval by adaptive bisection, holding each accepted panel to
 * an error budget. integrate_interval splits the tolerance into shares and starts an IntervalRun,
 * whose run method takes panels from a stack. A panel first goes through stable, which resolves
 * one mixture for the whole panel and completes it with polynomial methods, then through boundary,
 * which multiplies a plain range of the signal by the panel masses. Boundary results must also be
 * admitted by a ledger with a fixed allowance. A panel that neither route settles is halved, and
 * the work counters carry on across calls.
 */
#include "synth_core/proven/phase_reconstruction/integration/mixture/panel.hpp"

#include "synth_core/proven/phase_reconstruction/integration/mass/weights.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/completion/candidates.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/reader_polynomial/completion.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/reads/trajectory.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::phase_reconstruction::panel {

using wavetable::reconstruction::FrameSpectrum;
using wavetable::reconstruction::ResolvedMixture;
using wavetable::reconstruction::WavetableGeometry;

// Replaces the top panel by its two halves, with the left half on top so that it is handled first:
// [0, 1] becomes [0.5, 1] below [0, 0.5], both one level deeper. Returns false and leaves the
// stack alone when no double lies strictly between the ends, since a half would then equal the
// panel itself.
bool PanelStack::bisect() noexcept {
    const PendingPanel panel = top();
    const double mid = 0.5 * panel.begin + 0.5 * panel.end;
    if (!(panel.begin < mid) || !(mid < panel.end)) {
        return false;
    }
    base_core::check(live < PANEL_STACK_CAPACITY, "panel stack is full");
    const auto depth = static_cast<uint8_t>(panel.depth + 1);
    entries[live - 1] = {mid, panel.end, depth};
    entries[live] = {panel.begin, mid, depth};
    ++live;
    return true;
}

// Adds as enclosures and keeps the upper end, so rounding can overstate the charge but not
// understate it.
double BoundaryLedger::charged_sum(const MomentValues& radii, std::size_t k) const noexcept {
    base_core::check(k < 8, "moment channel out of range");
    return Enclosure::add(Enclosure::point(charged[k]), Enclosure::point(radii[k])).upper;
}

bool BoundaryLedger::admit(const MomentEnclosures& hull) noexcept {
    if (admitted >= limit) {
        return false;
    }
    for (const Enclosure& h : hull) {
        if (!h.is_finite()) {
            return false;
        }
    }
    const MomentValues radii = IntervalMoments::radii_of(hull);
    // New sums are gathered here and committed only after all eight channels pass, so a refusal in
    // a late channel leaves no partial charge behind.
    std::array<double, 8> next{};
    for (std::size_t k = 0; k < 8; ++k) {
        next[k] = charged_sum(radii, k);
        // The comparisons are written as negated <= so that a NaN is refused as well.
        if (!(radii[k] <= per_panel) || !std::isfinite(next[k]) || !(next[k] <= total)) {
            return false;
        }
    }
    charged = next;
    ++admitted;
    return true;
}

// The budget grows in proportion to the panel's mass, so small panels get small budgets: a mass of
// 0.25 and a share of 0.001 give 8 * 0.25 * 0.001 = 0.002. The lower end is taken so that rounding
// cannot make the budget too generous.
double stable_channel_budget(Enclosure mass, double stable_share) noexcept {
    return Enclosure::mul(Enclosure::mul({8.0, 8.0}, mass), Enclosure::point(stable_share)).lower;
}

// Turns a pointwise signal error e into one error per moment by scaling it with that channel's
// mass. The upper end keeps it a valid bound, in contrast to the budgets, which round down.
std::array<double, 8> carrier_channel_errors(const MassWeights& masses, double e) noexcept {
    std::array<double, 8> errors{};
    for (std::size_t k = 0; k < 8; ++k) {
        errors[k] = Enclosure::mul(masses[k], Enclosure::point(e)).upper;
    }
    return errors;
}

namespace {

// The centred block time of panel [begin, end] of interval a, or none for a bad panel.
std::optional<Enclosure> block_time(uint64_t a, double begin, double end) noexcept {
    // The range tests are negated so that they hold for NaN too, and a single point with begin
    // equal to end is allowed.
    if (a > 31 || !std::isfinite(begin) || !std::isfinite(end) || !(0.0 <= begin) ||
        !(begin <= end) || !(end <= 1.0)) {
        return std::nullopt;
    }
    // Interval 16 with panel [0, 1] gives [16, 17] / 32 = [0.5, 0.53125], and [0, 0.03125] once
    // centred. The clamp matters at the ends of the block, where outward rounding could step
    // outside [0, 1].
    const Enclosure t = Enclosure::clamp_to(
        Enclosure::div(Enclosure::add(Enclosure::point(static_cast<double>(a)), {begin, end}),
                       {32.0, 32.0}),
        {0.0, 1.0});
    return Enclosure::sub(t, {0.5, 0.5});
}

Enclosure channel_value(const ChannelView& channel, Enclosure t) noexcept {
    const Enclosure value = channel.taylor_coefficient(0, t);
    return value.is_exact_zero() ? value : Enclosure::mul(value, {1.0, 1.0});
}

// A constant channel returns its stored coefficient without any arithmetic, so a point stays a
// point and agrees with what exact_constant reports.
Enclosure window_value(const ChannelView& channel, Enclosure t) noexcept {
    return channel.degree != 0 ? channel_value(channel, t) : channel.coefficients[0];
}

// A constant channel whose constant is a point.
std::optional<double> exact_constant(const ChannelView& channel) noexcept {
    if (channel.degree != 0 || channel.coefficients[0].lower != channel.coefficients[0].upper) {
        return std::nullopt;
    }
    return channel.coefficients[0].lower;
}

} // namespace

// Bounds frequency and position over the panel. None means a bad panel or a non-finite range, and
// stable then leaves the panel to the boundary route.
std::optional<FrequencyPosition> frequency_position_window(const ValidatedControls& controls,
                                                           uint64_t a, double begin,
                                                           double end) noexcept {
    const auto t = block_time(a, begin, end);
    if (!t) {
        return std::nullopt;
    }
    const FrequencyPosition window{window_value(controls.channels[FREQUENCY_CHANNEL], *t),
                                   window_value(controls.channels[POSITION_CHANNEL], *t)};
    if (!window.frequency.is_finite() || !window.position.is_finite()) {
        return std::nullopt;
    }
    return window;
}

std::optional<Enclosure> amplitude_window(const ValidatedControls& controls, uint64_t a,
                                          double begin, double end) noexcept {
    const auto t = block_time(a, begin, end);
    if (!t) {
        return std::nullopt;
    }
    const Enclosure y = channel_value(controls.channels[AMPLITUDE_CHANNEL], *t);
    if (!y.is_finite()) {
        return std::nullopt;
    }
    return y;
}

// Builds the panel's context inside the slot, at most once. A failure is recorded in the state, so
// a second attempt on the same slot trips the check. The returned pointer refers into the slot and
// is valid only while the slot lives.
const AmplitudeContext* build_amplitude_context(PanelContext& slot,
                                                const ValidatedControls& controls, uint64_t a,
                                                double lo, double hi, const MassWeights& masses,
                                                bool vector) noexcept {
    base_core::check(slot.state == PanelContext::State::Unbuilt, "reentrant init");
    auto built = amplitude::new_context(controls, a, lo, hi, masses, vector);
    if (!built) {
        slot.state = PanelContext::State::Failed;
        return nullptr;
    }
    slot.context.emplace(*built);
    slot.state = PanelContext::State::Built;
    return &*slot.context;
}

// Must follow a successful build_amplitude_context, because the plans are made from that context's
// phase polynomial. It may run only once per slot.
dsp_core::cauchy::PhasePlanCache& create_phase_plan_cache(PanelContext& slot) noexcept {
    base_core::check(slot.state == PanelContext::State::Built && !slot.plans.has_value(),
                     "reentrant init");
    slot.plans.emplace(
        dsp_core::cauchy::PhasePlanCache::create(slot.context->polynomials[PHASE_CHANNEL]));
    return *slot.plans;
}

namespace {

struct Failure {
    PhaseMixtureFailure failure;
    double begin;
    double end;
};

// What one panel's route gives: accepted moments, a hand-over to the next route (the
// boundary route, or a refinement after it), or a failure of the whole interval.
struct RouteResult {
    enum class Tag : uint8_t { Accepted, Next, Failed };
    Tag tag = Tag::Next;
    MomentEnclosures moments{};
    PhaseMixtureFailure failure = PhaseMixtureFailure::InvalidInterval;

    static RouteResult next() noexcept { return {}; }
    static RouteResult accepted(const MomentEnclosures& m) noexcept {
        return {Tag::Accepted, m, {}};
    }
    static RouteResult failed(PhaseMixtureFailure f) noexcept { return {Tag::Failed, {}, f}; }
};

// Holds the state of one interval: the ledger, the limits, and references to the request,
// trajectory, counters and scratch space, which must all outlive it.
class IntervalRun {
public:
    IntervalRun(const PanelRequest& request, const PhaseTrajectory& trajectory, uint64_t a,
                PhaseMixtureWork& work, MixtureScratch& scratch,
                const MixtureBudget::ToleranceShares& shares) noexcept
        : request_(request), controls_(*request.controls), geometry_(*request.geometry),
          trajectory_(trajectory), a_(a), work_(work), scratch_(scratch),
          stable_share_(shares.stable),
          depth_limit_(std::min(request.budget.depth_limit, MAX_PANEL_DEPTH)) {
        ledger_.total = shares.boundary;
        ledger_.per_panel = shares.per_panel;
        ledger_.limit = request.budget.boundary_panel_limit;
        q_ = controls_.radii[FREQUENCY_CHANNEL].upper;
    }

    std::expected<IntervalMoments, Failure> run() noexcept;

private:
    RouteResult stable(double lo, double hi, const MassWeights& masses,
                       const std::array<double, 8>& budgets) noexcept;
    RouteResult boundary(double lo, double hi, const MassWeights& masses) noexcept;
    // Component attempts and boundary hull reads draw on one common budget. The sum is formed in
    // 64 bits.
    bool component_budget_reached() const noexcept {
        return uint64_t{work_.component_attempts} + work_.reader_hull_calls >=
               request_.budget.component_budget;
    }
    // Saturates instead of failing because it is used just before another failure is returned, and
    // that failure should be the one reported.
    void count_refinements(uint64_t n) noexcept {
        work_.taylor_preflight_refinements =
            base_core::saturating_add(work_.taylor_preflight_refinements, static_cast<uint32_t>(n));
    }

    const PanelRequest& request_;
    const ValidatedControls& controls_;
    const WavetableGeometry& geometry_;
    const PhaseTrajectory& trajectory_;
    uint64_t a_;
    PhaseMixtureWork& work_;
    MixtureScratch& scratch_;
    double stable_share_;
    uint32_t depth_limit_;
    double q_ = 0.0;
    BoundaryLedger ledger_;
};

// Tries to settle the panel with one mixture that is valid throughout it. Next hands the panel to
// boundary, and Failed ends the interval. Cheap refusals come first: window, mixture, error
// bounds, then component preparation, and the moments last.
RouteResult IntervalRun::stable(double lo, double hi, const MassWeights& masses,
                                const std::array<double, 8>& budgets) noexcept {
    const RouteResult over_budget = RouteResult::failed(PhaseMixtureFailure::WorkBudgetExceeded);
    // Counts panels that have no usable window or mixture. Later refusals return Next without this
    // count, because the panel has already been counted as stable.
    const auto to_boundary = [&] {
        return PhaseMixtureWork::add(work_.boundary_panels, 1) ? RouteResult::next() : over_budget;
    };
    // A NaN, infinite or negative frequency radius rules out the stable route, as the widened
    // range below would mean nothing.
    const bool q_allowed = std::isfinite(q_) && q_ >= 0.0;
    const auto window = q_allowed ? frequency_position_window(controls_, a_, lo, hi) : std::nullopt;
    if (!window) {
        return to_boundary();
    }
    // The mixture is resolved against both the modelled frequency range and this range widened by
    // q_ on each side. A range of [100, 101] with q_ = 0.5 becomes [99.5, 101.5].
    const Enclosure reported = Enclosure::add(window->frequency, {-q_, q_});
    const auto mixture =
        ResolvedMixture::resolve(geometry_, window->position, window->frequency, reported,
                                 exact_constant(controls_.channels[POSITION_CHANNEL]),
                                 exact_constant(controls_.channels[FREQUENCY_CHANNEL]));
    if (!mixture) {
        return to_boundary();
    }
    if (!PhaseMixtureWork::add(work_.stable_panels, 1)) {
        return over_budget;
    }
    const auto& wavetable = geometry_.wavetable_template();
    const auto control_error = ResolvedMixture::control_error_bound(
        geometry_, *mixture, controls_.radii[PHASE_CHANNEL].upper,
        controls_.radii[POSITION_CHANNEL].upper, q_);
    const auto y = amplitude_window(controls_, a_, lo, hi);
    if (!control_error || !y) {
        return RouteResult::next();
    }
    const auto signal_error =
        ResolvedMixture::signal_error_bound({0.0, 0.0}, controls_.radii[AMPLITUDE_CHANNEL], *y,
                                            wavetable.peak_bound, *control_error, 0.0);
    if (!signal_error.valid) {
        return RouteResult::next();
    }
    const double e = signal_error.bound;
    const std::array<double, 8> s = carrier_channel_errors(masses, e);
    // The running error of each channel starts with the signal error, and each prepared component
    // then adds its remainder.
    std::array<Enclosure, 8> acc{};
    for (std::size_t k = 0; k < 8; ++k) {
        acc[k] = Enclosure::point(s[k]);
    }

    // The shared cache is used only for the undivided panel. After a split, [0, 0.5] and [0.5, 1]
    // get a null pointer, so they neither read nor fill values meant for [0, 1].
    const bool whole = lo == 0.0 && hi == 1.0;
    auto* const whole_interval = whole ? &scratch_.whole_interval : nullptr;
    const bool vector = request_.budget.mode != 0;
    // Filled on the first component that needs it, so a mixture made up of zero rows never pays
    // for a context.
    PanelContext lazy;
    std::array<ComponentTaylor, 4> prepared{};
    candidates::ComponentRows rows{};
    uint64_t n = 0;
    base_core::check(mixture->count <= 4, "mixture holds more than four components");
    for (const auto& term : mixture->valid_terms()) {
        base_core::check(term.mip < wavetable.mips.size() &&
                             term.frame < wavetable.mips[term.mip].frames.size(),
                         "mixture term beyond the wavetable");
        const FrameSpectrum& row = wavetable.mips[term.mip].frames[term.frame];
        // A row whose first bound is zero adds nothing and takes no slot. With three terms of
        // which the second is zero, the others land in slots 0 and 1 and n ends at 2.
        if (row.derivative_bounds()[0] == 0.0) {
            if (work_.zero_components == UINT64_MAX) {
                return over_budget;
            }
            ++work_.zero_components;
            continue;
        }
        // Tested before each component, so the budget can run out in the middle of a panel. The n
        // components already prepared are then counted as refinements.
        if (component_budget_reached()) {
            count_refinements(n);
            return RouteResult::failed(PhaseMixtureFailure::ComponentBudgetExceeded);
        }
        if (!PhaseMixtureWork::add(work_.component_attempts, 1)) {
            return over_budget;
        }
        const ComponentSpec spec = amplitude::component_spec(term);
        const AmplitudeContext* context =
            lazy.state == PanelContext::State::Unbuilt
                ? build_amplitude_context(lazy, controls_, a_, lo, hi, masses, vector)
                : (lazy.context ? &*lazy.context : nullptr);
        std::expected<ComponentTaylor, ComponentFailure> component =
            std::unexpected(ComponentFailure::Unprepared);
        // A missing context leaves the component at Unprepared, which is handled below like any
        // other preparation failure. The plan cache is created once and shared by the panel's
        // later components.
        if (context != nullptr) {
            auto& plans = lazy.plans ? *lazy.plans : create_phase_plan_cache(lazy);
            component = amplitude::prepare_component(controls_, *context, row, spec, 2,
                                                     whole_interval, plans);
        }
        if (!component) {
            if (!PhaseMixtureWork::add(work_.taylor_preparation_failures, 1) ||
                !PhaseMixtureWork::add(work_.taylor_preflight_refinements, n)) {
                return over_budget;
            }
            return RouteResult::next();
        }
        for (std::size_t k = 0; k < 8; ++k) {
            acc[k] = Enclosure::add(acc[k], Enclosure::point(component->remainders[k]));
        }
        prepared[n] = *component;
        rows[n] = &row;
        ++n;
    }
    for (std::size_t k = 0; k < 8; ++k) {
        // Comparing the lower end rejects only panels whose error is certainly over budget.
        // Borderline ones go on and are decided by the test on the finished moments.
        if (acc[k].lower > budgets[k]) {
            return PhaseMixtureWork::add(work_.taylor_preflight_refinements, n)
                       ? RouteResult::next()
                       : over_budget;
        }
    }

    CompletionOutcome outcome = CompletionOutcome::declined();
    // The reader polynomial gets the first try and the candidates serve as fallback. With n at 0
    // it is skipped, and the candidates run with a null context.
    if (n >= 1) {
        base_core::check(lazy.context.has_value(), "components prepared without a context");
        outcome = reader_polynomial::complete(geometry_, *lazy.context, *mixture, masses, budgets,
                                              e, *y, work_, whole_interval);
        switch (outcome.tag) {
        case CompletionOutcome::Tag::Declined:
            if (!PhaseMixtureWork::add(work_.reader_polynomial_fallbacks, 1)) {
                return over_budget;
            }
            break;
        case CompletionOutcome::Tag::Accepted:
            if (!PhaseMixtureWork::add(work_.taylor_completion_attempts, n)) {
                return over_budget;
            }
            break;
        case CompletionOutcome::Tag::Failed:
            count_refinements(n);
            return RouteResult::failed(outcome.failure);
        }
    }
    if (outcome.tag != CompletionOutcome::Tag::Accepted) {
        const AmplitudeContext* context = lazy.context ? &*lazy.context : nullptr;
        outcome =
            candidates::complete(request_, context, prepared, rows, n, s, budgets, scratch_, work_);
        if (outcome.tag == CompletionOutcome::Tag::Failed) {
            return RouteResult::failed(outcome.failure);
        }
        if (outcome.tag == CompletionOutcome::Tag::Declined) {
            return RouteResult::next();
        }
    }
    // Moments whose width exceeds the budget are not accepted here, and the panel goes on to the
    // boundary route.
    if (!candidates::within_budgets(outcome.moments, budgets)) {
        return RouteResult::next();
    }
    return RouteResult::accepted(outcome.moments);
}

// The panel's hull (accepted: the ledger decides), a refinement (next) or a failure.
RouteResult IntervalRun::boundary(double lo, double hi, const MassWeights& masses) noexcept {
    // The hull read is charged before the panel is examined, so a read that yields nothing still
    // uses up budget.
    if (component_budget_reached()) {
        return RouteResult::failed(PhaseMixtureFailure::ComponentBudgetExceeded);
    }
    if (!PhaseMixtureWork::add(work_.reader_hull_calls, 1)) {
        return RouteResult::failed(PhaseMixtureFailure::WorkBudgetExceeded);
    }
    if (a_ > 31 || !std::isfinite(lo) || !std::isfinite(hi) || lo < 0.0 || hi < lo || hi > 1.0) {
        return RouteResult::next();
    }
    const Enclosure t = Enclosure::clamp_to(
        Enclosure::div(Enclosure::add(Enclosure::point(static_cast<double>(a_)), {lo, hi}),
                       {32.0, 32.0}),
        {0.0, 1.0});
    const TrajectoryBounds w = trajectory_.evaluate(t);
    const auto& wavetable = geometry_.wavetable_template();
    auto v = wavetable.read_view.enclosure(w.phase.lower, w.phase.upper, w.position.lower,
                                           w.position.upper, w.frequency.lower, w.frequency.upper,
                                           geometry_.rate);
    if (!v) {
        return RouteResult::next();
    }
    // The read hulls the cell polynomials, which lie within Ec of the band-limited waveform.
    const double ec = wavetable.cell_error;
    // The widening makes the range hold for the waveform itself: [0.2, 0.3] with a cell error of
    // 0.01 becomes [0.19, 0.31].
    const Enclosure value = ec == 0.0 ? *v : Enclosure::add(*v, {-ec, ec});
    // One signal range stands for the whole panel, so the moments are only as tight as the signal
    // is steady there. Halving the panel is what narrows them.
    const Enclosure signal = Enclosure::mul(value, w.amplitude);
    MomentEnclosures hull{};
    for (std::size_t k = 0; k < 8; ++k) {
        hull[k] = Enclosure::mul(signal, masses[k]);
        if (!hull[k].is_finite()) {
            return RouteResult::next();
        }
    }
    return {RouteResult::Tag::Accepted, hull, {}};
}

// Works through the stack until it is empty. A panel adds to the sums only when accepted, and a
// refused one is replaced by its halves, so no stretch of the interval is counted twice.
std::expected<IntervalMoments, Failure> IntervalRun::run() noexcept {
    // The counter runs on from earlier intervals, so its starting value is kept to work out this
    // interval's own share at the end.
    const uint32_t entry = work_.candidate_panels;
    PanelStack stack;
    MomentEnclosures sums{};
    while (!stack.empty()) {
        const PendingPanel panel = stack.top();
        const double lo = panel.begin;
        const double hi = panel.end;
        const auto fail = [&](PhaseMixtureFailure failure) {
            return std::unexpected(Failure{failure, lo, hi});
        };
        if (work_.candidate_panels >= request_.budget.candidate_panel_budget ||
            !PhaseMixtureWork::add(work_.candidate_panels, 1)) {
            return fail(PhaseMixtureFailure::WorkBudgetExceeded);
        }
        const MassWeights masses = mass::panel_weights(lo, hi);
        std::array<double, 8> budgets{};
        for (std::size_t k = 0; k < 8; ++k) {
            budgets[k] = stable_channel_budget(masses[k], stable_share_);
        }
        const RouteResult stable_result = stable(lo, hi, masses, budgets);
        if (stable_result.tag == RouteResult::Tag::Failed) {
            return fail(stable_result.failure);
        }
        if (stable_result.tag == RouteResult::Tag::Accepted) {
            for (std::size_t k = 0; k < 8; ++k) {
                sums[k] = Enclosure::add(sums[k], stable_result.moments[k]);
            }
            stack.pop();
            continue;
        }

        const RouteResult hull = boundary(lo, hi, masses);
        if (hull.tag == RouteResult::Tag::Failed) {
            return fail(hull.failure);
        }
        // The ledger is consulted only for a finite hull. A refusal charges nothing, so the halves
        // meet the same allowance as their parent did.
        if (hull.tag == RouteResult::Tag::Accepted && ledger_.admit(hull.moments)) {
            if (!PhaseMixtureWork::add(work_.boundary_admitted_panels, 1)) {
                return fail(PhaseMixtureFailure::WorkBudgetExceeded);
            }
            for (std::size_t k = 0; k < 8; ++k) {
                sums[k] = Enclosure::add(sums[k], hull.moments[k]);
            }
            stack.pop();
            continue;
        }
        // A full ledger does not end the run by itself, since smaller panels may still pass the
        // stable route. Only at the depth limit is the cause named: no finite hull, no admissions
        // left, or simply too deep.
        if (panel.depth >= depth_limit_) {
            if (hull.tag != RouteResult::Tag::Accepted) {
                return fail(PhaseMixtureFailure::NonfiniteEnclosure);
            }
            return fail(ledger_.admitted >= ledger_.limit
                            ? PhaseMixtureFailure::BoundaryBudgetExceeded
                            : PhaseMixtureFailure::DepthLimit);
        }
        if (!stack.bisect()) {
            return fail(PhaseMixtureFailure::PrecisionFloor);
        }
    }

    // The panel budgets do not replace this test, because the radii and the rounding of many
    // additions build up in the sums. A failure here is reported for the whole interval.
    const MomentValues radii = IntervalMoments::radii_of(sums);
    for (const double r : radii) {
        if (!std::isfinite(r) || !(r <= request_.budget.tolerance)) {
            return std::unexpected(Failure{PhaseMixtureFailure::AccuracyNotMet, 0.0, 1.0});
        }
    }
    const MomentValues midpoints = IntervalMoments::midpoints_of(sums);
    if (!IntervalMoments::finite_midpoints(midpoints)) {
        return std::unexpected(Failure{PhaseMixtureFailure::NonfiniteEnclosure, 0.0, 1.0});
    }
    // If the counter stood at 10, the whole panel was refused and both halves were accepted, it is
    // now 13 and the interval reports 3 panels.
    return IntervalMoments{sums, midpoints, radii, work_.candidate_panels - entry};
}

} // namespace

std::expected<IntervalMoments, PhaseMixtureIntegrationError>
integrate_interval(const PanelRequest& request, const PhaseTrajectory& trajectory, uint64_t a,
                   PhaseMixtureWork& work, MixtureScratch& scratch) noexcept {
    base_core::check(request.geometry != nullptr && request.controls != nullptr,
                     "panel request without geometry or controls");
    // Reads work when called, so the error carries the counters as they stood at the moment of
    // failure.
    const auto error = [&](PhaseMixtureFailure failure, double begin, double end) {
        return std::unexpected(PhaseMixtureIntegrationError{failure, a, begin, end, work});
    };
    const auto shares = MixtureBudget::tolerance_shares(request.budget);
    if (!shares) {
        return error(PhaseMixtureFailure::AccuracyNotMet, 0.0, 1.0);
    }
    IntervalRun run(request, trajectory, a, work, scratch, *shares);
    auto result = run.run();
    if (!result) {
        return error(result.error().failure, result.error().begin, result.error().end);
    }
    return *result;
}

} // namespace synth_core::phase_reconstruction::panel
