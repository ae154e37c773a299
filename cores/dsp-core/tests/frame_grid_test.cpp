/*
 * Checks the hulls that bound a periodic curve, made of degree-7 polynomial pieces, over a range
 * of time. Fixed cases pin piece boundaries, the wrap from the end of a period to its start, and
 * the ranges for which no hull is given. Random curves are then sampled with an independent
 * evaluator, and each sample has to lie inside the hull. A hull may be refused, in which case the
 * grid lookup returns the caller's fallback, whereas a bad frame index or a curve without pieces
 * stops the program.
 */
#include "dsp_core/proof/periodic/frame_grid.hpp"

#include "enclosure_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace frame_grid_test {

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::periodic;
using namespace enclosure_support;

namespace {

// Each piece and each power gets its own coefficient, so taking the wrong piece changes the
// result.
FrameCurve distinct_pieces(std::size_t n) {
    FrameCurve curve(n);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < 8; ++k) {
            curve[j][k] = std::sin(1.0 + 3.0 * j + 0.7 * k) * (k + 1);
        }
    }
    return curve;
}

Enclosure joined(Enclosure a, Enclosure b) {
    return {std::min(a.lower, b.lower), std::max(a.upper, b.upper)};
}

// Reference evaluation in long double. The time is folded into one period with floor, which also
// works below zero: for t = -0.25 and four pieces the base is -1, the position is 0.75 * 4 = 3,
// and so piece 3 is evaluated at u = 0.
long double curve_value(const FrameCurve& curve, double t) {
    const long double base = std::floor(static_cast<long double>(t));
    const long double position = (t - base) * curve.size();
    // Guards the index in case the position rounds up to the number of pieces.
    const auto j = std::min<std::size_t>(curve.size() - 1, static_cast<std::size_t>(position));
    const long double u = position - j;
    long double v = 0.0L;
    // Horner's scheme, starting from the highest of the eight coefficients.
    for (int k = 7; k >= 0; --k) {
        v = v * u + curve[j][k];
    }
    return v;
}

} // namespace

TEST(FrameHull, EdgeCases) {
    // A point on the boundary of two pieces: both sides, each widened one more step.
    const FrameCurve four = distinct_pieces(4);
    const auto boundary = hull::curve_hull(four, 0.25, 0.25);
    ASSERT_TRUE(boundary);
    EXPECT_TRUE(
        same_bits(*boundary, joined(hull::piece_range(four[0], {0.9999999999999997, 1.0}),
                                    hull::piece_range(four[1], {0.0, 4.440892098500627e-16}))));

    // Reaching the end of a period adds piece 0 at u = 0.
    const FrameCurve one{{-5, 10, 0, 0, 0, 0, 0, 0}};
    const auto first_period = hull::period_hull(one, 0.9, 1.0, 0.0);
    ASSERT_TRUE(first_period);
    EXPECT_LE(first_period->lower, -5.0);
    EXPECT_GT(first_period->lower, -5.0001);
    const auto across = hull::curve_hull(one, 0.9, 1.1);
    ASSERT_TRUE(across);
    EXPECT_TRUE(across->lower <= -5.0 && across->upper >= 5.0 && across->upper < 5.0001);

    const Enclosure fallback{-123.0, 456.0};
    const FrameGrid grid{one, four, distinct_pieces(8), distinct_pieces(5)};
    // From 0.5 to 2.5 the range passes two period ends, which is refused, so the fallback must
    // come back unchanged.
    EXPECT_TRUE(same_bits(grid::cell_hull_or(grid, 0, 0.5, 2.5, fallback), fallback));
    EXPECT_TRUE(same_bits(grid::cell_hull_or(grid, 1, 0.1, 0.1, fallback),
                          *hull::curve_hull(four, 0.1, 0.1)));
    // With eight pieces, 0.6 lies at position 4.8, so the range touches five pieces and is
    // refused. 0.4 lies at 3.2 and touches four, the most that is accepted.
    EXPECT_FALSE(hull::curve_hull(grid[2], 0.0, 0.6));
    EXPECT_TRUE(hull::curve_hull(grid[2], 0.0, 0.4));

    // Backwards within one period: the whole period, with up to four pieces.
    const auto backwards = hull::curve_hull(four, 0.7, 0.2);
    ASSERT_TRUE(backwards);
    // The join starts from piece 0 at u = 0, the point that the end of the period brings in.
    Enclosure whole = hull::piece_range(four[0], {0.0, 0.0});
    for (std::size_t j = 0; j < 4; ++j) {
        whole = joined(whole, hull::piece_range(four[j], {0.0, 1.0}));
    }
    EXPECT_TRUE(same_bits(*backwards, whole));
    // The same backwards range needs all five pieces of this curve, one too many. A backwards
    // range whose ends lie in different periods is refused too.
    EXPECT_FALSE(hull::curve_hull(grid[3], 0.7, 0.2));
    EXPECT_FALSE(hull::curve_hull(four, 1.5, 0.5));
    EXPECT_FALSE(hull::curve_hull(four, NAN_VALUE, 0.5));
    EXPECT_FALSE(hull::curve_hull(four, 0.5, INF));

    FrameCurve with_nan = four;
    with_nan[1][3] = NAN_VALUE;
    // Time 0.3 to 0.4 lies in piece 1, which holds the NaN. The hull widens to the whole line
    // instead of passing the NaN on as a bound.
    EXPECT_TRUE(same_bits(*hull::curve_hull(with_nan, 0.3, 0.4), {-INF, INF}));
}

// These are broken preconditions rather than ranges that are hard to bound, so the fallback is not
// used for them.
TEST(FrameHullDeathTest, BrokenInvariantsStop) {
    const FrameGrid grid{distinct_pieces(2)};
    EXPECT_DEATH(grid::cell_hull_or(grid, 1, 0.1, 0.2, {0, 0}),
                 "frame index is outside the frame grid");
    const FrameGrid empty_curve{FrameCurve{}};
    EXPECT_DEATH(grid::cell_hull_or(empty_curve, 0, 0.1, 0.2, {0, 0}), "frame curve has no pieces");
}

TEST(FrameHull, RandomCurvesLieInsideTheirHulls) {
    RandomEnclosures random(0x4011);
    int evaluated = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::size_t n = random.integer(1, 8);
        FrameCurve curve(n);
        for (CurvePiece& piece : curve) {
            for (double& c : piece) {
                c = random.uniform(-4.0, 4.0);
            }
        }
        const double t0 = random.uniform(-3.0, 3.0);
        // One range in ten is a single point. The others are up to 3.5 pieces wide, so most get a
        // hull while some touch a fifth piece.
        const double width = random.chance(0.1) ? 0.0 : random.uniform(0.0, 3.5 / n);
        const double t1 = t0 + width;
        const auto hull = hull::curve_hull(curve, t0, t1);
        if (!hull) {
            // Only a range over two turns or over more than four pieces of one period may
            // be refused.
            const double f0 = std::floor(t0);
            const double f1 = std::floor(t1);
            // The longest stretch inside one period. Touching five pieces means covering the three
            // in the middle completely, so a refusal needs a stretch of at least 3 / n; the 1e-9
            // allows for rounding.
            const double longest = f0 == f1 ? width : std::max(f1 - t0, t1 - f1);
            ASSERT_TRUE(f1 - f0 > 1.0 || longest * n > 3.0 - 1e-9)
                << t0 << " " << t1 << " with " << n;
            continue;
        }
        ++evaluated;
        for (int i = 0; i <= 200; ++i) {
            // The last sample is t1 itself, so both ends of the range are tested.
            const double t = i == 200 ? t1 : t0 + width * (i / 200.0);
            const long double v = curve_value(curve, t);
            ASSERT_TRUE(hull->lower <= v && v <= hull->upper)
                << "t " << t << " in [" << t0 << ", " << t1 << "] with " << n
                << " pieces: " << text(*hull) << " vs " << static_cast<double>(v);
        }
    }
    // Keeps the test from passing emptily if nearly all ranges were refused.
    EXPECT_GT(evaluated, 1500);
}

TEST(FrameHull, AllocatesNothing) {
    const FrameGrid grid{distinct_pieces(4), distinct_pieces(8)};
    base_core::testing::CountAllocations counter;
    double sum = 0.0;
    // The ranges run from 0 to about 1.86, so the loop also covers a period end on both curves.
    for (int i = 0; i < 50; ++i) {
        sum += grid::cell_hull_or(grid, i % 2, i * 0.037, i * 0.037 + 0.05, {0, 0}).upper;
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_NE(sum, 0.0);
}

} // namespace frame_grid_test
