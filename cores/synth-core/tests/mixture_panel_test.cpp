/*
 * Tests panel::integrate_interval, which encloses eight moments over one of a frame's 32
 * intervals. A panel takes the stable route or a boundary route that charges its hull to a limited
 * ledger; a refused hull leads to bisection until a budget or the depth limit ends the call with
 * an error. make_frame builds knots and controls, scratch_for sets the phase anchor that must
 * match them, and check_frame compares the enclosures with long-double integrals taken straight
 * from the knots. The work record is shared by successive calls, so its limits apply to running
 * totals.
 */
#include "synth_core/proven/phase_reconstruction/integration/mass/weights.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/panel.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/testing/moment_reference.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "dsp_core/cpu_features.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include "signal_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace mixture_panel_test {

using namespace synth_core::phase_reconstruction;
using synth_core::wavetable::reconstruction::MipBand;
using synth_core::wavetable::reconstruction::MipGeometryRequest;
using synth_core::wavetable::reconstruction::MipHarmonics;
using synth_core::wavetable::reconstruction::WavetableGeometry;
using synth_core::wavetable::reconstruction::WavetableTemplate;

namespace {

using synth_core::testing::bind_geometry;
using synth_core::testing::two_mip_template;

using signal_test_support::contains;

constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double RATE = 48000.0 * 32.0;
// Converts the modulation column from radians to turns, the unit of the phase column.
constexpr long double TAU = 6.283185307179586476925286766559005768L;
// Tolerance 3.75e-07, a quarter of it for boundary hulls, at most 64 boundary panels and depth 32.
// The mode is fixed at 0 here, so a test that wants the other mode has to set it.
constexpr MixtureBudget BUDGET{3.75e-07, 0.25, 16384, 81920, 64, 32, 0};

using Frame = synth_core::testing::ControlsFrame;

// Describes a frame by its values at knot 9 and how they change with x, the distance from that
// knot in frames. The defaults give a steady tone at full level, so a test names just the
// properties it cares about.
struct FrameShape {
    double increment = 0.01; // turns per frame
    double bend = 0.0;       // increment change per frame
    double depth = 0.0;      // phase modulation, radians
    double level = 1.0;
    double level_slope = 0.0;
    double position = 0.3;
    double position_slope = 0.0;
    double frequency = 300.0;
    double frequency_slope = 0.0;
    double start = 0.3;
    bool uniform = false; // the knots' phases advance by exactly `increment`
};

// Samples the shape at x = -9 to 10 and builds the controls from those knots. A failed build is
// recorded as a test failure, but the frame is still returned.
std::unique_ptr<Frame> make_frame(const FrameShape& shape) {
    auto frame = std::make_unique<Frame>();
    for (std::size_t j = 0; j < 20; ++j) {
        const double x = static_cast<double>(j) - 9.0;
        frame->trajectory.knots[j] = {
            shape.start + shape.increment * x + shape.bend * x * x,
            shape.depth * std::sin(0.4 * x + 1.0), shape.level + shape.level_slope * x,
            shape.position + shape.position_slope * x, shape.frequency + shape.frequency_slope * x};
    }
    // The flag is a promise about the knots, not something computed from them: the caller must
    // pick a shape with no bend or modulation whose start and increment add up without rounding.
    if (shape.uniform) {
        frame->trajectory.uniform = 1;
        frame->trajectory.increment = shape.increment;
    }
    EXPECT_TRUE(frame->build());
    return frame;
}

// The knots' Lagrange interpolant in column c at frame position t (knot 9 at 0).
long double lagrange(const PhaseTrajectory& trajectory, uint64_t c, long double t) {
    long double sum = 0.0L;
    // Each basis polynomial is 1 at its own knot and 0 at the other 19, so t = 0 returns knot 9
    // and t = 1 returns knot 10. Positions between them use all 20 knots.
    for (int j = 0; j < 20; ++j) {
        long double basis = 1.0L;
        for (int i = 0; i < 20; ++i) {
            if (i != j) {
                basis *= (t - (i - 9)) / static_cast<long double>(j - i);
            }
        }
        sum += basis * trajectory_column(trajectory.knots[j], c);
    }
    return sum;
}

// The moments of interval a by the long-double reference: the signal from the interpolated
// knots and the frame- and mip-weighted harmonic waveforms.
synth_core::testing::MomentReference
reference_moments(const synth_core::testing::MixtureReference& mixture,
                  const PhaseTrajectory& trajectory, uint64_t a) {
    // Whole turns are removed in long double before the phase is narrowed, so the double keeps its
    // digits for the fraction. That matters for deep modulation: 200 radians is already about 31.8
    // turns.
    const auto f = [&](long double t) {
        const long double phase = lagrange(trajectory, 0, t) + lagrange(trajectory, 1, t) / TAU;
        const double reduced = static_cast<double>(phase - std::floor(phase));
        return lagrange(trajectory, 2, t) *
               mixture.value(reduced, static_cast<double>(lagrange(trajectory, 3, t)),
                             static_cast<double>(lagrange(trajectory, 4, t)));
    };
    // Interval a runs from a/32 to (a + 1)/32 of the frame, so interval 5 is 0.15625 to 0.1875 and
    // interval 31 ends at 1.
    return synth_core::testing::interval_moments(f, a / 32.0L, (a + 1) / 32.0L, 4);
}

PanelRequest request_for(const WavetableGeometry& geometry, const ValidatedControls& controls,
                         MixtureBudget budget = BUDGET) {
    // The request holds addresses, so the geometry and the controls must outlive it.
    return {&geometry, &controls, nullptr, budget};
}

// The anchor is the phase in turns at mid-frame, given as an enclosure of zero width; the default
// shape yields 0.3 + 0.01 * 0.5 = 0.305. It depends on the trajectory alone, so one scratch serves
// all intervals of a frame but must not be carried over to another frame.
std::unique_ptr<MixtureScratch> scratch_for(const Frame& frame) {
    auto scratch = std::make_unique<MixtureScratch>();
    scratch->anchor_present = 1;
    const double mid = static_cast<double>(lagrange(frame.trajectory, 0, 0.5L) +
                                           lagrange(frame.trajectory, 1, 0.5L) / TAU);
    scratch->anchor = {mid, mid};
    return scratch;
}

// The controls with the frequency error made unusable: every panel takes the boundary route.
ValidatedControls boundary_only(const ValidatedControls& controls) {
    // Changing a copy leaves the frame's own view fit for the stable route, so a test can run both
    // routes on the same frame.
    ValidatedControls copy = controls;
    copy.radii[FREQUENCY_CHANNEL] = {NAN_VALUE, NAN_VALUE};
    return copy;
}

} // namespace

TEST(MixturePanel, StackLedgerAndHelpers) {
    // The first bisection: [0, 0.5] on top, [0.5, 1] below it, both one level deeper.
    panel::PanelStack stack;
    ASSERT_TRUE(stack.bisect());
    EXPECT_EQ(stack.live, 2u);
    // With the left half on top, panels are worked through from left to right. The failure tests
    // below rely on this when they expect a particular begin and end.
    EXPECT_EQ(stack.top(), (panel::PendingPanel{0.0, 0.5, 1}));
    EXPECT_EQ(stack.entries[0], (panel::PendingPanel{0.5, 1.0, 1}));
    // No midpoint strictly inside: refused, nothing changed.
    panel::PanelStack tiny;
    // Between two neighbouring doubles the midpoint rounds to one of the ends, which would give an
    // empty half and a copy of the same panel.
    tiny.entries[0] = {1.0, std::nextafter(1.0, 2.0), 0};
    EXPECT_FALSE(tiny.bisect());
    EXPECT_EQ(tiny.live, 1u);

    // The ledger: a channel over the per-panel share is refused with room in the total; the
    // limit and non-finite bounds refuse too.
    panel::BoundaryLedger ledger{{}, 1e-6, 1e-8, 0, 2};
    // The total is 1e-6, the share per panel 1e-8, and two panels may be admitted. A hull is
    // charged by its radius: width 1e-9 costs 5e-10 in each channel.
    MomentEnclosures hull{};
    hull.fill({0.5, 0.5 + 1e-9});
    EXPECT_TRUE(ledger.admit(hull));
    EXPECT_EQ(ledger.admitted, 1u);
    EXPECT_GE(ledger.charged[3], 5e-10);
    // Width 4e-8 means radius 2e-8, twice the share, although the total of 1e-6 is hardly touched.
    // One such channel is enough to refuse the whole hull.
    hull[5] = {0.5, 0.5 + 4e-8};
    EXPECT_FALSE(ledger.admit(hull));
    hull[5] = {0.5, INFINITY};
    EXPECT_FALSE(ledger.admit(hull));
    // The refusals above must have charged and counted nothing, so with channel 5 narrow again
    // this hull becomes the second admitted one.
    hull[5] = hull[4];
    EXPECT_TRUE(ledger.admit(hull));
    EXPECT_FALSE(ledger.admit(hull)); // the limit
    EXPECT_EQ(ledger.admitted, 2u);
    // The reverse case: radius 2e-9 is well within the share of 1e-8 but exceeds the total of
    // 1e-9.
    panel::BoundaryLedger full{{}, 1e-9, 1e-8, 0, 64};
    hull.fill({0.5, 0.5 + 4e-9});
    EXPECT_FALSE(full.admit(hull)); // over the total

    // Budgets and carrier errors: outward, +inf for a NaN error.
    const auto whole = mass::panel_weights(0.0, 1.0);
    // A budget is rounded down, so it ends just below 1e-7 and can't promise more than there is. A
    // NaN weight gives minus infinity, a budget that no error can meet.
    EXPECT_LT(panel::stable_channel_budget(whole[0], 1e-7), 1e-7);
    EXPECT_GT(panel::stable_channel_budget(whole[0], 1e-7), 0.99999999e-7);
    EXPECT_EQ(panel::stable_channel_budget({NAN_VALUE, NAN_VALUE}, 1e-7), -INFINITY);
    const auto s = panel::carrier_channel_errors(whole, 1e-6);
    // Errors are rounded up instead. Even an error of exactly zero becomes 5e-324, the smallest
    // positive double, so the result is never taken as exact.
    EXPECT_GT(s[2], 0.125e-6);
    EXPECT_EQ(panel::carrier_channel_errors(whole, 0.0)[0], 5e-324);
    EXPECT_EQ(panel::carrier_channel_errors(whole, NAN_VALUE)[7], INFINITY);

    // Windows: a bad interval or panel gives none.
    const auto frame = make_frame({});
    // Intervals are numbered 0 to 31, so 31 is the last that gives a window and 32 is refused. A
    // panel whose end lies before its begin, or is NaN, is refused as well.
    EXPECT_TRUE(panel::frequency_position_window(frame->view, 31, 0.0, 1.0));
    EXPECT_FALSE(panel::frequency_position_window(frame->view, 32, 0.0, 1.0));
    EXPECT_FALSE(panel::frequency_position_window(frame->view, 0, 0.6, 0.5));
    EXPECT_FALSE(panel::amplitude_window(frame->view, 0, 0.0, NAN_VALUE));
    const auto y = panel::amplitude_window(frame->view, 3, 0.0, 1.0);
    ASSERT_TRUE(y);
    // The default shape has level 1 at every knot, so the window must contain exactly 1.
    EXPECT_TRUE(contains(*y, 1.0L));

    // The lazy values are built once each; the plan cache reads the context's phase.
    panel::PanelContext slot;
    const auto masses = mass::panel_weights(0.25, 0.5);
    const AmplitudeContext* context =
        panel::build_amplitude_context(slot, frame->view, 2, 0.25, 0.5, masses, false);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(slot.state, panel::PanelContext::State::Built);
    auto& plans = panel::create_phase_plan_cache(slot);
    // The plan cache refers to the phase polynomials inside the slot instead of holding its own
    // copy, so the context has to be built first and the slot must outlive the cache.
    EXPECT_EQ(plans.phase.data(), context->polynomials[PHASE_CHANNEL].data());
    EXPECT_DEATH(panel::build_amplitude_context(slot, frame->view, 2, 0.25, 0.5, masses, false),
                 "reentrant init");
    EXPECT_DEATH(panel::create_phase_plan_cache(slot), "reentrant init");
    panel::PanelContext failed;
    // Interval 40 is out of range. The slot records the failure as a state of its own, distinct
    // from Built.
    EXPECT_EQ(panel::build_amplitude_context(failed, frame->view, 40, 0.25, 0.5, masses, false),
              nullptr);
    EXPECT_EQ(failed.state, panel::PanelContext::State::Failed);
}

TEST(MixturePanel, RoutesFailuresAndCounters) {
    const WavetableGeometry geometry = bind_geometry(two_mip_template());
    const auto frame = make_frame({.increment = 0.004, .position = 0.25, .frequency = 300.0});
    using Failure = PhaseMixtureFailure;
    // Each run gets a fresh scratch, so the work record is the one thing that carries over between
    // runs. A separate trajectory can be passed to make the knots disagree with the controls.
    const auto run = [&](const ValidatedControls& controls, MixtureBudget budget,
                         PhaseMixtureWork& work, uint64_t a = 5,
                         const PhaseTrajectory* trajectory = nullptr) {
        auto scratch = scratch_for(*frame);
        return panel::integrate_interval(request_for(geometry, controls, budget),
                                         trajectory ? *trajectory : frame->trajectory, a, work,
                                         *scratch);
    };

    // A slow, steady interval: the stable route accepts it whole.
    {
        PhaseMixtureWork work;
        const auto result = run(frame->view, BUDGET, work);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->panels, 1u);
        EXPECT_EQ(work.candidate_panels, 1u);
        EXPECT_EQ(work.stable_panels, 1u);
        EXPECT_EQ(work.boundary_panels, 0u);
        EXPECT_EQ(work.component_attempts, 2u); // frames 0 and 1 of mip 0, position 0.25
    }

    // Set-up refusals leave the work untouched.
    for (const MixtureBudget& bad : {MixtureBudget{3.75e-7, 0.25, 16384, 81920, 0, 32, 0},
                                     MixtureBudget{0.0, 0.25, 16384, 81920, 64, 32, 0},
                                     MixtureBudget{3.75e-7, 0.0, 16384, 81920, 64, 32, 0},
                                     MixtureBudget{3.75e-7, 1.0, 16384, 81920, 64, 32, 0}}) {
        // One setting is unusable in each budget: no boundary panels, tolerance 0, boundary
        // fraction 0 and boundary fraction 1. The fraction must lie strictly between 0 and 1 so
        // that both routes get a part of the tolerance.
        PhaseMixtureWork work;
        const auto result = run(frame->view, bad, work);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (PhaseMixtureIntegrationError{Failure::AccuracyNotMet, 5, 0.0,
                                                                1.0, PhaseMixtureWork{}}));
        EXPECT_EQ(work, PhaseMixtureWork{});
    }

    // The candidate budget already reached: the first panel fails, nothing counted.
    {
        PhaseMixtureWork work;
        // The limit holds for the running total in the record, not for one call: 7 panels counted
        // earlier use up a budget of 7 before this interval starts.
        work.candidate_panels = 7;
        MixtureBudget budget = BUDGET;
        budget.candidate_panel_budget = 7;
        const auto result = run(frame->view, budget, work);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().failure, Failure::WorkBudgetExceeded);
        EXPECT_EQ(result.error().begin, 0.0);
        EXPECT_EQ(result.error().end, 1.0);
        PhaseMixtureWork expected;
        expected.candidate_panels = 7;
        EXPECT_EQ(work, expected);
        EXPECT_EQ(result.error().work, expected);
    }

    // The component budget on the stable route and on the boundary route.
    const ValidatedControls hulls_only = boundary_only(frame->view);
    for (const ValidatedControls* controls :
         {static_cast<const ValidatedControls*>(&frame->view), &hulls_only}) {
        PhaseMixtureWork work;
        MixtureBudget budget = BUDGET;
        // Component attempts and hull calls draw on the same budget, so 0 stops either route at
        // its first step.
        budget.component_budget = 0;
        const auto result = run(*controls, budget, work);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().failure, Failure::ComponentBudgetExceeded);
        EXPECT_EQ(result.error().begin, 0.0);
        EXPECT_EQ(result.error().end, 1.0);
        EXPECT_EQ(result.error().work, work);
        // A boundary panel is counted before its hull is paid for, so it shows up even though the
        // hull was refused. On the stable route the failure ends the call at once, without falling
        // back to the boundary route.
        EXPECT_EQ(work.boundary_panels, controls == &hulls_only ? 1u : 0u);
    }

    // Depth limit 0 on the boundary route: no finite hull, a hull over its share, or a hull
    // refused by a full ledger.
    {
        PhaseTrajectory broken = frame->trajectory;
        // The controls still come from the unbroken frame, so the NaN is first met when the hull
        // is taken from the knots.
        broken.knots[4].level = NAN_VALUE;
        MixtureBudget budget = BUDGET;
        // With no bisection allowed, the first refusal of the whole panel becomes the final error.
        budget.depth_limit = 0;
        PhaseMixtureWork work;
        const auto nonfinite = run(hulls_only, budget, work, 5, &broken);
        ASSERT_FALSE(nonfinite);
        EXPECT_EQ(nonfinite.error().failure, Failure::NonfiniteEnclosure);
        EXPECT_EQ(work.reader_hull_calls, 1u);
        const auto refused = run(hulls_only, budget, work);
        ASSERT_FALSE(refused);
        // With finite knots the same panel does get a hull, but one too wide for its share, so the
        // error changes from NonfiniteEnclosure to DepthLimit.
        EXPECT_EQ(refused.error().failure, Failure::DepthLimit);
        // A tolerance the hulls of halves fit, with room for one boundary panel only.
        budget = {1e-1, 0.5, 16384, 81920, 1, 1, 0};
        const auto full = run(hulls_only, budget, work);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().failure, Failure::BoundaryBudgetExceeded);
        // At depth 1 the left half is taken first and uses the single place in the ledger, so it
        // is the right half, 0.5 to 1, that fails.
        EXPECT_EQ(full.error().begin, 0.5);
        EXPECT_EQ(full.error().end, 1.0);
    }

    // The final check holds the sum to T itself: a hull that fits the boundary share can
    // still end wider than T once the sum's outward step is added.
    {
        // A standing phase at a level of 1 with no modulation. 0.375 is exact in binary and all
        // knots are equal, so the uniform flag holds exactly.
        const auto steady = make_frame({.increment = 0.0, .start = 0.375, .uniform = true});
        const ValidatedControls steady_hulls = boundary_only(steady->view);
        const auto hull_run = [&](MixtureBudget budget, PhaseMixtureWork& work) {
            auto scratch = scratch_for(*steady);
            return panel::integrate_interval(request_for(geometry, steady_hulls, budget),
                                             steady->trajectory, 7, work, *scratch);
        };
        PhaseMixtureWork work;
        // A wide tolerance at depth 0 admits one hull over the whole interval; its largest final
        // radius then serves to place the tight tolerance.
        const auto wide = hull_run({1e-3, 0.5, 16384, 81920, 64, 0, 0}, work);
        ASSERT_TRUE(wide) << wide.error();
        const double widest = *std::max_element(wide->radii.begin(), wide->radii.end());
        const auto tight = hull_run(
            {widest * (1.0 - 1e-9), 1.0 - std::ldexp(1.0, -40), 16384, 81920, 1, 0, 0}, work);
        // The tolerance is now one part in 1e9 below the radius measured above, and the boundary
        // share is smaller still by a factor of 1 - 2^-40, about 9e-13. The bare hull fits under
        // both, but the summed radius equals the measured one and exceeds T.
        ASSERT_FALSE(tight);
        EXPECT_EQ(tight.error().failure, Failure::AccuracyNotMet);
        EXPECT_EQ(tight.error().begin, 0.0);
        EXPECT_EQ(tight.error().end, 1.0);
        // One hull from each run, as both share the record. The second was admitted and still
        // failed, so the error comes from the final check and not from the ledger.
        EXPECT_EQ(work.boundary_admitted_panels, 2u);
    }

    // A configured depth above the stack's reach runs as 52: a hull refused all the way down
    // fails at depth 52 (the leftmost panel then 2^-52 wide) instead of overflowing.
    {
        MixtureBudget budget = BUDGET;
        budget.depth_limit = 60;
        budget.candidate_panel_budget = 1000;
        // No hull can meet 1e-300, so the leftmost panel is halved again and again. The budget of
        // 1000 candidates is high enough not to stop it before the depth does.
        budget.tolerance = 1e-300;
        budget.boundary_fraction = 0.5;
        PhaseMixtureWork work;
        const auto result = run(hulls_only, budget, work);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().failure, Failure::DepthLimit);
        EXPECT_EQ(result.error().begin, 0.0);
        EXPECT_EQ(result.error().end, std::ldexp(1.0, -52));
        // One panel is tried at each depth from 0 to 52, which makes 53; the right halves are
        // still waiting on the stack when the call fails.
        EXPECT_EQ(work.candidate_panels, 53u);
    }
}

TEST(MixturePanel, SilentRowsGetTheCarrierErrorAlone) {
    // Both mips have three frames with no harmonics at all, so the signal is zero whatever the
    // phase does.
    std::vector<MipHarmonics> silent{{1000, {{}, {}, {}}, 0}, {500, {{}, {}, {}}, 0}};
    const WavetableGeometry geometry = bind_geometry(*WavetableTemplate::from_harmonics(silent));
    const auto frame = make_frame({});
    PhaseMixtureWork work;
    auto scratch = scratch_for(*frame);
    const auto result = panel::integrate_interval(request_for(geometry, frame->view),
                                                  frame->trajectory, 9, work, *scratch);
    ASSERT_TRUE(result) << result.error();
    // Silent components are counted as zero components and cost nothing from the component budget.
    EXPECT_EQ(work.component_attempts, 0u);
    EXPECT_GE(work.zero_components, 1u);
    for (const Enclosure& m : result->moments) {
        // The true moments are 0, yet the enclosures must reach strictly past it on both sides:
        // the carrier error is added even when there is nothing to integrate.
        EXPECT_LT(m.lower, 0.0);
        EXPECT_GT(m.upper, 0.0);
        EXPECT_LE(m.upper, BUDGET.tolerance);
    }
}

namespace {

// Sums over all frames of a test. panels and widest come from successful intervals alone, while
// stable, boundary and admitted_hulls also include the work of failed ones.
struct SoundnessTotals {
    int intervals = 0;
    int succeeded = 0;
    uint64_t panels = 0;
    uint64_t stable = 0;
    uint64_t boundary = 0;
    uint64_t admitted_hulls = 0;
    double widest = 0.0;
};

// Integrates every interval of the frame and checks each success against the reference and
// the counters against each other.
void check_frame(const WavetableGeometry& geometry,
                 const synth_core::testing::MixtureReference& ref, const Frame& frame,
                 const ValidatedControls& controls, MixtureBudget budget, SoundnessTotals& totals,
                 const char* label) {
    auto scratch = scratch_for(frame);
    // One record serves all 32 intervals, so budgets apply to the frame as a whole and each
    // interval's own counts are differences from the snapshot taken before it.
    PhaseMixtureWork work;
    for (uint64_t a = 0; a < 32; ++a) {
        const PhaseMixtureWork before = work;
        const auto result = panel::integrate_interval(request_for(geometry, controls, budget),
                                                      frame.trajectory, a, work, *scratch);
        ++totals.intervals;
        const uint32_t candidates = work.candidate_panels - before.candidate_panels;
        EXPECT_EQ(candidates, (work.stable_panels - before.stable_panels) +
                                  (work.boundary_panels - before.boundary_panels))
            << label << " " << a;
        // Widening the first term makes the addition 64 bits wide, so the sum can't wrap and slip
        // under the budget.
        EXPECT_LE(uint64_t{work.component_attempts} + work.reader_hull_calls,
                  budget.component_budget);
        totals.stable += work.stable_panels - before.stable_panels;
        totals.boundary += work.boundary_panels - before.boundary_panels;
        totals.admitted_hulls += work.boundary_admitted_panels - before.boundary_admitted_panels;
        // A failed interval is no test failure here, as giving up is allowed; what must not happen
        // is a success with a wrong enclosure. The callers set how many intervals have to succeed.
        if (!result) {
            EXPECT_EQ(result.error().work, work);
            continue;
        }
        ++totals.succeeded;
        totals.panels += result->panels;
        // An interval's panel count includes the panels that were refused and bisected, not just
        // the pieces that make up the result.
        EXPECT_EQ(result->panels, candidates) << label << " " << a;
        const auto reference = reference_moments(ref, frame.trajectory, a);
        for (std::size_t k = 0; k < 8; ++k) {
            // The reference is a numerical integral with an error of its own, which is passed
            // along so that the comparison can allow for it.
            EXPECT_TRUE(contains(result->moments[k], reference.values[k], reference.error))
                << label << " interval " << a << " moment " << k << " " << result->moments[k]
                << " vs " << static_cast<double>(reference.values[k]);
            EXPECT_LE(result->radii[k], budget.tolerance);
            totals.widest = std::max(totals.widest, result->radii[k]);
        }
    }
}

// Draws depend on order: start and increment first, then those of the chosen case, and the level
// last. An added or moved draw changes every later shape from the same seed.
FrameShape random_shape(std::mt19937_64& random, int trial) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    FrameShape shape;
    shape.start = unit(random);
    shape.increment = 0.002 + 0.2 * unit(random);
    // The kinds repeat every six trials, so ten trials cover each kind at least once.
    switch (trial % 6) {
    case 0: // a glide
        shape.bend = 2e-4 * (unit(random) - 0.5);
        break;
    case 1: // phase modulation
        shape.depth = 3.0 * unit(random);
        break;
    case 2: // moving level and position
        shape.level_slope = 0.02 * (unit(random) - 0.5);
        shape.position = 0.2 + 0.6 * unit(random);
        shape.position_slope = 0.004 * (unit(random) - 0.5);
        break;
    case 3: // a sweep through the crossfade of mip 0 into mip 1
        // Starting between 600 and 800 Hz with a slope of up to 100 Hz per frame either way puts
        // the frames around the band edge at 691.2 Hz.
        shape.frequency = 600.0 + 200.0 * unit(random);
        shape.frequency_slope = 200.0 * (unit(random) - 0.5);
        break;
    case 4: // running backwards
        shape.increment = -shape.increment;
        shape.bend = 1e-4 * (unit(random) - 0.5);
        break;
    default: // all at once
        shape.bend = 1e-4 * (unit(random) - 0.5);
        shape.depth = 0.1 * unit(random);
        shape.level_slope = 0.01 * (unit(random) - 0.5);
        shape.position_slope = 0.002 * (unit(random) - 0.5);
        shape.frequency = 300.0 + 400.0 * unit(random);
        shape.frequency_slope = 10.0 * (unit(random) - 0.5);
        break;
    }
    shape.level = 0.2 + 2.0 * unit(random);
    return shape;
}

} // namespace

TEST(MixturePanel, IntervalsHoldTheReferenceMoments) {
    const WavetableTemplate wavetable = two_mip_template();
    const WavetableGeometry geometry = bind_geometry(wavetable);
    const synth_core::testing::MixtureReference ref(wavetable, RATE);
    // A fixed seed gives the same engine output on each run, so a failing trial can be repeated.
    std::mt19937_64 random(0x130);
    SoundnessTotals totals;
    for (int trial = 0; trial < 10; ++trial) {
        FrameShape shape = random_shape(random, trial);
        if (trial == 8) { // through the band edge at 691.2 Hz, halfway through the frame
            shape = {.increment = 0.014, .frequency = 691.2, .frequency_slope = 20.0};
        } else if (trial == 9) { // deep, fast phase modulation
            // Around knot 9 the modulation moves by about 200 * 0.4 * cos(1) = 43 radians, or 6.9
            // turns, per frame, which far outweighs the increment of 0.3.
            shape = {.increment = 0.3, .depth = 200.0, .level = 0.7, .position = 0.6};
        }
        const auto frame = make_frame(shape);
        MixtureBudget budget = BUDGET;
        // Odd trials use mode 1 where AVX2 is available, so both modes are checked against the
        // same reference. As the kinds repeat every six trials, a given kind always runs with the
        // same parity.
        budget.mode = trial % 2 == 1 && dsp_core::avx2_available() ? 1 : 0;
        check_frame(geometry, ref, *frame, frame->view, budget, totals, "random");
    }
    // The divisor is at least 1, so the summary can still be printed when no interval succeeded.
    std::printf("panel soundness: %d of %d intervals, %.2f panels each, %llu stable, %llu "
                "boundary (%llu admitted), widest radius %.3g\n",
                totals.succeeded, totals.intervals,
                static_cast<double>(totals.panels) / std::max(1, totals.succeeded),
                static_cast<unsigned long long>(totals.stable),
                static_cast<unsigned long long>(totals.boundary),
                static_cast<unsigned long long>(totals.admitted_hulls), totals.widest);
    // Ten trials of 32 intervals make 320, of which at least 288 must succeed; without this limit
    // an integrator that refused everything would pass.
    EXPECT_GE(totals.succeeded, totals.intervals * 9 / 10);
}

// Coarse cells (Ec near 1e-6) on the boundary route: the hull of the cell polynomials is
// padded by Ec, so even a standing phase holds the band-limited waveform's moments.
TEST(MixturePanel, BoundaryHullsHoldTheWaveformWithCoarseCells) {
    const WavetableTemplate wavetable = two_mip_template(32);
    // Guards on the fixture: with a much smaller cell error the padding would go untested, and
    // with a much larger one the tolerance of 1e-4 would be out of reach.
    EXPECT_GT(wavetable.cell_error, 1e-7);
    EXPECT_LT(wavetable.cell_error, 1e-5);
    const WavetableGeometry geometry = bind_geometry(wavetable);
    const synth_core::testing::MixtureReference ref(wavetable, RATE);
    std::mt19937_64 random(0x141);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    SoundnessTotals totals;
    const MixtureBudget budget{1e-4, 0.9, 16384, 81920, 64, 32, 0};
    for (int trial = 0; trial < 8; ++trial) {
        // Dyadic phases, so that the knots advance exactly uniformly.
        FrameShape shape;
        // The start is a multiple of 2^-20 in [0, 1) and the increment is 0 to 63 of the same
        // units, at most about 6e-5 turns per frame. Their sums at x = -9 to 10 are exact in
        // double, as the uniform flag requires.
        shape.start = std::ldexp(std::floor(unit(random) * 0x1p20), -20);
        shape.increment = trial < 4 ? 0.0 : std::ldexp(std::floor(unit(random) * 64.0), -20);
        shape.uniform = true;
        shape.position = unit(random);
        const auto frame = make_frame(shape);
        check_frame(geometry, ref, *frame, boundary_only(frame->view), budget, totals, "coarse");
    }
    std::printf("coarse cells (Ec %.3g): %d of %d intervals by %llu admitted hulls\n",
                wavetable.cell_error, totals.succeeded, totals.intervals,
                static_cast<unsigned long long>(totals.admitted_hulls));
    // Confirms that the NaN radius kept every panel off the stable route, so each success above
    // rests on hulls.
    EXPECT_EQ(totals.stable, 0u);
    // Eight trials give 256 intervals, and at least 128 must succeed. The share is lower than for
    // the random frames because hulls alone have to meet the tolerance.
    EXPECT_GE(totals.succeeded, totals.intervals / 2);
}

TEST(MixturePanel, AllocatesNothing) {
    const WavetableGeometry geometry = bind_geometry(two_mip_template());
    std::mt19937_64 random(0x96);
    // Kind 5 bends, modulates and moves level, position and frequency together, so the call runs
    // with every control changing.
    const auto frame = make_frame(random_shape(random, 5));
    auto scratch = scratch_for(*frame);
    const PanelRequest request = request_for(geometry, frame->view);
    const ValidatedControls hulls_only = boundary_only(frame->view);
    const PanelRequest hull_request = request_for(geometry, hulls_only);
    PhaseMixtureWork work;
    // Counting starts after the frame, scratch and geometry are built, since these allocate on
    // purpose; from here on just the two integrations run.
    base_core::testing::CountAllocations counter;
    const auto stable = panel::integrate_interval(request, frame->trajectory, 3, work, *scratch);
    const auto hulls =
        panel::integrate_interval(hull_request, frame->trajectory, 4, work, *scratch);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_TRUE(stable);
    // The hull run may succeed or fail, so its result is ignored. What counts is that at least one
    // hull was computed while allocations were being counted.
    EXPECT_GT(work.reader_hull_calls, 0u);
    (void)hulls;
}

} // namespace mixture_panel_test
