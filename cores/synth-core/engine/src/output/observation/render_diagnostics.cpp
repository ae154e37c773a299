/*
 * Publishes one diagnostics record per rendered block to a reader, together with a status word and
 * a drop count that stay readable when the ring is full. RenderDiagnostics::create builds the
 * shared block for both ends, DiagnosticsRecord::of classifies a render outcome, and publish
 * numbers and queues it.
 */
#include "synth_core/engine/output/observation/render_diagnostics.hpp"

namespace synth_core::output::observation {

DiagnosticsRecord DiagnosticsRecord::of(const engine::render::RenderOutcome& outcome,
                                        uint64_t position, uint64_t frames) noexcept {
    DiagnosticsRecord record;
    // Completeness is tested first, so a complete outcome with zero completed frames still counts
    // as COMPLETE.
    record.kind = outcome.complete()              ? COMPLETE
                  : outcome.completed_frames == 0 ? NOTHING_RENDERED
                                                  : STOPPED_EARLY;
    record.outcome = outcome;
    record.frame_position = position;
    record.frame_count = frames;
    return record;
}

std::expected<std::pair<RenderDiagnostics, RenderDiagnosticsReader>, RenderDiagnosticsError>
RenderDiagnostics::create(uint64_t capacity) {
    if (capacity < 1 || capacity > MAX_DIAGNOSTICS_CAPACITY) {
        return std::unexpected(RenderDiagnosticsError{});
    }
    auto block =
        std::make_shared<DiagnosticsBlock>(capacity, std::make_shared<DiagnosticsCounters>());
    RenderDiagnosticsReader reader(block);
    return std::pair<RenderDiagnostics, RenderDiagnosticsReader>{
        RenderDiagnostics(std::move(block)), std::move(reader)};
}

void RenderDiagnostics::count_drop() noexcept {
    DiagnosticsCounters& counters = *block_->counters;
    // The count stops at its maximum instead of wrapping, and exhausted_ then makes publish report
    // EXHAUSTED.
    if (dropped_ == UINT64_MAX) {
        exhausted_ = 1;
        return;
    }
    ++dropped_;
    counters.records_dropped.store(dropped_, std::memory_order_relaxed);
}

void RenderDiagnostics::publish(uint64_t frame_position, uint64_t frame_count,
                                const DiagnosticsRecord& record) noexcept {
    DiagnosticsBlock& block = *block_;
    DiagnosticsCounters& counters = *block.counters;
    // A block that rendered nothing uses no sequence number and no ring slot; it only changes the
    // status word.
    if (record.kind == DiagnosticsRecord::NOTHING_RENDERED) {
        if (frame_count != 0 && frame_count == record.frame_count) {
            counters.status.store(exhausted_ != 0 ? DiagnosticsCounters::EXHAUSTED - 1
                                                  : 2 * sequence_,
                                  std::memory_order_relaxed);
        }
        return;
    }
    if (exhausted_ != 0 || sequence_ >= LAST_DIAGNOSTICS_SEQUENCE) {
        exhausted_ = 1;
        if (dropped_ != UINT64_MAX) {
            ++dropped_;
        }
        counters.records_dropped.store(dropped_, std::memory_order_relaxed);
        counters.status.store(DiagnosticsCounters::EXHAUSTED, std::memory_order_relaxed);
        return;
    }
    // The number is used up even if the record is then dropped, so a loss shows as a gap in the
    // stored sequences.
    const uint64_t s = ++sequence_;
    DiagnosticsRecord stored = record;
    stored.sequence = s;
    stored.frame_position = frame_position;
    stored.frame_count = frame_count;
    // The held() test keeps the queue to the requested size even if the ring has more slots.
    const bool stored_ok = block.ring.held() < block.requested && block.ring.push(stored);
    if (!stored_ok) {
        count_drop();
    }
    // The low bit tells a recorded block from an empty one: record 3 stores 7, and a following
    // block that rendered nothing stores 6.
    counters.status.store(exhausted_ != 0 ? DiagnosticsCounters::EXHAUSTED : 2 * s + 1,
                          std::memory_order_relaxed);
}

} // namespace synth_core::output::observation
