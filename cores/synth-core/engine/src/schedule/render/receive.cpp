/*
 * Carries scheduled events from a producer to the render side over a shared ring, together with
 * the generation, epochs and receipts that decide whether they still count. The producer reserves
 * a pending slot before it pushes, and the slot stays taken through the ring, the stash and the
 * heap until the event is applied or discarded. The consumer pulls a bounded number of events per
 * call, then keeps, drops or holds back each by comparing its generation and epoch with the
 * current ones.
 */
#include "synth_core/engine/schedule/render/receive.hpp"

#include "sync_core/channel/spsc/engine_command_ring.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <span>

namespace synth_core::schedule {

// The receipts take their size from the ring's own capacity, so the ring must be initialised
// before them.
ScheduleShared::ScheduleShared(uint64_t capacity)
    : ring(capacity), receipts(ring.capacity), stats(std::make_shared<ScheduleStats>()) {}

bool ScheduleProducer::push(const PendingEvent& event) noexcept {
    ScheduleShared& shared = *shared_;
    // Reserves first and undoes on refusal. With capacity 4, a previous count of 3 is accepted and
    // 4 is refused. Since this bounds all events in flight, the consumer's heap of the same
    // capacity cannot overflow.
    if (shared.pending_count.fetch_add(1, std::memory_order_acq_rel) >= shared.ring.capacity) {
        shared.pending_count.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    if (!shared.ring.push(event)) {
        shared.pending_count.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

void ScheduleProducer::set_generation(uint64_t generation) noexcept {
    shared_->generation.store(generation, std::memory_order_release);
}

void ScheduleProducer::set_epoch(uint8_t index, uint64_t epoch) noexcept {
    shared_->epochs[index].store(epoch, std::memory_order_release);
}

void ScheduleProducer::set_epoch_count(uint64_t count) noexcept {
    shared_->epoch_count.store(count, std::memory_order_release);
}

std::optional<uint16_t> ScheduleProducer::issue_receipt(uint64_t ticket, uint64_t generation,
                                                        uint64_t epoch,
                                                        uint16_t epoch_index) noexcept {
    ScheduleShared& shared = *shared_;
    const uint64_t in_use = shared.receipts_in_use.load(std::memory_order_relaxed);
    if (in_use >= shared.receipts.size()) {
        return std::nullopt;
    }
    ScheduleReceipt& receipt = shared.receipts[in_use];
    receipt.generation.store(generation, std::memory_order_relaxed);
    receipt.epoch.store(epoch, std::memory_order_relaxed);
    receipt.epoch_index.store(epoch_index, std::memory_order_relaxed);
    receipt.ticket.store(ticket, std::memory_order_relaxed);
    // Publishes the entry only after its fields are filled in, for the consumer's acquiring load.
    // The plain load and add above need a single issuing thread.
    shared.receipts_in_use.store(in_use + 1, std::memory_order_release);
    return static_cast<uint16_t>(in_use);
}

// The heap reads the capacity through the pointer, so it must be initialised before shared_ takes
// that pointer over.
ScheduleConsumer::ScheduleConsumer(std::shared_ptr<ScheduleShared> shared)
    : heap(shared->ring.capacity), block_commands(BLOCK_EVENTS), block_events(BLOCK_EVENTS),
      shared_(std::move(shared)) {}

ScheduleConsumer::~ScheduleConsumer() {
    // A consumer that was moved from holds no shared state and must not mark the queue closed.
    if (shared_ != nullptr) {
        shared_->closed.store(1, std::memory_order_release);
    }
}

void ScheduleConsumer::drop(const PendingEvent& event) noexcept {
    shared_->pending_count.fetch_sub(1, std::memory_order_acq_rel);
    dropped = base_core::saturating_add(dropped, uint64_t{1});
    if (event.has_receipt()) {
        base_core::check(event.receipt_index < shared_->receipts.size(),
                         "receipt index within the receipts");
        receipts::settle(shared_->receipts[event.receipt_index], event.receipt_ticket, 0,
                         ScheduleReceipt::DROPPED);
    }
}

void ScheduleConsumer::receive(uint64_t queue_generation) noexcept {
    ScheduleShared& shared = *shared_;
    const uint64_t epochs = shared.epoch_count.load(std::memory_order_acquire);
    base_core::check(epochs <= EPOCH_INDEXES, "epoch count within the epoch table");
    for (uint64_t i = 0; i < epochs; ++i) {
        epoch_copy[i] = shared.epochs[i].load(std::memory_order_acquire);
    }
    // A new generation discards the whole heap and returns its slots in one step. Receipts are not
    // settled one by one here; the sweep below closes those of older generations over successive
    // calls. The last received sequence is forgotten too, so groups of the new generation wait for
    // their own members.
    if (queue_generation != generation) {
        const uint64_t discarded = heap.size();
        heap.clear();
        shared.pending_count.fetch_sub(discarded, std::memory_order_acq_rel);
        dropped = base_core::saturating_add(dropped, discarded);
        generation = queue_generation;
        last_received.reset();
    }
    ReceiptRegistry::sweep(shared.receipts, shared.receipts_in_use.load(std::memory_order_acquire),
                           receipt_cursor, queue_generation, epoch_copy, BLOCK_EVENTS);
    for (uint64_t taken = 0; taken < BLOCK_EVENTS; ++taken) {
        PendingEvent event;
        // The held back event was taken from the ring earlier, so it goes first to keep the
        // arrival order.
        if (stash.has_value()) {
            event = *stash;
            stash.reset();
        } else {
            std::optional<PendingEvent> next = shared.ring.pop();
            if (!next.has_value()) {
                return; // empty, or the consumer lock is busy
            }
            event = *next;
        }
        const bool bound = event.epoch_bound();
        const uint64_t current_epoch = epoch_copy[event.epoch_index];
        // The event is ahead of the generation or epoch read at the start of this call. It is kept
        // and receiving stops, so nothing behind it overtakes it. At queue generation 5, an event
        // of 6 is held, one of 4 is dropped, and one of 5 enters the heap if its epoch is current
        // or it is bound to none.
        if (event.generation > queue_generation || (bound && event.epoch > current_epoch)) {
            stash = event;
            return;
        }
        if (event.generation == queue_generation && (!bound || event.epoch == current_epoch)) {
            last_received = event.sequence;
            heap.push(event);
        } else {
            drop(event);
        }
    }
}

void ScheduleConsumer::sweep_stale_epochs() noexcept {
    heap.sweep_stale_epochs(heap_cursor, BLOCK_EVENTS, epoch_copy,
                            [this](const PendingEvent& event) { drop(event); });
}

void ScheduleConsumer::publish_stats() noexcept {
    ScheduleStats& stats = *shared_->stats;
    // Each value is stored on its own with relaxed order, so a reader may see figures from two
    // different blocks.
    stats.current_frame.store(current_frame, std::memory_order_relaxed);
    stats.generation.store(generation, std::memory_order_relaxed);
    stats.committed.store(committed, std::memory_order_relaxed);
    stats.late.store(late, std::memory_order_relaxed);
    stats.dropped.store(dropped, std::memory_order_relaxed);
}

std::pair<ScheduleProducer, ScheduleConsumer> ScheduleQueue::with_capacity(uint64_t requested) {
    auto shared = std::make_shared<ScheduleShared>(
        sync_core::channel::spsc::ScheduleQueue::clamp_capacity(requested));
    return {ScheduleProducer(shared), ScheduleConsumer(shared)};
}

} // namespace synth_core::schedule
