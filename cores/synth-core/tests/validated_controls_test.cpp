/*
 * Checks that the interval enclosures used in phase reconstruction hold the exact values they
 * stand for. The tests climb from basis rows, channel products and mass weights to trajectory
 * bounds and a phase source run frame by frame. There, 20 knots pass through CardinalBounds::build
 * into a record of four channels with error radii, and ValidatedControls::over joins that record
 * to a table of cells that keep computed products. Reference values come from plain long double
 * formulas written out below. A cell accepts one set, so tests that need an untouched cache build
 * a new one.
 */
#include "synth_core/proven/phase_reconstruction/binomial/coefficients.hpp"
#include "synth_core/proven/phase_reconstruction/integration/controls/channel/view.hpp"
#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mass/weights.hpp"
#include "synth_core/proven/phase_reconstruction/interpolation.hpp"
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/cardinal.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/midpoint/basis.hpp"

#include "dsp_core/cpu_features.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include "signal_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace validated_controls_test {

using namespace synth_core::phase_reconstruction;

namespace {

using signal_test_support::contains;
using signal_test_support::same_bits;

// 2^-53, the largest relative error of one double operation rounded to nearest.
constexpr double U = 0x1p-53;
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// Held in long double so that reference values do not inherit the rounding of the double constant
// 6.283185307179586 that the point path divides by.
constexpr long double TAU = 6.283185307179586476925286766559005768L;
constexpr Enclosure ZERO{0.0, 0.0};

// The scalar path is tested on any machine; the vector path joins in only where the CPU reports
// AVX2, since running it elsewhere would hit instructions the CPU lacks.
std::vector<bool> vector_flags() {
    if (dsp_core::avx2_available()) {
        return {false, true};
    }
    return {false};
}

// Built on first use and then shared by later calls in the process, so the frame loop below does
// not rebuild it 2000 times.
const PhaseSourcePlan& plan() {
    static const auto built = std::make_unique<PhaseSourcePlan>(PhaseSourcePlan::build());
    return *built;
}

// --- midpoint basis ----------------------------------------------------------------------

TEST(MidpointBasis, HoldsTheCardinalCoefficientsAboutTheMidpoint) {
    // Knot i sits at i - 9, so row 9 is the knot at 0, half a sample from the midpoint 0.5, and
    // carries a large weight. Row 0 is the far knot at -9, with a tiny negative weight.
    EXPECT_TRUE(contains(MidpointBasis::row(9)[0], 0.6209080226835795));
    EXPECT_TRUE(contains(MidpointBasis::row(0)[0], -3.5375705920159817e-07));
    // The 20 cardinal polynomials add up to the constant 1. Summed over the rows, column 0 must
    // therefore contain 1 and the columns for higher powers must contain 0, which catches a wrong
    // entry that still looks plausible alone.
    std::array<Enclosure, 20> sums;
    sums.fill(ZERO);
    for (uint64_t i = 0; i < 20; ++i) {
        const auto& row = MidpointBasis::row(i);
        for (std::size_t k = 0; k < 20; ++k) {
            EXPECT_TRUE(row[k].is_finite() && row[k].lower <= row[k].upper) << i << ", " << k;
            // Each entry is the exact value or the two doubles around it.
            EXPECT_LE(row[k].upper, std::nextafter(row[k].lower, INF)) << i << ", " << k;
            sums[k] = Enclosure::add_zero_exact(sums[k], row[k]);
        }
    }
    EXPECT_TRUE(contains(sums[0], 1.0L)) << sums[0];
    for (std::size_t k = 1; k < 20; ++k) {
        EXPECT_TRUE(contains(sums[k], 0.0L)) << k << " " << sums[k];
    }
}

TEST(MidpointBasisDeathTest, RowBeyondTheTableStops) {
    // Rows run from 0 to 19, so 20 is the first index out of range.
    EXPECT_DEATH(MidpointBasis::row(20), "midpoint basis row is below 20");
}

// --- channel products --------------------------------------------------------------------

struct Channel {
    // The views below are made from pointers into these arrays, so a Channel has to outlive its
    // views and stay at one address.
    ChannelCoefficients coefficients{};
    ValueCache value_cells{};
    SlopeCache slope_cells{};
    GeneralCache general{};
    // Has to match the coefficients before a view is made, because the view is given this number
    // rather than working it out.
    uint64_t degree = 0;

    // The three views read the same coefficients but fill separate caches. Making a view again
    // reaches the same cells, so products set by an earlier call are still there.
    ChannelView values() { return {coefficients.data(), value_cells.data(), degree}; }
    ChannelView slopes() { return {coefficients.data(), slope_cells.data(), degree}; }
    ChannelView taylor() { return {coefficients.data(), general.data(), degree}; }
};

// Coefficients not listed become exact zeros, and an empty list gives the all-zero channel of
// degree 0. The list must fit the coefficient array, since std::copy checks no bound.
std::unique_ptr<Channel> channel_of(std::initializer_list<Enclosure> coefficients) {
    auto c = std::make_unique<Channel>();
    c->coefficients.fill(ZERO);
    std::copy(coefficients.begin(), coefficients.end(), c->coefficients.begin());
    c->degree = ValidatedControls::channel_degree(c->coefficients);
    return c;
}

// Controls whose four channels are copies of one coefficient list.
struct Controls {
    ControlsRecord record;
    ControlsTable table;
    ValidatedControls view;

    explicit Controls(const ChannelCoefficients& coefficients) {
        for (ControlChannel& channel : record.channels) {
            channel.coefficients = coefficients;
            channel.degree = ValidatedControls::channel_degree(coefficients);
        }
        // Comes last because the view is made over the record, whose channels and degrees must be
        // filled in by then.
        view = ValidatedControls::over(record, table);
    }
};

TEST(ChannelProducts, EdgeCases) {
    // Degree 0: pair values are c_0 widened twice, higher orders exact zeros, and expand_each
    // starts with c_0 itself.
    const Enclosure c0{0.25, 0.5};
    auto constant = std::make_unique<Controls>(ChannelCoefficients{{c0}});
    const auto pair = constant->view.pair_values(5, 0.25, 0.5, 1.0);
    ASSERT_TRUE(pair.has_value());
    // Under outward rounding, multiplying by [1, 1] widens instead of leaving the value alone. The
    // expected bits are built with the same operation, so the check is exact and not just a
    // containment.
    const Enclosure once = Enclosure::mul(c0, {1.0, 1.0});
    EXPECT_TRUE(same_bits((*pair)[0], Enclosure::mul(once, {1.0, 1.0}))) << (*pair)[0];
    ChannelView& view0 = constant->view.channels[0];
    for (uint64_t k = 1; k < 20; ++k) {
        EXPECT_TRUE(same_bits(view0.taylor_coefficient(k, {0.1, 0.2}), ZERO));
    }
    const ChannelTerms each = view0.expand_each({0.1, 0.2}, {0.01, 0.01});
    EXPECT_TRUE(same_bits(each[0], c0));
    EXPECT_TRUE(same_bits(each[7], ZERO));

    // t = [0, 0]: the cell of the order, c_k widened once, cells from the degree down set.
    auto cubic = channel_of({{1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}, {4.0, 4.0}});
    // For 1 + 2t + 3t^2 + 4t^3 the first-order coefficient at t = 0 is 2.
    EXPECT_TRUE(same_bits(cubic->taylor().taylor_coefficient(1, ZERO),
                          Enclosure::mul({2.0, 2.0}, {1.0, 1.0})));
    // The general cache is a triangle: the products of coefficient l start at l(l + 1)/2, and the
    // order is added to that. For order 1 the cells are 2, 4 and 7 for l = 1, 2 and 3.
    for (uint64_t l = 1; l <= 3; ++l) {
        EXPECT_TRUE(cubic->general[l * (l + 1) / 2 + 1].is_set()) << l;
    }
    // Cell 0 belongs to coefficient 0 at order 0, which a request for order 1 has no use for.
    EXPECT_FALSE(cubic->general[0].is_set());
    EXPECT_TRUE(same_bits(cubic->values().value(0, ZERO), Enclosure::mul({1.0, 1.0}, {1.0, 1.0})));
    EXPECT_TRUE(same_bits(cubic->slopes().slope(1, ZERO), Enclosure::mul({2.0, 2.0}, {1.0, 1.0})));
    // The value cache serves one order, so it is a flat row with one cell per coefficient: degree
    // 3 sets the first four.
    EXPECT_TRUE(std::all_of(cubic->value_cells.begin(), cubic->value_cells.begin() + 4,
                            [](const ChannelCell& c) { return c.is_set(); }));

    // An order above the degree: [0, 0], cache untouched.
    auto fresh = channel_of({{1.0, 1.0}, {2.0, 2.0}});
    EXPECT_TRUE(same_bits(fresh->taylor().taylor_coefficient(5, {0.3, 0.3}), ZERO));
    EXPECT_TRUE(std::none_of(fresh->general.begin(), fresh->general.end(),
                             [](const ChannelCell& c) { return c.is_set(); }));

    // An all-zero channel gives exact zeros everywhere.
    auto zeros = std::make_unique<Controls>(ChannelCoefficients{});
    for (auto& e : zeros->record.channels[0].coefficients) {
        EXPECT_TRUE(e.is_exact_zero());
    }
    auto zero_channel = channel_of({});
    EXPECT_TRUE(same_bits(zero_channel->values().value(0, {0.1, 0.2}), ZERO));
    EXPECT_TRUE(same_bits(zero_channel->slopes().slope(1, {0.1, 0.2}), ZERO));
    EXPECT_TRUE(same_bits(zero_channel->taylor().taylor_coefficient(0, {0.1, 0.2}), ZERO));
    const auto zero_pair = zeros->view.pair_values(3, 0.0, 1.0, 2.0);
    ASSERT_TRUE(zero_pair.has_value());
    EXPECT_TRUE(same_bits((*zero_pair)[0], ZERO) && same_bits((*zero_pair)[1], ZERO));

    // H = [0, 0]: E_j = [0, 0] for j >= 1, on both paths.
    for (const bool vector : vector_flags()) {
        // A new channel for each path, since cells filled by the scalar run would otherwise be
        // reused and the vector run would not compute its own.
        auto quartic = channel_of({{1.0, 1.1}, {2.0, 2.0}, {-3.0, -3.0}, {0.5, 0.5}, {0.25, 0.25}});
        const ChannelTerms e = quartic->taylor().expand({0.1, 0.2}, ZERO, vector);
        EXPECT_FALSE(e[0].is_exact_zero());
        for (std::size_t j = 1; j < 20; ++j) {
            EXPECT_TRUE(same_bits(e[j], ZERO)) << j;
        }
    }
    // Two coefficients make this degree 1, so E_1 is zero because of the zero step, and E_2 onward
    // also because they lie above the degree.
    auto quartic = channel_of({{1.0, 1.1}, {2.0, 2.0}});
    const ChannelTerms e = quartic->taylor().expand_each({0.1, 0.2}, ZERO);
    for (std::size_t j = 1; j < 20; ++j) {
        EXPECT_TRUE(same_bits(e[j], ZERO)) << j;
    }

    // Bad arguments give none.
    auto controls = std::make_unique<Controls>(ChannelCoefficients{{{1.0, 1.0}, {0.5, 0.5}}});
    struct Bad {
        uint64_t k;
        // The cases below show the accepted ranges: k below 32, 0 <= x0 <= x1 <= 1, and c positive
        // and finite.
        double x0, x1, c;
    };
    // Each entry breaks one rule while its other values stay legal, so a dropped check cannot hide
    // behind another one.
    const Bad bad[] = {{32, 0.0, 0.5, 1.0},     {3, 0.6, 0.5, 1.0},       {3, 0.5, 1.5, 1.0},
                       {3, -0.1, 0.5, 1.0},     {3, 0.0, 0.5, 0.0},       {3, 0.0, 0.5, -1.0},
                       {3, 0.0, 0.5, INF},      {3, NAN_VALUE, 0.5, 1.0}, {3, 0.0, NAN_VALUE, 1.0},
                       {3, 0.0, 0.5, NAN_VALUE}};
    for (const Bad& b : bad) {
        EXPECT_FALSE(controls->view.pair_values(b.k, b.x0, b.x1, b.c)) << b.k << " " << b.x0;
        EXPECT_FALSE(controls->view.expand_pair(b.k, b.x0, b.x1, b.c, false));
        EXPECT_FALSE(controls->view.expand_all(b.k, b.x0, b.x1, b.c, false));
    }
    // The accepted corner: the largest k, and a pair of equal positions at the right end of the
    // range.
    EXPECT_TRUE(controls->view.expand_all(31, 1.0, 1.0, 32.0, false));
}

TEST(ChannelProductsDeathTest, BrokenInvariantsStop) {
    auto line = channel_of({{1.0, 1.0}, {2.0, 2.0}});
    // The value view answers order 0 only; any other order would read products meant for a
    // different power.
    EXPECT_DEATH((void)line->values().value(1, {0.1, 0.1}), "channel value order\n  left: 1");
    ChannelCell cell;
    const ChannelCoefficients coefficients{};
    // A death test runs its statement in a child process, so the cell here is still unset and the
    // set call below is its first.
    EXPECT_DEATH(cell.fill(coefficients.data(), 20, 0), "channel row is below 20");
    EXPECT_DEATH((void)binomial(3, 20), "binomial order is below 20");
    cell.set({1.0, 1.0});
    EXPECT_DEATH(cell.set({2.0, 2.0}), "channel cell set twice");
    EXPECT_DEATH(cell.fill(coefficients.data(), 1, 0), "channel cell set twice");
    ChannelCell busy;
    // The state is forced by hand to look like a fill already under way, which is what a fill that
    // calls itself on the same cell would meet.
    busy.state = ChannelCell::FILLING;
    EXPECT_DEATH(busy.fill(coefficients.data(), 1, 0), "reentrant init");
}

TEST(ChannelProducts, BinomialTable) {
    // Indexed as [l][k] for C(l, k). Row 19 is the last one, and its middle entry C(19, 9) = 92378
    // is the largest value in the table. Entries with k above l are 0, as in [4][7].
    EXPECT_EQ(BINOMIAL_COEFFICIENTS[19][17], 171u);
    EXPECT_EQ(BINOMIAL_COEFFICIENTS[19][18], 19u);
    EXPECT_EQ(BINOMIAL_COEFFICIENTS[19][19], 1u);
    EXPECT_EQ(BINOMIAL_COEFFICIENTS[19][9], 92378u);
    EXPECT_EQ(BINOMIAL_COEFFICIENTS[4][7], 0u);
}

// --- containment -------------------------------------------------------------------------

long double evaluate(const std::array<long double, 20>& c, long double t, uint64_t order) {
    // The order-th Taylor coefficient: sum over l of C(l, order) c_l t^(l - order).
    long double acc = 0.0L;
    // Horner's rule from the top coefficient. The test compares before it decrements, so l runs
    // from 19 down to order inclusive. For 1 + 2t + 3t^2 at order 1 it gathers 2*3 = 6, then 6t +
    // 2.
    for (std::size_t l = 20; l-- > order;) {
        acc = acc * t + static_cast<long double>(BINOMIAL_COEFFICIENTS[l][order]) * c[l];
    }
    return acc;
}

// [sum E_j u^j] over the enclosures, in long double.
std::pair<long double, long double> series_range(const ChannelTerms& e, long double u) {
    long double lo = 0.0L;
    long double hi = 0.0L;
    long double power = 1.0L;
    for (const Enclosure& x : e) {
        // A negative power swaps the ends of a term, so the smaller and larger product are picked
        // term by term. With [1, 2] and u^j = -1 the products are -1 and -2, and the low end is
        // -2.
        const long double a = x.lower * power;
        const long double b = x.upper * power;
        lo += std::min(a, b);
        hi += std::max(a, b);
        power *= u;
    }
    return {lo, hi};
}

TEST(ChannelProducts, RandomChannelsContainTheirPolynomial) {
    // The fixed seed makes a failing trial number reproducible.
    std::mt19937_64 random(93);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double widest_point = 0.0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Cycles through degrees 0 to 19, 150 trials each. As 20 and 3 share no factor, every
        // degree also gets 50 of the single-point trials chosen below.
        const uint64_t degree = trial % 20;
        std::array<long double, 20> mid{};
        ChannelCoefficients coefficients;
        coefficients.fill(ZERO);
        for (uint64_t l = 0; l <= degree; ++l) {
            const double c = 2.0 * unit(random) - 1.0;
            // About three in ten coefficients have zero width, so exact and widened coefficients
            // are mixed within one channel.
            const double r = unit(random) < 0.3 ? 0.0 : 1e-15 * unit(random);
            coefficients[l] = {c - r, c + r};
            // The true polynomial uses the centre of each enclosure, so its values must lie inside
            // the results.
            mid[l] = c;
        }
        const bool point = trial % 3 == 0;
        const double t0 = unit(random) - 0.5;
        // Clipped at 0.5 so that t stays within half a sample of the midpoint.
        const double t1 = point ? t0 : std::min(0.5, t0 + 1e-3 * unit(random));
        const Enclosure t{t0, t1};
        // Steps lie between 1/32 and 1.
        const double step = (1.0 + 31.0 * unit(random)) / 32.0;
        for (const bool vector : vector_flags()) {
            auto ch = std::make_unique<Channel>();
            ch->coefficients = coefficients;
            ch->degree = ValidatedControls::channel_degree(coefficients);
            const Enclosure value = ch->values().value(0, t);
            const Enclosure slope = ch->slopes().slope(1, t);
            const ChannelTerms terms = ch->taylor().taylor_coefficients(t, vector);
            // The taylor view above has already filled the general cache of ch. A second channel
            // makes the expansion compute from unset cells.
            auto fresh = std::make_unique<Channel>();
            fresh->coefficients = coefficients;
            fresh->degree = ch->degree;
            const ChannelTerms expansion =
                vector ? fresh->taylor().expand(t, Enclosure::point(step), true)
                       : fresh->taylor().expand_each(t, Enclosure::point(step));
            for (int s = 0; s < 6; ++s) {
                // The first two samples are the ends of t, where an enclosure that is too narrow
                // is most likely to fail; the others fall inside.
                const long double x = s == 0 ? t0 : (s == 1 ? t1 : t0 + (t1 - t0) * unit(random));
                const long double slack = 1e-17L;
                ASSERT_TRUE(contains(value, evaluate(mid, x, 0), slack)) << trial << " " << value;
                ASSERT_TRUE(contains(slope, evaluate(mid, x, 1), slack)) << trial << " " << slope;
                for (uint64_t k = 0; k < 20; ++k) {
                    ASSERT_TRUE(contains(terms[k], evaluate(mid, x, k), slack))
                        << trial << " order " << k << " " << terms[k];
                }
                const long double u = 2.0L * unit(random) - 1.0L;
                const auto [lo, hi] = series_range(expansion, u);
                // E_j encloses the j-th Taylor coefficient at x times step^j, so the series at u
                // in [-1, 1] has to reproduce the polynomial at x + step * u.
                const long double exact = evaluate(mid, x + step * u, 0);
                // series_range adds its ends without outward rounding, hence a larger slack than
                // for the direct comparisons.
                ASSERT_LE(lo - 1e-15L, exact) << trial;
                ASSERT_GE(hi + 1e-15L, exact) << trial;
            }
            if (point) {
                // Width is measured for single points only, where it comes from rounding and
                // coefficient radii and not from the spread of t. Dividing by at least 1 keeps
                // values near zero from inflating the ratio.
                const double scale = std::max(1.0, std::fabs(value.upper));
                widest_point = std::max(widest_point, (value.upper - value.lower) / scale);
                for (const Enclosure& term : terms) {
                    const double size = std::max(1.0, std::fabs(term.upper));
                    widest_point = std::max(widest_point, (term.upper - term.lower) / size);
                }
            }
        }
    }
    EXPECT_LT(widest_point, 1e-12);
}

// --- mass weights ------------------------------------------------------------------------

// The integral of B_k (degree 7) over [a, b]: (1/8) sum over j > k of degree-8 Bernstein
// values at b minus those at a.
long double bernstein_integral(int k, long double a, long double b) {
    const auto cdf = [&](long double x) {
        long double sum = 0.0L;
        for (int j = k + 1; j <= 8; ++j) {
            // Builds C(8, j) factor by factor: for j = 2 it goes 7/1 = 7, then 7 * 8/2 = 28.
            long double binom = 1.0L;
            for (int i = 1; i <= j; ++i) {
                binom = binom * (8 - j + i) / i;
            }
            sum += binom * std::pow(x, j) * std::pow(1.0L - x, 8 - j);
        }
        // Each degree-7 Bernstein polynomial integrates to 1/8 over [0, 1]. For k = 7 only j = 8
        // remains and the result is x^8 / 8.
        return sum / 8.0L;
    };
    return cdf(b) - cdf(a);
}

TEST(MassWeights, WorkedValues) {
    // An empty panel must give exact zeros, and the full panel exactly 1/8, with no widening in
    // either case.
    for (const Enclosure m : mass::panel_weights(0.3, 0.3)) {
        EXPECT_TRUE(same_bits(m, ZERO));
    }
    for (const Enclosure m : mass::panel_weights(0.0, 1.0)) {
        EXPECT_TRUE(same_bits(m, Enclosure{0.125, 0.125}));
    }
    // At x = 1/2 the tail sums of C(8, j) are over 2^8, and the factor 1/8 makes the denominator
    // 2048. For k = 0 the sum is 256 - 1 = 255, for k = 1 it is 255 - 8 = 247.
    const int numerators[] = {255, 247, 219, 163, 93, 37, 9, 1};
    const MassWeights half = mass::panel_weights(0.0, 0.5);
    for (int k = 0; k < 8; ++k) {
        EXPECT_TRUE(contains(half[k], numerators[k] / 2048.0L)) << k << " " << half[k];
        EXPECT_LE(half[k].upper - half[k].lower, 1e-15) << k;
    }
    // With a NaN end the position is unknown, so the weight falls back to the whole range it could
    // take, [0, 1/8], which still contains the truth.
    for (const auto& [a, b] : {std::pair{NAN_VALUE, 0.5}, std::pair{0.25, NAN_VALUE}}) {
        for (const Enclosure m : mass::panel_weights(a, b)) {
            EXPECT_EQ(m, (Enclosure{0.0, 0.125})) << m;
        }
    }
}

TEST(MassWeights, RandomPartitionsContainTheIntegralsAndSumToAnEighth) {
    std::mt19937_64 random(931);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        const int panels = 1 + trial % 32;
        // The ends 0 and 1 are always present, so after sorting the panels cover [0, 1] without
        // gaps and their integrals must add up to 1/8.
        std::vector<double> cuts{0.0, 1.0};
        for (int p = 1; p < panels; ++p) {
            cuts.push_back(unit(random));
        }
        std::sort(cuts.begin(), cuts.end());
        std::array<Enclosure, 8> totals;
        totals.fill(ZERO);
        for (std::size_t p = 0; p + 1 < cuts.size(); ++p) {
            const MassWeights m = mass::panel_weights(cuts[p], cuts[p + 1]);
            for (int k = 0; k < 8; ++k) {
                ASSERT_GE(m[k].lower, 0.0);
                ASSERT_LE(m[k].upper, 0.125);
                ASSERT_TRUE(contains(m[k], bernstein_integral(k, cuts[p], cuts[p + 1]), 1e-18L))
                    << trial << " " << k << " " << m[k];
                totals[k] = Enclosure::add_zero_exact(totals[k], m[k]);
            }
        }
        for (int k = 0; k < 8; ++k) {
            EXPECT_TRUE(contains(totals[k], 0.125L)) << trial << " " << totals[k];
        }
    }
}

// --- trajectory bounds and validated controls -------------------------------------------

PhaseTrajectory steady(double increment, double phase) {
    PhaseTrajectory t;
    t.uniform = 1;
    t.increment = increment;
    for (std::size_t j = 0; j < 20; ++j) {
        // Column order is phase, phase modulation, level, position, frequency. Knot 9 holds the
        // given phase: with 0.3 and an increment of 0.01 the phases run from 0.21 at knot 0 to 0.4
        // at knot 19.
        t.knots[j] = {phase + increment * (static_cast<double>(j) - 9.0), 0.25, 0.5, 0.75, 440.0};
    }
    return t;
}

TEST(CardinalBounds, InvalidTrajectoriesAndConstantColumns) {
    PhaseTrajectory bad = steady(0.01, 0.3);
    // One NaN in one column is enough to refuse the whole trajectory.
    bad.knots[13].level = NAN_VALUE;
    EXPECT_FALSE(CardinalBounds::build(bad));
    // The phases become plus or minus infinity on either side of knot 9, and NaN at knot 9 itself,
    // where infinity is multiplied by 0.
    PhaseTrajectory infinite = steady(INF, 0.3);
    EXPECT_FALSE(CardinalBounds::build(infinite));

    PhaseTrajectory nans;
    // NaN does not compare equal to itself, so identical NaN knots still do not make a constant
    // column.
    for (auto& knot : nans.knots) {
        knot = {NAN_VALUE, NAN_VALUE, NAN_VALUE, NAN_VALUE, NAN_VALUE};
    }
    for (uint64_t c = 0; c < 5; ++c) {
        EXPECT_FALSE(nans.column_is_constant(c)) << c;
    }
    PhaseTrajectory first_nan = steady(0.0, 0.3);
    first_nan.knots[0].position = NAN_VALUE;
    EXPECT_FALSE(first_nan.column_is_constant(3));
    EXPECT_TRUE(first_nan.column_is_constant(4));
    EXPECT_TRUE(first_nan.column_is_constant(0)); // zero advance
}

TEST(CardinalBoundsDeathTest, ColumnFiveStops) {
    const PhaseTrajectory t = steady(0.01, 0.3);
    EXPECT_DEATH((void)t.column_is_constant(5), "trajectory column index is at most 4");
}

TEST(ValidatedControls, UniformTrajectoryHasLowDegreesAndSmallRadii) {
    // Forward, backward and standing phase; the last one lowers the phase channel to degree 0.
    for (const double increment : {0.01, -0.03, 0.0}) {
        const PhaseTrajectory t = steady(increment, 0.3);
        const auto bounds = CardinalBounds::build(t);
        ASSERT_TRUE(bounds.has_value());
        EXPECT_LE(bounds->phase_bound, 1e-15);
        EXPECT_EQ(bounds->amplitude_bound, 0.0);
        EXPECT_EQ(bounds->frequency_bound, 0.0);
        EXPECT_EQ(bounds->position_bound, 0.0);
        const auto record = ValidatedControls::build(*bounds);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->channels[PHASE_CHANNEL].degree, increment == 0.0 ? 0u : 1u);
        for (const std::size_t c : {AMPLITUDE_CHANNEL, FREQUENCY_CHANNEL, POSITION_CHANNEL}) {
            EXPECT_EQ(record->channels[c].degree, 0u) << c;
        }
        // Coefficient 0 is the value at the midpoint, half an increment after knot 9, with the
        // modulation of 0.25 radians turned into cycles. For 0.01 that is 0.3 + 0.005 + 0.0398 =
        // 0.3448.
        EXPECT_TRUE(contains(record->channels[PHASE_CHANNEL].coefficients[0],
                             0.3L + 0.5L * increment + 0.25L / TAU));
        const Enclosure phase = record->radii[PHASE_CHANNEL];
        // One outward step from zero may put the lower end a single denormal below it.
        EXPECT_GE(phase.lower, -std::numeric_limits<double>::denorm_min());
        EXPECT_GE(phase.upper, bounds->phase_bound);
        // At most u |T| more, and the outward step of the addition.
        EXPECT_LE(phase.upper,
                  (bounds->phase_bound + U * std::fabs(increment) * 1.0000001) * (1.0 + 1e-12));
        EXPECT_LE(record->radii[AMPLITUDE_CHANNEL].upper, 1e-300);
        EXPECT_EQ(record->radii[FREQUENCY_CHANNEL], (Enclosure{0.0, 0.0}));
        EXPECT_EQ(record->radii[POSITION_CHANNEL], (Enclosure{0.0, 0.0}));
    }
    ChannelCoefficients c{};
    EXPECT_EQ(ValidatedControls::channel_degree(c), 0u);
    // A single nonzero end, however small, counts towards the degree, while negative zero does
    // not.
    c[1] = {-1e-300, 0.0};
    EXPECT_EQ(ValidatedControls::channel_degree(c), 1u);
    c[1] = {0.0, -0.0};
    EXPECT_EQ(ValidatedControls::channel_degree(c), 0u);
}

// The point path's evaluation of one column at t: the cardinal weights formed as t - x_j,
// divided by i - j and multiplied in order, the terms summed in order.
double point_column(const PhaseTrajectory& t, uint64_t c, double x) {
    double sum = 0.0;
    for (std::size_t i = 0; i < 20; ++i) {
        double weight = 1.0;
        for (std::size_t j = 0; j < 20; ++j) {
            if (j != i) {
                // Each quotient is rounded before it is multiplied in. The order matters, since
                // the bounds under test cover this sequence of roundings and another one would
                // give other errors.
                weight *= (x - (static_cast<double>(j) - 9.0)) /
                          (static_cast<double>(i) - static_cast<double>(j));
            }
        }
        sum += trajectory_column(t.knots[i], c) * weight;
    }
    return sum;
}

long double exact_column(const PhaseTrajectory& t, uint64_t c, long double x) {
    // The same cardinal formula in the wider type. The gap to point_column shows the double
    // rounding only where long double has more digits than double.
    long double sum = 0.0L;
    for (int i = 0; i < 20; ++i) {
        long double weight = 1.0L;
        for (int j = 0; j < 20; ++j) {
            if (j != i) {
                weight *= (x - (j - 9)) / static_cast<long double>(i - j);
            }
        }
        sum += static_cast<long double>(trajectory_column(t.knots[i], c)) * weight;
    }
    return sum;
}

TEST(CardinalBounds, BoundsCoverThePointPathsRounding) {
    std::mt19937_64 random(9393);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        PhaseTrajectory t;
        // Modulation sizes spread over 0.01 to 100, so the phase bound is tried both where
        // modulation hardly counts and where it dominates.
        const double scale = std::pow(10.0, 4.0 * unit(random) - 2.0);
        for (std::size_t j = 0; j < 20; ++j) {
            t.knots[j] = {1000.0 * unit(random) + 0.1 * static_cast<double>(j),
                          scale * (unit(random) - 0.5), unit(random), unit(random),
                          20000.0 * unit(random)};
        }
        const auto bounds = CardinalBounds::build(t);
        ASSERT_TRUE(bounds.has_value());
        // Indexed by knot column, where position comes before frequency. Columns 0 and 1 have no
        // entry of their own because they are combined in phase_bound, so the loop starts at 2.
        const double errors[5] = {0.0, 0.0, bounds->amplitude_bound, bounds->position_bound,
                                  bounds->frequency_bound};
        for (int s = 0; s < 16; ++s) {
            const double x = unit(random);
            for (uint64_t c = 2; c < 5; ++c) {
                const long double gap = std::fabs(point_column(t, c, x) - exact_column(t, c, x));
                EXPECT_LE(gap, errors[c]) << trial << " column " << c;
            }
            // Modulation is divided first and the phase added after, as in the frame test below;
            // phase_bound has to cover both of these roundings too.
            const double phase = point_column(t, 1, x) / 6.283185307179586 + point_column(t, 0, x);
            const long double exact = exact_column(t, 0, x) + exact_column(t, 1, x) / TAU;
            EXPECT_LE(std::fabs(phase - exact), bounds->phase_bound) << trial;
        }
    }
}

// --- a phase source driven through glides, modulation and ramps ---------------------------

SourceControls scene(int frame) {
    SourceControls c{0.0, 440.0f, 0.5f, 0.25f};
    // A linear glide up one octave: frame 600 gives 660 Hz. Frames 800 to 1199 then hold 880 Hz so
    // that the window can settle.
    if (frame >= 400 && frame < 800) {
        c.frequency = 440.0f + 440.0f * static_cast<float>(frame - 400) / 400.0f;
    } else if (frame >= 800 && frame < 1200) {
        c.frequency = 880.0f;
    } else if (frame >= 1200 && frame < 1600) {
        c.frequency = 880.0f;
        // Modulation, level and position move together here. At frame 1400 the level is 0.7 and
        // the position 0.5.
        c.phase_modulation = 2.0 * std::sin(0.05 * frame);
        c.level = 0.5f + 0.4f * static_cast<float>(frame - 1200) / 400.0f;
        c.position = 0.25f + 0.5f * static_cast<float>(frame - 1200) / 400.0f;
    } else if (frame >= 1600) {
        // Level and position carry on from where their ramps end, while the frequency jumps from
        // 880 to 660 Hz and the modulation drops to zero.
        c.frequency = 660.0f;
        c.level = 0.9f;
        c.position = 0.75f;
    }
    return c;
}

TEST(ValidatedControls, PhaseSourceFramesStayWithinTheirChannels) {
    PhaseSourceState state;
    PhaseTrajectory window;
    int constant_frames = 0;
    double widest_radius = 0.0;
    for (int frame = 0; frame < 2000; ++frame) {
        // The window and the state carry over between calls, so the frames have to run in order.
        const uint64_t uniform = PhaseSource::advance_window(window, state, 48000.0f, scene(frame));
        const auto bounds = CardinalBounds::build(window);
        ASSERT_TRUE(bounds.has_value()) << frame;
        const auto record = ValidatedControls::build(*bounds);
        ASSERT_TRUE(record.has_value()) << frame;
        // Thirty frames into a segment the 20-knot window holds nothing from the one before. The
        // glide and the modulated segment are left out because their controls keep moving.
        const bool settled = frame % 400 >= 30 && frame >= 30 && !(frame >= 1200 && frame < 1600) &&
                             !(frame >= 400 && frame < 800);
        if (settled) {
            ++constant_frames;
            EXPECT_EQ(uniform, 1u) << frame;
            EXPECT_EQ(record->channels[PHASE_CHANNEL].degree, 1u) << frame;
            for (const std::size_t c : {AMPLITUDE_CHANNEL, FREQUENCY_CHANNEL, POSITION_CHANNEL}) {
                EXPECT_EQ(record->channels[c].degree, 0u) << frame << " " << c;
            }
        }

        // The point path over the same knots.
        KnotTable knots;
        std::array<double, 20> frequency;
        std::array<double, 20> position;
        for (std::size_t j = 0; j < 20; ++j) {
            knots[j] = {window.knots[j].phase, window.knots[j].phase_modulation,
                        window.knots[j].level};
            frequency[j] = window.knots[j].frequency;
            position[j] = window.knots[j].position;
        }
        PhaseBlock block;
        PhaseBlockKernel::interpolate(plan(), knots, window.uniform == 1, window.increment, block);
        std::array<double, SUB_STEPS> frequency_path;
        std::array<double, SUB_STEPS> position_path;
        const auto column_path = [&](const std::array<double, 20>& values,
                                     std::array<double, SUB_STEPS>& out, uint64_t c) {
            // A constant column takes its knot value directly. Its error bound counts no
            // interpolation rounding, so sending it through the matrix would add an error the
            // radius does not allow for.
            if (bounds->constant[c] == 1) {
                out.fill(values[0]);
            } else {
                PhaseBlockKernel::apply_matrix(plan().interpolation_tier,
                                               plan().interpolation_matrix, values, out);
            }
        };
        column_path(frequency, frequency_path, 4);
        column_path(position, position_path, 3);

        // A new table per frame: cells keep products of one record's coefficients, and stale ones
        // would answer for the wrong frame.
        auto table = std::make_unique<ControlsTable>();
        const ValidatedControls controls = ValidatedControls::over(*record, *table);
        for (std::size_t j = 0; j < SUB_STEPS; ++j) {
            // Time is measured from the midpoint between knots 9 and 10. Sub-step 0 gives 1/32 -
            // 0.5 = -0.46875 and sub-step 31 gives 0.5; both are exact in double.
            const Enclosure t = Enclosure::point(static_cast<double>(j + 1) / 32.0 - 0.5);
            // Listed in channel order, where frequency precedes position, unlike the knot columns.
            const double points[4] = {block.phase_modulation[j] / 6.283185307179586 +
                                          block.phase[j],
                                      block.level[j], frequency_path[j], position_path[j]};
            for (std::size_t c = 0; c < CONTROL_CHANNELS; ++c) {
                const Enclosure value = controls.channels[c].taylor_coefficient(0, t);
                // The enclosure covers the polynomial; the radius adds the distance the rounded
                // point path may stray from it.
                const double radius = record->radii[c].upper;
                widest_radius = std::max(widest_radius, c == 0 ? radius : 0.0);
                ASSERT_GE(points[c], value.lower - radius) << frame << " " << j << " " << c;
                ASSERT_LE(points[c], value.upper + radius) << frame << " " << j << " " << c;
            }
        }
    }
    // Three steady segments of 400 frames, less 30 each, give 1110 settled frames. The check
    // guards against a condition that quietly skips the stricter tests.
    EXPECT_GT(constant_frames, 1000);
    std::cout << "widest phase radius " << widest_radius << "\n";
}

TEST(ValidatedControls, NothingAllocates) {
    PhaseTrajectory swept;
    for (std::size_t j = 0; j < 20; ++j) {
        const double x = static_cast<double>(j);
        // No column is constant, so the work is not cut short by the constant-column case.
        swept.knots[j] = {0.3 + 0.01 * x + 1e-4 * x * x, 0.1 * std::sin(x), 0.5 + 0.01 * x,
                          0.2 + 0.02 * x, 440.0 + x};
    }
    // The table and the flag list allocate, so both are made before counting starts.
    auto table = std::make_unique<ControlsTable>();
    const std::vector<bool> flags = vector_flags();
    base_core::testing::CountAllocations counter;
    const auto bounds = CardinalBounds::build(swept);
    ASSERT_TRUE(bounds.has_value());
    const auto record = ValidatedControls::build(*bounds);
    ASSERT_TRUE(record.has_value());
    const ValidatedControls controls = ValidatedControls::over(*record, *table);
    for (const bool vector : flags) {
        ASSERT_TRUE(controls.expand_all(7, 0.25, 0.5, 0.5, vector).has_value());
    }
    ASSERT_TRUE(controls.pair_values(16, 0.0, 0.0, 1.0).has_value());
    const MassWeights m = mass::panel_weights(0.25, 0.625);
    EXPECT_TRUE(m[3].is_finite());
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace

} // namespace validated_controls_test
