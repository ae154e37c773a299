/*
 * Checks two tables of enclosures over a cell [a, b]: the Taylor coefficients of a polynomial of
 * degree 7, and those of one Bernstein basis polynomial. Edge cases fix which inputs are refused
 * and which entries must be exact. Random cells then require reference values at points of the
 * cell to lie inside the bounds, and a last test requires that neither function allocates.
 */
#include "dsp_core/proof/periodic/bernstein_table.hpp"
#include "dsp_core/proof/periodic/cell_taylor.hpp"

#include "enclosure_support.hpp"
#include "moment_reference.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace bernstein_table_test {

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::periodic;
using namespace enclosure_support;
namespace ref = moment_reference;

namespace {

bool contains(const Enclosure& x, long double v) {
    return x.lower <= v && v <= x.upper;
}

long double choose(int n, int k) {
    long double c = 1.0L;
    for (int i = 1; i <= k; ++i) {
        // Multiplying before dividing keeps each step a whole number: `choose(7, 3)` goes 5, 15,
        // 35.
        c = c * (n - k + i) / i;
    }
    return c;
}

} // namespace

TEST(CellPolynomialBounds, EdgeCases) {
    const std::array<double, 8> c{0.5, -1.25, 3, 0, -0.0, 7, -2, 1e-3};
    // Expanded about the single point 0, the Taylor coefficients are the coefficients themselves,
    // so the bounds must have no width.
    const auto at_zero = cell_taylor::bound_polynomial(c, 0, 0);
    ASSERT_TRUE(at_zero);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ((*at_zero)[k], (Enclosure{c[k], c[k]})) << k;
    }
    // About 1, x^7 becomes (1 + h)^7, whose coefficients are the binomials 1, 7, 21, 35 and so on.
    // The last one involves no power of the point and must be exactly 1.
    const auto x7 = cell_taylor::bound_polynomial({0, 0, 0, 0, 0, 0, 0, 1}, 1, 1);
    ASSERT_TRUE(x7);
    for (int k = 0; k < 8; ++k) {
        EXPECT_TRUE(contains((*x7)[k], choose(7, k))) << k;
    }
    EXPECT_TRUE(same_bits((*x7)[7], {1, 1}));
    // Negative zero counts as zero and is accepted, while the smallest step below zero is refused
    // two lines further on.
    EXPECT_TRUE(cell_taylor::bound_polynomial(c, -0.0, 0.5));
    EXPECT_FALSE(cell_taylor::bound_polynomial(c, 0.5, 1.0000000000000002));
    EXPECT_FALSE(cell_taylor::bound_polynomial(c, -TINY, 0.5));
    EXPECT_FALSE(cell_taylor::bound_polynomial({0, NAN_VALUE, 0, 0, 0, 0, 0, 0}, 0, 1));
    EXPECT_FALSE(cell_taylor::bound_polynomial({0, 0, INF, 0, 0, 0, 0, 0}, 0, 1));
    std::array<double, 8> huge;
    // All coefficients are finite, but their sum at 1 overflows, which must give an empty result.
    huge.fill(1.7e308);
    EXPECT_FALSE(cell_taylor::bound_polynomial(huge, 0, 1));
}

TEST(BernsteinTable, EdgeCases) {
    // The basis index runs from 0 to 7, so 8 is refused even on a valid cell.
    EXPECT_FALSE(bernstein7_basis_table(8, 0, 1));
    EXPECT_FALSE(bernstein7_basis_table(0, -0.1, 1));
    EXPECT_FALSE(bernstein7_basis_table(0, 0, 1.0000000000000002));
    EXPECT_FALSE(bernstein7_basis_table(0, NAN_VALUE, 1));
    // An inverted cell: only t-factors stay finite.
    const auto top = bernstein7_basis_table(7, 0.6, 0.4);
    ASSERT_TRUE(top);
    for (const Enclosure& x : *top) {
        EXPECT_TRUE(std::isfinite(x.lower) && std::isfinite(x.upper));
    }
    // Inversion alone is not refused. For index 3 the first entry widens to the whole line
    // instead.
    const auto inverted = bernstein7_basis_table(3, 0.6, 0.4);
    ASSERT_TRUE(inverted);
    EXPECT_TRUE(same_bits((*inverted)[0], {-INF, INF}));
    for (uint64_t i = 0; i < 8; ++i) {
        // At 0 the basis polynomial i has the factor h^i, so the coefficients below i vanish and
        // must be exact zeros. Entry 8 lies beyond degree 7 and is zero as well.
        const auto table = bernstein7_basis_table(i, 0, 0);
        ASSERT_TRUE(table);
        for (uint64_t k = 0; k < i; ++k) {
            EXPECT_TRUE(same_bits((*table)[k], {0, 0})) << i << " " << k;
        }
        EXPECT_TRUE(same_bits((*table)[8], {0, 0})) << i;
        if (i == 0) {
            EXPECT_TRUE(contains((*table)[0], 1.0L));
        }
    }
}

TEST(CellPolynomialBounds, RandomCellsHoldTheTaylorCoefficients) {
    RandomEnclosures random(0x3119);
    for (int round = 0; round < 2000; ++round) {
        std::array<double, 8> c;
        for (double& x : c) {
            x = random.chance(0.2) ? 0.0 : random.uniform(-4, 4);
        }
        double a = random.uniform(0, 1);
        // A fifth of the rounds use a cell that is a single point.
        double b = random.chance(0.2) ? a : random.uniform(0, 1);
        if (b < a) {
            std::swap(a, b);
        }
        const auto q = cell_taylor::bound_polynomial(c, a, b);
        ASSERT_TRUE(q);
        const uint64_t i = random.integer(0, 7);
        const auto basis = bernstein7_basis_table(i, a, b);
        ASSERT_TRUE(basis);
        ASSERT_TRUE(same_bits((*basis)[8], {0, 0}));
        // Tries both ends and one point between them, in long double so that the inner point is
        // not rounded to a double.
        for (long double x : {static_cast<long double>(a), static_cast<long double>(b),
                              a + (static_cast<long double>(b) - a) * random.uniform(0, 1)}) {
            for (int k = 0; k < 8; ++k) {
                long double derivative = 0.0L; // p^(k)(x) / k!
                for (int j = 7; j >= k; --j) {
                    // Horner's rule on the sum of choose(j, k) c[j] x^(j - k). For k = 6 it gives
                    // 7 c[7] x + c[6].
                    derivative = derivative * x + choose(j, k) * c[j];
                }
                ASSERT_TRUE(contains((*q)[k], derivative))
                    << "round " << round << " k " << k << ": " << text((*q)[k]);
            }
            // Expands the basis polynomial at x + h in powers of h, so `shifted[k]` is the value
            // that entry k must contain.
            const ref::Poly shifted = ref::bernstein_affine(static_cast<int>(i), x, 1.0L);
            for (int k = 0; k < 8; ++k) {
                ASSERT_TRUE(contains((*basis)[k], shifted[k]))
                    << "round " << round << " i " << i << " k " << k << ": " << text((*basis)[k]);
            }
        }
    }
}

TEST(CellPolynomialBounds, AllocateNothing) {
    // The counter has to exist before the two calls, and it is read before the results are
    // checked.
    base_core::testing::CountAllocations counter;
    const auto q = cell_taylor::bound_polynomial({1, 2, 3, 4, 5, 6, 7, 8}, 0.25, 0.5);
    const auto basis = bernstein7_basis_table(3, 0.25, 0.25);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_TRUE(q && basis);
}

} // namespace bernstein_table_test
