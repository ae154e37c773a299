#pragma once

#include <cstdint>

// The heap a benchmark holds at its peak, counted through the global allocation functions
// that heap_peak.cpp replaces (link it into the benchmark binary). Allocations made with
// malloc directly, as C libraries do, are not counted.
namespace bench_support {

// Watches the heap from its construction on.
class HeapPeak {
public:
    HeapPeak();
    // The most bytes live at once since construction, above those live at construction.
    int64_t bytes() const;
    // The bytes live now, above those live at construction.
    int64_t held_bytes() const;
    // The bytes allocated since construction (whether freed since or not).
    int64_t allocated_bytes() const;

private:
    int64_t start_ = 0;
    int64_t start_allocated_ = 0;
};

} // namespace bench_support
