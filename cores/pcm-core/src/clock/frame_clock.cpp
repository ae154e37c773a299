/*
 * Keeps one anchor in a block that the publisher and its observers share by pointer. Creation
 * fixes the epoch, bounds and sample rate; after that the publisher turns instants into
 * nanoseconds since the epoch and writes them between an odd and an even counter value. Observers
 * copy the fields and discard the copy if the counter moved meanwhile. Disconnection and counter
 * exhaustion are separate one-way flags, which a snapshot looks at before it tries to copy.
 */
#include "pcm_core/clock/frame_clock.hpp"

#include "base_core/check.hpp"

#include <atomic>
#include <limits>

namespace pcm_core::clock {

namespace detail {

// Every field read by observers is an atomic; the publisher stores them with
// sequentially consistent stores inside the counter window, so an observer that reads
// the same even counter before and after its copy has a consistent anchor.
struct FrameClockBlock {
    // These three are plain fields because create fills them in before either end exists, and
    // nothing here writes them later.
    Clock::time_point epoch;
    FrameClockBounds bounds;
    uint32_t sample_rate = 0;

    // Even at rest and odd while a write is under way; each write adds 2. Zero means that nothing
    // has been published yet.
    std::atomic<uint64_t> publication{0};
    std::atomic<uint64_t> anchor_frame{0};
    std::atomic<uint64_t> anchor_block_frames{0};
    std::atomic<uint64_t> anchor_time{0};
    std::atomic<uint64_t> host_time{0};
    // This flag and counter_exhausted are set outside the counter window and are not cleared
    // again.
    std::atomic<uint8_t> disconnected{0};
    std::atomic<uint8_t> counter_exhausted{0};
    std::atomic<uint8_t> anchor_valid{0};
    std::atomic<uint8_t> host_time_present{0};
};

} // namespace detail

namespace {

using Code = FrameClockError::Code;

// The counter stays even between writes, so the last accepted value is 2^64 - 4, which ends at
// 2^64 - 2. The next call is refused instead of wrapping to 0, which observers would read as no
// anchor yet.
constexpr uint64_t COUNTER_LIMIT = std::numeric_limits<uint64_t>::max() - 2;

std::unexpected<FrameClockError> fail(Code code) noexcept {
    return std::unexpected(FrameClockError{code});
}

// Nanoseconds from the epoch to `instant`, when the instant is not before the epoch.
std::optional<uint64_t> since_epoch(Clock::time_point epoch, Clock::time_point instant) noexcept {
    // A negative difference would turn into a huge unsigned number, so an earlier instant gives no
    // value instead.
    if (instant < epoch) {
        return std::nullopt;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(instant - epoch).count();
    if (elapsed < 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(elapsed);
}

bool valid_bound(std::chrono::nanoseconds bound) noexcept {
    // Zero is refused and exactly 60 s is accepted.
    return bound > std::chrono::nanoseconds::zero() && bound <= FRAME_CLOCK_MAX_BOUND;
}

} // namespace

// The views refer to string literals, so they stay valid after the error object is gone.
std::string_view FrameClockError::message() const noexcept {
    switch (code) {
    case Code::NonPositiveSampleRate:
        return "frame clock requires a positive sample rate";
    case Code::InvalidBounds:
        return "frame clock bounds must be positive and at most 60 seconds";
    case Code::NoAnchor:
        return "frame clock has not received a callback anchor";
    case Code::Disconnected:
        return "frame clock publisher is disconnected";
    case Code::SnapshotChanged:
        return "frame clock snapshot changed during bounded observation";
    case Code::AnchorInvalid:
        return "frame clock anchor is invalid or regressed";
    case Code::CounterExhausted:
        return "frame clock publication counter is exhausted";
    case Code::PlaybackEstimateUnavailable:
        return "driver playback estimate is unavailable";
    case Code::Stale:
        return "frame clock observation is stale";
    case Code::LaterThanNow:
        return "frame clock observation is later than the supplied current time";
    case Code::HorizonExceeded:
        return "frame clock extrapolation horizon exceeded";
    case Code::FrameOutOfRange:
        return "mapped frame is outside the u64 stream timeline";
    case Code::HostInstantOutOfRange:
        return "mapped host instant is out of range";
    }
    // Reached only when code holds a number outside the enumeration.
    return "frame clock error";
}

std::expected<void, FrameClockError> validate_bounds(const FrameClockBounds& bounds) noexcept {
    if (!valid_bound(bounds.max_age) || !valid_bound(bounds.max_extrapolation)) {
        return fail(Code::InvalidBounds);
    }
    return {};
}

std::expected<std::pair<FrameClockPublisher, FrameClockObserver>, FrameClockError>
FrameClock::create(uint32_t sample_rate, FrameClockBounds bounds) noexcept {
    if (const auto valid = validate_bounds(bounds); !valid) {
        return std::unexpected(valid.error());
    }
    if (sample_rate == 0) {
        return fail(Code::NonPositiveSampleRate);
    }
    auto block = std::make_shared<detail::FrameClockBlock>();
    block->epoch = Clock::now();
    block->bounds = bounds;
    block->sample_rate = sample_rate;
    // The observer copies the pointer first, because the next line moves it into the publisher and
    // leaves it null.
    FrameClockObserver observer(block);
    return std::pair{FrameClockPublisher(std::move(block)), std::move(observer)};
}

FrameClockPublisher::FrameClockPublisher(std::shared_ptr<detail::FrameClockBlock> block) noexcept
    : block(std::move(block)) {}

// The counter and the last values travel with the block, since the next write must continue from
// them. The source is left with a null block, so its destructor does not disconnect the clock that
// was just handed over.
FrameClockPublisher::FrameClockPublisher(FrameClockPublisher&& other) noexcept
    : has_previous(other.has_previous), last_frame(other.last_frame), block(std::move(other.block)),
      counter(other.counter), last_time(other.last_time) {}

FrameClockPublisher& FrameClockPublisher::operator=(FrameClockPublisher&& other) noexcept {
    // Without this test, assigning a publisher to itself would disconnect its own clock.
    if (this != &other) {
        // Observers of the block being replaced must learn that its publisher is gone before the
        // pointer is overwritten.
        disconnect();
        has_previous = other.has_previous;
        last_frame = other.last_frame;
        block = std::move(other.block);
        counter = other.counter;
        last_time = other.last_time;
    }
    return *this;
}

FrameClockPublisher::~FrameClockPublisher() {
    disconnect();
}

// Decides first whether the instants are usable, then opens the counter window, writes and closes
// it. Refused anchors pass through the window too, so observers see the invalid mark. With the
// counter at 4, publication goes to 5 and then to 6 on success and on refusal alike.
std::expected<void, FrameClockError>
FrameClockPublisher::publish_anchor(uint64_t frame, uint64_t block_frames, Clock::time_point now,
                                    std::optional<Clock::time_point> device_time) noexcept {
    if (block == nullptr) {
        return fail(Code::Disconnected);
    }
    detail::FrameClockBlock& shared = *block;
    // The publisher is the sole writer, so its private count matches publication and need not be
    // loaded from the block.
    const uint64_t c = counter;
    if (c > COUNTER_LIMIT) {
        shared.counter_exhausted.store(1);
        return fail(Code::CounterExhausted);
    }
    counter = c + 2;

    const std::optional<uint64_t> t = since_epoch(shared.epoch, now);
    std::optional<uint64_t> h;
    bool host_usable = true;
    if (device_time) {
        h = since_epoch(shared.epoch, *device_time);
        // A missing device time is fine, but one before the epoch makes the whole anchor unusable.
        host_usable = h.has_value();
    }
    // An instant equal to the previous one passes. last_time starts at 0, so the first anchor just
    // has to be no earlier than the epoch.
    const bool publishable = t.has_value() && *t >= last_time && host_usable;

    // From here until the even value is stored, an observer either sees the odd counter or finds
    // it changed after copying, and tries again.
    shared.publication.store(c + 1);
    if (!publishable) {
        // last_frame and last_time stay as they were, so the next anchor is compared with the last
        // good one.
        shared.anchor_valid.store(0);
        shared.publication.store(c + 2);
        return fail(Code::AnchorInvalid);
    }
    // Repeating a frame is allowed. After a good anchor at 512, frames 512 and 768 pass, while 256
    // is refused and 512 remains the reference.
    const bool valid = frame >= last_frame || !has_previous;
    shared.anchor_valid.store(valid ? 1 : 0);
    if (!valid) {
        shared.publication.store(c + 2);
        return fail(Code::AnchorInvalid);
    }
    shared.anchor_frame.store(frame);
    shared.anchor_block_frames.store(block_frames);
    shared.anchor_time.store(*t);
    shared.host_time.store(h.value_or(0));
    // Presence needs its own flag because 0 is also a real time, namely the epoch itself.
    shared.host_time_present.store(h.has_value() ? 1 : 0);
    has_previous = true;
    last_frame = frame;
    last_time = *t;
    // This must be the last store: once the counter is even, observers accept whatever the fields
    // hold.
    shared.publication.store(c + 2);
    return {};
}

// Changes one flag but still uses a full counter window, so a copy that had already read the old
// flag is thrown away. If no anchor was ever published, observers now get AnchorInvalid rather
// than NoAnchor, as the counter is no longer 0.
std::expected<void, FrameClockError> FrameClockPublisher::invalidate() noexcept {
    if (block == nullptr) {
        return fail(Code::Disconnected);
    }
    const uint64_t c = counter;
    if (c > COUNTER_LIMIT) {
        block->counter_exhausted.store(1);
        return fail(Code::CounterExhausted);
    }
    counter = c + 2;
    block->publication.store(c + 1);
    block->anchor_valid.store(0);
    block->publication.store(c + 2);
    return {};
}

void FrameClockPublisher::disconnect() noexcept {
    if (block != nullptr) {
        // The flag is set while the pointer is still held. Observers keep the block alive through
        // their own pointers, and a second call finds null and does nothing.
        block->disconnected.store(1);
        block.reset();
    }
}

FrameClockObserver::FrameClockObserver(
    std::shared_ptr<const detail::FrameClockBlock> block) noexcept
    : block(std::move(block)) {}

// Reports the two lasting conditions first, then makes up to the given number of tries without
// pausing between them. With 0 attempts it gives SnapshotChanged at once.
std::expected<FrameClockSnapshot, FrameClockError>
FrameClockObserver::snapshot(uint32_t attempts) const noexcept {
    if (block == nullptr || block->disconnected.load() != 0) {
        return fail(Code::Disconnected);
    }
    if (block->counter_exhausted.load() != 0) {
        return fail(Code::CounterExhausted);
    }
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        const uint64_t before = block->publication.load();
        if (before % 2 != 0) {
            continue;
        }
        FrameClockSnapshot copy;
        // Read inside the window like the other fields, but judged only after the counter check,
        // since it could belong to a different write.
        const bool valid = block->anchor_valid.load() != 0;
        copy.anchor_frame = block->anchor_frame.load();
        copy.anchor_block_frames = block->anchor_block_frames.load();
        copy.anchor_time = block->anchor_time.load();
        copy.host_time = block->host_time.load();
        copy.host_time_present = block->host_time_present.load() != 0;
        if (block->publication.load() != before) {
            continue;
        }
        if (!valid) {
            // An unchanged 0 means that no write has happened; any other even value means that the
            // latest one left the anchor invalid.
            return fail(before == 0 ? Code::NoAnchor : Code::AnchorInvalid);
        }
        copy.publication = before;
        copy.sample_rate = block->sample_rate;
        return copy;
    }
    return fail(Code::SnapshotChanged);
}

// The getters below have no way to return an error, so an observer created without a block must
// not call them. They do not look at the disconnected flag and still answer after the publisher
// has gone.
const detail::FrameClockBlock& FrameClockObserver::live() const noexcept {
    base_core::check(block != nullptr, "live frame clock end");
    return *block;
}

Clock::time_point FrameClockObserver::epoch() const noexcept {
    return live().epoch;
}
FrameClockBounds FrameClockObserver::bounds() const noexcept {
    return live().bounds;
}
uint32_t FrameClockObserver::sample_rate() const noexcept {
    return live().sample_rate;
}

} // namespace pcm_core::clock
