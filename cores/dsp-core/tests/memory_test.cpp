/*
 * Checks the memory budget of a synthesis: a pool with limits on bytes and allocations,
 * reservations that claim part of it, and reference-counted blocks that keep their reservation
 * until the last handle goes. A claim is taken with reserve, may be divided with split or moved
 * with transfer_to, and returns to the pool when its reservation is released or destroyed. The
 * tests run scripted and random sequences and compare the pool's use with the live claims. Later
 * tests hand reservations to Shared blocks, also across threads, and require both counts to return
 * to zero.
 */
#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace memory_test {

using namespace dsp_core::memory;

namespace {

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// Wraps a plain layout error in the wider error type that pool operations return.
ResourceError layout_error(StorageLayoutError error) {
    return ResourceError{ResourceError::Layout{error}};
}

} // namespace

TEST(StorageErrors, TextsAreExact) {
    EXPECT_EQ(message(StorageLayoutError::InvalidShape),
              "synthesis storage does not match a valid construction shape");
    EXPECT_EQ(message(StorageLayoutError::CapacityOverflow),
              "synthesis storage exceeds an addressable allocation layout");
    // A wrapped layout error passes its own text through, whereas a limit error has one fixed text
    // that leaves out the amounts.
    EXPECT_EQ(layout_error(StorageLayoutError::CapacityOverflow).message(),
              "synthesis storage exceeds an addressable allocation layout");
    EXPECT_EQ((ResourceError{ResourceError::LimitExceeded{{1, 0}, {100, 2}, {100, 2}}}.message()),
              "synthesis memory budget exceeded");
    // The numeric values are pinned too, so reordering the enumerators makes this test fail.
    EXPECT_EQ(static_cast<int>(StorageLayoutError::InvalidShape), 0);
    EXPECT_EQ(static_cast<int>(StorageLayoutError::CapacityOverflow), 1);
}

TEST(StorageSize, CheckedTotalSumsEachComponent) {
    EXPECT_EQ(StorageSize::checked_total({1, 2}, {10, 20}, {100, 200}, {1000, 2000}),
              (StorageSize{1111, 2222}));
    // The largest 64-bit value is itself a valid total; just going past it is an error.
    EXPECT_EQ(StorageSize::checked_total({U64_MAX, 0}, {}, {}, {}), (StorageSize{U64_MAX, 0}));
}

// Bytes and allocations overflow independently. In the third case half the maximum twice gives
// 2^64 - 2, the first extra 1 still fits, and the last addition overflows, so each step has to be
// checked. In the fourth, two of the three terms fit together and the third does not.
TEST(StorageSize, CheckedTotalReportsOverflowInEitherComponent) {
    const std::array<std::array<StorageSize, 4>, 4> cases{{
        {{{U64_MAX, 0}, {1, 0}, {}, {}}},
        {{{}, {}, {0, U64_MAX}, {0, 1}}},
        {{{U64_MAX / 2, 0}, {U64_MAX / 2, 0}, {1, 0}, {1, 0}}},
        {{{}, {0, U64_MAX / 3 + 1}, {0, U64_MAX / 3 + 1}, {0, U64_MAX / 3 + 1}}},
    }};
    for (const auto& c : cases) {
        const auto total = StorageSize::checked_total(c[0], c[1], c[2], c[3]);
        ASSERT_FALSE(total.has_value());
        EXPECT_EQ(total.error(), StorageLayoutError::CapacityOverflow);
    }
}

// One step of a scripted scenario on one pool; each step names the reservation slots it
// works on and the outcome it expects.
struct PoolStep {
    enum class Kind { Reserve, Split, Transfer, Release } kind;
    int slot = 0;   // reservation acted on (the source for split and transfer)
    int target = 0; // new slot for reserve and split, target slot for transfer
    // Size asked for in a reserve, split or transfer; a release ignores it and gives back the
    // whole reservation.
    StorageSize size;
    // No value means that the step must succeed.
    std::optional<ResourceError> error; // for reserve and split
    std::optional<StorageLayoutError> transfer_error;
    // The use of the whole pool after the step, checked for failed steps as well, which must leave
    // it as it was.
    StorageSize used_after;
};

struct PoolCase {
    const char* name;
    ResourceLimits limits;
    std::vector<PoolStep> steps;
};

TEST(ResourcePool, EdgeCaseTable) {
    using K = PoolStep::Kind;
    // Builds the expected refusal: the size that was asked for, what the pool already held, and
    // its limits.
    const auto exceeded = [](StorageSize required, StorageSize retained, ResourceLimits limits) {
        return ResourceError{ResourceError::LimitExceeded{required, retained, limits}};
    };
    // In the first case 60 and 40 bytes fill a limit of 100 exactly, one more byte is refused, and
    // after the 60 are released another 60 fit. In the overflow case the pool holds 2^64 - 11
    // bytes: asking for 20 more cannot be added in 64 bits and gives a layout error, not a limit
    // error, while asking for 10 reaches the maximum exactly and is granted.
    const std::vector<PoolCase> cases{
        {"limits are inclusive",
         {100, 2},
         {
             {K::Reserve, 0, 0, {60, 1}, {}, {}, {60, 1}},
             {K::Reserve, 0, 1, {40, 1}, {}, {}, {100, 2}},
             {K::Reserve, 0, 2, {1, 0}, exceeded({1, 0}, {100, 2}, {100, 2}), {}, {100, 2}},
             {K::Release, 0, 0, {}, {}, {}, {40, 1}},
             {K::Reserve, 0, 2, {60, 1}, {}, {}, {100, 2}},
         }},
        {"allocations alone exceed",
         {100, 2},
         {{K::Reserve, 0, 0, {0, 3}, exceeded({0, 3}, {0, 0}, {100, 2}), {}, {0, 0}}}},
        {"empty request always fits",
         {0, 0},
         {{K::Reserve, 0, 0, {0, 0}, {}, {}, {0, 0}}, {K::Release, 0, 0, {}, {}, {}, {0, 0}}}},
        {"overflow is found before the limit",
         {U64_MAX, U64_MAX},
         {
             {K::Reserve, 0, 0, {U64_MAX - 10, 0}, {}, {}, {U64_MAX - 10, 0}},
             {K::Reserve,
              0,
              1,
              {20, 0},
              layout_error(StorageLayoutError::CapacityOverflow),
              {},
              {U64_MAX - 10, 0}},
             {K::Reserve, 0, 1, {10, 0}, {}, {}, {U64_MAX, 0}},
         }},
        {"overflow of allocations",
         {U64_MAX, U64_MAX},
         {
             {K::Reserve, 0, 0, {0, U64_MAX}, {}, {}, {0, U64_MAX}},
             {K::Reserve,
              0,
              1,
              {0, 1},
              layout_error(StorageLayoutError::CapacityOverflow),
              {},
              {0, U64_MAX}},
         }},
        {"split whole and too much",
         {100, 2},
         {
             {K::Reserve, 0, 0, {10, 1}, {}, {}, {10, 1}},
             {K::Split, 0, 1, {10, 1}, {}, {}, {10, 1}},
             {K::Split, 0, 2, {11, 0}, layout_error(StorageLayoutError::InvalidShape), {}, {10, 1}},
             {K::Split, 1, 2, {11, 0}, layout_error(StorageLayoutError::InvalidShape), {}, {10, 1}},
             {K::Split, 1, 2, {0, 2}, layout_error(StorageLayoutError::InvalidShape), {}, {10, 1}},
             {K::Release, 1, 0, {}, {}, {}, {0, 0}},
             {K::Release, 0, 0, {}, {}, {}, {0, 0}},
         }},
        {"transfer moves credit and checks the source",
         {100, 4},
         {
             {K::Reserve, 0, 0, {50, 2}, {}, {}, {50, 2}},
             {K::Reserve, 0, 1, {10, 1}, {}, {}, {60, 3}},
             {K::Transfer, 0, 1, {30, 1}, {}, {}, {60, 3}},
             {K::Transfer, 0, 1, {21, 0}, {}, StorageLayoutError::InvalidShape, {60, 3}},
             {K::Transfer, 0, 1, {0, 2}, {}, StorageLayoutError::InvalidShape, {60, 3}},
             {K::Release, 1, 0, {}, {}, {}, {20, 1}},
             {K::Release, 0, 0, {}, {}, {}, {0, 0}},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResourcePool pool = ResourcePool::create(c.limits);
        // Optional slots let a step destroy one reservation on its own, which is what gives its
        // claim back.
        std::array<std::optional<Reservation>, 4> slots;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const PoolStep& step = c.steps[i];
            switch (step.kind) {
            case K::Reserve:
            case K::Split: {
                // Remembers the source's size so that a split can be checked against it
                // afterwards; an empty slot counts as zero, which occurs when the step is a
                // reserve.
                StorageSize before = slots[step.slot] ? slots[step.slot]->size() : StorageSize{};
                auto result = step.kind == K::Reserve ? pool.reserve(step.size)
                                                      : slots[step.slot]->split(step.size);
                if (step.error) {
                    ASSERT_FALSE(result.has_value());
                    EXPECT_EQ(result.error(), *step.error);
                    if (step.kind == K::Split) {
                        // A refused split must not have taken anything from its source.
                        EXPECT_EQ(slots[step.slot]->size(), before);
                    }
                } else {
                    ASSERT_TRUE(result.has_value()) << result.error();
                    EXPECT_EQ(result->size(), step.size);
                    EXPECT_TRUE(result->pool().is_same_pool(pool));
                    if (step.kind == K::Split) {
                        // A split moves part of the claim into a new reservation, so the use of
                        // the pool stays the same. Splitting {10, 1} off a reservation of {10, 1}
                        // is allowed and leaves a source of size zero, from which {11, 0} is then
                        // refused.
                        EXPECT_EQ(slots[step.slot]->size(),
                                  (StorageSize{before.bytes - step.size.bytes,
                                               before.allocations - step.size.allocations}));
                    }
                    slots[step.target] = std::move(*result);
                }
                break;
            }
            case K::Transfer: {
                Reservation& source = *slots[step.slot];
                Reservation& target = *slots[step.target];
                const StorageSize source_before = source.size();
                const StorageSize target_before = target.size();
                // The question is asked before the move changes the sizes, and its answer has to
                // match what the move then does.
                const auto tested = source.can_transfer_to(target, step.size);
                const auto moved = source.transfer_to(target, step.size);
                EXPECT_EQ(tested.has_value(), moved.has_value());
                if (step.transfer_error) {
                    ASSERT_FALSE(moved.has_value());
                    EXPECT_EQ(moved.error(), *step.transfer_error);
                    EXPECT_EQ(tested.error(), *step.transfer_error);
                    EXPECT_EQ(source.size(), source_before);
                    EXPECT_EQ(target.size(), target_before);
                } else {
                    ASSERT_TRUE(moved.has_value());
                    // In the scripted case {30, 1} moves from {50, 2} to {10, 1}, leaving {20, 1}
                    // and {40, 2}. Asking for 21 more bytes, or for 2 more allocations, exceeds
                    // the source and is refused.
                    EXPECT_EQ(source.size().bytes, source_before.bytes - step.size.bytes);
                    EXPECT_EQ(target.size().bytes, target_before.bytes + step.size.bytes);
                    EXPECT_EQ(target.size().allocations,
                              target_before.allocations + step.size.allocations);
                }
                break;
            }
            case K::Release:
                slots[step.slot].reset();
                break;
            }
            EXPECT_EQ(pool.used(), step.used_after);
        }
        // Drops what the script left in the slots; after that the pool must be empty whatever the
        // case did.
        slots = {};
        EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
    }
}

// Credit belongs to the pool that granted it. Moving it elsewhere would leave one pool charged too
// much and the other too little, so it is refused although both sizes would allow it.
TEST(ResourcePool, TransferBetweenPoolsIsRefusedEvenWhenItFits) {
    const ResourcePool first = ResourcePool::create({100, 10});
    const ResourcePool second = ResourcePool::create({100, 10});
    Reservation a = first.reserve({50, 5}).value();
    Reservation b = second.reserve({10, 1}).value();
    EXPECT_EQ(a.can_transfer_to(b, {1, 1}).error(), StorageLayoutError::InvalidShape);
    EXPECT_EQ(a.transfer_to(b, {1, 1}).error(), StorageLayoutError::InvalidShape);
    EXPECT_EQ(a.size(), (StorageSize{50, 5}));
    EXPECT_EQ(b.size(), (StorageSize{10, 1}));
    // A default-made reservation belongs to no pool, so even a transfer of nothing is refused.
    Reservation empty;
    EXPECT_EQ(empty.transfer_to(b, {0, 0}).error(), StorageLayoutError::InvalidShape);
}

TEST(ResourcePool, MovingAReservationMovesTheClaim) {
    const ResourcePool pool = ResourcePool::create({100, 10});
    Reservation a = pool.reserve({30, 3}).value();
    Reservation b = std::move(a);
    // The moved-from reservation keeps no size and no claim, so destroying it later cannot give
    // the 30 bytes back a second time.
    EXPECT_FALSE(a.holds_claim());
    EXPECT_EQ(a.size(), (StorageSize{0, 0}));
    EXPECT_EQ(pool.used(), (StorageSize{30, 3}));
    Reservation c = pool.reserve({20, 1}).value();
    c = std::move(b); // gives c's own claim back first
    EXPECT_EQ(pool.used(), (StorageSize{30, 3}));
    c.release();
    // A second release has no effect, so the claim is returned once even when the destructor
    // follows an explicit release.
    c.release();
    EXPECT_FALSE(c.holds_claim());
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
}

// A reservation holds its own handle on the pool: two handles exist inside the block, and after
// the local one is gone the remaining one still reports the limits' use correctly.
TEST(ResourcePool, LivesWhileAnyReservationHoldsIt) {
    std::optional<Reservation> kept;
    {
        const ResourcePool pool = ResourcePool::create({100, 10});
        kept = pool.reserve({10, 1}).value();
        EXPECT_EQ(pool.handle_count(), 2u);
    }
    EXPECT_EQ(kept->pool().handle_count(), 1u);
    EXPECT_EQ(kept->pool().used(), (StorageSize{10, 1}));
    kept.reset();
}

// Random reserve, split, transfer and release sequences: whatever happens in between, the
// pool's use always equals the sum of the live claims and returns to zero at the end.
TEST(ResourcePool, RandomSequencesAlwaysBalance) {
    std::mt19937_64 random(20240611);
    for (int round = 0; round < 200; ++round) {
        // The limits are low compared with requests of up to 300 bytes and 8 allocations, so
        // refusals are common in the sequences.
        const ResourcePool pool = ResourcePool::create({1000, 40});
        std::vector<Reservation> live;
        // The bound is inclusive, so picking an index needs size - 1 and a list that is not empty;
        // with an empty list the subtraction would wrap.
        const auto pick = [&](uint64_t bound) {
            return std::uniform_int_distribution<uint64_t>(0, bound)(random);
        };
        for (int step = 0; step < 100; ++step) {
            switch (pick(3)) {
            case 0:
                if (auto r = pool.reserve({pick(300), pick(8)})) {
                    live.push_back(std::move(*r));
                }
                break;
            case 1:
                if (!live.empty()) {
                    // This reference must not be used after the push_back below, which may move
                    // the whole vector to new storage.
                    Reservation& from = live[pick(live.size() - 1)];
                    // Asks for up to 5 bytes and 1 allocation more than the source has, so that
                    // some splits are refused.
                    if (auto r = from.split(
                            {pick(from.size().bytes + 5), pick(from.size().allocations + 1)})) {
                        live.push_back(std::move(*r));
                    }
                }
                break;
            case 2:
                if (live.size() >= 2) {
                    // Both picks are independent, so source and target can be the same
                    // reservation; the balance must hold then as well.
                    Reservation& from = live[pick(live.size() - 1)];
                    Reservation& to = live[pick(live.size() - 1)];
                    const StorageSize size{pick(from.size().bytes + 5),
                                           pick(from.size().allocations + 1)};
                    const bool testable = from.can_transfer_to(to, size).has_value();
                    EXPECT_EQ(from.transfer_to(to, size).has_value(), testable);
                }
                break;
            default:
                if (!live.empty()) {
                    // Erasing moves the later reservations down by one, so this also exercises
                    // move assignment over reservations that hold claims.
                    live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick(live.size() - 1)));
                }
                break;
            }
            // Recounts from nothing after each step, so an error shows up at the step that caused
            // it.
            StorageSize sum;
            for (const Reservation& r : live) {
                sum.bytes += r.size().bytes;
                sum.allocations += r.size().allocations;
            }
            ASSERT_EQ(pool.used(), sum);
            ASSERT_LE(sum.bytes, 1000u);
            ASSERT_LE(sum.allocations, 40u);
        }
        // The claims are released in random order, since the result must not depend on the order
        // in which they were made.
        std::shuffle(live.begin(), live.end(), random);
        live.clear();
        ASSERT_EQ(pool.used(), (StorageSize{0, 0}));
    }
}

TEST(ResourcePoolDeathTest, GivingBackMoreThanIsUsedStops) {
    const ResourcePool pool = ResourcePool::create({100, 10});
    Reservation r = pool.reserve({10, 1}).value();
    // Calls the internal function directly, because the reservation's own interface would not
    // return more than it holds. Bytes and allocations are tested apart: 11 of 10 bytes, then 2 of
    // 1 allocation. Each call ends a child process, so r still releases normally here.
    EXPECT_DEATH(dsp_core::memory::detail::give_back(pool, {11, 0}),
                 "each synthesis reservation is released exactly once");
    EXPECT_DEATH(dsp_core::memory::detail::give_back(pool, {0, 2}),
                 "each synthesis reservation is released exactly once");
}

// Shared blocks

namespace {

struct Empty {};

// Five doubles, 40 bytes; the block sizes expected below depend on this.
struct Table {
    std::array<double, 5> values{};
};

// Counts how often a live value is destroyed (moved-from values do not count).
struct DropCounter {
    explicit DropCounter(std::atomic<int>* d) : drops(d) {}
    // Takes the pointer and clears it in the source, so the source's destructor counts nothing and
    // one value is counted once, however often it was moved.
    DropCounter(DropCounter&& other) noexcept : drops(std::exchange(other.drops, nullptr)) {}
    // Without assignment a live value cannot be overwritten unnoticed; it ends only in the
    // destructor, where it is counted.
    DropCounter& operator=(DropCounter&&) = delete;
    ~DropCounter() {
        if (drops != nullptr) {
            drops->fetch_add(1);
        }
    }
    std::atomic<int>* drops;
};

} // namespace

TEST(Shared, BlockSizesIncludeTheHeader) {
    // The header takes 32 bytes. An empty value adds nothing, the table adds 40 to give 72, and a
    // single byte is padded to 8 to give 40.
    EXPECT_EQ(Shared<Empty>::BLOCK_BYTES, 32u);
    EXPECT_EQ(Shared<Table>::BLOCK_BYTES, 72u);
    EXPECT_EQ(Shared<uint8_t>::BLOCK_BYTES, 40u);
    EXPECT_EQ(Shared<Table>::block_size(), (StorageSize{72, 1}));
}

TEST(Shared, WithoutBackingTheBlockIsOutsideTheBudget) {
    const ResourcePool pool = ResourcePool::create({1000, 10});
    {
        const Shared<Table> block = Shared<Table>::create(std::nullopt, Table{{1, 2, 3, 4, 5}});
        EXPECT_FALSE(block.has_backing());
        EXPECT_FALSE(block.backed_by(pool));
        // Here neither the block nor the handle has a pool, and the answer is still no: two
        // missing pools do not count as the same one.
        EXPECT_FALSE(block.backed_by(ResourcePool{}));
        EXPECT_EQ(block->values[4], 5.0);
        EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
    }
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
}

TEST(Shared, BackingIsGivenBackOnlyByTheLastHandle) {
    const ResourcePool pool = ResourcePool::create({1000, 10});
    // Stays outside the shared block for the whole test, so its 72 bytes show that releasing the
    // block returns just the block's own share.
    Reservation backing = pool.reserve(Shared<Table>::block_size()).value();
    EXPECT_EQ(pool.used(), (StorageSize{72, 1}));
    std::atomic<int> drops{0};
    struct Value {
        Table table;
        DropCounter counter;
    };
    // The table's 40 bytes and the counter's pointer of 8 follow the 32-byte header.
    static_assert(Shared<Value>::BLOCK_BYTES == 80);
    Reservation value_backing = pool.reserve({80, 1}).value();
    // The value is made by the builder, and temporaries that are moved from on the way do not
    // count as drops.
    Shared<Value> first = Shared<Value>::create_with(std::move(value_backing), [&] {
        return Value{Table{{7}}, DropCounter(&drops)};
    });
    EXPECT_EQ(pool.used(), (StorageSize{152, 2}));
    EXPECT_TRUE(first.backed_by(pool));
    // Pools are compared by identity, so a second pool with equal limits does not match.
    EXPECT_FALSE(first.backed_by(ResourcePool::create({1000, 10})));
    Shared<Value> second = first.clone();
    EXPECT_TRUE(second.same_block(first));
    EXPECT_EQ(first.strong_count(), 2u);
    first.reset(); // the second-to-last handle leaves everything in place
    EXPECT_EQ(drops.load(), 0);
    EXPECT_EQ(second->table.values[0], 7.0);
    EXPECT_EQ(pool.used(), (StorageSize{152, 2}));
    // The last handle destroys the value, hence one drop, and returns the 80 bytes of backing,
    // leaving 72 of the 152.
    second.reset();
    EXPECT_EQ(drops.load(), 1);
    EXPECT_EQ(pool.used(), (StorageSize{72, 1}));
    backing.release();
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
}

// The value holds a reservation of its own on the same pool. Destroying the block runs the value's
// destructor, so the 500 bytes come back together with the block's backing.
TEST(Shared, ReservationsInsideTheValueAreReleasedWithIt) {
    const ResourcePool pool = ResourcePool::create({1000, 10});
    struct Holder {
        Reservation payload;
    };
    Reservation payload = pool.reserve({500, 3}).value();
    Reservation backing = pool.reserve(Shared<Holder>::block_size()).value();
    Shared<Holder> block = Shared<Holder>::create(std::move(backing), Holder{std::move(payload)});
    EXPECT_EQ(pool.used(), (StorageSize{500 + Shared<Holder>::BLOCK_BYTES, 4}));
    block.reset();
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
}

TEST(Shared, OwnedMemoryJoinsTheBackingAndLeavesWithTheLastHandle) {
    const ResourcePool pool = ResourcePool::create({1000, 10});
    Reservation whole = pool.reserve({72 + 400, 2}).value();
    // Splitting off the 400 bytes leaves {72, 1}, exactly the size of one table block, which the
    // backing has to match.
    Reservation owned = whole.split({400, 1}).value();
    Shared<Table> block =
        Shared<Table>::create_owning(std::move(whole), std::move(owned), [] { return Table{{3}}; });
    Shared<Table> other = block.clone();
    block.reset();
    // Dropping the first handle returns nothing; the block and the memory it owns stay charged as
    // one amount of 472 bytes.
    EXPECT_EQ(pool.used(), (StorageSize{472, 2}));
    EXPECT_EQ(other->values[0], 3.0);
    other.reset();
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
    // Leaving out both reservations is allowed and gives a block outside any budget.
    Shared<Table> loose =
        Shared<Table>::create_owning(std::nullopt, std::nullopt, [] { return Table{}; });
    EXPECT_FALSE(loose.has_backing());
}

// The two refused combinations are owned memory without a backing, and owned memory from a
// different pool than the backing.
TEST(SharedDeathTest, OwnedMemoryNeedsABackingOnItsPool) {
    const ResourcePool pool = ResourcePool::create({1000, 10});
    const ResourcePool elsewhere = ResourcePool::create({1000, 10});
    EXPECT_DEATH(Shared<Table>::create_owning(std::nullopt, pool.reserve({8, 1}).value(),
                                              [] { return Table{}; }),
                 "owned memory shares the block's backing");
    EXPECT_DEATH(Shared<Table>::create_owning(pool.reserve({72, 1}).value(),
                                              elsewhere.reserve({8, 1}).value(),
                                              [] { return Table{}; }),
                 "owned memory shares the block's backing");
}

// One increment from just below the limit must still succeed, and it ends at 2^63 - 1, the largest
// count accepted.
TEST(Shared, CountStopsJustBelowTwoToTheSixtyThird) {
    std::atomic<uint64_t> strong{dsp_core::memory::detail::SHARED_MAX_STRONG - 1};
    dsp_core::memory::detail::increment_strong(strong);
    EXPECT_EQ(strong.load(), 9223372036854775807u);
}

TEST(Shared, EightThreadsCloneAndDropOneBlock) {
    const ResourcePool pool = ResourcePool::create({1000, 10});
    std::atomic<int> drops{0};
    std::optional<Shared<DropCounter>> root = Shared<DropCounter>::create(
        pool.reserve(Shared<DropCounter>::block_size()).value(), DropCounter(&drops));
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < 8; ++t) {
        // The clone is made by this thread while the closure is built, before the root is reset,
        // so each worker starts with a handle of its own.
        threads.emplace_back([&, handle = root->clone()] {
            // Holds the workers back until all of them exist and the root is gone, so their
            // cloning and dropping overlap.
            while (!go.load()) {
            }
            std::vector<Shared<DropCounter>> held;
            for (int i = 0; i < 20000; ++i) {
                held.push_back(handle.clone());
                // Drops the oldest eight once 17 handles are held, so the count goes up and down
                // throughout the run.
                if (held.size() > 16) {
                    held.erase(held.begin(), held.begin() + 8);
                }
            }
        });
    }
    root.reset(); // the threads' handles now keep the block alive
    go.store(true);
    for (auto& thread : threads) {
        // The last handle may go in any of the workers, so the drop count and the pool can be read
        // only once all have been joined.
        thread.join();
    }
    threads.clear();
    EXPECT_EQ(drops.load(), 1);
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
}

TEST(SharedDeathTest, BackingOfTheWrongSizeStops) {
    const ResourcePool pool = ResourcePool::create({1000, 10});
    const uint64_t bytes = Shared<Table>::BLOCK_BYTES;
    // The backing must match in both directions: one allocation too many, 8 bytes too many and 8
    // too few all stop. Reserving inside the death statement charges the child process alone, so
    // the pool here is still empty at the end.
    for (const StorageSize wrong :
         {StorageSize{bytes, 2}, StorageSize{bytes + 8, 1}, StorageSize{bytes - 8, 1}}) {
        // The stop comes first: the builder never runs (it would print before the message).
        EXPECT_DEATH(
            {
                auto block = Shared<Table>::create_with(pool.reserve(wrong).value(), [] {
                    std::fputs("value built\n", stderr);
                    return Table{};
                });
            },
            "^shared backing must consume its exact reserved layout");
    }
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));
}

TEST(SharedDeathTest, CountAtItsMaximumStops) {
    std::atomic<uint64_t> strong{dsp_core::memory::detail::SHARED_MAX_STRONG};
    EXPECT_DEATH(dsp_core::memory::detail::increment_strong(strong),
                 "shared strong-reference count overflow");
    // A count already past the limit has to stop too; adding one to this value would wrap to zero,
    // the count of a block without handles.
    std::atomic<uint64_t> wrapped{U64_MAX};
    EXPECT_DEATH(dsp_core::memory::detail::increment_strong(wrapped),
                 "shared strong-reference count overflow");
}

} // namespace memory_test
