#pragma once

#include "synth_core/engine/schedule/pending/pending_heap.hpp"
#include "synth_core/engine/schedule/registry/receipts.hpp"

#include "sync_core/channel/engine_command.hpp"
#include "sync_core/channel/spsc/ring.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The schedule queue: future-dated engine commands from a control thread, kept ordered in the
// engine until their block, with a queue generation and per-track epochs that cancel many
// pending events at once.
namespace synth_core::schedule {

using sync_core::channel::TimedEngineCommand;

inline constexpr uint64_t BLOCK_EVENTS = 256;

// Written by the consumer after every block.
struct ScheduleStats {
    std::atomic<uint64_t> current_frame{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> committed{0};
    std::atomic<uint64_t> late{0};
    std::atomic<uint64_t> dropped{0};
};

// The block both ends share.
struct ScheduleShared {
    explicit ScheduleShared(uint64_t capacity);

    sync_core::channel::spsc::RingBlock<PendingEvent> ring;
    std::array<std::atomic<uint64_t>, EPOCH_INDEXES> epochs{};
    std::vector<ScheduleReceipt> receipts; // one per ring slot
    std::atomic<uint64_t> receipts_in_use{0};
    std::shared_ptr<ScheduleStats> stats;
    // Events in the ring or the heap that have neither been applied nor dropped.
    std::atomic<uint64_t> pending_count{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> epoch_count{0};
    std::atomic<uint8_t> closed{0};
};

// The sending end: what tests and tools need of it. No part of the program sends scheduled
// events yet.
class ScheduleProducer {
public:
    explicit ScheduleProducer(std::shared_ptr<ScheduleShared> shared) noexcept
        : shared_(std::move(shared)) {}

    // Sends one event, raising the pending count; refused (false) when the ring is full or
    // busy, or when as many events as the queue holds are already pending.
    bool push(const PendingEvent& event) noexcept;
    void set_generation(uint64_t generation) noexcept;
    void set_epoch(uint8_t index, uint64_t epoch) noexcept;
    void set_epoch_count(uint64_t count) noexcept;
    // Opens the next receipt (ticket, generation, epoch and its index, 256 for none); gives
    // its index, or none when every receipt is in use.
    std::optional<uint16_t> issue_receipt(uint64_t ticket, uint64_t generation, uint64_t epoch,
                                          uint16_t epoch_index) noexcept;

    const ScheduleReceipt& receipt(uint16_t index) const noexcept {
        return shared_->receipts[index];
    }
    uint64_t pending_count() const noexcept {
        return shared_->pending_count.load(std::memory_order_acquire);
    }
    const ScheduleStats& stats() const noexcept { return *shared_->stats; }
    bool closed() const noexcept { return shared_->closed.load(std::memory_order_acquire) != 0; }
    uint64_t capacity() const noexcept { return shared_->ring.capacity; }
    // A second handle on the block both ends share.
    std::shared_ptr<const ScheduleShared> shared_block() const noexcept { return shared_; }

private:
    std::shared_ptr<ScheduleShared> shared_;
};

// The engine's end: the heap, the stash of one event that may not enter it yet, and the
// fixed block arrays. Closes the queue when dropped.
class ScheduleConsumer {
public:
    explicit ScheduleConsumer(std::shared_ptr<ScheduleShared> shared);
    ScheduleConsumer(ScheduleConsumer&&) noexcept = default;
    ScheduleConsumer& operator=(ScheduleConsumer&&) noexcept = delete;
    ~ScheduleConsumer();

    // Moves events from the ring into the heap for queue generation `generation`: a new
    // generation first discards the heap; stale events are dropped (their receipts settled),
    // events of a later generation or epoch wait in the stash and block those behind them.
    // Takes at most 256 events.
    void receive(uint64_t generation) noexcept;
    // Removes stale epoch-bound members of the heap (at most 256 steps).
    void sweep_stale_epochs() noexcept;
    // Drops one event that leaves without being applied.
    void drop(const PendingEvent& event) noexcept;
    // Publishes the statistics.
    void publish_stats() noexcept;

    uint64_t queue_generation() const noexcept {
        return shared_->generation.load(std::memory_order_acquire);
    }
    uint64_t epoch_count() const noexcept {
        return shared_->epoch_count.load(std::memory_order_acquire);
    }
    ScheduleShared& shared() noexcept { return *shared_; }

    std::optional<uint64_t> last_received;
    std::optional<PendingEvent> stash;
    PendingHeap heap;
    std::vector<TimedEngineCommand> block_commands; // BLOCK_EVENTS slots
    std::vector<PendingEvent> block_events;         // BLOCK_EVENTS slots
    std::array<uint8_t, BLOCK_EVENTS> program_event{};
    std::array<uint64_t, EPOCH_INDEXES> epoch_copy{};
    uint64_t receipt_cursor = 0;
    uint64_t heap_cursor = 0;
    uint64_t current_frame = 0; // frames rendered since the engine started
    uint64_t generation = 0;
    uint64_t committed = 0;
    uint64_t late = 0;
    uint64_t dropped = 0;

private:
    std::shared_ptr<ScheduleShared> shared_;
};

struct ScheduleQueue {
    // Both ends for a requested capacity, clamped like the engine command ring (0 gives
    // 1024, at most 16384) and rounded up to a power of two.
    static std::pair<ScheduleProducer, ScheduleConsumer> with_capacity(uint64_t requested);
};

} // namespace synth_core::schedule
