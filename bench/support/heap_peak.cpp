/*
 * Counts the heap by replacing the global operator new and delete, which add and subtract block
 * sizes in process-wide atomic counters. A HeapPeak stores the counters at its construction and
 * reports differences from them. Construction also resets the shared peak, so a second HeapPeak
 * made while one is in use disturbs the first one's peak.
 */
#include "heap_peak.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Live heap bytes of the whole process and their peak since the last reset.
std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> peak_bytes{0};
std::atomic<int64_t> total_allocated{0};

void note_allocation(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    // The usable size, not the requested one: release() has only the pointer to measure by, and
    // both sides must count the same number.
    const auto size = static_cast<int64_t>(malloc_usable_size(pointer));
    total_allocated.fetch_add(size, std::memory_order_relaxed);
    const int64_t live = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t peak = peak_bytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once live is stored or another thread has
    // stored at least as much.
    while (live > peak && !peak_bytes.compare_exchange_weak(peak, live)) {
    }
}

// Out of line, so that the compiler does not pair the free with the replaced operator new.
[[gnu::noinline]] void release(void* pointer) noexcept {
    if (pointer != nullptr) {
        // The size must be read before the block is freed.
        live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(pointer)),
                             std::memory_order_relaxed);
        std::free(pointer);
    }
}

} // namespace

void* operator new(std::size_t size) {
    // malloc(0) may return null, which would be mistaken for running out of memory.
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    note_allocation(pointer);
    return pointer;
}

void operator delete(void* pointer) noexcept {
    release(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}

namespace bench_support {

HeapPeak::HeapPeak()
    : start_(live_bytes.load(std::memory_order_relaxed)),
      start_allocated_(total_allocated.load(std::memory_order_relaxed)) {
    peak_bytes.store(start_, std::memory_order_relaxed);
}

int64_t HeapPeak::bytes() const {
    return peak_bytes.load(std::memory_order_relaxed) - start_;
}

int64_t HeapPeak::held_bytes() const {
    // Negative when blocks that were live at construction have been freed since.
    return live_bytes.load(std::memory_order_relaxed) - start_;
}

int64_t HeapPeak::allocated_bytes() const {
    return total_allocated.load(std::memory_order_relaxed) - start_allocated_;
}

} // namespace bench_support
