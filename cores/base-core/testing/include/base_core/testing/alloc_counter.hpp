#pragma once

#include <cstdint>

// Counts the heap allocations and frees made on the calling thread while a
// `CountAllocations` is alive. The test binary replaces the global allocation functions.
namespace base_core::testing {

struct AllocationCounts {
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t largest = 0; // the largest single request, in bytes
    uint64_t bytes = 0;   // the bytes of every request, summed
};

class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

    AllocationCounts counts() const;

    // Called on this thread for every counted free, before the memory is given back (with
    // `context`); it must neither allocate nor free. None removes it; the counter's end too.
    using FreeHook = void (*)(void* context);
    void set_free_hook(FreeHook hook, void* context);
};

} // namespace base_core::testing
