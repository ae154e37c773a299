/*
 * Plays audio that a background thread rendered ahead of time. start_render_ahead spawns the
 * thread and waits until it signals that its lead is filled, then hands back a worker that owns
 * the thread. Each read publishes a clock anchor, then drains ring entries into the output by
 * absolute frame number, leaving silence where a frame is missing. The consumer position stored
 * after a read is what the producing loop paces itself against. Stopping sets a flag, joins the
 * thread and only then reads its result.
 */
#include "pcm_core/render_ahead/consumer/submission.hpp"

#include "base_core/arith.hpp"
#include "base_core/thread_name.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pcm_core::render_ahead {

void RenderAheadConsumer::read(std::span<float> left, std::span<float> right) noexcept {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    RenderAheadShared& shared = *shared_;
    const uint64_t m = std::min(left.size(), right.size());
    // Caps the entries examined in one call, so a long run of late entries cannot keep the caller
    // here while the producer refills the ring.
    const uint64_t bound = base_core::saturating_add(m, shared.ring.capacity);
    uint64_t examined = 0;
    uint64_t served = 0;
    uint64_t late = 0;
    uint64_t e = next_expected_;
    uint64_t c = 0;
    while (c < m) {
        if (staged_index_ == staged_count_) {
            const uint64_t limit = std::min(STAGING_ENTRIES, bound - examined);
            const uint64_t taken = limit == 0 ? 0 : shared.ring.pop_batch(staging_, limit);
            staged_index_ = 0;
            staged_count_ = taken;
            if (taken == 0) {
                break; // busy, empty, or the bound is reached: the rest stays silent
            }
        }
        const RenderAheadEntry& entry = staging_[staged_index_];
        // A frame below the expected one has had its time slot pass, so it is counted and dropped
        // without using up an output position.
        if (entry.frame < e) {
            ++late;
            ++staged_index_;
            ++examined;
        } else if (entry.frame == e) {
            left[c] = entry.left;
            right[c] = entry.right;
            e = base_core::saturating_add(e, uint64_t{1});
            ++c;
            ++served;
            ++staged_index_;
            ++examined;
        } else {
            // Frames are missing before this entry. With e = 100, entry frame 103 and 8 slots
            // left, three slots stay silent and the entry then matches. If the gap fills the
            // block, the entry stays staged for the next read.
            const uint64_t gap = std::min(m - c, entry.frame - e);
            e += gap;
            c += gap;
        }
    }
    // Time moves on by the whole block even when the ring ran dry; frames that arrive for the
    // skipped span are then late.
    e = base_core::saturating_add(e, m - c);
    // Gaps count as well as a dry ring: 200 served of 256 adds 56 frames and one block.
    if (served < m) {
        shared.underrun_frames.fetch_add(m - served, std::memory_order_relaxed);
        shared.underrun_blocks.fetch_add(1, std::memory_order_relaxed);
    }
    if (late != 0) {
        shared.late_frames.fetch_add(late, std::memory_order_relaxed);
    }
    shared.consumer_frame.store(e, std::memory_order_relaxed);
    next_expected_ = e;
}

RenderAheadWorker::RenderAheadWorker(std::shared_ptr<RenderAheadShared> shared,
                                     std::optional<clock::FrameClockPublisher> publisher,
                                     std::optional<clock::Clock::time_point> pending_host_time,
                                     std::thread thread,
                                     std::shared_ptr<LoopResult> result) noexcept
    : shared_(shared), publisher_(std::move(publisher)), pending_host_time_(pending_host_time),
      consumer_(std::move(shared)), thread_(std::move(thread)), result_(std::move(result)) {}

RenderAheadWorker::~RenderAheadWorker() {
    shutdown();
    if (publisher_.has_value()) {
        publisher_->disconnect();
    }
}

void RenderAheadWorker::read(std::span<float> left, std::span<float> right) noexcept {
    // The exchange empties the stored host time, so it goes out with the first anchor only. The
    // anchor must precede consumer_.read, which moves the expected frame past this block.
    const std::optional<clock::Clock::time_point> host = std::exchange(pending_host_time_, {});
    if (publisher_.has_value()) {
        (void)publisher_->publish_anchor(consumer_.next_expected_frame(),
                                         std::min(left.size(), right.size()), clock::Clock::now(),
                                         host);
    }
    consumer_.read(left, right);
}

void RenderAheadWorker::shutdown() noexcept {
    (void)stop_and_join();
}

// The join must come before the dereference, because the thread writes the result as its last
// step. The joinable check lets the destructor call this again after an explicit stop.
LoopResult RenderAheadWorker::stop_and_join() noexcept {
    shared_->request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    return *result_;
}

namespace {

// The body of the "audio-render-ahead" thread. The source dies on this thread.
void run_worker(std::unique_ptr<ChunkSource> source, std::shared_ptr<RenderAheadShared> shared,
                std::shared_ptr<ReadySignal> ready, uint64_t block_frames, uint64_t ahead_blocks,
                std::shared_ptr<LoopResult> result) noexcept {
    base_core::set_current_thread_name(THREAD_NAME);
    LoopResult outcome;
    // This function is noexcept, so an exception escaping from the source would end the process;
    // it becomes a Panicked result instead.
    try {
        outcome = source_loop::run(*source, *shared, *ready, block_frames, ahead_blocks);
    } catch (...) {
        outcome = std::unexpected(RenderAheadError{RenderAheadError::Code::Panicked});
    }
    shared->worker_state.store(outcome.has_value() ? worker_state::STOPPED : worker_state::FAILED,
                               std::memory_order_relaxed);
    // Wakes a starter still waiting when the loop ended before it was ready; after a send this
    // changes nothing. The result is not yet written here, so a woken starter has to join first.
    ready->close();
    source->observe(shared->stats());
    source.reset();
    *result = std::move(outcome);
}

} // namespace

std::expected<std::unique_ptr<RenderAheadWorker>, RenderAheadError>
start_render_ahead(std::unique_ptr<ChunkSource> source, const RenderAheadConfig& config,
                   std::optional<clock::FrameClockPublisher> publisher,
                   std::optional<clock::Clock::time_point> pending_host_time,
                   std::chrono::nanoseconds ready_wait) {
    // Each failed start disconnects the publisher, so clock observers get an error rather than
    // wait for anchors.
    auto fail = [&](RenderAheadError error) {
        if (publisher.has_value()) {
            publisher->disconnect();
        }
        return std::unexpected(std::move(error));
    };
    const uint64_t block_frames = config.block_frames;
    const uint64_t ahead_blocks = config.ahead_blocks;
    if (block_frames < 1 || block_frames > MAX_BLOCK_FRAMES || ahead_blocks < MIN_AHEAD_BLOCKS ||
        ahead_blocks > MAX_AHEAD_BLOCKS) {
        return fail(RenderAheadError{RenderAheadError::Code::Limits});
    }
    // The ring capacity equals the lead the loop aims for: 256 frames times 4 blocks gives 1024
    // entries.
    auto shared = std::make_shared<RenderAheadShared>(block_frames * ahead_blocks);
    auto ready = std::make_shared<ReadySignal>();
    auto result = std::make_shared<LoopResult>();
    std::thread thread;
    try {
        thread = std::thread(run_worker, std::move(source), shared, ready, block_frames,
                             ahead_blocks, result);
    } catch (const std::system_error& error) {
        return fail(RenderAheadError::spawn(error.what()));
    }
    switch (ready->wait_for(ready_wait)) {
    case ReadySignal::Outcome::Ready:
        return std::make_unique<RenderAheadWorker>(std::move(shared), std::move(publisher),
                                                   pending_host_time, std::move(thread),
                                                   std::move(result));
    // Joining could block for as long as the source keeps rendering, so the thread is let go. It
    // owns the source and holds its own shared pointers, so it can outlive this call.
    case ReadySignal::Outcome::TimedOut:
        shared->request_stop();
        thread.detach();
        return fail(RenderAheadError{RenderAheadError::Code::ReadyTimeout});
    case ReadySignal::Outcome::Closed:
        break;
    }
    shared->request_stop();
    thread.join();
    if (result->has_value()) {
        return fail(RenderAheadError{RenderAheadError::Code::StoppedEarly});
    }
    return fail(result->error());
}

} // namespace pcm_core::render_ahead
