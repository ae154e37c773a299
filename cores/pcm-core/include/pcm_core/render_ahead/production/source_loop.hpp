#pragma once

#include "pcm_core/render_ahead/shared.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>

// The producer loop of the render-ahead thread.
namespace pcm_core::render_ahead {

// A one-message channel from the producer to its starter: sent once the initial lead is in
// the ring, closed when the producer ends without sending.
class ReadySignal {
public:
    enum class Outcome : uint8_t { Ready, Closed, TimedOut };

    void send() noexcept;
    void close() noexcept;
    // Waits at most `wait` for the message or the close.
    Outcome wait_for(std::chrono::nanoseconds wait);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint8_t state_ = 0; // 0 waiting, 1 sent, 2 closed
};

// The loop's end: stopped by the flag (a value), or one of the loop's errors (codes 5..=7).
using LoopResult = std::expected<void, RenderAheadError>;

namespace source_loop {

// How long the producer pauses when it is ahead, or the ring is busy or full.
inline constexpr std::chrono::microseconds PAUSE{250};

// Keeps at most `block_frames` x `ahead_blocks` rendered frames ahead of the consumer,
// rendering chunks of at most `block_frames` and never writing frames the consumer has
// passed. Sends `ready` once the first full lead is in the ring. Allocates its two chunk
// buffers and its entry list once, before the first chunk.
LoopResult run(ChunkSource& source, RenderAheadShared& shared, ReadySignal& ready,
               uint64_t block_frames, uint64_t ahead_blocks);

} // namespace source_loop

} // namespace pcm_core::render_ahead
