/*
 * Checks the outward-rounded interval arithmetic of Enclosure against hand-picked results and
 * against corner values recomputed in Quad. Exact expectations are compared by bit pattern,
 * because several results differ just in the sign of a zero or hold a NaN. The tests first pin
 * single operations and the one-step rounding they rest on, then draw random pairs and require
 * each result to cover the true corners without being needlessly wide. The last test chains the
 * operations and requires that none of them touches the heap.
 */
#include "dsp_core/proof/enclosure/enclosure.hpp"

#include "enclosure_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace enclosure_test {

using dsp_core::enclosure::Enclosure;
using namespace enclosure_support;

namespace {

// The result expected when no finite claim can be made: a divisor that contains or touches zero, a
// NaN divisor bound, or limits that are reversed or NaN.
const Enclosure WHOLE{-INF, INF};
constexpr double MAX = std::numeric_limits<double>::max();

struct EdgeCase {
    std::string name;
    Enclosure result;
    Enclosure expected;
};

} // namespace

// Each operation runs while the table is built; the loop afterwards just compares. A step outward
// is taken even when the exact result is representable: 1+1 gives 2.0 and still widens to the
// neighbours 1.9999999999999998 and 2.0000000000000004.
TEST(EnclosureArithmetic, EdgeCasesMatchBitForBit) {
    // Opposite infinities and 0 * inf give NaN, which has to widen to an infinite end, so
    // [0,0]*whole is WHOLE; the zero-exact variants treat an exact zero operand first and give
    // [0,0]. In [1,2]/[-inf,-1] the corners are -0, -1, -0 and -2, so the result runs from one
    // step below -2 up to TINY. Plain [inf,inf]+[0,0] lowers its lower end to MAX, while
    // add_zero_exact hands the other operand back untouched. Clamping and negation do not round:
    // [0.25,3] clamped into [0,1] is exactly [0.25,1].
    const std::vector<EdgeCase> cases{
        {"[1,1]+[1,1]", Enclosure::add({1, 1}, {1, 1}), {1.9999999999999998, 2.0000000000000004}},
        {"[1,1]-[1,1]", Enclosure::sub({1, 1}, {1, 1}), {-TINY, TINY}},
        {"[-inf,0]+[1,inf]", Enclosure::add({-INF, 0}, {1, INF}), WHOLE},
        {"[-inf,1]+[inf,inf]", Enclosure::add({-INF, 1}, {INF, INF}), WHOLE},
        {"[0,0]*whole", Enclosure::mul({0, 0}, WHOLE), WHOLE},
        {"[0,0]*whole zero-exact", Enclosure::mul_zero_exact({0, 0}, WHOLE), {0.0, 0.0}},
        {"whole*[-0,0] zero-exact", Enclosure::mul_zero_exact(WHOLE, {-0.0, 0}), {0.0, 0.0}},
        {"[1,2]/[-1,1]", Enclosure::div({1, 2}, {-1, 1}), WHOLE},
        {"[1,2]/[0,1]", Enclosure::div({1, 2}, {0, 1}), WHOLE},
        {"[1,2]/[-inf,-1]", Enclosure::div({1, 2}, {-INF, -1}), {next_down(-2.0), TINY}},
        {"[1,2]/[NaN,1]", Enclosure::div({1, 2}, {NAN_VALUE, 1}), WHOLE},
        {"[inf,inf]+[0,0]", Enclosure::add({INF, INF}, {0, 0}), {MAX, INF}},
        {"[inf,inf]+[0,0] zero-exact", Enclosure::add_zero_exact({INF, INF}, {0, 0}), {INF, INF}},
        {"[-0,-0]+[1,2] zero-exact", Enclosure::add_zero_exact({-0.0, -0.0}, {1, 2}), {1, 2}},
        {"[1,2]+[1,1] zero-exact",
         Enclosure::add_zero_exact({1, 2}, {1, 1}),
         {next_down(2.0), next_up(3.0)}},
        {"[-2,3]*[4,5]", Enclosure::mul({-2, 3}, {4, 5}), {next_down(-10.0), next_up(15.0)}},
        {"[2,3]*[-inf,1]", Enclosure::mul({2, 3}, {-INF, 1}), {-INF, next_up(3.0)}},
        {"clamp [5,6] into [0,1]", Enclosure::clamp_to({5, 6}, {0, 1}), {1, 1}},
        {"clamp [-5,-4] into [0,1]", Enclosure::clamp_to({-5, -4}, {0, 1}), {0, 0}},
        {"clamp [0.25,3] into [0,1]", Enclosure::clamp_to({0.25, 3}, {0, 1}), {0.25, 1}},
        {"clamp into [2,1]", Enclosure::clamp_to({0, 1}, {2, 1}), WHOLE},
        {"clamp into [NaN,1]", Enclosure::clamp_to({0, 1}, {NAN_VALUE, 1}), WHOLE},
        {"clamp a NaN bound", Enclosure::clamp_to({NAN_VALUE, 0.5}, {0, 1}), {NAN_VALUE, 0.5}},
        {"neg [1,2]", Enclosure::neg({1, 2}), {-2, -1}},
        {"neg [0,0]", Enclosure::neg({0, 0}), {-0.0, -0.0}},
        {"pi", Enclosure::pi(), {from_bits(0x400921FB54442D18), from_bits(0x400921FB54442D19)}},
    };
    for (const auto& c : cases) {
        // Ordinary equality would not do here: it takes -0.0 for 0.0, and it fails for the clamp
        // row whose expected lower bound is NaN.
        EXPECT_TRUE(same_bits(c.result, c.expected)) << c.name;
    }
    EXPECT_LT(Enclosure::pi().lower, Enclosure::pi().upper);
    // The double nearest to pi lies slightly below pi, so it can serve as the lower bound as it
    // is, and the next double up is the upper bound.
    EXPECT_EQ(Enclosure::pi().lower, 3.141592653589793);
}

TEST(EnclosureArithmetic, RoundingStepsFollowTheBitPatterns) {
    using dsp_core::enclosure::round_down;
    using dsp_core::enclosure::round_up;
    // Zero of either sign steps to the smallest negative subnormal. Zero needs its own treatment,
    // since subtracting one from the all-zero pattern of 0.0 would wrap to a NaN pattern.
    EXPECT_EQ(bits(round_down(0.0)), 0x8000000000000001u);
    EXPECT_EQ(bits(round_down(-0.0)), 0x8000000000000001u);
    EXPECT_EQ(bits(round_up(0.0)), 0x0000000000000001u);
    EXPECT_EQ(bits(round_up(-0.0)), 0x0000000000000001u);
    // An infinity steps inward to the largest finite double: 0x7FF0000000000000 less one is
    // 0x7FEFFFFFFFFFFFFF.
    EXPECT_EQ(bits(round_down(INF)), 0x7FEFFFFFFFFFFFFFu);
    EXPECT_EQ(bits(round_up(-INF)), 0xFFEFFFFFFFFFFFFFu);
    // An infinity already at the outward end stays where it is; one more step in the bit pattern
    // would make it a NaN.
    EXPECT_EQ(round_down(-INF), -INF);
    EXPECT_EQ(round_up(INF), INF);
    // Overflow is a normal step: the neighbour of the largest finite double is infinity, which is
    // still a valid bound.
    EXPECT_EQ(round_up(MAX), INF);
    EXPECT_EQ(round_down(-MAX), -INF);
    EXPECT_EQ(round_down(1.0), next_down(1.0));
    EXPECT_EQ(round_up(-1.0), next_up(-1.0));
    // Stepping down from the smallest positive subnormal gives +0.0, not -0.0, which is why the
    // bits are compared.
    EXPECT_EQ(bits(round_down(TINY)), 0u);
}

TEST(EnclosureArithmetic, MidpointRadiusCoversTheEnclosure) {
    // The midpoint 2 is exact, but the radius 1 is still raised one step, so the ball cannot fall
    // short of either end.
    const auto finite = Enclosure::midpoint_radius({1, 3});
    EXPECT_EQ(bits(finite.midpoint), bits(2.0));
    EXPECT_EQ(bits(finite.radius), bits(1.0000000000000002));
    const auto point = Enclosure::midpoint_radius({5, 5});
    EXPECT_EQ(point.midpoint, 5.0);
    // Even a single point gets a non-zero radius, because the radius 0 is rounded up too.
    EXPECT_EQ(bits(point.radius), bits(TINY));
    const auto whole = Enclosure::midpoint_radius(WHOLE);
    // The midpoint of -inf and inf is undefined and comes out as NaN, so callers have to look at
    // the infinite radius before using it.
    EXPECT_TRUE(std::isnan(whole.midpoint));
    EXPECT_EQ(whole.radius, INF);
    const auto huge = Enclosure::midpoint_radius({-MAX, MAX});
    EXPECT_EQ(huge.midpoint, 0.0);
    // The radius must reach at least MAX, and one step above MAX is infinity; the midpoint stays a
    // usable 0.
    EXPECT_EQ(huge.radius, INF);
}

// An exactly zero enclosure or a zero factor gives exactly [0,0], even when the other side is
// infinite. Otherwise both ends move one step outward, including an end that is zero: [-1,0] times
// 2 has the upper end TINY. A negative factor swaps the ends, so [1,2] times -1 runs from just
// below -2 to just above -1. A NaN factor gives WHOLE.
TEST(EnclosureArithmetic, ScaleByAPointMovesEachEndOutward) {
    const auto same = [](Enclosure x, Enclosure y) {
        return bits(x.lower) == bits(y.lower) && bits(x.upper) == bits(y.upper);
    };
    EXPECT_TRUE(same(Enclosure::scale({0.0, 0.0}, 3.0), {0.0, 0.0}));
    EXPECT_TRUE(same(Enclosure::scale({1.0, 2.0}, 0.0), {0.0, 0.0}));
    EXPECT_TRUE(same(Enclosure::scale({1.0, 2.0}, 0.5),
                     {std::nextafter(0.5, -INF), std::nextafter(1.0, INF)}));
    EXPECT_TRUE(same(Enclosure::scale({-1.0, 0.0}, 2.0), {std::nextafter(-2.0, -INF), TINY}));
    EXPECT_TRUE(same(Enclosure::scale({1.0, 2.0}, -1.0),
                     {std::nextafter(-2.0, -INF), std::nextafter(-1.0, INF)}));
    EXPECT_TRUE(same(Enclosure::scale({0.0, INF}, 2.0), {-TINY, INF}));
    EXPECT_TRUE(same(Enclosure::scale({1.0, INF}, 0.0), {0.0, 0.0}));
    EXPECT_TRUE(same(Enclosure::scale({0.0, INF}, -0.5), {-INF, TINY}));
    EXPECT_TRUE(same(Enclosure::scale({1.0, 2.0}, std::nan("")), WHOLE));
}

TEST(EnclosureArithmetic, ValuesCompareAndPrint) {
    // Equality works by value: zeros of different sign are equal, and an enclosure with a NaN
    // bound differs from itself.
    EXPECT_EQ((Enclosure{-0.0, 0.0}), (Enclosure{0.0, 0.0}));
    EXPECT_NE((Enclosure{NAN_VALUE, 0.0}), (Enclosure{NAN_VALUE, 0.0}));
    EXPECT_EQ(text({0.1, 2.0000000000000004}),
              "Enclosure { lower: 0.1, upper: 2.0000000000000004 }");
    EXPECT_EQ(text(WHOLE), "Enclosure { lower: -inf, upper: inf }");
}

// Negation swaps and flips the bounds without rounding, and it stops the program unless both are
// finite and in order. An infinite bound is refused as well, although other operations accept it.
TEST(EnclosureArithmeticDeathTest, NegationNeedsFiniteOrderedBounds) {
    EXPECT_DEATH(Enclosure::neg({1, INF}), "negated enclosure is not finite and ordered");
    EXPECT_DEATH(Enclosure::neg({2, 1}), "negated enclosure is not finite and ordered");
    EXPECT_DEATH(Enclosure::neg({NAN_VALUE, 1}), "negated enclosure is not finite and ordered");
}

TEST(EnclosureArithmetic, RandomResultsHoldEveryCornerAndStayTight) {
    RandomEnclosures random(0x5eed0080);
    for (int n = 0; n < 100000; ++n) {
        const Enclosure x = random.any();
        const Enclosure y = random.any();
        const Quad a = x.lower, b = x.upper, c = y.lower, d = y.upper;
        ASSERT_TRUE(tight_hull(Enclosure::add(x, y), a + c, b + d)) << "add, case " << n;
        ASSERT_TRUE(tight_hull(Enclosure::sub(x, y), a - d, b - c)) << "sub, case " << n;

        // A product is linear in each operand, so its extremes over two intervals lie at the four
        // corners. For [-2,3]*[4,5] these are -8, -10, 12 and 15, which gives the hull [-10,15].
        const Quad products[] = {a * c, a * d, b * c, b * d};
        const Quad product_lo = *std::min_element(std::begin(products), std::end(products));
        const Quad product_hi = *std::max_element(std::begin(products), std::end(products));
        ASSERT_TRUE(tight_hull(Enclosure::mul(x, y), product_lo, product_hi)) << "mul, case " << n;
        ASSERT_TRUE(tight_hull(Enclosure::mul_zero_exact(x, y), product_lo, product_hi))
            << "mul_zero_exact, case " << n;
        // An exact zero operand must cause no widening: the product is +0.0 at both ends and the
        // sum is the other operand bit for bit. If both are zero, y is expected.
        if (x.is_exact_zero() || y.is_exact_zero()) {
            ASSERT_TRUE(same_bits(Enclosure::mul_zero_exact(x, y), {0.0, 0.0}));
            const Enclosure sum = Enclosure::add_zero_exact(x, y);
            ASSERT_TRUE(same_bits(sum, x.is_exact_zero() ? y : x)) << "case " << n;
        } else {
            ASSERT_TRUE(tight_hull(Enclosure::add_zero_exact(x, y), a + c, b + d))
                << "add_zero_exact, case " << n;
        }

        const Enclosure quotient = Enclosure::div(x, y);
        // The test includes the ends, so a divisor that merely touches zero, such as [0,1], also
        // has to give WHOLE.
        if (y.lower <= 0.0 && y.upper >= 0.0) {
            ASSERT_TRUE(same_bits(quotient, WHOLE)) << "div, case " << n;
        } else {
            // With zero outside the divisor the quotient is monotone in each operand, so the
            // corners suffice: [1,2]/[-4,-1] has -0.25, -1, -0.5 and -2, hence [-2,-0.25].
            const Quad quotients[] = {a / c, a / d, b / c, b / d};
            ASSERT_TRUE(tight_hull(quotient,
                                   *std::min_element(std::begin(quotients), std::end(quotients)),
                                   *std::max_element(std::begin(quotients), std::end(quotients))))
                << "div, case " << n;
        }

        const auto [mid, radius] = Enclosure::midpoint_radius(x);
        // The midpoint itself may be rounded; what counts is that the ball around it, worked out
        // in Quad, still reaches both ends.
        ASSERT_TRUE(static_cast<Quad>(mid) - radius <= a && static_cast<Quad>(mid) + radius >= b)
            << "midpoint_radius, case " << n;
    }
}

TEST(EnclosureArithmetic, AllocatesNothing) {
    base_core::testing::CountAllocations counter;
    Enclosure x{0.5, 1.5};
    for (int i = 0; i < 100; ++i) {
        // The first round takes [0.5,1.5] to about [0.25,1.125] by the product and [0.5,1.625] by
        // the sum; subtracting and dividing by pi leaves about [0.095,0.485].
        x = Enclosure::add_zero_exact(Enclosure::mul_zero_exact(x, {0.5, 0.75}), {0.25, 0.5});
        x = Enclosure::clamp_to(Enclosure::div(Enclosure::sub(x, {0.1, 0.2}), Enclosure::pi()),
                                {-1, 1});
        // The clamp to [-1,1] above keeps the bounds finite and ordered, as neg demands, and
        // negating twice restores them exactly.
        x = Enclosure::neg(Enclosure::neg(x));
        (void)Enclosure::midpoint_radius(x);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace enclosure_test
