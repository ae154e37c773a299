/*
 * Checks the replaced allocation functions by comparing counts around known allocations.
 */
#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace alloc_counter_test {

using base_core::testing::CountAllocations;

TEST(AllocationCounter, SeesThisThreadsAllocationsOnly) {
    CountAllocations counter;
    // Counting is off on the new thread, so its vector is not seen.
    std::thread([] { std::vector<int> elsewhere(1000, 1); }).join();
    // Taken after the thread is joined, because starting a thread may itself allocate here; only
    // differences are compared.
    const auto before = counter.counts();
    {
        // The inner block ends both lifetimes before the second snapshot, giving two allocations
        // and two frees.
        auto value = std::make_unique<int>(7);
        std::vector<double> buffer(64);
    }
    const auto after = counter.counts();
    EXPECT_EQ(after.allocations - before.allocations, 2u);
    EXPECT_EQ(after.frees - before.frees, 2u);
}

TEST(AllocationCounter, CountsNonThrowingAllocations) {
    CountAllocations counter;
    int* single = new (std::nothrow) int(5);
    double* array = new (std::nothrow) double[16];
    ASSERT_NE(single, nullptr);
    ASSERT_NE(array, nullptr);
    // Released before the checks, so that both frees are included.
    delete single;
    delete[] array;
    EXPECT_EQ(counter.counts().allocations, 2u);
    EXPECT_EQ(counter.counts().frees, 2u);
}

} // namespace alloc_counter_test
