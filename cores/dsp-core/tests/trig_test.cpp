/*
 * Checks the enclosure of sin and cos of 2 pi t over a range of t given in turns, along with the
 * quadrant rotation and the series kernel. Results are held against exact values at quarter turns
 * and against a long double reference at sampled points inside each range. A result can be absent,
 * for a reversed or non-finite range, or the full [-1, 1] for a wide one, and the tests fix which
 * of these applies.
 */
#include "dsp_core/proof/spectral_proof/trig.hpp"

#include "enclosure_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace trig_test {

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::spectral_proof;
using namespace enclosure_support;

namespace {

const Enclosure UNIT{-1, 1};
constexpr long double TAU = 6.283185307179586476925286766559005768L;

struct Reference {
    long double sine;
    long double cosine;
};

// sin and cos of 2 pi t in long double. Whole turns and quarter turns are removed exactly
// first, so that values near zero keep their relative accuracy and quarter turns are exact.
Reference reference(double t) {
    const double h = t - std::trunc(t);
    // The nearest quarter turn is split off, which leaves r within an eighth of a turn. For t =
    // 0.3 this gives quarter = 1 and r = 0.05, so s is about 0.309 and c about 0.951, and case 1
    // returns sine 0.951 and cosine -0.309.
    const long double quarter = std::round(4.0L * h);
    const long double r = static_cast<long double>(h) - quarter * 0.25L;
    const long double s = r == 0.0L ? 0.0L : sinl(TAU * r);
    const long double c = r == 0.0L ? 1.0L : cosl(TAU * r);
    // The mask also maps negative quarters onto 0 to 3: t = -0.25 gives -1, which becomes 3 and
    // returns sine -1 and cosine 0.
    switch (static_cast<int>(quarter) & 3) {
    case 1:
        return {c, -s};
    case 2:
        return {-s, -c};
    case 3:
        return {-c, s};
    default:
        return {s, c};
    }
}

bool contains(const Enclosure& x, long double v) {
    // A NaN bound makes its comparison false, so such an enclosure contains nothing and fails the
    // test.
    return x.lower <= v && v <= x.upper;
}

::testing::AssertionResult contains_reference(const trig::SineCosine& value, double t) {
    const Reference ref = reference(t);
    if (contains(value.sine, ref.sine) && contains(value.cosine, ref.cosine)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "t = " << t << ": sine " << text(value.sine) << " vs "
           << static_cast<double>(ref.sine) << ", cosine " << text(value.cosine) << " vs "
           << static_cast<double>(ref.cosine);
}

} // namespace

TEST(SineCosineTurns, QuadrantPointsAreExact) {
    struct Case {
        double turns;
        Enclosure sine;
        Enclosure cosine;
    };
    // These points are exact in double, 1000000.25 included, so the expected enclosures have zero
    // width; any rounding slack around 0 or 1 would fail the comparison.
    const std::vector<Case> cases{
        {0.0, {0, 0}, {1, 1}},    {0.25, {1, 1}, {0, 0}},   {-0.25, {-1, -1}, {0, 0}},
        {0.5, {0, 0}, {-1, -1}},  {-3.0, {0, 0}, {1, 1}},   {1000000.25, {1, 1}, {0, 0}},
        {0.75, {-1, -1}, {0, 0}}, {-0.5, {0, 0}, {-1, -1}},
    };
    for (const Case& c : cases) {
        const auto value = trig::sin_cos_turns(c.turns, c.turns);
        ASSERT_TRUE(value.has_value()) << c.turns;
        EXPECT_EQ(value->sine, c.sine) << c.turns;
        EXPECT_EQ(value->cosine, c.cosine) << c.turns;
    }
}

TEST(SineCosineTurns, EighthTurnsEncloseHalfRootTwoAtTheSeriesWidth) {
    const long double half_root_two = std::sqrt(2.0L) / 2;
    for (double t : {0.125, 0.875}) {
        const auto value = trig::sin_cos_turns(t, t);
        ASSERT_TRUE(value.has_value());
        const long double sine = t < 0.5 ? half_root_two : -half_root_two;
        EXPECT_TRUE(contains(value->sine, sine)) << t << " " << text(value->sine);
        EXPECT_TRUE(contains(value->cosine, half_root_two)) << t << " " << text(value->cosine);
        for (const Enclosure& x : {value->sine, value->cosine}) {
            // The width is limited from below as well as from above, so a change in the series or
            // its rounding that makes the enclosure either looser or tighter shows up here.
            EXPECT_GT(x.upper - x.lower, 4.0e-15) << t;
            EXPECT_LT(x.upper - x.lower, 5.0e-15) << t;
        }
    }
}

TEST(SineCosineTurns, RangesWidenRefuseOrGiveTheUnitInterval) {
    struct Case {
        double start;
        double end;
        bool unit; // [-1, 1] twice; otherwise no result
    };
    // A quarter turn is already wide enough for the unit interval. The range from -1e308 to 1e308
    // is finite at both ends although its width overflows to infinity, and it still gets an
    // answer. Going backwards from 0.3 by a single step is refused, unlike the much smaller
    // reversal tested after the loop.
    const std::vector<Case> cases{
        {0.0, 0.25, true},       {0.1, 5.0, true},
        {-1e308, 1e308, true},   {0.3, next_down(0.3), false},
        {NAN_VALUE, 0.0, false}, {0.0, NAN_VALUE, false},
        {INF, INF, false},       {-INF, 0.0, false},
        {0.0, INF, false},
    };
    for (const Case& c : cases) {
        const auto value = trig::sin_cos_turns(c.start, c.end);
        if (c.unit) {
            ASSERT_TRUE(value.has_value()) << c.start << " " << c.end;
            EXPECT_EQ(value->sine, UNIT);
            EXPECT_EQ(value->cosine, UNIT);
        } else {
            EXPECT_FALSE(value.has_value()) << c.start << " " << c.end;
        }
    }
    // Backwards by the least subnormal is rounding noise.
    const auto noise = trig::sin_cos_turns(0.0, -TINY);
    ASSERT_TRUE(noise.has_value());
    EXPECT_TRUE(contains(noise->sine, 0.0L));
    EXPECT_TRUE(contains(noise->cosine, 1.0L));
    EXPECT_LE(noise->cosine.upper, 1.0);
    // A tiny range at the top of the sine stays within [-1, 1].
    const auto top = trig::sin_cos_turns(0.25, next_up(0.25));
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->sine.upper, 1.0);
    EXPECT_LT(top->sine.lower, 1.0);
    EXPECT_GE(top->cosine.lower, -1.0);
}

TEST(SineCosineTurns, RandomRangesHoldTheReferenceValues) {
    RandomEnclosures random(0x7219);
    // The width is chosen by n % 4 and the kind of start by n % 3, so every 12 rounds cover all
    // combinations. The widest stays under the quarter turn that gives the unit interval.
    const double widths[] = {0.0, 1e-12, 1e-3, 0.2};
    for (int n = 0; n < 100000; ++n) {
        double start;
        switch (n % 3) {
        case 0:
            start = random.uniform(-4.0, 4.0);
            break;
        case 1:
            // Starts within 1e-9 or 1e-15 of a quarter turn probe the places where the quadrant
            // changes and one of the two values is close to zero.
            start = random.integer(-16, 16) * 0.25 +
                    random.uniform(-1e-9, 1e-9) * (random.chance(0.5) ? 1.0 : 1e-6);
            break;
        default:
            // Up to 2^40 turns the reduction has to discard a large whole part. Doubles just below
            // that size are 2^-13, about 1.2e-4, apart, so the width 1e-12 can vanish when it is
            // added.
            start = std::ldexp(random.uniform(-1.0, 1.0), random.integer(0, 40));
            break;
        }
        const double end = start + widths[n % 4];
        const auto value = trig::sin_cos_turns(start, end);
        ASSERT_TRUE(value.has_value()) << start << " " << end;
        for (const Enclosure& x : {value->sine, value->cosine}) {
            ASSERT_TRUE(x.lower >= -1.0 && x.upper <= 1.0 && x.lower <= x.upper) << text(x);
            // Comparing the ends, not the chosen width, also catches ranges whose width was lost
            // to rounding.
            if (start == end) {
                ASSERT_LT(x.upper - x.lower, 1e-14) << start;
            }
        }
        std::vector<double> points{start, end, 0.5 * start + 0.5 * end};
        for (int i = 0; i < 4; ++i) {
            points.push_back(start + (end - start) * random.uniform(0.0, 1.0));
        }
        // Sine and cosine reach -1 and 1 at quarter turns, which random samples would miss, so
        // each one in the range is added. From 0.2 to 0.4 the loop runs from ceil(0.8) = 1 up to
        // 1.6 and adds 0.25.
        for (double q = std::ceil(4.0 * start); q <= 4.0 * end; q += 1.0) {
            points.push_back(q / 4.0);
        }
        for (double t : points) {
            if (t >= start && t <= end) {
                ASSERT_TRUE(contains_reference(*value, t)) << "range " << start << " " << end;
            }
        }
    }
}

TEST(SineCosineKernel, RotationAndKernelKeepTheirContracts) {
    const trig::SineCosine base{{0.25, 0.5}, {-0.75, -0.5}};
    EXPECT_EQ(trig::rotate_quadrant(base, 0), base);
    // A quarter turn sends (sine, cosine) to (cosine, -sine), and negation swaps the ends, so
    // [0.25, 0.5] becomes [-0.5, -0.25].
    EXPECT_EQ(trig::rotate_quadrant(base, 1), (trig::SineCosine{{-0.75, -0.5}, {-0.5, -0.25}}));
    EXPECT_EQ(trig::rotate_quadrant(base, 2), (trig::SineCosine{{-0.5, -0.25}, {0.5, 0.75}}));
    EXPECT_EQ(trig::rotate_quadrant(base, 3), (trig::SineCosine{{0.5, 0.75}, {0.25, 0.5}}));
    // An argument of magnitude 1 (beyond what the reduction hands over) is still enclosed.
    const trig::SineCosine one = trig::sin_cos_kernel({-1, 1});
    EXPECT_TRUE(contains(one.sine, sinl(1.0L)) && contains(one.sine, -sinl(1.0L)));
    // The cosine peaks at 0 inside the argument range, so the value 1 has to be covered as well as
    // cos 1 at the two ends.
    EXPECT_TRUE(contains(one.cosine, cosl(1.0L)) && contains(one.cosine, 1.0L));
}

TEST(SineCosineTurns, AllocatesNothing) {
    base_core::testing::CountAllocations counter;
    double sum = 0.0;
    for (int i = 0; i < 200; ++i) {
        // The term i % 3 mixes single points with ranges 1e-4 and 2e-4 turns wide, so both kinds
        // are counted.
        const auto value = trig::sin_cos_turns(i * 0.013, i * 0.013 + (i % 3) * 1e-4);
        sum += value ? value->sine.lower : 0.0;
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_NE(sum, 0.0);
}

} // namespace trig_test
