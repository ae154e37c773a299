/*
 * Checks the phase law that moves a leader and a follower oscillator on by one sample, and the
 * oscillator that renders four waves from it. SyncPhaseLaw::step changes the SyncPhaseState and
 * returns a SyncStep, which describes the sample as one piece, or as two when a sync action splits
 * it. SyncStep::frame hands these pieces to the wave laws, and MultiWaveOscillator::render_block
 * returns naive and shaped values along with the step. Since each call advances the state, the
 * order of calls is part of each test.
 */
#include "synth_core/modular/sync/laws/multi_wave.hpp"
#include "synth_core/modular/sync/laws/phase_law.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sync_phase_law_test {

using namespace synth_core::sync;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double RATE = 48000.0;

SyncControls controls(SyncMode mode, double target = 0.0, double pull = 1.0) {
    return {target, pull, static_cast<uint8_t>(mode)};
}

// The time field is 0 here because with this source the split comes from the leader's own wrap.
SyncDrive leader_drive(double leader_hz, double follower_hz) {
    return {SyncSource::LeaderWrap, 0.0, leader_hz, follower_hz};
}

// The leader stands still at 0 Hz, so the given time alone can split the sample. With the default
// follower rate the follower moves only through the sync action.
SyncDrive event_drive(double time, double follower_hz = 0.0) {
    return {SyncSource::ExternalEvent, time, 0.0, follower_hz};
}

// The leader's phase in units of the period, exact in long double for these rates.
struct ExactLeader {
    // With a period of 48000 a 100 Hz leader adds exactly 100 per sample and wraps at 48000.
    // Counting in these units avoids the rounding that 100 / 48000 would bring in at each step.
    long double phase;
    long double rate;
};

} // namespace

TEST(SyncPhaseLaw, HardSyncResetsOncePerLeaderCycleAtTheFractionalWrap) {
    // Leader 100 Hz from 0.123 of its cycle: it wraps every 480 samples, 0.96 into a sample.
    SyncPhaseState state = SyncPhaseState::create(48000.0f, 0.123, 0.0);
    // The phase is stored as a high and a low part. Adding them in long double can keep a low part
    // that a double sum would round away.
    ExactLeader leader{static_cast<long double>(state.leader.phase.high) +
                           static_cast<long double>(state.leader.phase.low),
                       100.0L};
    const double target = 0.25;
    const double step_cycles = 330.0 / RATE;
    std::vector<long> splits;
    for (long n = 0; n < 480000; ++n) {
        const SyncStep step =
            SyncPhaseLaw::step(state, controls(SyncMode::Hard, target), leader_drive(100, 330));
        const long double next = leader.phase + leader.rate;
        // The phase starts at 0.123 * 48000 = 5904. Sample 420 starts at 47904, so the wrap comes
        // after 96 / 100 = 0.96 of it and 4 units are left over.
        ASSERT_EQ(step.split, next >= 48000.0L) << n;
        ASSERT_EQ(step.leader_wrapped, step.split) << n;
        // The increment is in cycles per whole sample and is not scaled by the length of the
        // piece: 330 / 48000 = 0.006875 even when the piece ends at 0.96.
        ASSERT_DOUBLE_EQ(step.pieces[0].increment, step_cycles);
        if (step.split) {
            const auto expected_time = static_cast<double>((48000.0L - leader.phase) / leader.rate);
            ASSERT_NEAR(step.split_time, expected_time, 1e-12) << n;
            EXPECT_EQ(step.leader_wrap_direction, 1);
            EXPECT_EQ(step.piece_count, 2u);
            EXPECT_EQ(step.fraction_after_action, target);
            EXPECT_EQ(step.pieces[1].start_fraction, target);
            EXPECT_EQ(step.pieces[0].end, step.pieces[1].begin);
            // After the reset the follower runs for the remaining 0.04 of the sample and ends at
            // 0.25 + 0.006875 * 0.04 = 0.250275.
            EXPECT_NEAR(step.follower_end_fraction, target + step_cycles * (1.0 - expected_time),
                        1e-12);
            splits.push_back(n);
            leader.phase = next - 48000.0L;
        } else {
            EXPECT_EQ(step.piece_count, 1u);
            leader.phase = next;
        }
    }
    // 480000 samples at 100 Hz are exactly 1000 leader cycles, so a single lost or doubled wrap
    // changes the count.
    ASSERT_EQ(splits.size(), 1000u);
    EXPECT_EQ(splits.front(), 420);
    for (std::size_t i = 1; i < splits.size(); ++i) {
        EXPECT_EQ(splits[i] - splits[i - 1], 480);
    }
    // After whole cycles the leader must be back at its start phase. The tolerance leaves no room
    // for drift to build up over the 480000 additions.
    EXPECT_NEAR(SyncPhaseLaw::step(state, controls(SyncMode::Hard), leader_drive(100, 330))
                    .leader_start_fraction,
                0.123, 1e-12);
}

TEST(SyncPhaseLaw, NegativeLeaderWrapsFallingThroughZero) {
    SyncPhaseState state = SyncPhaseState::create(48000.0f, 0.5, 0.0);
    std::vector<long> wraps;
    for (long n = 0; n < 2000; ++n) {
        const SyncStep step =
            SyncPhaseLaw::step(state, controls(SyncMode::Hard), leader_drive(-100, 200));
        if (step.leader_wrapped) {
            EXPECT_EQ(step.leader_wrap_direction, -1);
            EXPECT_TRUE(step.split);
            wraps.push_back(n);
        }
        ASSERT_GE(step.leader_end_fraction, 0.0);
        ASSERT_LT(step.leader_end_fraction, 1.0);
    }
    ASSERT_EQ(wraps.size(), 4u);
    // The leader falls from 24000 by 100 per sample and lands exactly on 0 at the end of sample
    // 239. Landing on 0 counts as the wrap, and leaving 0 in the next sample must not count again,
    // hence the distance of 480.
    EXPECT_EQ(wraps[0], 239);
    EXPECT_EQ(wraps[1] - wraps[0], 480);
}

TEST(SyncPhaseLaw, ReverseFlipsTheFollowerAtEachLeaderWrap) {
    SyncPhaseState state = SyncPhaseState::create(48000.0f, 0.3, 0.5);
    int8_t direction = 1;
    int flips = 0;
    for (int n = 0; n < 3000; ++n) {
        const SyncStep step =
            SyncPhaseLaw::step(state, controls(SyncMode::Reverse), leader_drive(137, 500));
        // The test keeps its own direction and compares it before each step, so a flip outside a
        // split would be noticed one sample later.
        ASSERT_EQ(step.direction_before, direction);
        if (step.split) {
            ++flips;
            EXPECT_EQ(step.direction_after, -direction);
            EXPECT_EQ(step.pieces[1].increment, -step.pieces[0].increment);
            // The phase itself is not moved.
            EXPECT_EQ(step.fraction_after_action, step.fraction_before_action);
            // The 1.0 keeps the argument of fmod positive when a backward follower passes below 0,
            // since fmod takes the sign of its first argument.
            EXPECT_NEAR(step.fraction_before_action,
                        std::fmod(step.pieces[0].start_fraction +
                                      step.pieces[0].increment * step.split_time + 1.0,
                                  1.0),
                        1e-12);
            direction = step.direction_after;
        } else {
            EXPECT_EQ(step.pieces[0].increment, direction * 500.0 / RATE);
        }
    }
    // The leader covers 14400 + 3000 * 137 = 425400 units, which is 8.86 periods and so 8 wraps.
    // An even number of flips leaves the direction at 1.
    EXPECT_EQ(flips, 8);
    EXPECT_EQ(state.direction, 1);
}

TEST(SyncPhaseLaw, SoftPullMovesTheShorterWayRound) {
    struct Case {
        double follower, target, pull, expected;
        bool split;
    };
    // The follower moves by pull times the signed shorter distance to the target. From 0.9 to 0.1
    // that distance is +0.2 and not -0.8, so a pull of 0.25 gives 0.9 + 0.05 = 0.95. A negative
    // pull acts as 0.
    const Case cases[] = {
        {0.9, 0.1, 0.25, 0.95, true},                             // +0.2 round the wrap
        {0.1, 0.9, 0.25, 0.05, true},                             // -0.2
        {0.4, 0.6, 0.5, 0.5, true},   {0.9, 0.1, 1.0, 0.1, true}, // full pull lands on the target
        {0.9, 1.1, NaN, 0.1, true},  // NaN pull acts as 1; the target wraps
        {0.9, 0.1, 0.0, 0.9, false}, // no pull, no split
        {0.9, 0.1, -3.0, 0.9, false},
    };
    for (const Case& c : cases) {
        SyncPhaseState state = SyncPhaseState::create(48000.0f, 0.0, c.follower);
        const SyncStep step =
            SyncPhaseLaw::step(state, controls(SyncMode::Soft, c.target, c.pull), event_drive(0.0));
        ASSERT_EQ(step.split, c.split) << c.follower << " " << c.target << " " << c.pull;
        // fraction_after_action has a meaning only when the sample was split, so the other cases
        // read the end fraction. The follower runs at 0 Hz, which makes both equal after a split.
        const double result = c.split ? step.fraction_after_action : step.follower_end_fraction;
        EXPECT_NEAR(result, c.expected, 1e-12) << c.follower << " " << c.target;
        EXPECT_NEAR(step.follower_end_fraction, c.expected, 1e-12);
    }
}

TEST(SyncPhaseLaw, OnlyEventsInsideTheSampleSplitIt) {
    struct Case {
        SyncSource source;
        double time;
        SyncMode mode;
        bool split;
    };
    // Both edges of the sample count as inside, so times 0.0 and 1.0 split it. Times outside, a
    // NaN time, the Free mode and a source of None leave the sample whole.
    const Case cases[] = {
        {SyncSource::ExternalEvent, 0.0, SyncMode::Hard, true},
        {SyncSource::ExternalEvent, 0.5, SyncMode::Hard, true},
        {SyncSource::ExternalEvent, 1.0, SyncMode::Reverse, true},
        {SyncSource::ExternalEvent, 1.5, SyncMode::Hard, false},
        {SyncSource::ExternalEvent, -0.25, SyncMode::Hard, false},
        {SyncSource::ExternalEvent, NaN, SyncMode::Hard, false},
        {SyncSource::ExternalEvent, 0.5, SyncMode::Free, false},
        {SyncSource::None, 0.5, SyncMode::Hard, false},
        {SyncSource::LeaderWrap, 0.5, SyncMode::Hard, false}, // the leader does not wrap
    };
    for (const Case& c : cases) {
        SyncPhaseState state = SyncPhaseState::create(48000.0f, 0.0, 0.3);
        const SyncStep step =
            SyncPhaseLaw::step(state, controls(c.mode, 0.7), {c.source, c.time, 10.0, 4800.0});
        EXPECT_EQ(step.split, c.split) << c.time;
        EXPECT_EQ(step.piece_count, c.split ? 2u : 1u);
        if (c.split) {
            EXPECT_EQ(step.split_time, c.time);
            EXPECT_EQ(step.pieces[0].end, c.time);
        } else {
            // Without a split these two fields stay at 0, although the drive may have carried a
            // time and the controls a target.
            EXPECT_EQ(step.split_time, 0.0);
            EXPECT_EQ(step.fraction_after_action, 0.0);
            EXPECT_NEAR(step.follower_end_fraction, 0.4, 1e-15);
        }
    }
}

TEST(SyncPhaseLaw, FrequenciesAreBoundedAndNonFiniteOnesTake440) {
    struct Case {
        double hz, increment;
    };
    // The limit is 0.45 of the sample rate in both directions: 0.45 * 48000 = 21600 Hz. An
    // infinite frequency is not clamped to it but replaced by 440 Hz, as NaN is.
    const Case cases[] = {{30000.0, 21600.0 / RATE},
                          {-30000.0, -21600.0 / RATE},
                          {NaN, 440.0 / RATE},
                          {std::numeric_limits<double>::infinity(), 440.0 / RATE},
                          {1000.0, 1000.0 / RATE}};
    for (const Case& c : cases) {
        // The sample rate is NaN as well, and the expected increments hold only if 48000 takes its
        // place.
        SyncPhaseState state = SyncPhaseState::create(NaN, 0.0, 0.0);
        const SyncStep step =
            SyncPhaseLaw::step(state, controls(SyncMode::Free), leader_drive(c.hz, c.hz));
        EXPECT_EQ(step.pieces[0].increment, c.increment) << c.hz;
        // A backward leader starting at 0 ends one cycle higher, for example at 1 - 0.45 = 0.55.
        EXPECT_NEAR(step.leader_end_fraction, c.increment < 0 ? 1.0 + c.increment : c.increment,
                    1e-15);
    }
    // The period equals the sample rate after clamping, here to the lower bound 8000 and on the
    // next line to the upper bound 1536000.
    EXPECT_EQ(SyncPhaseState::create(1000.0f, 0, 0).leader.period, 8000.0);
    EXPECT_EQ(SyncPhaseState::create(5e6f, 0, 0).follower.period, 1536000.0);
}

TEST(SyncPhaseLaw, NoteStartPhasesAreWrappedAndHeldExactly) {
    const SyncPhaseState state = SyncPhaseState::create(48000.0f, -0.25, 1.1);
    // -0.25 wraps to 0.75, and 0.75 * 48000 = 36000 has an exact double.
    EXPECT_EQ(state.leader.phase.high + state.leader.phase.low, 36000.0);
    // The literal 1.1 is itself about 9e-17 too large, which just fits the tolerance. Any further
    // rounding in the wrap or the scaling would be likely to exceed it.
    EXPECT_NEAR(phase_fraction(state.follower.phase, RATE), 0.1, 1e-16);
    EXPECT_EQ(state.direction, 1);
    SyncPhaseState restarted = state;
    // Direction and leader are disturbed first, so the equality below shows that restart resets
    // the direction as well as the phases.
    restarted.direction = -1;
    restarted.leader.place(0.5);
    restarted.restart(-0.25, 1.1);
    EXPECT_EQ(restarted, state);
    EXPECT_EQ(SyncPhaseState::create(48000.0f, NaN, 0.0).leader.phase.high, 0.0);
}

TEST(SyncStepFrame, CarriesThePiecesToTheWaveLaws) {
    SyncPhaseState state = SyncPhaseState::create(48000.0f, 0.0, 0.2);
    const SyncStep step =
        SyncPhaseLaw::step(state, controls(SyncMode::Hard, 0.6), event_drive(0.25, 4800.0));
    const SyncPhaseFrame frame = step.frame();
    EXPECT_TRUE(frame.event);
    EXPECT_EQ(frame.event_time, 0.25);
    EXPECT_EQ(frame.reset_phase, 0.6);
    EXPECT_NEAR(frame.start_phase, 0.2, 1e-16);
    ASSERT_EQ(frame.segment_count, 2u);
    // The start is compared with the step's own fraction because 0.2 may not survive the scaling
    // to the period bit for bit, while this comparison is exact.
    EXPECT_EQ(frame.segments[0], (PhaseSegment{0.0, 0.25, step.follower_start_fraction, 0.1}));
    EXPECT_EQ(frame.segments[1], (PhaseSegment{0.25, 1.0, 0.6, 0.1}));
    // The follower gets to 0.225 by the event, jumps to 0.6 and runs on for 0.75 of the sample:
    // 0.6 + 0.1 * 0.75 = 0.675.
    EXPECT_NEAR(step.follower_end_fraction, 0.675, 1e-15);
}

namespace {

// Closed forms in the order in which the oscillator returns its values: sine, saw, pulse,
// triangle. x has to lie in [0, 1) already, since nothing is wrapped here.
double naive_wave(int index, double x, double width) {
    switch (index) {
    case 0:
        return std::sin(2.0 * M_PI * x);
    case 1:
        return 2.0 * x - 1.0;
    case 2:
        return x < width ? 1.0 : -1.0;
    default:
        return 1.0 - 4.0 * std::abs(x - 0.5);
    }
}

} // namespace

TEST(MultiWaveOscillator, AStillFollowerGivesItsWaveValuesThroughBothLaws) {
    for (const bool filtered : {true, false}) {
        MultiWaveOscillator osc =
            MultiWaveOscillator::create(filtered, SyncPhaseState::create(48000.0f, 0.0, 0.3));
        // The NaN width has to act as 0.5 and the offset 1.15 as 0.15, so the waves are read at
        // 0.3 + 0.15 = 0.45. In Free mode the running leader has no effect.
        const MultiWaveInputs inputs{NaN, 1.15, controls(SyncMode::Free)};
        for (int n = 0; n < 6; ++n) {
            const MultiWaveValues values =
                MultiWaveOscillator::render_block(osc, inputs, leader_drive(100, 0));
            for (int w = 0; w < 4; ++w) {
                const double expected = naive_wave(w, 0.45, 0.5);
                EXPECT_NEAR(values.naive[w], expected, 1e-12) << w;
                // The shaped values must be right from the first sample on, so both filters have
                // to start as if the constant had been present before.
                EXPECT_NEAR(values.shaped[w], expected, 1e-12) << filtered << " " << w;
            }
        }
    }
}

TEST(MultiWaveOscillator, FiltersCentreOnTheSampleStartAndOneSampleBack) {
    // A slow saw is linear between wraps: the tent reproduces the naive value of this
    // sample, the cubic filter that of the previous one.
    MultiWaveOscillator plain =
        MultiWaveOscillator::create(false, SyncPhaseState::create(48000.0f, 0.0, 0.1));
    // Both oscillators start from the same phase state and get the same drive, so sample n means
    // the same follower phase in both.
    MultiWaveOscillator cubic = MultiWaveOscillator::create(true, plain.phase);
    const MultiWaveInputs inputs{0.3, 0.0, controls(SyncMode::Free)};
    std::vector<MultiWaveValues> p, c;
    for (int n = 0; n < 1500; ++n) {
        p.push_back(MultiWaveOscillator::render_block(plain, inputs, leader_drive(0, 100)));
        c.push_back(MultiWaveOscillator::render_block(cubic, inputs, leader_drive(0, 100)));
    }
    int checked = 0;
    // The first four samples are left out because the filters then still reach back to before the
    // start.
    for (int n = 4; n < 1500; ++n) {
        // Away from the saw's wraps (fraction 0 at samples 432, 912, 1392).
        const int into = (n + 48) % 480;
        if (into < 4 || into > 476) {
            continue;
        }
        ++checked;
        ASSERT_NEAR(p[n].shaped[1], p[n].naive[1], 1e-12) << n;
        ASSERT_NEAR(c[n].shaped[1], c[n - 1].naive[1], 1e-12) << n;
        ASSERT_NEAR(c[n].naive[1], 2.0 * c[n].step.follower_start_fraction - 1.0, 1e-15);
    }
    // Each of the three wraps removes 7 samples, leaving 1496 - 21 = 1475. The bound guards
    // against a condition that skips nearly everything and lets the test pass unnoticed.
    EXPECT_GT(checked, 1400);
}

TEST(MultiWaveOscillator, NaiveWavesAfterAnEventAtTheSampleStartUseTheResetPhase) {
    MultiWaveOscillator osc =
        MultiWaveOscillator::create(true, SyncPhaseState::create(48000.0f, 0.0, 0.1));
    const MultiWaveInputs inputs{0.4, 0.05, controls(SyncMode::Hard, 0.6)};
    const MultiWaveValues values =
        MultiWaveOscillator::render_block(osc, inputs, event_drive(0.0, 480.0));
    for (int w = 0; w < 4; ++w) {
        // The reset phase plus the offset gives 0.6 + 0.05 = 0.65. The old phase would give 0.15,
        // where the pulse of width 0.4 is high instead of low, so the two cases cannot be
        // confused.
        EXPECT_NEAR(values.naive[w], naive_wave(w, 0.65, 0.4), 1e-12) << w;
        EXPECT_LE(std::abs(values.shaped[w]), 1.0);
    }
}

TEST(MultiWaveOscillator, HardSyncedOutputsStayBoundedAndCopiesRunAlike) {
    for (const bool filtered : {true, false}) {
        MultiWaveOscillator osc =
            MultiWaveOscillator::create(filtered, SyncPhaseState::create(48000.0f, 0.2, 0.7));
        const MultiWaveInputs inputs{0.25, 0.1, controls(SyncMode::Hard, 0.3)};
        // These samples include a leader wrap, since the leader needs 384 samples from 0.2, so the
        // copied state has filter history from a reset.
        for (int n = 0; n < 700; ++n) {
            MultiWaveOscillator::render_block(osc, inputs, leader_drive(100, 3300));
        }
        // The twin starts with other phases, so it can equal osc only through the copy.
        MultiWaveOscillator twin =
            MultiWaveOscillator::create(filtered, SyncPhaseState::create(48000.0f, 0.0, 0.0));
        twin.copy_state_from(osc);
        EXPECT_EQ(twin, osc);
        base_core::testing::CountAllocations counter;
        for (int n = 0; n < 1000; ++n) {
            const MultiWaveValues a =
                MultiWaveOscillator::render_block(osc, inputs, leader_drive(100, 3300));
            const MultiWaveValues b =
                MultiWaveOscillator::render_block(twin, inputs, leader_drive(100, 3300));
            // Exact equality is meant: a copied state given the same inputs has to repeat each
            // value bit for bit, also across the leader wraps in these 1000 samples.
            ASSERT_EQ(a.shaped, b.shaped);
            ASSERT_EQ(a.naive, b.naive);
            for (const double v : a.shaped) {
                ASSERT_LE(std::abs(v), 1.0);
            }
        }
        EXPECT_EQ(counter.counts().allocations, 0u);
    }
}

TEST(MultiWaveOscillatorDeathTest, CopyBetweenFilterLawsStops) {
    const SyncPhaseState phase = SyncPhaseState::create(48000.0f, 0.0, 0.0);
    MultiWaveOscillator plain = MultiWaveOscillator::create(false, phase);
    const MultiWaveOscillator filtered = MultiWaveOscillator::create(true, phase);
    // The two oscillators share the same phase and differ in the filter chosen at creation, so
    // that choice alone has to stop the copy.
    EXPECT_DEATH(plain.copy_state_from(filtered), "checkpoint construction law");
}

} // namespace sync_phase_law_test
