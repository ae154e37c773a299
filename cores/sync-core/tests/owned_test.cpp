/*
 * Exercises a batch's round trip: the owner posts it, the consumer leases it whole or maps it into
 * one handle per entry, and the owner reclaims it after the hand-back. Slots stay claimed between
 * hand-back and reclaim, so many expectations depend on the exact order of post, take, release and
 * reclaim. A ledger of destructions by id shows a batch that is lost or freed twice, and an
 * allocation counter watches the path from post to release. The last test runs the two ends on
 * separate threads and balances the totals.
 */
#include "sync_core/channel/owned/mailbox.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <span>
#include <thread>
#include <vector>

namespace owned_test {

using namespace sync_core::channel::owned;

namespace {

// Has no lock: batches here are destroyed on the test's own thread, even where a handle is
// released on another one.
struct Ledger {
    std::map<uint64_t, int> frees;
};

// A batch of prepared changes: its entries, an optional batch-level part, and room for
// the consumer's outcome. It reports its destruction to the ledger.
struct Batch {
    Batch(uint64_t id, Ledger* ledger, std::vector<int> items, bool batch_part = false)
        : id(id), ledger(ledger), items(std::move(items)), batch_part(batch_part) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { ledger->frees[id] += 1; }

    // One slot per entry, or a single slot for a batch that has just its batch-level part. A batch
    // with neither needs 0, which the mailbox answers with TooFewSlots.
    uint64_t slots_needed() const { return std::max<uint64_t>(items.size(), batch_part ? 1 : 0); }
    std::span<int> entries() { return items; }

    uint64_t id;
    Ledger* ledger;
    std::vector<int> items;
    bool batch_part = false;
    int outcome = 0;
};

std::unique_ptr<Batch> batch(uint64_t id, Ledger& ledger, std::vector<int> items = {},
                             bool batch_part = false) {
    return std::make_unique<Batch>(id, &ledger, std::move(items), batch_part);
}

} // namespace

TEST(OwnedMailbox, SlotCountFollowsTheRequest) {
    // Zero selects the default of 8, 5 is kept without rounding to a power of two, and 100 is cut
    // to 64, the number of bits in a claim mask.
    const std::array<std::pair<uint64_t, uint64_t>, 5> cases{
        {{0, 8}, {1, 1}, {5, 5}, {64, 64}, {100, 64}}};
    for (const auto& [requested, slots] : cases) {
        auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(requested);
        EXPECT_EQ(owner.slot_count(), slots) << requested;
    }
}

TEST(OwnedMailbox, ASecondPostDisplacesTheFirstAndTheConsumerGetsTheSecond) {
    Ledger ledger;
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(2);
    MailboxPost<Batch> first = owner.post(batch(1, ledger));
    EXPECT_FALSE(first.refused);
    EXPECT_EQ(first.batch, nullptr);
    MailboxPost<Batch> second = owner.post(batch(2, ledger));
    EXPECT_FALSE(second.refused);
    ASSERT_NE(second.batch, nullptr);
    EXPECT_EQ(second.batch->id, 1u);

    std::optional<MailboxLease<Batch>> lease = consumer.take_lease();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(lease->batch()->id, 2u);
    // The second slot is free, so this take fails for lack of a pending batch: batch 1 was
    // displaced and not queued.
    EXPECT_FALSE(consumer.take_lease().has_value());
    EXPECT_TRUE(ledger.frees.empty());
}

TEST(OwnedMailbox, APostAfterTheConsumerIsGoneIsRefusedWithItsBatchIntact) {
    Ledger ledger;
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(8);
    // Assigning an empty end destroys the live one, which closes the mailbox.
    consumer = {};
    MailboxPost<Batch> post = owner.post(batch(7, ledger, {1, 2, 3}));
    EXPECT_TRUE(post.refused);
    ASSERT_NE(post.batch, nullptr);
    EXPECT_EQ(post.batch->id, 7u);
    EXPECT_EQ(post.batch->items, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ledger.frees.empty());
}

TEST(OwnedMailbox, ALeaseIsUsedInPlaceAndItsOutcomeReachesTheOwner) {
    Ledger ledger;
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(1);
    // A take with nothing pending leaves the only slot free.
    EXPECT_FALSE(consumer.take_lease().has_value());
    EXPECT_EQ(owner.reclaim(), 0u);

    owner.post(batch(1, ledger));
    std::optional<MailboxLease<Batch>> lease = consumer.take_lease();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(lease->first_slot(), 0u);
    // Bit 0 stands for slot 0, the only slot there is.
    EXPECT_EQ(lease->claim_mask(), 1u);
    lease->batch()->outcome = 42;
    EXPECT_EQ(owner.reclaim(), 0u); // not handed back yet
    lease->release();
    EXPECT_EQ(lease->batch(), nullptr);

    int outcome = 0;
    // The callback owns the batch through its by-value parameter, so the batch is freed when the
    // callback returns. The outcome has to be copied out before that.
    EXPECT_EQ(owner.reclaim([&](std::unique_ptr<Batch> home) { outcome = home->outcome; }), 1u);
    EXPECT_EQ(outcome, 42);
    EXPECT_EQ(ledger.frees, (std::map<uint64_t, int>{{1, 1}}));
    // The first reclaim emptied the slot's return pointer, so the same batch cannot come home
    // twice.
    EXPECT_EQ(owner.reclaim(), 0u);
}

TEST(OwnedMailbox, SlotsBoundTheBatchesInFlight) {
    Ledger ledger;
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(1);
    owner.post(batch(1, ledger));
    std::optional<MailboxLease<Batch>> lease = consumer.take_lease();
    ASSERT_TRUE(lease.has_value());
    // Batch 1 has already left the pending place, so this post displaces nothing.
    owner.post(batch(2, ledger));
    // The only slot is claimed: nothing can be taken, and batch 2 stays pending.
    EXPECT_FALSE(consumer.take_lease().has_value());
    lease.reset();                                   // dropping the lease hands batch 1 back
    EXPECT_FALSE(consumer.take_lease().has_value()); // still claimed until reclaimed
    EXPECT_EQ(owner.reclaim(), 1u);
    lease = consumer.take_lease();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(lease->batch()->id, 2u);
}

TEST(OwnedMailbox, MappedTakeOutcomes) {
    struct Case {
        uint64_t slots;
        std::vector<int> entries;
        bool batch_part;
        MappedOutcome outcome;
        uint64_t mask;
    };
    // In the first row slots 0 to 2 are claimed, giving 0b0111. In the second, 3 entries meet 2
    // slots: slot 1 is claimed and given back, and slot 0 remains as the way home, giving 0b01.
    // The third row needs 0 slots and the fourth needs 1 for its batch-level part.
    const std::vector<Case> cases{
        {4, {10, 11, 12}, false, MappedOutcome::Mapped, 0b0111},
        {2, {10, 11, 12}, false, MappedOutcome::TooFewSlots, 0b01},
        {2, {}, false, MappedOutcome::TooFewSlots, 0b01},
        {2, {}, true, MappedOutcome::Mapped, 0b01},
        {1, {10}, false, MappedOutcome::Mapped, 0b1},
    };
    for (const Case& c : cases) {
        // Declared before the mailbox ends so that it outlives them: a batch that is never
        // reclaimed is freed with the block and still reports here.
        Ledger ledger;
        auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(c.slots);
        owner.post(batch(1, ledger, c.entries, c.batch_part));
        MappedTake<Batch> take = consumer.take_mapped_lease();
        EXPECT_EQ(take.outcome, c.outcome)
            << c.slots << " slots, " << c.entries.size() << " entries";
        EXPECT_EQ(take.lease.claim_mask(), c.mask);
    }
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(2);
    EXPECT_EQ(consumer.take_mapped_lease().outcome, MappedOutcome::Nothing);
    EXPECT_EQ(owner.reclaim(), 0u);
}

TEST(OwnedMailbox, ARefusedMappedBatchGoesHomeThroughItsFirstSlotOnly) {
    Ledger ledger;
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(2);
    owner.post(batch(1, ledger, {1, 2, 3}));
    MappedTake<Batch> take = consumer.take_mapped_lease();
    ASSERT_EQ(take.outcome, MappedOutcome::TooFewSlots);
    take.lease.batch()->outcome = 15;
    take.lease.release();

    // Slot 0 holds the returned batch; slot 1 was never claimed and is free.
    owner.post(batch(2, ledger, {4}));
    MappedTake<Batch> next = consumer.take_mapped_lease();
    ASSERT_EQ(next.outcome, MappedOutcome::Mapped);
    EXPECT_EQ(next.lease.first_slot(), 1u);

    int outcome = 0;
    EXPECT_EQ(owner.reclaim([&](std::unique_ptr<Batch> home) { outcome = home->outcome; }), 1u);
    EXPECT_EQ(outcome, 15);
    // Batch 2 is still held by the lease in `next`, so batch 1 is the only one freed.
    EXPECT_EQ(ledger.frees, (std::map<uint64_t, int>{{1, 1}}));
}

TEST(OwnedMailbox, AMappedBatchGoesHomeWithItsLastHandle) {
    Ledger ledger;
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(4);
    owner.post(batch(1, ledger, {10, 11, 12}));
    MappedTake<Batch> take = consumer.take_mapped_lease();
    ASSERT_EQ(take.outcome, MappedOutcome::Mapped);
    // The array has a fixed size whatever the batch holds; with 3 entries, handles 0 to 2 are
    // filled and the rest are empty.
    std::array<MappedEntry<Batch>, MAPPED_ENTRY_COUNT> handles = take.lease.map();
    EXPECT_EQ(take.lease.batch(), nullptr);
    ASSERT_FALSE(handles[2].empty());
    EXPECT_TRUE(handles[3].empty());
    EXPECT_EQ(*handles[0].entry(), 10);
    EXPECT_EQ(*handles[2].entry(), 12);

    // Only one slot is left while the mapped batch is out.
    owner.post(batch(2, ledger, {1, 2}));
    // The result is a temporary, so its lease is dropped at the end of this statement and batch 2
    // goes home through slot 3. That is why the reclaim below finds one batch.
    EXPECT_EQ(consumer.take_mapped_lease().outcome, MappedOutcome::TooFewSlots);
    EXPECT_EQ(owner.reclaim(), 1u);

    handles[1].release();
    handles[0].release();
    // Two of three handles are released, which leaves one outstanding and nothing in the return
    // slot.
    EXPECT_EQ(owner.reclaim(), 0u);
    // The last release may come from any thread. The join makes sure it has happened before the
    // owner looks.
    std::thread other([h = std::move(handles[2])]() mutable { h.release(); });
    other.join();
    EXPECT_EQ(owner.reclaim(), 1u);
    EXPECT_EQ(ledger.frees, (std::map<uint64_t, int>{{1, 1}, {2, 1}}));

    // Every claimed slot is free again: a batch needing all four maps in full.
    owner.post(batch(3, ledger, {1, 2, 3, 4}));
    EXPECT_EQ(consumer.take_mapped_lease().outcome, MappedOutcome::Mapped);
}

// With no entries there is no handle whose release could bring the batch home, so map itself has
// to return it.
TEST(OwnedMailbox, MappingABatchWithoutEntriesHandsItBackAtOnce) {
    Ledger ledger;
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(2);
    owner.post(batch(1, ledger, {}, true));
    MappedTake<Batch> take = consumer.take_mapped_lease();
    ASSERT_EQ(take.outcome, MappedOutcome::Mapped);
    const auto handles = take.lease.map();
    EXPECT_TRUE(
        std::all_of(handles.begin(), handles.end(), [](const auto& h) { return h.empty(); }));
    EXPECT_EQ(owner.reclaim(), 1u);
}

TEST(OwnedMailbox, DroppingTheBlockFreesPendingAndReturnedBatchesOnce) {
    Ledger ledger;
    {
        auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(2);
        // Two entries claim both slots, so batch 2, posted later, stays pending until the block is
        // destroyed.
        owner.post(batch(1, ledger, {5, 6}));
        MappedTake<Batch> take = consumer.take_mapped_lease();
        ASSERT_EQ(take.outcome, MappedOutcome::Mapped);
        auto handles = take.lease.map();
        owner.post(batch(2, ledger));
        consumer = {}; // closes; the handles keep the block alive
        owner = {};
        EXPECT_TRUE(ledger.frees.empty());
        handles[0].release();
        EXPECT_TRUE(ledger.frees.empty());
    } // the last handle returns batch 1 and drops the last reference
    // The block's destructor frees batch 2 from the pending pointer and batch 1 from its slot's
    // return pointer.
    EXPECT_EQ(ledger.frees, (std::map<uint64_t, int>{{1, 1}, {2, 1}}));
}

TEST(OwnedMailboxDeathTest, MappingALeaseThatGaveUpItsBatchStops) {
    Ledger ledger;
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(2);
    owner.post(batch(1, ledger, {1}));
    MappedTake<Batch> take = consumer.take_mapped_lease();
    ASSERT_EQ(take.outcome, MappedOutcome::Mapped);
    auto handles = take.lease.map();
    // The first map emptied the lease, so a second has no batch to split. The death test runs the
    // call in a child process, and the handles above stay valid in this one.
    EXPECT_DEATH(take.lease.map(), "active lease");
}

TEST(MailboxAllocations, PostTakeMapAndReleaseAllocateAndFreeNothing) {
    Ledger ledger;
    auto [owner, consumer] = OwnedMailbox<Batch>::with_capacity(8);
    // Both batches are built before the counter starts, so their own allocations are not counted.
    std::unique_ptr<Batch> first = batch(1, ledger);
    std::unique_ptr<Batch> second = batch(2, ledger, {1, 2, 3});
    {
        base_core::testing::CountAllocations counter;
        EXPECT_EQ(owner.post(std::move(first)).batch, nullptr);
        std::optional<MailboxLease<Batch>> lease = consumer.take_lease();
        ASSERT_TRUE(lease.has_value());
        lease->release();
        EXPECT_EQ(owner.post(std::move(second)).batch, nullptr);
        MappedTake<Batch> take = consumer.take_mapped_lease();
        ASSERT_EQ(take.outcome, MappedOutcome::Mapped);
        auto handles = take.lease.map();
        // The loop also releases the empty handles after the third, which must not lower the
        // outstanding count again.
        for (auto& handle : handles) {
            handle.release();
        }
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().frees, 0u);
    }
    // Reclaiming frees the batches, so it stays outside the counted scope.
    EXPECT_EQ(owner.reclaim(), 2u);
}

namespace {

struct CountedBatch {
    CountedBatch(uint64_t sequence, std::atomic<uint64_t>* freed)
        : sequence(sequence), freed(freed) {
        // Every entry carries the batch's own sequence, so an entry that belongs to another batch
        // is noticed when it is read.
        items.fill(static_cast<int>(sequence));
    }
    CountedBatch(const CountedBatch&) = delete;
    CountedBatch& operator=(const CountedBatch&) = delete;
    ~CountedBatch() { freed->fetch_add(1, std::memory_order_relaxed); }
    // Three of the mailbox's four slots: while one mapped batch is out or not yet reclaimed, the
    // next take finds a single slot and is refused.
    uint64_t slots_needed() const { return items.size(); }
    std::span<int> entries() { return items; }

    uint64_t sequence;
    std::atomic<uint64_t>* freed;
    std::array<int, 3> items{};
    uint64_t seen = 0; // sequence + 1 applied, + 2 refused; read by the owner at reclaim
};

} // namespace

TEST(ChannelStress, BatchesCrossTheMailboxAndComeHomeOnce) {
    constexpr uint64_t COUNT = 10'000;
    std::atomic<uint64_t> freed{0};
    std::atomic<bool> done{false};
    auto [owner, consumer] = OwnedMailbox<CountedBatch>::with_capacity(4);

    // Written by the consumer thread alone and read after the join, so it need not be atomic.
    uint64_t torn = 0;
    std::thread audio([&, end = std::move(consumer)]() mutable {
        while (!done.load(std::memory_order_acquire)) {
            MappedTake<CountedBatch> take = end.take_mapped_lease();
            if (take.outcome == MappedOutcome::Nothing) {
                std::this_thread::yield();
                continue;
            }
            if (take.outcome == MappedOutcome::TooFewSlots) {
                // Refused in full: marked, and sent home when the lease is dropped.
                take.lease.batch()->seen = take.lease.batch()->sequence + 2;
                continue;
            }
            CountedBatch* const b = take.lease.batch();
            // Has to be written before map: the lease gives up the batch there, and after the last
            // release the owner may reclaim and free it.
            b->seen = b->sequence + 1;
            auto handles = take.lease.map();
            for (auto& handle : handles) {
                // The empty test comes first for a reason. A filled handle that is not yet
                // released keeps the batch from going home, so reading through `b` is valid; after
                // the last filled handle it may already be freed.
                if (!handle.empty() && *handle.entry() != static_cast<int>(b->sequence)) {
                    ++torn;
                }
                handle.release();
            }
        }
    });

    uint64_t posted = 0;
    uint64_t displaced = 0;
    uint64_t reclaimed = 0;
    uint64_t wrong_outcome = 0;
    const auto take_home = [&](std::unique_ptr<CountedBatch> home) {
        // An untouched batch has seen at 0, which matches neither sum for any sequence, so a batch
        // that came home unprocessed is counted as wrong.
        if (home->seen != home->sequence + 1 && home->seen != home->sequence + 2) {
            ++wrong_outcome;
        }
    };
    for (uint64_t i = 0; i < COUNT; ++i) {
        MailboxPost<CountedBatch> post = owner.post(std::make_unique<CountedBatch>(i, &freed));
        ASSERT_FALSE(post.refused);
        ++posted;
        // A displaced batch is freed when `post` goes out of scope at the end of this round.
        displaced += post.batch != nullptr ? 1 : 0;
        reclaimed += owner.reclaim(take_home);
        // Every other batch waits until it has come home, so that some batches cross and
        // others are displaced while pending.
        while (i % 2 == 1 && reclaimed + displaced < posted) {
            // Nothing is posted during this wait, so an odd-numbered batch cannot be displaced and
            // has to cross to the consumer.
            std::this_thread::yield();
            reclaimed += owner.reclaim(take_home);
        }
    }
    // COUNT is even, so the last round is an odd one and has waited for every batch; the consumer
    // is not stopped with one in its hands.
    done.store(true, std::memory_order_release);
    // The consumer end lives in the thread's callable and is gone after the join, which closes the
    // mailbox.
    audio.join();
    reclaimed += owner.reclaim();
    // After the consumer is gone, posts are refused.
    EXPECT_TRUE(owner.post(std::make_unique<CountedBatch>(COUNT, &freed)).refused);
    owner = {};
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(wrong_outcome, 0u);
    // The 5,000 odd-numbered batches must all cross; an even-numbered one may cross or be
    // displaced by its successor.
    EXPECT_GE(reclaimed, COUNT / 2);
    EXPECT_EQ(reclaimed + displaced, posted);
    // The extra one is the refused batch posted after the join, freed with the temporary that
    // returned it.
    EXPECT_EQ(freed.load(), posted + 1);
}

} // namespace owned_test
