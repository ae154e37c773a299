/*
 * Checks a 16-point Gauss rule on [0,1] whose nodes and weights are stored as enclosures, together
 * with an enclosure of the degree-7 Bernstein basis over an interval. The tables are tested first
 * for tightness, symmetry and the polynomial degree they integrate. Then the functions that map a
 * node to a subinterval and bound the basis are tested for refused arguments and edge intervals.
 * Random intervals finally compare both with values recomputed in Quad.
 */
#include "dsp_core/proof/gauss16/gauss16.hpp"
#include "dsp_core/proof/gauss16/gauss16_tables.hpp"

#include "enclosure_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace gauss16_test {

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::gauss16;
using namespace enclosure_support;

namespace {

bool contains(const Enclosure& x, Quad v) {
    return Quad(x.lower) <= v && v <= Quad(x.upper);
}

// Multiplies out C(7,k) t^k (1-t)^(7-k) as the reference value; for k = 2 and t = 0.5 it is 21/128
// = 0.1640625.
Quad bernstein(int k, Quad t) {
    Quad value = BINOMIALS7[k];
    for (int i = 0; i < k; ++i) {
        value *= t;
    }
    for (int i = k; i < 7; ++i) {
        value *= 1 - t;
    }
    return value;
}

} // namespace

TEST(Gauss16Tables, NodesAndWeightsAreTightSymmetricEnclosures) {
    EXPECT_EQ(NODES[0], (Enclosure{0.005299532504175033, 0.005299532504175034}));
    for (std::size_t i = 0; i < 16; ++i) {
        // The bounds are neighbouring doubles, the tightest enclosure possible for a number that
        // is not itself a double.
        EXPECT_EQ(next_up(NODES[i].lower), NODES[i].upper) << i;
        EXPECT_EQ(next_up(WEIGHTS[i].lower), WEIGHTS[i].upper) << i;
        EXPECT_TRUE(same_bits(WEIGHTS[i], WEIGHTS[15 - i])) << i;
        if (i > 0) {
            EXPECT_LT(NODES[i - 1].upper, NODES[i].lower) << i;
        }
        // Weights mirror bit for bit, but nodes mirror about 0.5, and doubles are spaced
        // differently near 0 and near 1. So the test asks just that the sum of a pair contains 1.
        EXPECT_TRUE(contains(Enclosure::add(NODES[i], NODES[15 - i]), 1)) << i;
    }
    long double lower_sum = 0.0L;
    long double upper_sum = 0.0L;
    double upper_left_to_right = 0.0;
    for (const Enclosure& w : WEIGHTS) {
        lower_sum += w.lower;
        upper_sum += w.upper;
        upper_left_to_right += w.upper;
    }
    EXPECT_EQ(static_cast<double>(lower_sum), 0.9999999999999999);
    EXPECT_EQ(static_cast<double>(upper_sum), 1.0);
    // The same upper bounds sum to 1.0 in long double but to one step above 1 when added in double
    // from left to right, so code that adds them depends on precision and order.
    EXPECT_EQ(upper_left_to_right, 1.0000000000000002);
}

TEST(Gauss16Tables, MidpointRuleIntegratesPolynomialsToDegree31) {
    // A 16-point Gauss rule is exact up to degree 2 * 16 - 1 = 31. The integral of x^k over [0,1]
    // is 1 / (k + 1), for example 0.25 for k = 3.
    for (int k = 0; k <= 31; ++k) {
        long double sum = 0.0L;
        for (std::size_t i = 0; i < 16; ++i) {
            const long double x = 0.5L * NODES[i].lower + 0.5L * NODES[i].upper;
            const long double w = 0.5L * WEIGHTS[i].lower + 0.5L * WEIGHTS[i].upper;
            sum += w * std::pow(x, static_cast<long double>(k));
        }
        EXPECT_NEAR(static_cast<double>(sum), 1.0 / (k + 1), 1e-15) << k;
    }
}

TEST(Gauss16Rule, NodeOnIntervalRefusesBadArgumentsAndStaysInside) {
    // Refused are an index past the last node, an interval that is empty or reversed, one that
    // leaves [0,1] by even a single step, and NaN at either end.
    EXPECT_FALSE(node_on_interval(16, 0, 1));
    EXPECT_FALSE(node_on_interval(0, 0.5, 0.5));
    EXPECT_FALSE(node_on_interval(0, 0, 1.0000000000000002));
    EXPECT_FALSE(node_on_interval(0, -0.1, 1));
    EXPECT_FALSE(node_on_interval(0, NAN_VALUE, 1));
    EXPECT_FALSE(node_on_interval(0, 0, NAN_VALUE));
    EXPECT_FALSE(node_on_interval(0, 0.75, 0.25));

    const auto first = node_on_interval(0, 0, 1);
    ASSERT_TRUE(first);
    EXPECT_TRUE(contains(first->node, 0.0052995325041750337019L));
    EXPECT_TRUE(first->node.lower >= 0.0 && first->node.upper <= 1.0);

    // The interval is one step wide, so outward rounding alone would push a node past its ends;
    // the result must still be held within [a,b].
    const double a = 0.5;
    const double b = next_up(0.5);
    for (uint32_t i = 0; i < 16; ++i) {
        const auto nw = node_on_interval(i, a, b);
        ASSERT_TRUE(nw) << i;
        EXPECT_TRUE(nw->node.lower >= a && nw->node.upper <= b) << i << text(nw->node);
    }

    // The weights are scaled by the length of the interval, so they add up to 1 over [0,1] and to
    // 0.5 over [0.25,0.75].
    for (const auto& [lo, hi, total] : {std::tuple{0.0, 1.0, 1.0}, std::tuple{0.25, 0.75, 0.5}}) {
        Enclosure sum{0, 0};
        for (uint32_t i = 0; i < 16; ++i) {
            // The sum starts as an exact zero, so the first addition returns the weight without
            // widening it.
            sum = Enclosure::add_zero_exact(sum, node_on_interval(i, lo, hi)->weight);
        }
        EXPECT_TRUE(contains(sum, total)) << text(sum);
        EXPECT_LT(sum.upper - sum.lower, 1e-14);
    }
}

TEST(Gauss16Rule, BernsteinBasisEdgeCases) {
    const auto at_zero = bernstein7_basis(0, 0);
    ASSERT_TRUE(at_zero);
    // The true value at t = 0 is 1. Rounding widens the lower end, while the upper end stays at 1,
    // the largest value a basis function can take. The other functions are exactly zero there.
    EXPECT_TRUE(same_bits((*at_zero)[0], {0.9999999999999982, 1.0}));
    for (std::size_t k = 1; k < 8; ++k) {
        EXPECT_TRUE(same_bits((*at_zero)[k], {0.0, 0.0})) << k;
    }
    const auto whole = bernstein7_basis(0, 1);
    ASSERT_TRUE(whole);
    for (std::size_t k = 0; k < 8; ++k) {
        // Over the full interval nothing tighter than [0,1] is claimed for any of the basis
        // functions.
        EXPECT_TRUE(same_bits((*whole)[k], {0.0, 1.0})) << k;
    }
    EXPECT_FALSE(bernstein7_basis(0, next_up(1.0)));
    EXPECT_FALSE(bernstein7_basis(-TINY, 0.5));
    EXPECT_FALSE(bernstein7_basis(NAN_VALUE, 0.5));
    EXPECT_FALSE(bernstein7_basis(0.5, NAN_VALUE));
}

TEST(Gauss16Rule, RandomIntervalsHoldTheMappedRuleAndTheBasis) {
    RandomEnclosures random(0x616);
    for (int n = 0; n < 5000; ++n) {
        double a = random.uniform(0.0, 1.0);
        // One interval in five is a single step wide, the case where rounding matters most.
        double b = random.chance(0.2) ? next_up(a) : random.uniform(0.0, 1.0);
        if (b < a) {
            std::swap(a, b);
        }
        if (random.chance(0.1)) {
            a = 0.0;
        }
        // An empty interval is refused by node_on_interval but accepted by bernstein7_basis as a
        // single point, so the basis check below stands outside this condition.
        if (a < b) {
            for (uint32_t i = 0; i < 16; ++i) {
                const auto nw = node_on_interval(i, a, b);
                ASSERT_TRUE(nw);
                // The exact node lies somewhere between its two table bounds, so the mapped
                // enclosure has to hold the images of both. For [0.25,0.75] a table value x maps
                // to 0.25 + 0.5x.
                for (double x : {NODES[i].lower, NODES[i].upper}) {
                    ASSERT_TRUE(contains(nw->node, Quad(a) + (Quad(b) - a) * x)) << a << " " << b;
                }
                for (double w : {WEIGHTS[i].lower, WEIGHTS[i].upper}) {
                    ASSERT_TRUE(contains(nw->weight, (Quad(b) - a) * w)) << a << " " << b;
                }
            }
        }
        const auto basis = bernstein7_basis(a, b);
        ASSERT_TRUE(basis);
        for (double t : {a, b, a + (b - a) * random.uniform(0.0, 1.0)}) {
            // The third sample is computed in double and can round to just outside the interval,
            // where the enclosure promises nothing.
            if (t < a || t > b) {
                continue;
            }
            for (int k = 0; k < 8; ++k) {
                ASSERT_TRUE(contains((*basis)[k], bernstein(k, t)))
                    << k << " at " << t << " in " << text((*basis)[k]);
            }
        }
    }
}

TEST(Gauss16Rule, AllocatesNothing) {
    base_core::testing::CountAllocations counter;
    double sum = 0.0;
    for (uint32_t i = 0; i < 16; ++i) {
        sum += node_on_interval(i, 0.125, 0.5)->weight.upper;
        // Walks through eight intervals that start at 0, 0.125 and so on up to 0.875, and reads a
        // different basis function from each.
        sum += (*bernstein7_basis(0.125 * (i % 8), 0.125 * (i % 8) + 0.01))[i % 8].upper;
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_GT(sum, 0.0);
}

} // namespace gauss16_test
