/*
 * Checks how interval moments of a signal become one filtered output per frame together with an
 * enclosure of the exact result. Each frame has 32 interval records; the prefilter turns them into
 * 32 point values and 32 enclosures, the return filter reduces the values to one output, and the
 * bound target reduces the enclosures to one enclosure. The prefilter leaves its state alone and
 * returns the next rings, which the caller must commit before the next frame, while the bound
 * target advances its state in place. The tests go from the kernel table through each stage to the
 * whole chain, comparing with exact integers, quadruple precision or long double references, and
 * comparing the portable path with the AVX2 path bit by bit.
 */
#include "synth_core/proven/phase_reconstruction/decimator/bounds/target.hpp"
#include "synth_core/proven/phase_reconstruction/decimator/return_filter.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/proven/phase_reconstruction/prefilter/kernel.hpp"
#include "synth_core/proven/phase_reconstruction/prefilter/moment_prefilter.hpp"
#include "synth_core/testing/moment_reference.hpp"

#include "signal_test_support.hpp"

#include "dsp_core/cpu_features.hpp"
#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "dsp_core/testing/cpu_tier.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace moment_return_test {

using namespace synth_core::phase_reconstruction;
using synth_core::testing::enclose;
using synth_core::testing::interval_moments;
using synth_core::testing::moment_enclosures;

namespace {

using signal_test_support::contains;
using signal_test_support::same_bits;

// Both types are compiler extensions, and the keyword keeps pedantic builds from warning about
// them. The integer type makes the kernel comparison exact, and the float type holds the chain's
// gain with far more digits than the taps have.
__extension__ typedef __float128 Quad;
__extension__ typedef __int128 Wide;

constexpr double INF = std::numeric_limits<double>::infinity();
// Finite and widened finitely, but twice it overflows.
constexpr double BIG = 0.75 * std::numeric_limits<double>::max();

// The plan is built on the first call and then shared by the tests, so it is read-only. A test
// that needs another setting takes a copy.
const PhaseSourcePlan& plan() {
    static const auto built = std::make_unique<PhaseSourcePlan>(PhaseSourcePlan::build());
    return *built;
}

// Only the flag differs from the shared plan, so two results from such plans can differ only
// through the code path it selects.
PhaseSourcePlan plan_with_flag(bool avx2) {
    PhaseSourcePlan copy = plan();
    copy.avx2_flag = avx2 ? 1 : 0;
    return copy;
}

// The AVX2 settings this processor can run.
std::vector<bool> flags() {
    // The portable setting is in both lists. The AVX2 one is added only where the processor
    // supports it, because running that path elsewhere would stop on an illegal instruction.
    if (dsp_core::avx2_available()) {
        return {false, true};
    }
    return {false};
}

PrefilterKernelHandle kernel_handle(bool avx2) {
    return PrefilterKernelHandle(
        std::make_shared<const MomentPrefilterKernel>(MomentPrefilterKernel::build(avx2)));
}

// Only the kernel is set; both rings stay as default construction leaves them. Outputs that reach
// back before the first interval therefore depend on that start state.
MomentPrefilter fresh_prefilter(bool avx2) {
    MomentPrefilter prefilter;
    prefilter.kernel = kernel_handle(avx2);
    return prefilter;
}

// Applying the prefilter does not advance its state, so this copy is what moves it on by a frame.
// Without it the next frame would again start from the old rings. Both rings must be taken
// together, since the prefilter refuses rings whose positions differ.
void commit(MomentPrefilter& state, const PrefilteredBlock& block) {
    state.ring = block.ring;
    state.enclosure_ring = block.enclosure_ring;
}

// This compares the stored bytes, which is stricter than ==: 0.0 and -0.0 differ, and a NaN equals
// an identical NaN.
template <class T> bool same_bytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Interval records of the exact moments of f(s) (s in sub-steps) over [n, n + 1].
std::array<IntervalMoments, SUB_STEPS> frame_of(const synth_core::testing::Signal& f,
                                                long double first) {
    std::array<IntervalMoments, SUB_STEPS> frame;
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        // Record k covers [first + k, first + k + 1], so consecutive frames join without a gap
        // when `first` grows by 32 per frame.
        const long double a = first + static_cast<long double>(k);
        frame[k] = IntervalMoments::from_moments(moment_enclosures(interval_moments(f, a, a + 1)));
    }
    return frame;
}

std::array<IntervalMoments, SUB_STEPS> constant_frame(Enclosure moment) {
    std::array<IntervalMoments, SUB_STEPS> frame;
    MomentEnclosures moments;
    moments.fill(moment);
    for (auto& interval : frame) {
        interval = IntervalMoments::from_moments(moments);
    }
    return frame;
}

// x * 5040 compared with n exactly: -1, 0 or 1.
int compare_scaled(double x, int64_t n) {
    if (x == 0.0) {
        return n == 0 ? 0 : (n > 0 ? -1 : 1);
    }
    // Multiplying in floating point would round, so both sides become integers. For x = 0.5 and n
    // = 2520, frexp gives 0.5 and exponent 0, the mantissa is 2^52 and the shift is -53; the sides
    // are 2^52 * 5040 and 2520 * 2^53, which are equal, so the result is 0. The shift fits in 128
    // bits because x is close to n / 5040 here, which keeps both sides below about 2^66.
    int exponent = 0;
    const double fraction = std::frexp(x, &exponent);
    // x = mantissa 2^(exponent - 53) with an integer mantissa.
    const auto mantissa = static_cast<Wide>(std::ldexp(fraction, 53));
    const int shift = exponent - 53;
    Wide left = mantissa * 5040;
    Wide right = n;
    if (shift >= 0) {
        left <<= shift;
    } else {
        right <<= -shift;
    }
    return left < right ? -1 : (left > right ? 1 : 0);
}

const PrefilterKernelMatrix EXPECTED_KERNEL = synth_core::testing::SPLINE_KERNEL;

// --- prefilter kernel --------------------------------------------------------------------

TEST(PrefilterKernel, BuildsTheSplineTableWithItsChecks) {
    const PrefilterKernelMatrix matrix = prefilter::kernel::build();
    EXPECT_EQ(matrix, EXPECTED_KERNEL);
    // Each column sums to 5040, the common denominator, so the weights of each moment add up to
    // one and a constant signal keeps its level. The symmetry ties entry (i, m) to (7 - i, 7 - m),
    // for example [1][0] to [6][7].
    for (std::size_t m = 0; m < 8; ++m) {
        int64_t sum = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            sum += matrix[i][m];
            EXPECT_EQ(matrix[i][m], matrix[7 - i][7 - m]) << i << ", " << m;
        }
        EXPECT_EQ(sum, 5040) << m;
    }
}

TEST(PrefilterKernel, PreparedRecordHoldsPointsAndEnclosuresOfTheQuotients) {
    // Both flag values are built on any processor, because this test reads the stored record and
    // never runs the filter.
    for (const bool avx2 : {false, true}) {
        const MomentPrefilterKernel kernel = MomentPrefilterKernel::build(avx2);
        EXPECT_EQ(kernel.avx2_flag, avx2 ? 1 : 0);
        for (std::size_t t = 0; t < 8; ++t) {
            for (std::size_t m = 0; m < 8; ++m) {
                const int64_t n = EXPECTED_KERNEL[t][m];
                const double point = kernel.point[8 * t + m];
                // The point must be the correctly rounded quotient, so the bits are compared and
                // not the values within a tolerance.
                EXPECT_EQ(std::bit_cast<uint64_t>(point),
                          std::bit_cast<uint64_t>(static_cast<double>(n) / 5040.0));
                const Enclosure e = kernel.enclosures[8 * t + m];
                // A zero numerator must keep an enclosure of exactly zero. Any widening there
                // would let an entry with no weight add width to the result.
                if (n == 0) {
                    EXPECT_TRUE(same_bits(e, Enclosure{0.0, 0.0})) << e;
                } else {
                    // The exact comparison is needed because n / 5040 is rounded as a double, and
                    // testing the ends against a rounded quotient could accept an enclosure that
                    // just misses the true one.
                    EXPECT_LE(compare_scaled(e.lower, n), 0) << t << ", " << m;
                    EXPECT_GE(compare_scaled(e.upper, n), 0) << t << ", " << m;
                    EXPECT_LT(e.lower, e.upper);
                }
            }
        }
    }
    EXPECT_EQ(MomentPrefilterKernel::build().avx2_flag, dsp_core::avx2_available() ? 1 : 0);
}

TEST(PrefilterKernel, FillsItsReservedSharedBlock) {
    using dsp_core::memory::ResourcePool;
    using dsp_core::memory::Shared;
    const ResourcePool pool = ResourcePool::create({1 << 20, 8});
    {
        // The memory is reserved from the pool first and the kernel is then created inside that
        // reservation, so the pool's figures account for the whole block.
        auto backing = pool.reserve(Shared<MomentPrefilterKernel>::block_size());
        ASSERT_TRUE(backing.has_value());
        PrefilterKernelHandle handle(Shared<MomentPrefilterKernel>::create(
            std::move(*backing), MomentPrefilterKernel::build()));
        EXPECT_EQ(handle.tag(), 1);
        // The table's 64 points of 8 bytes and 64 enclosures of 16 bytes take 1536 of the 1576
        // bytes, leaving 40 for the flag and the block's own bookkeeping. The 1 is the number of
        // blocks.
        EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{1576, 1}));
        // Index 8 is row 1, moment 0, whose numerator is 120.
        EXPECT_EQ(handle->point[8], 120.0 / 5040.0);
    }
    // The handle went out of scope above, so both the bytes and the block count must be back in
    // the pool.
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{0, 0}));
}

TEST(PrefilterKernelDeathTest, ChecksStopOnABrokenKernel) {
    PrefilterKernelMatrix negative = EXPECTED_KERNEL;
    // This entry also breaks the symmetry and a column sum, so the expected message shows that the
    // sign is checked first.
    negative[7][0] = -1;
    EXPECT_DEATH(prefilter::kernel::check(negative), "assertion failed: \\*numerator >= 0");
    PrefilterKernelMatrix lopsided = EXPECTED_KERNEL;
    // Changing [1][1] without its partner [6][6] breaks the symmetry. It changes a column sum as
    // well, so the symmetry check has to come before the sum check.
    lopsided[1][1] = 65;
    EXPECT_DEATH(prefilter::kernel::check(lopsided), "central symmetry");
    PrefilterKernelMatrix heavy = EXPECTED_KERNEL;
    // [3][3] and [4][4] are partners, so raising both keeps the symmetry and only the sums of
    // columns 3 and 4 become 5041. Raising just one would stop at the symmetry check instead.
    heavy[3][3] += 1;
    heavy[4][4] += 1;
    EXPECT_DEATH(prefilter::kernel::check(heavy), "column sum\n  left: 5041\n right: 5040");
}

// --- interval records ------------------------------------------------------------------

TEST(IntervalMoments, HelpersFollowTheirRoundingRules) {
    MomentEnclosures moments;
    moments.fill(Enclosure{1.0, 3.0});
    moments[1] = Enclosure::whole();
    moments[2] = Enclosure{2.0, 2.0};
    moments[3] = Enclosure{0.0, 0.0};
    // The enclosure [1, 3] has midpoint 2 and a radius rounded up to the next double above 1. The
    // unbounded one has no midpoint and gives NaN. The single point [2, 2] still gets the smallest
    // positive radius, because the upward rounding applies to zero as well.
    const MomentValues mid = IntervalMoments::midpoints_of(moments);
    const MomentValues radii = IntervalMoments::radii_of(moments);
    EXPECT_EQ(mid[0], 2.0);
    EXPECT_TRUE(std::isnan(mid[1]));
    EXPECT_EQ(radii[0], 1.0000000000000002);
    EXPECT_EQ(radii[2], std::numeric_limits<double>::denorm_min());
    // One NaN is enough to refuse the whole set. Once it is replaced by 0.5, the values come back
    // unchanged.
    EXPECT_FALSE(IntervalMoments::finite_midpoints(mid).has_value());
    MomentValues finite = mid;
    finite[1] = 0.5;
    ASSERT_TRUE(IntervalMoments::finite_midpoints(finite).has_value());
    EXPECT_EQ(*IntervalMoments::finite_midpoints(finite), finite);

    moments[1] = Enclosure{-0.0, 0.25};
    // A pad with two zero ends, whatever their signs, must return the moments byte for byte. Going
    // through the addition could turn the -0.0 placed above into 0.0 or widen the ends.
    const MomentEnclosures same = IntervalMoments::pad(moments, Enclosure{0.0, -0.0});
    EXPECT_EQ(std::memcmp(&same, &moments, sizeof same), 0);
    const Enclosure e{-1e-9, 2e-9};
    const MomentEnclosures padded = IntervalMoments::pad(moments, e);
    // Padding an exactly zero moment gives the pad itself, with no rounding outward, while a
    // nonzero moment goes through the ordinary enclosure addition.
    EXPECT_TRUE(same_bits(padded[3], e));
    EXPECT_TRUE(same_bits(padded[0], Enclosure::add(moments[0], e)));
}

// --- moment prefilter --------------------------------------------------------------------

TEST(MomentPrefilter, ConstantsAndRampsFilterToTheSplineMean) {
    for (const bool avx2 : flags()) {
        // f = 1: every moment is 1/8.
        MomentPrefilter ones = fresh_prefilter(avx2);
        for (int frame = 0; frame < 2; ++frame) {
            const auto block = MomentPrefilter::apply(ones, constant_frame({0.125, 0.125}));
            ASSERT_TRUE(block.has_value());
            // Sample k is formed from intervals k - 7 to k. In the first frame only samples from 7
            // on have all eight inside the signal; later frames find the earlier intervals in the
            // committed ring and are checked from sample 0.
            for (std::size_t k = frame == 0 ? 7 : 0; k < SUB_STEPS; ++k) {
                EXPECT_NEAR(block->values[k], 1.0, 1e-14) << k;
                EXPECT_TRUE(contains(block->enclosures[k], 1.0L)) << block->enclosures[k];
            }
            commit(ones, *block);
        }

        // f(s) = s: sample n is the spline's centre n - 3 once seven intervals came before.
        MomentPrefilter ramp = fresh_prefilter(avx2);
        const auto identity = [](long double s) { return s; };
        for (int frame = 0; frame < 3; ++frame) {
            const long double first = 32.0L * frame;
            const auto block = MomentPrefilter::apply(ramp, frame_of(identity, first));
            ASSERT_TRUE(block.has_value());
            for (std::size_t k = frame == 0 ? 7 : 0; k < SUB_STEPS; ++k) {
                // The eight intervals behind sample k span [k - 7, k + 1], whose centre is k - 3.
                // Sample 7 of the first frame covers [0, 8] and gives 4; sample 0 of the second
                // frame gives 32 - 3 = 29, which needs the ring from the frame before.
                const long double expected = first + static_cast<long double>(k) - 3.0L;
                EXPECT_NEAR(block->values[k], static_cast<double>(expected), 1e-12) << k;
                EXPECT_TRUE(contains(block->enclosures[k], expected)) << block->enclosures[k];
            }
            commit(ramp, *block);
        }
    }
}

TEST(MomentPrefilter, ZeroMomentsGiveExactZeros) {
    for (const bool avx2 : flags()) {
        const MomentPrefilter state = fresh_prefilter(avx2);
        const auto block = MomentPrefilter::apply(state, constant_frame({0.0, 0.0}));
        ASSERT_TRUE(block.has_value());
        for (std::size_t k = 0; k < SUB_STEPS; ++k) {
            EXPECT_EQ(block->values[k], 0.0);
            // Outward rounding must not widen a sum of zeros. If it did, silence would give an
            // enclosure with a nonzero width.
            EXPECT_TRUE(same_bits(block->enclosures[k], Enclosure{0.0, 0.0}))
                << block->enclosures[k];
        }
    }
}

TEST(MomentPrefilter, RefusalsNameKindAndIntervalAndLeaveTheRings) {
    // A state after a good frame, so both rings hold data; moved to position 5 by hand to
    // show that positions come back.
    MomentPrefilter state = fresh_prefilter(false);
    const auto good = constant_frame({0.1, 0.11});
    commit(state, *MomentPrefilter::apply(state, good));
    state.ring.position = 5;
    state.enclosure_ring.position = 5;
    const PrefilterRing ring = state.ring;
    const PrefilterEnclosureRing enclosure_ring = state.enclosure_ring;

    struct Case {
        const char* name;
        std::size_t interval;
        bool nan_midpoint;
        bool out_of_step;
        PrefilterRefusal expected;
    };
    // The infinite moment leaves the midpoints finite, so it must be reported as a bounds refusal
    // at interval 9 and not as a point refusal. Rings out of step belong to no single interval and
    // are reported with interval 0.
    const Case cases[] = {
        {"NaN midpoint", 4, true, false, {PrefilterRefusal::Kind::Point, 4}},
        {"rings out of step", 0, false, true, {PrefilterRefusal::Kind::Bounds, 0}},
        {"infinite moment", 9, false, false, {PrefilterRefusal::Kind::Bounds, 9}},
    };
    for (const Case& c : cases) {
        auto frame = good;
        // Each case starts from a new probe with the same kernel and rings, so one case cannot
        // affect the next.
        MomentPrefilter probe;
        probe.kernel = state.kernel.clone();
        probe.ring = state.ring;
        probe.enclosure_ring = state.enclosure_ring;
        if (c.nan_midpoint) {
            frame[c.interval].midpoints[3] = std::numeric_limits<double>::quiet_NaN();
        } else if (c.out_of_step) {
            probe.enclosure_ring.position = 6;
        } else {
            frame[c.interval].moments[6] = Enclosure{0.0, INF};
        }
        const auto result = MomentPrefilter::apply(probe, frame);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        EXPECT_TRUE(same_bytes(probe.ring, ring)) << c.name;
        // In the out-of-step case the test itself moved the enclosure ring to position 6, so that
        // ring cannot equal the saved copy.
        if (!c.out_of_step) {
            EXPECT_TRUE(same_bytes(probe.enclosure_ring, enclosure_ring)) << c.name;
        }
    }

    const auto block = MomentPrefilter::apply(state, good);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->ring.position, 5u);
    EXPECT_EQ(block->enclosure_ring.position, 5u);
    // The ring's newest slot (position - 1) holds interval 31.
    EXPECT_EQ(block->ring.slots[4], good[31].midpoints);
    EXPECT_EQ(block->enclosure_ring.slots[4], good[31].moments);
}

// --- bound target ------------------------------------------------------------------------

std::array<Enclosure, SUB_STEPS> constant_input(Enclosure x) {
    std::array<Enclosure, SUB_STEPS> input;
    input.fill(x);
    return input;
}

TEST(DecimatorBounds, ZeroInputAndZeroStateGiveAnExactZero) {
    for (const bool avx2 : flags()) {
        const PhaseSourcePlan p = plan_with_flag(avx2);
        auto state = std::make_unique<DecimatorBoundsState>();
        // The state carries over between frames without a commit, so the later frames also check
        // that stored zeros stay exactly zero.
        for (int frame = 0; frame < 3; ++frame) {
            const auto output = DecimatorBounds::target(*state, p, constant_input({0.0, 0.0}));
            ASSERT_TRUE(output.has_value());
            EXPECT_TRUE(same_bits(*output, Enclosure{0.0, 0.0})) << *output;
        }
    }
}

TEST(DecimatorBounds, NonfiniteInputFailsBeforeAnyRingChanges) {
    auto state = std::make_unique<DecimatorBoundsState>();
    auto input = constant_input({0.25, 0.5});
    // One good frame puts data in the rings first, so that an unwanted change to them would show
    // up in the byte comparison.
    ASSERT_TRUE(DecimatorBounds::target(*state, plan(), input).has_value());
    const auto before = std::make_unique<DecimatorBoundsState>(*state);
    // Sub-step 9 is neither the first nor the last, so the unchanged state shows that the nine
    // good values before it were not pushed before the failure was found.
    input[9].upper = INF;
    const auto output = DecimatorBounds::target(*state, plan(), input);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), (DecimatorBoundsFailure{DecimatorBoundsFailure::Return{
                                  PhaseReturnFailure{PhaseReturnStage::Input, 9}}}));
    EXPECT_TRUE(same_bytes(*state, *before));
}

// Plants [BIG, BIG] in the two even slots that tap 15 pairs only for output `lane` of a stage
// with `count` outputs (their sum overflows), as ages after the next push.
void plant_halfband(HalfbandBoundsStage& stage, std::size_t count, std::size_t lane) {
    // Slots are worked out for the position after the next push, since that is when the stage
    // reads them. With position 16, 16 outputs and lane 6, the new position is 32 and c is 9, so
    // ages 24 and 25 fall in slots 8 and 7.
    const uint64_t position = (stage.position + count) % 64;
    const uint64_t c = count - 1 - lane;
    for (const uint64_t age : {c + 15, c + 16}) {
        const uint64_t slot = (position + 64 - age) % 64;
        // The ring keeps each entry twice, 64 slots apart, so both copies must be planted or a
        // read through the other copy would miss the value.
        stage.even[slot] = stage.even[slot + 64] = Enclosure{BIG, BIG};
    }
}

TEST(DecimatorBounds, OverflowInAStageNamesThatStageAndLane) {
    struct Case {
        PhaseReturnStage stage;
        uint64_t lane;
    };
    // Lanes count the outputs of one stage within a frame, so each must be below that stage's
    // output count. For lane 14 of the first stage the planted ages are 16 and 17, just older than
    // the 16 entries the next push brings in.
    const Case cases[] = {
        {PhaseReturnStage::Halfband1, 0},   {PhaseReturnStage::Halfband1, 6},
        {PhaseReturnStage::Halfband1, 14},  {PhaseReturnStage::Halfband2, 5},
        {PhaseReturnStage::Halfband3, 2},   {PhaseReturnStage::Halfband4, 0},
        {PhaseReturnStage::FinalReturn, 0},
    };
    // Each halfband stage halves the rate: 32 inputs give 16, 8, 4 and then 2 values per frame.
    constexpr std::size_t COUNTS[] = {16, 8, 4, 2};
    for (const bool avx2 : flags()) {
        const PhaseSourcePlan p = plan_with_flag(avx2);
        for (const Case& c : cases) {
            auto state = std::make_unique<DecimatorBoundsState>();
            // Some ordinary history first.
            ASSERT_TRUE(DecimatorBounds::target(*state, p, constant_input({-0.5, 0.5})));
            if (c.stage == PhaseReturnStage::FinalReturn) {
                // Ages 10 and 118 after the next push meet at tap 10.
                FinalBoundsRing& ring = state->final_ring;
                // Two values reach the final ring per frame, hence the + 2. Ages 10 and 118 lie
                // equally far from the centre tap 64, so the symmetric filter adds them before
                // using tap 10, and that sum overflows. This ring also mirrors its entries, 256
                // slots apart.
                for (const uint64_t age : {10u, 118u}) {
                    const uint64_t slot = (ring.position + 2 + 256 - age) % 256;
                    ring.entries[slot] = ring.entries[slot + 256] = Enclosure{BIG, BIG};
                }
            } else {
                // The first halfband stage has enumerator value 1, so subtracting 1 gives the
                // index into the stage and count arrays.
                const auto index = static_cast<std::size_t>(c.stage) - 1;
                plant_halfband(state->stages[index], COUNTS[index], c.lane);
            }
            const auto output = DecimatorBounds::target(*state, p, constant_input({-0.5, 0.5}));
            ASSERT_FALSE(output.has_value());
            EXPECT_EQ(output.error(), (DecimatorBoundsFailure{DecimatorBoundsFailure::Return{
                                          PhaseReturnFailure{c.stage, c.lane}}}))
                << output.error().message();
        }
    }
}

// The chain's gain at zero frequency from the binary64 taps, in quadruple precision.
Quad dc_gain() {
    // Each halfband filter has a centre tap of one half and symmetric pairs, so each stored tap
    // counts twice. The final filter has 129 taps, with the centre at index 64 counted once. The
    // four halfband stages share the same taps, hence the fourth power.
    Quad halfband = 0.5;
    for (const double h : plan().halfband_taps) {
        halfband += Quad(2) * h;
    }
    Quad final_gain = plan().final_taps[64];
    for (std::size_t i = 0; i < 64; ++i) {
        final_gain += Quad(2) * plan().final_taps[i];
    }
    return halfband * halfband * halfband * halfband * final_gain;
}

TEST(DecimatorBounds, ConstantInputSettlesOnTheDcGain) {
    const Quad gain = dc_gain();
    for (const double c : {1.0, -0.7, 3.25e-3, 12345.678}) {
        for (const bool avx2 : flags()) {
            const PhaseSourcePlan p = plan_with_flag(avx2);
            auto state = std::make_unique<DecimatorBoundsState>();
            Enclosure output;
            // The final filter needs about 65 frames at two values per frame to fill its 129 taps,
            // and the stages before it add less, so 200 frames leave no trace of the zero start.
            for (int frame = 0; frame < 200; ++frame) {
                const auto result = DecimatorBounds::target(*state, p, constant_input({c, c}));
                ASSERT_TRUE(result.has_value());
                output = *result;
            }
            const Quad expected = gain * c;
            // The comparison runs in quadruple precision, because rounding the expected value to a
            // double could move it across an end of this very narrow enclosure.
            EXPECT_TRUE(output.lower <= expected && expected <= output.upper) << c << output;
            EXPECT_LT(output.upper - output.lower, 1e-12 * std::abs(c)) << c << output;
        }
    }
}

TEST(DecimatorBounds, TargetsContainTheExactChainOfEveryInputInside) {
    std::mt19937_64 random(91);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr int SEQUENCES = 20;
    constexpr int FRAMES = 300;
    auto state = std::make_unique<DecimatorBoundsState>();
    auto other = std::make_unique<DecimatorBoundsState>();
    // Each sequence has its own long double chain, since every output depends on the points chosen
    // in earlier frames as well.
    std::vector<synth_core::testing::LongReturnChain> chains(
        SEQUENCES, synth_core::testing::LongReturnChain(plan().halfband_taps, plan().final_taps));
    const PhaseSourcePlan portable = plan_with_flag(false);
    // Without AVX2 both plans take the portable path, and the comparison of the two results then
    // only shows that the computation repeats.
    const PhaseSourcePlan vector = plan_with_flag(dsp_core::avx2_available());
    int contained = 0;
    for (int frame = 0; frame < FRAMES; ++frame) {
        std::array<Enclosure, SUB_STEPS> input;
        for (auto& x : input) {
            const double mid = value(random);
            // About one input in five is an exact point with radius zero; the others are up to
            // 1e-9 wide on each side. Both kinds therefore mix within a frame.
            const double radius = unit(random) < 0.2 ? 0.0 : 1e-9 * unit(random);
            x = {mid - radius, mid + radius};
        }
        const auto output = DecimatorBounds::target(*state, portable, input);
        const auto twin = DecimatorBounds::target(*other, vector, input);
        ASSERT_TRUE(output.has_value());
        ASSERT_TRUE(twin.has_value());
        EXPECT_TRUE(same_bits(*output, *twin)) << frame;
        for (int s = 0; s < SEQUENCES; ++s) {
            std::array<long double, SUB_STEPS> points;
            for (std::size_t k = 0; k < SUB_STEPS; ++k) {
                const long double lo = input[k].lower;
                const long double hi = input[k].upper;
                // Sequence 0 takes the lower ends, 1 the upper ends, 2 alternates, the rest
                // are random interior points.
                points[k] = s == 0   ? lo
                            : s == 1 ? hi
                            : s == 2 ? (k % 2 == 0 ? lo : hi)
                                     : lo + (hi - lo) * static_cast<long double>(unit(random));
            }
            const long double y = chains[s].push(points);
            EXPECT_TRUE(contains(*output, y)) << frame << " " << s << " " << *output;
            contained += contains(*output, y) ? 1 : 0;
        }
    }
    // All 20 * 300 = 6000 outputs must lie inside, including those of the sequences that take the
    // ends of the inputs.
    EXPECT_EQ(contained, SEQUENCES * FRAMES);
    // Equal outputs could still hide a difference in the stored history, so the two states are
    // compared byte by byte after the last frame.
    EXPECT_TRUE(same_bytes(*state, *other));
}

TEST(MomentPrefilter, AvxAndPortablePassesGiveTheSameBits) {
    if (!dsp_core::avx2_available()) {
        GTEST_SKIP() << dsp_core::testing::cpu_tier_missing(dsp_core::CpuTier::Avx2);
    }
    std::mt19937_64 random(913);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    MomentPrefilter portable = fresh_prefilter(false);
    MomentPrefilter vector = fresh_prefilter(true);
    for (int frame = 0; frame < 50; ++frame) {
        std::array<IntervalMoments, SUB_STEPS> intervals;
        for (auto& interval : intervals) {
            MomentEnclosures moments;
            for (auto& m : moments) {
                const double mid = value(random);
                const double radius = unit(random) < 0.3 ? 0.0 : 1e-9 * unit(random);
                m = {mid - radius, mid + radius};
            }
            interval = IntervalMoments::from_moments(moments);
        }
        // The two filters never share state. Each commits its own block, so a difference in the
        // rings would carry on into later frames and show up there.
        const auto a = MomentPrefilter::apply(portable, intervals);
        const auto b = MomentPrefilter::apply(vector, intervals);
        ASSERT_TRUE(a.has_value());
        ASSERT_TRUE(b.has_value());
        for (std::size_t k = 0; k < SUB_STEPS; ++k) {
            EXPECT_TRUE(same_bits(a->enclosures[k], b->enclosures[k])) << frame << " " << k;
            EXPECT_EQ(std::bit_cast<uint64_t>(a->values[k]), std::bit_cast<uint64_t>(b->values[k]));
        }
        commit(portable, *a);
        commit(vector, *b);
    }
}

// --- the chain end to end ----------------------------------------------------------------

TEST(MomentReturnChain, SineThroughPrefilterReturnAndTargetMatchesItsResponse) {
    constexpr long double PI = 3.141592653589793238462643383279502884L;
    constexpr int FRAMES = 4800;
    constexpr int START_UP = 200;
    // 1 kHz at 48 kHz: 1536 sub-steps per cycle.
    const synth_core::testing::Signal sine = [&](long double s) {
        return std::sin(2.0L * PI * s / 1536.0L);
    };
    // The signal repeats every 1536 sub-steps, and so do its interval moments.
    std::vector<IntervalMoments> period(1536);
    for (std::size_t n = 0; n < period.size(); ++n) {
        const auto a = static_cast<long double>(n);
        period[n] =
            IntervalMoments::from_moments(moment_enclosures(interval_moments(sine, a, a + 1)));
    }
    MomentPrefilter prefilter = fresh_prefilter(dsp_core::avx2_available());
    auto returns = std::make_unique<ReturnFilterState>();
    auto bounds = std::make_unique<DecimatorBoundsState>();
    std::vector<double> outputs;
    double widest = 0.0;
    double farthest = 0.0;
    for (int frame = 0; frame < FRAMES; ++frame) {
        std::array<IntervalMoments, SUB_STEPS> intervals;
        for (std::size_t k = 0; k < SUB_STEPS; ++k) {
            // One cycle lasts 1536 / 32 = 48 frames, so frame 48 starts again at record 0.
            intervals[k] = period[(32 * static_cast<std::size_t>(frame) + k) % period.size()];
        }
        const auto block = MomentPrefilter::apply(prefilter, intervals);
        ASSERT_TRUE(block.has_value());
        commit(prefilter, *block);
        // The point path and the bound path are fed by the same prefiltered block and must advance
        // together, or the output and its target would belong to different frames.
        const auto y = ReturnFilter::run_checked(*returns, plan(), block->values);
        const auto target = DecimatorBounds::target(*bounds, plan(), block->enclosures);
        ASSERT_TRUE(y.has_value());
        ASSERT_TRUE(target.has_value());
        outputs.push_back(*y);
        // The first 200 frames are left out of the width and distance figures while the filters
        // fill, but their outputs are still kept for the script.
        if (frame >= START_UP) {
            const double width = target->upper - target->lower;
            // This is zero when the output lies within its target and otherwise the distance to
            // the nearer end. The output is computed with rounding while the target encloses the
            // exact result, so a distance of up to 1e-12 is accepted.
            const double outside = std::max({0.0, target->lower - *y, *y - target->upper});
            widest = std::max(widest, width);
            farthest = std::max(farthest, outside);
        }
    }
    EXPECT_LT(widest, 1e-12);
    EXPECT_LE(farthest, 1e-12);
    std::cout << "widest target " << widest << ", farthest output outside " << farthest << "\n";

    // The response check needs Python. The C++ checks above have already run by this point, so a
    // skip here drops only the script's part.
    if (!signal_test_support::python_has("numpy scipy.signal")) {
        GTEST_SKIP() << "numpy or scipy missing";
    }
    const signal_test_support::TempFolder folder;
    signal_test_support::write_f64(folder / "output.f64", outputs);
    // The script gets the taps actually used along with the outputs, so it can work out the
    // response of this chain from the same numbers.
    signal_test_support::write_f64(folder / "halfband_taps.f64", plan().halfband_taps);
    signal_test_support::write_f64(folder / "final_taps.f64", plan().final_taps);
    signal_test_support::expect_script_passes("check_moment_return.py", folder);
}

TEST(MomentReturnChain, ApplyAndTargetAllocateNothing) {
    const MomentPrefilter state = fresh_prefilter(dsp_core::avx2_available());
    const auto intervals = constant_frame({0.1, 0.125});
    auto bounds = std::make_unique<DecimatorBoundsState>();
    const auto input = constant_input({-0.25, 0.25});
    // The plan is fetched before counting starts, because its first use allocates. The frames,
    // inputs and bound state are made ahead for the same reason.
    const PhaseSourcePlan& p = plan();
    base_core::testing::CountAllocations counter;
    for (int frame = 0; frame < 4; ++frame) {
        // The block is not committed, so each round starts from the same rings. The bound state
        // does move on, so its later frames are covered too.
        const auto block = MomentPrefilter::apply(state, intervals);
        ASSERT_TRUE(block.has_value());
        ASSERT_TRUE(DecimatorBounds::target(*bounds, p, input).has_value());
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace

} // namespace moment_return_test
