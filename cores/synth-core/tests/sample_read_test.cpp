/*
 * Checks reading a stereo sample at fractional positions, from the interpolation table up to
 * batched reads. The first tests look at the table's own numbers, the next hold the batched and
 * AVX2 kernels to the exact bits of the portable one-read kernel. The level tests then swap in a
 * reader that counts its calls and keeps their coordinates in global state, so they can tell which
 * levels a rate picked and at what bandwidth. That state has to be reset before a count is taken.
 * The last test covers level lists that PreparedSample::create refuses.
 */
#include "sample_test_support.hpp"

#include "synth_core/signal/sample/prepared/read/levels/level.hpp"
#include "synth_core/signal/sample/prepared/read/sinc_table.hpp"
#include "synth_core/testing/counting_sinc_reader.hpp"

#include "dsp_core/cpu_features.hpp"
#include "dsp_core/testing/cpu_tier.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace sample_read_test {

using namespace synth_core::sample;
using namespace sample_test_support;
using dsp_core::sample_sinc::SincKernelCoordinates;
using dsp_core::sample_sinc::SincValue;
using dsp_core::sample_sinc::TABLE_PHASES;
using dsp_core::sample_sinc::TABLE_ROWS;
using dsp_core::sample_sinc::TAPS;
using synth_core::testing::counting_sinc_reader;
using synth_core::testing::reset_sinc_read_counts;
using synth_core::testing::sinc_read_counts;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// The row stride is given in bytes, while entry() steps through the table in floats.
constexpr std::size_t ROW_FLOATS = dsp_core::sample_sinc::ROW_BYTES / sizeof(float);

// Compares representations instead of values: 0.0 and -0.0 differ here, and a NaN matches a NaN
// with the same bits. Plain == would give the opposite answer in both cases.
bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Returns the first of TAPS consecutive floats. Phases lie next to each other within a row, so the
// entry for phase + 1 starts TAPS floats further on.
const float* entry(std::size_t row, std::size_t phase) {
    return sinc_table().data() + row * ROW_FLOATS + phase * TAPS;
}

// Taps that sum to 1 pass a constant signal at its own level. The sum runs in double so that
// adding up the float taps contributes next to no error to the 1e-6 limit.
TEST(SincTable, EveryEntrySumsToOne) {
    double worst = 0.0;
    for (std::size_t r = 0; r < TABLE_ROWS; ++r) {
        for (std::size_t p = 0; p < TABLE_PHASES; ++p) {
            double sum = 0.0;
            for (std::size_t j = 0; j < TAPS; ++j) {
                sum += entry(r, p)[j];
            }
            worst = std::max(worst, std::fabs(sum - 1.0));
        }
    }
    EXPECT_LE(worst, 1e-6);
}

// Phases count in 1/512 of a frame, so phase 512 is the next whole frame and its unit tap sits at
// 32 instead of 31. Keeping that extra phase in the table lets a read between phases 511 and 512
// blend two neighbouring entries without a special case.
TEST(SincTable, WholeFramesOfTheWidestRowAreUnitTaps) {
    for (const std::size_t phase : {std::size_t{0}, std::size_t{512}}) {
        const std::size_t unit = phase == 0 ? 31 : 32;
        for (std::size_t j = 0; j < TAPS; ++j) {
            EXPECT_EQ(entry(0, phase)[j], j == unit ? 1.0f : 0.0f)
                << "phase " << phase << " tap " << j;
        }
    }
    // Phase 512 is phase 0 moved one tap on, in every row.
    for (const std::size_t row : {std::size_t{5}, std::size_t{31}}) {
        for (std::size_t j = 1; j < TAPS; ++j) {
            EXPECT_NEAR(entry(row, 512)[j], entry(row, 0)[j - 1], 1e-7);
        }
    }
}

// With the unit tap at 31, a read at position 0 has taps before the first frame, and one at 299
// has taps past the last. Both must still give the frame itself, whether the edges clamp or wrap.
// The steps stay at or below 1, where the widest row applies, and a NaN step has to behave the
// same way.
TEST(SincTable, ReadsAtWholePositionsReturnTheFrame) {
    const auto [left, right] = noise(300, 7);
    for (const bool periodic : {false, true}) {
        for (const double step : {0.0, 0.5, 1.0, NaN}) {
            for (const double position : {0.0, 1.0, 40.0, 150.0, 270.0, 299.0}) {
                const SincValue value = dsp_core::sample_sinc::read_at(sinc_reader(), left, right,
                                                                       position, step, periodic);
                const auto k = static_cast<std::size_t>(position);
                EXPECT_EQ(value.left, left[k]) << position << " " << step;
                EXPECT_EQ(value.right, right[k]) << position << " " << step;
            }
        }
    }
}

// Random coordinates over the whole table (zero fractions and the last row included) and
// random windows.
struct RandomReads {
    std::vector<SincKernelCoordinates> coordinates;
    std::vector<std::vector<float>> left;
    std::vector<std::vector<float>> right;

    explicit RandomReads(std::size_t count) {
        std::mt19937 generator(1234);
        std::uniform_int_distribution<std::size_t> row(0, TABLE_ROWS - 1);
        // The kernels also read the entry at phase + 1, so the highest phase that may be drawn is
        // TABLE_PHASES - 2.
        std::uniform_int_distribution<std::size_t> phase(0, TABLE_PHASES - 2);
        std::uniform_real_distribution<double> fraction(0.0, 1.0);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (std::size_t k = 0; k < count; ++k) {
            SincKernelCoordinates c{entry(row(generator), phase(generator)), fraction(generator),
                                    fraction(generator)};
            // The three patterns have different periods, so they also meet in one read: k = 11 has
            // both fractions at zero.
            if (k % 5 == 1) {
                c.phase_fraction = 0.0;
            }
            if (k % 3 == 2) {
                c.row_fraction = 0.0;
            }
            // This comes last and replaces what was set before. Read 17 first gets row fraction 0
            // from the rule above, then moves to row 31 with a random fraction; read 10 is even
            // and gets exactly 1.0.
            if (k % 7 == 3) {
                c.entry = entry(31, phase(generator));
                c.row_fraction = k % 2 == 0 ? 1.0 : fraction(generator);
            }
            coordinates.push_back(c);
            left.emplace_back(TAPS);
            right.emplace_back(TAPS);
            for (std::size_t j = 0; j < TAPS; ++j) {
                left.back()[j] = sample(generator);
                // The right channel is 1000 times larger, so a kernel that swaps or mixes the
                // channels gives clearly different results.
                right.back()[j] = sample(generator) * 1000.0f;
            }
        }
    }
};

// Runs a kernel of N lanes over 64 batches and repeats each lane through kernel_1, the portable
// reference. The lanes of a batch have unrelated coordinates and windows, so a value leaking from
// one lane into another shows up as a mismatch. N has to be named by the caller, since it can't be
// deduced from the kernel argument.
template <std::size_t N, typename Kernel>
void expect_kernel_1_bits(Kernel kernel, const char* name) {
    const RandomReads reads(N * 64);
    for (std::size_t first = 0; first < reads.coordinates.size(); first += N) {
        std::array<SincKernelCoordinates, N> coordinates;
        std::array<const float*, N> left;
        std::array<const float*, N> right;
        for (std::size_t k = 0; k < N; ++k) {
            coordinates[k] = reads.coordinates[first + k];
            left[k] = reads.left[first + k].data();
            right[k] = reads.right[first + k].data();
        }
        std::array<SincValue, N> output;
        kernel(output, coordinates, left, right);
        for (std::size_t k = 0; k < N; ++k) {
            const SincValue one = sinc_kernels::kernel_1(coordinates[k], left[k], right[k]);
            EXPECT_TRUE(same_bits(output[k].left, one.left)) << name << " read " << first + k;
            EXPECT_TRUE(same_bits(output[k].right, one.right)) << name << " read " << first + k;
        }
    }
}

TEST(SincKernels, EveryFormGivesThePortableOneReadBits) {
    (void)sinc_table();
    expect_kernel_1_bits<4>(sinc_kernels::kernel_4, "kernel_4");
    expect_kernel_1_bits<8>(sinc_kernels::kernel_8, "kernel_8");
    // GTEST_SKIP returns from the test here, after the portable kernels have been checked. The
    // AVX2 kernels must not be called on a processor without those instructions.
    if (!dsp_core::avx2_available()) {
        GTEST_SKIP() << dsp_core::testing::cpu_tier_missing(dsp_core::CpuTier::Avx2)
                     << ": the portable kernels only";
    }
    // kernel_1_avx2 takes single values and returns its result, so this wraps it in the array form
    // the helper calls.
    const auto one_avx2 = [](std::array<SincValue, 1>& output,
                             const std::array<SincKernelCoordinates, 1>& coordinates,
                             const std::array<const float*, 1>& left,
                             const std::array<const float*, 1>& right) {
        output[0] = sinc_kernels::kernel_1_avx2(coordinates[0], left[0], right[0]);
    };
    expect_kernel_1_bits<1>(one_avx2, "kernel_1_avx2");
    expect_kernel_1_bits<4>(sinc_kernels::kernel_4_avx2, "kernel_4_avx2");
    expect_kernel_1_bits<8>(sinc_kernels::kernel_8_avx2, "kernel_8_avx2");
}

// Reads at row 7, phase 100 and blends four entries: first along the phase by 0.375 within rows 7
// and 8, then between the two rows by 0.625. The match is on bits, so blending rows before phases,
// or in float, could fail even though the formula is equal on paper.
TEST(SincKernels, OneReadKernelBlendsPhasesAndRows) {
    // The blend formula, by hand, for one tap pattern: a window that is 1 at one tap only
    // picks that tap's blended value out of the dot product.
    (void)sinc_table();
    std::vector<float> window(TAPS, 0.0f);
    window[29] = 1.0f;
    const SincKernelCoordinates c{entry(7, 100), 0.375, 0.625};
    const double a = entry(7, 100)[29];
    const double b = entry(7, 101)[29];
    const double g0 = entry(8, 100)[29];
    const double g1 = entry(8, 101)[29];
    const double h = a + 0.375 * (b - a);
    const double g = g0 + 0.375 * (g1 - g0);
    const SincValue value = sinc_kernels::kernel_1(c, window.data(), window.data());
    EXPECT_TRUE(same_bits(value.left, h + 0.625 * (g - h)));
    // The last row blends with itself: the row fraction changes nothing.
    const SincKernelCoordinates last{entry(31, 100), 0.375, 1.0};
    // When the next row is the last row itself, g equals h, and h + 1.0 * (g - h) is exactly h,
    // the same as with fraction 0.
    const SincKernelCoordinates plain{entry(31, 100), 0.375, 0.0};
    EXPECT_TRUE(same_bits(sinc_kernels::kernel_1(last, window.data(), window.data()).left,
                          sinc_kernels::kernel_1(plain, window.data(), window.data()).left));
}

// Level readers through the counting reader, over constant levels: the base holds 1 (left)
// and 10 (right), level d holds 2^d and 10 x 2^d, so a result names its levels and weights.
class LevelReads : public ::testing::Test {
protected:
    // For 256 base frames and three levels this gives 128, 64 and 32 frames with factors 2, 4 and
    // 8. The base is not in the list, so level d is stored at index d - 1 while read_level() takes
    // d. The values are small whole numbers that float holds exactly, which lets the tests compare
    // with ==.
    static std::vector<SampleLevel> powers_of_two(std::size_t count, std::size_t base_frames) {
        std::vector<SampleLevel> levels;
        for (std::size_t d = 1; d <= count; ++d) {
            const auto value = static_cast<float>(1u << d);
            const std::size_t frames = base_frames >> d;
            levels.push_back({std::vector<float>(frames, value),
                              std::vector<float>(frames, 10.0f * value),
                              static_cast<double>(1u << d)});
        }
        return levels;
    }

    static PreparedSample constant(std::size_t level_count, SampleEdge edge = SampleEdge::Clamp) {
        return PreparedSample::create(
            base_data(std::vector<float>(256, 1.0f), std::vector<float>(256, 10.0f)), edge,
            powers_of_two(level_count, 256), counting_sinc_reader());
    }

    // The counts live outside the fixture, so without this a test would start with the reads of
    // the one before it.
    void SetUp() override { reset_sinc_read_counts(); }
};

// The bandwidth is the size of the rate held between 1 and 2: -1.75 gives 1.75, and 3.0 gives 2.0.
// A rate that is NaN or infinite falls back to 1. With nothing to blend, one reader call is
// enough.
TEST_F(LevelReads, WithoutLevelsEveryRateReadsTheBase) {
    const PreparedSample sample = constant(0);
    struct Case {
        double rate;
        double bandwidth;
    };
    for (const Case c :
         {Case{0.0, 1.0}, Case{0.5, 1.0}, Case{1.0, 1.0}, Case{1.5, 1.5}, Case{-1.75, 1.75},
          Case{3.0, 2.0}, Case{1e9, 2.0}, Case{NaN, 1.0}, Case{INF, 1.0}}) {
        reset_sinc_read_counts();
        EXPECT_EQ(sample.read(100.0, c.rate), (StereoFrame{1.0f, 10.0f})) << c.rate;
        EXPECT_EQ(sinc_read_counts().calls(), 1u) << c.rate;
        EXPECT_EQ(sinc_read_counts().last[0].bandwidth(), c.bandwidth) << c.rate;
    }
}

// The level below the rate is blended with the one above it in proportion. Rate 3 lies halfway
// between factors 2 and 4, so 2 + 0.5 * (4 - 2) gives 3, and the first read has bandwidth 3 / 2 =
// 1.5. A rate that lands on a factor needs a single read. Past the last factor the top level is
// read alone: 12 / 8 gives bandwidth 1.5, and 100 / 8 is held at 2.
TEST_F(LevelReads, RatesPickAndBlendLevels) {
    const PreparedSample sample = constant(3);
    struct Case {
        double rate;
        float left; // blended level values
        uint64_t reads;
        double first_bandwidth;
    };
    const Case cases[] = {
        {0.0, 1.0f, 1, 1.0}, {1.0, 1.0f, 1, 1.0}, {-1.0, 1.0f, 1, 1.0}, {NaN, 1.0f, 1, 1.0},
        {1.5, 1.5f, 2, 1.5}, {2.0, 2.0f, 1, 1.0}, {3.0, 3.0f, 2, 1.5},  {-3.0, 3.0f, 2, 1.5},
        {6.0, 6.0f, 2, 1.5}, {8.0, 8.0f, 1, 1.0}, {12.0, 8.0f, 1, 1.5}, {100.0, 8.0f, 1, 2.0},
    };
    for (const Case& c : cases) {
        reset_sinc_read_counts();
        const StereoFrame frame = sample.read(37.0, c.rate);
        EXPECT_EQ(frame, (StereoFrame{c.left, 10.0f * c.left})) << c.rate;
        EXPECT_EQ(sinc_read_counts().one, c.reads) << c.rate;
        // After a blend, last[0] holds the second read, so the first read's bandwidth can be
        // compared only when there was a single one.
        if (c.reads == 1) {
            EXPECT_EQ(sinc_read_counts().last[0].bandwidth(), c.first_bandwidth) << c.rate;
        }
    }
    // Rate 1.5: the base at bandwidth 1.5, then level 1 at 0.75 (the widest row).
    reset_sinc_read_counts();
    (void)sample.read_level(0, 10.0, 1.5);
    EXPECT_EQ(sinc_read_counts().last[0].bandwidth(), 1.5);
    (void)sample.read_level(1, 10.0, 1.5);
    // 1.5 / 2 is 0.75, below the narrowest bandwidth the rows cover, so the coordinates stop at
    // row 0 with no row blend.
    EXPECT_EQ(sinc_read_counts().last[0].row, 0u);
    EXPECT_EQ(sinc_read_counts().last[0].row_fraction, 0.0);
    // read_level() takes the level it is given, even when the rate would have picked the base.
    EXPECT_EQ(sample.read_level(3, 10.0, 1.0), (StereoFrame{8.0f, 80.0f}));
}

// Two levels plus the base make indices 0 to 2 valid, so 3 is the first one that must stop the
// program.
TEST_F(LevelReads, LevelIndexPastTheListStops) {
    const PreparedSample sample = constant(2);
    EXPECT_DEATH((void)sample.read_level(3, 0.0, 1.0), "prepared sample level index out of range");
}

// The counting reader returns the frame at the whole part of the position, and the phase is the
// rest times 512. A clamped 99.5 is held at frame 99 with phase 0, while a periodic -0.25 becomes
// 99.75, which is frame 99 and phase 384. Positions that can't be placed, NaN or infinite, read
// frame 0 at phase 0.
TEST_F(LevelReads, EdgesClampOrWrap) {
    auto [left, right] = ramp(100);
    const PreparedSample held = PreparedSample::create(base_data(left, right), SampleEdge::Clamp,
                                                       {}, counting_sinc_reader());
    const PreparedSample looped = PreparedSample::create(
        base_data(left, right), SampleEdge::Periodic, {}, counting_sinc_reader());
    struct Case {
        const PreparedSample* sample;
        double position;
        float frame;
        std::size_t phase;
    };
    const Case cases[] = {
        {&held, -10.0, 0.0f, 0},      {&held, 99.5, 99.0f, 0},      {&held, 1e6, 99.0f, 0},
        {&held, NaN, 0.0f, 0},        {&held, 42.25, 42.0f, 128},   {&looped, 100.25, 0.0f, 128},
        {&looped, -0.25, 99.0f, 384}, {&looped, 250.5, 50.0f, 256}, {&looped, INF, 0.0f, 0},
    };
    for (const Case& c : cases) {
        reset_sinc_read_counts();
        EXPECT_EQ(c.sample->read_level(0, c.position, 1.0), (StereoFrame{c.frame, -c.frame}))
            << c.position;
        EXPECT_EQ(sinc_read_counts().last[0].phase, c.phase) << c.position;
    }
    // Positions are in base frames: level 1 (factor 4) of a periodic sample wraps its own
    // length.
    const PreparedSample levelled = PreparedSample::create(
        base_data(left, right), SampleEdge::Periodic, {{left, right, 4.0}}, counting_sinc_reader());
    // Base position 412 divided by factor 4 is 103 in level frames, which wraps at 100 to frame 3.
    EXPECT_EQ(levelled.read_level(1, 4.0 * 103.0, 4.0), (StereoFrame{3.0f, -3.0f}));
}

// Uses the default reader and compares the batched reads with read(), lane by lane. The levels are
// just the opening frames of the noise, not a filtered copy, which is enough because the results
// are compared with each other. Positions run past both ends, and rates up to 12 go beyond the top
// factor of 8.
TEST_F(LevelReads, LanesEqualOneLaneReads) {
    const auto [left, right] = noise(4096, 99);
    std::vector<SampleLevel> levels;
    for (const double factor : {2.0, 4.0, 8.0}) {
        const auto frames = static_cast<std::size_t>(4096 / factor);
        levels.push_back({std::vector<float>(left.begin(), left.begin() + frames),
                          std::vector<float>(right.begin(), right.begin() + frames), factor});
    }
    for (const SampleEdge edge : {SampleEdge::Clamp, SampleEdge::Periodic}) {
        const PreparedSample sample = PreparedSample::create(base_data(left, right), edge, levels);
        // Seeding inside the edge loop gives both edge modes the same positions and rates.
        std::mt19937 generator(5);
        std::uniform_real_distribution<double> position(-200.0, 4300.0);
        std::uniform_real_distribution<double> rate(-12.0, 12.0);
        for (int round = 0; round < 64; ++round) {
            std::array<double, 8> positions;
            std::array<double, 8> rates;
            for (std::size_t k = 0; k < 8; ++k) {
                positions[k] = position(generator);
                rates[k] = rate(generator);
            }
            // Random draws would hardly hit these cases: a rate exactly on a level, a NaN position
            // and a NaN rate, mixed with ordinary lanes. The frames must still be numbers, since a
            // NaN result would fail EXPECT_EQ against itself.
            if (round % 4 == 0) {
                rates[2] = 4.0;
                positions[3] = NaN;
                rates[5] = NaN;
            }
            const auto eight = sample.read_eight(positions, rates);
            const auto four =
                sample.read_four({positions[0], positions[1], positions[2], positions[3]},
                                 {rates[0], rates[1], rates[2], rates[3]});
            for (std::size_t k = 0; k < 8; ++k) {
                const StereoFrame one = sample.read(positions[k], rates[k]);
                EXPECT_EQ(eight[k], one) << "lane " << k << " rate " << rates[k];
                if (k < 4) {
                    EXPECT_EQ(four[k], one) << "lane " << k << " rate " << rates[k];
                }
            }
        }
    }
}

// A batch makes one reader call for the lower levels and a second one if at least one lane lies
// between two levels. Rates 1, 2, 4 and 8 all land on a level, so the first batch needs one call.
// In the second batch, rates 3 and 1.5 blend, and the whole batch pays for the second call.
TEST_F(LevelReads, BatchesSkipTheSecondCallWhenNoLaneBlends) {
    const PreparedSample sample = constant(3);
    const auto four = sample.read_four({1.0, 2.0, 3.0, 4.0}, {1.0, 2.0, 4.0, 8.0});
    EXPECT_EQ(sinc_read_counts().four, 1u);
    EXPECT_EQ(sinc_read_counts().calls(), 1u);
    EXPECT_EQ(four[3], (StereoFrame{8.0f, 80.0f}));

    reset_sinc_read_counts();
    const auto eight = sample.read_eight({0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 3, 1, 0.5, 16, 1.5, 2});
    EXPECT_EQ(sinc_read_counts().eight, 2u);
    EXPECT_EQ(sinc_read_counts().calls(), 2u);
    const float expected[] = {1, 1, 3, 1, 1, 8, 1.5f, 2};
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(eight[k].left, expected[k]) << k;
    }
    // The second call read level d + 1 for the blending lanes, repeated the others.
    EXPECT_EQ(sinc_read_counts().last[2].left, 4.0f);
    EXPECT_EQ(sinc_read_counts().last[6].left, 2.0f);
    // Rate 16 is past the top level, so this lane has no level d + 1 and reads level 3 again.
    EXPECT_EQ(sinc_read_counts().last[5].left, 8.0f);
}

// Covers a first factor of 1, a repeated factor, a falling one and NaN, then unequal and empty
// channels. NaN compares false with any number, so the check has to ask whether a factor is
// greater than the one before, not whether it is smaller or equal. EXPECT_DEATH runs the statement
// in a child process, which lets the loop go on to the next case.
TEST(PreparedSampleChecks, BrokenLevelsStop) {
    const auto level = [](std::size_t frames, std::size_t right_frames, double factor) {
        return SampleLevel{std::vector<float>(frames, 0.0f), std::vector<float>(right_frames, 0.0f),
                           factor};
    };
    const char* factors = "prepared sample level factors increase from above 1";
    const char* channels = "prepared sample levels hold equal channels of at least one frame";
    struct Case {
        std::vector<SampleLevel> levels;
        const char* text;
    };
    const Case cases[] = {
        {{level(4, 4, 1.0)}, factors},
        {{level(4, 4, 2.0), level(2, 2, 2.0)}, factors},
        {{level(4, 4, 4.0), level(2, 2, 2.0)}, factors},
        {{level(4, 4, NaN)}, factors},
        {{level(4, 3, 2.0)}, channels},
        {{level(0, 0, 2.0)}, channels},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH((void)PreparedSample::create(base_data({0, 0, 0, 0}, {0, 0, 0, 0}),
                                                  SampleEdge::Clamp, c.levels,
                                                  counting_sinc_reader()),
                     c.text);
    }
}

} // namespace

} // namespace sample_read_test
