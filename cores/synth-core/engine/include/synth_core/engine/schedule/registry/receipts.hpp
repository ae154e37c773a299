#pragma once

#include <atomic>
#include <cstdint>
#include <span>

// Receipts: per scheduled event, where the sender learns the frame at which the event was
// applied or that it was dropped. A receipt is open while its completed ticket is below its
// ticket; settling raises the completed ticket by compare-and-swap, never lowering it.
namespace synth_core::schedule {

inline constexpr uint16_t NO_EPOCH_INDEX = 256;

struct ScheduleReceipt {
    static constexpr uint8_t APPLIED = 1;
    static constexpr uint8_t DROPPED = 2;

    std::atomic<uint64_t> ticket{0};
    std::atomic<uint64_t> completed{0};
    std::atomic<uint64_t> applied_frame{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> epoch{0};
    std::atomic<uint16_t> epoch_index{NO_EPOCH_INDEX};
    std::atomic<uint8_t> state{0};

    bool open() const noexcept {
        return completed.load(std::memory_order_acquire) < ticket.load(std::memory_order_relaxed);
    }
};

namespace receipts {

// Settles the receipt of ticket `t` (only when the entry still carries it and is open):
// the applied frame (0 when dropped) and the state, then the completed ticket.
void settle(ScheduleReceipt& receipt, uint64_t ticket, uint64_t applied_frame,
            uint8_t state) noexcept;

} // namespace receipts

struct ReceiptRegistry {
    // Settles as dropped, over min(limit, in use) entries from the rotating cursor, every
    // open receipt of an older generation or of an older epoch of its track.
    static void sweep(std::span<ScheduleReceipt> entries, uint64_t in_use, uint64_t& cursor,
                      uint64_t generation, std::span<const uint64_t> epochs,
                      uint64_t limit) noexcept;
};

} // namespace synth_core::schedule
