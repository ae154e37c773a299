/*
 * Computes enclosures of eight moments per interval for a phase trajectory whose controls stay
 * constant while the phase advances uniformly. The integration entry point checks that the
 * trajectory and mixture qualify, charges the work counters, gathers the weighted spectra and
 * bounds the control error. It then tries the affine reader and, if that declines, sums the
 * moments harmonic by harmonic, pads them with the control error and admits them against the
 * tolerance. Declined means this method does not apply or is not tight enough, while Failed
 * reports an invalid range or an exhausted budget. The work record is shared by reference, so
 * charges made before a decline remain.
 */
#include "synth_core/proven/phase_reconstruction/integration/affine/carrier.hpp"

#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"
#include "synth_core/proven/phase_reconstruction/integration/solve/amplitude.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include "dsp_core/proof/periodic/exponential_moments.hpp"
#include "dsp_core/proof/spectral_proof/trig.hpp"

#include "base_core/check.hpp"

#include "base_core/numbers.hpp"
#include <algorithm>
#include <cmath>

namespace synth_core::phase_reconstruction {

using dsp_core::enclosure::magnitude;
using dsp_core::enclosure::sub_zero_exact;
using wavetable::reconstruction::FrameSpectrum;
using wavetable::reconstruction::ResolvedMixture;
using wavetable::reconstruction::WavetableGeometry;

namespace {

using base_core::TWO_PI;
using dsp_core::enclosure::EXACT_ZERO;
constexpr double MAX_BALL_RADIUS = 4.0;

const FrameSpectrum& spectrum_of(const WavetableGeometry& geometry, uint64_t mip,
                                 uint64_t frame) noexcept {
    const auto& mips = geometry.wavetable_template().mips;
    base_core::check(mip < mips.size() && frame < mips[mip].frames.size(),
                     "mixture term beyond the wavetable");
    return mips[mip].frames[frame];
}

// A phasor as a ball: centre (c, s) and a radius bounding the distance of the true value.
struct Ball {
    double c = 1.0;
    double s = 0.0;
    double r = 0.0;
};

// The ball of e^(i 2 pi theta) for every theta in the enclosure (turns).
std::optional<Ball> phasor_ball(Enclosure theta) noexcept {
    const auto sc = dsp_core::spectral_proof::trig::sin_cos_turns(theta.lower, theta.upper);
    if (!sc || !sc->cosine.is_finite() || !sc->sine.is_finite()) {
        return std::nullopt;
    }
    const double c = 0.5 * sc->cosine.lower + 0.5 * sc->cosine.upper;
    const double s = 0.5 * sc->sine.lower + 0.5 * sc->sine.upper;
    // The negated comparisons also reject NaN.
    if (!std::isfinite(c) || !std::isfinite(s) || !(std::fabs(c) <= 1.0) ||
        !(std::fabs(s) <= 1.0)) {
        return std::nullopt;
    }
    // The radius is the largest cosine deviation plus the largest sine deviation. That sum is
    // never below the Euclidean distance, so no square root is needed.
    const double r =
        Enclosure::add(Enclosure::point(magnitude(Enclosure::sub(sc->cosine, Enclosure::point(c)))),
                       Enclosure::point(magnitude(Enclosure::sub(sc->sine, Enclosure::point(s)))))
            .upper;
    if (!std::isfinite(r) || !(r >= 0.0)) {
        return std::nullopt;
    }
    return Ball{c, s, std::min(r, MAX_BALL_RADIUS)};
}

// (c + i s)(cq + i sq) with its radius grown by the step's radius and the rounding.
std::optional<Ball> rotate(const Ball& z, const Ball& q) noexcept {
    // The centre is computed in plain doubles; its rounding error is measured below and added to
    // the radius.
    const double c = z.c * q.c - z.s * q.s;
    const double s = z.c * q.s + z.s * q.c;
    if (!std::isfinite(c) || !std::isfinite(s)) {
        return std::nullopt;
    }
    const double cc = std::clamp(c, -1.0, 1.0);
    const double sc = std::clamp(s, -1.0, 1.0);
    const Enclosure zc = Enclosure::point(z.c);
    const Enclosure zs = Enclosure::point(z.s);
    const Enclosure qc = Enclosure::point(q.c);
    const Enclosure qs = Enclosure::point(q.s);
    // Encloses the exact product of the two centres, to be compared with the rounded and clamped
    // centre that is stored.
    const Enclosure ce =
        sub_zero_exact(Enclosure::mul_zero_exact(zc, qc), Enclosure::mul_zero_exact(zs, qs));
    const Enclosure se = Enclosure::add_zero_exact(Enclosure::mul_zero_exact(zc, qs),
                                                   Enclosure::mul_zero_exact(zs, qc));
    if (!ce.is_finite() || !se.is_finite()) {
        return std::nullopt;
    }
    // The true phasors have modulus 1, so the product of two balls is off by at most rz + rq + rz
    // * rq. Radii 0.1 and 0.2 give 0.32.
    const Enclosure grown =
        Enclosure::add(Enclosure::add(Enclosure::point(z.r), Enclosure::point(q.r)),
                       Enclosure::mul(Enclosure::point(z.r), Enclosure::point(q.r)));
    // Adds the distance between the exact product and the stored centre, which covers both
    // rounding and clamping.
    const Enclosure radius = Enclosure::add(
        Enclosure::add(Enclosure::point(grown.upper),
                       Enclosure::point(magnitude(Enclosure::sub(ce, Enclosure::point(cc))))),
        Enclosure::point(magnitude(Enclosure::sub(se, Enclosure::point(sc)))));
    if (!std::isfinite(radius.upper) || !(radius.upper >= 0.0)) {
        return std::nullopt;
    }
    return Ball{cc, sc, std::min(radius.upper, MAX_BALL_RADIUS)};
}

} // namespace

// Turns the resolved mixture terms into spectrum and weight pairs, charging the component budget
// for each one used. A spent budget or full counter gives Failed, and a non-finite weight gives
// Declined.
AffineCarrier::Gathered AffineCarrier::gather_components(const WavetableGeometry& geometry,
                                                         uint32_t component_budget, double level,
                                                         const ResolvedMixture& components,
                                                         uint64_t interval,
                                                         PhaseMixtureWork& work) noexcept {
    const auto fail = [&](PhaseMixtureFailure failure) {
        return Gathered{CarrierOutcome::Tag::Failed, {}, {failure, interval, 0.0, 1.0, work}};
    };
    base_core::check(components.count <= 4, "mixture holds more than four components");
    // Reader hull calls made so far count against the same budget. With a budget of 10 and 7 hull
    // calls, three component attempts pass and the fourth is refused.
    const uint32_t hulls = work.reader_hull_calls;
    Gathered out;
    for (const auto& term : components.valid_terms()) {
        const FrameSpectrum& spectrum = spectrum_of(geometry, term.mip, term.frame);
        // A term with a zero first derivative bound is left out of the moments and uses no
        // component budget; it is just counted.
        if (spectrum.derivative_bounds()[0] == 0.0) {
            if (work.zero_components == UINT64_MAX) {
                return fail(PhaseMixtureFailure::WorkBudgetExceeded);
            }
            ++work.zero_components;
            continue;
        }
        // The sum is formed in 64 bits so that two large 32-bit counters cannot wrap below the
        // budget.
        if (work.component_attempts == UINT32_MAX ||
            uint64_t{work.component_attempts} + hulls >= component_budget) {
            return fail(PhaseMixtureFailure::ComponentBudgetExceeded);
        }
        ++work.component_attempts;
        if (work.affine_component_attempts == UINT32_MAX) {
            return fail(PhaseMixtureFailure::ComponentBudgetExceeded);
        }
        ++work.affine_component_attempts;
        // The offsets alone give the weight because the caller has already declined any mixture
        // whose weights have a nonzero slope.
        const Enclosure weight = Enclosure::mul_zero_exact(
            Enclosure::mul_zero_exact(Enclosure::point(level), term.frame_weight.offset),
            term.mip_weight.offset);
        if (!weight.is_finite()) {
            return {CarrierOutcome::Tag::Declined, {}, {}};
        }
        base_core::check(out.gathered.count < 4, "more than four gathered components");
        out.gathered.components[out.gathered.count++] = {&spectrum, weight};
    }
    return out;
}

// Bounds how far the signal can move when the controls vary within their radii. Phase, position
// and frequency radii go into a mixture bound, which is then combined with the amplitude radius,
// the amplitude value and the wavetable peak. An empty result makes the caller decline.
std::optional<double>
AffineCarrier::control_error_bound(const PanelRequest& request,
                                   const ResolvedMixture& components) noexcept {
    const ValidatedControls& controls = *request.controls;
    const auto h = ResolvedMixture::control_error_bound(
        *request.geometry, components, controls.radii[PHASE_CHANNEL].upper,
        controls.radii[POSITION_CHANNEL].upper, controls.radii[FREQUENCY_CHANNEL].upper);
    if (!h) {
        return std::nullopt;
    }
    ValueCache local{};
    // The request's cache is used when there is one; otherwise a local cache serves this call.
    ValueCache& cells = request.amplitude_values != nullptr ? *request.amplitude_values : local;
    const auto a = ValidatedControls::amplitude_value(controls, cells, 0, 0.0, 1.0);
    if (!a) {
        return std::nullopt;
    }
    const auto s = ResolvedMixture::signal_error_bound(
        EXACT_ZERO, controls.radii[AMPLITUDE_CHANNEL], *a,
        request.geometry->wavetable_template().peak_bound, *h, 0.0);
    if (!s.valid) {
        return std::nullopt;
    }
    return s.bound;
}

// Builds the moment table for intervals begin to end - 1 as a sum over harmonics. Each harmonic
// gets one series of eight moments, which is multiplied by a phasor that rotates from interval to
// interval.
AffineCarrier::Harmonics AffineCarrier::harmonic_moments(const WavetableGeometry& geometry,
                                                         double tolerance,
                                                         const AffineTrajectory& trajectory,
                                                         const GatheredComponents& gathered,
                                                         uint64_t begin, uint64_t end,
                                                         PhaseMixtureWork& work) noexcept {
    const Harmonics declined{CarrierOutcome::Tag::Declined, {}, {}};
    const auto fail = [&] {
        return Harmonics{CarrierOutcome::Tag::Failed,
                         {},
                         {PhaseMixtureFailure::WorkBudgetExceeded, begin, 0.0, 1.0, work}};
    };
    const Enclosure level = amplitude::absolute(Enclosure::point(trajectory.level));
    const double peak = geometry.wavetable_template().peak_bound;
    // A zero level or peak gives exactly 0 without going through the multiplication.
    const double d = level.is_exact_zero() || peak == 0.0
                         ? 0.0
                         : Enclosure::mul(level, Enclosure::point(peak)).upper;
    if (!std::isfinite(d)) {
        return declined;
    }
    const double scale = std::max(d, 1.0);
    // The series tolerance is a sixteenth of the request's, divided by the signal size but never
    // by less than 1. With tolerance 0.001, level 0.5 and peak 8 the size is 4 and eps about
    // 0.0000156.
    const double eps =
        Enclosure::div(Enclosure::scale(Enclosure::point(tolerance), 0.0625), {scale, scale}).lower;
    // A subnormal, zero or non-finite eps declines here; the second test is needed because a
    // negative number can be normal.
    if (!std::isnormal(eps) || !(eps > 0.0)) {
        return declined;
    }
    const Enclosure two_pi = Enclosure::scale(Enclosure::pi(), 2.0);
    const double t = trajectory.step;
    // The step spans 32 intervals, so this is the phase advance per interval in turns, and w is
    // the same in radians. A step of 0.5 gives 1/64 turn, and harmonic 3 then advances 3/64.
    const Enclosure t32 = t == 0.0 ? EXACT_ZERO : Enclosure::div(Enclosure::point(t), {32.0, 32.0});
    const Enclosure w = Enclosure::mul_zero_exact(two_pi, t32);
    if (!w.is_finite()) {
        return declined;
    }
    // The loop runs to the longest spectrum; shorter ones drop out once k passes their size.
    uint64_t harmonics = 0;
    for (uint64_t i = 0; i < gathered.count; ++i) {
        harmonics = std::max(harmonics, gathered.components[i].spectrum->harmonic_count());
    }

    Harmonics out;
    for (uint64_t k = 1; k <= harmonics; ++k) {
        // The components' coefficients are merged before any series work, so a harmonic costs one
        // series however many components share it.
        Enclosure re = EXACT_ZERO;
        Enclosure im = EXACT_ZERO;
        for (uint64_t i = 0; i < gathered.count; ++i) {
            const auto& component = gathered.components[i];
            const auto coefficients = component.spectrum->harmonics();
            if (k > coefficients.size()) {
                continue;
            }
            // Harmonic 1 is stored at index 0.
            const auto& a = coefficients[k - 1];
            re = Enclosure::add_zero_exact(
                re, Enclosure::mul_zero_exact(component.weight, Enclosure::point(a.re)));
            im = Enclosure::add_zero_exact(
                im, Enclosure::mul_zero_exact(component.weight, Enclosure::point(a.im)));
        }
        if (!re.is_finite() || !im.is_finite()) {
            return declined;
        }
        // A harmonic that cancels or is absent is skipped before it is charged.
        if (re.is_exact_zero() && im.is_exact_zero()) {
            continue;
        }
        if (!PhaseMixtureWork::add(work.affine_harmonics, 1)) {
            return fail();
        }
        const auto kd = static_cast<double>(k);
        const Enclosure omega = Enclosure::scale(w, kd);
        // The series depends on the advance per interval and eps, not on the interval, so one
        // result serves all the rows of this harmonic.
        const auto series = dsp_core::periodic::subdivision_search(omega.lower, omega.upper, eps);
        // The levels are charged before the result is examined, so an unsuccessful search still
        // counts as work.
        if (!PhaseMixtureWork::add(work.affine_series_terms, series.levels)) {
            return fail();
        }
        if (series.found != 1) {
            return declined;
        }
        auto ball = phasor_ball(Enclosure::scale(trajectory.start, kd));
        const auto step = phasor_ball(Enclosure::scale(t32, kd));
        if (!ball || !step) {
            return declined;
        }
        // The phasor is reached by repeated rotation, so the loop starts at 0 even when begin is
        // larger. With begin 30 and end 32 the first 30 passes just advance it, and rows 30 and 31
        // get the same phasors as in a full run.
        for (uint64_t j = 0; j < end; ++j) {
            if (!std::isfinite(ball->r) || !(ball->r >= 0.0)) {
                return declined;
            }
            const Enclosure spread{-ball->r, ball->r};
            // Widening by the radius can pass 1, but a cosine or sine cannot, so clamping tightens
            // the enclosure without losing the true value.
            const Enclosure cj = Enclosure::clamp_to(
                Enclosure::add_zero_exact(Enclosure::point(ball->c), spread), {-1.0, 1.0});
            const Enclosure sj = Enclosure::clamp_to(
                Enclosure::add_zero_exact(Enclosure::point(ball->s), spread), {-1.0, 1.0});
            if (!cj.is_finite() || !sj.is_finite()) {
                return declined;
            }
            if (j >= begin) {
                // Complex product of the merged coefficient and the phasor for this interval.
                const Enclosure a_re = sub_zero_exact(Enclosure::mul_zero_exact(re, cj),
                                                      Enclosure::mul_zero_exact(im, sj));
                const Enclosure a_im = Enclosure::add_zero_exact(Enclosure::mul_zero_exact(re, sj),
                                                                 Enclosure::mul_zero_exact(im, cj));
                for (std::size_t m = 0; m < 8; ++m) {
                    const auto& moment = series.moments[m];
                    const Enclosure term =
                        sub_zero_exact(Enclosure::mul_zero_exact(a_re, moment.re),
                                       Enclosure::mul_zero_exact(a_im, moment.im));
                    // Twice the real part equals the harmonic plus its complex conjugate, which is
                    // what a real signal contains.
                    out.table[j][m] = Enclosure::add_zero_exact(
                        out.table[j][m], Enclosure::mul_zero_exact({2.0, 2.0}, term));
                    if (!out.table[j][m].is_finite()) {
                        return declined;
                    }
                }
            }
            // No rotation follows the last interval, since a failure in an unused phasor would
            // decline the whole range.
            if (j + 1 < end) {
                ball = rotate(*ball, *step);
                if (!ball) {
                    return declined;
                }
            }
        }
    }
    return out;
}

// Pads each interval's moments by the control error and accepts the range just when every radius
// is within tolerance. One wide or non-finite moment declines all the intervals, so no partly
// admitted range is returned.
CarrierOutcome AffineCarrier::admit_moments(double tolerance, const HarmonicTable& table,
                                            uint64_t begin, uint64_t end, Enclosure pad,
                                            PhaseMixtureWork& work) noexcept {
    CarrierOutcome outcome{CarrierOutcome::Tag::Integrated, {}, {}};
    for (uint64_t i = begin; i < end; ++i) {
        const MomentEnclosures padded = IntervalMoments::pad(table[i], pad);
        for (const Enclosure& x : padded) {
            if (!x.is_finite()) {
                return CarrierOutcome::declined();
            }
        }
        const MomentValues radii = IntervalMoments::radii_of(padded);
        for (const double r : radii) {
            // Written as a negated comparison so that a NaN tolerance declines too.
            if (!std::isfinite(r) || !(r <= tolerance)) {
                return CarrierOutcome::declined();
            }
        }
        const auto midpoints =
            IntervalMoments::finite_midpoints(IntervalMoments::midpoints_of(padded));
        if (!midpoints) {
            return CarrierOutcome::declined();
        }
        // Results sit at their absolute interval index, so entries outside begin to end - 1 are
        // not written here.
        outcome.result.intervals[i] = {padded, *midpoints, radii, 1};
    }
    if (!PhaseMixtureWork::add(work.affine_admitted_intervals, end - begin)) {
        return CarrierOutcome::failed(PhaseMixtureFailure::WorkBudgetExceeded, begin, work);
    }
    outcome.result.candidate_panels = work.candidate_panels;
    return outcome;
}

// Reduces a trajectory to a start phase, a step and constant controls, or gives nothing if it does
// not have that form.
std::optional<AffineTrajectory>
AffineCarrier::affine_trajectory(const PhaseTrajectory& trajectory) noexcept {
    if (trajectory.uniform != 1 || !std::isfinite(trajectory.increment)) {
        return std::nullopt;
    }
    const TrajectoryKnot& first = trajectory.knots[0];
    for (const TrajectoryKnot& knot : trajectory.knots) {
        for (uint64_t c = 0; c < TRAJECTORY_COLUMNS; ++c) {
            if (!std::isfinite(trajectory_column(knot, c))) {
                return std::nullopt;
            }
        }
        // The phase column is left out of this comparison because it is expected to move; the
        // uniform flag and the increment describe its motion.
        if (knot.phase_modulation != first.phase_modulation || knot.level != first.level ||
            knot.position != first.position || knot.frequency != first.frequency) {
            return std::nullopt;
        }
    }
    const double pm = first.phase_modulation;
    // Phase modulation is in radians and phase in turns, hence the division by two pi. A
    // modulation of about 3.14159 adds about half a turn.
    const Enclosure start = Enclosure::add_zero_exact(
        Enclosure::point(trajectory.knots[9].phase),
        pm == 0.0 ? EXACT_ZERO : Enclosure::div(Enclosure::point(pm), Enclosure::point(TWO_PI)));
    if (!start.is_finite()) {
        return std::nullopt;
    }
    return AffineTrajectory{start, trajectory.increment, first.level, first.position,
                            first.frequency};
}

// The range must be non-empty and end at 32 or below. Declines up to the audible test leave the
// work counters unchanged; after that point intervals and components are charged.
CarrierOutcome AffineCarrier::integrate(const PanelRequest& request,
                                        const PhaseTrajectory& trajectory, uint64_t begin,
                                        uint64_t end, PhaseMixtureWork& work) noexcept {
    if (!(begin < end) || end > 32) {
        return CarrierOutcome::failed(PhaseMixtureFailure::InvalidInterval, begin, work);
    }
    if (!MixtureBudget::tolerance_shares(request.budget)) {
        return CarrierOutcome::declined();
    }
    const auto found = affine_trajectory(trajectory);
    if (!found) {
        return CarrierOutcome::declined();
    }
    const AffineTrajectory& affine = *found;

    const WavetableGeometry& geometry = *request.geometry;
    const auto components = ResolvedMixture::resolve(
        geometry, Enclosure::point(affine.position), Enclosure::point(affine.frequency),
        Enclosure::point(affine.frequency), affine.position, affine.frequency);
    if (!components || components->count == 0) {
        return CarrierOutcome::declined();
    }
    bool audible = false;
    for (const auto& term : components->valid_terms()) {
        for (const auto* weight : {&term.frame_weight, &term.mip_weight}) {
            // The method needs weights that stay constant over the range, so a nonzero slope
            // declines; gathering later uses just the offsets.
            if (!weight->slope.is_exact_zero() || !weight->offset.is_finite()) {
                return CarrierOutcome::declined();
            }
        }
        audible =
            audible || spectrum_of(geometry, term.mip, term.frame).derivative_bounds()[0] != 0.0;
    }
    if (!audible) {
        return CarrierOutcome::declined();
    }
    if (!PhaseMixtureWork::add(work.affine_attempts, 1)) {
        return CarrierOutcome::failed(PhaseMixtureFailure::WorkBudgetExceeded, begin, work);
    }
    for (uint64_t i = begin; i < end; ++i) {
        // The budget is tested before each interval is charged. With 30 panels used out of 40 and
        // begin 0, intervals 0 to 9 pass and the failure names interval 10.
        if (work.candidate_panels >= request.budget.candidate_panel_budget ||
            !PhaseMixtureWork::add(work.candidate_panels, 1) ||
            !PhaseMixtureWork::add(work.stable_panels, 1)) {
            return CarrierOutcome::failed(PhaseMixtureFailure::WorkBudgetExceeded, i, work);
        }
    }
    const Gathered gathered = gather_components(geometry, request.budget.component_budget,
                                                affine.level, *components, begin, work);
    if (gathered.tag == CarrierOutcome::Tag::Failed) {
        return {CarrierOutcome::Tag::Failed, {}, gathered.error};
    }
    if (gathered.tag == CarrierOutcome::Tag::Declined) {
        return CarrierOutcome::declined();
    }
    const auto s = control_error_bound(request, *components);
    if (!s) {
        return CarrierOutcome::declined();
    }
    // The reader is tried first, and both its success and its failure are final. A decline alone
    // leads on to the harmonic sum.
    const CarrierOutcome read =
        AffineReader::integrate(request, affine, *components, begin, end, *s, work);
    if (read.tag != CarrierOutcome::Tag::Declined) {
        return read;
    }
    // The pad is an eighth of the control error bound, taken at the upper end. A bound of 0.08
    // pads each moment by about 0.01 on both sides, and a zero bound gives a zero pad.
    const double b = *s == 0.0 ? 0.0 : Enclosure::mul(Enclosure::point(*s), {0.125, 0.125}).upper;
    if (!std::isfinite(b) || !(b >= 0.0)) {
        return CarrierOutcome::declined();
    }
    const Harmonics table = harmonic_moments(geometry, request.budget.tolerance, affine,
                                             gathered.gathered, begin, end, work);
    if (table.tag == CarrierOutcome::Tag::Failed) {
        return {CarrierOutcome::Tag::Failed, {}, table.error};
    }
    if (table.tag == CarrierOutcome::Tag::Declined) {
        return CarrierOutcome::declined();
    }
    return admit_moments(request.budget.tolerance, table.table, begin, end, {-b, b}, work);
}

} // namespace synth_core::phase_reconstruction
