#pragma once

#include "sync_core/channel/spsc/ring.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

// Rendering ahead of the device: a producer thread renders chunks of frames into a ring of
// frame-numbered entries a fixed distance ahead of the device callback, which only copies
// them out. Every entry carries its absolute frame, so late, missing and repeated frames are
// found exactly and never shift the timeline.
namespace pcm_core::render_ahead {

// Mode numbers as the output options carry them.
enum class RenderAheadMode : uint64_t { On = 0, VoiceWorkers = 1, Off = 2 };

inline constexpr uint64_t MAX_BLOCK_FRAMES = 4096;
inline constexpr uint64_t MIN_AHEAD_BLOCKS = 2;
inline constexpr uint64_t MAX_AHEAD_BLOCKS = 16;

struct RenderAheadError {
    enum class Code : uint8_t {
        Limits = 0,         // block frames or ahead blocks out of range
        Spawn = 1,          // the thread could not be created (detail: the system's text)
        ReadyTimeout = 2,   // no initial audio within the ready wait
        StoppedEarly = 3,   // the worker stopped before its initial audio
        Panicked = 4,       // the worker thread ended abnormally
        Refused = 5,        // the source rendered less than asked, or refused
        Overreported = 6,   // the source reported more frames than asked
        ClockExhausted = 7, // the absolute frame counter reached its end
        VoiceWorkers = 8,   // a set-up error: voice workers are an offline choice
    };

    RenderAheadError() = default;
    explicit RenderAheadError(Code kind) : code(kind) {}
    static RenderAheadError overreported(uint64_t completed, uint64_t requested) {
        RenderAheadError error(Code::Overreported);
        error.completed = completed;
        error.requested = requested;
        return error;
    }
    static RenderAheadError spawn(std::string text) {
        RenderAheadError error(Code::Spawn);
        error.detail = std::move(text);
        return error;
    }

    Code code = Code::Limits;
    uint64_t completed = 0; // for Overreported
    uint64_t requested = 0; // for Overreported
    std::string detail;     // for Spawn

    std::string message() const;
    bool operator==(const RenderAheadError&) const = default;
};

struct RenderAheadConfig {
    RenderAheadMode mode = RenderAheadMode::Off;
    uint64_t block_frames = 256; // 1..=4096: the largest chunk rendered at once
    uint64_t ahead_blocks = 4;   // 2..=16: the lead is block frames x ahead blocks

    // Off passes; otherwise the limits (Limits), then the mode (VoiceWorkers).
    std::expected<void, RenderAheadError> validate() const;
};

struct RenderAheadEntry {
    uint64_t frame = 0;
    float left = 0.0f;
    float right = 0.0f;
};

// The worker's states.
namespace worker_state {
inline constexpr uint8_t STARTING = 0;
inline constexpr uint8_t PREPARED = 1; // the initial lead is in the ring
inline constexpr uint8_t STOPPED = 2;
inline constexpr uint8_t FAILED = 3;
} // namespace worker_state

// A snapshot of the shared counters.
struct RenderAheadStats {
    uint64_t producer_frame = 0;
    uint64_t consumer_frame = 0;
    uint64_t underrun_frames = 0;
    uint64_t underrun_blocks = 0;
    uint64_t late_frames = 0;
    uint64_t chunk_render_micros = 0;
    uint8_t worker_state = worker_state::STARTING; // values above 3 read as 3

    bool operator==(const RenderAheadStats&) const = default;
};

// The block the producer thread, the consumer and the owner share: the entry ring (its write
// and read counts are the ring's indices) and the counters, each a relaxed atomic word.
struct RenderAheadShared {
    // A ring of the next power of two of block frames x ahead blocks entries (at least 2).
    explicit RenderAheadShared(uint64_t lead);

    sync_core::channel::spsc::RingBlock<RenderAheadEntry> ring;
    std::atomic<uint64_t> producer_frame{0}; // the next frame the producer renders
    std::atomic<uint64_t> consumer_frame{0}; // the next frame the consumer expects
    std::atomic<uint64_t> underrun_frames{0};
    std::atomic<uint64_t> underrun_blocks{0};
    std::atomic<uint64_t> late_frames{0};
    std::atomic<uint64_t> chunk_render_micros{0};
    std::atomic<uint8_t> worker_state{worker_state::STARTING};
    std::atomic<uint8_t> stop{0};

    // Sets the stop flag only: the producer ends on its own within one chunk or one pause.
    void request_stop() noexcept { stop.store(1, std::memory_order_relaxed); }
    RenderAheadStats stats() const noexcept;
};

// What the producer renders from: n frames into the two buffers at a time.
class ChunkSource {
public:
    struct Chunk {
        uint64_t rendered = 0; // frames rendered from the start of the buffers
        bool refused = false;  // the render reported anything but a complete block
    };

    virtual ~ChunkSource() = default;
    // Renders min(left, right) frames (at most the block frames); never blocks or allocates.
    virtual Chunk render_chunk(std::span<float> left, std::span<float> right) noexcept = 0;
    // Sees the counters before and after every chunk, and once more when the worker ends.
    virtual void observe(const RenderAheadStats&) noexcept {}
};

} // namespace pcm_core::render_ahead
