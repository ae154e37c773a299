/*
 * Checks a sound source that turns one set of controls per frame into one output sample. Each
 * advance puts an entry in a 20-entry history, which becomes a knot table interpolated into 32
 * sub-steps; four halfband stages then reduce 32 values to 16, 8, 4 and 2, and a final filter
 * makes the sample from a running window. Source state and filter state carry over between calls,
 * so the frame loops depend on calling in order. The portable kernel tier is the reference that
 * the other supported tiers must match bit for bit. The closing tests pin the text and the numeric
 * order of the error records.
 */
#include "synth_core/proven/phase_reconstruction/decimator/kernel/halfband.hpp"
#include "synth_core/proven/phase_reconstruction/decimator/return_filter.hpp"
#include "synth_core/proven/phase_reconstruction/interpolation.hpp"
#include "synth_core/proven/phase_reconstruction/source/oscillator_source.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include "signal_test_support.hpp"

#include "dsp_core/memory/shared.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace phase_source_test {

using namespace synth_core::phase_reconstruction;
using signal_test_support::supported_tiers;
using signal_test_support::tier_name;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double PI = 3.141592653589793;

// The plan is built on the first call and then kept for the whole run, so the tests pay for the
// build once. Helpers copy it before changing anything, because the same object also serves as the
// source of expected values.
const PhaseSourcePlan& base_plan() {
    static const auto built = std::make_shared<const PhaseSourcePlan>(PhaseSourcePlan::build());
    return *built;
}

// A plan whose three kernel tiers are all forced to `tier`.
std::shared_ptr<const PhaseSourcePlan> plan_with_tier(KernelTier tier) {
    // The copy is mutable only inside this function; returning it converts it to a pointer to
    // const. The plan behind base_plan() keeps the tiers it was built with.
    auto plan = std::make_shared<PhaseSourcePlan>(base_plan());
    plan->interpolation_tier = tier;
    plan->sine_tier = tier;
    plan->decimator_tier = tier;
    return plan;
}

// The plan as built for this processor.
PhasePlanHandle built_plan() {
    return PhasePlanHandle(std::make_shared<const PhaseSourcePlan>(base_plan()));
}

// Each call makes its own plan copy, so two sources from this helper share no plan, while the two
// handles inside one source do.
PhaseSource make_source(KernelTier tier, float rate = 48000.0f, double phase = 0.0) {
    return PhaseSource::create(rate, phase, PhasePlanHandle(plan_with_tier(tier)));
}

// Stricter than == for zeros, since 0.0 and -0.0 differ here, and looser for NaN, since a NaN
// equals another with the same bits. The tier tests need this to catch any difference in rounding
// or sign.
bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// ---------------------------------------------------------------------------------------
// Interpolation

TEST(PhaseInterpolation, ClosedFormsAndConstantChannels) {
    KnotTable knots{};
    for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
        // Knot 9 holds phase 0.3 and neighbours differ by 0.01, which agrees with the uniform flag
        // and the increment passed below. The other two channels are constant, so they can be
        // filled without the matrix.
        knots[k] = {0.3 + (static_cast<double>(k) - 9.0) * 0.01, 2.5, 2.5};
    }
    PhaseBlock block;
    PhaseBlockKernel::interpolate(base_plan(), knots, true, 0.01, block);
    // Sub-step j lies (j + 1) / 32 of the way from knot 9 to knot 10. The first is therefore 1/32
    // = 0.03125 of an increment past 0.3, and the last, j = 31, lands on knot 10 at 0.31. Exact
    // equality holds because the uniform case uses the closed form and not a sum of matrix
    // products.
    EXPECT_EQ(block.phase[0], 0.3 + 0.01 * 0.03125);
    EXPECT_EQ(block.phase[31], 0.31);
    for (std::size_t j = 0; j < SUB_STEPS; ++j) {
        EXPECT_EQ(block.phase_modulation[j], 2.5);
        EXPECT_EQ(block.level[j], 2.5);
    }

    // One changed knot, or a NaN first knot, takes the matrix product.
    struct Case {
        std::size_t knot;
        double value;
    };
    // The changed knot is an inner one, the last one and the first one, so a constancy test that
    // skips an end of the table would be caught. The NaN case matters because a NaN in the first
    // knot compares unequal to everything, itself included.
    for (const Case c : {Case{4, 2.75}, Case{19, -1.0}, Case{0, NaN}}) {
        KnotTable changed = knots;
        changed[c.knot].level = c.value;
        PhaseBlockKernel::interpolate(base_plan(), changed, true, 0.01, block);
        std::array<double, INTERPOLATION_KNOTS> values{};
        for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
            values[k] = changed[k].level;
        }
        std::array<double, SUB_STEPS> expected{};
        for (std::size_t j = 0; j < SUB_STEPS; ++j) {
            for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
                // Terms are added in ascending knot order from 0.0. The comparison below is on
                // bits, so adding them in another order could round differently and fail.
                expected[j] += values[k] * base_plan().interpolation_matrix[k][j];
            }
        }
        for (std::size_t j = 0; j < SUB_STEPS; ++j) {
            // A NaN result may carry different sign or payload bits depending on how it was
            // computed, so for NaN it is enough that both sides are NaN.
            EXPECT_TRUE(same_bits(block.level[j], expected[j]) ||
                        (std::isnan(block.level[j]) && std::isnan(expected[j])))
                << c.knot << " " << j;
        }
        // Shows that the change had an effect: if the channel were still taken as constant,
        // sub-step 10 would be exactly 2.5. NaN passes too, as it differs from every number.
        EXPECT_NE(block.level[10], 2.5);
    }
}

// Twenty knots fix a polynomial of degree 19 or less, so interpolation must return such a
// polynomial up to rounding. The 200 trials run through degrees 0 to 19 ten times each, and the
// fixed seed makes a failure repeatable.
TEST(PhaseInterpolation, ReproducesPolynomialsInEveryTier) {
    std::mt19937_64 random(87);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const int degree = trial % 20;
        // Coefficients shrinking with the power keep the knot values moderate.
        std::array<long double, 20> coefficients{};
        for (int i = 0; i <= degree; ++i) {
            // The knots reach x = 10 at most, where 0.1^i * 10^i is 1, so each term stays within 1
            // in size at the knots. Without the shrinking factor a degree 19 term could reach 1e19
            // and swamp the others.
            coefficients[i] = unit(random) * std::pow(0.1L, i);
        }
        const auto p = [&](long double x) {
            long double value = 0.0L;
            for (int i = degree; i >= 0; --i) {
                value = value * x + coefficients[i];
            }
            return value;
        };
        std::array<double, INTERPOLATION_KNOTS> values{};
        double scale = 0.0;
        for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
            // Knot k sits at x = k - 9, so the table covers -9 to 10 and the interpolated frame
            // runs from x = 0 to x = 1.
            values[k] = static_cast<double>(p(static_cast<long double>(k) - 9));
            scale = std::max(scale, std::abs(values[k]));
        }
        std::array<double, SUB_STEPS> portable{};
        PhaseBlockKernel::apply_matrix(KernelTier::Portable, base_plan().interpolation_matrix,
                                       values, portable);
        for (std::size_t j = 0; j < SUB_STEPS; ++j) {
            // The polynomial is evaluated in long double so that the expected value adds little
            // error of its own. The tolerance scales with the largest knot value, because rounding
            // in the matrix product grows with the size of its inputs, not of its result.
            const long double expected = p((j + 1) / 32.0L);
            ASSERT_LE(std::abs(portable[j] - expected), 1e-12L * scale) << trial << " " << j;
        }
        // Being close to the polynomial is not enough for the other tiers. They must repeat the
        // portable rounding exactly, so a kernel that fuses or reorders operations differently
        // fails here.
        for (const KernelTier tier : supported_tiers()) {
            std::array<double, SUB_STEPS> out{};
            PhaseBlockKernel::apply_matrix(tier, base_plan().interpolation_matrix, values, out);
            for (std::size_t j = 0; j < SUB_STEPS; ++j) {
                ASSERT_TRUE(same_bits(out[j], portable[j])) << tier_name(tier) << " " << j;
            }
        }
    }
}

TEST(PhaseInterpolation, EntryCheck) {
    std::array<double, 25> bounds{};
    EXPECT_EQ(PhaseBlockKernel::check_entry(bounds), ENTRY_ACCEPTED);
    // A negative zero counts as zero and must pass, so a test that looks only at the sign bit
    // would be wrong. Indexes 0, 2, up to 24 are set, which mixes both zeros in one array.
    for (std::size_t i = 0; i < bounds.size(); i += 2) {
        bounds[i] = -0.0;
    }
    EXPECT_EQ(PhaseBlockKernel::check_entry(bounds), ENTRY_ACCEPTED);
    for (const double bad : {-1e-300, NaN, INF, -INF}) {
        std::array<double, 25> refused = bounds;
        // The bad value goes in the last of 25 entries. Since 25 is 3 * 8 + 1, a loop over groups
        // of 2, 4 or 8 leaves exactly this entry over, so a kernel that drops the remainder would
        // accept it.
        refused[24] = bad;
        EXPECT_EQ(PhaseBlockKernel::check_entry(refused), ENTRY_REFUSED) << bad;
    }
}

// ---------------------------------------------------------------------------------------
// Return path

TEST(PhaseReturnPath, DirectCurrentPassesEveryStage) {
    const auto plan = plan_with_tier(KernelTier::Portable);
    ReturnFilterState state{};
    std::array<double, SUB_STEPS> ones{};
    ones.fill(1.0);
    for (int frame = 0; frame < 200; ++frame) {
        const auto first = ReturnFilter::halfband1(state.stages[0], *plan, ones);
        const auto second = ReturnFilter::halfband2(state.stages[1], *plan, first);
        const auto third = ReturnFilter::halfband3(state.stages[2], *plan, second);
        const auto fourth = ReturnFilter::halfband4(state.stages[3], *plan, third);
        // The last halfband stage yields two values per frame. push stores both in the history and
        // returns the window that the final filter weighs into one sample, so it must run once per
        // frame.
        const double out =
            ReturnFilter::final_return(plan->decimator_tier, plan->final_taps,
                                       ReturnFilter::push(state, fourth[0], fourth[1]));
        // Earlier frames still mix in the zeros the state started with. The check waits until
        // those have left the windows and only ones remain.
        if (frame >= 120) {
            for (const double v : first) {
                ASSERT_NEAR(v, 1.0, 1e-15);
            }
            for (const double v : second) {
                ASSERT_NEAR(v, 1.0, 1e-15);
            }
            for (const double v : third) {
                ASSERT_NEAR(v, 1.0, 1e-15);
            }
            for (const double v : fourth) {
                ASSERT_NEAR(v, 1.0, 1e-15);
            }
            ASSERT_NEAR(out, 1.0, 1e-15);
        }
    }
}

TEST(PhaseReturnPath, HistoryIndexAndWindowFill) {
    ReturnFilterState state{};
    // Each push adds two entries, so 128 frames advance the index by 256 and bring it back to 0.
    // Running exactly one full turn lets the test check both the wrap and the mirrored halves.
    for (int frame = 1; frame <= 128; ++frame) {
        const auto window = ReturnFilter::push(state, 1.0, 1.0);
        std::size_t written = 0;
        for (const double v : window) {
            written += v == 1.0 ? 1 : 0;
        }
        // After frame 1 the window holds 2 ones and after frame 10 it holds 20, until it is full.
        // A smaller count would mean that the window misses recent entries, a larger one that it
        // repeats some.
        EXPECT_EQ(written, std::min<std::size_t>(2 * frame, FINAL_WINDOW)) << frame;
        EXPECT_EQ(window[128], 1.0);
    }
    EXPECT_EQ(state.index, 0u);
    // Every entry sits in both halves of the history.
    for (std::size_t i = 0; i < 256; ++i) {
        // The double storage lets a window be read as one unbroken run even when it starts near
        // the end of the first half.
        EXPECT_EQ(state.history[i], state.history[i + 256]);
    }
}

// Samples a sine at 0.37 radians per sub-step. The argument counts sub-steps across frames, so
// block 1 starts at step 32, right after step 31 of block 0, and consecutive blocks form one
// continuous signal.
std::array<double, SUB_STEPS> test_block(int frame) {
    std::array<double, SUB_STEPS> block{};
    for (std::size_t j = 0; j < SUB_STEPS; ++j) {
        block[j] = std::sin(0.37 * (frame * 32.0 + static_cast<double>(j)));
    }
    return block;
}

// The two entry points treat bad input differently. run replaces infinities with zero and carries
// on, leaving the same state as if zeros had been given; run_checked stops and reports where the
// bad value was.
TEST(PhaseReturnPath, NonFiniteInput) {
    for (const KernelTier tier : supported_tiers()) {
        SCOPED_TRACE(tier_name(tier));
        const auto plan = plan_with_tier(tier);
        ReturnFilterState with_inf{};
        ReturnFilterState with_zero{};
        for (int frame = 0; frame < 40; ++frame) {
            auto block = test_block(frame);
            auto zeroed = block;
            if (frame % 3 == 1) {
                // Frame 1 puts the infinities in lanes 7 and 11. In frame 16 both formulas give
                // lane 16, so the negative one overwrites the positive one; the zeroed block uses
                // the same formulas and stays its exact counterpart.
                block[(frame * 7) % 32] = INF;
                block[(frame * 11) % 32] = -INF;
                zeroed[(frame * 7) % 32] = 0.0;
                zeroed[(frame * 11) % 32] = 0.0;
            }
            ASSERT_TRUE(same_bits(ReturnFilter::run(with_inf, *plan, block),
                                  ReturnFilter::run(with_zero, *plan, zeroed)));
            // Comparing the states as well shows that no infinity was stored. A stored one could
            // spoil later frames even if this output agreed.
            ASSERT_TRUE(with_inf == with_zero);
        }
        auto block = test_block(0);
        block[5] = NaN;
        block[9] = INF;
        ReturnFilterState state{};
        // Lanes 5 and 9 are both bad, and the report names the lower one. NaN and infinity are
        // both refused, so the reported lane depends on position and not on the kind of value.
        EXPECT_EQ(ReturnFilter::run_checked(state, *plan, block).error(),
                  (PhaseReturnFailure{PhaseReturnStage::Input, 5}));
    }
}

TEST(PhaseReturnPath, CheckedPathNamesStageAndLane) {
    for (const KernelTier tier : supported_tiers()) {
        SCOPED_TRACE(tier_name(tier));
        const auto plan = plan_with_tier(tier);
        // One state is filled with finite history and then copied for each case, so a value
        // planted for one case cannot reach the next.
        ReturnFilterState warm{};
        for (int frame = 0; frame < 70; ++frame) {
            ASSERT_TRUE(ReturnFilter::run_checked(warm, *plan, test_block(frame)).has_value());
        }
        struct Case {
            std::size_t stage; // 0..3 halfband stages, 4 the final return
            uint64_t lane;
        };
        const Case cases[] = {{0, 0}, {0, 11}, {0, 15}, {1, 0}, {1, 6},
                              {2, 3}, {2, 1},  {3, 0},  {3, 1}, {4, 0}};
        const std::size_t counts[] = {16, 8, 4, 2};
        for (const Case c : cases) {
            ReturnFilterState state = warm;
            if (c.stage < 4) {
                HalfbandStageState& stage = state.stages[c.stage];
                // Plants an infinity in the odd history of one stage at the slot that the given
                // output lane will read on the next call. The slot is counted from the stage's
                // current position and wraps at 32. The input and the earlier stages stay finite,
                // so this stage is the first that can fail.
                stage.odd[(stage.position + 17 + c.lane) % 32] = INF;
                ASSERT_LT(c.lane, counts[c.stage]);
            } else {
                // The coming push moves the index on by 2, so the slot is counted from the new
                // index. Both copies of the entry are set, because the window may be read from
                // either half of the history.
                const uint64_t slot = (state.index + 2 + 128) % 256;
                state.history[slot] = state.history[slot + 256] = INF;
            }
            // Values 1 to 4 of the enum stand for the four halfband stages, so case stage 1 maps
            // to 2, which is Halfband2. The final return yields a single sample, hence its only
            // lane is 0.
            const auto stage = c.stage < 4 ? static_cast<PhaseReturnStage>(c.stage + 1)
                                           : PhaseReturnStage::FinalReturn;
            const auto result = ReturnFilter::run_checked(state, *plan, test_block(70));
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), (PhaseReturnFailure{stage, c.lane}));
        }
    }
}

TEST(PhaseReturnPath, TiersGiveIdenticalBits) {
    const auto portable = plan_with_tier(KernelTier::Portable);
    for (const KernelTier tier : supported_tiers()) {
        SCOPED_TRACE(tier_name(tier));
        const auto plan = plan_with_tier(tier);
        ReturnFilterState a{};
        ReturnFilterState b{};
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        for (int frame = 0; frame < 300; ++frame) {
            std::array<double, SUB_STEPS> block{};
            for (double& v : block) {
                // Every seventh frame is a million times louder. While loud and quiet samples
                // share a window, the order of additions affects the rounding, which makes a tier
                // that sums differently show up.
                v = unit(random) * (frame % 7 == 0 ? 1e6 : 1.0);
            }
            ASSERT_TRUE(same_bits(ReturnFilter::run(a, *portable, block),
                                  ReturnFilter::run(b, *plan, block)));
        }
        EXPECT_TRUE(a == b);
        // The final return alone, on windows of mixed magnitudes.
        for (int trial = 0; trial < 200; ++trial) {
            std::array<double, FINAL_WINDOW> window{};
            for (double& v : window) {
                // Magnitudes range from 1e-8 to 1e8 within one window. The final filter is called
                // directly so that these windows need not be reachable through the halfband
                // stages.
                v = unit(random) * std::pow(10.0, unit(random) * 8.0);
            }
            ASSERT_TRUE(same_bits(
                ReturnFilter::final_return(KernelTier::Portable, plan->final_taps, window),
                ReturnFilter::final_return(tier, plan->final_taps, window)));
        }
    }
    // The final filter's DC gain is 1.
    std::array<double, FINAL_WINDOW> ones{};
    ones.fill(1.0);
    EXPECT_NEAR(ReturnFilter::final_return(KernelTier::Portable, base_plan().final_taps, ones), 1.0,
                1e-15);
}

TEST(PhaseReturnPath, HalfbandOutputIndexIsChecked) {
    std::array<double, 33> window{};
    std::array<double, 2> odd{};
    // With two outputs the valid indexes are 0 and 1, so 2 is the first one past the end and must
    // end the process with this message. The death test runs the call in a child process, so the
    // other tests go on.
    EXPECT_DEATH(halfband::output_at<2>(window, odd, base_plan().halfband_taps, 2),
                 "halfband output index is below the output count");
}

// ---------------------------------------------------------------------------------------
// Phase source

TEST(PhaseSourceControls, ConstructionSanitises) {
    struct RateCase {
        float rate;
        float expected;
    };
    // Finite rates are clamped to 8000 through 1536000, so 7999 becomes 8000 and 2e6 becomes
    // 1536000. Infinity is not clamped to the upper limit but replaced by 48000, just as NaN is.
    for (const RateCase c : {RateCase{0.0f, 8000.0f}, RateCase{7999.0f, 8000.0f},
                             RateCase{std::numeric_limits<float>::infinity(), 48000.0f},
                             RateCase{std::numeric_limits<float>::quiet_NaN(), 48000.0f},
                             RateCase{2e6f, 1536000.0f}, RateCase{44100.0f, 44100.0f}}) {
        EXPECT_EQ(make_source(KernelTier::Portable, c.rate).rate, c.expected) << c.rate;
    }
    struct PhaseCase {
        double phase;
        double expected;
    };
    // A finite phase is reduced to its fractional part in the range from 0 up to but not including
    // 1, so -0.25 becomes 0.75 and 3.5 becomes 0.5. A phase that is not finite becomes 0.
    for (const PhaseCase c : {PhaseCase{-0.25, 0.75}, PhaseCase{3.5, 0.5}, PhaseCase{NaN, 0.0},
                              PhaseCase{INF, 0.0}, PhaseCase{0.125, 0.125}}) {
        const PhaseSource source = make_source(KernelTier::Portable, 48000.0f, c.phase);
        EXPECT_EQ(source.state.phase, c.expected) << c.phase;
        EXPECT_FALSE(source.state.filled);
        EXPECT_TRUE(*source.return_filter == ReturnFilterState{});
        // Both handles must refer to the same plan object, not to equal copies, so that the
        // oscillator and the return filter work from the same tables.
        EXPECT_EQ(&source.plan.get(), &source.return_plan.get());
    }
}

TEST(PhaseSourceControls, AdvanceClampsAndReplaces) {
    struct Case {
        double frequency;
        double phase_modulation;
        double level;
        double position;
        PhaseHistoryEntry expected; // increment and start phase are not compared
    };
    const float rate = 48000.0f;
    // The rows cover values above the limits, NaN, values below the limits, and values that pass
    // unchanged. The frequency limit depends on the rate: 0.45 * 48000 = 21600. NaN falls back to
    // a default per control, here 0 modulation, level 0, position 0 and 440 Hz... with level 1 and
    // position 0 as the expected row lists them.
    const Case cases[] = {
        {1e9, 1e9, 5.0, 2.0, {64000000.0, 4.0, 1.0, 21600.0, 0, 0}},
        {NaN, NaN, NaN, NaN, {0.0, 1.0, 0.0, 440.0, 0, 0}},
        {-1e9, -1e9, -1.0, -1.0, {-64000000.0, 0.0, 0.0, -21600.0, 0, 0}},
        {1000.0, 0.5, 0.25, 0.75, {0.5, 0.25, 0.75, 1000.0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        PhaseSourceState narrow{};
        PhaseSourceState wide{};
        const double a = PhaseSource::advance(
            narrow, rate,
            SourceControls{c.phase_modulation, static_cast<float>(c.frequency),
                           static_cast<float>(c.level), static_cast<float>(c.position)});
        const double b = PhaseSource::advance(
            wide, rate, SourceControls64{c.frequency, c.phase_modulation, c.level, c.position});
        // A fresh state gets its newest entry at index 19. Single and double precision controls
        // must store the same values, since limits and defaults apply to both forms.
        for (const PhaseSourceState* state : {&narrow, &wide}) {
            const PhaseHistoryEntry& entry = state->history[19];
            EXPECT_EQ(entry.phase_modulation, c.expected.phase_modulation);
            EXPECT_EQ(entry.level, c.expected.level);
            EXPECT_EQ(entry.position, c.expected.position);
            EXPECT_EQ(entry.frequency, c.expected.frequency);
        }
        // advance returns the phase step in cycles per frame, computed from the clamped frequency:
        // the first row gives 21600 / 48000 = 0.45.
        EXPECT_EQ(a, c.expected.frequency / 48000.0);
        EXPECT_EQ(b, a);
    }
}

// The first advance has no past to interpolate from, so it fills all 20 entries as if the same
// tone had already been running. This avoids a jump from empty knots in the opening frames.
TEST(PhaseSourceControls, FirstAdvanceFillsTheHistory) {
    PhaseSourceState state{};
    state.phase = 0.1;
    const double increment =
        PhaseSource::advance(state, 48000.0f, SourceControls{0.0, 4800.0f, 1.0f, 0.0f});
    EXPECT_EQ(increment, 0.1);
    EXPECT_TRUE(state.filled);
    EXPECT_EQ(state.phase, 0.1 + 0.1);
    for (std::size_t k = 0; k < INTERPOLATION_KNOTS; ++k) {
        // Entry k started 19 - k steps before the present phase. With a step of 0.1, entry 18
        // starts at 0.0, and entry 17 at -0.1, which wraps to 0.9. fmod keeps the sign of its
        // argument, so a negative result needs 1 added.
        double expected = std::fmod(0.1 - static_cast<double>(19 - k) * 0.1, 1.0);
        expected += expected < 0.0 ? 1.0 : 0.0;
        EXPECT_EQ(state.history[k].start_phase, expected) << k;
        EXPECT_EQ(state.history[k].increment, 0.1);
        EXPECT_EQ(state.history[k].frequency, 4800.0);
    }
    EXPECT_EQ(state.history[19].start_phase, 0.1);
    // Later frames shift the history.
    PhaseSource::advance(state, 48000.0f, SourceControls{0.0, 2400.0f, 1.0f, 0.0f});
    // An entry records the phase before its own step is added, so the second frame starts at 0.2.
    // Its increment is 2400 / 48000 = 0.05, while the earlier 0.1 has moved down to entry 18.
    EXPECT_EQ(state.history[19].start_phase, 0.2);
    EXPECT_EQ(state.history[19].increment, 0.05);
    EXPECT_EQ(state.history[18].increment, 0.1);
}

TEST(PhaseSourceWindow, UniformFlagAndUnwrappedKnots) {
    PhaseSourceState state{};
    // Starting at 0.95 with a step of 3000 / 48000 = 0.0625 wraps the stored phase within the
    // first frames, so the unwrapping below is put to use early.
    state.phase = 0.95;
    PhaseTrajectory window;
    std::vector<int> non_uniform;
    for (int frame = 0; frame < 60; ++frame) {
        const float frequency = frame < 10 ? 3000.0f : 5000.0f;
        const uint64_t uniform = PhaseSource::advance_window(
            window, state, 48000.0f, SourceControls{0.25, frequency, 0.5f, 0.125f});
        EXPECT_EQ(uniform, window.uniform);
        EXPECT_EQ(window.increment, static_cast<double>(frequency) / 48000.0);
        if (uniform == 0) {
            non_uniform.push_back(frame);
        }
        // Phases are unwrapped around knot 9 whatever the flag.
        EXPECT_EQ(window.knots[9].phase, state.history[9].start_phase);
        for (std::size_t k = 0; k < 9; ++k) {
            // Knot 9 anchors the table, and the others are reached by adding or subtracting
            // increments. Stored phases jump by 1 where they wrap, and interpolating across such a
            // jump would give a false curve.
            EXPECT_EQ(window.knots[k].phase,
                      window.knots[k + 1].phase - state.history[k].increment);
        }
        for (std::size_t k = 10; k < INTERPOLATION_KNOTS; ++k) {
            EXPECT_EQ(window.knots[k].phase,
                      window.knots[k - 1].phase + state.history[k - 1].increment);
        }
        EXPECT_EQ(window.knots[3].level, 0.5);
        EXPECT_EQ(window.knots[3].position, 0.125);
        EXPECT_EQ(window.knots[3].phase_modulation, 0.25);
    }
    // The window is uniform only when all 20 increments agree. Frame 10 brings in the first new
    // one, frame 28 still holds one old one, and frame 29 holds none, which makes 19 frames from
    // 10 to 28.
    ASSERT_EQ(non_uniform.size(), 19u);
    EXPECT_EQ(non_uniform.front(), 10);
    EXPECT_EQ(non_uniform.back(), 28);
}

TEST(PhaseSourceRender, ZeroFrequencyIsConstant) {
    PhaseSource source = make_source(KernelTier::Portable, 48000.0f, 0.125);
    double last = 0.0;
    for (int frame = 0; frame < 400; ++frame) {
        const double y =
            OscillatorSource::render_block(source, SourceControls{0.0, 0.0f, 1.0f, 0.0f});
        if (frame >= 300) {
            // At zero frequency the phase stays at 0.125, an eighth of a cycle, where the sine is
            // 1 / sqrt(2). The first 300 frames are left out because the filter starts from zeros.
            // After that the input no longer changes, so each output must equal the one before
            // exactly.
            EXPECT_NEAR(y, 1.0 / std::sqrt(2.0), 1e-9);
            EXPECT_EQ(y, last);
        }
        last = y;
    }
}

TEST(PhaseSourceRender, DroppingReleasesBothReferences) {
    auto ordinary = std::make_shared<const PhaseSourcePlan>(base_plan());
    auto checked = dsp_core::memory::Shared<PhaseSourcePlan>::create(std::nullopt, base_plan());
    {
        PhaseSource a = PhaseSource::create(48000.0f, 0.0, PhasePlanHandle(ordinary));
        PhaseSource b = PhaseSource::create(48000.0f, 0.0, PhasePlanHandle(checked.clone()));
        // One reference belongs to the test and each source holds two, one in plan and one in
        // return_plan, which gives 3. The temporary handle passed to create must leave no further
        // reference behind.
        EXPECT_EQ(ordinary.use_count(), 3);
        EXPECT_EQ(checked.strong_count(), 3u);
        // The handle can hold either kind of shared pointer: tag 0 is the standard one and tag 1
        // is Shared. Both must reach the original plan object without copying it.
        EXPECT_EQ(a.plan.tag(), 0);
        EXPECT_EQ(b.return_plan.tag(), 1);
        EXPECT_EQ(&b.plan.get(), &checked.get());
    }
    EXPECT_EQ(ordinary.use_count(), 1);
    EXPECT_EQ(checked.strong_count(), 1u);
}

SourceControls swept(int frame) {
    const double t = frame / 48000.0;
    return SourceControls{
        3.0 * std::sin(2.0 * PI * 700.0 * t),
        static_cast<float>(200.0 + 9000.0 * t + (frame % 50 == 0 ? 40.0 : 0.0)),
        static_cast<float>(0.5 + 0.4 * std::sin(2.0 * PI * 3.0 * t)),
        0.0f,
    };
}

TEST(PhaseSourceRender, RestartEqualsFreshSource) {
    PhaseSource used = make_source(KernelTier::Portable, 44100.0f, 0.3);
    for (int frame = 0; frame < 150; ++frame) {
        OscillatorSource::render_block(used, swept(frame));
    }
    // The restart must clear the history and the filter state as well as set the phase. Anything
    // left from the 150 earlier frames would make the output differ from that of the fresh source.
    used.restart(-0.25);
    PhaseSource fresh = make_source(KernelTier::Portable, 44100.0f, -0.25);
    EXPECT_TRUE(used.state == fresh.state);
    EXPECT_TRUE(*used.return_filter == *fresh.return_filter);
    for (int frame = 0; frame < 150; ++frame) {
        ASSERT_TRUE(same_bits(OscillatorSource::render_block(used, swept(frame)),
                              OscillatorSource::render_block(fresh, swept(frame))));
    }
    // Comparing raw bytes also tells 0.0 from -0.0 and covers any padding, which a comparison of
    // values would not.
    EXPECT_EQ(std::memcmp(&used.state, &fresh.state, sizeof(PhaseSourceState)), 0);
}

TEST(PhaseSourceRender, PreciseMatchesNarrowForExactControls) {
    PhaseSource narrow = make_source(KernelTier::Portable, 48000.0f, 0.1);
    PhaseSource wide = make_source(KernelTier::Portable, 48000.0f, 0.1);
    for (int frame = 0; frame < 500; ++frame) {
        const SourceControls c = swept(frame);
        // Widening a float to double is exact, so both sources receive equal numbers and any
        // difference would come from the render path. The two control types order their fields
        // differently: frequency comes first here and second in the narrow form.
        const SourceControls64 c64{c.frequency, c.phase_modulation, c.level, c.position};
        ASSERT_TRUE(same_bits(OscillatorSource::render_block(narrow, c),
                              OscillatorSource::render_block_precise(wide, c64)))
            << frame;
    }
}

TEST(PhaseSourceRender, TiersGiveIdenticalBits) {
    std::vector<double> reference;
    for (const KernelTier tier : supported_tiers()) {
        SCOPED_TRACE(tier_name(tier));
        PhaseSource source = make_source(tier, 48000.0f, 0.7);
        for (int frame = 0; frame < 2000; ++frame) {
            SourceControls c = swept(frame);
            // The modulation is 40 times larger in the second half of each run of 500 frames,
            // reaching 120, so the tiers are compared on small and on large phases.
            c.phase_modulation *= frame % 500 < 250 ? 1.0 : 40.0;
            const double y = OscillatorSource::render_block(source, c);
            if (tier == KernelTier::Portable) {
                reference.push_back(y);
            } else {
                // The portable pass fills the reference, so supported_tiers() has to list Portable
                // first. With another order this would index an empty vector.
                ASSERT_TRUE(same_bits(y, reference[frame])) << frame;
            }
        }
    }
}

// Rendering, the window, the checked path and restarting allocate nothing.
TEST(PhaseSourceRender, AllocatesNothing) {
    PhaseSource source = make_source(KernelTier::Portable);
    std::vector<PhaseSource> tiers;
    for (const KernelTier tier : supported_tiers()) {
        tiers.push_back(make_source(tier));
    }
    PhaseTrajectory window;
    PhaseSourceState copy = source.state;
    ReturnFilterState filter{};
    // Everything that needs the heap, such as the plans, the sources and the vector that holds
    // them, is made before the counter starts. New setup belongs above this line, or it will be
    // counted.
    base_core::testing::CountAllocations counter;
    for (int frame = 0; frame < 100; ++frame) {
        for (PhaseSource& s : tiers) {
            OscillatorSource::render_block(s, swept(frame));
            OscillatorSource::render_block_precise(s, SourceControls64{440.0, 0.1, 1.0, 0.0});
        }
        PhaseSource::advance_window(window, copy, 48000.0f, swept(frame));
        (void)ReturnFilter::run_checked(filter, source.plan.get(), test_block(frame));
    }
    source.restart(0.5);
    // Cloning a handle only adds a reference to the plan and does not copy it, so it counts as
    // free of allocation. The clone is still alive when the counts are read.
    const PhasePlanHandle extra = source.plan.clone();
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

// numpy and scipy fit the tone and analyse the modulated carrier's spectrum.
TEST(PhaseSourceRender, IndependentCheck) {
    if (!signal_test_support::python_has("numpy scipy.signal scipy.special")) {
        GTEST_SKIP() << "python3-numpy or python3-scipy is not installed";
    }
    const signal_test_support::TempFolder folder;
    // Uses the tiers the plan was built with instead of a forced one. The tone lasts 48000
    // samples, one second at this rate, and so holds 440 whole cycles.
    PhaseSource tone = PhaseSource::create(48000.0f, 0.0, built_plan());
    std::vector<double> samples(48000);
    for (double& y : samples) {
        y = OscillatorSource::render_block(tone, SourceControls{0.0, 440.0f, 1.0f, 0.0f});
    }
    signal_test_support::write_f64(folder / "tone.f64", samples);

    PhaseSource pm = PhaseSource::create(48000.0f, 0.0, built_plan());
    samples.assign(96000, 0.0);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // Sine modulation puts sidebands at 5000 + n * 3100 Hz. For n = 7 that is 26700 Hz, above
        // half the sample rate, and without filtering it would fold back to 48000 - 26700 = 21300
        // Hz.
        const double modulation =
            5.0 * std::sin(2.0 * PI * 3100.0 * static_cast<double>(n) / 48000.0);
        samples[n] =
            OscillatorSource::render_block(pm, SourceControls{modulation, 5000.0f, 1.0f, 0.0f});
    }
    signal_test_support::write_f64(folder / "pm.f64", samples);
    signal_test_support::expect_script_passes("check_phase_source.py", folder);
}

// ---------------------------------------------------------------------------------------
// Error records

TEST(ReconstructionErrors, TextForms) {
    PhaseMixtureWork work;
    std::string counters;
    // The expected text is put together from the counter names themselves, so the long list is not
    // repeated here. The fixed fragments checked afterwards pin the start, a middle part and the
    // end, which a renamed or moved counter there would break.
    work.for_each_counter([&](std::string_view name, auto) {
        counters += (counters.empty() ? "" : ", ") + std::string(name) + ": 0";
    });
    const std::string zero_work = "PhaseMixtureWork { " + counters + " }";
    EXPECT_EQ(work.message(), zero_work);
    EXPECT_EQ(zero_work.substr(0, 60),
              "PhaseMixtureWork { candidate_panels: 0, stable_panels: 0, bo");
    EXPECT_NE(zero_work.find("boundary_admitted_panels: 0, zero_components: 0, affine_attempts: 0"),
              std::string::npos);
    EXPECT_TRUE(zero_work.ends_with("reader_moment_cells: 0, reader_moment_fallbacks: 0 }"));

    // Each record prints the one inside it in place, so a failure three levels deep must appear in
    // full, with the work counters following at the outer level.
    const ReconstructionError bounds{
        ReconstructionError::Bounds{DecimatorBoundsFailure{DecimatorBoundsFailure::Return{
                                        PhaseReturnFailure{PhaseReturnStage::Halfband2, 7}}},
                                    work}};
    EXPECT_EQ(bounds.message(),
              "Bounds { failure: Return(PhaseReturnFailure { stage: Halfband2, lane: 7 }), work: " +
                  zero_work + " }");

    PhaseMixtureWork some;
    // 2^40 is 1099511627776, which does not fit in 32 bits, so this counter has to be stored and
    // printed at 64 bits. The other value is 2^32 - 1, the largest a 32-bit counter can hold, and
    // must not print as negative.
    some.zero_components = 1ull << 40;
    some.reader_moment_fallbacks = 4294967295u;
    const ReconstructionError integration{ReconstructionError::Integration{
        PhaseMixtureIntegrationError{PhaseMixtureFailure::InvalidTrajectory, 0, 0.0, 1.0, work}}};
    EXPECT_EQ(integration.message(),
              "Integration(PhaseMixtureIntegrationError { failure: InvalidTrajectory, "
              "interval_index: 0, begin: 0.0, end: 1.0, work: " +
                  zero_work + " })");
    EXPECT_NE(some.message().find("zero_components: 1099511627776,"), std::string::npos);
    EXPECT_NE(some.message().find("reader_moment_fallbacks: 4294967295 }"), std::string::npos);

    struct Case {
        ReconstructionError error;
        std::string text;
    };
    // Causes without data print just their name, and those with data list their fields in braces.
    // The NaN rate shows that such values print as text inside a record too.
    const Case cases[] = {
        {{ReconstructionError::UnsupportedArithmetic{}}, "UnsupportedArithmetic"},
        {{ReconstructionError::LookupRateMismatch{1536000.0, NaN}},
         "LookupRateMismatch { expected: 1536000.0, actual: NaN }"},
        {{ReconstructionError::Prefilter{31, work}},
         "Prefilter { interval_index: 31, work: " + zero_work + " }"},
        {{ReconstructionError::Return{{PhaseReturnStage::Input, 3}, work}},
         "Return { failure: PhaseReturnFailure { stage: Input, lane: 3 }, work: " + zero_work +
             " }"},
        {{ReconstructionError::Bounds{{DecimatorBoundsFailure::Output{}}, work}},
         "Bounds { failure: Output, work: " + zero_work + " }"},
        {{ReconstructionError::Bounds{{DecimatorBoundsFailure::Prefilter{2}}, work}},
         "Bounds { failure: Prefilter { interval_index: 2 }, work: " + zero_work + " }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
    }
    EXPECT_EQ(InternalPhaseTicks{5}.message(), "InternalPhaseTicks(5)");
    EXPECT_EQ(message(ParameterPrecision::Binary64), "Binary64");
    EXPECT_EQ(message(ParameterPrecision::Binary32), "Binary32");
    EXPECT_EQ(message(WavetablePreparationFailure::ReaderPreparation), "ReaderPreparation");

    struct Number {
        double value;
        const char* text;
    };
    // Whole numbers keep a trailing .0 so that they read as floating point, but the exponent form
    // goes without it, as in 1e+22. The sign of negative zero is kept.
    for (const Number n : {Number{0.0, "0.0"}, Number{-0.0, "-0.0"}, Number{1e-300, "1e-300"},
                           Number{0.1, "0.1"}, Number{INF, "inf"}, Number{-INF, "-inf"},
                           Number{NaN, "NaN"}, Number{1e22, "1e+22"}, Number{-2.5, "-2.5"}}) {
        EXPECT_EQ(format_f64(n.value), n.text);
    }
}

// Pins the numeric values of enumerators and the positions of alternatives. Inserting or moving
// one shifts those after it, which code that casts an integer to the enum or reads the index would
// feel.
TEST(ReconstructionErrors, DeclarationOrders) {
    EXPECT_EQ(static_cast<int>(PhaseMixtureFailure::AccuracyNotMet), 8);
    EXPECT_EQ(message(static_cast<PhaseMixtureFailure>(3)), "WorkBudgetExceeded");
    EXPECT_EQ(message(static_cast<PhaseReturnStage>(5)), "FinalReturn");
    EXPECT_EQ(message(static_cast<WavetablePreparationFailure>(5)), "NonfiniteBounds");
    EXPECT_EQ(ReconstructionError{ReconstructionError::Bounds{}}.cause.index(), 5u);
    EXPECT_EQ(ReconstructionError{ReconstructionError::Integration{}}.cause.index(), 2u);
    EXPECT_EQ(DecimatorBoundsFailure{DecimatorBoundsFailure::Output{}}.cause.index(), 2u);
    int count = 0;
    std::string first;
    std::string eleventh;
    // The generic lambda receives each counter in its own type, so sizeof shows the stored width.
    // Only the eleventh, at count 10, takes 8 bytes; the other 31 take 4.
    PhaseMixtureWork{}.for_each_counter([&](std::string_view name, auto value) {
        if (count == 0) {
            first = name;
        }
        if (count == 10) {
            eleventh = name;
            EXPECT_EQ(sizeof(value), 8u);
        } else {
            EXPECT_EQ(sizeof(value), 4u);
        }
        ++count;
    });
    EXPECT_EQ(count, 32);
    EXPECT_EQ(first, "candidate_panels");
    EXPECT_EQ(eleventh, "zero_components");
}

} // namespace

} // namespace phase_source_test
