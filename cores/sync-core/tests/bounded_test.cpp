/*
 * Drives both ends of a channel in its buffered, unbounded and zero-capacity (rendezvous) forms.
 * The single-threaded tests pin down what a full, empty, timed-out or disconnected call returns,
 * and that a refused value comes back inside the error. The threaded tests move the sender into
 * the thread's callable, so the channel disconnects when that thread ends. Where order matters, a
 * flag or counter is set before the receive and read after the send returns.
 */
#include "sync_core/channel/bounded/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bounded_test {

using namespace sync_core::channel;
using namespace std::chrono_literals;

namespace {

// A value that reports its destruction to a shared ledger; moved-from values do not count.
struct Ledger {
    std::mutex mutex;
    std::map<int, int> destroyed;
};

class Counted {
public:
    Counted(int id, Ledger* ledger) : id(id), ledger(ledger) {}
    // Clearing the source's ledger leaves one reporting object per id, however often the channel
    // moves the value on its way through.
    Counted(Counted&& other) noexcept
        : id(other.id), ledger(std::exchange(other.ledger, nullptr)) {}
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
        if (ledger != nullptr) {
            std::lock_guard lock(ledger->mutex);
            ledger->destroyed[id] += 1;
        }
    }
    int id;

private:
    Ledger* ledger;
};

} // namespace

TEST(BoundedChannel, BoundedFormsQueueUpToTheirCapacityInOrder) {
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{4}}) {
        auto [tx, rx] = make_bounded<int>(capacity);
        for (std::size_t i = 0; i < capacity; ++i) {
            ASSERT_TRUE(tx.try_send(static_cast<int>(i)).has_value());
        }
        // With capacity 4 the values 0 to 3 fill the channel, so 99 is the first one too many; it
        // must not show up among the receives below.
        const auto refused = tx.try_send(99);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().failure, SendFailure::Full);
        EXPECT_EQ(refused.error().value, 99);
        for (std::size_t i = 0; i < capacity; ++i) {
            EXPECT_EQ(rx.try_receive(), static_cast<int>(i));
        }
        EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Empty));
    }
}

TEST(BoundedChannel, BlockingSendWaitsForAReceive) {
    auto [tx, rx] = make_bounded<int>(1);
    ASSERT_TRUE(tx.send(1).has_value());
    std::atomic<bool> receiving{false};
    std::atomic<bool> sent_after_receive{false};
    std::thread sender([&, tx = std::move(tx)]() mutable {
        // The channel already holds 1, so this send can return only after the first receive has
        // made room, and by then the flag is set.
        const bool sent = tx.send(2).has_value();
        sent_after_receive = sent && receiving.load();
    });
    receiving = true;
    EXPECT_EQ(rx.receive(), 1);
    EXPECT_EQ(rx.receive(), 2);
    sender.join();
    EXPECT_TRUE(sent_after_receive.load());
}

TEST(BoundedChannel, ReceiverDrainsBeforeReportingDisconnection) {
    auto [tx, rx] = make_bounded<int>(4);
    ASSERT_TRUE(tx.send(7).has_value());
    ASSERT_TRUE(tx.send(8).has_value());
    { auto gone = std::move(tx); }
    // The sender is gone, but 7 and 8 are still queued and must come out before any disconnection
    // is reported.
    EXPECT_EQ(rx.receive(), 7);
    EXPECT_EQ(rx.receive_for(10ms), 8);
    EXPECT_EQ(rx.receive(), std::unexpected(ReceiveError::Disconnected));
    EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Disconnected));
    // Disconnection wins over the timeout: no value can arrive any more, so the result is not
    // TimedOut.
    EXPECT_EQ(rx.receive_for(1s), std::unexpected(ReceiveError::Disconnected));
}

TEST(BoundedChannel, SendToADroppedReceiverHandsTheValueBack) {
    // Zero has no buffer, one has room for the value and the last has no limit; free room must not
    // make a send succeed once the receiver is gone.
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, UNBOUNDED_CAPACITY}) {
        auto [tx, rx] = make_bounded<std::unique_ptr<int>>(capacity);
        { auto gone = std::move(rx); }
        auto refused = tx.send(std::make_unique<int>(5));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().failure, SendFailure::Disconnected);
        ASSERT_NE(refused.error().value, nullptr);
        EXPECT_EQ(*refused.error().value, 5);
        auto refused_too = tx.try_send(std::make_unique<int>(6));
        ASSERT_FALSE(refused_too.has_value());
        EXPECT_EQ(refused_too.error().failure, SendFailure::Disconnected);
    }
}

TEST(BoundedChannel, TimedReceiveTimesOutOnAnEmptyChannel) {
    auto [tx, rx] = make_bounded<int>(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.receive_for(20ms), std::unexpected(ReceiveError::TimedOut));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    // A zero timeout still reports TimedOut, not Empty as try_receive does, and takes a value that
    // is already queued.
    EXPECT_EQ(rx.receive_for(0ms), std::unexpected(ReceiveError::TimedOut));
    ASSERT_TRUE(tx.send(3).has_value());
    EXPECT_EQ(rx.receive_for(0ms), 3);
}

TEST(BoundedChannel, UnboundedSendNeverWaits) {
    auto [tx, rx] = make_unbounded<int>();
    for (int i = 0; i < 10000; ++i) {
        // Both send forms put the same number in, so each number comes out twice in a row if they
        // share one queue order.
        ASSERT_TRUE(tx.try_send(i).has_value());
        ASSERT_TRUE(tx.send(i).has_value());
    }
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(rx.try_receive(), i);
        ASSERT_EQ(rx.try_receive(), i);
    }
}

TEST(BoundedChannel, RendezvousSendReturnsOnceTaken) {
    auto [tx, rx] = make_bounded<int>(0);
    // Nobody is receiving: a non-blocking send finds no taker.
    const auto refused = tx.try_send(1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().failure, SendFailure::Full);

    // Each receive is announced before it starts; a send may only return after its value's
    // receive has started.
    std::atomic<int> receiving{0};
    std::atomic<bool> ran_ahead{false};
    std::thread sender([&, tx = std::move(tx)]() mutable {
        for (int i = 1; i <= 200; ++i) {
            // The receiver stores i before it starts to receive value i. A send of i that returns
            // while the counter is below i has therefore not waited for its taker.
            if (!tx.send(i).has_value() || receiving.load() < i) {
                ran_ahead = true;
            }
        }
    });
    for (int i = 1; i <= 200; ++i) {
        receiving = i;
        ASSERT_EQ(rx.receive(), i);
    }
    // The sender end goes with the finished thread's callable, so this receive returns without
    // waiting for the join.
    EXPECT_EQ(rx.receive(), std::unexpected(ReceiveError::Disconnected));
    sender.join();
    EXPECT_FALSE(ran_ahead.load());
}

TEST(BoundedChannel, RendezvousSendFailsWhenTheReceiverLeavesWithoutTaking) {
    auto [tx, rx] = make_bounded<std::unique_ptr<int>>(0);
    // Written by the sender thread and read after the join, so it needs no lock.
    std::expected<void, SendError<std::unique_ptr<int>>> outcome;
    std::thread sender(
        [&, tx = std::move(tx)]() mutable { outcome = tx.send(std::make_unique<int>(42)); });
    // Whether the receiver leaves before or after the value was offered, the sender gets it
    // back.
    std::this_thread::yield();
    { auto gone = std::move(rx); }
    sender.join();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().failure, SendFailure::Disconnected);
    ASSERT_NE(outcome.error().value, nullptr);
    EXPECT_EQ(*outcome.error().value, 42);
}

TEST(BoundedChannel, TwoThreadsLoseAndDuplicateNothing) {
    struct Case {
        std::size_t capacity;
        int count;
    };
    for (const Case& c : {Case{4, 100000}, Case{0, 10000}, Case{UNBOUNDED_CAPACITY, 100000}}) {
        auto [tx, rx] = make_bounded<int>(c.capacity);
        std::thread sender([&, tx = std::move(tx)]() mutable {
            for (int i = 0; i < c.count; ++i) {
                if (!tx.send(i).has_value()) {
                    return;
                }
            }
        });
        int expected = 0;
        // The loop stops on the error state and not on the value, so the first element, 0, does
        // not end it.
        while (const auto value = rx.receive()) {
            // Comparing with a running count catches a lost, repeated or reordered value at the
            // place where it happens; the total after the loop catches a lost tail.
            ASSERT_EQ(*value, expected);
            ++expected;
        }
        sender.join();
        EXPECT_EQ(expected, c.count);
    }
}

TEST(BoundedChannel, EveryValueIsDestroyedOnceAlsoWhenLeftInTheChannel) {
    // Declared outside the inner scope because values destroyed with the channel still write to
    // it.
    Ledger ledger;
    {
        auto [tx, rx] = make_bounded<Counted>(4);
        for (int id = 0; id < 4; ++id) {
            ASSERT_TRUE(tx.try_send(Counted(id, &ledger)).has_value());
        }
        auto refused = tx.try_send(Counted(4, &ledger)); // handed back, destroyed with `refused`
        ASSERT_FALSE(refused.has_value());
        const auto first = rx.receive();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->id, 0);
        // Values 1..3 are still queued when both ends go.
    }
    std::lock_guard lock(ledger.mutex);
    // Value 0 dies with the received result, 1 to 3 with the channel and 4 with the refused send's
    // error, once each.
    EXPECT_EQ(ledger.destroyed, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
}

} // namespace bounded_test
