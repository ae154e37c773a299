/*
 * Checks the plate reverb in two stages: first the layout, which turns a sample rate into ring
 * lengths, bytes and an allocation count, then the running reverb built from it. The layout tests
 * pin worked sizes at four rates; the reverb tests read its public state directly and feed it
 * impulses, noise and silence. Reset and block processing are judged against a second instance, so
 * both must receive the same settings at the same frame.
 */
#include "fx_core/reverb/plate_reverb.hpp"
#include "fx_core/reverb/plate_reverb_layout.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace reverb_test {

using fx_core::reverb::DelayLineSize;
using fx_core::reverb::PlateReverbLayout;

// Lengths scale from those at 48000 Hz and round to the nearest sample: at 8000 Hz the factor is
// 1/6, so 4453 becomes 742.17, kept as 742, and 147 becomes 24.5, kept as 25. The predelay ring
// holds about 0.264 s at each rate, for example 12672 / 48000, which is more than the longest
// predelay setting of 200 ms.
TEST(PlateReverbLayout, WorkedRates) {
    struct Case {
        float rate;
        uint64_t predelay, excursion;
        std::array<uint64_t, 4> input, tank;
        std::array<uint64_t, 2> output;
        uint64_t total_bytes;
    };
    const Case cases[] = {
        {8000.0f, 2112, 1, {25, 19, 64, 47}, {112, 742, 300, 620}, {113, 152}, 18920},
        {44100.0f, 11642, 4, {135, 103, 353, 259}, {617, 4091, 1654, 3418}, {622, 839}, 104176},
        {48000.0f, 12672, 4, {147, 112, 384, 282}, {672, 4453, 1800, 3720}, {677, 913}, 113388},
        {384000.0f,
         101376,
         32,
         {1176, 896, 3072, 2256},
         {5376, 35624, 14400, 29760},
         {5416, 7304},
         906992},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto layout = PlateReverbLayout::create(c.rate);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->sample_rate, c.rate);
        EXPECT_EQ(layout->predelay_length, c.predelay);
        EXPECT_EQ(layout->predelay, (DelayLineSize{c.predelay, 4 * c.predelay}));
        EXPECT_EQ(layout->excursion, c.excursion);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(layout->input_diffusers[i], (DelayLineSize{c.input[i], 4 * c.input[i]}));
            EXPECT_EQ(layout->tank_delays[i], (DelayLineSize{c.tank[i], 4 * c.tank[i]}));
            // base_lengths is one flat array: input diffusers at 0 to 3, modulated lines at 4 to
            // 7, tank delays at 8 to 11 and output diffusers at 12 and 13.
            EXPECT_EQ(layout->base_lengths[i], c.input[i]);
            EXPECT_EQ(layout->base_lengths[8 + i], c.tank[i]);
            // A modulated ring holds its base delay plus the excursion and one more sample: 142 +
            // 4 + 1 = 147 at 48000 Hz.
            EXPECT_EQ(layout->modulated_lines[i].length,
                      layout->base_lengths[4 + i] + c.excursion + 1);
            EXPECT_EQ(layout->modulated_lines[i].bytes, 4 * layout->modulated_lines[i].length);
        }
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(layout->output_diffusers[i], (DelayLineSize{c.output[i], 4 * c.output[i]}));
            EXPECT_EQ(layout->base_lengths[12 + i], c.output[i]);
        }
        // At 48000 Hz, 12672 predelay, 925 input, 925 modulated, 10645 tank and 2 x 1590 output
        // samples make 28347, or 113388 bytes at 4 bytes each. The output pair counts twice
        // because the reverb has four output diffusers, two of each length.
        EXPECT_EQ(layout->total.bytes, c.total_bytes);
        // One block per ring: 1 predelay, 4 input, 4 modulated, 4 tank and 4 output.
        EXPECT_EQ(layout->total.allocations, 17u);
    }
}

TEST(PlateReverbLayout, ModulatedRingsAndIncrements) {
    const auto layout = PlateReverbLayout::create(48000.0f).value();
    const std::array<uint64_t, 4> rings{147, 112, 384, 282};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(layout.modulated_lines[i].length, rings[i]);
    }
    EXPECT_EQ(layout.base_lengths[4], 142u);
    EXPECT_EQ(layout.modulation_increments[0], 0.00053f);
    EXPECT_EQ(layout.modulation_increments[3], 0.00121f);
    const auto fast = PlateReverbLayout::create(96000.0f).value();
    // Twice the rate halves the phase step, so a modulator keeps its speed in time. Scaling by 0.5
    // is exact in binary, which allows an exact comparison.
    EXPECT_EQ(fast.modulation_increments[1], 0.5f * 0.00089f);
}

// Non-finite rates fall back to 48000 Hz, so infinity does not go to the upper limit as 1e9 does.
// Finite rates are held to 8000 to 384000 Hz.
TEST(PlateReverbLayout, RateIsClampedNotRefused) {
    const auto nominal = PlateReverbLayout::create(48000.0f).value();
    EXPECT_EQ(PlateReverbLayout::create(std::numeric_limits<float>::quiet_NaN()).value(), nominal);
    EXPECT_EQ(PlateReverbLayout::create(std::numeric_limits<float>::infinity()).value(), nominal);
    EXPECT_EQ(PlateReverbLayout::create(1000.0f)->sample_rate, 8000.0f);
    EXPECT_EQ(PlateReverbLayout::create(1000.0f).value(),
              PlateReverbLayout::create(8000.0f).value());
    EXPECT_EQ(PlateReverbLayout::create(1e9f)->sample_rate, 384000.0f);
    // Every scaled length is at least one sample.
    const PlateReverbLayout lowest = PlateReverbLayout::create(8000.0f).value();
    // The lowest rate gives the shortest lines. The smallest base, a modulated line of 107 samples
    // at 48000 Hz, scales to 17.8 and is kept as 18.
    for (const uint64_t length : lowest.base_lengths) {
        EXPECT_GE(length, 1u);
    }
}

// The running reverb

namespace {

using fx_core::reverb::PlateReverb;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Relies on the layout accepting the rate, which it does even for the out-of-range rates tested
// above by clamping them.
PlateReverb reverb_at(float rate) {
    return PlateReverb::create(*PlateReverbLayout::create(rate));
}

// The first frame at which each channel's output is not zero, for a unit impulse on both
// inputs at frame 0 (or `frames` when it never is).
std::pair<size_t, size_t> first_sound(PlateReverb& reverb, size_t frames) {
    // The value frames doubles as the mark for "not heard yet", so a channel's index is stored
    // once and later sound leaves it alone.
    size_t left = frames, right = frames;
    for (size_t i = 0; i < frames; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        const auto [l, r] = reverb.process(x, x);
        if (l != 0.0f && left == frames) {
            left = i;
        }
        if (r != 0.0f && right == frames) {
            right = i;
        }
    }
    return {left, right};
}

} // namespace

TEST(PlateReverb, StartsFromTheLayoutWithItsDefaults) {
    const PlateReverb reverb = reverb_at(48000.0f);
    EXPECT_EQ(reverb.predelay.length(), 12672u);
    EXPECT_EQ(reverb.modulated_lines[0].ring.length(), 147u);
    EXPECT_EQ(reverb.modulated_lines[0].base_delay, 142u);
    EXPECT_EQ(reverb.tank_delays[1].length(), 4453u);
    // The layout has two output lengths for four diffusers; indices 2 and 3 use the same pair
    // again.
    EXPECT_EQ(reverb.output_diffusers[2].ring.length(), 677u);
    EXPECT_EQ(reverb.output_diffusers[3].ring.length(), 913u);
    EXPECT_EQ(reverb.excursion, 4u);
    // One-pole coefficients of the form 1 - e^(-2 pi f / rate): 45238.934 is 2 pi x 7200 Hz, the
    // default damping corner, and 157.07964 is 2 pi x 25 Hz, the low cut.
    EXPECT_EQ(reverb.damping_coefficient, 1.0f - std::exp(-45238.934f / 48000.0f));
    EXPECT_EQ(reverb.low_cut_coefficient, 1.0f - std::exp(-157.07964f / 48000.0f));
    EXPECT_EQ(reverb.decay, 0.8f);
    EXPECT_EQ(reverb.mix, 0.3f);
    EXPECT_TRUE(reverb.is_silent());
}

// The diffused input enters tanks 1 and 3 at once; the left output is first heard after tank
// 1's length and the right after tank 3's, plus the predelay.
TEST(PlateReverb, ImpulseArrivesAfterThePredelayAndTheTank) {
    struct Case {
        double predelay_ms;
        size_t left, right;
    };
    for (const Case& c : {Case{0.0, 672, 1800}, Case{200.0, 9600 + 672, 9600 + 1800}}) {
        PlateReverb reverb = reverb_at(48000.0f);
        // Mix 1 removes the dry signal, which would otherwise be heard at frame 0. A predelay of
        // 200 ms is 9600 frames here, and the 12000 frames run below reach past the latest arrival
        // at 11400.
        reverb.apply_settings(0.8, 0.4, 1.0, c.predelay_ms);
        const auto [left, right] = first_sound(reverb, 12000);
        EXPECT_EQ(left, c.left) << c.predelay_ms;
        EXPECT_EQ(right, c.right) << c.predelay_ms;
    }
}

TEST(PlateReverb, DryMixPassesTheInputWhileTheTankRuns) {
    PlateReverb reverb = reverb_at(44100.0f);
    reverb.apply_settings(0.8, 0.4, 0.0, 20.0);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < 4410; ++i) {
        const float l = noise(random), r = noise(random);
        const auto [out_l, out_r] = reverb.process(l, r);
        // The comparison is exact: at mix 0 the wet path must add nothing, not even a rounding
        // error.
        ASSERT_EQ(out_l, l);
        ASSERT_EQ(out_r, r);
    }
    EXPECT_FALSE(reverb.is_silent());
    reverb.apply_settings(NaN, NaN, 1.0, NaN); // only the mix changes
    EXPECT_EQ(reverb.decay, 0.8f);
    double tail = 0.0;
    // With zero input, the output can come only from what the reverb stored while the mix was 0.
    for (int i = 0; i < 4410; ++i) {
        tail += std::fabs(reverb.process(0.0f, 0.0f).first);
    }
    EXPECT_GT(tail, 1.0);
}

// Decay stops at 0.999, short of 1, and predelay at 200 ms, which is 9600 frames at this rate and
// fits the 12672-sample ring. A NaN or infinite argument leaves its setting at the last value, so
// a caller can change one setting alone, as the dry mix test does.
TEST(PlateReverb, SettingsAreClampedAndNonFiniteOnesKept) {
    PlateReverb reverb = reverb_at(48000.0f);
    reverb.apply_settings(2.0, -1.0, 1.5, 500.0);
    EXPECT_EQ(reverb.decay, 0.999f);
    EXPECT_EQ(reverb.damping, 0.0f);
    EXPECT_EQ(reverb.mix, 1.0f);
    EXPECT_EQ(reverb.predelay_ms, 200.0f);
    // 11000 Hz at damping 0.
    EXPECT_FLOAT_EQ(reverb.damping_coefficient, 1.0f - std::exp(-6.2831855f * 11000.0f / 48000.0f));
    // Spoiled by hand, so the last check passes only if apply_settings computes the coefficient
    // anew even when no argument is finite.
    reverb.damping_coefficient = 0.0f;
    reverb.apply_settings(NaN, NaN, std::numeric_limits<double>::infinity(), -NaN);
    EXPECT_EQ(reverb.decay, 0.999f);
    EXPECT_EQ(reverb.damping, 0.0f);
    EXPECT_EQ(reverb.mix, 1.0f);
    EXPECT_EQ(reverb.predelay_ms, 200.0f);
    // The damping stays, its coefficient is computed again.
    EXPECT_FLOAT_EQ(reverb.damping_coefficient, 1.0f - std::exp(-6.2831855f * 11000.0f / 48000.0f));
}

TEST(PlateReverb, ResetRestoresTheModulatorPhases) {
    PlateReverb reverb = reverb_at(48000.0f);
    // The first modulator advances 20000 x 0.00053 = 10.6 radians, past a full turn of 6.28, so
    // the range check below covers its wrap as well.
    for (int i = 0; i < 20000; ++i) {
        reverb.process(i % 100 == 0 ? 1.0f : 0.0f, 0.0f);
    }
    EXPECT_NE(reverb.lfo_phases, fx_core::reverb::PLATE_LFO_START_PHASES);
    for (const float phase : reverb.lfo_phases) {
        EXPECT_GE(phase, 0.0f);
        EXPECT_LE(phase, 6.2831855f);
    }
    reverb.apply_settings(0.5, 0.2, 0.7, 10.0);
    const float damping_coefficient = reverb.damping_coefficient;
    reverb.reset();
    // The start phases are 0, pi/3, 2 pi/3 and pi, which sets the four modulators apart.
    EXPECT_EQ(reverb.lfo_phases, (std::array<float, 4>{0.0f, 1.0471976f, 2.0943952f, 3.1415927f}));
    EXPECT_TRUE(reverb.is_silent());
    EXPECT_EQ(reverb.predelay_position, 0u);
    EXPECT_EQ(reverb.tank_positions, (std::array<uint64_t, 4>{}));
    EXPECT_EQ(reverb.decay, 0.5f);
    EXPECT_EQ(reverb.damping_coefficient, damping_coefficient);
    // A reset reverb answers an impulse as a fresh one does.
    PlateReverb fresh = reverb_at(48000.0f);
    // Reset keeps the settings, so the fresh reverb needs the same call before the two can be
    // compared.
    fresh.apply_settings(0.5, 0.2, 0.7, 10.0);
    for (int i = 0; i < 3000; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        ASSERT_EQ(reverb.process(x, -x), fresh.process(x, -x));
    }
}

// Block processing gives exactly the samples and silence counts of `process` frame by frame:
// blocks shorter and longer than the smallest rings, loud noise, pauses, subnormal inputs,
// the modulators crossing their wrap and a settings change midway.
TEST(PlateReverb, BlocksMatchFrameByFrame) {
    // Compares how many nonzero samples each ring holds, which can show a bookkeeping difference
    // before it reaches the output.
    const auto same_counts = [](const PlateReverb& a, const PlateReverb& b) {
        bool same = a.predelay.nonzero_count() == b.predelay.nonzero_count();
        for (size_t i = 0; i < 4; ++i) {
            same = same && a.input_diffusers[i].ring.nonzero_count() ==
                               b.input_diffusers[i].ring.nonzero_count();
            same = same && a.output_diffusers[i].ring.nonzero_count() ==
                               b.output_diffusers[i].ring.nonzero_count();
            same = same && a.tank_delays[i].nonzero_count() == b.tank_delays[i].nonzero_count();
            same = same && a.modulated_lines[i].ring.nonzero_count() ==
                               b.modulated_lines[i].ring.nonzero_count();
        }
        return same;
    };
    // The lengths lie below, around and far above the smaller rings. At 48000 Hz one ring has 112
    // samples, so a block of 4096 goes round it more than 36 times.
    constexpr std::array<size_t, 7> LENGTHS{1, 3, 127, 128, 129, 1000, 4096};
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(testing::Message() << "at " << rate);
        PlateReverb frames = reverb_at(rate);
        PlateReverb blocks = reverb_at(rate);
        frames.apply_settings(0.7, 0.5, 0.35, 12.0);
        blocks.apply_settings(0.7, 0.5, 0.35, 12.0);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
        const auto total = static_cast<size_t>(rate) * 12;
        const auto pause = static_cast<size_t>(rate) / 2;
        size_t mismatched = 0;
        size_t done = 0;
        bool changed = false;
        for (size_t round = 0; done < total; ++round) {
            // The change falls at the first round boundary at or past halfway and reaches both
            // instances before the same frame. It also drops the predelay from 12 ms to 0.
            if (!changed && done >= total / 2) {
                frames.apply_settings(0.9, 0.2, 0.6, 0.0);
                blocks.apply_settings(0.9, 0.2, 0.6, 0.0);
                changed = true;
            }
            const size_t m = LENGTHS[round % LENGTHS.size()];
            std::vector<float> left(m), right(m);
            for (size_t i = 0; i < m; ++i) {
                // Half-second stretches run in threes: two of noise, then a pause. In the pause
                // the left input is 1e-40, below the smallest normal float of about 1.18e-38, at
                // frames divisible by 97.
                const bool sounding = ((done + i) / pause) % 3 != 2;
                left[i] = sounding ? noise(random) : ((done + i) % 97 == 0 ? 1e-40f : 0.0f);
                right[i] = sounding ? noise(random) : 0.0f;
            }
            std::vector<float> block_left = left, block_right = right;
            blocks.process_block(block_left, block_right);
            for (size_t i = 0; i < m; ++i) {
                // Bits are compared rather than values, so 0 and -0 count as different. Mismatches
                // are counted and checked once after the loop instead of failing sample by sample.
                const auto [l, r] = frames.process(left[i], right[i]);
                const bool same =
                    std::bit_cast<uint32_t>(l) == std::bit_cast<uint32_t>(block_left[i]) &&
                    std::bit_cast<uint32_t>(r) == std::bit_cast<uint32_t>(block_right[i]);
                mismatched += same ? 0 : 1;
            }
            ASSERT_TRUE(same_counts(frames, blocks)) << "after frame " << done + m;
            ASSERT_EQ(frames.lfo_phases, blocks.lfo_phases);
            ASSERT_EQ(frames.damping_states, blocks.damping_states);
            done += m;
        }
        EXPECT_EQ(mismatched, 0u);
        EXPECT_EQ(frames.is_silent(), blocks.is_silent());
    }
}

} // namespace reverb_test
