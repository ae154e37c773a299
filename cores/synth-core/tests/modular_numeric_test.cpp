// Double-double arithmetic, the phase clock and the control smoothers of modular nodes.
#include "synth_core/modular/nodes/controls/smoothers.hpp"
#include "synth_core/modular/sync/laws/double_double.hpp"
#include "synth_core/modular/sync/laws/phase_clock.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace modular_numeric_test {

namespace {

using synth_core::modular::nodes::ParameterDescriptor;
using synth_core::modular::nodes::SmootherPrecision;
using synth_core::modular::nodes::SmootherStorage;
using synth_core::modular::nodes::WideSmoother;
using synth_core::modular::patch::ParameterValue;
using synth_core::sync::DoubleDouble;
using synth_core::sync::PhaseClock;

// Squaring 1 + 2^-60 gives 1 + 2^-59 + 2^-120. The low part holds 2^-59, whose last place is
// 2^-111, so the 2^-120 term drops out and both parts can be compared exactly.
TEST(DoubleDouble, ProductsQuotientsAndScaledConversions) {
    const DoubleDouble square = DoubleDouble::mul({1.0, 0x1p-60}, {1.0, 0x1p-60});
    EXPECT_EQ(square.high, 1.0);
    EXPECT_EQ(square.low, 0x1p-59);

    // A third, times three, is one to double-double precision.
    const DoubleDouble third = DoubleDouble::div({1.0, 0.0}, {3.0, 0.0});
    const DoubleDouble one = DoubleDouble::mul(third, {3.0, 0.0});
    EXPECT_EQ(one.high, 1.0);
    // The bound of 2^-100 sits far below 2^-52, the last place of 1.0. A product that lost the low
    // part of the third would miss it.
    EXPECT_LT(std::fabs(one.low), 0x1p-100);
    EXPECT_EQ(third.high, 1.0 / 3.0);
    // One third has no finite binary expansion, so the high part is the plain double quotient and
    // the remainder has to show up in the low part.
    EXPECT_NE(third.low, 0.0);

    DoubleDouble sum{1.0, 0.0};
    // A plain double would lose 2^-80 next to 1.0. The pair keeps it in the low part, and taking
    // 1.0 away again leaves exactly that small term.
    sum.add_assign({0x1p-80, 0.0});
    EXPECT_EQ(sum, (DoubleDouble{1.0, 0x1p-80}));
    sum.add_assign({-1.0, 0.0});
    EXPECT_EQ(sum.value(), 0x1p-80);

    // The scaled conversion divides by 2^512 on the way out: 2^512 becomes 1 and 2^-500 becomes
    // 2^-1012, which is still normal. 2^-600 would become 2^-1112, less than half the smallest
    // subnormal 2^-1074, so it rounds to zero.
    EXPECT_EQ(DoubleDouble::to_f64_scaled(0x1p-600, 0.0), 0.0);
    EXPECT_EQ(DoubleDouble::to_f64_scaled(0x1p-500, 0.0), 0x1p-1012);
    EXPECT_EQ(DoubleDouble::to_f64_scaled(0x1p512, 0.0), 1.0);

    // 2.5 units of the smallest subnormal: nearest goes to even, the directions apart.
    const double two_and_half = 2.5 * 0x1p-562;
    // The last argument chooses the rounding: 0 is to nearest, 1 upward and -1 downward. Dividing
    // by 2^512 turns the input into 2.5 * 2^-1074, exactly between 2 and 3 units, so nearest takes
    // the even 2.
    EXPECT_EQ(DoubleDouble::to_f64_tiny(two_and_half, 0.0, 0), 2.0 * 0x1p-1074);
    EXPECT_EQ(DoubleDouble::to_f64_tiny(two_and_half, 0.0, 1), 3.0 * 0x1p-1074);
    EXPECT_EQ(DoubleDouble::to_f64_tiny(two_and_half, 0.0, -1), 2.0 * 0x1p-1074);
    // A positive low part, however small, puts the value just above the tie, so nearest must now
    // give 3 units. This fails if the high part is rounded on its own.
    EXPECT_EQ(DoubleDouble::to_f64_tiny(two_and_half, 0x1p-700, 0), 3.0 * 0x1p-1074);
    // The result underflows to zero but keeps the sign of its input. A comparison with 0.0 could
    // not tell, hence signbit.
    EXPECT_TRUE(std::signbit(DoubleDouble::to_f64_tiny(-0x1p-600, 0.0, 0)));

    // Directed conversion of a normal value with a low part beyond it.
    EXPECT_EQ(DoubleDouble::to_f64_scaled_directed(0x1p512, 0x1p450, 1), std::nextafter(1.0, 2.0));
    // After scaling, the low part is 2^450 / 2^512 = 2^-62, far less than half a last place of
    // 1.0. Nearest therefore ignores it, while a directed rounding must move one double up for a
    // positive low part and one down for a negative one.
    EXPECT_EQ(DoubleDouble::to_f64_scaled_directed(0x1p512, 0x1p450, -1), 1.0);
    EXPECT_EQ(DoubleDouble::to_f64_scaled_directed(0x1p512, -0x1p450, -1),
              std::nextafter(1.0, 0.0));
    EXPECT_EQ(DoubleDouble::to_f64_scaled_directed(0x1p512, 0x1p450, 0), 1.0);
}

TEST(PhaseClock, WrapsUpThroughThePeriodAndDownThroughZero) {
    PhaseClock up{{47990.0, 0.0}, 48000.0};
    // At 20 units per unit of time the phase covers the missing 10 in half the step, so the wrap
    // time is 0.5. The other half carries it from zero to 10.
    const auto rising = up.advance_until_wrap(20.0, 1.0);
    EXPECT_TRUE(rising.wrapped);
    EXPECT_EQ(rising.wrap_direction, 1);
    EXPECT_EQ(rising.wrap_time, 0.5);
    EXPECT_EQ(up.phase, (DoubleDouble{10.0, 0.0}));
    // The fractions are phase over period, the first taken before the advance and the second after
    // the wrap, so the end may be smaller than the start.
    EXPECT_EQ(rising.start_fraction, 47990.0 / 48000.0);
    EXPECT_EQ(rising.end_fraction, 10.0 / 48000.0);

    PhaseClock down{{10.0, 0.0}, 48000.0};
    // The mirror case: 10 - 20 * 0.5 reaches zero at half the step, and the remaining -10 counts
    // back from the period to 47990.
    const auto falling = down.advance_until_wrap(-20.0, 1.0);
    EXPECT_TRUE(falling.wrapped);
    EXPECT_EQ(falling.wrap_direction, -1);
    EXPECT_EQ(falling.wrap_time, 0.5);
    EXPECT_EQ(down.phase, (DoubleDouble{47990.0, 0.0}));

    // Leaving zero downward is no crossing: the phase is lifted by a period.
    PhaseClock at_zero{{0.0, 0.0}, 48000.0};
    const auto leaving = at_zero.advance_until_wrap(-20.0, 1.0);
    EXPECT_FALSE(leaving.wrapped);
    // Without a wrap, the wrap time reads as the whole duration of the step, here 1.0.
    EXPECT_EQ(leaving.wrap_time, 1.0);
    EXPECT_EQ(at_zero.phase.value(), 47980.0);

    // The exact low part survives: a rate with bits below the phase's last place.
    PhaseClock exact{{1.0, 0.0}, 48000.0};
    // 2^-60 is below the last place of 1.0, which is 2^-52. A phase held in one double would stay
    // at 1.0 for good at this rate, while the pair gathers the increments.
    exact.advance_until_wrap(0x1p-60, 1.0);
    EXPECT_EQ(exact.phase, (DoubleDouble{1.0, 0x1p-60}));

    PhaseClock still{{123.0, 0.0}, 48000.0};
    // A zero rate has no direction and must neither wrap nor move the phase.
    const auto none = still.advance_until_wrap(0.0, 1.0);
    EXPECT_FALSE(none.wrapped);
    EXPECT_EQ(still.phase.value(), 123.0);
}

// Slots with the given smoothing times.
std::vector<ParameterDescriptor> catalog_of(std::vector<float> times) {
    std::vector<ParameterDescriptor> catalog(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Only the smoothing time is set; the other descriptor fields keep their defaults.
        catalog[i].smoothing_ms = times[i];
    }
    return catalog;
}

// Builds a storage by hand for one precision: only the smoother table of that precision is filled,
// beside the binary32 values and the mask words. Callers pass start and times in equal length, one
// entry per slot. Targets begin at the start values, so a first advance has nothing to move.
SmootherStorage storage_of(SmootherPrecision precision, std::vector<double> start,
                           std::vector<float> times, float rate = 48000.0f) {
    std::vector<ParameterValue> values;
    for (double v : start) {
        values.push_back(ParameterValue::binary64(v));
    }
    const auto catalog = catalog_of(times);
    SmootherStorage storage;
    storage.precision = precision;
    const std::size_t n = values.size();
    switch (precision) {
    case SmootherPrecision::Binary32:
        storage.binary32 = SmootherStorage::collect_binary32(n, values, catalog, rate);
        break;
    case SmootherPrecision::Binary64:
        storage.binary64 = SmootherStorage::collect_binary64(n, values, catalog, rate);
        break;
    case SmootherPrecision::Wide:
        storage.wide = SmootherStorage::collect_wide(n, values, catalog, rate);
        break;
    }
    storage.values = synth_core::modular::nodes::parameter_values::collect_binary32(n, values);
    // The main mask holds slots 0 to 63 and each extra word holds 64 more: 130 slots need (130 -
    // 1) / 64 = 2 extra words. The test for n > 64 also keeps n - 1 from wrapping around when
    // there are no slots.
    storage.extra_words =
        synth_core::modular::nodes::bit_mask::with_first_bits(n > 64 ? (n - 1) / 64 : 0, n);
    storage.activate_all();
    return storage;
}

// Writes the target into the table that matches the storage's precision, then marks the slot
// active. Writing the field alone sets no mask bit, and an advance over the active slots would not
// pick up the new target. Binary32 narrows the target to float first.
void set_target(SmootherStorage& storage, std::size_t i, double target) {
    switch (storage.precision) {
    case SmootherPrecision::Binary32:
        storage.binary32[i].target = static_cast<float>(target);
        break;
    case SmootherPrecision::Binary64:
        storage.binary64[i].target = target;
        break;
    case SmootherPrecision::Wide:
        storage.wide[i].target = target;
        break;
    }
    storage.activate(i);
}

constexpr SmootherPrecision PRECISIONS[] = {SmootherPrecision::Binary32,
                                            SmootherPrecision::Binary64, SmootherPrecision::Wide};

TEST(ControlSmoothers, CoefficientOneReachesItsTargetInAFrameAndSettlesTheNext) {
    for (const SmootherPrecision precision : PRECISIONS) {
        SCOPED_TRACE(static_cast<int>(precision));
        SmootherStorage storage = storage_of(precision, {0.25}, {0.0f});
        storage.advance_active(); // nothing moves: settles at once
        EXPECT_EQ(storage.mask, 0u);
        // A smoothing time of zero gives coefficient 1, so the first frame covers the whole way
        // from 0.25 to 0.75. The slot stays active after it because its value changed; only the
        // second frame, which changes nothing, clears the bit.
        set_target(storage, 0, 0.75);
        storage.advance_active();
        EXPECT_EQ(storage.values[0], 0.75f);
        EXPECT_EQ(storage.mask, 1u);
        storage.advance_active();
        EXPECT_EQ(storage.values[0], 0.75f);
        EXPECT_EQ(storage.mask, 0u);
        EXPECT_FALSE(storage.any_active());
    }
}

TEST(ControlSmoothers, ExtraMaskWordsAndTheSummaryTrackTheLastMovingSmoother) {
    std::vector<float> times(130, 0.0f);
    times[129] = 10.0f;
    SmootherStorage storage =
        storage_of(SmootherPrecision::Binary32, std::vector<double>(130, 0.0), times);
    // 130 slots split into 64 in the main mask, 64 in extra word 0 and 2 in extra word 1, which is
    // why the last word reads 3. The summary has one bit per extra word that still holds an active
    // slot, so two busy words also give 3.
    ASSERT_EQ(storage.extra_words.size(), 2u);
    EXPECT_EQ(storage.mask, ~uint64_t{0});
    EXPECT_EQ(storage.extra_words[0], ~uint64_t{0});
    EXPECT_EQ(storage.extra_words[1], 3u);
    EXPECT_EQ(storage.summary, 3u);
    storage.advance_active();
    EXPECT_FALSE(storage.any_active());

    // Slot 128 is bit 0 of extra word 1. With both slots in that word, only summary bit 1 is set,
    // which is the value 2.
    set_target(storage, 128, 1.0);
    set_target(storage, 129, 1.0);
    EXPECT_EQ(storage.extra_words[1], 3u); // 129 is extra word 1, bit 1
    EXPECT_EQ(storage.summary, 2u);
    // Slot 128 has no smoothing time: it arrives in the first frame and settles in the second.
    // Slot 129 ramps over 10 ms and must keep its word, and so the summary bit, alive.
    storage.advance_active();
    storage.advance_active();
    EXPECT_EQ(storage.extra_words[1], 2u); // 128 settled, 129 still moving
    EXPECT_EQ(storage.summary, 2u);
    int frames = 0;
    // The frame limit turns a smoother that never settles into a failed check instead of an
    // endless loop.
    while (storage.summary != 0 && frames < 100000) {
        storage.advance_active();
        ++frames;
    }
    EXPECT_EQ(storage.summary, 0u);
    EXPECT_EQ(storage.extra_words[1], 0u);
    // A binary32 smoother settles once its step no longer changes its value.
    EXPECT_NEAR(storage.values[129], 1.0f, 1e-4f);
}

TEST(ControlSmoothers, SnapMakesEveryoneActiveForOneFrameOnTheirTargets) {
    for (const SmootherPrecision precision : PRECISIONS) {
        SCOPED_TRACE(static_cast<int>(precision));
        SmootherStorage storage = storage_of(precision, {0.0, 0.0, 3.0}, {10.0f, 5.0f, 10.0f});
        set_target(storage, 0, 0.5);
        set_target(storage, 1, -2.0);
        storage.advance_active(); // on the way
        // One frame covers only about 1/480 of the way at 10 ms and 48 kHz, so the slot is still
        // far from 0.5 and the snap has something to do.
        EXPECT_NE(storage.values[0], 0.5f);
        set_target(storage, 2, std::numeric_limits<double>::quiet_NaN());
        storage.snap_to_targets();
        EXPECT_EQ(storage.values[0], 0.5f);
        EXPECT_EQ(storage.values[1], -2.0f);
        EXPECT_EQ(storage.values[2], 3.0f); // a target it cannot take leaves it in place
        // A snap leaves each of the three slots active, even the one that did not move. The next
        // advance finds nothing to change and clears all three bits.
        EXPECT_EQ(storage.mask, 7u);
        // With a finite target in place again, the slot that held on to 3.0 follows the next snap
        // like the others.
        set_target(storage, 2, 1.0);
        storage.snap_to_targets();
        EXPECT_EQ(storage.mask, 7u);
        storage.advance_active();
        EXPECT_EQ(storage.mask, 0u);
        EXPECT_EQ(storage.values[0], 0.5f);
        EXPECT_EQ(storage.values[1], -2.0f);
        EXPECT_EQ(storage.values[2], 1.0f);
    }
}

TEST(ControlSmoothers, NonFiniteTargetGivesANonFiniteStepAfterTheSnap) {
    for (const SmootherPrecision precision :
         {SmootherPrecision::Binary32, SmootherPrecision::Binary64}) {
        SmootherStorage storage = storage_of(precision, {3.0}, {10.0f});
        // The snap does not take the infinite target and leaves the value at 3.0, but the target
        // stays stored and the slot stays active. The following step then computes with infinity
        // and the value stops being finite.
        set_target(storage, 0, std::numeric_limits<double>::infinity());
        storage.snap_to_targets();
        EXPECT_EQ(storage.values[0], 3.0f);
        storage.advance_active();
        EXPECT_FALSE(std::isfinite(storage.values[0]));
    }
}

TEST(ControlSmoothers, WideSmootherTowardATinyTargetStaysNormalAndEndsOnTheScaledTarget) {
    // The pair is held multiplied by 2^512, so a value near 1e-300 is stored near 1.3e-146 and its
    // low part stays clear of the subnormal range.
    WideSmoother smoother = WideSmoother::create(1.0, 10.0f, 48000.0f);
    smoother.target = 1e-300;
    double value = 1.0;
    bool settled = false;
    // The decay from 1 to 1e-300 takes about 691 time constants of 480 frames, some 330000 frames,
    // and the pair then needs more to close in on its target. The limit leaves ample room.
    for (int frame = 0; frame < 2000000 && !settled; ++frame) {
        const double high = smoother.high;
        const double low = smoother.low;
        value = smoother.step();
        ASSERT_TRUE(std::isnormal(value)) << frame;
        ASSERT_GT(value, 0.0);
        // Settled means that a step left both parts unchanged bit for bit. The high part alone
        // would not do, since the low part can still move after the high one has stopped.
        settled = std::bit_cast<uint64_t>(high) == std::bit_cast<uint64_t>(smoother.high) &&
                  std::bit_cast<uint64_t>(low) == std::bit_cast<uint64_t>(smoother.low);
    }
    ASSERT_TRUE(settled);
    // The pair ends exactly on the target, with an empty low part, so these are equalities and not
    // tolerances.
    EXPECT_EQ(value, 1e-300);
    EXPECT_EQ(smoother.high, 1e-300 * 0x1p512);
    EXPECT_EQ(smoother.low, 0.0);

    // Only values a binary32 control can carry are held.
    for (const double unheld : {1e39, -1e39, std::nan("")}) {
        // 1e39 lies beyond the largest binary32 value, about 3.4e38. For such a start, and for
        // NaN, state and target both begin at zero.
        const WideSmoother s = WideSmoother::create(unheld, 5.0f, 48000.0f);
        EXPECT_EQ(s.high, 0.0);
        EXPECT_EQ(s.low, 0.0);
        EXPECT_EQ(s.target, 0.0);
    }
    const WideSmoother two = WideSmoother::create(2.0, 5.0f, 48000.0f);
    // The pair is scaled, 2 * 2^512 = 2^513, but the target field keeps the plain value.
    EXPECT_EQ(two.high, 0x1p513);
    EXPECT_EQ(two.low, 0.0);
    EXPECT_EQ(two.target, 2.0);
    // 5 ms at 48000 Hz are 240 frames. Going through expm1 keeps the digits that 1 - exp(-1/240)
    // loses by subtracting two numbers close to each other.
    EXPECT_EQ(two.coefficient, -std::expm1(-1.0 / 240.0));

    // Zero pair, zero target: it stays zero.
    WideSmoother zero = WideSmoother::create(0.0, 5.0f, 48000.0f);
    EXPECT_EQ(zero.step(), 0.0);
    EXPECT_EQ(zero, WideSmoother::create(0.0, 5.0f, 48000.0f));
}

TEST(ControlSmoothers, CoefficientsFollowTheSlotTimes) {
    const std::vector<ParameterValue> values(2, ParameterValue::binary32(1.0f));
    const auto catalog = catalog_of({0.0f, 5.0f});
    const auto s32 = SmootherStorage::collect_binary32(2, values, catalog, 48000.0f);
    EXPECT_EQ(s32[0].coefficient, 1.0f);
    EXPECT_EQ(s32[1].coefficient, 1.0f - std::exp(-1.0f / 240.0f));
    const auto nan_rate = SmootherStorage::collect_binary32(2, values, catalog, std::nanf(""));
    EXPECT_EQ(nan_rate[1].coefficient, 1.0f); // a NaN rate counts as 1: 0.005 frames
    const auto s64 = SmootherStorage::collect_binary64(2, values, catalog, 48000.0f);
    EXPECT_EQ(s64[0].coefficient, 1.0);
    // exp(-1/240) is close to 1 and can be off by about 5.5e-17 from rounding. The tolerance
    // allows for that error in the expected value.
    EXPECT_NEAR(s64[1].coefficient, 1.0 - std::exp(-1.0 / 240.0), 1e-16);
}

TEST(ControlSmoothers, BinaryControlsAreTheRoundedBinary64Ones) {
    SmootherStorage storage = storage_of(SmootherPrecision::Binary64, {0.1, 0.2}, {10.0f, 5.0f});
    // The helper fills only the binary32 values, so the binary64 table and its flag are set by
    // hand, one entry per slot.
    storage.has_binary64_values = true;
    storage.values64 = {0.1, 0.2};
    set_target(storage, 0, 1.0 / 3.0);
    set_target(storage, 1, -7.123456789);
    for (int frame = 0; frame < 200; ++frame) {
        EXPECT_TRUE(storage.render_block());
        for (std::size_t i = 0; i < 2; ++i) {
            // The binary32 control must be the rounding of the binary64 one in the same frame, not
            // the result of smoothing a second time in float.
            ASSERT_EQ(storage.values[i], static_cast<float>(storage.values64[i]));
        }
    }
    // Settled: nothing moves and the frame reports no change.
    while (storage.any_active()) {
        storage.render_block();
    }
    // A smoother can stop slightly short, once its step is lost in rounding. Near 7.12 half a last
    // place is 4.4e-16, and over a 240 frame constant that leaves a gap of about 1e-13, within the
    // tolerance.
    EXPECT_NEAR(storage.values64[0], 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(storage.values64[1], -7.123456789, 1e-12);
    EXPECT_FALSE(storage.render_block());
}

// 10 ms ramps against g - (g - c0)(1 - k)^n in long double.
TEST(ControlSmoothers, RampsAgreeWithTheClosedForm) {
    struct Case {
        SmootherPrecision precision;
        double tolerance;
    };
    for (const Case c :
         {Case{SmootherPrecision::Binary64, 1e-12}, Case{SmootherPrecision::Wide, 1e-12},
          Case{SmootherPrecision::Binary32, 1e-5}}) {
        SCOPED_TRACE(static_cast<int>(c.precision));
        SmootherStorage storage = storage_of(c.precision, {-0.5}, {10.0f});
        storage.advance_active();
        set_target(storage, 0, 2.0);
        // The coefficient comes from the smoother itself, so the comparison tests the recurrence
        // and not how the coefficient was derived.
        long double k = 0;
        switch (c.precision) {
        case SmootherPrecision::Binary32:
            k = storage.binary32[0].coefficient;
            break;
        case SmootherPrecision::Binary64:
            k = storage.binary64[0].coefficient;
            break;
        case SmootherPrecision::Wide:
            k = storage.wide[0].coefficient;
            break;
        }
        double value = 0.0;
        // 4800 frames are ten time constants of 480 frames. The remaining distance is about 2.5 *
        // e^-10 = 1.1e-4, which is why the last check can ask for 1e-3.
        for (int n = 1; n <= 4800; ++n) {
            double current = 0.0;
            switch (c.precision) {
            case SmootherPrecision::Binary32:
                // Calls the smoother directly, past the masks and the value table, so each pass is
                // exactly one step of the recurrence.
                current = storage.binary32[0].next();
                break;
            case SmootherPrecision::Binary64:
                current = storage.binary64[0].next();
                break;
            case SmootherPrecision::Wide:
                current = storage.wide[0].step();
                break;
            }
            const long double expected =
                2.0L - 2.5L * std::pow(1.0L - k, static_cast<long double>(n));
            // With start -0.5 and target 2 the distance g - c0 is 2.5. Checking each frame catches
            // a drift that the end value alone would hide.
            ASSERT_NEAR(current, static_cast<double>(expected), c.tolerance) << n;
            value = current;
        }
        EXPECT_NEAR(value, 2.0, 1e-3);
    }
}

TEST(ControlSmoothers, AdvanceAndSnapAllocateNothing) {
    SmootherStorage storage = storage_of(SmootherPrecision::Wide, std::vector<double>(70, 0.0),
                                         std::vector<float>(70, 10.0f));
    // Counting starts after the storage is built, so only retargeting, advancing, rendering and
    // snapping are measured. 70 slots make sure that an extra mask word takes part.
    base_core::testing::CountAllocations counter;
    for (std::size_t i = 0; i < 70; ++i) {
        set_target(storage, i, 1.0);
    }
    for (int frame = 0; frame < 100; ++frame) {
        storage.advance_active();
        storage.render_block();
    }
    storage.snap_to_targets();
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace

} // namespace modular_numeric_test
