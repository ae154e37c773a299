/*
 * Checks the enclosures of the eight Bernstein moments of a polynomial over a cell, from the
 * stored quadrature rule up to `integrate_cell`. The rule tests compare the tables with closed
 * forms and with an independent Gauss rule. The cell tests then use the shared `RULE` in two ways:
 * they require reference values in long double to lie inside the returned bounds, and they require
 * the scalar and packed paths to agree bit for bit. Inputs that cannot be bounded must come back
 * as an empty result.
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
#include <optional>

namespace affine_moments_test {

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::periodic;
using namespace dsp_core::periodic::affine_moments;
using namespace enclosure_support;
namespace ref = moment_reference;

namespace {

// Built once during static initialisation and never changed, so the tests can share it in whatever
// order they run.
const AffineMomentRule RULE = build_rule_table();
const Enclosure ZERO{0, 0};
const Enclosure ONE{1, 1};

bool have_avx2() {
    return dsp_core::avx2_available();
}

// The `packed` values to try. True appears only where AVX2 is available, so loops over this list
// need no skip of their own.
std::vector<bool> flags() {
    return have_avx2() ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

CellMoments zeros() {
    CellMoments z;
    z.fill(ZERO);
    return z;
}

// The moments at point values, in long double: (f - d) times the integral over [0, 1] of
// p(a + (b - a) x) B_k(d + (f - d) x), expanded in powers of x.
std::array<long double, 8> point_moments(const Coefficients& c, long double a, long double b,
                                         long double d, long double f) {
    // Both factors are polynomials of degree at most 7 in x, so their product is integrated term
    // by term and only long double rounding remains. For p = 1 on the whole cell, each moment is
    // 1/8.
    const ref::Poly p = ref::compose_affine(c, a, b - a);
    std::array<long double, 8> m;
    for (int k = 0; k < 8; ++k) {
        m[k] = (f - d) * ref::integrate01(ref::multiply(p, ref::bernstein_affine(k, d, f - d)));
    }
    return m;
}

Coefficients random_coefficients(RandomEnclosures& random) {
    Coefficients c;
    for (double& x : c) {
        // Exact zeros are mixed in so that the zero-exact products meet them in the random tests
        // too.
        x = random.chance(0.2) ? 0.0 : random.uniform(-2.0, 2.0);
    }
    return c;
}

// A random enclosure inside [0, 1] of width up to `width` (or a point, an exact zero or a
// unit end).
Enclosure random_unit(RandomEnclosures& random, double width) {
    const int kind = random.integer(0, 9);
    if (kind == 0) {
        return ZERO;
    }
    if (kind == 1) {
        return ONE;
    }
    const double lo = random.uniform(0.0, 1.0);
    // The cap keeps the upper end valid: `lo` = 0.9 with an added 0.5 would give 1.4 and becomes
    // 1.0. Kind 2 adds nothing and gives a point.
    const double hi = std::min(1.0, lo + (kind == 2 ? 0.0 : random.uniform(0.0, width)));
    return {lo, hi};
}

} // namespace

TEST(AffineMomentRule, TablesEncloseTheGaussRuleAndTheRowIntegrals) {
    for (uint32_t r = 0; r < 8; ++r) {
        // Each Bernstein polynomial of degree 7 integrates to 1/8 over [0, 1]. That is exactly a
        // double, and the stored bounds must still be one step to either side of it.
        EXPECT_TRUE(same_bits(RULE.rows[r][0], {next_down(0.125), next_up(0.125)})) << r;
        for (int m = 0; m < 8; ++m) {
            // The integral of B_r(x) x^m is (r + 1)...(r + m) / (8 9 ... (8 + m)).
            Quad numerator = 1;
            Quad denominator = 8;
            // For r = 2 and m = 1 the loop gives 3 / (8 * 9) = 1/24. With m = 0 it does not run
            // and 1/8 remains.
            for (int j = 1; j <= m; ++j) {
                numerator *= r + j;
                denominator *= 8 + j;
            }
            const Quad exact = numerator / denominator;
            EXPECT_TRUE(RULE.rows[r][m].lower < exact && exact < RULE.rows[r][m].upper)
                << r << " " << m;
            // Exactly one double lies between the bounds. With the strict containment above, this
            // catches a table that is valid but wider than expected.
            EXPECT_EQ(next_up(RULE.rows[r][m].lower), next_down(RULE.rows[r][m].upper));
            ref::Poly monomial(m + 1, 0.0L);
            monomial[m] = 1.0L;
            // Integrates the same product through the reference polynomials, so the closed form
            // and the reference code that later tests rely on check each other.
            EXPECT_NEAR(static_cast<double>(ref::integrate01(
                            ref::multiply(ref::bernstein_affine(r, 0, 1), monomial))),
                        static_cast<double>(exact), 1e-15)
                << r << " " << m;
        }
    }
    const auto gauss = ref::gauss_legendre8();
    // A well-formed table must pass through validation with its bits unchanged.
    EXPECT_TRUE(same_bits(validated_node_table(STORED_NODES), STORED_NODES));
    EXPECT_TRUE(same_bits(validated_node_table(STORED_WEIGHTS), STORED_WEIGHTS));
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(RULE.nodes[i].lower <= gauss.nodes[i] && gauss.nodes[i] <= RULE.nodes[i].upper)
            << i;
        EXPECT_TRUE(RULE.weights[i].lower <= gauss.weights[i] &&
                    gauss.weights[i] <= RULE.weights[i].upper)
            << i;
        // One ulp is the gap to the next larger double; stepping towards 2.0 goes upwards for
        // values below 2. The point rule is rounded, not enclosed, so it is held to a distance
        // instead of containment.
        const long double node_ulp = std::nextafter(POINT_RULE_NODES[i], 2.0) - POINT_RULE_NODES[i];
        const long double weight_ulp =
            std::nextafter(POINT_RULE_WEIGHTS[i], 2.0) - POINT_RULE_WEIGHTS[i];
        EXPECT_LE(std::fabs(POINT_RULE_NODES[i] - gauss.nodes[i]), 2 * node_ulp) << i;
        EXPECT_LE(std::fabs(POINT_RULE_WEIGHTS[i] - gauss.weights[i]), 2 * weight_ulp) << i;
    }
}

TEST(AffineMomentRuleDeathTest, BrokenTablesStop) {
    EnclosureTable inverted = STORED_NODES;
    // The lower end 0.75 lies above the upper end 0.25, which breaks the order while both stay
    // finite. The infinite weight below breaks the other half of the condition.
    inverted[5] = {0.75, 0.25};
    EXPECT_DEATH(validated_node_table(inverted), "stored rule entry is not finite and ordered");
    EnclosureTable infinite = STORED_WEIGHTS;
    infinite[0].upper = INF;
    EXPECT_DEATH(validated_node_table(infinite), "stored rule entry is not finite and ordered");
    // Rows run from 0 to 7, so 8 is the first index past the end.
    EXPECT_DEATH(rule_row(8), "rule row index is outside the table");
}

TEST(AffineMoments, IntegrateCellEdgeCases) {
    const Coefficients zero_coefficients{};
    const Coefficients c{0.5, -1, 0.25, 2, 0, -0.5, 1, 0.125};
    const Enclosure a{0.2, 0.21};
    const Enclosure b{0.6, 0.6};
    for (bool packed : flags()) {
        SCOPED_TRACE(packed ? "packed" : "scalar");
        // A zero polynomial must give exact zeros, not a tiny interval around zero, on the whole
        // cell and on a sub-cell alike.
        EXPECT_TRUE(
            same_bits(*integrate_cell(RULE, zero_coefficients, a, b, ZERO, ONE, packed), zeros()));
        EXPECT_TRUE(same_bits(
            *integrate_cell(RULE, zero_coefficients, a, b, {0.1, 0.2}, {0.5, 0.7}, packed),
            zeros()));
        const auto whole = integrate_cell(RULE, c, a, b, ZERO, ONE, packed);
        // Moving the lower end of `f` one step below 1 is enough to leave the exact whole cell.
        // The different bits show that another path was taken, even though the cells are almost
        // equal.
        const auto sub = integrate_cell(RULE, c, a, b, ZERO, {next_down(1.0), 1.0}, packed);
        ASSERT_TRUE(whole && sub);
        EXPECT_FALSE(same_bits(*whole, *sub)) << "the sub-cell path runs the quadrature";
        const auto exact = point_moments(c, 0.2L, 0.6L, 0.0L, 1.0L);
        for (int k = 0; k < 8; ++k) {
            EXPECT_TRUE((*whole)[k].lower <= exact[k] && exact[k] <= (*whole)[k].upper) << k;
        }

        // Ends that leave [0, 1] by a single step, above or below, must already be refused.
        EXPECT_FALSE(integrate_cell(RULE, c, {0.2, next_up(1.0)}, b, ZERO, ONE, packed));
        EXPECT_FALSE(integrate_cell(RULE, c, a, {-TINY, 0.5}, ZERO, ONE, packed));
        // A single non-finite coefficient is enough for a refusal. NaN is tried on the whole cell
        // and infinity on a sub-cell, so both paths have to look.
        Coefficients with_nan = c;
        with_nan[4] = NAN_VALUE;
        EXPECT_FALSE(integrate_cell(RULE, with_nan, a, b, ZERO, ONE, packed));
        Coefficients with_inf = c;
        with_inf[0] = INF;
        EXPECT_FALSE(integrate_cell(RULE, with_inf, a, b, {0.1, 0.1}, {0.3, 0.3}, packed));
        // Here `f` ends at 0.4 and `d` starts at 0.5, so the cell is inverted for every choice of
        // ends. In the next case both contain 0.4, so an ordered choice exists and the cell is
        // accepted.
        EXPECT_FALSE(integrate_cell(RULE, c, a, b, {0.5, 0.6}, {0.3, 0.4}, packed));
        EXPECT_TRUE(integrate_cell(RULE, c, a, b, {0.4, 0.6}, {0.3, 0.4}, packed));
        EXPECT_FALSE(integrate_cell(RULE, c, a, b, {0.1, 0.2}, {0.3, next_up(1.0)}, packed));

        Coefficients huge;
        // Each coefficient is finite, but their sum at 0.9 or 1 exceeds the largest double. Such
        // an overflow has to give an empty result, not infinite bounds.
        huge.fill(1.7e308);
        EXPECT_FALSE(integrate_cell(RULE, huge, {0.9, 0.9}, {1, 1}, ZERO, ONE, packed));
        EXPECT_FALSE(
            integrate_cell(RULE, huge, {0.9, 0.9}, {1, 1}, {0.1, 0.1}, {0.8, 0.8}, packed));

        // Equal ends make the argument of p constant, so every moment is p(0.37) / 8. The loop
        // below finds p(0.37) by Horner's rule, from the highest coefficient down.
        const double at = 0.37;
        const auto constant = integrate_cell(RULE, c, {at, at}, {at, at}, ZERO, ONE, packed);
        ASSERT_TRUE(constant);
        long double value = 0.0L;
        for (int k = 7; k >= 0; --k) {
            value = value * at + c[k];
        }
        for (int k = 0; k < 8; ++k) {
            EXPECT_TRUE((*constant)[k].lower <= value / 8 && value / 8 <= (*constant)[k].upper)
                << k;
        }
    }
}

TEST(AffineMoments, BothFlagsGiveIdenticalBits) {
    if (!have_avx2()) {
        GTEST_SKIP() << dsp_core::testing::cpu_tier_missing(dsp_core::CpuTier::Avx2);
    }
    RandomEnclosures random(0xaff1);
    for (int round = 0; round < 3000; ++round) {
        const Coefficients c = random_coefficients(random);
        // Half the rounds use nearly point-like enclosures and half use wide ones, whose `d` and
        // `f` often overlap.
        const double width = random.chance(0.5) ? 1e-9 : 0.5;
        const Enclosure a = random_unit(random, width);
        const Enclosure b = random_unit(random, width);
        Enclosure d = random_unit(random, width);
        Enclosure f = random_unit(random, width);
        // Random ends would seldom form the exact whole cell, so it is forced in a quarter of the
        // rounds.
        if (random.chance(0.25)) {
            d = ZERO;
            f = ONE;
        } else if (f.upper < d.lower) {
            std::swap(d, f);
        }
        const auto scalar = integrate_cell(RULE, c, a, b, d, f, false);
        const auto packed = integrate_cell(RULE, c, a, b, d, f, true);
        // The two paths must also agree on which inputs they refuse; the bits are compared only
        // when both gave a result.
        ASSERT_EQ(scalar.has_value(), packed.has_value()) << round;
        if (scalar) {
            ASSERT_TRUE(same_bits(*scalar, *packed)) << "round " << round;
        }
    }
}

TEST(AffineMoments, GaussRowMembersAgreeOnEveryBlock) {
    RandomEnclosures random(0x9a55);
    // Infinite, NaN, inverted, zero, signed-zero and overflowing entries: values where a vector
    // path could easily part from the scalar one.
    const Enclosure specials[] = {{-INF, 1}, {NAN_VALUE, 0}, {0.5, 0.25},
                                  {0, 0},    {-0.0, 0},      {1e300, 1e308}};
    for (int round = 0; round < 3000; ++round) {
        EnclosureTable s_powers, u_powers, acc;
        for (std::size_t k = 0; k < 8; ++k) {
            s_powers[k] = random.any();
            u_powers[k] = random.any();
            acc[k] = random.any();
        }
        const int special_block = random.integer(0, 2); // 2: none
        for (std::size_t k = 0; k < 8; ++k) {
            // `k / 4` is 0 for the first four rows and 1 for the rest, so special values stay
            // within one block while the other holds ordinary ones. A draw of 2 matches neither.
            if (static_cast<int>(k / 4) == special_block && random.chance(0.4)) {
                // The second draw happens only if the first fails, so each of the three tables is
                // picked about a third of the time.
                EnclosureTable& target = random.chance(0.33)  ? s_powers
                                         : random.chance(0.5) ? u_powers
                                                              : acc;
                target[k] = specials[random.integer(0, 5)];
            }
        }
        // `v` enters every row, so a special value here reaches both blocks at once.
        const Enclosure v = random.chance(0.1) ? specials[random.integer(0, 5)] : random.any();

        EnclosureTable expected = acc;
        for (std::size_t k = 0; k < 8; ++k) {
            // Row k pairs `s_powers[k]` with `u_powers[7 - k]`, for example 2 with 5. The binomial
            // factor and then `v` follow in this order, which must be kept: each product rounds,
            // and the results are compared by bits.
            Enclosure term = Enclosure::mul_zero_exact(s_powers[k], u_powers[7 - k]);
            term = Enclosure::mul_zero_exact(term, Enclosure::point(ref::binomial7(k)));
            expected[k] =
                Enclosure::add_zero_exact(expected[k], Enclosure::mul_zero_exact(term, v));
        }
        EnclosureTable reference = acc;
        accumulate_gauss_rows(false, v, s_powers, u_powers, reference);
        ASSERT_TRUE(same_bits(reference, expected)) << round;
        EnclosureTable blocks = acc;
        // The upper block runs first, which shows that its rows do not need the lower ones to be
        // finished.
        accumulate_gauss_rows_block(4, v, s_powers, u_powers, blocks);
        accumulate_gauss_rows_block(0, v, s_powers, u_powers, blocks);
        ASSERT_TRUE(same_bits(blocks, expected)) << round;
        if (have_avx2()) {
            EnclosureTable vector = acc;
            accumulate_gauss_rows(true, v, s_powers, u_powers, vector);
            ASSERT_TRUE(same_bits(vector, expected)) << round;
        }
    }
}

TEST(AffineMoments, RandomNarrowCellsHoldThePointMoments) {
    RandomEnclosures random(0xce11);
    for (int round = 0; round < 2000; ++round) {
        const Coefficients c = random_coefficients(random);
        auto narrow = [&random] {
            // `lo` stops 1e-6 short of 1, leaving room for the largest width within the unit
            // interval.
            const double lo = random.uniform(0.0, 1.0 - 1e-6);
            return Enclosure{lo, lo + random.uniform(0.0, 1e-6)};
        };
        const Enclosure a = narrow();
        const Enclosure b = narrow();
        Enclosure d = narrow();
        Enclosure f = narrow();
        // Only a cell inverted for certain is swapped; `integrate_cell` would refuse it and fail
        // the assertion below.
        if (f.upper < d.lower) {
            std::swap(d, f);
        }
        const bool whole = random.chance(0.3);
        if (whole) {
            d = ZERO;
            f = ONE;
        }
        auto inside = [&random](Enclosure x) {
            // Worked out in long double, so the chosen point is not rounded to a double and can
            // fall between two of them.
            return x.lower + (static_cast<long double>(x.upper) - x.lower) * random.uniform(0, 1);
        };
        // The enclosure must hold the moments for any choice of ends within the four inputs, so
        // one random choice per round is a fair sample.
        const auto exact = point_moments(c, inside(a), inside(b), inside(d), inside(f));
        for (bool packed : flags()) {
            const auto moments = integrate_cell(RULE, c, a, b, d, f, packed);
            // Narrow, ordered cells with finite coefficients have to be answered; an empty result
            // is a failure here, not a skipped round.
            ASSERT_TRUE(moments) << round;
            for (int k = 0; k < 8; ++k) {
                ASSERT_TRUE((*moments)[k].lower <= exact[k] && exact[k] <= (*moments)[k].upper)
                    << "round " << round << " k " << k << " packed " << packed << ": "
                    << text((*moments)[k]) << " vs " << static_cast<double>(exact[k]);
            }
        }
    }
}

} // namespace affine_moments_test
