/*
 * Checks that the interval results for amplitude moments enclose the integrals they stand for, and
 * that bad or mismatched input is refused. The usual path runs from a frame's controls to a panel
 * context, a prepared component, a workspace view with a phase series, and then eight Bernstein
 * moments. Expected values come from long double quadrature over the same channel coefficients.
 * Later tests cover the two ways of completing a panel, from cell polynomials or from Taylor
 * components, with their budgets, counters and fallbacks. Some tests carry one work counter or
 * scratch object through several calls, so the order of those calls is part of what they check.
 */
#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mass/weights.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/completion/candidates.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/reader_polynomial/completion.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/integration/solve/amplitude.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/cardinal.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/testing/moment_reference.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "dsp_core/cpu_features.hpp"
#include "dsp_core/proof/cauchy/bounds.hpp"
#include "dsp_core/proof/periodic/cell_taylor.hpp"
#include "dsp_core/proof/periodic/taylor/batch.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include "signal_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace amplitude_solve_test {

using namespace synth_core::phase_reconstruction;
using dsp_core::cauchy::PhasePlanCache;
using dsp_core::periodic::cell_taylor::TailPowerCache;
using dsp_core::periodic::taylor::TaylorLanes;
using dsp_core::periodic::taylor::TaylorRow;
using synth_core::wavetable::reconstruction::AffineWeight;
using synth_core::wavetable::reconstruction::FrameSpectrum;
using synth_core::wavetable::reconstruction::MipBand;
using synth_core::wavetable::reconstruction::MipGeometryRequest;
using synth_core::wavetable::reconstruction::MipHarmonics;
using synth_core::wavetable::reconstruction::MixtureTerm;
using synth_core::wavetable::reconstruction::ResolvedMixture;
using synth_core::wavetable::reconstruction::WavetableGeometry;
using synth_core::wavetable::reconstruction::WavetableTemplate;

namespace {

using synth_core::testing::bind_geometry;

using signal_test_support::contains;
using signal_test_support::same_bits;

constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// The L suffix matters: without it the constant would be rounded to double before the reference
// sums use it.
constexpr long double TAU = 6.283185307179586476925286766559005768L;
constexpr Enclosure ZERO{0.0, 0.0};

// Returned by reference because the tests keep references into its rows. Preparation and moments
// must be given the same row, so the rows have to stay in place between the two calls.
const WavetableTemplate& fixture() {
    return synth_core::testing::two_frame_template();
}

using Frame = synth_core::testing::ControlsFrame;

// Each frame takes 24 draws from the generator, four for the shape and one per knot, so one more
// draw here would change the later frames and panels of a seeded test. The frame lives on the heap
// because its view holds pointers, such as unit_basis, and callers go on using the view after this
// function returns.
std::unique_ptr<Frame> random_frame(std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto frame = std::make_unique<Frame>();
    const double increment = 0.002 + 0.45 * unit(random);
    const double bend = 1e-4 * (unit(random) - 0.5);
    const double depth = 0.5 * unit(random);
    const double level = 0.1 + unit(random);
    for (std::size_t j = 0; j < 20; ++j) {
        // x runs from -9 to 10, so the third value stays positive: its least value is 0.1 - 0.09 =
        // 0.01. The fourth stays between 0.31 and 0.5, and the fifth runs from 955 to 1050.
        const double x = static_cast<double>(j) - 9.0;
        frame->trajectory.knots[j] = {0.3 + increment * x + bend * x * x,
                                      depth * std::sin(0.4 * x + 1.0), level + 0.01 * x,
                                      0.4 + 0.01 * x * unit(random), 1000.0 + 5.0 * x};
    }
    // EXPECT and not ASSERT, because a fatal assertion returns from the function without a value
    // and this one returns a frame.
    EXPECT_TRUE(frame->build());
    return frame;
}

// A channel polynomial at the centred block time t, its coefficients' midpoints in long
// double.
long double channel_value(const AmplitudeContext& context, std::size_t channel, long double t) {
    const Enclosure* c = context.channels[channel].coefficients;
    long double sum = 0.0L;
    // Horner's rule from the highest power, 19, down to the constant. The midpoint is formed in
    // long double, so halving and adding the two bounds loses less than it would in double.
    for (int j = 19; j >= 0; --j) {
        sum = sum * t + (0.5L * c[j].lower + 0.5L * c[j].upper);
    }
    return sum;
}

// Sums 2 Re(h_k exp(2 pi i k phase)) over the row, with the phase in turns. Entry k - 1 holds
// harmonic k, so the sum starts at k = 1 and has no constant term.
long double waveform(const FrameSpectrum& row, long double phase) {
    long double sum = 0.0L;
    const auto harmonics = row.harmonics();
    for (std::size_t k = 1; k <= harmonics.size(); ++k) {
        const long double turns = static_cast<long double>(k) * phase;
        // Whole turns are dropped before the multiplication by TAU, which keeps the angle small
        // and accurate for high harmonics. For k = 3 and phase 0.4 the turns are 1.2 and 0.2 is
        // left; floor also brings negative phases into the same range, so -0.3 becomes 0.7.
        const long double angle = TAU * (turns - std::floor(turns));
        sum +=
            2.0L * (harmonics[k - 1].re * std::cos(angle) - harmonics[k - 1].im * std::sin(angle));
    }
    return sum;
}

// The value of slope * channel + offset at t. Source 0 reads the amplitude, 1 the position, and
// every other number the frequency. It takes the lower ends of slope and offset alone, so it is
// exact just for factors whose two ends are equal, as in the specs passed to it here.
long double factor_value(const AmplitudeContext& context, const AffineFactor& f, long double t) {
    const std::size_t channel = f.source == 0   ? AMPLITUDE_CHANNEL
                                : f.source == 1 ? POSITION_CHANNEL
                                                : FREQUENCY_CHANNEL;
    return static_cast<long double>(f.slope.lower) * channel_value(context, channel, t) +
           f.offset.lower;
}

// The integrals over [lo, hi] of B_r(s) A(s) g(phi(s)), s the interval's parameter, by a
// composite 16-point rule (64 panels), with the change from 32 panels as its error.
std::array<long double, 9> reference_moments(const AmplitudeContext& context,
                                             const std::function<long double(long double)>& wave,
                                             const ComponentSpec& spec, uint64_t count) {
    static const auto rule = synth_core::testing::gauss_legendre(16);
    const auto integrate = [&](std::size_t panels) {
        std::array<long double, 8> sums{};
        const long double lo = context.lo;
        // The cast comes before the subtraction, so the width of a very narrow panel is not first
        // rounded to double.
        const long double width = (static_cast<long double>(context.hi) - lo) / panels;
        for (std::size_t p = 0; p < panels; ++p) {
            for (std::size_t i = 0; i < rule.nodes.size(); ++i) {
                const long double s = lo + width * (p + rule.nodes[i]);
                // The block is split into 32 intervals and centred on 0. Interval 7 with s = 0.375
                // gives 7.375 / 32 - 0.5 = -0.26953125. The channels are read at t, but the
                // integral is taken over s, so no factor of 1/32 appears in the weights.
                const long double t = (context.interval + s) / 32.0L - 0.5L;
                long double f = channel_value(context, AMPLITUDE_CHANNEL, t) *
                                wave(channel_value(context, PHASE_CHANNEL, t));
                for (uint64_t j = 0; j < count; ++j) {
                    f *= factor_value(context, spec.factors[j], t);
                }
                for (int r = 0; r < 8; ++r) {
                    sums[r] += width * rule.weights[i] * synth_core::testing::bernstein7(r, s) * f;
                }
            }
        }
        return sums;
    };
    const auto fine = integrate(64);
    const auto coarse = integrate(32);
    // Entries 0 to 7 are the moments from the finer rule. Entry 8 is one error for the whole set,
    // the largest change among the eight, and callers add it as slack to each comparison.
    std::array<long double, 9> out{};
    for (int r = 0; r < 8; ++r) {
        out[r] = fine[r];
        out[8] = std::max(out[8], std::fabs(fine[r] - coarse[r]));
    }
    return out;
}

// Evaluates the row's Taylor series at the phase of the panel's centre, which is the constant term
// of the context's phase polynomial. The same context must then be used for the component and the
// view, since the series is expanded about that one phase.
TaylorRow series_at_centre(const FrameSpectrum& row, const AmplitudeContext& context) {
    const Enclosure centre = context.polynomials[PHASE_CHANNEL][0];
    return dsp_core::periodic::taylor::evaluate_batch<1>(TaylorLanes<1>{std::cref(row.series)},
                                                         centre.lower, centre.upper)[0];
}

// Makes a row whose listed bounds fill the first places and whose other bounds are 0, so that a
// test knows the majorant exactly. The index is not checked, so the list must not be longer than
// the array of bounds.
FrameSpectrum hand_row(std::initializer_list<double> bounds) {
    FrameSpectrum row;
    row.series.coefficient_bounds.fill(0.0);
    std::size_t i = 0;
    for (double b : bounds) {
        row.series.coefficient_bounds[i++] = b;
    }
    row.series.coefficients = {{0.25, 0.0}};
    return row;
}

} // namespace

// Goes through the refusals in the order the pipeline meets them: context, preparation, then
// moments. Most failing cases change one thing in a set of arguments that is first shown to
// succeed, so the refusal can be put down to that change.
TEST(AmplitudeSolve, ContextAndComponentFailures) {
    std::mt19937_64 random(0x150);
    const auto frame = random_frame(random);
    const ValidatedControls& controls = frame->view;
    const auto masses = mass::panel_weights(0.25, 0.5);
    struct Case {
        uint64_t a;
        double lo, hi;
        ContextFailure failure;
    };
    // Intervals run from 0 to 31, so 32 is the first one out of range. A panel must satisfy 0 <=
    // lo < hi <= 1 with finite ends. The last case passes that test, but half of 5e-324, the
    // smallest positive double, rounds to 0; the panel then has no half width to scale by and gets
    // its own error.
    for (const Case& c : {Case{32, 0.25, 0.5, ContextFailure::IntervalOutOfRange},
                          Case{3, 0.5, 0.5, ContextFailure::InvalidPanel},
                          Case{3, -0.25, 0.5, ContextFailure::InvalidPanel},
                          Case{3, 0.5, 1.25, ContextFailure::InvalidPanel},
                          Case{3, NAN_VALUE, 0.5, ContextFailure::InvalidPanel},
                          Case{3, 0.25, INF, ContextFailure::InvalidPanel},
                          Case{3, 0.0, 5e-324, ContextFailure::DegeneratePanel}}) {
        const auto context = amplitude::new_context(controls, c.a, c.lo, c.hi, masses, false);
        ASSERT_FALSE(context) << c.a << " " << c.lo << " " << c.hi;
        EXPECT_EQ(context.error(), c.failure) << c.a << " " << c.lo << " " << c.hi;
    }

    const auto context = amplitude::new_context(controls, 7, 0.25, 0.5, masses, false);
    ASSERT_TRUE(context);
    // For the panel [0.25, 0.5] the centre is m = 0.75 / 2 = 0.375 and the half width is c = 0.25
    // / 2 = 0.125. These numbers are exact in binary, so equality is the right comparison.
    EXPECT_EQ(context->interval, 7u);
    EXPECT_EQ(context->m, 0.375);
    EXPECT_EQ(context->c, 0.125);
    const FrameSpectrum& row = fixture().mips[0].frames[0];
    PhasePlanCache plans = PhasePlanCache::create(context->polynomials[PHASE_CHANNEL]);
    const ComponentSpec spec{
        {AffineFactor{{0.5, 0.5}, {0.25, 0.25}, 1}, AffineFactor{{1e-4, 1e-4}, {0.5, 0.5}, 2}}};
    // Turns the result into a number: 0 for success, otherwise the error's own value. The checks
    // below expect 1 when the pieces do not belong together or the count is too large, and 2 when
    // a number in a factor or bound is bad.
    const auto failure = [&](const ValidatedControls& v, const FrameSpectrum& r,
                             const ComponentSpec& s, uint64_t count, PhasePlanCache& p) {
        const auto prepared = amplitude::prepare_component(v, *context, r, s, count, nullptr, p);
        return prepared ? 0 : static_cast<int>(prepared.error());
    };
    EXPECT_EQ(failure(controls, row, spec, 2, plans), 0);
    // A spec has room for two factors, so a count of 3 is refused before a third one could be
    // read.
    EXPECT_EQ(failure(controls, row, spec, 3, plans), 1);
    // Another frame's controls, or the same channels with another unit-basis cell.
    const auto other = random_frame(random);
    EXPECT_EQ(failure(other->view, row, spec, 2, plans), 1);
    // The copy keeps the controls' own channels and swaps one pointer, which shows that the basis
    // is checked apart from the channels.
    ValidatedControls foreign_basis = controls;
    foreign_basis.unit_basis = &other->unit;
    EXPECT_EQ(failure(foreign_basis, row, spec, 2, plans), 1);
    // A plan cache over another polynomial, or with 19 coefficients.
    const ChannelTerms copy = context->polynomials[PHASE_CHANNEL];
    // The copy holds equal numbers and is still refused, so the cache has to be built over the
    // context's own polynomial and not over one with the same values.
    PhasePlanCache elsewhere = PhasePlanCache::create(copy);
    EXPECT_EQ(failure(controls, row, spec, 2, elsewhere), 1);
    PhasePlanCache shorter = PhasePlanCache::create(
        std::span<const Enclosure>(context->polynomials[PHASE_CHANNEL]).first(19));
    EXPECT_EQ(failure(controls, row, spec, 2, shorter), 1);
    // Bad factors and bounds.
    ComponentSpec open = spec;
    open.factors[1].slope.upper = INF;
    EXPECT_EQ(failure(controls, row, open, 2, plans), 2);
    EXPECT_EQ(failure(controls, row, open, 1, plans), 0); // the second factor is not used
    // Bounds are magnitudes, so a negative one is refused however small it is, and NaN is refused
    // too. Entry 11 lies inside the array, so a check of the first entry would not find it.
    for (double bad : {-1e-300, NAN_VALUE}) {
        FrameSpectrum broken = row;
        broken.series.coefficient_bounds[11] = bad;
        EXPECT_EQ(failure(controls, broken, spec, 2, plans), 2) << bad;
    }
    // -0.0 compares equal to 0 and counts as a valid bound. A test on the sign bit, in place of a
    // comparison with 0, would wrongly refuse it.
    FrameSpectrum negative_zero = row;
    negative_zero.series.coefficient_bounds[11] = -0.0;
    EXPECT_EQ(failure(controls, negative_zero, spec, 2, plans), 0);

    // The moments refuse what does not belong together.
    const auto prepared =
        amplitude::prepare_component(controls, *context, row, spec, 2, nullptr, plans);
    ASSERT_TRUE(prepared);
    TaylorWorkspace workspace;
    const auto view = TaylorWorkspace::prepare(*context, workspace);
    ASSERT_TRUE(view);
    const TaylorRow series = series_at_centre(row, *context);
    ASSERT_EQ(series.present, 1u);
    const auto moments = amplitude::component_moments(controls, *prepared, row, *view, series);
    ASSERT_TRUE(moments);
    for (std::size_t r = 0; r < 8; ++r) {
        // The widened moments must contain the plain ones, and their lower end must move out by at
        // least one step. The upper end is allowed to stay where it is.
        EXPECT_LE(moments->widened[r].lower, moments->moments[r].lower);
        EXPECT_GE(moments->widened[r].upper, moments->moments[r].upper);
        EXPECT_LT(moments->widened[r].lower, moments->moments[r].lower);
        EXPECT_GE(moments->wide_radii[r], moments->radii[r]);
        EXPECT_EQ(moments->zeros[r], 0.0);
    }
    // The remainder found during preparation is passed on unchanged, so it can be read from either
    // result.
    EXPECT_EQ(moments->remainder, prepared->remainder);
    // Three series that cannot be used: one marked absent, one with an infinite lower end in the
    // middle, and one with an infinite upper end at power 24, the last one kept. The finiteness
    // check therefore has to cover both ends and the full length of the row.
    TaylorRow absent = series;
    absent.present = 0;
    TaylorRow infinite = series;
    infinite.coefficients[5].lower = -INF;
    TaylorRow top = series;
    top.coefficients[24].upper = INF;
    EXPECT_FALSE(amplitude::component_moments(controls, *prepared, row, *view, absent));
    EXPECT_FALSE(amplitude::component_moments(controls, *prepared, row, *view, infinite));
    EXPECT_FALSE(amplitude::component_moments(controls, *prepared, row, *view, top));
    // The series and view are good here. What fails is the pairing: the component was prepared for
    // frame 0 and for this frame's controls, and neither may be exchanged afterwards.
    EXPECT_FALSE(amplitude::component_moments(controls, *prepared, fixture().mips[0].frames[1],
                                              *view, series));
    EXPECT_FALSE(amplitude::component_moments(other->view, *prepared, row, *view, series));
}

// Uses coefficients simple enough to work out by hand, so that factor building, the truncated
// product and the bound built from them can each be compared with a known value.
TEST(AmplitudeSolve, FactorProductsAndTheWholePanelBound) {
    ChannelTerms amplitude{};
    ChannelTerms position{};
    ChannelTerms frequency{};
    for (std::size_t j = 0; j < 20; ++j) {
        amplitude[j] = {0.5 / (j + 1), 0.5 / (j + 1)};
        position[j] = {0.25 / (j + 1), 0.25 / (j + 1)};
        frequency[j] = ZERO;
    }
    frequency[0] = {1000.0, 1000.0};
    // Factor 0 has slope 0 and is the constant 2. Factor 1 is half the position channel. Together
    // with the amplitude they give a product of degree 19 for count 1 and of degree 38, cut at 24,
    // for count 2.
    const std::array<AffineFactor, 2> factors{AffineFactor{{0.0, 0.0}, {2.0, 2.0}, 1},
                                              AffineFactor{{0.5, 0.5}, {0.0, 0.0}, 1}};
    // Count 0: the amplitude channel alone.
    const auto alone = amplitude::build_factors(amplitude, position, frequency, factors, 0);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->count, 1u);
    const auto alone_product = amplitude::multiply_factors(*alone);
    ASSERT_TRUE(alone_product);
    for (std::size_t j = 0; j < 25; ++j) {
        // With a single factor there is nothing to multiply, so the coefficients must come through
        // bit for bit, without outward rounding, and powers 20 to 24 must be exact zeros.
        EXPECT_TRUE(same_bits((*alone_product)[j], j < 20 ? amplitude[j] : ZERO)) << j;
    }
    // A zero slope: the factor is its offset alone and the degree does not grow.
    const auto offset_only = amplitude::build_factors(amplitude, position, frequency, factors, 1);
    ASSERT_TRUE(offset_only);
    // Slot 0 of the set holds the amplitude, so the first factor of the spec lands in slot 1.
    EXPECT_EQ(offset_only->degrees[1], 0u);
    EXPECT_TRUE(same_bits(offset_only->factors[1][0], Enclosure{2.0, 2.0}));
    const auto doubled = amplitude::multiply_factors(*offset_only);
    ASSERT_TRUE(doubled);
    // The highest amplitude coefficient is 0.5 / 20 = 0.025, and doubled it is 0.05. Power 20 must
    // be an exact zero and not a tiny interval around it, which would show that the degree had
    // grown.
    EXPECT_TRUE(contains((*doubled)[19], 2.0L * 0.5L / 20.0L));
    EXPECT_TRUE((*doubled)[20].is_exact_zero());
    // 19 + 19: powers 0..24 kept.
    const auto both = amplitude::build_factors(amplitude, position, frequency, factors, 2);
    ASSERT_TRUE(both);
    const auto product = amplitude::multiply_factors(*both);
    ASSERT_TRUE(product);
    long double top = 0.0L;
    // The coefficient of power 24 pairs amplitude term i with position term 24 - i. Neither index
    // may pass 19, so i runs from 5 to 19. The first pair is 2 * (0.5 / 6) * 0.5 * (0.25 / 20).
    for (int i = 5; i < 20; ++i) {
        top += 2.0L * (0.5L / (i + 1)) * 0.5L * (0.25L / (24 - i + 1));
    }
    // The inputs were rounded to double when they were stored, while the reference uses the exact
    // fractions; the slack of 1e-15 covers that difference.
    EXPECT_TRUE(contains((*product)[24], top, 1e-15L));
    EXPECT_FALSE(amplitude::build_factors(amplitude, position, frequency, factors, 3));
    std::array<AffineFactor, 2> bad = factors;
    bad[0].offset = {NAN_VALUE, 0.0};
    EXPECT_FALSE(amplitude::build_factors(amplitude, position, frequency, bad, 1));

    // Only v_0 non-zero: W is (v_0, 0, ...) and the whole-panel bound is |C~_24| v_0 R^24.
    ChannelTerms q{};
    q[1] = {0.5, 0.5};
    const auto w = amplitude::compose_majorant(
        amplitude::point_enclosures(
            {0.75, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
        q);
    // One outward rounding on each side of 0.75 is expected and no more. As v_1 and later terms
    // are zero, the slope 0.5 in q has nothing to act on, and the higher powers stay exact zeros.
    EXPECT_TRUE(same_bits(w[0], Enclosure{std::nextafter(0.75, 0.0), std::nextafter(0.75, 1.0)}));
    for (std::size_t k = 1; k < 25; ++k) {
        EXPECT_TRUE(w[k].is_exact_zero()) << k;
    }
    // An interval that contains 0 has least magnitude 0, so [-3, 2] gives [0, 3]. One that lies
    // below 0 has its ends swapped and negated, so [-3, -2] gives [2, 3].
    EXPECT_TRUE(same_bits(amplitude::absolute({-3.0, 2.0}), Enclosure{0.0, 3.0}));
    EXPECT_TRUE(same_bits(amplitude::absolute({-3.0, -2.0}), Enclosure{2.0, 3.0}));

    std::mt19937_64 random(0x1502);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto frame = random_frame(random);
    const FrameSpectrum row = hand_row({0.75});
    for (int trial = 0; trial < 200; ++trial) {
        // Widths go from 1 down to about 2^-31. Even trials start at 0 through the factor trial %
        // 2, and odd ones start at a random place that leaves room for the width, so hi does not
        // pass 1.
        const double width =
            std::min(1.0, std::ldexp(unit(random) + 0.5, -static_cast<int>(trial % 31)));
        const double lo = std::min(1.0 - width, unit(random)) * (trial % 2);
        const double hi = std::min(1.0, lo + width);
        const auto context = amplitude::new_context(frame->view, trial % 32, lo, hi,
                                                    mass::panel_weights(lo, hi), false);
        ASSERT_TRUE(context) << lo << " " << hi;
        // x and y are the panel's ends measured from m in units of c, so the larger magnitude
        // would be 1 if nothing were rounded.
        const double r = std::max(dsp_core::enclosure::magnitude(context->x),
                                  dsp_core::enclosure::magnitude(context->y));
        // The rounding of m moves the ends by up to half an ulp of m over c: within 1e-9
        // down to panels of 2^-20, and within a few such steps below.
        const double drift = std::ldexp(1.0, std::ilogb(context->m) - 52) / context->c;
        EXPECT_LE(std::fabs(r - 1.0), width >= 0x1p-20 ? 1e-9 : 4.0 * drift) << lo << " " << hi;
        if (trial % 20 != 0) {
            continue;
        }
        // A phase table the estimate refuses forces the whole-panel path.
        ChannelTerms refused{};
        refused[1] = {NAN_VALUE, NAN_VALUE};
        // This cache is not over the context's polynomial, which prepare_component would refuse,
        // so remainder_bound is called directly here.
        PhasePlanCache plans = PhasePlanCache::create(refused);
        // The order is reversed so that count 1 picks the factor that depends on the position, not
        // the constant one.
        const ComponentSpec spec{{factors[1], factors[0]}};
        const auto set = amplitude::build_factors(
            context->polynomials[AMPLITUDE_CHANNEL], context->polynomials[POSITION_CHANNEL],
            context->polynomials[FREQUENCY_CHANNEL], spec.factors, 1);
        ASSERT_TRUE(set);
        const auto bound = amplitude::remainder_bound(*context, row, *set, spec, 1, nullptr, plans);
        ASSERT_TRUE(bound.ok);
        const auto whole_controls =
            context->controls().expand_all(context->interval, lo, hi, context->c, false);
        ASSERT_TRUE(whole_controls);
        FactorSet whole;
        // The expansion stores 20 coefficients per channel one after another: the amplitude starts
        // at 20 and the position at 60. The slots of the set serve as storage for the copies until
        // build_factors has read them; its result is assigned over them afterwards.
        std::copy_n(whole_controls->begin() + 20, 20, whole.factors[0].begin());
        std::copy_n(whole_controls->begin() + 60, 20, whole.factors[1].begin());
        whole = *amplitude::build_factors(whole.factors[0], whole.factors[1], {}, spec.factors, 1);
        const Enclosure c24 = amplitude::absolute((*amplitude::multiply_factors(whole))[24]);
        // Builds |C_24| * w_0 * r^24 and takes the upper end. The comparison below is exact, so
        // the products here must be formed in the same order and with the same outward rounding as
        // in remainder_bound.
        const Enclosure expected = Enclosure::mul_zero_exact(
            Enclosure::mul_zero_exact(c24, w[0]),
            dsp_core::periodic::cell_taylor::power24(Enclosure::point(r)));
        EXPECT_EQ(bound.value, expected.upper) << trial;
    }
}

// Both remainder paths give moments that hold the integrals of B_r A g(phi) over the panel.
TEST(AmplitudeSolve, MomentsHoldTheIntegralOverThePanel) {
    std::mt19937_64 random(0x1503);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double widest = 0.0;
    for (int trial = 0; trial < 60; ++trial) {
        const auto frame = random_frame(random);
        // Odd trials use the vector path where the processor has AVX2 and fall back to the scalar
        // one elsewhere, so the test runs on either kind of machine.
        const bool vector = trial % 2 == 1 && dsp_core::avx2_available();
        // The width is between 0.5 and 1 times a power of two from 1 down to 2^-30. Every third
        // trial starts exactly at 0, where lo has no rounding of its own.
        const double width = std::ldexp(0.5 + 0.5 * unit(random), -static_cast<int>(trial % 31));
        const double lo = trial % 3 == 0 ? 0.0 : (1.0 - width) * unit(random);
        const double hi = trial % 3 == 0 ? width : lo + width;
        const auto masses = mass::panel_weights(lo, hi);
        const auto context =
            amplitude::new_context(frame->view, trial % 32, lo, hi, masses, vector);
        ASSERT_TRUE(context) << trial;
        const FrameSpectrum& row = fixture().mips[0].frames[trial % 2];
        const uint64_t count = trial % 3;
        const ComponentSpec spec{
            {AffineFactor{{0.5, 0.5}, {0.25, 0.25}, 1}, AffineFactor{{1e-4, 1e-4}, {0.5, 0.5}, 2}}};
        PhasePlanCache plans = PhasePlanCache::create(context->polynomials[PHASE_CHANNEL]);
        TailPowerCache powers;
        // The cache of tail powers is handed over just for the panel [0, 1]; for other panels a
        // null pointer is passed.
        const bool whole = lo == 0.0 && hi == 1.0;
        const auto prepared = amplitude::prepare_component(frame->view, *context, row, spec, count,
                                                           whole ? &powers : nullptr, plans);
        ASSERT_TRUE(prepared) << trial;
        // The same component with the whole-panel remainder.
        ChannelTerms refused{};
        refused[1] = {NAN_VALUE, NAN_VALUE};
        PhasePlanCache no_estimate = PhasePlanCache::create(refused);
        FactorSet set;
        set = *amplitude::build_factors(
            context->polynomials[AMPLITUDE_CHANNEL], context->polynomials[POSITION_CHANNEL],
            context->polynomials[FREQUENCY_CHANNEL], spec.factors, count);
        const auto whole_bound =
            amplitude::remainder_bound(*context, row, set, spec, count, nullptr, no_estimate);
        ASSERT_TRUE(whole_bound.ok) << trial;
        // Starts from the prepared component so that everything except the remainder is shared.
        // The total and its split over the eight masses are replaced together, because one left at
        // its old value would mix the two bounds.
        ComponentTaylor whole_panel = *prepared;
        whole_panel.remainder = whole_bound.value;
        whole_panel.remainders = amplitude::channel_remainders(masses, whole_bound.value);

        TaylorWorkspace workspace;
        const auto view = TaylorWorkspace::prepare(*context, workspace);
        ASSERT_TRUE(view);
        const TaylorRow series = series_at_centre(row, *context);
        ASSERT_EQ(series.present, 1u);
        // Computed once per trial, since both components stand for the same integral and differ
        // just in how wide their enclosures are.
        const auto reference = reference_moments(
            *context, [&](long double phase) { return waveform(row, phase); }, spec, count);
        for (const ComponentTaylor* component :
             std::array<const ComponentTaylor*, 2>{&*prepared, &whole_panel}) {
            const auto moments =
                amplitude::component_moments(frame->view, *component, row, *view, series);
            ASSERT_TRUE(moments) << trial;
            for (int r = 0; r < 8; ++r) {
                // The reference integrand uses the coefficients' midpoints.
                const long double slack = reference[8] + 1e-15L * (hi - lo);
                EXPECT_TRUE(contains(moments->moments[r], reference[r], slack))
                    << trial << " r " << r << " " << moments->moments[r] << " "
                    << static_cast<double>(reference[r]);
                // Gathered for the printed line at the end. No check depends on it, so a looser
                // bound shows there without failing the test.
                widest = std::max(widest, moments->radii[r]);
            }
        }
    }
    std::printf("widest moment radius %.3g\n", widest);
}

// Runs the pipeline from context to moments inside the counted region. The fixture, the frame and
// the workspace are made before counting starts, and the checks come after the last step, because
// setup and test reporting may allocate.
TEST(AmplitudeSolve, AllocatesNothing) {
    std::mt19937_64 random(0x1504);
    const auto frame = random_frame(random);
    const FrameSpectrum& row = fixture().mips[0].frames[0];
    const ComponentSpec spec{{AffineFactor{{0.5, 0.5}, {0.25, 0.25}, 1}}};
    const auto masses = mass::panel_weights(0.25, 0.5);
    TaylorWorkspace workspace;
    base_core::testing::CountAllocations counter;
    const auto context =
        amplitude::new_context(frame->view, 4, 0.25, 0.5, masses, dsp_core::avx2_available());
    PhasePlanCache plans = PhasePlanCache::create(context->polynomials[PHASE_CHANNEL]);
    const auto prepared =
        amplitude::prepare_component(frame->view, *context, row, spec, 1, nullptr, plans);
    const auto view = TaylorWorkspace::prepare(*context, workspace);
    const TaylorRow series = series_at_centre(row, *context);
    const auto moments = amplitude::component_moments(frame->view, *prepared, row, *view, series);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_TRUE(moments);
}

// Covers a component built from one cell's polynomial in place of a harmonic row. The arguments
// after the cell are the number of cells per turn n, the cell index k, and then the factors with
// their count.
TEST(CellAmplitudeSolve, PreparationRulesAndConstantCells) {
    std::mt19937_64 random(0x152);
    const auto frame = random_frame(random);
    const auto masses = mass::panel_weights(0.125, 0.625);
    const auto context = amplitude::new_context(frame->view, 9, 0.125, 0.625, masses, false);
    ASSERT_TRUE(context);
    const ComponentSpec spec{{AffineFactor{{0.5, 0.5}, {0.25, 0.25}, 1}}};
    const std::array<double, 8> constant{0.75, 0, 0, 0, 0, 0, 0, 0};
    // A cell count of 0 or 3 is refused, as it has to be a power of two, and a spec still has room
    // for no more than two factors.
    EXPECT_FALSE(amplitude::prepare_cell_component(*context, constant, 0, 0, spec, 1));
    EXPECT_FALSE(amplitude::prepare_cell_component(*context, constant, 3, 0, spec, 1));
    EXPECT_FALSE(amplitude::prepare_cell_component(*context, constant, 4, 0, spec, 3));
    const Enclosure p0 = context->polynomials[PHASE_CHANNEL][0];
    // With one cell per turn, the cell index is the whole part of the phase and the local
    // coordinate is what is left, so a centre at 2.3 would give k = 2 and 0.3.
    const auto one = amplitude::prepare_cell_component(
        *context, constant, 1, static_cast<int64_t>(std::floor(p0.lower)), spec, 1);
    ASSERT_TRUE(one);
    EXPECT_TRUE(contains(one->local, p0.lower - std::floor(p0.lower)));
    // A midpoint just below the cell: D_0 clamps to 0, the slope terms stay N p_j.
    const uint64_t n = 64;
    // Rounding up picks the cell just above the centre on purpose. For a centre of 0.3, 64 * 0.3 =
    // 19.2 gives k = 20, and the local coordinate -0.8 is clamped to 0.
    const auto k = static_cast<int64_t>(std::ceil(p0.upper * n));
    const auto below = amplitude::prepare_cell_component(*context, constant, n, k, spec, 1);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->local.lower, 0.0);
    EXPECT_EQ(below->local.upper, 0.0);
    for (std::size_t j = 1; j < 20; ++j) {
        EXPECT_TRUE(same_bits(
            below->deviation[j],
            Enclosure::mul_zero_exact(context->polynomials[PHASE_CHANNEL][j], {64.0, 64.0})))
            << j;
    }

    // A constant cell: a_0 times the amplitude product's moments; a present cache takes the
    // kernel entry that keys it.
    TaylorWorkspace workspace;
    const auto view = TaylorWorkspace::prepare_cell(*context, workspace);
    ASSERT_TRUE(view);
    TailPowerCache powers;
    const auto moments = amplitude::cell_component_moments(*context, *below, *view, &powers);
    ASSERT_EQ(moments.ok, 1u);
    EXPECT_GT(moments.work, 0u);
    EXPECT_EQ(powers.keyed, 1u);
    // A wave that is 1 everywhere leaves the integral of the amplitude and its factor. Multiplied
    // by the constant 0.75 this must lie in the cell's moments, whatever the phase does.
    const auto amplitude_only = reference_moments(
        *context, [](long double) { return 1.0L; }, spec, 1);
    for (int r = 0; r < 8; ++r) {
        EXPECT_TRUE(contains(moments.moments[r], 0.75L * amplitude_only[r], amplitude_only[8]))
            << r;
    }
    TailPowerCache untouched;
    const auto without = amplitude::cell_component_moments(*context, *below, *view, nullptr);
    EXPECT_EQ(without.ok, 1u);
    EXPECT_EQ(untouched.keyed, 0u);

    // A foreign context or view: ok = 0 and no work.
    const auto other = amplitude::new_context(frame->view, 9, 0.125, 0.625, masses, false);
    const auto foreign = amplitude::cell_component_moments(*other, *below, *view, nullptr);
    EXPECT_EQ(foreign.ok, 0u);
    EXPECT_EQ(foreign.work, 0u);
    // Coefficients that overflow after the kernel ran: ok = 0 with its work count.
    const std::array<double, 8> huge{1e300, 1e300, 1e300, 1e300, 1e300, 1e300, 1e300, 1e300};
    const auto steep =
        amplitude::prepare_cell_component(*context, huge, uint64_t{1} << 40, 0, spec, 1);
    ASSERT_TRUE(steep);
    const auto overflow = amplitude::cell_component_moments(*context, *steep, *view, nullptr);
    EXPECT_EQ(overflow.ok, 0u);
}

// Cell components hold the integral of B_r A P_k(N phi - k) over the panel.
TEST(CellAmplitudeSolve, MomentsHoldTheCellIntegral) {
    std::mt19937_64 random(0x1521);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int checked = 0;
    for (int trial = 0; trial < 40; ++trial) {
        const auto frame = random_frame(random);
        const bool vector = trial % 2 == 1 && dsp_core::avx2_available();
        // Widths go down to about 2^-25, and n below takes the powers of two from 1 to 64, so the
        // phase may stay in one cell or cross several within a panel.
        const double width = std::ldexp(0.5 + 0.5 * unit(random), -static_cast<int>(trial % 25));
        const double lo = (1.0 - width) * unit(random);
        const double hi = lo + width;
        const auto context = amplitude::new_context(frame->view, trial % 32, lo, hi,
                                                    mass::panel_weights(lo, hi), vector);
        ASSERT_TRUE(context) << trial;
        std::array<double, 8> cell;
        for (double& a : cell) {
            a = unit(random) - 0.5;
        }
        const uint64_t n = uint64_t{1} << (trial % 7);
        const double p0 = context->polynomials[PHASE_CHANNEL][0].lower;
        // Rounding down puts the centre of the panel inside cell k, so the local coordinate there
        // starts between 0 and 1 and no clamping is needed.
        const auto k = static_cast<int64_t>(std::floor(p0 * static_cast<double>(n)));
        const uint64_t count = trial % 3;
        const ComponentSpec spec{
            {AffineFactor{{0.5, 0.5}, {0.25, 0.25}, 1}, AffineFactor{{1e-4, 1e-4}, {0.5, 0.5}, 2}}};
        const auto prepared = amplitude::prepare_cell_component(*context, cell, n, k, spec, count);
        ASSERT_TRUE(prepared) << trial;
        TaylorWorkspace workspace;
        const auto view = TaylorWorkspace::prepare_cell(*context, workspace);
        ASSERT_TRUE(view) << trial;
        const auto moments = amplitude::cell_component_moments(*context, *prepared, *view, nullptr);
        if (moments.ok != 1) {
            continue; // a kernel without a bound declines; the route falls back
        }
        const auto reference = reference_moments(
            *context,
            [&](long double phase) {
                // The local coordinate is neither wrapped nor limited to [0, 1]. The component
                // stands for this one cell's polynomial over the whole panel, even where the phase
                // has left the cell, so the reference has to extend it in the same way.
                const long double d = phase * static_cast<long double>(n) - k;
                long double sum = 0.0L;
                for (int i = 7; i >= 0; --i) {
                    sum = sum * d + cell[i];
                }
                return sum;
            },
            spec, count);
        ++checked;
        for (int r = 0; r < 8; ++r) {
            EXPECT_TRUE(
                contains(moments.moments[r], reference[r], reference[8] + 1e-15L * (hi - lo)))
                << trial << " r " << r << " " << moments.moments[r];
        }
    }
    // Declined trials are skipped above, so without this floor the test could pass with nothing
    // compared. At least 30 of the 40 must reach the comparison.
    EXPECT_GE(checked, 30);
}

namespace {

// Controls whose channels are constants: phase p (turns, optionally moving), amplitude,
// position, frequency.
struct ConstantFrame {
    // The view points at unit, which lives in the same object. A copy of this struct would keep
    // pointing at the original's unit, so an instance should be used where it was built and must
    // outlive the contexts made from its view.
    ControlsRecord record;
    ControlsTable table;
    SharedUnitBasis unit;
    ValidatedControls view;

    ConstantFrame(double phase, double level, double slope = 0.0) {
        // Listed in channel order: phase, amplitude, then 1000 for the frequency and 0.5 for the
        // position, which comes last.
        const double values[4] = {phase, level, 1000.0, 0.5};
        for (std::size_t c = 0; c < 4; ++c) {
            record.channels[c].coefficients[0] = {values[c], values[c]};
        }
        // A moving phase bends to degree 4, so that the cell remainder is not a short sum.
        for (std::size_t j = 1; j <= 4; ++j) {
            // Each further coefficient is a tenth of the one before. A slope of 0.01 gives 0.01,
            // 0.001, 0.0001 and 0.00001 for powers 1 to 4.
            const double c = slope * std::pow(0.1, static_cast<double>(j - 1));
            record.channels[PHASE_CHANNEL].coefficients[j] = {c, c};
        }
        record.channels[PHASE_CHANNEL].degree = slope == 0.0 ? 0 : 4;
        // The view is made last, when the coefficients and the degree are in place. The unit basis
        // is not an argument of over, so it has to be attached separately.
        view = ValidatedControls::over(record, table);
        view.unit_basis = &unit;
    }
};

// One term: frame `frame` of mip 0 at full weight.
ResolvedMixture single_term(const WavetableGeometry& geometry, uint64_t frame) {
    // Both weights have slope 0 and offset 1, so they multiply by 1 and the result is the frame's
    // own waveform. The mixture keeps the address of the geometry, which must therefore live
    // longer than the mixture.
    ResolvedMixture mixture;
    mixture.geometry = &geometry;
    mixture.count = 1;
    mixture.terms[0] =
        MixtureTerm{0, frame, AffineWeight{ZERO, {1.0, 1.0}, 2}, AffineWeight{ZERO, {1.0, 1.0}, 2}};
    return mixture;
}

// Moves x up by the given number of representable doubles. Used with down to place a phase so that
// the later outward roundings end exactly on a cell boundary or one step inside it.
double up(double x, int steps) {
    for (int i = 0; i < steps; ++i) {
        x = std::nextafter(x, INF);
    }
    return x;
}

double down(double x, int steps) {
    for (int i = 0; i < steps; ++i) {
        x = std::nextafter(x, -INF);
    }
    return x;
}

} // namespace

// Follows the completion that reads cell polynomials: which cell is chosen, when it declines, how
// the error terms widen the moments, and how the counters behave. The object work is shared by
// most calls, so its expected counts depend on the calls made before them.
TEST(ReaderPolynomialCompletion, CellSelectionErrorsAndCounters) {
    std::vector<MipHarmonics> mips{{4, {{{0.5, -0.25}, {0.0, 0.125}}}, 8}};
    WavetableTemplate wavetable = *WavetableTemplate::from_harmonics(mips);
    const double ec = wavetable.cell_error;
    ASSERT_GT(ec, 0.0);
    const WavetableGeometry geometry = bind_geometry(wavetable);
    // The same cells with a stated error of 0. This lets the test separate plain rounding from the
    // widening that comes from the cell error.
    WavetableTemplate exact_cells = wavetable;
    exact_cells.cell_error = 0.0;
    const WavetableGeometry exact_geometry = bind_geometry(exact_cells);
    const ResolvedMixture mixture = single_term(geometry, 0);
    const ResolvedMixture exact_mixture = single_term(exact_geometry, 0);
    const std::array<double, 8> budgets{1, 1, 1, 1, 1, 1, 1, 1};
    const auto masses = mass::panel_weights(0.25, 0.75);

    // Builds a fresh frame and context for each call, with interval 3, the panel [0.25, 0.75] and
    // amplitude 1. The counters are passed by reference, so they add up over calls that share
    // them.
    const auto outcome = [&](double phase, const WavetableGeometry& g, const ResolvedMixture& m,
                             double e, Enclosure y, PhaseMixtureWork& work, double slope = 0.0) {
        ConstantFrame frame(phase, 1.0, slope);
        const auto context = amplitude::new_context(frame.view, 3, 0.25, 0.75, masses, false);
        EXPECT_TRUE(context);
        return reader_polynomial::complete(g, *context, m, masses, budgets, e, y, work, nullptr);
    };
    using Tag = CompletionOutcome::Tag;
    PhaseMixtureWork work;
    // The phase range, in cells, starting or ending exactly on a boundary: declined. (The
    // constant channel is widened twice, the product once.)
    EXPECT_EQ(outcome(up(up(3.0, 1) / 8.0, 2), geometry, mixture, 0.0, {1, 1}, work).tag,
              Tag::Declined);
    EXPECT_EQ(outcome(down(down(4.0, 1) / 8.0, 2), geometry, mixture, 0.0, {1, 1}, work).tag,
              Tag::Declined);
    // A declined panel still counts as an attempt, but no component is evaluated for it.
    EXPECT_EQ(work.reader_polynomial_attempts, 2u);
    EXPECT_EQ(work.reader_polynomial_component_evaluations, 0u);
    // One step further inside, accepted.
    EXPECT_EQ(outcome(up(up(3.0, 2) / 8.0, 2), geometry, mixture, 0.0, {1, 1}, work).tag,
              Tag::Accepted);
    EXPECT_EQ(work.reader_polynomial_component_evaluations, 1u);
    EXPECT_EQ(work.reader_polynomial_admitted_panels, 1u);
    // A moving phase makes the remainder kernel work; its count is added.
    const uint32_t before = work.reader_polynomial_radius_evaluations;
    EXPECT_EQ(outcome(0.3, geometry, mixture, 0.0, {1, 1}, work, 0.01).tag, Tag::Accepted);
    EXPECT_GT(work.reader_polynomial_radius_evaluations, before);

    // A negative phase: S in (-3, -2), j = -3, cell 5 read. The moments of a constant phase
    // sum to the panel width times P_5 at the local coordinate.
    const double phase = -0.3;
    const auto negative = outcome(phase, geometry, mixture, 0.0, {1, 1}, work);
    ASSERT_EQ(negative.tag, Tag::Accepted);
    // -0.3 * 8 = -2.4, which lies in cell -3, and -3 taken modulo 8 is 5. The local coordinate is
    // measured from the unwrapped cell, -2.4 + 3 = 0.6, and not from cell 5.
    const auto& cell = (*WavetableGeometry::frame_cells(geometry, 0, 0))[5];
    const long double d = 8.0L * phase + 3.0L;
    long double p = 0.0L;
    for (int i = 7; i >= 0; --i) {
        p = p * d + cell[i];
    }
    long double total = 0.0L;
    // The eight Bernstein polynomials add up to 1 at each s, so the sum of the moments is the
    // plain integral: the width 0.5 times the amplitude 1 times the cell's value.
    for (const Enclosure& x : negative.moments) {
        total += 0.5L * x.lower + 0.5L * x.upper;
    }
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(0.5L * p), 1e-12);

    // The model error: e = 0 and Ec = 0 widen each moment by one outward step only; Ec and
    // |Y| = [0, 2] for Y = [-2, 1] widen by m_k (e + 2 Ec).
    ConstantFrame frame(0.3, 1.0);
    const auto context = amplitude::new_context(frame.view, 3, 0.25, 0.75, masses, false);
    TaylorWorkspace workspace;
    const auto view = TaylorWorkspace::prepare_cell(*context, workspace);
    const auto& cells = *WavetableGeometry::frame_cells(exact_geometry, 0, 0);
    // 0.3 * 8 = 2.4, so this is cell 2 with local coordinate 0.4, the one that the completion
    // below has to pick by itself.
    const auto prepared = amplitude::prepare_cell_component(
        *context, cells[2], 8, 2, amplitude::component_spec(exact_mixture.terms[0]), 2);
    const auto alone = amplitude::cell_component_moments(*context, *prepared, *view, nullptr);
    ASSERT_EQ(alone.ok, 1u);
    const auto exact = reader_polynomial::complete(exact_geometry, *context, exact_mixture, masses,
                                                   budgets, 0.0, {1, 1}, work, nullptr);
    ASSERT_EQ(exact.tag, Tag::Accepted);
    for (std::size_t k = 0; k < 8; ++k) {
        // Repeats the additions of the completion one by one: the component is added to a zero
        // sum, and then the interval [-r, r] with r = 0. Each addition rounds outward, so leaving
        // one out or changing the order would break the comparison of bits.
        const Enclosure once = Enclosure::add({0.0, 0.0}, alone.moments[k]);
        EXPECT_TRUE(same_bits(exact.moments[k], Enclosure::add(once, {-0.0, 0.0}))) << k;
    }
    const auto widened = reader_polynomial::complete(geometry, *context, mixture, masses, budgets,
                                                     1e-9, {-2.0, 1.0}, work, nullptr);
    ASSERT_EQ(widened.tag, Tag::Accepted);
    for (std::size_t k = 0; k < 8; ++k) {
        // The radius is m_k * (e + 2 Ec), with each operation rounded outward and the upper end
        // kept. The factor 2 is the largest magnitude in [-2, 1]. The upper end is taken after the
        // sum and again after the product, because the bits are compared.
        const double r =
            Enclosure::mul(
                masses[k],
                Enclosure::point(Enclosure::add(Enclosure::point(1e-9),
                                                Enclosure::mul({0.0, 2.0}, Enclosure::point(ec)))
                                     .upper))
                .upper;
        const Enclosure once = Enclosure::add({0.0, 0.0}, alone.moments[k]);
        EXPECT_TRUE(same_bits(widened.moments[k], Enclosure::add(once, {-r, r}))) << k;
    }

    // Declines: a cell count that is not a power of two, a budget too small, bad errors.
    std::vector<MipHarmonics> twelve{{4, {{{0.5, -0.25}}}, 8}};
    WavetableTemplate odd = *WavetableTemplate::from_harmonics(twelve);
    // The cells are built with the normal count and then resized to 12. The geometry is bound
    // after that, since a resize may move the storage it refers to.
    odd.read_view.grid[0][0].resize(12);
    const WavetableGeometry odd_geometry = bind_geometry(odd);
    EXPECT_EQ(outcome(0.3, odd_geometry, single_term(odd_geometry, 0), 0.0, {1, 1}, work).tag,
              Tag::Declined);
    // The carrier error has to be a number that is not negative: NaN and the tiny -1e-300 are
    // declined, while -0.0 counts as zero. An infinite end in Y is declined too, since no finite
    // widening could cover it.
    EXPECT_EQ(outcome(0.3, geometry, mixture, NAN_VALUE, {1, 1}, work).tag, Tag::Declined);
    EXPECT_EQ(outcome(0.3, geometry, mixture, -1e-300, {1, 1}, work).tag, Tag::Declined);
    EXPECT_EQ(outcome(0.3, geometry, mixture, -0.0, {1, 1}, work).tag, Tag::Accepted);
    EXPECT_EQ(outcome(0.3, geometry, mixture, 0.0, {-INF, 1}, work).tag, Tag::Declined);
    // Budgets of 0 cannot be met, because even an exact result has been rounded outward and has a
    // radius above 0.
    const std::array<double, 8> tight{};
    EXPECT_EQ(reader_polynomial::complete(geometry, *context, mixture, masses, tight, 0.0, {1, 1},
                                          work, nullptr)
                  .tag,
              Tag::Declined);

    // Counters at their maximum fail the panel.
    PhaseMixtureWork full;
    // Adding one would wrap the counter to 0 and make a spent budget look unused, so the call
    // fails and the counter keeps its maximum.
    full.reader_polynomial_attempts = UINT32_MAX;
    const auto failed = outcome(0.3, geometry, mixture, 0.0, {1, 1}, full);
    EXPECT_EQ(failed.tag, Tag::Failed);
    EXPECT_EQ(failed.failure, PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(full.reader_polynomial_attempts, UINT32_MAX);
    PhaseMixtureWork radius;
    // There is room for one more evaluation, and the moving phase makes the kernel need more than
    // that. The counter stops at its maximum instead of wrapping, and the panel fails.
    radius.reader_polynomial_radius_evaluations = UINT32_MAX - 1;
    EXPECT_EQ(outcome(0.3, geometry, mixture, 0.0, {1, 1}, radius, 0.01).tag, Tag::Failed);
    EXPECT_EQ(radius.reader_polynomial_radius_evaluations, UINT32_MAX);
    PhaseMixtureWork admitted;
    admitted.reader_polynomial_admitted_panels = UINT32_MAX;
    EXPECT_EQ(outcome(0.3, geometry, mixture, 0.0, {1, 1}, admitted).tag, Tag::Failed);

    // Budgets: a NaN radius or an infinite bound fails.
    std::array<Enclosure, 8> moments{};
    EXPECT_TRUE(candidates::within_budgets(moments, budgets));
    // Comparisons with NaN are false, so the check has to accept on a radius that is within its
    // budget; rejecting on a radius above it would let NaN through.
    moments[3] = {NAN_VALUE, NAN_VALUE};
    EXPECT_FALSE(candidates::within_budgets(moments, budgets));
    moments[3] = {0.0, INF};
    EXPECT_FALSE(candidates::within_budgets(moments, budgets));
}

// Accepted panels hold the harmonic waveform's integral (the cells are within Ec of it).
TEST(ReaderPolynomialCompletion, AcceptedMomentsHoldTheWaveformIntegral) {
    const WavetableGeometry geometry = bind_geometry(fixture());
    std::mt19937_64 random(0x143);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::array<double, 8> budgets{1, 1, 1, 1, 1, 1, 1, 1};
    int accepted = 0;
    for (int trial = 0; trial < 80; ++trial) {
        const auto frame = random_frame(random);
        // Panels are at most 2^-6 wide, so the phase often stays inside one cell. Those are the
        // panels this completion can accept; the rest are declined and skipped.
        const double width = std::ldexp(0.5 + 0.5 * unit(random), -6 - trial % 20);
        const double lo = (1.0 - width) * unit(random);
        const double hi = lo + width;
        const auto masses = mass::panel_weights(lo, hi);
        const auto context = amplitude::new_context(frame->view, trial % 32, lo, hi, masses,
                                                    trial % 2 == 1 && dsp_core::avx2_available());
        ASSERT_TRUE(context);
        ResolvedMixture mixture;
        mixture.geometry = &geometry;
        mixture.count = 2;
        // The two frames get weights w and 1 - w. The reference below uses the same rounded double
        // for 1 - w, so the rounding of that difference does not count as an error of the moments.
        const double w = unit(random);
        mixture.terms[0] =
            MixtureTerm{0, 0, AffineWeight{ZERO, {w, w}, 2}, AffineWeight{ZERO, {1.0, 1.0}, 2}};
        mixture.terms[1] = MixtureTerm{0, 1, AffineWeight{ZERO, {1 - w, 1 - w}, 2},
                                       AffineWeight{ZERO, {1.0, 1.0}, 2}};
        // The second value of the pair is passed as Y, the enclosure whose magnitude multiplies
        // the cell error when the moments are widened.
        const Enclosure y = (*context->controls().pair_values(trial % 32, lo, hi, context->c))[1];
        PhaseMixtureWork work;
        const auto result = reader_polynomial::complete(geometry, *context, mixture, masses,
                                                        budgets, 0.0, y, work, nullptr);
        if (result.tag != CompletionOutcome::Tag::Accepted) {
            continue;
        }
        ++accepted;
        const auto& rows = fixture().mips[0].frames;
        // The frame weights are applied inside the wave function, so the spec is empty and the
        // count is 0. The cells only approximate the waveform, and the result still has to hold
        // the waveform's integral because the cell error has been added.
        const auto reference = reference_moments(
            *context,
            [&](long double phase) {
                return static_cast<long double>(w) * waveform(rows[0], phase) +
                       static_cast<long double>(1 - w) * waveform(rows[1], phase);
            },
            ComponentSpec{}, 0);
        for (int r = 0; r < 8; ++r) {
            EXPECT_TRUE(contains(result.moments[r], reference[r], reference[8] + 1e-15L * width))
                << trial << " " << r;
        }
    }
    // Guards against a test that passes because nearly every panel was declined: at least 20 of
    // the 80 have to be compared.
    EXPECT_GE(accepted, 20);
}

// Counts just the completion call. The geometry, mixture, context and counters are built
// beforehand, and the result is checked after the count has been read.
TEST(ReaderPolynomialCompletion, AllocatesNothing) {
    const WavetableGeometry geometry = bind_geometry(fixture());
    const ResolvedMixture mixture = single_term(geometry, 1);
    ConstantFrame frame(0.3, 1.0);
    const auto masses = mass::panel_weights(0.25, 0.75);
    const auto context =
        amplitude::new_context(frame.view, 3, 0.25, 0.75, masses, dsp_core::avx2_available());
    const std::array<double, 8> budgets{1, 1, 1, 1, 1, 1, 1, 1};
    PhaseMixtureWork work;
    base_core::testing::CountAllocations counter;
    const auto result = reader_polynomial::complete(geometry, *context, mixture, masses, budgets,
                                                    0.0, {1.0, 1.0}, work, nullptr);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(result.tag, CompletionOutcome::Tag::Accepted);
}

// Splits 3.75e-7 by the fraction 0.25: the stable share is about 2.8125e-7 and the boundary share
// about 9.375e-8, or about 1.46e-9 for each of 64 panels. The shares may fall short by rounding
// but must not exceed these values, so that together they stay within the tolerance.
TEST(MixtureBudget, ToleranceShares) {
    const MixtureBudget budget{3.75e-07, 0.25, 16384, 81920, 64, 32, 0};
    const auto shares = MixtureBudget::tolerance_shares(budget);
    ASSERT_TRUE(shares);
    EXPECT_LE(shares->stable, 3.75e-7 * 0.75);
    EXPECT_GE(shares->stable, 3.75e-7 * 0.75 * (1 - 1e-15));
    EXPECT_LE(shares->boundary, 3.75e-7 * 0.25);
    EXPECT_LE(shares->per_panel, 3.75e-7 * 0.25 / 64);
    EXPECT_GT(shares->per_panel, 0.0);
    // A tolerance of 0 or NaN is refused. The fraction must lie strictly between 0 and 1, since
    // either end would leave one share with nothing, and a panel count of 0 would leave nothing to
    // divide the boundary share by.
    for (const MixtureBudget& bad :
         {MixtureBudget{0.0, 0.25, 1, 1, 64, 32, 0}, MixtureBudget{1e-7, 0.0, 1, 1, 64, 32, 0},
          MixtureBudget{1e-7, 1.0, 1, 1, 64, 32, 0}, MixtureBudget{1e-7, 0.25, 1, 1, 0, 32, 0},
          MixtureBudget{NAN_VALUE, 0.25, 1, 1, 64, 32, 0}}) {
        EXPECT_FALSE(MixtureBudget::tolerance_shares(bad))
            << bad.tolerance << " " << bad.boundary_fraction;
    }
}

// Follows the completion from Taylor components, which either shifts derivatives stored at an
// anchor phase or evaluates the series directly at the panel's centre. The scratch object keeps
// the anchors between calls, so later checks rely on earlier ones having filled it.
TEST(CompletionCandidates, AnchorAndDirectRoutes) {
    std::mt19937_64 random(0x132);
    const auto frame = random_frame(random);
    const auto masses = mass::panel_weights(0.25, 0.5);
    const auto context = amplitude::new_context(frame->view, 6, 0.25, 0.5, masses, false);
    ASSERT_TRUE(context);
    PhasePlanCache plans = PhasePlanCache::create(context->polynomials[PHASE_CHANNEL]);
    // These are copies, and the components and the table of rows below both refer to them. Taking
    // the rows from the fixture for one of the two and the copies for the other would pair a
    // component with a different object.
    const FrameSpectrum r0 = fixture().mips[0].frames[0];
    const FrameSpectrum r1 = fixture().mips[0].frames[1];
    const ComponentSpec spec{
        {AffineFactor{{0.5, 0.5}, {0.25, 0.25}, 1}, AffineFactor{{0.0, 0.0}, {1.0, 1.0}, 3}}};
    // There are four places for components and rows. This test fills two, so the count passed to
    // each call has to stay at 2 or below.
    std::array<ComponentTaylor, 4> prepared{};
    prepared[0] = *amplitude::prepare_component(frame->view, *context, r0, spec, 2, nullptr, plans);
    prepared[1] = *amplitude::prepare_component(frame->view, *context, r1, spec, 2, nullptr, plans);
    const candidates::ComponentRows rows{&r0, &r1, nullptr, nullptr};
    const PanelRequest request{nullptr, &frame->view, nullptr, {}};
    const std::array<double, 8> errors{1e-12, 1e-12, 1e-12, 1e-12, 1e-12, 1e-12, 1e-12, 1e-12};
    const std::array<double, 8> budgets{1, 1, 1, 1, 1, 1, 1, 1};
    const Enclosure centre = context->polynomials[PHASE_CHANNEL][0];
    using Tag = CompletionOutcome::Tag;

    // No component: [-s_k, s_k]; a negative or NaN carrier error declines.
    auto scratch = std::make_unique<MixtureScratch>();
    PhaseMixtureWork work;
    const std::array<double, 8> zero_errors{-0.0, 0, 0, 0, 0, 0, 0, 1e-9};
    // With no component to evaluate there is no phase to expand about, and the context may be
    // null. The errors alone set the result; the -0.0 in front is accepted as zero.
    const auto empty = candidates::complete(request, nullptr, prepared, rows, 0, zero_errors,
                                            budgets, *scratch, work);
    ASSERT_EQ(empty.tag, Tag::Accepted);
    EXPECT_TRUE(contains(empty.moments[0], 0.0L));
    EXPECT_TRUE(contains(empty.moments[7], 1e-9L) && contains(empty.moments[7], -1e-9L));
    for (double bad : {-1e-300, NAN_VALUE}) {
        std::array<double, 8> e = errors;
        e[4] = bad;
        EXPECT_EQ(
            candidates::complete(request, &*context, prepared, rows, 0, e, budgets, *scratch, work)
                .tag,
            Tag::Declined);
    }

    // The anchor route builds the anchors once; a second panel only shifts.
    scratch->anchor_present = 1;
    scratch->anchor = {centre.lower, centre.lower};
    const auto first = candidates::complete(request, &*context, prepared, rows, 2, errors, budgets,
                                            *scratch, work);
    ASSERT_EQ(first.tag, Tag::Accepted);
    // One anchor is built and one shift is made for each of the two rows. The second call finds
    // the anchors in the scratch object, so its builds stay at 2 while the shifts go on to 4.
    EXPECT_EQ(work.derivative_anchor_builds, 2u);
    EXPECT_EQ(work.derivative_anchor_shifts, 2u);
    EXPECT_EQ(work.taylor_completion_attempts, 2u);
    const auto second = candidates::complete(request, &*context, prepared, rows, 2, errors, budgets,
                                             *scratch, work);
    ASSERT_EQ(second.tag, Tag::Accepted);
    EXPECT_EQ(work.derivative_anchor_builds, 2u);
    EXPECT_EQ(work.derivative_anchor_shifts, 4u);
    EXPECT_EQ(work.derivative_anchor_fallbacks, 0u);

    // The direct route's result, and the anchor route's, both hold the direct moments.
    auto direct_scratch = std::make_unique<MixtureScratch>();
    PhaseMixtureWork direct_work;
    const auto direct = candidates::complete(request, &*context, prepared, rows, 2, errors, budgets,
                                             *direct_scratch, direct_work);
    ASSERT_EQ(direct.tag, Tag::Accepted);
    EXPECT_EQ(direct_work.derivative_anchor_builds, 0u);
    EXPECT_EQ(direct_work.taylor_completion_attempts, 2u);
    for (std::size_t k = 0; k < 8; ++k) {
        // The two routes enclose the same integral with different widths, so neither interval has
        // to contain the other. The test asks for less: the direct midpoint must lie inside the
        // anchored interval.
        const long double mid = 0.5L * direct.moments[k].lower + 0.5L * direct.moments[k].upper;
        EXPECT_TRUE(contains(first.moments[k], mid)) << k;
    }

    // A shift that fails (an anchor far from the centre): one fallback, then all n directly.
    auto far = std::make_unique<MixtureScratch>();
    far->anchor_present = 1;
    // Next to 1e20 the centre's own value is lost in rounding, and the shift has to cover a
    // distance of about 1e20, far beyond where the stored series is of use.
    far->anchor = {centre.lower + 1e20, centre.lower + 1e20};
    PhaseMixtureWork far_work;
    const auto fallen = candidates::complete(request, &*context, prepared, rows, 2, errors, budgets,
                                             *far, far_work);
    EXPECT_EQ(fallen.tag, Tag::Accepted);
    EXPECT_EQ(far_work.derivative_anchor_fallbacks, 1u);
    // The first row's shift fails and ends the anchor route, so the second row is not tried. Both
    // rows are then evaluated directly, which gives the two attempts.
    EXPECT_EQ(far_work.derivative_anchor_shifts, 1u);
    EXPECT_EQ(far_work.taylor_completion_attempts, 2u);

    // Over a budget: the anchor route discards it, the direct route returns it.
    const std::array<double, 8> tight{};
    PhaseMixtureWork tight_work;
    const auto discarded = candidates::complete(request, &*context, prepared, rows, 2, errors,
                                                tight, *scratch, tight_work);
    // Accepted does not mean within budget here: the direct route hands back its result even
    // though the budgets are 0, so the caller still has to compare the radii with the budgets.
    EXPECT_EQ(discarded.tag, Tag::Accepted);
    EXPECT_EQ(tight_work.derivative_anchor_fallbacks, 1u);
    EXPECT_EQ(tight_work.taylor_completion_attempts, 2u);

    // An anchor counter at its maximum fails the panel and counts the refinements.
    PhaseMixtureWork full;
    // The counter is already full, so the first shift cannot be counted. This fails the panel and
    // does not fall back to the direct route, and the two refinements recorded are the two
    // components that were waiting.
    full.derivative_anchor_shifts = UINT32_MAX;
    const auto failed = candidates::complete(request, &*context, prepared, rows, 2, errors, budgets,
                                             *scratch, full);
    EXPECT_EQ(failed.tag, Tag::Failed);
    EXPECT_EQ(failed.failure, PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(full.taylor_preflight_refinements, 2u);
    EXPECT_EQ(full.derivative_anchor_shifts, UINT32_MAX);

    // Neither route allocates.
    {
        // Both scratch objects were used above, so this covers the warm anchor route and the
        // fallback from a far anchor. The counter is read before the checks, which may allocate
        // themselves.
        PhaseMixtureWork quiet;
        base_core::testing::CountAllocations counter;
        const auto anchored = candidates::complete(request, &*context, prepared, rows, 2, errors,
                                                   budgets, *scratch, quiet);
        const auto fallen_back = candidates::complete(request, &*context, prepared, rows, 2, errors,
                                                      budgets, *far, quiet);
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(anchored.tag, Tag::Accepted);
        EXPECT_EQ(fallen_back.tag, Tag::Accepted);
    }

    // Series for exactly n rows; other counts give absent rows.
    EXPECT_EQ(candidates::prepare_series(rows, 2, centre)[1].present, 1u);
    EXPECT_EQ(candidates::prepare_series(rows, 0, centre)[0].present, 0u);
    EXPECT_EQ(candidates::prepare_series(rows, 5, centre)[0].present, 0u);
}

} // namespace amplitude_solve_test
