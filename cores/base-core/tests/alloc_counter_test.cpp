#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using base_core::testing::CountAllocations;

TEST(AllocationCounter, SeesThisThreadsAllocationsOnly) {
    CountAllocations counter;
    std::thread([] { std::vector<int> elsewhere(1000, 1); }).join();
    const auto before = counter.counts();
    {
        auto value = std::make_unique<int>(7);
        std::vector<double> buffer(64);
    }
    const auto after = counter.counts();
    EXPECT_EQ(after.allocations - before.allocations, 2u);
    EXPECT_EQ(after.frees - before.frees, 2u);
}
