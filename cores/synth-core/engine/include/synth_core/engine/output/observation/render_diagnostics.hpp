#pragma once

#include "synth_core/voices/engine/render/outcome.hpp"

#include "sync_core/channel/spsc/ring.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

// The render diagnostics stream: a numbered copy of the result of every render call that
// rendered something, for the application to read.
namespace synth_core::output::observation {

inline constexpr uint64_t MAX_DIAGNOSTICS_CAPACITY = 64;
inline constexpr uint64_t LAST_DIAGNOSTICS_SEQUENCE = 9223372036854775806u; // 2^63 - 2

// One render call: what it did, its sequence number, and the call's frame position and
// frame count.
struct DiagnosticsRecord {
    static constexpr uint8_t COMPLETE = 0;
    static constexpr uint8_t STOPPED_EARLY = 1;
    static constexpr uint8_t NOTHING_RENDERED = 2;
    static constexpr uint8_t EMPTY = 3; // an empty ring slot

    uint8_t kind = EMPTY;
    engine::render::RenderOutcome outcome;
    uint64_t sequence = 0;
    uint64_t frame_position = 0;
    uint64_t frame_count = 0;

    // The record of a call of `frames` frames at `position` that ended with `outcome`.
    static DiagnosticsRecord of(const engine::render::RenderOutcome& outcome, uint64_t position,
                                uint64_t frames) noexcept;
    bool operator==(const DiagnosticsRecord&) const = default;
};

// Published by the real-time side only.
struct DiagnosticsCounters {
    static constexpr uint64_t EXHAUSTED = UINT64_MAX;

    // Odd 2s + 1 once record s has been made (stored or dropped), even 2s when a later call
    // made none; all ones once exhausted, one less when an exhausted stream made none.
    std::atomic<uint64_t> status{0};
    std::atomic<uint64_t> records_dropped{0};
};

struct DiagnosticsBlock {
    DiagnosticsBlock(uint64_t capacity, std::shared_ptr<DiagnosticsCounters> counter_block)
        : ring(capacity), requested(capacity), counters(std::move(counter_block)) {}

    sync_core::channel::spsc::RingBlock<DiagnosticsRecord> ring;
    const uint64_t requested; // never more unread records than this
    std::shared_ptr<DiagnosticsCounters> counters;
};

struct RenderDiagnosticsError {
    std::string_view message() const noexcept {
        return "render diagnostics require a capacity in 1..=64";
    }
    bool operator==(const RenderDiagnosticsError&) const = default;
};

// The application's end.
class RenderDiagnosticsReader {
public:
    explicit RenderDiagnosticsReader(std::shared_ptr<DiagnosticsBlock> block) noexcept
        : block_(std::move(block)) {}

    std::optional<DiagnosticsRecord> pop() noexcept { return block_->ring.pop(); }
    const std::shared_ptr<DiagnosticsCounters>& counters() const noexcept {
        return block_->counters;
    }
    uint64_t capacity() const noexcept { return block_->ring.capacity; }

private:
    std::shared_ptr<DiagnosticsBlock> block_;
};

// The real-time end.
class RenderDiagnostics {
public:
    // A capacity of 1..=64 records; the ring rounds it up to a power of two.
    static std::expected<std::pair<RenderDiagnostics, RenderDiagnosticsReader>,
                         RenderDiagnosticsError>
    create(uint64_t capacity);

    // One render call's record; a call that rendered nothing is not stored. Never waits,
    // allocates or frees.
    void publish(uint64_t frame_position, uint64_t frame_count,
                 const DiagnosticsRecord& record) noexcept;

private:
    explicit RenderDiagnostics(std::shared_ptr<DiagnosticsBlock> block) noexcept
        : block_(std::move(block)) {}
    void count_drop() noexcept;

    std::shared_ptr<DiagnosticsBlock> block_;
    uint64_t sequence_ = 0;
    uint64_t dropped_ = 0;
    uint8_t exhausted_ = 0;
};

} // namespace synth_core::output::observation
