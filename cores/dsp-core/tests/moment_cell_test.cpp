/*
 * Checks the eight moment enclosures of one cell: a degree-7 polynomial whose argument runs from a
 * to b, multiplied by each Bernstein polynomial while its parameter runs from d to f. Fixed cases
 * pin refusals, exact bits and the error term. Random cells are then held against long-double
 * integrals and against the separate integrate_cell route, and the scalar and AVX2 paths are
 * compared bit for bit. Inputs must be finite, lie within [0, 1] and have the midpoint of d no
 * higher than that of f, so the random tests order d and f before each call.
 */
#include "dsp_core/cpu_features.hpp"
#include "dsp_core/proof/periodic/affine_moments.hpp"
#include "dsp_core/proof/periodic/moment_cell.hpp"

#include "enclosure_support.hpp"
#include "moment_reference.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "dsp_core/testing/cpu_tier.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace moment_cell_test {

using dsp_core::enclosure::Enclosure;
using dsp_core::enclosure::round_down;
using dsp_core::enclosure::round_up;
using namespace dsp_core::periodic;
using namespace enclosure_support;
namespace ref = moment_reference;

namespace {

const Enclosure ZERO{0, 0};
const Enclosure ONE{1, 1};
using Coefficients = std::array<double, 8>;

} // namespace

TEST(MomentCell, EdgeCases) {
    const Coefficients zero{};
    const Coefficients c{0.5, -1, 0.25, 2, 0, -0.5, 1, 0.125};
    const Enclosure a{0.2, 0.2};
    const Enclosure b{0.6, 0.6};
    // With zero coefficients the error term must vanish too: even bounds of 1e300 may not widen
    // the result beyond exact zeros.
    for (double p : {0.0, 1.0, 1e300}) {
        const auto zeros = evaluate_moment_cell(p, p, zero, a, b, {0.1, 0.2}, {0.5, 0.7});
        ASSERT_TRUE(zeros);
        for (const Enclosure& m : *zeros) {
            EXPECT_TRUE(same_bits(m, ZERO));
        }
    }
    // Order is judged by midpoints, and zero coefficients do not excuse a wrong one: d has
    // midpoint 0.55 and f 0.4, although both reach 0.6.
    EXPECT_FALSE(evaluate_moment_cell(1, 1, zero, a, b, {0.5, 0.6}, {0.2, 0.6}));
    EXPECT_FALSE(evaluate_moment_cell(1, 1, c, a, b, {0.4, 0.6}, {0.45, 0.5}));
    EXPECT_FALSE(evaluate_moment_cell(NAN_VALUE, 1, c, a, b, ZERO, ONE));
    EXPECT_FALSE(evaluate_moment_cell(1, INF, c, a, b, ZERO, ONE));
    Coefficients with_nan = c;
    with_nan[2] = NAN_VALUE;
    EXPECT_FALSE(evaluate_moment_cell(1, 1, with_nan, a, b, ZERO, ONE));
    EXPECT_FALSE(evaluate_moment_cell(1, 1, c, {0.2, INF}, b, ZERO, ONE));
    EXPECT_FALSE(evaluate_moment_cell(1, 1, c, a, {-0.1, 0.6}, ZERO, ONE));
    // One step above 1 is already outside the unit interval; there is no tolerance.
    EXPECT_FALSE(evaluate_moment_cell(1, 1, c, a, b, ZERO, {1, next_up(1.0)}));
    EXPECT_FALSE(evaluate_moment_cell(1, 1, c, a, b, {0.7, 0.8}, {0.5, 0.6}));

    // The worked value: p = 1 with P0 = 1, P1 = 0 on point inputs over the whole window.
    const Coefficients unit{1, 0, 0, 0, 0, 0, 0, 0};
    // The bit pattern is the double just above 2^-53. The last argument follows the distance
    // between the midpoints of d and f: 1 for this whole window, 0 in the flat case below.
    EXPECT_EQ(bits(moment_error_bound(1, 0, inflate_radius(0), inflate_radius(0),
                                      from_bits(0x3ca0000000000001), 1.0)),
              bits(2.386979502944105e-14));
    // For p = 1 each exact moment is C(7, k) times the integral of t^k (1 - t)^(7 - k) over [0,
    // 1], which is 1/8 for every k. The enclosure is therefore 0.125 widened by the error bound on
    // both sides.
    const auto worked = evaluate_moment_cell(1, 0, unit, a, b, ZERO, ONE);
    ASSERT_TRUE(worked);
    EXPECT_TRUE(same_bits((*worked)[0], {0.12499999999997609, 0.12500000000002387}));
    for (const Enclosure& m : *worked) {
        EXPECT_GE(m.upper - m.lower, 2 * 2.386979502944105e-14);
    }

    // Equal midpoints of D and F: every moment is [down(-M), up(M)].
    const auto flat = evaluate_moment_cell(2, 3, c, a, b, {0.3, 0.3}, {0.3, 0.3});
    ASSERT_TRUE(flat);
    // The integral over an empty range is zero, so only the error bound is left, rounded outward
    // once more.
    const double m = moment_error_bound(2, 3, inflate_radius(0), inflate_radius(0),
                                        from_bits(0x3ca0000000000001), 0.0);
    for (const Enclosure& moment : *flat) {
        EXPECT_TRUE(same_bits(moment, {round_down(-m), round_up(m)}));
    }

    const auto mr = clamped_midpoint_radius({0.25, 0.75});
    EXPECT_EQ(mr.midpoint, 0.5);
    // The radius is rounded up so that midpoint and radius still cover both ends; a point input
    // keeps radius exactly 0, and inflate_radius then makes it positive.
    EXPECT_EQ(mr.radius, next_up(0.25));
    EXPECT_EQ(clamped_midpoint_radius({0.3, 0.3}).radius, 0.0);
    EXPECT_EQ(inflate_radius(0.0), next_up(0x1p-53 + next_up(0x1p-51)));
}

// Lower above upper ends the process with a message, unlike the inputs above, which give an empty
// result.
TEST(MomentCellDeathTest, AnInvertedInputStops) {
    const Coefficients c{1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_DEATH(evaluate_moment_cell(1, 0, c, {0.6, 0.4}, {0.5, 0.5}, ZERO, ONE),
                 "midpoint of an unordered enclosure");
}

TEST(MomentCell, RandomCellsHoldThePointMomentsAndMeetTheEnclosureRoute) {
    RandomEnclosures random(0xfa57);
    const auto rule = affine_moments::build_rule_table();
    for (int round = 0; round < 3000; ++round) {
        Coefficients c;
        // On [0, 1] no power of t exceeds 1, so the sum of |c[k]| bounds |p| and the sum of k
        // |c[k]| bounds its derivative.
        long double p0 = 0.0L, p1 = 0.0L;
        for (int k = 0; k < 8; ++k) {
            c[k] = random.chance(0.2) ? 0.0 : random.uniform(-2.0, 2.0);
            p0 += std::fabs(c[k]);
            p1 += k * std::fabs(c[k]);
        }
        auto narrow = [&random] {
            const double lo = random.chance(0.05) ? 0.0 : random.uniform(0.0, 1.0 - 1e-9);
            return Enclosure{lo, lo + random.uniform(0.0, 1e-9)};
        };
        const Enclosure a = narrow();
        const Enclosure b = narrow();
        Enclosure d = narrow();
        Enclosure f = narrow();
        if (0.5 * f.upper + 0.5 * f.lower < 0.5 * d.upper + 0.5 * d.lower) {
            std::swap(d, f);
        }
        if (random.chance(0.2)) {
            d = ZERO;
            f = ONE;
        }
        // The factor covers rounding in the long-double sums; next_up covers the conversion to
        // double, which may round down.
        const double bound0 = next_up(static_cast<double>(p0 * (1 + 1e-15L)));
        const double bound1 = next_up(static_cast<double>(p1 * (1 + 1e-15L)));
        const auto moments = evaluate_moment_cell(bound0, bound1, c, a, b, d, f);
        ASSERT_TRUE(moments) << round;
        const auto enclosed = affine_moments::integrate_cell(rule, c, a, b, d, f, false);
        ASSERT_TRUE(enclosed) << round;

        auto inside = [&random](Enclosure x) {
            return x.lower + (static_cast<long double>(x.upper) - x.lower) * random.uniform(0, 1);
        };
        // Each endpoint is drawn once, so all eight moments are checked for the same exact cell.
        const long double pa = inside(a), pb = inside(b), pd = inside(d), pf = inside(f);
        const ref::Poly p = ref::compose_affine(c, pa, pb - pa);
        for (int k = 0; k < 8; ++k) {
            // With t = pd + (pf - pd) x, the integral over x in [0, 1] needs the factor pf - pd to
            // become one over t.
            const long double exact =
                (pf - pd) *
                ref::integrate01(ref::multiply(p, ref::bernstein_affine(k, pd, pf - pd)));
            const Enclosure& m = (*moments)[k];
            ASSERT_TRUE(m.lower <= exact && exact <= m.upper)
                << "round " << round << " k " << k << ": " << text(m) << " vs "
                << static_cast<double>(exact);
            // Both routes enclose the same true value, so they must overlap, but neither has to
            // contain the other.
            ASSERT_TRUE(m.lower <= (*enclosed)[k].upper && (*enclosed)[k].lower <= m.upper)
                << "round " << round << " k " << k;
        }
    }
}

TEST(MomentCells, AllocateNothing) {
    const auto rule = affine_moments::build_rule_table();
    const Coefficients c{0.5, -1, 0.25, 2, 0, -0.5, 1, 0.125};
    // Counting starts after the rule table is built, so only the evaluations are measured.
    base_core::testing::CountAllocations counter;
    // The bounds 6 and 20 cover these coefficients: the absolute values sum to 5.375, and weighted
    // by k to 16.875.
    const auto fast =
        evaluate_moment_cell(6, 20, c, {0.2, 0.2}, {0.3, 0.3}, {0.1, 0.1}, {0.4, 0.4});
    const auto whole =
        affine_moments::integrate_cell(rule, c, {0.2, 0.2}, {0.3, 0.3}, ZERO, ONE, false);
    const auto sub = affine_moments::integrate_cell(rule, c, {0.2, 0.2}, {0.3, 0.3}, {0.1, 0.1},
                                                    {0.4, 0.4}, false);
    // Starts true so that a machine without AVX2 passes on the scalar calls alone.
    bool packed_ok = true;
    if (dsp_core::avx2_available()) {
        packed_ok = affine_moments::integrate_cell(rule, c, {0.2, 0.2}, {0.3, 0.3}, {0.1, 0.1},
                                                   {0.4, 0.4}, true)
                        .has_value();
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_TRUE(fast && whole && sub && packed_ok);
}

TEST(MomentCell, TheVectorRuleGivesTheScalarBits) {
    if (!dsp_core::avx2_available()) {
        GTEST_SKIP() << dsp_core::testing::cpu_tier_missing(dsp_core::CpuTier::Avx2);
    }
    RandomEnclosures random(0xa2c5);
    int present = 0;
    for (int round = 0; round < 4000; ++round) {
        Coefficients c;
        double p0 = 0.0, p1 = 0.0;
        // Very large and very small coefficients bring rounding near the ends of the double range
        // into the comparison.
        const double size = random.chance(0.1) ? 1e300 : random.chance(0.1) ? 1e-300 : 2.0;
        for (int k = 0; k < 8; ++k) {
            // Both signs of zero occur, since a lost sign shows only in the bits.
            c[k] = random.chance(0.2) ? (random.chance(0.5) ? 0.0 : -0.0)
                                      : random.uniform(-size, size);
            p0 += std::fabs(c[k]);
            p1 += k * std::fabs(c[k]);
        }
        // Cells reaching both ends of the unit interval, points and exact zeros among them.
        auto point = [&random] {
            const int kind = random.integer(0, 5);
            const double x = kind == 0   ? 0.0
                             : kind == 1 ? 1.0
                             : kind == 2 ? next_down(1.0)
                             : kind == 3 ? TINY
                                         : random.uniform(0.0, 1.0);
            return Enclosure{x,
                             random.chance(0.5) ? x : std::fmin(1.0, x + random.uniform(0, 1e-6))};
        };
        const Enclosure a = point();
        const Enclosure b = point();
        Enclosure d = point();
        Enclosure f = point();
        if (f.lower + f.upper < d.lower + d.upper) {
            std::swap(d, f);
        }
        const double bound0 = random.chance(0.05) ? INF : next_up(p0 * (1 + 1e-12));
        const double bound1 = next_up(p1 * (1 + 1e-12));
        const auto scalar = evaluate_moment_cell(false, bound0, bound1, c, a, b, d, f);
        const auto vector = evaluate_moment_cell(true, bound0, bound1, c, a, b, d, f);
        // Both paths must also agree on when to refuse, which the occasional infinite bound
        // exercises.
        ASSERT_EQ(scalar.has_value(), vector.has_value()) << round;
        if (!scalar) {
            continue;
        }
        ++present;
        for (int k = 0; k < 8; ++k) {
            ASSERT_TRUE(same_bits((*scalar)[k], (*vector)[k])) << "round " << round << " k " << k;
        }
    }
    // Refused rounds compare no bits, so this keeps the test from passing with too few real
    // comparisons.
    EXPECT_GT(present, 1000);
}

} // namespace moment_cell_test
