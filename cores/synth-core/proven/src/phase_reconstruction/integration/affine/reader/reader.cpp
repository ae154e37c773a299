/*
 * Integrates an affine carrier over the intervals from begin up to end and returns moments for all
 * of them or none. It first gathers the weighted components, then checks phase cells, error pads
 * and total reading work for the whole range, and only then computes moments. Each interval is
 * tried with the fast paths and, where that could change the answer, once more without them. A
 * refused counter gives a failed outcome, while input that cannot be enclosed within tolerance
 * gives a declined one.
 */
#include "synth_core/proven/phase_reconstruction/integration/affine/reader/reader.hpp"

#include "synth_core/proven/phase_reconstruction/integration/solve/amplitude.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::phase_reconstruction {

using wavetable::reconstruction::ResolvedMixture;
using wavetable::reconstruction::WavetableGeometry;

namespace {

// The most cells one frame may read.
constexpr uint64_t MAX_FRAME_CELLS = 0x4000;

} // namespace

CarrierOutcome AffineReader::integrate(const PanelRequest& request,
                                       const AffineTrajectory& trajectory,
                                       const ResolvedMixture& mixture, uint64_t begin, uint64_t end,
                                       double s, PhaseMixtureWork& work) noexcept {
    const auto fail = [&](uint64_t interval) {
        return CarrierOutcome::failed(PhaseMixtureFailure::WorkBudgetExceeded, interval, work);
    };
    if (!PhaseMixtureWork::add(work.reader_affine_attempts, 1)) {
        return fail(begin);
    }
    const WavetableGeometry& geometry = *request.geometry;
    const auto& wavetable = geometry.wavetable_template();
    const double tolerance = request.budget.tolerance;

    base_core::check(mixture.count <= 4, "mixture holds more than four components");
    ReaderComponents components{};
    bool prepared_used = false;
    for (uint64_t i = 0; i < mixture.count; ++i) {
        const auto& term = mixture.terms[i];
        const auto* cells = WavetableGeometry::frame_cells(geometry, term.mip, term.frame);
        if (cells == nullptr) {
            return CarrierOutcome::declined();
        }
        // The trajectory level is folded into each weight, so the moments summed later need no
        // further scaling.
        const Enclosure weight = Enclosure::mul_zero_exact(
            Enclosure::mul_zero_exact(Enclosure::point(trajectory.level), term.frame_weight.offset),
            term.mip_weight.offset);
        if (!weight.is_finite()) {
            return CarrierOutcome::declined();
        }
        ReaderComponent component{cells, nullptr, nullptr, weight};
        // Preparations are optional, so both indices are checked before use. The component borrows
        // pointers into the wavetable template, which must outlive this call.
        if (term.mip < wavetable.frame_preparations.size() &&
            term.frame < wavetable.frame_preparations[term.mip].size()) {
            const auto& preparation = wavetable.frame_preparations[term.mip][term.frame];
            component.tree = preparation.moment_tree ? &*preparation.moment_tree : nullptr;
            component.prepared = preparation.cell_moments ? &*preparation.cell_moments : nullptr;
        }
        // A component of zero weight is skipped by interval_moments, so its prepared bounds cannot
        // justify a second attempt.
        prepared_used = prepared_used || (component.prepared != nullptr && !weight.is_exact_zero());
        components[i] = component;
    }

    // The phase cells and pads of every interval, and the frame's reading work, first.
    std::array<ReaderPhaseCell, 32> cells{};
    std::array<double, 32> pads{};
    const Enclosure level = amplitude::absolute(Enclosure::point(trajectory.level));
    uint64_t total = 0;
    for (uint64_t i = begin; i < end; ++i) {
        // The arrays hold 32 entries, so this check must come before the first write.
        base_core::check(i <= 31, "interval index above 31");
        cells[i] = ReaderPhaseCell::at(trajectory, i);
        if (!cells[i].present) {
            return CarrierOutcome::declined();
        }
        // A phase that is off by at most radius moves the waveform by at most the slope bound
        // times radius.
        const Enclosure phase_error = Enclosure::mul_zero_exact(
            Enclosure::point(wavetable.phase_slope_bound), Enclosure::point(cells[i].radius));
        const Enclosure model =
            Enclosure::add_zero_exact(Enclosure::point(wavetable.cell_error), phase_error);
        // The pad is one eighth of |level| * (cell_error + phase_error) + s, rounded upward. With
        // level 1, a model error of 0.004 and s = 0.004 it comes to about 0.001.
        const Enclosure pad = Enclosure::mul_zero_exact(
            {0.125, 0.125}, Enclosure::add_zero_exact(Enclosure::mul_zero_exact(level, model),
                                                      Enclosure::point(s)));
        pads[i] = pad.upper;
        // A pad above tolerance could never be admitted, so the range is declined before any
        // moments are computed.
        if (!std::isfinite(pads[i]) || !(pads[i] >= 0.0) || !(pads[i] <= tolerance)) {
            return CarrierOutcome::declined();
        }
        for (uint64_t c = 0; c < mixture.count; ++c) {
            if (components[c].weight.is_exact_zero()) {
                continue;
            }
            // A span has at most 128 cells, so 32 intervals of 4 components reach 32 * 4 * 128 =
            // 16384, exactly the cap. Raising any of these limits means looking at MAX_FRAME_CELLS
            // too.
            const auto span = ReaderPhaseCell::cell_span(cells[i], components[c].cells->size());
            if (!span || __builtin_add_overflow(total, span->count, &total) ||
                total > MAX_FRAME_CELLS) {
                return CarrierOutcome::declined();
            }
        }
    }

    CarrierOutcome outcome{CarrierOutcome::Tag::Integrated, {}, {}};
    RuleTableCell rules;
    for (uint64_t g = begin; g < end; ++g) {
        // Remembered so that the retry below can tell whether this interval used tree blocks.
        const uint32_t blocks = work.reader_moment_blocks;
        const auto attempt = [&](bool fast_paths) {
            return interval_moments(components, mixture.count, rules, cells[g], request.budget.mode,
                                    work, fast_paths);
        };
        ReaderMoments moments = attempt(true);
        if (moments.tag == ReaderMoments::Tag::Failed) {
            return fail(g);
        }
        std::optional<IntervalMoments> admitted;
        if (moments.tag == ReaderMoments::Tag::Present) {
            admitted = admit_interval(moments.moments, pads[g], tolerance);
        }
        if (!admitted) {
            // A retry makes sense only if the first attempt could have used a fast path. Without
            // tree blocks or prepared bounds it would repeat the same rule integration, so the
            // interval is declined at once.
            if (work.reader_moment_blocks > blocks) {
                if (!PhaseMixtureWork::add(work.reader_moment_fallbacks, 1)) {
                    return fail(g);
                }
            } else if (!prepared_used) {
                return CarrierOutcome::declined();
            }
            // The second attempt charges the same counters again, on top of what the first one
            // spent.
            moments = attempt(false);
            if (moments.tag == ReaderMoments::Tag::Failed) {
                return fail(g);
            }
            if (moments.tag == ReaderMoments::Tag::Absent) {
                return CarrierOutcome::declined();
            }
            admitted = admit_interval(moments.moments, pads[g], tolerance);
            if (!admitted) {
                return CarrierOutcome::declined();
            }
        }
        // Results are stored under the absolute interval index, so entries outside begin to end
        // keep their initial value.
        outcome.result.intervals[g] = *admitted;
    }
    // An empty or reversed range counts as zero intervals and avoids unsigned wraparound.
    const uint64_t n = end > begin ? end - begin : 0;
    if (!PhaseMixtureWork::add(work.affine_admitted_intervals, n) ||
        !PhaseMixtureWork::add(work.reader_affine_admitted_intervals, n)) {
        return fail(begin);
    }
    outcome.result.candidate_panels = work.candidate_panels;
    return outcome;
}

} // namespace synth_core::phase_reconstruction
