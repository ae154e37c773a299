/*
 * Tests a frame clock whose publisher posts anchors, pairs of stream frame and time, that
 * observers read as snapshots. The single-threaded tests cover creation limits, error texts,
 * refused anchors, disconnection and the absence of allocations. A stress test runs a reader
 * against a busy publisher and checks that each snapshot belongs to exactly one anchor. Times are
 * built from the observer's epoch, so expected values are exact nanosecond offsets that do not
 * depend on when the test runs.
 */
#include "pcm_core/clock/frame_clock.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace clock_test {

using namespace pcm_core::clock;
using namespace std::chrono_literals;
using Code = FrameClockError::Code;

namespace {

const FrameClockBounds BOUNDS{100ms, 2s};

// Uses EXPECT because the ASSERT macros return without a value and so cannot appear in a function
// that returns a pair.
std::pair<FrameClockPublisher, FrameClockObserver> make_clock(uint32_t rate = 48000) {
    auto clock = FrameClock::create(rate, BOUNDS);
    EXPECT_TRUE(clock.has_value());
    return std::move(*clock);
}

} // namespace

TEST(FrameClock, CreationChecksBoundsFirstThenTheSampleRate) {
    struct Case {
        uint32_t rate;
        FrameClockBounds bounds;
        std::optional<Code> error;
    };
    // The limit of 60 s is inclusive: one nanosecond more is refused in either bound, as are zero
    // and negative values. The last row breaks both rules and expects the bounds error, which
    // fixes the order of the checks.
    const std::vector<Case> cases{
        {48000, {60s, 60s}, std::nullopt},
        {1, {1ns, 1ns}, std::nullopt},
        {48000, {60s + 1ns, 1s}, Code::InvalidBounds},
        {48000, {1s, 60s + 1ns}, Code::InvalidBounds},
        {48000, {0s, 1s}, Code::InvalidBounds},
        {48000, {1s, -1s}, Code::InvalidBounds},
        {0, {1s, 1s}, Code::NonPositiveSampleRate},
        {0, {0s, 1s}, Code::InvalidBounds},
    };
    for (const Case& c : cases) {
        const auto clock = FrameClock::create(c.rate, c.bounds);
        if (c.error) {
            ASSERT_FALSE(clock.has_value()) << c.rate;
            EXPECT_EQ(clock.error().code, *c.error);
        } else {
            ASSERT_TRUE(clock.has_value()) << clock.error().message();
            EXPECT_EQ(clock->second.bounds(), c.bounds);
            EXPECT_EQ(clock->second.sample_rate(), c.rate);
        }
    }
    EXPECT_EQ(FrameClockError{Code::InvalidBounds}.message(),
              "frame clock bounds must be positive and at most 60 seconds");
    EXPECT_EQ(FrameClockError{Code::NonPositiveSampleRate}.message(),
              "frame clock requires a positive sample rate");
    EXPECT_TRUE(validate_bounds({60s, 60s}).has_value());
    EXPECT_FALSE(validate_bounds({60s, 60s + 1ns}).has_value());
}

// Pins the numeric values as well as the texts, so reordering the enumerators or inserting one in
// the middle fails here.
TEST(FrameClock, ErrorCodesAndTexts) {
    struct Case {
        Code code;
        int number;
        std::string_view text;
    };
    const std::vector<Case> cases{
        {Code::NonPositiveSampleRate, 0, "frame clock requires a positive sample rate"},
        {Code::InvalidBounds, 1, "frame clock bounds must be positive and at most 60 seconds"},
        {Code::NoAnchor, 2, "frame clock has not received a callback anchor"},
        {Code::Disconnected, 3, "frame clock publisher is disconnected"},
        {Code::SnapshotChanged, 4, "frame clock snapshot changed during bounded observation"},
        {Code::AnchorInvalid, 5, "frame clock anchor is invalid or regressed"},
        {Code::CounterExhausted, 6, "frame clock publication counter is exhausted"},
        {Code::PlaybackEstimateUnavailable, 7, "driver playback estimate is unavailable"},
        {Code::Stale, 8, "frame clock observation is stale"},
        {Code::LaterThanNow, 9, "frame clock observation is later than the supplied current time"},
        {Code::HorizonExceeded, 10, "frame clock extrapolation horizon exceeded"},
        {Code::FrameOutOfRange, 11, "mapped frame is outside the u64 stream timeline"},
        {Code::HostInstantOutOfRange, 12, "mapped host instant is out of range"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(c.code), c.number);
        EXPECT_EQ(FrameClockError{c.code}.message(), c.text);
    }
}

TEST(FrameClock, AnchorsCarryFramesTimesAndTheOptionalHostTime) {
    auto [publisher, observer] = make_clock();
    // Before the first anchor a snapshot is an error, not a zeroed anchor that could pass for
    // frame 0.
    EXPECT_EQ(observer.snapshot().error().code, Code::NoAnchor);

    const Clock::time_point epoch = observer.epoch();
    ASSERT_TRUE(publisher.publish_anchor(0, 256, epoch + 5ms, std::nullopt).has_value());
    auto first = observer.snapshot();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->anchor_frame, 0u);
    EXPECT_EQ(first->anchor_block_frames, 256u);
    // Times are nanoseconds since the epoch, so 5 ms reads as 5'000'000.
    EXPECT_EQ(first->anchor_time, 5'000'000u);
    // A missing host time reads as zero, which is also a possible real offset; only the flag tells
    // them apart.
    EXPECT_EQ(first->host_time, 0u);
    EXPECT_FALSE(first->host_time_present);
    // The publication number rises by two per anchor: 2 here and 4 after the next one.
    EXPECT_EQ(first->publication, 2u);
    EXPECT_EQ(first->sample_rate, 48000u);

    ASSERT_TRUE(publisher.publish_anchor(256, 128, epoch + 10ms, epoch + 30ms).has_value());
    auto second = observer.snapshot();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->anchor_frame, 256u);
    EXPECT_EQ(second->anchor_block_frames, 128u);
    EXPECT_EQ(second->host_time, 30'000'000u);
    EXPECT_TRUE(second->host_time_present);
    EXPECT_EQ(second->publication, 4u);
}

TEST(FrameClock, ARegressedOrUnusableAnchorLeavesTheClockInvalidUntilTheNextGoodOne) {
    auto [publisher, observer] = make_clock();
    const Clock::time_point epoch = observer.epoch();
    // This is the baseline the refused anchors are compared with: frame 1000 at 1 ms.
    ASSERT_TRUE(publisher.publish_anchor(1000, 256, epoch + 1ms, std::nullopt).has_value());

    struct Case {
        const char* what;
        uint64_t frame;
        Clock::time_point now;
        std::optional<Clock::time_point> device;
    };
    // Each row breaks one rule and keeps the other values acceptable, so a refusal can be traced
    // to that rule. For example, frame 999 comes at a later instant, and 500 us comes with a
    // higher frame.
    const std::vector<Case> refused{
        {"lower frame", 999, epoch + 2ms, std::nullopt},
        {"instant before the previous one", 2000, epoch + 500us, std::nullopt},
        {"instant before the epoch", 2000, epoch - 1ns, std::nullopt},
        {"device time before the epoch", 2000, epoch + 3ms, epoch - 1ms},
    };
    for (const Case& c : refused) {
        const auto result = publisher.publish_anchor(c.frame, 256, c.now, c.device);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().code, Code::AnchorInvalid) << c.what;
        // A refusal also reaches the observer: the earlier good anchor is no longer served, even
        // though it was valid.
        EXPECT_EQ(observer.snapshot().error().code, Code::AnchorInvalid) << c.what;
        // The next good anchor is taken again; the refused one changed nothing it compares with.
        ASSERT_TRUE(publisher.publish_anchor(1000, 256, epoch + 1ms, std::nullopt).has_value())
            << c.what;
    }
    // Frame and time both move forward from the baseline, which shows normal progress resumes
    // after the refusals.
    ASSERT_TRUE(publisher.publish_anchor(1200, 64, epoch + 4ms, std::nullopt).has_value());
    EXPECT_EQ(observer.snapshot()->anchor_frame, 1200u);
}

TEST(FrameClock, InvalidationAndDisconnection) {
    auto [publisher, observer] = make_clock();
    const Clock::time_point epoch = observer.epoch();
    ASSERT_TRUE(publisher.publish_anchor(0, 256, epoch + 1ms, std::nullopt).has_value());
    ASSERT_TRUE(publisher.invalidate().has_value());
    EXPECT_EQ(observer.snapshot().error().code, Code::AnchorInvalid);
    ASSERT_TRUE(publisher.publish_anchor(256, 256, epoch + 2ms, std::nullopt).has_value());
    // The invalidation uses a publication step of its own: anchor 2, invalidation 4, this anchor
    // 6.
    EXPECT_EQ(observer.snapshot()->publication, 6u);

    // The copy is made before the disconnect, to show that copies follow the same clock rather
    // than keep a private state.
    FrameClockObserver second_observer = observer;
    publisher.disconnect();
    EXPECT_EQ(observer.snapshot().error().code, Code::Disconnected);
    EXPECT_EQ(second_observer.snapshot().error().code, Code::Disconnected);
    // Disconnection is final for the publisher: an anchor that would otherwise be valid is
    // refused.
    EXPECT_EQ(publisher.publish_anchor(512, 256, epoch + 3ms, std::nullopt).error().code,
              Code::Disconnected);

    // Dropping a publisher disconnects it as well.
    auto [dropped, watcher] = make_clock();
    // Assigning an empty publisher over the live one releases it while the watcher is still in
    // scope to see the effect.
    dropped = FrameClockPublisher();
    EXPECT_EQ(watcher.snapshot().error().code, Code::Disconnected);
}

TEST(FrameClock, PublishingAllocatesNothing) {
    auto [publisher, observer] = make_clock();
    const Clock::time_point epoch = observer.epoch();
    // Created after the clock, so the allocations made while setting it up are not counted.
    base_core::testing::CountAllocations counter;
    // Frames and both times grow with k, so no anchor counts as a regression, and the path with a
    // host time is the one measured.
    for (uint64_t k = 1; k <= 100; ++k) {
        ASSERT_TRUE(
            publisher.publish_anchor(k * 256, 256, epoch + k * 1ms, epoch + k * 2ms).has_value());
        ASSERT_TRUE(observer.snapshot().has_value());
    }
    ASSERT_TRUE(publisher.invalidate().has_value());
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

TEST(FrameClockStress, AReaderNeverSeesATornAnchor) {
    constexpr uint64_t ANCHORS = 100'000;
    auto [publisher, observer] = make_clock();
    const Clock::time_point epoch = observer.epoch();
    // Every field of anchor k is derived from k, so a copy that mixes two anchors breaks
    // one of these relations.
    const auto device_offset = [](uint64_t k) -> std::optional<uint64_t> {
        // Every third anchor has no device time. A present offset can still be zero: k = 7 gives
        // 0, while k = 8 gives 1 and k = 9 gives none.
        return k % 3 == 0 ? std::nullopt : std::optional<uint64_t>(k % 7);
    };
    std::atomic<bool> done{false};
    std::atomic<uint64_t> consistent{0};
    uint64_t torn = 0;
    uint64_t went_back = 0;

    // The thread gets its own observer copy, while the tallies are captured by reference and must
    // outlive it.
    std::thread reader([&, view = observer] {
        uint64_t last_publication = 0;
        while (!done.load(std::memory_order_acquire)) {
            const auto snapshot = view.snapshot(2);
            if (!snapshot) {
                continue; // no anchor yet, or it changed while being read
            }
            // The block length carries k itself, so the other fields can be recomputed from it
            // without knowing which anchor was caught.
            const uint64_t k = snapshot->anchor_block_frames;
            const std::optional<uint64_t> offset = device_offset(k);
            // For k = 8 a whole snapshot has frame 8000, time 80, host time 81 and publication 16.
            const bool whole = snapshot->anchor_frame == k * 1000 &&
                               snapshot->anchor_time == k * 10 &&
                               snapshot->host_time_present == offset.has_value() &&
                               snapshot->host_time == (offset ? k * 10 + *offset : 0) &&
                               snapshot->publication == 2 * k;
            torn += whole ? 0 : 1;
            // An equal number is fine, since the reader may catch the same anchor twice; only a
            // smaller one means it went back in time.
            went_back += snapshot->publication < last_publication ? 1 : 0;
            last_publication = snapshot->publication;
            // Counts each snapshot obtained, torn ones included, so the main thread can tell that
            // the reader did some work.
            consistent.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // Failures are tallied rather than asserted in the loop: an early return would destroy a
    // joinable thread, which terminates the process.
    uint64_t failures = 0;
    for (uint64_t k = 1; k <= ANCHORS; ++k) {
        const Clock::time_point now = epoch + std::chrono::nanoseconds(k * 10);
        const std::optional<uint64_t> offset = device_offset(k);
        const std::optional<Clock::time_point> device =
            offset ? std::optional(now + std::chrono::nanoseconds(*offset)) : std::nullopt;
        failures += publisher.publish_anchor(k * 1000, k, now, device) ? 0 : 1;
    }
    // The publisher may finish before the reader gets a snapshot. The last anchor stays readable,
    // so waiting here makes sure at least one was checked.
    while (consistent.load(std::memory_order_relaxed) == 0) {
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    // The torn and went_back tallies are plain integers; the join orders the reader's writes
    // before the checks below.
    reader.join();
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(torn, 0u) << consistent.load();
    EXPECT_EQ(went_back, 0u);
    EXPECT_EQ(observer.snapshot()->anchor_block_frames, ANCHORS);
}

} // namespace clock_test
