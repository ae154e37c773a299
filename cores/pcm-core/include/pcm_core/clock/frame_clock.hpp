#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

// The frame clock: the audio side anchors it at every device callback (which absolute
// frame starts now, how long the block is, when the device will play it), so that other
// threads can relate engine frames to wall-clock time. One publisher writes the anchor
// inside an odd/even publication counter window; observers copy the fields between two
// equal even counter values and never wait for the publisher.
namespace pcm_core::clock {

using Clock = std::chrono::steady_clock;

struct FrameClockError {
    enum class Code : uint8_t {
        NonPositiveSampleRate = 0,
        InvalidBounds = 1,
        NoAnchor = 2,
        Disconnected = 3,
        SnapshotChanged = 4,
        AnchorInvalid = 5,
        CounterExhausted = 6,
        PlaybackEstimateUnavailable = 7,
        Stale = 8,
        LaterThanNow = 9,
        HorizonExceeded = 10,
        FrameOutOfRange = 11,
        HostInstantOutOfRange = 12,
    };

    Code code = Code::NoAnchor;

    std::string_view message() const noexcept;
    bool operator==(const FrameClockError&) const = default;
};

// How old an observation may be and how far observers may extrapolate from an anchor.
// Each bound must be more than 0 and at most 60 s.
struct FrameClockBounds {
    std::chrono::nanoseconds max_age{};
    std::chrono::nanoseconds max_extrapolation{};

    bool operator==(const FrameClockBounds&) const = default;
};

inline constexpr std::chrono::nanoseconds FRAME_CLOCK_MAX_BOUND = std::chrono::seconds(60);

std::expected<void, FrameClockError> validate_bounds(const FrameClockBounds& bounds) noexcept;

// One consistent copy of the anchor. Times are nanoseconds since the clock's epoch.
struct FrameClockSnapshot {
    uint64_t publication = 0; // the even counter value the copy was taken at
    uint64_t anchor_frame = 0;
    uint64_t anchor_block_frames = 0;
    uint64_t anchor_time = 0;
    uint64_t host_time = 0; // 0 when absent
    bool host_time_present = false;
    uint32_t sample_rate = 0;

    bool operator==(const FrameClockSnapshot&) const = default;
};

namespace detail {
struct FrameClockBlock;
}

// The writing end, held by whoever renders the device's blocks. Dropping it disconnects.
class FrameClockPublisher {
public:
    FrameClockPublisher() = default;
    explicit FrameClockPublisher(std::shared_ptr<detail::FrameClockBlock> block) noexcept;
    FrameClockPublisher(FrameClockPublisher&&) noexcept;
    FrameClockPublisher& operator=(FrameClockPublisher&&) noexcept;
    FrameClockPublisher(const FrameClockPublisher&) = delete;
    FrameClockPublisher& operator=(const FrameClockPublisher&) = delete;
    ~FrameClockPublisher();

    // Anchors the clock: `frame` starts a device block of `block_frames`, handed to the
    // engine at `now` and played by the device at `device_time` when known. A frame
    // below the previous anchor's, or an instant before the previous one, leaves the
    // anchor invalid (AnchorInvalid) until the next good anchor.
    std::expected<void, FrameClockError>
    publish_anchor(uint64_t frame, uint64_t block_frames, Clock::time_point now,
                   std::optional<Clock::time_point> device_time) noexcept;

    // Marks the anchor invalid.
    std::expected<void, FrameClockError> invalidate() noexcept;

    // The last change of the clock: observers report the publisher as disconnected.
    // Publishing afterwards gives Disconnected.
    void disconnect() noexcept;

private:
    bool has_previous = false;
    uint64_t last_frame = 0;
    std::shared_ptr<detail::FrameClockBlock> block;
    uint64_t counter = 0;
    uint64_t last_time = 0;
};

// A reading end; any number of threads may hold one each.
class FrameClockObserver {
public:
    FrameClockObserver() = default;
    explicit FrameClockObserver(std::shared_ptr<const detail::FrameClockBlock> block) noexcept;

    // Copies the anchor between two equal even counter values, trying at most
    // `attempts` times before giving SnapshotChanged.
    std::expected<FrameClockSnapshot, FrameClockError>
    snapshot(uint32_t attempts = 8) const noexcept;

    Clock::time_point epoch() const noexcept;
    FrameClockBounds bounds() const noexcept;
    uint32_t sample_rate() const noexcept;

private:
    const detail::FrameClockBlock& live() const noexcept;

    std::shared_ptr<const detail::FrameClockBlock> block;
};

struct FrameClock {
    // Bounds are checked first (InvalidBounds), then the sample rate
    // (NonPositiveSampleRate). The clock's epoch is the moment of creation.
    static std::expected<std::pair<FrameClockPublisher, FrameClockObserver>, FrameClockError>
    create(uint32_t sample_rate, FrameClockBounds bounds) noexcept;
};

} // namespace pcm_core::clock
