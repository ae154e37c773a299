/*
 * Checks subdivision_search, which encloses eight complex moments for a range of angles to a
 * requested tolerance and reports whether it succeeded and how many levels it used. Refused input
 * and exhausted searches are told apart by the level count, since both leave found at 0. Random
 * angles are compared with a power series summed in long double and with closed forms for the
 * total of the eight moments. The file also covers the initial state of the slot table and
 * requires a search without allocations.
 */
#include "dsp_core/proof/periodic/exponential_moments.hpp"

#include "enclosure_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <tuple>

namespace exponential_moments_test {

using dsp_core::enclosure::Enclosure;
using namespace dsp_core::periodic;
using namespace enclosure_support;

namespace {

// The double bounds convert to long double exactly, so the comparison adds no rounding of its own.
bool contains(const Enclosure& x, long double v) {
    return x.lower <= v && v <= x.upper;
}

} // namespace

TEST(ExponentialMoments, EdgeCases) {
    // A range holding just zero, here with both signs of zero, needs no search: each moment is
    // exactly 1/8 with no imaginary part, at level 0.
    const ExponentialMoments zero = subdivision_search(0, -0.0, 1e-3);
    EXPECT_EQ(zero.found, 1u);
    EXPECT_EQ(zero.levels, 0u);
    for (const auto& m : zero.moments) {
        EXPECT_TRUE(same_bits(m.re, {0.125, 0.125}));
        EXPECT_TRUE(same_bits(m.im, {0, 0}));
    }
    // Non-finite angles and tolerances that are zero, negative, NaN or infinite are refused before
    // any level is processed.
    for (const auto& [lo, hi, tolerance] :
         {std::tuple{NAN_VALUE, 1.0, 1e-3}, std::tuple{0.0, INF, 1e-3}, std::tuple{1.0, 1.0, 0.0},
          std::tuple{1.0, 1.0, -1.0}, std::tuple{1.0, 1.0, NAN_VALUE}, std::tuple{1.0, 1.0, INF}}) {
        const ExponentialMoments rejected = subdivision_search(lo, hi, tolerance);
        EXPECT_EQ(rejected.found, 0u);
        EXPECT_EQ(rejected.levels, 0u);
    }
    // Valid input can still fail. Angle 1 cannot meet a tolerance of TINY, and angle 200 does not
    // get there even with 1e-3; both give up after 128 levels.
    for (double theta : {1.0, 200.0}) {
        const ExponentialMoments exhausted =
            subdivision_search(theta, theta, theta == 1.0 ? TINY : 1e-3);
        EXPECT_EQ(exhausted.found, 0u) << theta;
        EXPECT_EQ(exhausted.levels, 128u) << theta;
    }
    const ExponentialMoments small = subdivision_search(0, 1e-9, 1e-3);
    EXPECT_EQ(small.found, 1u);
    EXPECT_EQ(small.levels, 1u);
    for (const auto& m : small.moments) {
        // The range begins at angle 0, where the true real part is 1/8, so the enclosure has to
        // contain that value.
        EXPECT_TRUE(contains(m.re, 0.125L));
    }
}

TEST(ExponentialMoments, RandomAnglesHoldTheMomentsAndTheirSums) {
    RandomEnclosures random(0xe4);
    for (int round = 0; round < 300; ++round) {
        const double theta = random.uniform(-8, 8);
        const ExponentialMoments result = subdivision_search(theta, theta, 1e-9);
        ASSERT_EQ(result.found, 1u) << theta;
        ASSERT_GT(result.levels, 1u);
        Enclosure re_sum{0, 0}, im_sum{0, 0};
        for (int j = 0; j < 8; ++j) {
            // T_(j,0) = 1/8, T_(j,n) = T_(j,n-1) (i theta) (n + j) / (n (n + 8)).
            std::complex<long double> term(0.125L, 0.0L);
            std::complex<long double> sum = term;
            // The factor (n + j) / (n (n + 8)) is at most 1/n, so with angles of size 8 or less
            // the terms have long vanished by n = 200.
            for (int n = 1; n < 200; ++n) {
                term *= std::complex<long double>(0.0L, theta) * static_cast<long double>(n + j) /
                        static_cast<long double>(n * (n + 8));
                sum += term;
            }
            const auto& m = result.moments[j];
            ASSERT_TRUE(contains(m.re, sum.real()) && contains(m.im, sum.imag()))
                << "theta " << theta << " j " << j << ": " << text(m.re) << " " << text(m.im);
            // The width may be twice the tolerance of 1e-9, plus a little room for outward
            // rounding.
            ASSERT_LE(m.re.upper - m.re.lower, 2.1e-9);
            re_sum = Enclosure::add(re_sum, m.re);
            im_sum = Enclosure::add(im_sum, m.im);
        }
        const long double t = theta;
        // The eight moments add up to (e^(i theta) - 1) / (i theta), whose parts are tested here.
        // For n = 1 the series factors (1 + j) / 9 / 8 sum to 36/72 = 1/2, the matching
        // coefficient.
        EXPECT_TRUE(contains(re_sum, sinl(t) / t)) << theta;
        EXPECT_TRUE(contains(im_sum, (1 - cosl(t)) / t)) << theta;
    }
}

TEST(SlotTable, StartsEmpty) {
    const SlotTable table = SlotTable::create();
    EXPECT_EQ(table.count, 0u);
    for (std::size_t i = 0; i < table.slots.size(); ++i) {
        // Emptiness is asked through slot_empty as well as read from the raw fields, so both views
        // of a new table have to agree.
        EXPECT_TRUE(table.slot_empty(i)) << i;
        EXPECT_EQ(table.slots[i][0], 0u);
        EXPECT_EQ(table.slots[i][2], 0u);
    }
    EXPECT_EQ(table.slots.size(), 31u);
}

TEST(ExponentialMoments, AllocateNothing) {
    base_core::testing::CountAllocations counter;
    // The range is 1e-12 wide, far below the tolerance of 1e-6, so its own width does not keep the
    // search from succeeding.
    const ExponentialMoments result = subdivision_search(7.5, 7.5 + 1e-12, 1e-6);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(result.found, 1u);
}

} // namespace exponential_moments_test
