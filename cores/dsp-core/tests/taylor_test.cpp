/*
 * Checks the evaluation that encloses Taylor coefficients 0 to 24 of a sum of harmonics over a
 * cell [start, end], together with the complex enclosure product and the phasor ball. Helpers
 * build lanes, each holding complex coefficients, a table of recurrence rows, bounds per order and
 * a silent flag, and a batch evaluates several lanes at once and marks its rows present or absent.
 * Fixed cases pin exact bounds, the fallback for cells or lanes that cannot be evaluated, and the
 * invariants that stop the program. The random test compares each lane both with the same lane
 * evaluated alone and with the series summed directly in long double.
 */
#include "dsp_core/proof/periodic/taylor/batch.hpp"
#include "dsp_core/proof/periodic/taylor/phasor.hpp"
#include "dsp_core/proof/spectral_proof/trig.hpp"

#include "enclosure_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <optional>
#include <vector>

namespace taylor_test {

using dsp_core::enclosure::ComplexEnclosure;
using dsp_core::enclosure::ComplexPoint;
using dsp_core::enclosure::Enclosure;
using dsp_core::memory::Shared;
using namespace dsp_core::periodic::taylor;
using namespace enclosure_support;

namespace {

constexpr long double TAU = 6.283185307179586476925286766559005768L;
const Enclosure UNIT{-1, 1};

// A count of 0 gives a table without rows, for lanes in which no harmonic should need one.
Shared<TaylorRowTable> filled_rows(std::size_t count, Enclosure value) {
    RecurrenceRow row;
    row.fill(value);
    return Shared<TaylorRowTable>::create(std::nullopt, TaylorRowTable(count, row));
}

// row[0] = k w, row[n - 1] = (k w)^2 / (n (n - 1)), with enclosure operations.
Shared<TaylorRowTable> recurrence_rows(std::size_t harmonics, double omega) {
    TaylorRowTable table(harmonics);
    for (std::size_t k = 1; k <= harmonics; ++k) {
        const Enclosure kw =
            Enclosure::mul(Enclosure::point(static_cast<double>(k)), Enclosure::point(omega));
        RecurrenceRow& row = table[k - 1];
        row[0] = kw;
        for (int n = 2; n <= 24; ++n) {
            // This is the ratio of (k w)^n / n! to (k w)^(n-2) / (n-2)!, so order n follows from
            // order n - 2 with a sign change. For k = 2 and w = 3, kw is 6 and n = 3 gives 36 / 6
            // = 6. The divisor is a small integer, at most 24 * 23 = 552, so its point enclosure
            // is exact.
            row[n - 1] = Enclosure::div(Enclosure::mul(kw, kw), Enclosure::point(n * (n - 1.0)));
        }
    }
    return Shared<TaylorRowTable>::create(std::nullopt, std::move(table));
}

std::array<double, 25> bounds(double value) {
    std::array<double, 25> b;
    b.fill(value);
    return b;
}

// The default bound of 1e300 is wide enough that clamping leaves ordinary coefficients alone;
// tests of the clamp pass a smaller bound or overwrite one entry.
TaylorPreparation lane(std::vector<ComplexPoint> coefficients, Shared<TaylorRowTable> rows,
                       bool silent = false, double bound = 1e300) {
    return {std::move(coefficients), std::move(rows), bounds(bound),
            dsp_core::spectral_proof::trig::two_pi(), silent};
}

TaylorCoefficients zeros() {
    TaylorCoefficients z;
    z.fill({0, 0});
    return z;
}

template <std::size_t N> using Lanes = TaylorLanes<N>;

// The batch's rows as optionals: present rows engaged.
template <std::size_t N>
std::array<std::optional<TaylorCoefficients>, N> run_batch(const Lanes<N>& lanes, double start,
                                                           double end) {
    // Entries start disengaged, and fixed arrays keep this helper off the heap, which the
    // allocation test relies on because it counts through this call.
    std::array<std::optional<TaylorCoefficients>, N> out;
    const std::array<TaylorRow, N> rows = evaluate_batch<N>(lanes, start, end);
    for (std::size_t l = 0; l < N; ++l) {
        if (rows[l].present == 1) {
            out[l] = rows[l].coefficients;
        } else {
            // The flag is an integer, so a value other than 0 or 1 fails here instead of passing
            // as absent.
            EXPECT_EQ(rows[l].present, 0u);
        }
    }
    return out;
}

::testing::AssertionResult same_coefficients(const std::optional<TaylorCoefficients>& actual,
                                             const std::optional<TaylorCoefficients>& expected) {
    // Presence is compared first, so the dereferences below happen only when both sides hold a
    // value; two absent results count as equal.
    if (actual.has_value() != expected.has_value()) {
        return ::testing::AssertionFailure()
               << (actual ? "present" : "absent") << " vs " << (expected ? "present" : "absent");
    }
    return actual ? same_bits(*actual, *expected) : ::testing::AssertionSuccess();
}

} // namespace

TEST(ComplexEnclosure, PointTimesEnclosureUsesExactZeros) {
    const ComplexEnclosure z{{1, 2}, {3, 4}};
    // Multiplying by i turns [1, 2] + i[3, 4] into -[3, 4] + i[1, 2]. The bounds lie one rounding
    // step outside those values and no further, so the products with the zero real part must add
    // no widening of their own.
    const ComplexEnclosure product = Enclosure::mul_point_complex({0, 1}, z);
    EXPECT_TRUE(same_bits(product.re, {-next_up(4.0), -next_down(3.0)}));
    EXPECT_TRUE(same_bits(product.im, {next_down(1.0), next_up(2.0)}));
    EXPECT_TRUE(
        same_bits(Enclosure::mul_point_complex({2, 0}, z).im, {next_down(6.0), next_up(8.0)}));
    // A product too large to negate gives the whole line instead of stopping.
    const ComplexEnclosure huge = Enclosure::mul_point_complex({0, 1}, {{1, 2}, {3, INF}});
    EXPECT_TRUE(same_bits(huge.re, {-INF, INF}));
    EXPECT_TRUE(same_bits(Enclosure::mul_point_complex({-0.0, 0.0}, z).re, {0, 0}));
}

TEST(PhasorBall, RadiusStaysWithinFourAndCoversTheUnitDisc) {
    // Around the centre (0.6, 0.8) a radius of 4 alone would give [-3.4, 4.6] and [-3.2, 4.8];
    // both are cut to [-1, 1], since no sine or cosine lies outside it.
    const ComplexEnclosure wide = PhasorBall::to_enclosures({0.6, 0.8, 4.0});
    EXPECT_EQ(wide.re, UNIT);
    EXPECT_EQ(wide.im, UNIT);
    // For centres of length 1 the usual product bound r1 + r2 + r1 r2 gives 3 + 3 + 9 = 15, and
    // the cap brings it to 4. That loses nothing: a centre with both parts in [-1, 1] is at most
    // sqrt(2) from the origin, so 1 + sqrt(2), about 2.42, already reaches the whole unit disc. A
    // NaN radius or an infinite input falls back to the same cap.
    EXPECT_EQ(PhasorBall::mul({0.6, 0.8, 3.0}, {1, 0, 3.0}).radius, 4.0);
    EXPECT_EQ(PhasorBall::mul({0.6, 0.8, NAN_VALUE}, {1, 0, 0}).radius, 4.0);
    EXPECT_EQ(PhasorBall::from_enclosures(UNIT, {-INF, INF}).radius, 4.0);

    // The cell is 0.4 turns wide, so its phasor strays far from the midpoint value and the ball
    // starts with a large radius. Repeated products then drive the radius to the cap.
    const auto first = expand_phasor_at_midpoint(6.3, 6.3, 0.0, 0.4);
    ASSERT_TRUE(first);
    PhasorBall power = *first;
    for (int i = 0; i < 10000; ++i) {
        power = PhasorBall::mul(power, *first);
        ASSERT_TRUE(power.radius >= 0.0 && power.radius <= 4.0) << i;
        ASSERT_TRUE(std::fabs(power.cos) <= 1.0 && std::fabs(power.sin) <= 1.0) << i;
    }
    // Once reached, the cap is a fixed point: later products neither exceed it nor turn it into an
    // infinity or NaN.
    EXPECT_EQ(power.radius, 4.0);
    EXPECT_FALSE(expand_phasor_at_midpoint(1, 1, -1e308, INF));
}

TEST(PhasorBall, MidpointExpansionHoldsThePhasorOverTheCell) {
    RandomEnclosures random(0xba11);
    for (int n = 0; n < 2000; ++n) {
        const double start = random.uniform(-8, 8);
        // The rate 6.3 used below is slightly more than 2 pi, the speed of the phasor per turn.
        // Over a cell of width 0.05 the phase moves at most 0.025 * 6.2832, about 0.1571, from the
        // midpoint, within 0.025 * 6.3 = 0.1575.
        const double end = start + random.uniform(0, 0.05);
        // A negative rate bound of the same magnitude covers as much as a positive one.
        const double rate = random.chance(0.5) ? 6.3 : -6.3;
        const auto ball = expand_phasor_at_midpoint(rate, rate, start, end);
        ASSERT_TRUE(ball);
        const ComplexEnclosure e = PhasorBall::to_enclosures(*ball);
        for (double t : {start, end, start + (end - start) * random.uniform(0, 1)}) {
            // Dropping the whole turns is exact in double, so the reference phase stays below one
            // turn without losing any of the bits of t.
            const long double h = t - std::trunc(t);
            ASSERT_TRUE(e.re.lower <= cosl(TAU * h) && cosl(TAU * h) <= e.re.upper) << t;
            ASSERT_TRUE(e.im.lower <= sinl(TAU * h) && sinl(TAU * h) <= e.im.upper) << t;
        }
    }
}

TEST(TaylorBatch, EdgeCases) {
    const auto no_rows = filled_rows(0, {0, 0});
    // The NaN coefficient and the empty table show that a silent lane's contents do not reach its
    // result.
    const TaylorPreparation silent = lane({{1, 1}, {NAN_VALUE, 0}}, no_rows, true);
    const TaylorPreparation empty = lane({}, no_rows);
    // Two harmonics but no rows: harmonics whose coefficients are zero, of either sign, are not
    // looked up in the table, or this lane would stop the program as the short table in the death
    // test does.
    const TaylorPreparation zero_coefficients = lane({{0, -0.0}, {-0.0, 0}}, no_rows);

    for (const auto& result : run_batch<3>(Lanes<3>{silent, silent, silent}, 0.1, 0.2)) {
        EXPECT_TRUE(same_coefficients(result, zeros()));
    }
    // A cell that is not finite cannot be expanded: the silent lane still gives its zeros.
    for (double bad : {NAN_VALUE, INF, -INF}) {
        // The bad value is tried as the start and then as the end of the cell. The empty lane
        // would give zeros on a finite cell, so its absence here comes from the cell alone.
        for (const auto& results : {run_batch<2>(Lanes<2>{silent, empty}, bad, 0.2),
                                    run_batch<2>(Lanes<2>{silent, empty}, 0.1, bad)}) {
            EXPECT_TRUE(same_coefficients(results[0], zeros()));
            EXPECT_FALSE(results[1]);
        }
    }
    for (const auto& result : run_batch<3>(Lanes<3>{empty, zero_coefficients, silent}, 0.1, 0.2)) {
        EXPECT_TRUE(same_coefficients(result, zeros()));
    }

    // One harmonic at phase 0 with zero rows: c_0 holds 2 Re 1, every other coefficient is 0.
    const TaylorPreparation one = lane({{1, 0}}, filled_rows(1, {0, 0}));
    const auto single = run_batch<1>(Lanes<1>{one}, 0.0, 0.0)[0];
    ASSERT_TRUE(single);
    EXPECT_TRUE((*single)[0].lower <= 2.0 && 2.0 <= (*single)[0].upper);
    EXPECT_LT((*single)[0].upper - (*single)[0].lower, 1e-14);
    for (std::size_t n = 1; n < 25; ++n) {
        EXPECT_EQ((*single)[n], (Enclosure{0, 0})) << n;
    }

    // A zero bound forces its coefficient to zero.
    TaylorPreparation bounded = lane({{0.5, 0.25}, {0.125, -0.5}}, recurrence_rows(2, 3.0));
    bounded.coefficient_bounds[3] = 0.0;
    const auto clamped = run_batch<1>(Lanes<1>{bounded}, 0.3, 0.31)[0];
    ASSERT_TRUE(clamped);
    EXPECT_EQ((*clamped)[3], (Enclosure{0, 0}));
    // The neighbouring order keeps its value, so the zero bound acts on its own order and not on
    // the whole row.
    EXPECT_NE((*clamped)[2], (Enclosure{0, 0}));
}

// The row step on hand-made accumulators: silent lanes take the fill value whatever their
// accumulators hold, one non-finite bound of 50 makes the row absent, the others are clamped
// into the lane's coefficient bounds.
TEST(TaylorRowStep, FinishesAndFallsBack) {
    const auto no_rows = filled_rows(0, {0, 0});
    TaylorPreparation silent = lane({{1, 0}}, no_rows, true, 2.0);
    TaylorPreparation loud = lane({{1, 0}}, no_rows, false, 2.0);
    const Enclosure fill{0.0, 0.0};
    struct Case {
        const char* name;
        bool silent;
        std::size_t index;
        Enclosure value;
        // When this is false, expected is not looked at, which is why the absent cases leave it
        // empty.
        bool present;
        Enclosure expected;
    };
    const Case cases[] = {
        {"silent lane, NaN accumulator", true, 3, {NAN_VALUE, 1.0}, true, {0, 0}},
        {"one infinite upper bound", false, 24, {0.0, INF}, false, {}},
        {"one infinite lower bound", false, 0, {-INF, 0.0}, false, {}},
        {"NaN bound", false, 7, {NAN_VALUE, 0.0}, false, {}},
        {"clamped both ends", false, 5, {-3.0, 5.0}, true, {-2.0, 2.0}},
        {"moved inside", false, 5, {3.0, 4.0}, true, {2.0, 2.0}},
        {"inside stays", false, 5, {-0.5, 0.25}, true, {-0.5, 0.25}},
    };
    for (const Case& c : cases) {
        std::array<Enclosure, 25> acc;
        acc.fill({0.125, 0.25});
        // Only one accumulator differs from [0.125, 0.25], so the outcome of the row depends on
        // that one entry. With a bound of 2, [-3, 5] is cut to [-2, 2], while [3, 4] lies wholly
        // outside and collapses to the point [2, 2].
        acc[c.index] = c.value;
        const TaylorRow row =
            batch::finish_row<1>(Lanes<1>{c.silent ? silent : loud}, fill, acc, 0);
        EXPECT_EQ(row.present, c.present ? 1u : 0u) << c.name;
        if (c.present) {
            EXPECT_TRUE(same_bits(row.coefficients[c.index], c.expected)) << c.name;
            const Enclosure other = c.silent ? fill : Enclosure{0.125, 0.25};
            // The next order must come through unchanged, because [0.125, 0.25] already lies
            // within the bound of 2; a silent lane gives the fill value here as well.
            EXPECT_TRUE(same_bits(row.coefficients[(c.index + 1) % 25], other)) << c.name;
        }
    }

    // A two-row batch whose second lane is silent: both present, the second all zeros.
    std::array<Enclosure, 50> two;
    two.fill({-1.0, 1.0});
    // Each row owns 25 consecutive accumulators, so index 30 is order 5 of row 1, the silent lane.
    // Read as part of row 0, the NaN would make the loud lane absent.
    two[30] = {NAN_VALUE, NAN_VALUE};
    for (std::size_t r = 0; r < 2; ++r) {
        const TaylorRow row = batch::finish_row<2>(Lanes<2>{loud, silent}, fill, two, r);
        EXPECT_EQ(row.present, 1u) << r;
        EXPECT_TRUE(same_bits(row.coefficients[5], r == 0 ? Enclosure{-1, 1} : fill)) << r;
    }

    EXPECT_EQ(batch::fallback_row(fill, silent).present, 1u);
    EXPECT_TRUE(same_bits(batch::fallback_row(fill, silent).coefficients, zeros()));
    EXPECT_EQ(batch::fallback_row(fill, loud).present, 0u);

    // Through the batch: a cell that cannot be expanded gives zeros for the silent lane and
    // nothing for the other.
    const auto unexpanded = evaluate_batch<2>(Lanes<2>{loud, silent}, 0.25, INF);
    EXPECT_EQ(unexpanded[0].present, 0u);
    EXPECT_EQ(unexpanded[1].present, 1u);
    EXPECT_TRUE(same_bits(unexpanded[1].coefficients, zeros()));
}

TEST(TaylorRowStepDeathTest, ARowAtTheWidthStops) {
    const TaylorPreparation loud = lane({{1, 0}}, filled_rows(0, {0, 0}));
    // Fifty accumulators serve rows 0 and 1 only; row 2 would begin at index 50, just past the
    // end, so the index has to be refused before anything is read.
    std::array<Enclosure, 50> acc{};
    EXPECT_DEATH(batch::finish_row<2>(Lanes<2>{loud, loud}, Enclosure{0, 0}, acc, 2),
                 "Taylor batch row index out of bounds");
}

TEST(TaylorBatch, RowsComeFromTheLongestLaneTheLastOfEquals) {
    const TaylorPreparation longer = lane({{0, 0}, {0.5, 0}}, recurrence_rows(2, 2.0));
    const TaylorPreparation shorter = lane({{1, 0.5}}, recurrence_rows(1, 5.0));
    const TaylorPreparation shorter_with_longer_rows = lane({{1, 0.5}}, recurrence_rows(2, 2.0));
    // The longer lane's table, built with 2.0, serves both lanes, so the shorter lane gets the
    // result it would have with those rows and not with its own, built with 5.0. Lanes put in one
    // batch are therefore expected to share the same rows, as they do in the random test.
    const auto mixed = run_batch<2>(Lanes<2>{shorter, longer}, 0.2, 0.21);
    EXPECT_TRUE(same_coefficients(mixed[0],
                                  run_batch<1>(Lanes<1>{shorter_with_longer_rows}, 0.2, 0.21)[0]));
    EXPECT_FALSE(same_coefficients(mixed[0], run_batch<1>(Lanes<1>{shorter}, 0.2, 0.21)[0]));

    const TaylorPreparation equal = lane({{0.25, 0}}, recurrence_rows(1, 7.0));
    const TaylorPreparation shorter_with_equal_rows = lane({{1, 0.5}}, recurrence_rows(1, 7.0));
    // Both lanes have one coefficient, so the later one wins the tie and its rows, built with 7.0,
    // replace the first lane's.
    const auto tied = run_batch<2>(Lanes<2>{shorter, equal}, 0.2, 0.21);
    EXPECT_TRUE(
        same_coefficients(tied[0], run_batch<1>(Lanes<1>{shorter_with_equal_rows}, 0.2, 0.21)[0]));
}

TEST(TaylorBatch, AnOverflowingLaneIsAbsentAndLeavesTheOthers) {
    // Twice the coefficient overflows; the recurrence's negation of that product would stop
    // the program, and gives the whole line instead.
    const TaylorPreparation huge =
        lane({{0, 1.7e308}, {1.7e308, -1.7e308}}, recurrence_rows(2, 4.0));
    const TaylorPreparation normal = lane({{0.5, -0.25}, {0.25, 0.125}}, recurrence_rows(2, 4.0));
    // The finite lane must match its solo result bit for bit, which shows that no infinity crosses
    // from one lane's accumulators into another's.
    const auto results = run_batch<2>(Lanes<2>{huge, normal}, 0.4, 0.42);
    EXPECT_FALSE(results[0]);
    ASSERT_TRUE(results[1]);
    EXPECT_TRUE(same_coefficients(results[1], run_batch<1>(Lanes<1>{normal}, 0.4, 0.42)[0]));
}

TEST(TaylorBatchDeathTest, BrokenInvariantsStop) {
    // The first two coefficients are zero and the table has two rows, so the third harmonic is the
    // first one that needs a row, and it has none.
    const TaylorPreparation short_table = lane({{0, 0}, {0, 0}, {1, 0}}, recurrence_rows(2, 1.0));
    EXPECT_DEATH(run_batch<1>(Lanes<1>{short_table}, 0.1, 0.1),
                 "Taylor row table lacks a visited harmonic");
    // Products turn a NaN radius into 4, but the conversion to enclosures accepts no such value
    // and stops on it.
    EXPECT_DEATH(PhasorBall::to_enclosures({1, 0, -1.0}),
                 "phasor radius is not finite and non-negative");
    EXPECT_DEATH(PhasorBall::to_enclosures({1, 0, NAN_VALUE}),
                 "phasor radius is not finite and non-negative");
}

TEST(TaylorBatch, RandomBatchesHoldTheTaylorCoefficientsAtEveryPointOfTheCell) {
    RandomEnclosures random(0x7a1e);
    for (int round = 0; round < 400; ++round) {
        const double omega = random.uniform(0.01, 20.0);
        // One table of 16 rows covers the longest possible lane and is cloned for each, so it
        // makes no difference which lane the batch takes its rows from.
        const auto rows = recurrence_rows(16, omega);
        const std::size_t count = random.integer(1, 4);
        std::vector<TaylorPreparation> lanes;
        for (std::size_t l = 0; l < count; ++l) {
            std::vector<ComplexPoint> coefficients(random.integer(0, 16));
            for (ComplexPoint& a : coefficients) {
                if (!random.chance(0.2)) {
                    a = {random.uniform(-0.7, 0.7), random.uniform(-0.7, 0.7)};
                }
            }
            // The coefficients are copied, not moved, because the bounds below are still computed
            // from them.
            TaylorPreparation p = lane(coefficients, rows.clone(), random.chance(0.15));
            if (random.chance(0.5)) {
                // The true magnitude bounds, rounded up.
                for (int n = 0; n <= 24; ++n) {
                    // The bound for order n is the sum of 2 |a_k| (k w)^n / n!, the largest size
                    // the coefficient can reach at any phase. For a_1 = 0.3 + 0.4i, w = 2 and n =
                    // 3 it is 2 * 0.5 * 8 / 6, about 1.333.
                    long double b = 0.0L;
                    for (std::size_t k = 1; k <= coefficients.size(); ++k) {
                        const long double size =
                            std::hypot(static_cast<long double>(coefficients[k - 1].re),
                                       static_cast<long double>(coefficients[k - 1].im));
                        b += 2 * size * std::pow(k * static_cast<long double>(omega), n) /
                             std::tgamma(n + 1.0L);
                    }
                    // The relative margin covers the long double rounding and next_up covers the
                    // conversion to double. A bound that came out too small would let the clamp
                    // cut off the true coefficient.
                    p.coefficient_bounds[n] = next_up(static_cast<double>(b * (1 + 1e-12L)));
                }
            }
            lanes.push_back(std::move(p));
        }
        const double start = random.uniform(-8, 8);
        // One cell in five is a single point, where the width comes from rounding and not from the
        // cell.
        const double end = start + (random.chance(0.2) ? 0.0 : random.uniform(0, 0.05));

        std::vector<std::optional<TaylorCoefficients>> results;
        // The lane count is a template argument, so the count drawn at run time needs one call for
        // each width.
        switch (count) {
        case 1: {
            const auto r = run_batch<1>(Lanes<1>{lanes[0]}, start, end);
            results.assign(r.begin(), r.end());
            break;
        }
        case 2: {
            const auto r = run_batch<2>(Lanes<2>{lanes[0], lanes[1]}, start, end);
            results.assign(r.begin(), r.end());
            break;
        }
        case 3: {
            const auto r = run_batch<3>(Lanes<3>{lanes[0], lanes[1], lanes[2]}, start, end);
            results.assign(r.begin(), r.end());
            break;
        }
        default: {
            const auto r =
                run_batch<4>(Lanes<4>{lanes[0], lanes[1], lanes[2], lanes[3]}, start, end);
            results.assign(r.begin(), r.end());
            break;
        }
        }

        for (std::size_t l = 0; l < count; ++l) {
            ASSERT_TRUE(results[l]) << "round " << round << " lane " << l;
            // Batching must not change a single bit of a lane, whatever its neighbours hold and
            // however long they are.
            ASSERT_TRUE(
                same_coefficients(results[l], run_batch<1>(Lanes<1>{lanes[l]}, start, end)[0]))
                << "round " << round << " lane " << l;
            // A silent lane still carries nonzero coefficients, so its zeros would not match the
            // sum computed below.
            if (lanes[l].silent) {
                ASSERT_TRUE(same_coefficients(results[l], zeros()));
                continue;
            }
            for (double t : {start, end, 0.5 * start + 0.5 * end,
                             start + (end - start) * random.uniform(0, 1)}) {
                for (int n = 0; n <= 24; ++n) {
                    long double c = 0.0L;
                    for (std::size_t k = 1; k <= lanes[l].coefficients.size(); ++k) {
                        // Whole turns are removed before multiplying by 2 pi so the phase stays
                        // small: k = 3 and t = 2.5 give 7.5 turns, and the remaining half turn is
                        // a phase of pi.
                        const long double kt = k * static_cast<long double>(t);
                        const long double phase = TAU * (kt - std::trunc(kt));
                        const std::complex<long double> z =
                            std::complex<long double>(lanes[l].coefficients[k - 1].re,
                                                      lanes[l].coefficients[k - 1].im) *
                            std::complex<long double>(cosl(phase), sinl(phase));
                        const long double scale = std::pow(k * static_cast<long double>(omega), n) /
                                                  std::tgamma(n + 1.0L);
                        // Differentiating n times multiplies each term by i^n, and these are the
                        // real parts of z, iz, -z and -iz, repeating every four orders. The factor
                        // 2 below comes from z plus its conjugate being twice the real part.
                        const long double turned[] = {z.real(), -z.imag(), -z.real(), z.imag()};
                        c += 2 * turned[n % 4] * scale;
                    }
                    const Enclosure& x = (*results[l])[n];
                    ASSERT_TRUE(x.lower <= c && c <= x.upper)
                        << "round " << round << " lane " << l << " n " << n << " t " << t << ": "
                        << text(x) << " vs " << static_cast<double>(c);
                }
            }
        }
    }
}

TEST(TaylorBatch, AllocatesNothing) {
    const auto rows = recurrence_rows(8, 3.0);
    const TaylorPreparation a = lane({{0.5, 0.25}, {0, 0}, {0.125, 0.5}}, rows.clone());
    const TaylorPreparation b = lane({{0.25, 0.25}}, rows.clone(), true);
    // Counting starts only after the lanes and their table exist, since building those does
    // allocate.
    base_core::testing::CountAllocations counter;
    const auto results = run_batch<4>(Lanes<4>{a, b, a, b}, 0.25, 0.27);
    EXPECT_EQ(counter.counts().allocations, 0u);
    // Confirms that the counted call evaluated a lane and did not merely return empty rows.
    EXPECT_TRUE(results[0]);
}

} // namespace taylor_test
