/*
 * Closes schedule receipts, each at most once per ticket. One function settles a given ticket with
 * its outcome, and the sweep walks the receipts a few at a time and settles as dropped those whose
 * generation or epoch has passed. The sweep's cursor belongs to the caller and carries the
 * position between calls.
 */
#include "synth_core/engine/schedule/registry/receipts.hpp"

#include "base_core/check.hpp"

#include <algorithm>

namespace synth_core::schedule {

void receipts::settle(ScheduleReceipt& receipt, uint64_t ticket, uint64_t applied_frame,
                      uint8_t state) noexcept {
    // A receipt that now carries another ticket, or has already completed this one, keeps its
    // recorded outcome.
    if (receipt.ticket.load(std::memory_order_relaxed) != ticket ||
        receipt.completed.load(std::memory_order_relaxed) >= ticket) {
        return;
    }
    receipt.applied_frame.store(applied_frame, std::memory_order_relaxed);
    receipt.state.store(state, std::memory_order_relaxed);
    uint64_t completed = receipt.completed.load(std::memory_order_relaxed);
    // Completion is stored last with release order, so a reader that acquires it also sees the
    // frame and state above. The exchange only ever raises the value, and a failed attempt reloads
    // it.
    while (completed < ticket &&
           !receipt.completed.compare_exchange_weak(completed, ticket, std::memory_order_release,
                                                    std::memory_order_relaxed)) {
    }
}

void ReceiptRegistry::sweep(std::span<ScheduleReceipt> entries, uint64_t in_use, uint64_t& cursor,
                            uint64_t generation, std::span<const uint64_t> epochs,
                            uint64_t limit) noexcept {
    if (in_use == 0) {
        return;
    }
    base_core::check(in_use <= entries.size(), "receipt index within the receipts");
    const uint64_t steps = std::min(limit, in_use);
    for (uint64_t step = 0; step < steps; ++step) {
        // Wraps around the entries in use: with 5 in use, a limit of 2 and the cursor at 4, this
        // visits 4 and 0 and leaves the cursor at 1.
        const uint64_t i = cursor % in_use;
        cursor = i + 1;
        ScheduleReceipt& receipt = entries[i];
        if (!receipt.open()) {
            continue;
        }
        const uint16_t index = receipt.epoch_index.load(std::memory_order_relaxed);
        base_core::check(index <= NO_EPOCH_INDEX, "receipt epoch index within the epochs");
        const bool current_generation =
            receipt.generation.load(std::memory_order_relaxed) >= generation;
        const bool current_epoch = index == NO_EPOCH_INDEX ||
                                   receipt.epoch.load(std::memory_order_relaxed) >= epochs[index];
        if (current_generation && current_epoch) {
            continue;
        }
        receipts::settle(receipt, receipt.ticket.load(std::memory_order_relaxed), 0,
                         ScheduleReceipt::DROPPED);
    }
}

} // namespace synth_core::schedule
