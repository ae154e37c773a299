/*
 * Checks the queue that carries scheduled events from a producer to a consumer, on one thread so
 * that each step can be inspected. Pushed events wait in the queue until `receive` moves them into
 * the consumer's heap, holds one back in the stash, or drops it as outdated. `collect_due` then
 * takes due events out of the heap into the block's arrays. Generations and epochs decide what is
 * outdated, and a pending count shared by both ends limits how much may be under way. The heap is
 * also tested alone against a plain vector.
 */
#include "synth_core/engine/schedule/render/budget.hpp"
#include "synth_core/engine/schedule/render/receive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace schedule_queue_test {

using namespace synth_core::schedule;

namespace {

// The tag is derived from the sequence but differs from it, so the two cannot be mistaken for each
// other.
PendingEvent event(uint64_t sequence, uint64_t due, uint64_t generation = 0) {
    PendingEvent e;
    e.sequence = sequence;
    e.due_frame = due;
    e.generation = generation;
    e.command.tag = static_cast<uint32_t>(100 + sequence);
    return e;
}

// Works on a copy, so the event passed in stays unbound.
PendingEvent bound(PendingEvent e, uint8_t index, uint64_t epoch) {
    e.flags = PendingEvent::EPOCH_BOUND;
    e.epoch_index = index;
    e.epoch = epoch;
    return e;
}

// Removes the root again and again, which yields the heap's full order and leaves it empty.
std::vector<uint64_t> drain_heap(PendingHeap& heap) {
    std::vector<uint64_t> sequences;
    while (!heap.empty()) {
        sequences.push_back(heap.remove_at(0)->sequence);
    }
    return sequences;
}

} // namespace

TEST(ScheduleQueue, CapacitiesFollowTheCommandRing) {
    // Requests are rounded up to a power of two, so 1 gives 2 and 3 gives 4. 20000 is held to the
    // upper limit of 16384, and 0 selects the default of 1024.
    const std::pair<uint64_t, uint64_t> cases[] = {{1, 2}, {3, 4}, {20000, 16384}, {0, 1024}};
    for (const auto& [requested, capacity] : cases) {
        auto [producer, consumer] = ScheduleQueue::with_capacity(requested);
        EXPECT_EQ(producer.capacity(), capacity);
        EXPECT_EQ(consumer.heap.capacity(), capacity);
        EXPECT_EQ(consumer.shared().receipts.size(), capacity);
        EXPECT_EQ(consumer.block_commands.size(), 256u);
    }
    // The consumer's end closes the queue.
    auto [producer, consumer] = ScheduleQueue::with_capacity(8);
    EXPECT_FALSE(producer.closed());
    { ScheduleConsumer gone = std::move(consumer); }
    // The consumer that was moved into is destroyed at its closing brace. The moved-from one is
    // still in scope and must not keep the queue open.
    EXPECT_TRUE(producer.closed());
}

// The due frame decides first and the sequence breaks ties: 3 leaves first because it is due at
// 50, then the events due at 100 follow by sequence, whatever order they were pushed in.
TEST(ScheduleQueue, SameFrameEventsLeaveInSequenceOrder) {
    auto [producer, consumer] = ScheduleQueue::with_capacity(16);
    for (const uint64_t sequence : {5, 2, 9, 1, 7}) {
        ASSERT_TRUE(producer.push(event(sequence, 100)));
    }
    ASSERT_TRUE(producer.push(event(3, 50)));
    consumer.receive(0);
    EXPECT_EQ(consumer.heap.size(), 6u);
    EXPECT_EQ(drain_heap(consumer.heap), (std::vector<uint64_t>{3, 1, 2, 5, 7, 9}));
}

TEST(ScheduleQueue, GenerationsStashAndDiscard) {
    auto [producer, consumer] = ScheduleQueue::with_capacity(16);
    ASSERT_TRUE(producer.push(event(1, 10, 0)));
    ASSERT_TRUE(producer.push(event(2, 10, 1))); // a later generation
    ASSERT_TRUE(producer.push(event(3, 10, 0))); // behind it
    // Event 1 enters the heap. Event 2 belongs to a generation not reached yet, so it is stashed
    // and receiving stops; event 3 stays in the queue behind it although its own generation is
    // current.
    consumer.receive(0);
    EXPECT_EQ(consumer.heap.size(), 1u);
    ASSERT_TRUE(consumer.stash.has_value());
    EXPECT_EQ(consumer.stash->sequence, 2u);
    EXPECT_EQ(consumer.last_received, 1u);
    consumer.receive(0); // still blocked
    EXPECT_EQ(consumer.heap.size(), 1u);
    // Events in the heap, in the stash and still in the queue all count as pending.
    EXPECT_EQ(producer.pending_count(), 3u);

    // The queue moves to generation 1: the heap is discarded and counted as dropped, the
    // stashed event enters, the older one behind it is dropped.
    producer.set_generation(1);
    consumer.receive(consumer.queue_generation());
    EXPECT_EQ(consumer.generation, 1u);
    // Event 1 from the heap and event 3 from the queue, which leaves event 2 as the only one
    // pending.
    EXPECT_EQ(consumer.dropped, 2u);
    EXPECT_EQ(consumer.heap.size(), 1u);
    EXPECT_EQ(consumer.heap.top()->sequence, 2u);
    EXPECT_EQ(consumer.last_received, 2u);
    EXPECT_FALSE(consumer.stash.has_value());
    EXPECT_EQ(producer.pending_count(), 1u);
    // The producer's side sees the consumer's counters only once they are published.
    consumer.publish_stats();
    EXPECT_EQ(producer.stats().dropped.load(), 2u);
    EXPECT_EQ(producer.stats().generation.load(), 1u);
}

TEST(ScheduleQueue, StaleEpochsAreDroppedOnReceiptOrBySweeping) {
    auto [producer, consumer] = ScheduleQueue::with_capacity(16);
    producer.set_epoch_count(8);
    producer.set_epoch(3, 2);
    const uint16_t receipt = *producer.issue_receipt(1, 0, 1, 3);
    PendingEvent stale = bound(event(1, 10), 3, 1);
    stale.receipt_present = 1;
    stale.receipt_ticket = 1;
    stale.receipt_index = receipt;
    ASSERT_TRUE(producer.push(stale));
    ASSERT_TRUE(producer.push(bound(event(2, 10), 3, 2)));
    ASSERT_TRUE(producer.push(bound(event(3, 10), 3, 3))); // an epoch not begun: stashed
    // Index 3 stands at epoch 2, so the event of epoch 1 is dropped and its receipt settled, the
    // one of epoch 2 enters the heap, and the one of epoch 3 is held back.
    consumer.receive(0);
    EXPECT_EQ(consumer.dropped, 1u);
    EXPECT_EQ(producer.receipt(receipt).state.load(), ScheduleReceipt::DROPPED);
    EXPECT_EQ(producer.receipt(receipt).applied_frame.load(), 0u);
    EXPECT_FALSE(producer.receipt(receipt).open());
    EXPECT_EQ(consumer.heap.size(), 1u);
    ASSERT_TRUE(consumer.stash.has_value());

    // Epoch 3 begins: the stashed event enters; the one of epoch 2 is now stale in the heap.
    producer.set_epoch(3, 3);
    const uint16_t second = *producer.issue_receipt(7, 0, 3, 3);
    consumer.receive(0);
    // Receiving checks events as they come in, not those already in the heap, so the outdated
    // event 2 stays there until the sweep removes it.
    EXPECT_EQ(consumer.heap.size(), 2u);
    consumer.sweep_stale_epochs();
    EXPECT_EQ(consumer.heap.size(), 1u);
    EXPECT_EQ(consumer.heap.top()->sequence, 3u);
    EXPECT_EQ(consumer.dropped, 2u);
    EXPECT_EQ(producer.pending_count(), 1u);
    EXPECT_TRUE(producer.receipt(second).open()); // current epoch: left open

    // A receipt whose generation has passed is settled by the sweep at the next receive.
    producer.set_generation(1);
    consumer.receive(1);
    EXPECT_EQ(producer.receipt(second).state.load(), ScheduleReceipt::DROPPED);
}

TEST(ScheduleQueue, ReceivingStopsAfter256Events) {
    auto [producer, consumer] = ScheduleQueue::with_capacity(1024);
    for (uint64_t i = 0; i < 300; ++i) {
        ASSERT_TRUE(producer.push(event(i, i)));
    }
    consumer.receive(0);
    EXPECT_EQ(consumer.heap.size(), 256u);
    // The second call takes the remaining 44. The limit bounds the work of one call and loses
    // nothing.
    consumer.receive(0);
    EXPECT_EQ(consumer.heap.size(), 300u);
    // The producer refuses beyond the queue's capacity of pending events.
    auto [small, small_consumer] = ScheduleQueue::with_capacity(4);
    for (uint64_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(small.push(event(i, i)));
    }
    small_consumer.receive(0);
    // Moving events into the heap frees no room, since they stay pending until they are committed
    // or dropped.
    EXPECT_FALSE(small.push(event(9, 9)));
    EXPECT_EQ(small.pending_count(), 4u);
}

TEST(ScheduleQueue, RandomPushesAndRemovalsKeepHeapOrder) {
    // A fixed seed, so a failure can be repeated.
    std::mt19937_64 random(11);
    PendingHeap heap(512);
    std::vector<PendingEvent> model;
    uint64_t sequence = 0;
    for (int step = 0; step < 20000; ++step) {
        // Pushes about two times in three, so the heap tends to grow. A full model forces a
        // removal, which keeps the heap within its 512 places, and an empty one forces a push.
        if (model.size() < 512 && (random() % 3 != 0 || model.empty())) {
            // Only 64 different due frames, so ties are frequent and the sequence often decides
            // the order.
            const PendingEvent e = event(sequence++, random() % 64);
            heap.push(e);
            model.push_back(e);
        } else {
            // The two extra values give `size` and `size + 1`, for which `remove_at` has to return
            // nothing and leave the heap as it was.
            const uint64_t index = random() % (heap.size() + 2); // sometimes out of range
            const auto removed = heap.remove_at(index);
            ASSERT_EQ(removed.has_value(), index < model.size());
            if (removed.has_value()) {
                const auto found = std::find(model.begin(), model.end(), *removed);
                ASSERT_NE(found, model.end());
                model.erase(found);
            }
        }
        ASSERT_EQ(heap.size(), model.size());
        // The parent of entry i is entry (i - 1) / 2, and no entry may come before its parent.
        // Removal from the middle can break this upwards as well as downwards, so the whole heap
        // is checked after each step.
        for (uint64_t i = 1; i < heap.size(); ++i) {
            ASSERT_FALSE(PendingEvent::before(heap[i], heap[(i - 1) / 2])) << "at " << i;
        }
    }
    std::sort(model.begin(), model.end(), PendingEvent::before);
    std::vector<uint64_t> expected;
    for (const PendingEvent& e : model) {
        expected.push_back(e.sequence);
    }
    EXPECT_EQ(drain_heap(heap), expected);
}

TEST(ScheduleQueue, CollectDueTakesWholeArrivedGroupsWithTheirOffsets) {
    auto [producer, consumer] = ScheduleQueue::with_capacity(64);
    consumer.current_frame = 1000;
    // The first event of a group carries its size; the members are the sequences that follow, here
    // 2 and 3.
    PendingEvent group = event(2, 1100);
    group.group_size = 2;
    for (const PendingEvent& e :
         {event(1, 990), group, event(3, 1100), event(4, 1256), event(5, 1257)}) {
        ASSERT_TRUE(producer.push(e));
    }
    consumer.receive(0);
    // Room 2: the late event, then the group of two no longer fits.
    EXPECT_EQ(budget::collect_due(consumer, 1256, 256, 2), 1u);
    EXPECT_EQ(consumer.block_commands[0].frame, 0u); // due before the block: offset 0
    EXPECT_EQ(consumer.block_events[0].sequence, 1u);
    // The block runs from 1000 to 1256, so the group lands at 1100 - 1000 = 100 and event 4 at
    // 256. The end itself still belongs to the block.
    const uint64_t n = budget::collect_due(consumer, 1256, 256, 256);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(consumer.block_commands[0].frame, 100u);
    EXPECT_EQ(consumer.block_commands[1].frame, 100u);
    EXPECT_EQ(consumer.block_commands[2].frame, 256u); // due at the block's end
    EXPECT_EQ(consumer.heap.size(), 1u);               // 1257 waits

    // A group whose last member has not arrived waits; a group size of 0 counts as one.
    auto [p2, c2] = ScheduleQueue::with_capacity(64);
    PendingEvent waiting = event(1, 10);
    waiting.group_size = 3;
    ASSERT_TRUE(p2.push(waiting));
    ASSERT_TRUE(p2.push(event(2, 10)));
    c2.receive(0);
    EXPECT_EQ(budget::collect_due(c2, 256, 256, 256), 0u);
    PendingEvent empty_group = event(3, 10);
    empty_group.group_size = 0;
    ASSERT_TRUE(p2.push(empty_group));
    c2.receive(0);
    // Sequence 3 is the last member event 1 was waiting for, so all three leave together.
    EXPECT_EQ(budget::collect_due(c2, 256, 256, 256), 3u);
}

} // namespace schedule_queue_test
