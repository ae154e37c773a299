/*
 * Checks that `PoisonableMutex` becomes poisoned only when an exception leaves a guard's scope,
 * and that it excludes other threads. Each test starts with a fresh mutex, because poison outlasts
 * later normal locks.
 */
#include "base_core/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace poisonable_mutex_test {

using base_core::PoisonableMutex;

TEST(PoisonableMutex, AnExceptionLeavingTheLockPoisonsIt) {
    PoisonableMutex mutex;
    {
        const PoisonableMutex::Guard guard = mutex.lock();
        EXPECT_FALSE(guard.was_poisoned());
    }
    // The unnamed guard dies at the end of this statement, so the next lock doesn't wait on it.
    EXPECT_FALSE(mutex.lock().was_poisoned());
    EXPECT_THROW(
        {
            const PoisonableMutex::Guard guard = mutex.lock();
            throw std::runtime_error("failed inside");
        },
        std::runtime_error);
    EXPECT_TRUE(mutex.lock().was_poisoned());
    // The lock above ended normally, and that doesn't clear the poison.
    EXPECT_TRUE(mutex.lock().was_poisoned());
}

TEST(PoisonableMutex, AnExceptionCaughtInsideOrTakingTheLockDuringUnwindingDoesNotPoison) {
    PoisonableMutex mutex;
    {
        const PoisonableMutex::Guard guard = mutex.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(mutex.lock().was_poisoned());
    // A destructor that locks while an exception passes by leaves normally.
    struct LocksOnUnwind {
        PoisonableMutex& mutex;
        // The exception is already in flight when this guard is made, so its mere presence at
        // release must not count as a failure under the lock.
        ~LocksOnUnwind() { const PoisonableMutex::Guard guard = mutex.lock(); }
    };
    EXPECT_THROW(
        {
            LocksOnUnwind locker{mutex};
            throw std::runtime_error("passing by");
        },
        std::runtime_error);
    EXPECT_FALSE(mutex.lock().was_poisoned());
}

TEST(PoisonableMutex, ExcludesOtherThreads) {
    PoisonableMutex mutex;
    // A plain `int`: only the mutex keeps increments from being lost on the way to 2 x 10000.
    int counter = 0;
    std::thread other([&] {
        for (int i = 0; i < 10000; ++i) {
            const PoisonableMutex::Guard guard = mutex.lock();
            ++counter;
        }
    });
    for (int i = 0; i < 10000; ++i) {
        const PoisonableMutex::Guard guard = mutex.lock();
        ++counter;
    }
    other.join();
    EXPECT_EQ(counter, 20000);
}

} // namespace poisonable_mutex_test
