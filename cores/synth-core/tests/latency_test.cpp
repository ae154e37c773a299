/*
 * Checks the chain that brings instruments of different latency into step. A common output latency
 * is chosen from the instruments' latencies, each track's gap to it becomes a delay, and a delay
 * line is built, and charged to a pool, only where that gap is not zero. Whole-frame delays must
 * repeat the input exactly, while fractional ones go through a 64-frame kernel and need at least
 * 32 frames of room. The line keeps its ring and its count of nonzero frames between calls, so the
 * tests depend on feeding it frame by frame from a fresh state.
 */
#include "synth_core/signal/latency/alignment.hpp"
#include "synth_core/signal/latency/delay.hpp"
#include "synth_core/signal/latency/plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace latency_test {

using namespace synth_core::latency;
using dsp_core::memory::ResourceError;
using dsp_core::memory::ResourceLimits;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::StorageLayoutError;
using dsp_core::memory::StorageSize;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

ResourceError layout(StorageLayoutError error) {
    return ResourceError{ResourceError::Layout{error}};
}

// The line's response to a unit impulse on the left channel (the right gets half of it).
std::vector<StereoFrame> impulse_response(DelayLine& line, std::size_t frames) {
    // The line must be fresh, since frames already in its ring would mix into the response.
    // Halving the right input lets a test tell the channels apart.
    std::vector<StereoFrame> response;
    for (std::size_t t = 0; t < frames; ++t) {
        response.push_back(line.process(t == 0 ? StereoFrame{1.0f, 0.5f} : StereoFrame{}));
    }
    return response;
}

} // namespace

TEST(LatencyPlan, PlansTheCommonLatency) {
    struct Case {
        std::vector<float> latencies;
        float plan;
    };
    // The plan is the largest latency as long as the gaps to it are whole frames. A fractional gap
    // adds 32 frames: 10 against 4.5 leaves 5.5, so the plan becomes 42 and the gap 37.5. Equal
    // fractional latencies leave no gap and need nothing extra.
    const std::vector<Case> cases = {
        {{}, 0.0f},
        {{0.0f, 0.0f}, 0.0f},
        {{10.0f, 4.0f}, 10.0f},
        {{10.0f, 4.5f}, 42.0f},
        {{4.5f, 4.5f}, 4.5f},
        {{65536.0f}, 65536.0f},
        {{0.25f, 0.75f, 0.75f}, 32.75f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plan::output_latency(c.latencies), c.plan) << c.latencies.size();
    }
}

TEST(LatencyPlan, InvalidLatencyStops) {
    // The texts are matched as regular expressions, hence the escaped dot. 65536 is still accepted
    // in the test above, so 65536.5 lies just past the limit.
    const std::vector<std::pair<float, const char*>> cases = {
        {65536.5f, "invalid instrument latency: 65536\\.5"},
        {-1.0f, "invalid instrument latency: -1"},
        {NaN, "invalid instrument latency: NaN"},
        {std::numeric_limits<float>::infinity(), "invalid instrument latency: inf"},
    };
    for (const auto& [latency, text] : cases) {
        // The bad value comes after a valid one, and -1 is not even the maximum, so each entry has
        // to be checked and not just the largest.
        const std::vector<float> latencies = {0.0f, latency};
        EXPECT_DEATH((void)plan::output_latency(latencies), text);
    }
}

TEST(TrackAlignment, AlignsToThePlan) {
    struct Case {
        float instrument;
        float plan;
        float delay;
        bool has_line;
        bool fractional;
        uint64_t length;
        uint64_t read_offset;
    };
    // A whole delay uses a ring of just that length, read at offset 0. A fractional one reads from
    // its whole part minus 31 and needs 64 frames beyond that: 37.5 gives offset 37 - 31 = 6 and
    // length 6 + 64 = 70.
    const std::vector<Case> cases = {
        {0.0f, 0.0f, 0.0f, false, false, 0, 0},
        {10.0f, 10.0f, 0.0f, false, false, 0, 0},
        {4.0f, 10.0f, 6.0f, true, false, 6, 0},
        {10.0f, 42.0f, 32.0f, true, false, 32, 0},
        {4.5f, 42.0f, 37.5f, true, true, 70, 6},
        {0.0f, 32.25f, 32.25f, true, true, 65, 1},
        {0.0f, 65568.5f, 65568.5f, true, true, 65601, 65537},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan - c.instrument);
        const auto alignment = TrackAlignment::new_admitted(c.instrument, c.plan, {});
        ASSERT_TRUE(alignment.has_value());
        EXPECT_EQ(alignment->instrument_latency, c.instrument);
        EXPECT_EQ(alignment->delay, c.delay);
        ASSERT_EQ(alignment->line.has_value(), c.has_line);
        // No pool was given, so even a track with a line holds no claim.
        EXPECT_FALSE(alignment->reservation.holds_claim());
        if (c.has_line) {
            EXPECT_EQ(alignment->line->fractional(), c.fractional);
            EXPECT_EQ(alignment->line->length(), c.length);
            EXPECT_EQ(alignment->line->read_offset(), c.read_offset);
        }
    }
    // Equal latencies never need a line.
    EXPECT_FALSE(TrackAlignment::create(24.5f, 24.5f).line.has_value());
}

TEST(TrackAlignment, RefusesInvalidShapes) {
    // With a delay of 20.5 the read offset would be 20 - 31 = -11, before the start of the ring.
    // An infinite plan is a bad shape, but a huge finite one is an overflow: 2^60 frames of 8
    // bytes are 2^63 bytes, past what one allocation can address.
    const std::vector<std::tuple<float, float, StorageLayoutError>> cases = {
        {0.0f, 20.5f, StorageLayoutError::InvalidShape}, // fractional under 32 frames
        {10.0f, 4.0f, StorageLayoutError::InvalidShape}, // instrument above the plan
        {NaN, 4.0f, StorageLayoutError::InvalidShape},
        {0.0f, NaN, StorageLayoutError::InvalidShape},
        {-1.0f, 4.0f, StorageLayoutError::InvalidShape},
        {65537.0f, 70000.0f, StorageLayoutError::InvalidShape},
        {0.0f, std::numeric_limits<float>::infinity(), StorageLayoutError::InvalidShape},
        {0.0f, 0x1p60f, StorageLayoutError::CapacityOverflow},
        {0.0f, 1e30f, StorageLayoutError::CapacityOverflow},
    };
    for (const auto& [instrument, plan_latency, error] : cases) {
        const auto alignment = TrackAlignment::new_admitted(instrument, plan_latency, {});
        ASSERT_FALSE(alignment.has_value()) << instrument << " " << plan_latency;
        EXPECT_EQ(alignment.error(), layout(error));
    }
    // The unpooled form has no error to return, so it ends the process for the same shapes.
    EXPECT_DEATH((void)TrackAlignment::create(0.0f, 20.5f), "valid addressable track alignment");
}

TEST(TrackAlignment, ChargesThePoolForItsRing) {
    const ResourcePool pool = ResourcePool::create({1 << 20, 8});
    {
        const auto alignment = TrackAlignment::new_admitted(4.5f, 42.0f, pool);
        ASSERT_TRUE(alignment.has_value());
        EXPECT_TRUE(alignment->reservation.holds_claim());
        // One allocation of 70 frames, each two 4-byte floats: 560 bytes.
        EXPECT_EQ(pool.used(), (StorageSize{70 * 8, 1}));
        // No line, no charge.
        const auto equal = TrackAlignment::new_admitted(4.5f, 4.5f, pool);
        ASSERT_TRUE(equal.has_value());
        EXPECT_EQ(pool.used(), (StorageSize{70 * 8, 1}));
    }
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));

    const ResourcePool small = ResourcePool::create({100, 8});
    // This claim has to stay alive through the refusal: 60 bytes held plus 6 x 8 = 48 asked for
    // are 108, over the limit of 100. The error keeps request, use and limit in that order.
    const auto first = small.reserve({60, 1});
    ASSERT_TRUE(first.has_value());
    const auto refused = TrackAlignment::new_admitted(0.0f, 6.0f, small);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (ResourceError{ResourceError::LimitExceeded{{48, 1}, {60, 1}, {100, 8}}}));
    EXPECT_EQ(small.used(), (StorageSize{60, 1}));
}

TEST(DelayLine, WholeFrameDelayRepeatsTheInputLaterExactly) {
    auto alignment = TrackAlignment::create(4.0f, 10.0f);
    ASSERT_TRUE(alignment.line.has_value());
    DelayLine& line = *alignment.line;
    std::vector<StereoFrame> input;
    for (int t = 0; t < 40; ++t) {
        // Left starts at 1, so no input frame equals the silence expected first, and the channels
        // differ, so a swap would be noticed.
        input.push_back({static_cast<float>(t + 1), -static_cast<float>(t) * 0.5f});
    }
    for (std::size_t t = 0; t < input.size(); ++t) {
        const StereoFrame out = line.process(input[t]);
        // Exact equality holds because a whole delay only stores and reads back frames, without
        // filtering.
        EXPECT_EQ(out, t < 6 ? StereoFrame{} : input[t - 6]) << t;
    }
}

TEST(DelayLine, FractionalDelayHasItsCentroidAndUnitGain) {
    auto alignment = TrackAlignment::create(4.5f, 42.0f);
    ASSERT_TRUE(alignment.line.has_value());
    DelayLine& line = *alignment.line;
    const std::vector<StereoFrame> response = impulse_response(line, 200);
    double sum = 0.0;
    double weighted = 0.0;
    double right_sum = 0.0;
    for (std::size_t t = 0; t < response.size(); ++t) {
        sum += response[t].left;
        weighted += static_cast<double>(t) * response[t].left;
        right_sum += response[t].right;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(right_sum, 0.5, 1e-6);
    // The response weighted by time and divided by its sum gives the mean delay, 42 - 4.5 = 37.5,
    // which is also the middle of frames 6 to 69.
    EXPECT_NEAR(weighted / sum, 37.5, 0.05);
    // The kernel covers frames 6 to 69 after the impulse, nothing outside.
    for (std::size_t t = 0; t < response.size(); ++t) {
        if (t < 6 || t > 69) {
            EXPECT_EQ(response[t], StereoFrame{}) << t;
        }
    }
}

TEST(DelayLine, CountsNonzeroFramesUntilTheLastHasLeft) {
    // Covers both kinds of line: 0 to 16 is a whole delay with a ring of 16, and 4.5 to 42 a
    // fractional one with a ring of 70. Both rings are longer than the burst of 10, so none of it
    // has left when it is first counted.
    for (const float plan_latency : {16.0f, 42.0f}) {
        auto alignment = TrackAlignment::create(plan_latency == 16.0f ? 0.0f : 4.5f, plan_latency);
        DelayLine& line = *alignment.line;
        const uint64_t length = line.length();
        EXPECT_EQ(line.nonzero_frames(), 0u);
        // A burst of 10 frames (one with only a right channel), then zeros.
        for (int t = 0; t < 10; ++t) {
            // Frame 3 is silent on the left only, so a count that looked at one channel would stop
            // at 9.
            line.process(t == 3 ? StereoFrame{0.0f, 0.25f} : StereoFrame{0.5f, 0.0f});
        }
        EXPECT_EQ(line.nonzero_frames(), 10u);
        // The last nonzero frame was input 9; it leaves the ring L frames later.
        for (uint64_t k = 1; k < length; ++k) {
            line.process({});
        }
        // After length - 1 zeros only input 9 is left in the ring. The count has to reach 0 with
        // the very next frame, neither earlier nor later, or the tail would be cut short or kept
        // running.
        EXPECT_EQ(line.nonzero_frames(), 1u);
        line.process({});
        EXPECT_EQ(line.nonzero_frames(), 0u) << length;
    }
}

} // namespace latency_test
