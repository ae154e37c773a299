/*
 * Renders audio in chunks and keeps a fixed lead over the consumer's position. Each round compares
 * the next frame to produce with consumer position plus lead, then either sleeps or renders what
 * is missing and pushes it to the ring. The first time the lead is full, the ready signal is sent,
 * which releases the thread waiting in wait_for. The loop ends on a stop request, an exhausted
 * frame counter or a source that misreports or refuses.
 */
#include "pcm_core/render_ahead/production/source_loop.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <thread>
#include <vector>

namespace pcm_core::render_ahead {

void ReadySignal::send() noexcept {
    {
        std::lock_guard lock(mutex_);
        // The first outcome sticks: a close after a send leaves the state at ready, and the
        // reverse holds too.
        if (state_ == 0) {
            state_ = 1;
        }
    }
    changed_.notify_all();
}

void ReadySignal::close() noexcept {
    {
        std::lock_guard lock(mutex_);
        if (state_ == 0) {
            state_ = 2;
        }
    }
    changed_.notify_all();
}

ReadySignal::Outcome ReadySignal::wait_for(std::chrono::nanoseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate covers a signal sent before the wait began as well as spurious wakeups.
    if (!changed_.wait_for(lock, wait, [this] { return state_ != 0; })) {
        return Outcome::TimedOut;
    }
    return state_ == 1 ? Outcome::Ready : Outcome::Closed;
}

namespace source_loop {

namespace {

constexpr uint64_t MAX_FRAME = std::numeric_limits<uint64_t>::max();

std::unexpected<RenderAheadError> fail(RenderAheadError::Code code) {
    return std::unexpected(RenderAheadError{code});
}

uint64_t micros_since(std::chrono::steady_clock::time_point start) noexcept {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return micros < 0 ? 0 : static_cast<uint64_t>(micros);
}

// Publishes entries[0..r) of the chunk that starts at frame `o`, never writing a frame the
// consumer has already passed; pauses while the ring is busy or has no room for the rest.
void publish(RenderAheadShared& shared, std::span<const RenderAheadEntry> entries, uint64_t o) {
    const uint64_t r = entries.size();
    uint64_t handled = 0;
    while (shared.stop.load(std::memory_order_relaxed) == 0) {
        const uint64_t consumer = shared.consumer_frame.load(std::memory_order_relaxed);
        // With o = 1000, r = 256 and the consumer at 1100, the first 100 entries are skipped. The
        // position is reloaded on each retry, since the consumer moves on during the pause.
        const uint64_t skip = std::min(r, consumer > o ? consumer - o : uint64_t{0});
        // Only the newly passed entries are added, so a retry does not count the same late frame
        // twice.
        if (skip > handled) {
            shared.late_frames.fetch_add(skip - handled, std::memory_order_relaxed);
            handled = skip;
        }
        if (handled == r || shared.ring.push_all(entries.subspan(handled))) {
            return;
        }
        std::this_thread::sleep_for(PAUSE);
    }
}

} // namespace

LoopResult run(ChunkSource& source, RenderAheadShared& shared, ReadySignal& ready,
               uint64_t block_frames, uint64_t ahead_blocks) {
    const uint64_t lead = base_core::saturating_mul(block_frames, ahead_blocks);
    std::vector<float> left(block_frames);
    std::vector<float> right(block_frames);
    std::vector<RenderAheadEntry> entries(block_frames);
    uint64_t o = 0;
    bool sent = false;
    while (true) {
        if (shared.stop.load(std::memory_order_relaxed) != 0) {
            return {};
        }
        if (o == MAX_FRAME) {
            return fail(RenderAheadError::Code::ClockExhausted);
        }
        const uint64_t target =
            base_core::saturating_add(shared.consumer_frame.load(std::memory_order_relaxed), lead);
        if (o >= target) {
            if (!sent) {
                shared.worker_state.store(worker_state::PREPARED, std::memory_order_relaxed);
                ready.send();
                sent = true;
            }
            std::this_thread::sleep_for(PAUSE);
            continue;
        }
        // The last chunk may be short: if the consumer moved 100 frames since the lead was full, n
        // is 100 even with 256-frame blocks.
        const uint64_t n = std::min(block_frames, target - o);
        uint64_t end = 0;
        if (__builtin_add_overflow(o, n, &end)) {
            return fail(RenderAheadError::Code::ClockExhausted);
        }
        source.observe(shared.stats());
        const auto started = std::chrono::steady_clock::now();
        const ChunkSource::Chunk chunk =
            source.render_chunk(std::span<float>(left).first(n), std::span<float>(right).first(n));
        shared.chunk_render_micros.store(micros_since(started), std::memory_order_relaxed);
        source.observe(shared.stats());
        const uint64_t r = chunk.rendered;
        // This check must precede the copy, which would otherwise take samples beyond the n frames
        // requested and could index past the buffers.
        if (r > n) {
            return std::unexpected(RenderAheadError::overreported(r, n));
        }
        for (uint64_t i = 0; i < r; ++i) {
            entries[i] = RenderAheadEntry{o + i, left[i], right[i]};
        }
        publish(shared, std::span<const RenderAheadEntry>(entries).first(r), o);
        o += r;
        shared.producer_frame.store(o, std::memory_order_relaxed);
        // A short chunk is published before the loop fails: with n = 256 and r = 100, those 100
        // frames still reach the consumer.
        if (r < n || chunk.refused) {
            return fail(RenderAheadError::Code::Refused);
        }
    }
}

} // namespace source_loop

} // namespace pcm_core::render_ahead
