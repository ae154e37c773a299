#pragma once

#include "pcm_core/clock/frame_clock.hpp"
#include "pcm_core/render_ahead/production/source_loop.hpp"
#include "pcm_core/render_ahead/shared.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

// The device callback's side of rendering ahead: the frame-exact read out of the entry
// ring, and the worker that owns the "audio-render-ahead" thread.
namespace pcm_core::render_ahead {

inline constexpr std::string_view THREAD_NAME = "audio-render-ahead";
inline constexpr std::chrono::seconds DEFAULT_READY_WAIT{5};
inline constexpr uint64_t STAGING_ENTRIES = 256;

// The consumer end: entries copied out of the ring under one lock acquisition at a time.
class RenderAheadConsumer {
public:
    explicit RenderAheadConsumer(std::shared_ptr<RenderAheadShared> shared) noexcept
        : shared_(std::move(shared)) {}

    // Serves frames next expected .. + min(left, right) into both buffers (zeroed first):
    // exact frames where their entries are there, silence (counted as underrun) where not;
    // entries for frames already passed are skipped and counted late. The expected frame
    // always moves by exactly min(left, right).
    void read(std::span<float> left, std::span<float> right) noexcept;

    uint64_t next_expected_frame() const noexcept { return next_expected_; }
    RenderAheadShared& shared() const noexcept { return *shared_; }

private:
    std::shared_ptr<RenderAheadShared> shared_;
    std::array<RenderAheadEntry, STAGING_ENTRIES> staging_{};
    uint64_t staged_index_ = 0;
    uint64_t staged_count_ = 0;
    uint64_t next_expected_ = 0;
};

// The callback side of an output that renders ahead.
class RenderAheadWorker {
public:
    RenderAheadWorker(const RenderAheadWorker&) = delete;
    RenderAheadWorker& operator=(const RenderAheadWorker&) = delete;
    // Stops and joins a thread still running; disconnects the frame clock.
    ~RenderAheadWorker();

    // One device chunk: anchors the frame clock at the next expected frame (with the pending
    // host time, taken and cleared), then reads. Never blocks or allocates.
    void read(std::span<float> left, std::span<float> right) noexcept;
    // The device's playback instant of the next chunk's first frame, when it reports one.
    void set_pending_host_time(std::optional<clock::Clock::time_point> instant) noexcept {
        pending_host_time_ = instant;
    }

    // Sets the stop flag, joins the thread and discards its result.
    void shutdown() noexcept;
    // Sets the stop flag, joins the thread and gives its result (stopped, or the error).
    LoopResult stop_and_join() noexcept;

    RenderAheadStats stats() const noexcept { return consumer_.shared().stats(); }
    const std::shared_ptr<RenderAheadShared>& shared() const noexcept { return shared_; }

    // A started worker: its shared block, the frame clock it anchors, the thread and the
    // slot where the thread leaves its result.
    RenderAheadWorker(std::shared_ptr<RenderAheadShared> shared,
                      std::optional<clock::FrameClockPublisher> publisher,
                      std::optional<clock::Clock::time_point> pending_host_time, std::thread thread,
                      std::shared_ptr<LoopResult> result) noexcept;

private:
    std::shared_ptr<RenderAheadShared> shared_;
    std::optional<clock::FrameClockPublisher> publisher_;
    std::optional<clock::Clock::time_point> pending_host_time_;
    RenderAheadConsumer consumer_;
    std::thread thread_;
    std::shared_ptr<LoopResult> result_;
};

// Starts the "audio-render-ahead" thread over `source` (moved to it) and waits up to
// `ready_wait` for its initial lead. On any failure the frame clock publisher is
// disconnected, the thread (if any) is told to stop, and the error is returned: Limits for a
// bad configuration, Spawn, ReadyTimeout (the thread is left to stop by itself),
// StoppedEarly, Panicked, or the loop's own error. The configuration's mode is not read.
std::expected<std::unique_ptr<RenderAheadWorker>, RenderAheadError>
start_render_ahead(std::unique_ptr<ChunkSource> source, const RenderAheadConfig& config,
                   std::optional<clock::FrameClockPublisher> publisher,
                   std::optional<clock::Clock::time_point> pending_host_time,
                   std::chrono::nanoseconds ready_wait = DEFAULT_READY_WAIT);

} // namespace pcm_core::render_ahead
