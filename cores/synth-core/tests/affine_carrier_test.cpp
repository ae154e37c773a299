/*
 * Checks that a held note, with uniform phase and constant controls, is integrated into moment
 * enclosures that contain a long-double reference, and that the carrier declines, fails and counts
 * work as expected. Tests build the note with held_frame, bind a template to a geometry and go
 * through run_carrier, or call the carrier's stages directly. The carrier prefers the cell reader
 * and falls back to a harmonic series when the reader declines, so the work counters tell which
 * route ran. Those counters are passed in and accumulate, which lets a test start a run right at a
 * limit.
 */
#include "synth_core/proven/phase_reconstruction/integration/affine/carrier.hpp"
#include "synth_core/proven/phase_reconstruction/integration/affine/reader/reader.hpp"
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

namespace affine_carrier_test {

using namespace synth_core::phase_reconstruction;
using synth_core::wavetable::reconstruction::FrameSpectrum;
using synth_core::wavetable::reconstruction::MipBand;
using synth_core::wavetable::reconstruction::MipGeometryRequest;
using synth_core::wavetable::reconstruction::MipHarmonics;
using synth_core::wavetable::reconstruction::PreparedCellMoments;
using synth_core::wavetable::reconstruction::ResolvedMixture;
using synth_core::wavetable::reconstruction::WavetableGeometry;
using synth_core::wavetable::reconstruction::WavetableTemplate;

namespace {

using synth_core::testing::bind_geometry;
using synth_core::testing::two_mip_template;

using signal_test_support::contains;
using signal_test_support::same_bits;
using Tag = CarrierOutcome::Tag;

// 48000 times 32 is 1536000 points per second, 32 being the number of intervals the tests below
// take from one frame.
constexpr double RATE = 48000.0 * 32.0;
// Turns radians into turns. The L suffix matters: without it the constant would be rounded to
// double before reaching long double.
constexpr long double TAU = 6.283185307179586476925286766559005768L;
constexpr MixtureBudget BUDGET{3.75e-07, 0.25, 16384, 81920, 64, 32, 0};

using Frame = synth_core::testing::ControlsFrame;

// A held note: uniform phase from `start` by `step` turns per frame, constant controls.
std::unique_ptr<Frame> held_frame(double start, double step, double pm, double level,
                                  double position, double frequency) {
    auto frame = std::make_unique<Frame>();
    for (std::size_t j = 0; j < 20; ++j) {
        // Knot 9 carries `start` itself; knot 0 lies nine steps before it and knot 19 ten steps
        // after. With start 0.3 and step 0.01 the phases run from 0.21 to 0.40.
        const double x = static_cast<double>(j) - 9.0;
        frame->trajectory.knots[j] = {start + step * x, pm, level, position, frequency};
    }
    // The flag and the increment have to match the knots written above, and both are set before
    // build() is called.
    frame->trajectory.uniform = 1;
    frame->trajectory.increment = step;
    EXPECT_TRUE(frame->build());
    return frame;
}

// Outcome and counters are kept together because the counters also matter when the outcome is
// Declined or Failed.
struct Run {
    CarrierOutcome outcome;
    PhaseMixtureWork work;
};

// Runs one integration over the intervals from `begin` up to but not including `end`. `work` seeds
// the counters, so a test can start with a budget nearly spent, and the updated counters come back
// in the Run. Without `controls` the frame's own view is used. The value cache is new for each
// call, so runs do not influence one another through it.
std::unique_ptr<Run> run_carrier(const WavetableGeometry& geometry, const Frame& frame,
                                 MixtureBudget budget = BUDGET, uint64_t begin = 0,
                                 uint64_t end = 32, PhaseMixtureWork work = {},
                                 const ValidatedControls* controls = nullptr) {
    ValueCache values{};
    const PanelRequest request{&geometry, controls ? controls : &frame.view, &values, budget};
    auto run = std::make_unique<Run>();
    run->work = work;
    run->outcome = AffineCarrier::integrate(request, frame.trajectory, begin, end, run->work);
    return run;
}

// The moments of interval j by the long-double reference of the held note.
synth_core::testing::MomentReference
held_reference(const synth_core::testing::MixtureReference& ref, const AffineTrajectory& held,
               uint64_t j) {
    // A phase modulation makes the start an enclosure with some width, so the reference takes its
    // midpoint. When both ends are equal this is the start itself.
    const long double start = 0.5L * held.start.lower + 0.5L * held.start.upper;
    const auto f = [&](long double u) {
        // A frame's step is spread over 32 intervals, with u running from 0 to 1 inside interval
        // j. For step 0.2, j = 16 and u = 0.5 the phase has moved by 0.2 * 16.5 / 32 = 0.103125
        // turns.
        const long double phase = start + held.step * (j + u) / 32.0L;
        // Subtracting the floor brings the phase back into one turn, for negative steps too, and
        // doing so in long double keeps the rounding to double for last.
        return static_cast<long double>(held.level) *
               ref.value(static_cast<double>(phase - std::floor(phase)), held.position,
                         held.frequency);
    };
    return synth_core::testing::interval_moments(f, 0.0L, 1.0L, 2);
}

} // namespace

TEST(AffineCarrier, RefusalsDeclinesAndCounters) {
    const WavetableGeometry geometry = bind_geometry(two_mip_template());
    const auto frame = held_frame(0.3, 0.01, 0.0, 1.0, 0.25, 300.0);

    // A bad interval range.
    for (const auto& [begin, end] : {std::pair<uint64_t, uint64_t>{5, 5}, {0, 33}}) {
        // The range 5 to 5 is empty and 0 to 33 reaches past the 32 intervals; both must fail, not
        // decline.
        const auto run = run_carrier(geometry, *frame, BUDGET, begin, end);
        ASSERT_EQ(run->outcome.tag, Tag::Failed);
        // The error names `begin` as the interval and holds zeroed work, which shows that the
        // range is checked before anything is counted.
        EXPECT_EQ(run->outcome.error,
                  (PhaseMixtureIntegrationError{PhaseMixtureFailure::InvalidInterval, begin, 0.0,
                                                1.0, PhaseMixtureWork{}}));
    }

    // A level one ulp off in one knot declines with no counter moved.
    {
        auto off = held_frame(0.3, 0.01, 0.0, 1.0, 0.25, 300.0);
        // The next double above 1.0 in a single knot is enough, so constancy is judged by exact
        // equality and not within a tolerance.
        off->trajectory.knots[13].level = std::nextafter(1.0, 2.0);
        const auto run = run_carrier(geometry, *off);
        EXPECT_EQ(run->outcome.tag, Tag::Declined);
        EXPECT_EQ(run->work, PhaseMixtureWork{});
    }

    // Only silent frames decline before counting; a silent frame beside an audible one is
    // counted and left out.
    {
        const WavetableGeometry silent = bind_geometry(two_mip_template(0, true));
        const auto only = held_frame(0.3, 0.01, 0.0, 1.0, 0.5, 300.0); // frame 1 alone
        const auto none = run_carrier(silent, *only);
        EXPECT_EQ(none.get()->outcome.tag, Tag::Declined);
        EXPECT_EQ(none->work.affine_attempts, 0u);
        const auto beside = held_frame(0.3, 0.01, 0.0, 1.0, 0.3, 300.0); // frames 0 and 1
        const auto run = run_carrier(silent, *beside);
        ASSERT_EQ(run->outcome.tag, Tag::Integrated);
        // Of the two frames the silent one goes to zero_components and the audible one to the
        // component attempts, so each is counted once.
        EXPECT_EQ(run->work.zero_components, 1u);
        EXPECT_EQ(run->work.affine_component_attempts, 1u);
    }

    // The candidate budget reached: at interval begin, before any gathering; and part-way.
    {
        MixtureBudget budget = BUDGET;
        // With 10 of 10 panels used, the run starting at interval 4 has nothing left and fails
        // there, with component_attempts still at 0.
        budget.candidate_panel_budget = 10;
        PhaseMixtureWork start;
        start.candidate_panels = 10;
        const auto full = run_carrier(geometry, *frame, budget, 4, 32, start);
        ASSERT_EQ(full->outcome.tag, Tag::Failed);
        EXPECT_EQ(full->outcome.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
        EXPECT_EQ(full->outcome.error.interval_index, 4u);
        EXPECT_EQ(full->work.component_attempts, 0u);
        // Five of the ten panels remain, so intervals 0 to 4 are covered and interval 5 is the
        // first one refused.
        start.candidate_panels = 5;
        const auto partway = run_carrier(geometry, *frame, budget, 0, 32, start);
        EXPECT_EQ(partway->outcome.error.interval_index, 5u);
        PhaseMixtureWork attempts;
        // The attempt counter cannot be raised past its maximum without wrapping to 0, so the run
        // fails at its first interval, 3.
        attempts.affine_attempts = UINT32_MAX;
        const auto attempted = run_carrier(geometry, *frame, BUDGET, 3, 9, attempts);
        EXPECT_EQ(attempted->outcome.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
        EXPECT_EQ(attempted->outcome.error.interval_index, 3u);
    }

    // The component budget spent.
    {
        MixtureBudget budget = BUDGET;
        budget.component_budget = 3;
        PhaseMixtureWork start;
        // Hull calls by the reader draw on the component budget: three already made use up a
        // budget of three.
        start.reader_hull_calls = 3;
        const auto run = run_carrier(geometry, *frame, budget, 0, 32, start);
        ASSERT_EQ(run->outcome.tag, Tag::Failed);
        EXPECT_EQ(run->outcome.error.failure, PhaseMixtureFailure::ComponentBudgetExceeded);
    }

    // A phase modulation of exactly 0 leaves the knot's phase bit for bit.
    {
        const auto held = AffineCarrier::affine_trajectory(frame->trajectory);
        ASSERT_TRUE(held);
        EXPECT_TRUE(same_bits(held->start, {0.3, 0.3}));
        const auto modulated = held_frame(0.3, 0.01, 1.0, 1.0, 0.25, 300.0);
        // The modulation is in radians: 1.0 adds 1 / TAU, about 0.159 turns, and moves the start
        // to about 0.459. That quotient has no exact double, so the enclosure must have a lower
        // end strictly below its upper end.
        const auto shifted = AffineCarrier::affine_trajectory(modulated->trajectory);
        EXPECT_TRUE(contains(shifted->start, 0.3L + 1.0L / TAU));
        EXPECT_LT(shifted->start.lower, shifted->start.upper);
    }

    // A control error that makes the pad exceed the tolerance declines.
    {
        // Works on a copy, leaving the frame's own view as it was. The 1e-4 put in is far above
        // the tolerance of 3.75e-07, and the attempt is still counted because the decline comes
        // after counting.
        ValidatedControls noisy = frame->view;
        noisy.radii[AMPLITUDE_CHANNEL] = {0.0, 1e-4};
        const auto run = run_carrier(geometry, *frame, BUDGET, 0, 32, {}, &noisy);
        EXPECT_EQ(run->outcome.tag, Tag::Declined);
        EXPECT_EQ(run->work.affine_attempts, 1u);
    }

    // Spectra without harmonics: every slot is the pad alone.
    {
        // The gathered component below points at this spectrum, so it has to stay alive until the
        // moments are computed.
        const FrameSpectrum empty{};
        GatheredComponents gathered;
        gathered.components[0] = {&empty, {1.0, 1.0}};
        gathered.count = 1;
        const AffineTrajectory held{{0.3, 0.3}, 0.01, 1.0, 0.0, 300.0};
        PhaseMixtureWork work;
        const auto table =
            AffineCarrier::harmonic_moments(geometry, 1e-6, held, gathered, 0, 32, work);
        ASSERT_EQ(table.tag, Tag::Integrated);
        // With no harmonics the sums are zero, and adding the pad must not widen it: the result
        // has to equal plus or minus 1e-9 to the last bit.
        const auto admitted =
            AffineCarrier::admit_moments(1e-6, table.table, 0, 32, {-1e-9, 1e-9}, work);
        ASSERT_EQ(admitted.tag, Tag::Integrated);
        for (const auto& interval : admitted.result.intervals) {
            for (const Enclosure& m : interval.moments) {
                EXPECT_TRUE(same_bits(m, {-1e-9, 1e-9}));
            }
        }
        EXPECT_EQ(work.affine_harmonics, 0u);
    }
}

TEST(AffineReader, CellsSpansAndRetries) {
    // T = 0: one cell, u from 0 to 1.
    const auto still = ReaderPhaseCell::at({{0.3, 0.3}, 0.0, 1.0, 0.0, 300.0}, 7);
    ASSERT_TRUE(still.present);
    const auto one = ReaderPhaseCell::cell_span(still, 64);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->count, 1u);
    EXPECT_EQ(one->first, 19);
    // Backwards from exactly a cell boundary: the first cell is the one below it.
    const auto back = ReaderPhaseCell::cell_span({true, 0.25, -0.001, 0.0}, 64);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, 15);
    EXPECT_EQ(back->direction, -1);
    EXPECT_EQ(back->count, 1u);
    // The same start going forwards covers 0.05 * 64 = 3.2 cells, from 16 to 19.2, which touches
    // cells 16, 17, 18 and 19.
    const auto forward = ReaderPhaseCell::cell_span({true, 0.25, 0.05, 0.0}, 64);
    EXPECT_EQ(forward->first, 16);
    EXPECT_EQ(forward->count, 4u);
    // Declines: more than 128 cells per sub-step; a cell count not a power of two, or below 8.
    EXPECT_FALSE(ReaderPhaseCell::cell_span({true, 0.25, 129.0 / 64.0, 0.0}, 64));
    EXPECT_TRUE(ReaderPhaseCell::cell_span({true, 0.25, 127.0 / 64.0, 0.0}, 64));
    EXPECT_FALSE(ReaderPhaseCell::cell_span(still, 12));
    EXPECT_FALSE(ReaderPhaseCell::cell_span(still, 4));
    // Local coordinates clamp into [0, 1].
    const auto x = ReaderPhaseCell::local_coordinate(16.5, 2.0, {0.5, 0.5}, 17);
    EXPECT_TRUE(contains(*x, 0.5L));
    EXPECT_FALSE(ReaderPhaseCell::local_coordinate(16.5, INFINITY, {0.5, 0.5}, 17));
    RuleTableCell rules;
    AffineReader::init_rule_table(rules);
    // A rule table may be set up once; a second call on the same cell ends the process.
    // EXPECT_DEATH runs the call in a child process, so this test carries on.
    EXPECT_DEATH(AffineReader::init_rule_table(rules), "reentrant init");

    // With T = 0 the reader reads one piece per component and interval.
    WavetableTemplate plain = two_mip_template(64);
    const WavetableGeometry geometry = bind_geometry(plain);
    const auto frame = held_frame(0.3, 0.0, 0.0, 1.0, 0.25, 300.0);
    {
        const auto run = run_carrier(geometry, *frame);
        ASSERT_EQ(run->outcome.tag, Tag::Integrated);
        // Two components times 32 intervals make 64 pieces, and a phase that stands still crosses
        // no cell boundary.
        EXPECT_EQ(run->work.reader_cell_pieces, 64u);
        EXPECT_EQ(run->work.reader_cell_boundaries, 0u);
        EXPECT_EQ(run->work.reader_affine_admitted_intervals, 32u);
    }

    // Spoilt tree blocks are not admitted: one fallback per interval, then cell by cell.
    {
        WavetableTemplate spoilt = two_mip_template(2048);
        synth_core::testing::add_reader_data(spoilt, true, false, true);
        const WavetableGeometry spoilt_geometry = bind_geometry(std::move(spoilt));
        // 0.45 turns over 2048 cells and 32 intervals is 28.8 cells per interval, enough for the
        // path to use tree blocks.
        const auto moving = held_frame(0.3, 0.45, 0.0, 1.0, 0.25, 300.0);
        const auto run = run_carrier(spoilt_geometry, *moving);
        ASSERT_EQ(run->outcome.tag, Tag::Integrated);
        EXPECT_GT(run->work.reader_moment_blocks, 0u);
        EXPECT_GT(run->work.reader_moment_fallbacks, 0u);
        // Falling back costs accuracy nothing that matters here: the cell-by-cell reading still
        // gets all 32 intervals admitted by the reader.
        EXPECT_EQ(run->work.reader_affine_admitted_intervals, 32u);
    }

    // Not admitted without trees or prepared data: declined at once, no retry; with
    // prepared data one retry (its pieces read twice).
    {
        WavetableTemplate exact = two_mip_template(64);
        exact.cell_error = 0.0;
        WavetableTemplate exact_prepared = exact;
        synth_core::testing::add_reader_data(exact_prepared, false, true);
        // 0.375 * 64 is exactly 24, so the phase sits on a cell boundary, and 0.375 has an exact
        // binary form.
        const auto steady = held_frame(0.375, 0.0, 0.0, 1.0, 0.25, 300.0);
        const auto held = *AffineCarrier::affine_trajectory(steady->trajectory);
        for (bool prepared : {false, true}) {
            const WavetableGeometry g = bind_geometry(prepared ? exact_prepared : exact);
            const auto mixture =
                ResolvedMixture::resolve(g, {0.25, 0.25}, {300, 300}, {300, 300}, 0.25, 300.0);
            ASSERT_TRUE(mixture);
            MixtureBudget budget = BUDGET;
            // With the cell error set to 0, a tolerance this small leaves ordinary rounding as
            // enough to refuse the result.
            budget.tolerance = 1e-300;
            PhaseMixtureWork work;
            const PanelRequest request{&g, &steady->view, nullptr, budget};
            const auto run = AffineReader::integrate(request, held, *mixture, 0, 32, 0.0, work);
            EXPECT_EQ(run.tag, Tag::Declined);
            // The reader stops at the first interval it cannot admit. Two components read once
            // give 2 pieces; with prepared data they are read a second time, which gives 4.
            EXPECT_EQ(work.reader_cell_pieces, prepared ? 4u : 2u);
        }
    }

    // No cells for a term: declined at once.
    {
        const auto mixture =
            ResolvedMixture::resolve(geometry, {0.25, 0.25}, {300, 300}, {300, 300}, 0.25, 300.0);
        ResolvedMixture beyond = *mixture;
        // The mixture is resolved properly first and then one term is pointed at a frame for which
        // the geometry has no cells, a state that resolve() did not produce.
        beyond.terms[0].frame = 9;
        PhaseMixtureWork work;
        const PanelRequest request{&geometry, &frame->view, nullptr, BUDGET};
        const auto held = *AffineCarrier::affine_trajectory(frame->trajectory);
        EXPECT_EQ(AffineReader::integrate(request, held, beyond, 0, 32, 0.0, work).tag,
                  Tag::Declined);
    }
}

namespace {

// Running totals for one route. check_moments updates `frames` and `widest`; `blocks` is added by
// the caller from the run's counters.
struct RouteTotals {
    int frames = 0;
    double widest = 0.0;
    uint64_t blocks = 0;
};

// Checks all eight moments of each of the 32 intervals in two ways: the enclosure must contain the
// reference, allowing for the reference's own error, and its radius must stay within the
// tolerance. Both are needed, since a very wide enclosure would pass the first check while being
// useless.
void check_moments(const synth_core::testing::MixtureReference& ref, const AffineTrajectory& held,
                   const FrameMoments& result, RouteTotals& totals, const char* label) {
    ++totals.frames;
    for (uint64_t j = 0; j < 32; ++j) {
        const auto reference = held_reference(ref, held, j);
        for (std::size_t m = 0; m < 8; ++m) {
            EXPECT_TRUE(
                contains(result.intervals[j].moments[m], reference.values[m], reference.error))
                << label << " step " << held.step << " interval " << j << " moment " << m;
            EXPECT_LE(result.intervals[j].radii[m], BUDGET.tolerance);
            totals.widest = std::max(totals.widest, result.intervals[j].radii[m]);
        }
    }
}

} // namespace

// Runs ten notes through each combination of trees and prepared data, so that the reader's routes
// face the same reference. On the first route the series is also run by hand on the same frames,
// because the carrier itself would not reach it while the reader admits them.
TEST(AffineCarrier, FramesHoldTheReferenceMomentsOnEveryRoute) {
    struct Route {
        const char* name;
        bool trees;
        bool prepared;
    };
    const Route routes[] = {{"cells", false, false},
                            {"trees", true, false},
                            {"prepared", false, true},
                            {"trees+prepared", true, true}};
    // The fixed seed lets a failing trial be repeated with the same build.
    std::mt19937_64 random(0x120);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double steps[] = {0.0, 0.01, 0.2, -0.2, 0.449};
    RouteTotals series_totals;
    for (const Route& route : routes) {
        WavetableTemplate wavetable = two_mip_template(2048);
        synth_core::testing::add_reader_data(wavetable, route.trees, route.prepared);
        // Must be constructed before the next line moves the template's contents away.
        const synth_core::testing::MixtureReference ref(wavetable, RATE);
        const WavetableGeometry geometry = bind_geometry(std::move(wavetable));
        RouteTotals totals;
        for (int trial = 0; trial < 10; ++trial) {
            // The step repeats every five trials and the frequency and mode choice every two, so
            // ten trials pair each step once with an even and once with an odd trial. Step 0.0,
            // for example, comes up in trials 0 and 5.
            const double step = steps[trial % 5];
            const double frequency = trial % 2 == 0 ? 300.0 : 350.0 + 300.0 * unit(random);
            const auto frame = held_frame(unit(random), step, 2.0 * (unit(random) - 0.5),
                                          0.1 + 3.9 * unit(random), unit(random), frequency);
            MixtureBudget budget = BUDGET;
            // Mode 1 is requested on odd trials and only where the processor has AVX2; elsewhere
            // the trials run in mode 0, so the test passes on either kind of machine.
            budget.mode = trial % 2 == 1 && dsp_core::avx2_available() ? 1 : 0;
            const auto run = run_carrier(geometry, *frame, budget);
            ASSERT_EQ(run->outcome.tag, Tag::Integrated) << route.name << " " << trial;
            EXPECT_EQ(run->work.reader_affine_admitted_intervals, 32u) << route.name;
            const auto held = *AffineCarrier::affine_trajectory(frame->trajectory);
            check_moments(ref, held, run->outcome.result, totals, route.name);
            totals.blocks += run->work.reader_moment_blocks;

            // The harmonic series on the same frame (what the carrier does when the reader
            // declines).
            if (&route == &routes[0]) {
                const auto mixture = ResolvedMixture::resolve(
                    geometry, Enclosure::point(held.position), Enclosure::point(held.frequency),
                    Enclosure::point(held.frequency), held.position, held.frequency);
                // Separate counters keep the series' work out of those of the carrier run above.
                PhaseMixtureWork work;
                const auto gathered = AffineCarrier::gather_components(geometry, 81920, held.level,
                                                                       *mixture, 0, work);
                const auto s = AffineCarrier::control_error_bound(
                    {&geometry, &frame->view, nullptr, budget}, *mixture);
                ASSERT_TRUE(s);
                const auto table = AffineCarrier::harmonic_moments(geometry, BUDGET.tolerance, held,
                                                                   gathered.gathered, 0, 32, work);
                ASSERT_EQ(table.tag, Tag::Integrated);
                // A constant contributes an eighth of its value to a moment, so a control error of
                // at most s adds at most s / 8. Taking the upper end of the enclosed product keeps
                // rounding from making the pad too small.
                const double b = Enclosure::mul(Enclosure::point(*s), {0.125, 0.125}).upper;
                const auto admitted = AffineCarrier::admit_moments(BUDGET.tolerance, table.table, 0,
                                                                   32, {-b, b}, work);
                ASSERT_EQ(admitted.tag, Tag::Integrated);
                check_moments(ref, held, admitted.result, series_totals, "series");
            }
        }
        std::printf("affine reader (%s): %d frames, widest radius %.3g, %llu tree blocks\n",
                    route.name, totals.frames, totals.widest,
                    static_cast<unsigned long long>(totals.blocks));
        // Tree blocks must be read on exactly the routes that have trees; otherwise a route would
        // be passing by some other path than its name says.
        EXPECT_EQ(totals.blocks > 0, route.trees);
    }
    std::printf("harmonic series: %d frames, widest radius %.3g\n", series_totals.frames,
                series_totals.widest);

    // Cells so fine that the phase crosses more than 128 per sub-step: the reader declines and
    // the carrier's series integrates the frame.
    WavetableTemplate fine = two_mip_template(16384);
    const synth_core::testing::MixtureReference ref(fine, RATE);
    const WavetableGeometry geometry = bind_geometry(std::move(fine));
    // 0.449 * 16384 / 32 is about 230 cells per interval, well beyond the limit of 128. The same
    // step over 2048 cells is only about 29, which is why the routes above could use the reader.
    const auto frame = held_frame(0.7, 0.449, 0.3, 2.0, 0.6, 500.0);
    const auto run = run_carrier(geometry, *frame);
    ASSERT_EQ(run->outcome.tag, Tag::Integrated);
    // The carrier's own count reaches 32 while the reader's stays at 0, so the frame came from the
    // series.
    EXPECT_EQ(run->work.reader_affine_admitted_intervals, 0u);
    EXPECT_EQ(run->work.affine_admitted_intervals, 32u);
    EXPECT_GT(run->work.affine_harmonics, 0u);
    RouteTotals totals;
    check_moments(ref, *AffineCarrier::affine_trajectory(frame->trajectory), run->outcome.result,
                  totals, "carrier series");
}

TEST(AffineCarrier, StillPhaseAndCounters) {
    WavetableTemplate wavetable = two_mip_template();
    const synth_core::testing::MixtureReference ref(wavetable, RATE);
    const WavetableGeometry geometry = bind_geometry(std::move(wavetable));
    // T = 0 by the series: every interval gets the same moments, 1/8 of the constant value.
    const auto frame = held_frame(0.3, 0.0, 0.0, 1.5, 0.25, 300.0);
    const auto held = *AffineCarrier::affine_trajectory(frame->trajectory);
    const auto mixture =
        ResolvedMixture::resolve(geometry, {0.25, 0.25}, {300, 300}, {300, 300}, 0.25, 300.0);
    PhaseMixtureWork work;
    const auto gathered =
        AffineCarrier::gather_components(geometry, 81920, held.level, *mixture, 0, work);
    ASSERT_EQ(gathered.gathered.count, 2u);
    const auto table = AffineCarrier::harmonic_moments(geometry, BUDGET.tolerance, held,
                                                       gathered.gathered, 0, 32, work);
    ASSERT_EQ(table.tag, Tag::Integrated);
    // With step 0 the phase stays at 0.3, so one value times the level of 1.5 describes the entire
    // frame.
    const long double value = 1.5L * ref.value(0.3, 0.25, 300.0);
    for (uint64_t j = 0; j < 32; ++j) {
        for (std::size_t m = 0; m < 8; ++m) {
            // The same moments, up to the rounding the phasor's ball gathers.
            const auto here = Enclosure::midpoint_radius(table.table[j][m]);
            const auto first = Enclosure::midpoint_radius(table.table[0][m]);
            // Midpoints have to agree almost exactly, while a later interval's radius may exceed
            // the first by up to 1e-14.
            EXPECT_NEAR(here.midpoint, first.midpoint, 1e-16);
            EXPECT_LE(here.radius, first.radius + 1e-14);
            EXPECT_TRUE(contains(table.table[j][m], value / 8.0L, 1e-15L))
                << table.table[j][m] << " " << static_cast<double>(value / 8.0L);
        }
    }
    // Combined harmonics: 4 of frame 0 and frame 1 (both non-zero where either is).
    EXPECT_EQ(work.affine_harmonics, 4u);

    // A frame by the reader counts one attempt and 32 of everything else.
    const auto held_run = run_carrier(bind_geometry(two_mip_template(64)), *frame);
    // Here the note is held still over 64 cells, which the reader can manage, so the harmonic
    // counter must remain 0.
    ASSERT_EQ(held_run->outcome.tag, Tag::Integrated);
    EXPECT_EQ(held_run->work.affine_attempts, 1u);
    EXPECT_EQ(held_run->work.candidate_panels, 32u);
    EXPECT_EQ(held_run->work.stable_panels, 32u);
    EXPECT_EQ(held_run->work.affine_admitted_intervals, 32u);
    EXPECT_EQ(held_run->work.reader_affine_admitted_intervals, 32u);
    EXPECT_EQ(held_run->outcome.result.candidate_panels, 32u);
    EXPECT_EQ(held_run->work.affine_harmonics, 0u);
    // Counters at their maximum fail with the interval the carrier names.
    PhaseMixtureWork full;
    // One more stable panel would wrap the counter. The failure names interval 2, where the range
    // begins.
    full.stable_panels = UINT32_MAX;
    const auto stable = run_carrier(geometry, *frame, BUDGET, 2, 10, full);
    EXPECT_EQ(stable->outcome.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(stable->outcome.error.interval_index, 2u);
    PhaseMixtureWork admitted;
    // Room is left for 3 more intervals but the range 1 to 32 holds 31. The error names interval 1
    // and not the one at which the counter would run out, so the range is reported by its start.
    admitted.affine_admitted_intervals = UINT32_MAX - 3;
    const auto over = run_carrier(geometry, *frame, BUDGET, 1, 32, admitted);
    EXPECT_EQ(over->outcome.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(over->outcome.error.interval_index, 1u);
}

// Integration must not touch the heap on either route, so one frame is sent through the reader and
// through the series under an allocation counter.
TEST(AffineCarrier, AllocatesNothing) {
    WavetableTemplate with_data = two_mip_template(2048);
    synth_core::testing::add_reader_data(with_data, true, true);
    const WavetableGeometry reader_geometry = bind_geometry(std::move(with_data));
    const WavetableGeometry series_geometry = bind_geometry(two_mip_template(16384));
    // A step of 0.3 crosses 0.3 * 2048 / 32 = 19.2 cells per interval in the reader's geometry and
    // 153.6 in the one with 16384 cells. The second is over 128, which forces the series.
    const auto frame = held_frame(0.3, 0.3, 0.5, 1.0, 0.4, 500.0);
    ValueCache values{};
    const PanelRequest reader_request{&reader_geometry, &frame->view, &values, BUDGET};
    const PanelRequest series_request{&series_geometry, &frame->view, &values, BUDGET};
    // Allocated here, ahead of the counter, so that its own allocation is not counted.
    auto outcome = std::make_unique<CarrierOutcome>();
    PhaseMixtureWork reader_work;
    PhaseMixtureWork series_work;
    {
        // Counting covers the integrations and the checks between them, and the total is read
        // before the counter goes out of scope.
        base_core::testing::CountAllocations counter;
        *outcome = AffineCarrier::integrate(reader_request, frame->trajectory, 0, 32, reader_work);
        EXPECT_EQ(outcome->tag, Tag::Integrated);
        *outcome = AffineCarrier::integrate(series_request, frame->trajectory, 0, 32, series_work);
        EXPECT_EQ(outcome->tag, Tag::Integrated);
        EXPECT_EQ(counter.counts().allocations, 0u);
    }
    // Without these checks a zero count could come from both requests taking the same route, or
    // from the reader never using its tree blocks.
    EXPECT_EQ(reader_work.reader_affine_admitted_intervals, 32u);
    EXPECT_GT(reader_work.reader_moment_blocks, 0u);
    EXPECT_EQ(series_work.reader_affine_admitted_intervals, 0u);
}

} // namespace affine_carrier_test
