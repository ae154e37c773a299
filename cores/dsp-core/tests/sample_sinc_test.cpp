/*
 * Tests how a sinc read turns a position and a step into a table entry, two fractions and a
 * 64-frame window for each channel. Most tests use recording kernels, which store what they were
 * handed in shared globals, so addresses and frames can be checked without real filter values.
 * Buffers hold their own frame numbers, which makes a window readable as a list of indices. Single
 * reads serve as the reference for batches of four and eight. The fixture clears the globals
 * before each of its tests, since function pointers cannot carry state.
 */
#include "dsp_core/sample_sinc/sample_sinc.hpp"
#include "dsp_core/testing/sinc_stand_ins.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace sample_sinc_test {

using namespace dsp_core::sample_sinc;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t ROW_FLOATS = ROW_BYTES / sizeof(float);

// What a recording kernel saw of one read: the table entry recovered from its address,
// both fractions, copies of both windows and whether each window was read in place.
struct RecordedRead {
    std::size_t row = 0;
    std::size_t phase = 0;
    double phase_fraction = 0.0;
    double row_fraction = 0.0;
    std::array<float, WINDOW_FRAMES> left{};
    std::array<float, WINDOW_FRAMES> right{};
    const float* left_address = nullptr;
    const float* right_address = nullptr;
};

// The recording kernels write here; function pointers carry no state.
const float* recorded_table = nullptr;
// A single read uses slot 0, and read k of a batch uses slot k.
std::array<RecordedRead, 8> recorded{};
int kernel_calls = 0;

// A result that depends on every window frame and both fractions, so that equal results
// mean equal inputs.
SincValue record(std::size_t slot, const SincKernelCoordinates& coordinates, const float* left,
                 const float* right) {
    RecordedRead& read = recorded[slot];
    // The distance from the table start, in floats, gives the entry back: 5 * ROW_FLOATS + 7 *
    // TAPS divides into row 5, and the remainder into phase 7.
    const auto offset = static_cast<std::size_t>(coordinates.entry - recorded_table);
    read.row = offset / ROW_FLOATS;
    read.phase = (offset % ROW_FLOATS) / TAPS;
    read.phase_fraction = coordinates.phase_fraction;
    read.row_fraction = coordinates.row_fraction;
    read.left_address = left;
    read.right_address = right;
    // The factor 3 keeps the two fractions apart, and the channels use different frame weights
    // below, so swapped inputs change the result. A NaN fraction makes both results NaN.
    double l = coordinates.phase_fraction + 3.0 * coordinates.row_fraction;
    double r = l;
    for (std::size_t k = 0; k < WINDOW_FRAMES; ++k) {
        read.left[k] = left[k];
        read.right[k] = right[k];
        l += left[k] * static_cast<double>(k + 1);
        r += right[k] * static_cast<double>(2 * k + 1);
    }
    return {l, r};
}

SincValue recording_kernel_1(const SincKernelCoordinates& coordinates, const float* left,
                             const float* right) {
    // Counts calls, not reads: a batch of eight through the wide kernel adds one.
    ++kernel_calls;
    return record(0, coordinates, left, right);
}

template <std::size_t N>
void recording_kernel_n(std::array<SincValue, N>& output,
                        const std::array<SincKernelCoordinates, N>& coordinates,
                        const std::array<const float*, N>& left,
                        const std::array<const float*, N>& right) {
    ++kernel_calls;
    for (std::size_t k = 0; k < N; ++k) {
        output[k] = record(k, coordinates[k], left[k], right[k]);
    }
}

// A plan that answers true with coordinates no read would compute: shows its results are
// the ones used.
bool plan_8_marked(const float* table, const std::array<SincReadRequest, 8>& requests,
                   std::array<SincKernelCoordinates, 8>& coordinates,
                   std::array<int64_t, 8>& window_starts) {
    // The computed plan still supplies the window starts and the phase fractions; only the row
    // fraction and the table entry are replaced.
    dsp_core::testing::plan_8_computed(table, requests, coordinates, window_starts);
    for (auto& c : coordinates) {
        c.row_fraction = 0.75;
        c.entry = table + 5 * ROW_FLOATS + 7 * TAPS;
    }
    return true;
}

// A buffer whose frames tell their index: left k = k, right k = 10000 + k.
struct Buffer {
    std::vector<float> left;
    std::vector<float> right;

    // A right channel shorter than the left lets a test reach a frame that only the left one has.
    explicit Buffer(std::size_t frames, std::size_t right_frames)
        : left(frames), right(right_frames) {
        for (std::size_t k = 0; k < frames; ++k) {
            left[k] = static_cast<float>(k);
        }
        for (std::size_t k = 0; k < right_frames; ++k) {
            right[k] = static_cast<float>(10000 + k);
        }
    }
    explicit Buffer(std::size_t frames) : Buffer(frames, frames) {}

    std::span<const float> l() const { return left; }
    std::span<const float> r() const { return right; }
    SincReadRequest request(double position, double step) const {
        return {l(), r(), position, step};
    }
    // Looks at the left channel only; an address equal to the end counts as outside.
    bool holds(const float* address) const {
        return address >= left.data() && address < left.data() + left.size();
    }
};

// Meant for the left window, whose values are the frame numbers themselves; the right one is
// offset by 10000.
std::vector<int64_t> frames_of(const std::array<float, WINDOW_FRAMES>& window) {
    std::vector<int64_t> frames;
    for (const float value : window) {
        frames.push_back(static_cast<int64_t>(value));
    }
    return frames;
}

std::vector<int64_t> sequence(int64_t first, std::size_t count) {
    std::vector<int64_t> frames;
    for (std::size_t k = 0; k < count; ++k) {
        frames.push_back(first + static_cast<int64_t>(k));
    }
    return frames;
}

std::vector<int64_t> repeated(int64_t frame, std::size_t count) {
    return std::vector<int64_t>(count, frame);
}

// Takes a by value and extends that copy, so an expected window can be put together from a
// repeated edge frame and a running part.
std::vector<int64_t> joined(std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Unlike ==, this accepts a NaN that has the same bits and tells 0.0 from -0.0.
bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

class SincReads : public ::testing::Test {
protected:
    // One zero table for the whole suite.
    static void SetUpTestSuite() { table_ = dsp_core::testing::zero_sinc_table(); }
    // Swapping with an empty vector releases the memory; clear() would keep the capacity.
    static void TearDownTestSuite() { std::vector<float>().swap(table_); }
    // Results recorded by an earlier test would otherwise still be there, and record() needs the
    // table start to work out rows and phases.
    void SetUp() override {
        recorded_table = table_.data();
        recorded = {};
        kernel_calls = 0;
    }

    // The reader points into table_, so it can be used only while the suite's table exists.
    // Without a plan the reader has none to ask for a batch of eight.
    static SincReader recording_reader(Plan8 plan = nullptr) {
        return {table_.data(), recording_kernel_1, recording_kernel_n<4>, recording_kernel_n<8>,
                plan};
    }

    static std::vector<float> table_;
};

std::vector<float> SincReads::table_;

} // namespace

TEST_F(SincReads, AddressesTheTableAndWindowsAsSpecified) {
    const Buffer buffer(1000);
    const Buffer small(10);
    const SincReader reader = recording_reader();
    struct Case {
        const char* name;
        const Buffer* buffer;
        double position;
        double step;
        bool looping;
        std::size_t row;
        double row_fraction;
        std::size_t phase;
        double phase_fraction; // NaN: the kernel must see NaN
        std::vector<int64_t> left_frames;
        // True when the 64 frames lie inside the buffer, so that the kernel gets a pointer into it
        // and not to a gathered copy.
        bool in_place;
    };
    // A window starts 31 frames before floor(position): 100 gives 69 to 132. The phase is the
    // fraction times 512, so 0.25 gives 128. Between steps 1 and 2 the row is (step - 1) * 32, so
    // 1.515625 gives 16.5, row 16 with fraction 0.5. Steps up to 1 and NaN use row 0, and steps
    // from 2 up use row 31 with fraction 1. Held reads repeat the edge frame; looping reads wrap,
    // so start -31 becomes 969.
    const std::vector<Case> cases = {
        {"inside", &buffer, 100.0, 1.0, false, 0, 0.0, 0, 0.0, sequence(69, 64), true},
        {"quarter frame, step 1.5, held", &buffer, 0.25, 1.5, false, 16, 0.0, 128, 0.0,
         joined(repeated(0, 32), sequence(1, 32)), false},
        {"quarter frame, step 1.5, looping", &buffer, 0.25, 1.5, true, 16, 0.0, 128, 0.0,
         joined(sequence(969, 31), sequence(0, 33)), false},
        {"before the start", &buffer, -10.0, 1.0, false, 0, 0.0, 0, 0.0,
         joined(repeated(0, 42), sequence(1, 22)), false},
        {"far past the end", &buffer, 1e19, 1.0, false, 0, 0.0, 0, 0.0, repeated(999, 64), false},
        {"as frame 1064", &buffer, 1064.0, 1.0, false, 0, 0.0, 0, 0.0, repeated(999, 64), false},
        {"far before the start, looping", &buffer, -1e19, 1.0, true, 0, 0.0, 0, 0.0,
         joined(sequence(969, 31), sequence(0, 33)), false},
        // -1e19 - 2048 leaves remainder -48, so it wraps to 952.
        {"far, looping, nonzero remainder", &buffer, -1e19 - 2048.0, 1.0, true, 0, 0.0, 0, 0.0,
         sequence(921, 64), true},
        {"step 0.5", &buffer, 500.5, 0.5, false, 0, 0.0, 256, 0.0, sequence(469, 64), true},
        {"step NaN", &buffer, 500.0, NaN, false, 0, 0.0, 0, 0.0, sequence(469, 64), true},
        {"step 3", &buffer, 500.0, 3.0, false, 31, 1.0, 0, 0.0, sequence(469, 64), true},
        {"step 2", &buffer, 500.0, 2.0, false, 31, 1.0, 0, 0.0, sequence(469, 64), true},
        {"step 1.96875", &buffer, 500.0, 1.96875, false, 31, 0.0, 0, 0.0, sequence(469, 64), true},
        {"step 1.5 + 1/64", &buffer, 500.0, 1.515625, false, 16, 0.5, 0, 0.0, sequence(469, 64),
         true},
        {"fraction near 1", &buffer, 500.9999999, 1.0, false, 0, 0.0, 511, 0.9999488,
         sequence(469, 64), true},
        {"NaN, held", &buffer, NaN, 1.0, false, 0, 0.0, 0, NaN,
         joined(repeated(0, 32), sequence(1, 32)), false},
        {"NaN, looping", &buffer, NaN, 1.0, true, 0, 0.0, 0, NaN,
         joined(sequence(969, 31), sequence(0, 33)), false},
        {"+inf, held", &buffer, INF, 1.0, false, 0, 0.0, 0, NaN, repeated(999, 64), false},
        {"-inf, held", &buffer, -INF, 1.0, false, 0, 0.0, 0, NaN, repeated(0, 64), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded = {};
        kernel_calls = 0;
        const SincValue value =
            read_at(reader, c.buffer->l(), c.buffer->r(), c.position, c.step, c.looping);
        EXPECT_EQ(kernel_calls, 1);
        const RecordedRead& read = recorded[0];
        EXPECT_EQ(read.row, c.row);
        EXPECT_EQ(read.row_fraction, c.row_fraction);
        EXPECT_EQ(read.phase, c.phase);
        if (std::isnan(c.phase_fraction)) {
            EXPECT_TRUE(std::isnan(read.phase_fraction));
        } else {
            // The tolerance serves the case near 1, where 0.9999999 * 512 = 511.9999488. An
            // expected zero must be met exactly.
            EXPECT_NEAR(read.phase_fraction, c.phase_fraction, 1e-4);
            if (c.phase_fraction == 0.0) {
                EXPECT_EQ(read.phase_fraction, 0.0);
            }
        }
        EXPECT_EQ(frames_of(read.left), c.left_frames);
        // The right window holds the same frames of the right channel.
        for (std::size_t k = 0; k < WINDOW_FRAMES; ++k) {
            // Exact in float, so a right window shifted by even one frame fails.
            EXPECT_EQ(read.right[k], read.left[k] + 10000.0f);
        }
        // A gathered window must lie outside the buffer, and one read in place must lie inside it.
        EXPECT_EQ(c.buffer->holds(read.left_address), c.in_place);
        if (c.in_place) {
            EXPECT_EQ(read.left_address, c.buffer->left.data() + c.left_frames[0]);
            EXPECT_EQ(read.right_address, c.buffer->right.data() + c.left_frames[0]);
        }
        // The windows are finite, so only a NaN fraction may make the result NaN.
        if (!std::isnan(c.phase_fraction)) {
            EXPECT_TRUE(std::isfinite(value.left));
        }
    }
}

TEST_F(SincReads, LoopingShortBufferRepeatsInOrder) {
    const Buffer small(10);
    const SincReader reader = recording_reader();
    for (const double position : {0.0, 3.5, 9.99, 100.0, -57.25, 1e6}) {
        SCOPED_TRACE(position);
        read_at(reader, small.l(), small.r(), position, 1.0, true);
        // Ten frames are fewer than one window, so the buffer repeats more than six times within a
        // single read.
        const int64_t start = static_cast<int64_t>(std::floor(position)) - 31;
        std::vector<int64_t> expected;
        for (int64_t k = 0; k < 64; ++k) {
            // The remainder of a negative number is negative or zero in C++, so 10 is added before
            // the second remainder. At position 0 the start is -31: -31 % 10 = -1, which becomes
            // 9, and the window runs 9, 0, 1 and so on.
            expected.push_back(((start + k) % 10 + 10) % 10);
        }
        EXPECT_EQ(frames_of(recorded[0].left), expected);
    }
}

TEST_F(SincReads, InfinitePositionsAvoidOverflow) {
    // Infinity has no integer part, so the split saturates at the ends of int64_t, and NaN becomes
    // 0.
    EXPECT_EQ(split_position(INF).integer, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(split_position(-INF).integer, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(split_position(NaN).integer, 0);
    // The integer part rounds down, not toward zero, which keeps the fraction in [0, 1).
    EXPECT_EQ(split_position(-2.5), (SplitPosition{-3, 0.5}));
    // 2^53, a double that is a whole number and must pass through unchanged.
    EXPECT_EQ(split_position(9007199254740992.0).integer, int64_t{9007199254740992});
    EXPECT_GT(window_start(split_position(INF).integer), std::numeric_limits<int64_t>::max() - 65);
    // Taking 31 away from the smallest int64_t would overflow, so the start stays at the minimum.
    EXPECT_EQ(window_start(std::numeric_limits<int64_t>::min()),
              std::numeric_limits<int64_t>::min());
    EXPECT_EQ(clamp_frame_index(-5, 10), 0u);
    EXPECT_EQ(clamp_frame_index(std::numeric_limits<int64_t>::max(), 10), 9u);
    EXPECT_EQ(clamp_frame_index(4, 10), 4u);
    // Looping reads at the extremes wrap without overflow too.
    const Buffer buffer(1000);
    const SincReader reader = recording_reader();
    for (const double position : {INF, -INF}) {
        // The saturated index still has to wrap into the buffer, while the NaN fraction reaches
        // the kernel.
        read_at(reader, buffer.l(), buffer.r(), position, 1.0, true);
        EXPECT_TRUE(std::isnan(recorded[0].phase_fraction));
    }
}

TEST_F(SincReads, BatchesEqualSingleReads) {
    const std::vector<Buffer> buffers = [] {
        std::vector<Buffer> b;
        // The sizes lie around the 64-frame window: much longer, much shorter, exact, one less and
        // one more, and a single frame.
        for (const std::size_t n : {1000u, 10u, 64u, 63u, 65u, 1u}) {
            b.emplace_back(n);
        }
        return b;
    }();
    std::mt19937_64 random(17);
    const auto pick_position = [&](std::size_t n) {
        const double edge = static_cast<double>(n);
        switch (random() % 8) {
        case 0:
            return std::uniform_real_distribution<double>(-100.0, edge + 100.0)(random);
        case 1:
            return std::uniform_real_distribution<double>(-1.0, 40.0)(random);
        case 2:
            return std::uniform_real_distribution<double>(edge - 40.0, edge + 1.0)(random);
        case 3:
            return (random() % 2 ? 1.0 : -1.0) *
                   std::ldexp(1.0, 63 + static_cast<int>(random() % 900));
        case 4: {
            const std::array<double, 3> odd{INF, -INF, NaN};
            return odd[random() % 3];
        }
        case 5:
            // Whole positions, where the phase fraction must be exactly zero, reaching 70 frames
            // past either end.
            return std::floor(std::uniform_real_distribution<double>(-70.0, edge + 70.0)(random));
        default:
            return std::uniform_real_distribution<double>(-1e6, 1e6)(random);
        }
    };
    const auto pick_step = [&] {
        switch (random() % 4) {
        case 0:
            return std::uniform_real_distribution<double>(0.0, 1.0)(random);
        case 1:
            return std::uniform_real_distribution<double>(1.0, 2.0)(random);
        case 2:
            return std::uniform_real_distribution<double>(2.0, 5.0)(random);
        default:
            // A quarter of the reads have a NaN step, which must select the same row in a batch as
            // alone.
            return NaN;
        }
    };
    const std::array<Plan8, 4> plans{nullptr, dsp_core::testing::plan_8_computed,
                                     dsp_core::testing::plan_8_declined, nullptr};
    for (int round = 0; round < 400; ++round) {
        const bool looping = round % 2 == 0;
        // Looping changes every round and the plan every second round, so each plan is met with
        // both settings: rounds 0 and 1 share a plan, and 2 and 3 the next. A plan that declines
        // must lead to the same results as having none.
        const Plan8 plan = plans[static_cast<std::size_t>(round / 2) % plans.size()];
        std::array<SincReadRequest, 8> requests;
        for (auto& request : requests) {
            // Each read picks its buffer separately, so one batch mixes lengths, and windows read
            // in place with gathered ones.
            const Buffer& buffer = buffers[random() % buffers.size()];
            request = buffer.request(pick_position(buffer.left.size()), pick_step());
        }
        std::array<SincValue, 8> singles;
        std::array<RecordedRead, 8> single_reads;
        const SincReader reader = recording_reader(plan);
        for (std::size_t k = 0; k < 8; ++k) {
            singles[k] = read_at(reader, requests[k].left, requests[k].right, requests[k].position,
                                 requests[k].step, looping);
            // Saved at once, because the next single read writes over slot 0.
            single_reads[k] = recorded[0];
        }
        const auto compare = [&](std::size_t k, const SincValue& value) {
            SCOPED_TRACE(::testing::Message()
                         << "round " << round << " read " << k << " at " << requests[k].position
                         << " of " << requests[k].left.size());
            // NaN and infinite positions give NaN results, which == would never call equal.
            EXPECT_TRUE(same_bits(value.left, singles[k].left));
            EXPECT_TRUE(same_bits(value.right, singles[k].right));
            const RecordedRead& a = recorded[k];
            const RecordedRead& b = single_reads[k];
            EXPECT_EQ(a.row, b.row);
            EXPECT_EQ(a.phase, b.phase);
            EXPECT_TRUE(same_bits(a.phase_fraction, b.phase_fraction));
            EXPECT_TRUE(same_bits(a.row_fraction, b.row_fraction));
            EXPECT_EQ(a.left, b.left);
            EXPECT_EQ(a.right, b.right);
        };
        recorded = {};
        std::array<SincValue, 8> batch;
        read_batch(batch, reader, requests, looping);
        for (std::size_t k = 0; k < 8; ++k) {
            compare(k, batch[k]);
        }
        // Cleared so that slots left by the batch of eight cannot pass for the reads of four.
        recorded = {};
        std::array<SincValue, 4> four;
        read_four(four, reader, {requests[0], requests[1], requests[2], requests[3]}, looping);
        for (std::size_t k = 0; k < 4; ++k) {
            compare(k, four[k]);
        }
    }
}

TEST_F(SincReads, ThePlanOfEightReadsIsUsedWhenItAnswersTrue) {
    const Buffer buffer(1000);
    std::array<SincReadRequest, 8> requests;
    for (std::size_t k = 0; k < 8; ++k) {
        requests[k] = buffer.request(100.0 + 50.0 * static_cast<double>(k), 1.0);
    }
    std::array<SincValue, 8> output;
    // Computed normally, these whole positions at step 1 would give row 0 and phase 0, so the
    // marked entry can come only from the plan.
    read_batch(output, recording_reader(plan_8_marked), requests, false);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(recorded[k].row, 5u);
        EXPECT_EQ(recorded[k].phase, 7u);
        EXPECT_EQ(recorded[k].row_fraction, 0.75);
        // The window starts also come from the plan: 100 - 31 = 69, and 50 frames further for each
        // read.
        EXPECT_EQ(recorded[k].left_address, buffer.left.data() + 69 + 50 * k);
    }
}

TEST_F(SincReads, EmptyBufferReadsZeroWithoutTheKernel) {
    const SincReader reader = recording_reader();
    const std::vector<float> none;
    const float right_only[2] = {1.0f, 2.0f};
    for (const bool looping : {false, true}) {
        for (const double position : {0.0, 5.5, -1e19, NaN}) {
            kernel_calls = 0;
            // The left channel decides whether the buffer is empty; the two frames on the right
            // must not be read.
            EXPECT_EQ(read_at(reader, none, right_only, position, 1.0, looping), SincValue{});
            EXPECT_EQ(kernel_calls, 0);
        }
    }
    // As one lane of a batch: zero windows and result (0, 0); the other lanes are untouched.
    const Buffer buffer(1000);
    std::array<SincReadRequest, 8> requests;
    for (std::size_t k = 0; k < 8; ++k) {
        requests[k] = buffer.request(200.0 + static_cast<double>(k), 1.0);
    }
    // This position is whole and the step is 1, so both fractions are zero and zero windows add up
    // to (0, 0) in the recording kernel as well.
    requests[3] = {none, right_only, 1e19, 1.0};
    for (const Plan8 plan : {Plan8{nullptr}, Plan8{dsp_core::testing::plan_8_computed}}) {
        for (const bool looping : {false, true}) {
            std::array<SincValue, 8> output;
            read_batch(output, recording_reader(plan), requests, looping);
            EXPECT_EQ(output[3], SincValue{});
            EXPECT_EQ(recorded[3].left, (std::array<float, WINDOW_FRAMES>{}));
            EXPECT_EQ(recorded[3].right, (std::array<float, WINDOW_FRAMES>{}));
            // The lane beside the empty one must still carry its own nonzero result.
            EXPECT_NE(output[2], SincValue{});
            std::array<SincValue, 4> four;
            read_four(four, recording_reader(plan),
                      {requests[0], requests[1], requests[2], requests[3]}, looping);
            EXPECT_EQ(four[3], SincValue{});
            EXPECT_EQ(four[2], output[2]);
        }
    }
}

TEST_F(SincReads, ShortRightChannelStopsTheProgram) {
    // Only frame 999 is missing on the right, so a read fails exactly when its window touches that
    // frame.
    const Buffer buffer(1000, 999);
    const SincReader reader = recording_reader();
    // In place: the window ends exactly at the left channel's end.
    EXPECT_DEATH(read_at(reader, buffer.l(), buffer.r(), 967.0, 1.0, false),
                 "sample read index out of range");
    // Gathered, held and looping.
    EXPECT_DEATH(read_at(reader, buffer.l(), buffer.r(), 990.0, 1.0, false),
                 "sample read index out of range");
    EXPECT_DEATH(read_at(reader, buffer.l(), buffer.r(), 990.0, 1.0, true),
                 "sample read index out of range");
    // An infinite position is held at the last frame, which the right channel does not have.
    EXPECT_DEATH(read_at(reader, buffer.l(), buffer.r(), INF, 1.0, false),
                 "sample read index out of range");
    std::array<SincReadRequest, 8> requests;
    requests.fill(buffer.request(100.0, 1.0));
    // One bad lane is enough to stop the whole batch; the other seven stay well inside both
    // channels.
    requests[6].position = 995.0;
    std::array<SincValue, 8> output;
    EXPECT_DEATH(read_batch(output, reader, requests, false), "sample read index out of range");
    // Reads that never touch the missing frame pass.
    EXPECT_EQ(kernel_calls, 0);
    // One frame earlier than the failing read: the window covers 935 to 998. The next read is held
    // at the start and reaches only frame 12.
    read_at(reader, buffer.l(), buffer.r(), 966.0, 1.0, false);
    read_at(reader, buffer.l(), buffer.r(), -20.0, 1.0, false);
    EXPECT_EQ(kernel_calls, 2);
}

TEST(SincDotProduct, UnitTapTableReturnsTheFrameAtThePositionsIntegerPart) {
    const std::vector<float> table = dsp_core::testing::unit_tap_sinc_table();
    const Buffer buffer(1000);
    const SincReader reader = dsp_core::testing::dot_product_reader(table.data());
    for (const bool looping : {false, true}) {
        // Includes both sides of the limits for reading in place: 31 is the first position whose
        // window starts at frame 0, and 968 is the first whose window passes frame 999.
        for (const double position : {0.0, 0.75, 17.3, 31.0, 500.5, 968.0, 969.2, 999.9}) {
            for (const double step : {0.5, 1.25, 3.0}) {
                SCOPED_TRACE(::testing::Message() << position << " step " << step);
                const double frame = std::floor(position);
                // The frame at floor(position) sits at index 31 of the window. It must come back
                // exactly, whatever row the step selects and whatever the fraction is.
                EXPECT_EQ(read_at(reader, buffer.l(), buffer.r(), position, step, looping),
                          (SincValue{frame, frame + 10000.0}));
            }
        }
    }
    std::array<SincReadRequest, 8> requests;
    for (std::size_t k = 0; k < 8; ++k) {
        // The first read, at 0.5, needs a gathered window, while the last, at 910.5, covers 879 to
        // 942 in place. One batch therefore tests both.
        requests[k] = buffer.request(130.0 * static_cast<double>(k) + 0.5, 1.0);
    }
    std::array<SincValue, 8> output;
    read_batch(output, reader, requests, false);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(output[k].left, 130.0 * static_cast<double>(k));
    }
}

TEST_F(SincReads, ReadsAllocateNothing) {
    const Buffer buffer(1000);
    const SincReader reader = recording_reader(dsp_core::testing::plan_8_computed);
    std::array<SincReadRequest, 8> requests;
    for (std::size_t k = 0; k < 8; ++k) {
        // Positions run from -40 to 1010, so the batch gathers at both ends and reads in place
        // between them.
        requests[k] = buffer.request(-40.0 + 150.0 * static_cast<double>(k), 1.5);
    }
    std::array<SincValue, 8> eight;
    std::array<SincValue, 4> four;
    // Room for both channels' windows, one after the other.
    std::array<float, 2 * WINDOW_FRAMES> scratch;
    // Buffers and outputs exist before counting starts, and the recording kernels write only to
    // fixed storage, so an allocation counted here comes from the reads themselves.
    base_core::testing::CountAllocations counter;
    read_at(reader, buffer.l(), buffer.r(), 12.5, 1.0, true);
    read_at(reader, buffer.l(), buffer.r(), 500.5, 1.0, false);
    read_four(four, reader, {requests[0], requests[1], requests[2], requests[3]}, true);
    read_batch(eight, reader, requests, false);
    gather_window(buffer.l(), buffer.r(), -3, true, scratch);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace sample_sinc_test
