/*
 * These tests drive a bounded element ring and an owning return ring, mostly from one thread, so
 * that full, empty and busy states are reached on purpose. Records are posted by the owner, taken
 * and given back by the real-time end, and destroyed when the owner drains; a ledger outside the
 * rings counts the destructions. A busy lock is imitated by a copy-assignment hook that calls back
 * into the ring in mid-copy. The last two tests count heap use on the real-time paths and run both
 * rings between two threads.
 */
#include "sync_core/channel/engine_command.hpp"
#include "sync_core/channel/spsc/engine_command_ring.hpp"
#include "sync_core/channel/spsc/return_ring.hpp"
#include "sync_core/channel/spsc/ring.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <vector>

namespace spsc_test {

using namespace sync_core::channel;
using namespace sync_core::channel::spsc;

namespace {

// A heap record that reports every destruction to its ledger, so a test can show that
// each record is freed exactly once, and on which thread.
struct Ledger {
    // An id that is absent has not been freed yet. Checks for "not freed" use count(id), because
    // operator[] would insert a zero entry and disturb later comparisons of the whole map.
    std::map<uint64_t, int> frees;
    // Holds just the latest destruction and has no lock, so a test that frees on another thread
    // must join it before reading.
    std::thread::id last_thread;
};

// Copying is deleted, which also rules out moving, so an id stands for one object and travels by
// unique_ptr. The ledger pointer is not owned: each test declares its ledger first so that it
// outlives the rings and records.
struct Record {
    Record(uint64_t id, Ledger* ledger) : id(id), ledger(ledger) {}
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
        ledger->frees[id] += 1;
        ledger->last_thread = std::this_thread::get_id();
    }
    uint64_t id;
    Ledger* ledger;
};

std::unique_ptr<Record> record(uint64_t id, Ledger& ledger) {
    return std::make_unique<Record>(id, &ledger);
}

// Filling the whole payload with one marker lets a comparison expose a command that crossed the
// ring incompletely.
EngineCommand command_with(uint32_t tag, uint8_t marker) {
    EngineCommand command;
    command.tag = tag;
    command.payload.fill(std::byte{marker});
    return command;
}

} // namespace

TEST(SpscRing, CapacityIsTheNextPowerOfTwoAndAtLeastTwo) {
    const std::array<std::pair<uint64_t, uint64_t>, 11> cases{{{0, 2},
                                                               {1, 2},
                                                               {2, 2},
                                                               {3, 4},
                                                               {4, 4},
                                                               {5, 8},
                                                               {8, 8},
                                                               {64, 64},
                                                               {1000, 1024},
                                                               {1024, 1024},
                                                               {16384, 16384}}};
    for (const auto& [requested, capacity] : cases) {
        EXPECT_EQ(ring_capacity(requested), capacity) << requested;
    }
    // The next power of two above this request would be 2^64, which does not fit, so the result
    // stops at 2^63 and is smaller than what was asked for.
    EXPECT_EQ(ring_capacity(std::numeric_limits<uint64_t>::max()), uint64_t{1} << 63);

    // A ring asked for one element holds two, and one asked for five holds eight.
    auto [producer, consumer] = SpscRing<int>::with_capacity(1);
    EXPECT_EQ(producer.capacity(), 2u);
    EXPECT_TRUE(producer.push(1));
    EXPECT_TRUE(producer.push(2));
    EXPECT_FALSE(producer.push(3));
    auto [producer8, consumer8] = SpscRing<int>::with_capacity(5);
    EXPECT_EQ(consumer8.capacity(), 8u);
    std::array<int, 9> nine{};
    // push_slice stores as many leading elements as fit and returns that count: nine offered to
    // eight free slots gives 8, and the ninth stays with the caller.
    EXPECT_EQ(producer8.push_slice(nine), 8u);
}

// Zero selects 1024, requests from 1 to 16384 pass unchanged, and larger ones become 16384.
// Clamping does not round: 1000 stays 1000 here and becomes 1024 in ring_capacity.
TEST(SpscRing, CommandCapacityIsClampedBeforeTheRingRoundsIt) {
    const std::array<std::pair<uint64_t, uint64_t>, 6> cases{
        {{0, 1024}, {1, 1}, {1000, 1000}, {16384, 16384}, {16385, 16384}, {~uint64_t{0}, 16384}}};
    for (const auto& [requested, clamped] : cases) {
        EXPECT_EQ(ScheduleQueue::clamp_capacity(requested), clamped) << requested;
    }
    EXPECT_EQ(ring_capacity(ScheduleQueue::clamp_capacity(1000)), 1024u);
}

TEST(SpscRing, FullRingRefusesAndKeepsItsContents) {
    auto [producer, consumer] = SpscRing<int>::with_capacity(4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(producer.push(i));
    }
    EXPECT_FALSE(producer.push(99));
    EXPECT_EQ(producer.push_slice(std::array<int, 2>{7, 8}), 0u);
    EXPECT_EQ(consumer.held(), 4u);

    // Taking 0 frees one slot, so 4 queues behind 1, 2 and 3. The batch below asks for eight and
    // gets the four that are held.
    EXPECT_EQ(consumer.pop(), 0);
    EXPECT_TRUE(producer.push(4));
    std::array<int, 8> out{};
    ASSERT_EQ(consumer.pop_batch(out, out.size()), 4u);
    EXPECT_EQ((std::array<int, 4>{out[0], out[1], out[2], out[3]}),
              (std::array<int, 4>{1, 2, 3, 4}));
}

TEST(SpscRing, PushAllStoresTheWholeSliceOrNothing) {
    // The block is used directly, without its two ends, which lets the test set producer_lock by
    // hand.
    RingBlock<int> ring(4);
    ASSERT_TRUE(ring.push(0));
    ASSERT_TRUE(ring.push(1));
    // Three elements against two free slots are refused as a whole, where push_slice would have
    // stored two. The held count of 2 on the next line shows that no partial copy was published.
    EXPECT_FALSE(ring.push_all(std::array<int, 3>{2, 3, 4})); // two slots free
    EXPECT_EQ(ring.held(), 2u);
    EXPECT_TRUE(ring.push_all(std::array<int, 2>{2, 3}));
    std::array<int, 4> out{};
    ASSERT_EQ(ring.pop_batch(out, 4), 4u);
    EXPECT_EQ(out, (std::array<int, 4>{0, 1, 2, 3}));
    // A busy producer lock refuses even a slice that fits.
    ring.producer_lock.store(1);
    EXPECT_FALSE(ring.push_all(std::array<int, 1>{5}));
    // The refused call did not clear a lock it had not taken, so the test releases it itself. The
    // ring was emptied above, so a slice of exactly four then fits.
    ring.producer_lock.store(0);
    EXPECT_TRUE(ring.push_all(std::array<int, 4>{5, 6, 7, 8}));
    EXPECT_EQ(ring.held(), 4u);
}

TEST(SpscRing, EmptyRingAndZeroLimitTakeNothing) {
    auto [producer, consumer] = SpscRing<int>::with_capacity(4);
    EXPECT_EQ(consumer.pop(), std::nullopt);
    // The -1 values mark untouched places, so a pop that writes beyond its returned count is
    // noticed.
    std::array<int, 4> out{-1, -1, -1, -1};
    EXPECT_EQ(consumer.pop_batch(out, 4), 0u);

    ASSERT_TRUE(producer.push(5));
    EXPECT_EQ(consumer.pop_batch(out, 0), 0u);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(consumer.held(), 1u);
    // The limit never reaches past the caller's buffer.
    ASSERT_TRUE(producer.push(6));
    // The count taken is the smallest of the limit (10), the span's size (1) and what is held (2),
    // so 6 stays in the ring.
    EXPECT_EQ(consumer.pop_batch(std::span<int>(out.data(), 1), 10), 1u);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], -1);
}

TEST(SpscRing, IndicesKeepCountingPastTheCapacityInOrder) {
    auto [producer, consumer] = SpscRing<uint64_t>::with_capacity(8);
    uint64_t next_in = 0;
    uint64_t next_out = 0;
    // Uneven slices and batches so that copies wrap around the end of the buffer.
    while (next_out < 3 * 8) {
        std::array<uint64_t, 3> in{next_in, next_in + 1, next_in + 2};
        // Only the accepted count advances next_in, so refused values are offered again. After six
        // rounds 18 are in and 12 out, leaving two free slots; the seventh round offers 18, 19,
        // 20, stores two, and the eighth starts again at 20.
        next_in += producer.push_slice(in);
        std::array<uint64_t, 5> out{};
        const uint64_t n = consumer.pop_batch(out, next_out % 2 == 0 ? 2 : 5);
        for (uint64_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[i], next_out++);
        }
    }
    EXPECT_GE(next_in, next_out);
}

namespace {

// An element whose copy assignment runs a hook once, so that a test can act while a
// push (or a batch pop) holds its end's lock.
struct Probe {
    int value = 0;
    // The hook and its context are shared by all probes. Arm them after the setup pushes, since
    // the first assignment anywhere uses the hook up, and keep the context object alive until
    // then.
    static inline void (*hook)(void*) = nullptr;
    static inline void* hook_context = nullptr;

    Probe() = default;
    explicit Probe(int v) : value(v) {}
    // Copy construction does not run the hook, so building temporaries leaves it armed. No move
    // operations are declared, so assigning from a temporary also goes through the copy assignment
    // below.
    Probe(const Probe&) noexcept = default;
    Probe& operator=(const Probe& other) noexcept {
        value = other.value;
        // The hook is cleared before it runs. Otherwise a nested push or pop that assigns a probe
        // would call it again without end.
        if (auto* run = std::exchange(hook, nullptr)) {
            run(hook_context);
        }
        return *this;
    }
};

// The hook is a plain function pointer and its lambdas capture nothing, so both ends and the
// nested results travel through this one context object.
struct ProbeRing {
    SpscRing<Probe>::Producer producer;
    SpscRing<Probe>::Consumer consumer;
    // Starts as true so that the refusal expected in the producer test must come from the hook; a
    // hook that never ran would fail the check.
    bool nested_push = true;
    std::optional<Probe> nested_pop;
    // 99 cannot be returned by a batch of at most two, so a result of 0 proves that the nested
    // call was made.
    uint64_t nested_batch = 99;
};

} // namespace

TEST(SpscRing, BusyProducerLockRefusesASecondPushButNotAPop) {
    auto [producer, consumer] = SpscRing<Probe>::with_capacity(8);
    ProbeRing ring;
    ring.producer = std::move(producer);
    ring.consumer = std::move(consumer);
    // Pushed before the hook is armed, so its copy does not use the hook up, and the nested pop
    // has an element to find.
    ASSERT_TRUE(ring.producer.push(Probe(1)));

    Probe::hook_context = &ring;
    Probe::hook = [](void* context) {
        auto& r = *static_cast<ProbeRing*>(context);
        r.nested_push = r.producer.push(Probe(3)); // the ring has room, but a push is running
        r.nested_pop = r.consumer.pop();           // the consumer lock is free
    };
    // Copying 2 into its slot fires the hook while this push holds the producer lock. The nested
    // push of 3 is turned away and the nested pop takes 1, which leaves just 2 for the pops below.
    ASSERT_TRUE(ring.producer.push(Probe(2)));
    EXPECT_FALSE(ring.nested_push);
    ASSERT_TRUE(ring.nested_pop.has_value());
    EXPECT_EQ(ring.nested_pop->value, 1);
    EXPECT_EQ(ring.consumer.pop()->value, 2);
    EXPECT_EQ(ring.consumer.pop(), std::nullopt);
}

TEST(SpscRing, BusyConsumerLockRefusesASecondPop) {
    auto [producer, consumer] = SpscRing<Probe>::with_capacity(8);
    ProbeRing ring;
    ring.producer = std::move(producer);
    ring.consumer = std::move(consumer);
    ASSERT_EQ(ring.producer.push_slice(std::array<Probe, 3>{Probe(1), Probe(2), Probe(3)}), 3u);

    Probe::hook_context = &ring;
    Probe::hook = [](void* context) {
        auto& r = *static_cast<ProbeRing*>(context);
        std::array<Probe, 2> buffer;
        r.nested_batch = r.consumer.pop_batch(buffer, 2);
        r.nested_pop = r.consumer.pop();
        r.nested_push = r.producer.push(Probe(4)); // the producer lock is free
    };
    std::array<Probe, 1> out;
    // Copying 1 out fires the hook while the consumer lock is held. The refused nested calls
    // return 0 and nullopt, the same results as on an empty ring, so a caller cannot tell busy
    // from empty by them.
    ASSERT_EQ(ring.consumer.pop_batch(out, 1), 1u);
    EXPECT_EQ(out[0].value, 1);
    EXPECT_EQ(ring.nested_batch, 0u);
    EXPECT_FALSE(ring.nested_pop.has_value());
    EXPECT_TRUE(ring.nested_push);
    // Three were stored, the outer batch took one, and the nested push added 4, so 2, 3 and 4
    // remain.
    EXPECT_EQ(ring.consumer.held(), 3u);
}

// Unlike the pops, discard_all tells the two cases apart: true for a ring that is now empty, even
// if it was empty before, and false when the consumer lock is busy.
TEST(SpscRing, DiscardAllEmptiesTheRingUnlessAPopIsRunning) {
    auto [producer, consumer] = SpscRing<int>::with_capacity(4);
    EXPECT_TRUE(consumer.discard_all()); // empty: nothing to drop
    ASSERT_EQ(producer.push_slice(std::array<int, 4>{1, 2, 3, 4}), 4u);
    EXPECT_FALSE(producer.push(5));
    EXPECT_TRUE(consumer.discard_all());
    EXPECT_EQ(consumer.held(), 0u);
    EXPECT_EQ(consumer.pop(), std::nullopt);
    // The room is back, and later elements come through in order.
    ASSERT_EQ(producer.push_slice(std::array<int, 3>{6, 7, 8}), 3u);
    EXPECT_EQ(consumer.pop(), 6);

    // A pop in progress holds the consumer lock: the discard is refused and drops nothing.
    auto [probe_producer, probe_consumer] = SpscRing<Probe>::with_capacity(8);
    ProbeRing ring;
    ring.producer = std::move(probe_producer);
    ring.consumer = std::move(probe_consumer);
    ASSERT_EQ(ring.producer.push_slice(std::array<Probe, 3>{Probe(1), Probe(2), Probe(3)}), 3u);
    // Static because a lambda without captures can still name it, which keeps it convertible to
    // the plain function pointer.
    static bool nested_discard = true;
    Probe::hook_context = &ring;
    Probe::hook = [](void* context) {
        nested_discard = static_cast<ProbeRing*>(context)->consumer.discard_all();
    };
    std::array<Probe, 1> out;
    ASSERT_EQ(ring.consumer.pop_batch(out, 1), 1u);
    EXPECT_EQ(out[0].value, 1);
    EXPECT_FALSE(nested_discard);
    EXPECT_EQ(ring.consumer.held(), 2u);
}

TEST(EngineCommandRing, CommandsCrossWholeAndSlotsStartEmpty) {
    EXPECT_EQ(EngineCommand{}.tag, ENGINE_COMMAND_EMPTY);
    EXPECT_EQ(ENGINE_COMMAND_EMPTY, 9u);

    auto [producer, consumer] =
        SpscRing<EngineCommand>::with_capacity(ScheduleQueue::clamp_capacity(2));
    auto [owner, realtime] = ReturnRing<std::vector<int>>::with_capacity(8);
    // The command ring takes over the producer end and the owner end. The test keeps the consumer
    // and real-time ends and plays the audio side with them.
    EngineCommandRing<std::vector<int>> commands(std::move(producer), std::move(owner));
    EXPECT_EQ(commands.command_capacity(), 2u);

    const EngineCommand gain = command_with(15, 0xA5);
    EXPECT_TRUE(commands.push(gain));
    EXPECT_TRUE(commands.push(command_with(17, 0x01)));
    // Both slots are in use, so this command is refused without overwriting one: the batch below
    // still finds tags 15 and 17.
    EXPECT_FALSE(commands.push(command_with(16, 0x02)));

    // A batch larger than what is held leaves the rest of the caller's buffer as it was:
    // empty commands.
    std::array<EngineCommand, 4> batch{};
    ASSERT_EQ(consumer.pop_batch(batch, batch.size()), 2u);
    EXPECT_EQ(batch[0], gain);
    EXPECT_EQ(batch[1].tag, 17u);
    EXPECT_EQ(batch[1].payload[147], std::byte{0x01});
    EXPECT_EQ(batch[2], EngineCommand{});
}

namespace {

// A program that owns heap parts, as a playback program owns its per-track lists.
struct Program {
    std::unique_ptr<Record> body;
};

} // namespace

TEST(EngineCommandRing, PushFreesReturnedProgramsFirst) {
    Ledger ledger;
    auto [producer, consumer] = SpscRing<EngineCommand>::with_capacity(4);
    auto [owner, realtime] = ReturnRing<Program>::with_capacity(8);
    EngineCommandRing<Program> commands(std::move(producer), std::move(owner));

    commands.push_program(Program{record(1, ledger)});
    commands.push_program(Program{record(2, ledger)}); // replaces the untaken first one
    EXPECT_EQ(ledger.frees, (std::map<uint64_t, int>{{1, 1}}));
    // Takes program 2, runs the callback on it and gives it back. It now waits in the return ring,
    // so its body is still alive on the next line.
    EXPECT_TRUE(realtime.exchange_block([](Program& p) { EXPECT_EQ(p.body->id, 2u); }));
    EXPECT_EQ(ledger.frees.count(2), 0u);

    // An ordinary command push also drains the return ring, so returned programs are freed on the
    // pushing side even when no new program is sent.
    EXPECT_TRUE(commands.push(EngineCommand{}));
    EXPECT_EQ(ledger.frees, (std::map<uint64_t, int>{{1, 1}, {2, 1}}));
    EXPECT_EQ(consumer.pop(), EngineCommand{});
}

TEST(ReturnRing, ANewerPostDisplacesTheUntakenOne) {
    Ledger ledger;
    auto [owner, realtime] = ReturnRing<Record>::with_capacity(8);
    owner.post(record(1, ledger));
    // There is a single pending place. Posting 2 while 1 is untaken destroys 1 at once, on the
    // posting side.
    owner.post(record(2, ledger));
    EXPECT_EQ(ledger.frees, (std::map<uint64_t, int>{{1, 1}}));

    std::unique_ptr<Record> taken = realtime.take();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->id, 2u);
    // Taking empties the pending place, so a second take yields null until the owner posts again.
    EXPECT_EQ(realtime.take(), nullptr);
    EXPECT_TRUE(realtime.give_back(std::move(taken)));
    EXPECT_EQ(ledger.frees.count(2), 0u); // the real-time side never frees it
    EXPECT_EQ(owner.drain(), 1u);
    EXPECT_EQ(ledger.frees, (std::map<uint64_t, int>{{1, 1}, {2, 1}}));
}

TEST(ReturnRing, AFailedReturnIsHeldAndRetriedBeforeAnyNewTake) {
    Ledger ledger;
    auto [owner, realtime] = ReturnRing<Record>::with_capacity(2);
    owner.post(record(3, ledger));
    std::unique_ptr<Record> three = realtime.take();
    ASSERT_NE(three, nullptr);
    owner.post(record(4, ledger));
    // Two returns the owner has not drained yet fill the ring.
    ASSERT_TRUE(realtime.give_back(record(1, ledger)));
    ASSERT_TRUE(realtime.give_back(record(2, ledger)));
    // The pointer is given up even though the call returns false: the record moves into the
    // real-time end's held place. False means "held for retry", not "still yours".
    EXPECT_FALSE(realtime.give_back(std::move(three)));
    EXPECT_TRUE(realtime.holds_record());
    EXPECT_TRUE(owner.realtime_holds_record());

    // While the return keeps failing, no new record is taken.
    bool used_any = false;
    // The held record is retried first. The ring still has both slots full, so the call returns
    // false without running the callback, and record 4 stays pending.
    EXPECT_FALSE(realtime.exchange_block([&](Record&) { used_any = true; }));
    EXPECT_FALSE(used_any);
    // Null here does not mean that nothing is pending; take also refuses while a return is
    // outstanding.
    EXPECT_EQ(realtime.take(), nullptr);
    EXPECT_TRUE(owner.realtime_holds_record());

    // Once the owner drains, the next block returns the held record first, then takes
    // the pending one and gives it straight back.
    EXPECT_EQ(owner.drain(), 2u);
    uint64_t used = 0;
    EXPECT_TRUE(realtime.exchange_block([&](Record& r) { used = r.id; }));
    EXPECT_EQ(used, 4u);
    EXPECT_FALSE(realtime.holds_record());
    EXPECT_FALSE(owner.realtime_holds_record());
    // These two are 3, the record that was held, and 4, which was taken and returned in the same
    // block.
    EXPECT_EQ(owner.drain(), 2u);
    for (uint64_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(ledger.frees[id], 1) << id;
    }
}

TEST(ReturnRing, ReleasingTheRealtimeEndWithAFullRingFreesTheHeldRecordThere) {
    Ledger ledger;
    auto [owner, realtime] = ReturnRing<Record>::with_capacity(2);
    ASSERT_TRUE(realtime.give_back(record(1, ledger)));
    ASSERT_TRUE(realtime.give_back(record(2, ledger)));
    ASSERT_FALSE(realtime.give_back(record(3, ledger)));
    ASSERT_TRUE(owner.realtime_holds_record());

    // Assigning an empty end releases the real-time side on this thread. With the ring full,
    // record 3 has nowhere to go and is destroyed here, which the thread id check confirms.
    std::thread teardown([end = std::move(realtime)]() mutable { end = {}; });
    // Read before join, because a joined thread reports the default id.
    const std::thread::id teardown_id = teardown.get_id();
    teardown.join();
    EXPECT_EQ(ledger.frees, (std::map<uint64_t, int>{{3, 1}}));
    EXPECT_EQ(ledger.last_thread, teardown_id);
    EXPECT_FALSE(owner.realtime_holds_record());
    // Records 1 and 2 were still in the ring and remain the owner's to free after the real-time
    // end has gone.
    EXPECT_EQ(owner.drain(), 2u);
}

TEST(ReturnRing, ReleasingTheRealtimeEndSendsTheHeldRecordHomeWhenThereIsRoom) {
    Ledger ledger;
    auto [owner, realtime] = ReturnRing<Record>::with_capacity(2);
    ASSERT_TRUE(realtime.give_back(record(1, ledger)));
    ASSERT_TRUE(realtime.give_back(record(2, ledger)));
    ASSERT_FALSE(realtime.give_back(record(3, ledger)));
    ASSERT_EQ(owner.drain(), 2u);
    // The drain above made room, so releasing the end moves record 3 into the ring instead of
    // destroying it. It is freed by the owner's next drain.
    realtime = {};
    EXPECT_EQ(ledger.frees.count(3), 0u);
    EXPECT_FALSE(owner.realtime_holds_record());
    EXPECT_EQ(owner.drain(), 1u);
    EXPECT_EQ(ledger.frees[3], 1);
}

TEST(ReturnRing, DroppingTheLastReferenceFreesEveryRecordOnce) {
    Ledger ledger;
    {
        auto [owner, realtime] = ReturnRing<Record>::with_capacity(4);
        ASSERT_TRUE(realtime.give_back(record(1, ledger)));
        ASSERT_TRUE(realtime.give_back(record(2, ledger)));
        ASSERT_TRUE(realtime.give_back(record(3, ledger)));
        owner.post(record(4, ledger)); // drains 1..3; 4 stays pending
        ASSERT_TRUE(realtime.give_back(record(5, ledger)));
        ASSERT_TRUE(realtime.give_back(record(6, ledger)));
        // Dropping the owner end frees nothing by itself: 1 to 3 went in the post above, while 4
        // is still pending and 5 and 6 sit in the ring. Those three go when the real-time end
        // leaves the scope.
        owner = {};
        EXPECT_EQ(ledger.frees.size(), 3u); // the real-time end keeps the block alive
    }
    EXPECT_EQ(ledger.frees.size(), 6u);
    for (const auto& [id, count] : ledger.frees) {
        EXPECT_EQ(count, 1) << id;
    }
}

TEST(ChannelAllocations, RealtimePathsAllocateAndFreeNothingAfterConstruction) {
    Ledger ledger;
    auto [producer, consumer] = SpscRing<EngineCommand>::with_capacity(64);
    auto [owner, realtime] = ReturnRing<Record>::with_capacity(2);
    EngineCommandRing<Record> commands(std::move(producer), std::move(owner));
    // The first owner end now belongs to the command ring, so posting and returning records
    // directly needs a second pair.
    auto [return_owner, return_realtime] = ReturnRing<Record>::with_capacity(2);
    std::unique_ptr<Record> prepared = record(1, ledger);
    std::unique_ptr<Record> filler = record(2, ledger);
    std::unique_ptr<Record> extra = record(3, ledger);
    std::array<EngineCommand, 16> batch{};

    // Counting starts after the rings, records and batch buffer exist, since creating them
    // allocates. Anything allocated or freed from here to the checks at the end fails the test.
    base_core::testing::CountAllocations counter;
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(commands.push(command_with(14, static_cast<uint8_t>(round))));
        ASSERT_EQ(consumer.pop()->tag, 14u);
        ASSERT_TRUE(commands.push(command_with(15, 1)));
        ASSERT_EQ(consumer.pop_batch(batch, batch.size()), 1u);
    }
    // Posting a prepared record, and the real-time side's take, use and return,
    // including a failed return that is held and retried.
    return_owner.post(std::move(prepared));
    ASSERT_TRUE(return_realtime.give_back(std::move(filler)));
    ASSERT_TRUE(return_realtime.give_back(std::move(extra)));
    // The two records above fill the ring, so the block takes and uses record 1 but cannot return
    // it. The result is still true because the record was used; holds_record shows that it is
    // waiting.
    EXPECT_TRUE(return_realtime.exchange_block([](Record&) {}));
    ASSERT_TRUE(return_realtime.holds_record());
    EXPECT_FALSE(return_realtime.return_held());
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

namespace {

// Records of the stress test: each one checks on destruction that the records come
// home in the order they were sent.
struct Item {
    Item(uint64_t sequence, uint64_t* next_freed) : sequence(sequence), next_freed(next_freed) {}
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    ~Item() {
        // The counter moves only when the expected record is freed, so one misplaced record stops
        // it for good. Freeing 0, 2, 1, 3 leaves it at 2, and the final comparison with COUNT
        // fails.
        if (*next_freed == sequence) {
            ++*next_freed;
        }
    }
    uint64_t sequence;
    // A plain integer without synchronization, so items must be destroyed on the application's
    // thread. The audio thread keeps to this by giving back each item it adopts.
    uint64_t* next_freed;
};

} // namespace

TEST(ChannelStress, AMillionRecordsCrossTheRingAndComeBackThroughTheReturnRing) {
    constexpr uint64_t COUNT = 1'000'000;
    // Raw pointers cross this ring, so it frees nothing itself; ownership passes by agreement when
    // a push succeeds.
    auto [to_audio, from_app] = SpscRing<Item*>::with_capacity(1024);
    auto [owner, realtime] = ReturnRing<Item>::with_capacity(1024);

    uint64_t out_of_order = 0;
    std::thread audio([&, consumer = std::move(from_app), end = std::move(realtime)]() mutable {
        uint64_t expected = 0;
        std::array<Item*, 64> batch{};
        while (expected < COUNT) {
            // True also when nothing is held, so this blocks new pops only while a return is
            // outstanding.
            if (!end.return_held()) {
                std::this_thread::yield();
                continue;
            }
            const uint64_t n = consumer.pop_batch(batch, batch.size());
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            for (uint64_t i = 0; i < n; ++i) {
                std::unique_ptr<Item> item(batch[i]);
                if (item->sequence != expected) {
                    ++out_of_order;
                }
                ++expected;
                if (!end.give_back(std::move(item))) {
                    // Hold it, and retry before anything else.
                    while (!end.return_held()) {
                        std::this_thread::yield();
                    }
                }
            }
        }
    });

    uint64_t next_freed = 0;
    uint64_t sent = 0;
    uint64_t freed = 0;
    std::unique_ptr<Item> next;
    // Waits for records to come home, not just to be sent, so the loop keeps draining after the
    // last push.
    while (freed < COUNT) {
        bool progressed = false;
        if (sent < COUNT) {
            if (next == nullptr) {
                next = std::make_unique<Item>(sent, &next_freed);
            }
            // A refused push leaves the item in next for another try. Releasing after a successful
            // push cannot leave a dangling pointer, because items are destroyed by the drain
            // below, on this same thread.
            if (to_audio.push(next.get())) {
                next.release(); // the audio side owns it now
                ++sent;
                progressed = true;
            }
        }
        // Drained on every pass, even when the push was refused. If the return ring stayed full,
        // the audio thread would stop popping, the outgoing ring would fill, and neither side
        // could advance.
        const uint64_t drained = owner.drain();
        freed += drained;
        if (!progressed && drained == 0) {
            std::this_thread::yield();
        }
    }
    // The join must come before out_of_order is read, since the audio thread writes it without
    // synchronization.
    audio.join();
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(sent, COUNT);
    EXPECT_EQ(freed, COUNT);
    EXPECT_EQ(next_freed, COUNT); // every record came home once, in order
}

} // namespace spsc_test
