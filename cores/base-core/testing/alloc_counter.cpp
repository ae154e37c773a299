/*
 * Replaces the global `new` and `delete` operators so that each heap request of the program passes
 * through `allocate` and `release`. These update counters only on a thread where counting is
 * switched on. `CountAllocations` is the switch: its constructor zeroes the counters and starts
 * counting, its destructor stops it, and `counts` takes a snapshot in between. The state is held
 * per thread, not in the object, so a counter must be used and destroyed on the thread that made
 * it, and two should not overlap there.
 */
#include "base_core/testing/alloc_counter.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Thread-local, so other threads neither disturb the numbers nor need a lock.
thread_local bool counting = false;
thread_local uint64_t allocations = 0;
thread_local uint64_t frees = 0;
thread_local uint64_t largest = 0;
thread_local uint64_t requested = 0;
thread_local base_core::testing::CountAllocations::FreeHook free_hook = nullptr;
thread_local void* free_hook_context = nullptr;

void* allocate(std::size_t size, std::size_t alignment) {
    // Records the size as requested, before the adjustments below, and before it is known whether
    // the request succeeds.
    if (counting) {
        ++allocations;
        largest = size > largest ? size : largest;
        requested += size;
    }
    // `new` must return a non-null pointer even for zero bytes, while `malloc(0)` may return null,
    // which would be taken for a failure below.
    if (size == 0) {
        size = 1;
    }
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else {
        // Rounds up to a multiple of the alignment, as `aligned_alloc` traditionally requires: 100
        // bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
        p = std::aligned_alloc(alignment, rounded);
    }
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// Both `malloc` and `aligned_alloc` memory goes back through `std::free`, so one function serves
// the plain, sized, aligned and array deletes. Deleting null is not counted.
void release(void* p) noexcept {
    if (p != nullptr && counting) {
        ++frees;
        if (free_hook != nullptr) {
            // Runs after the count is raised, so the hook already sees this free in `counts`.
            free_hook(free_hook_context);
        }
    }
    std::free(p);
}

} // namespace

namespace base_core::testing {

CountAllocations::CountAllocations() {
    allocations = 0;
    frees = 0;
    largest = 0;
    requested = 0;
    // Switched on last, once the counters are zero.
    counting = true;
}

CountAllocations::~CountAllocations() {
    counting = false;
    // The hook is cleared so that a later counter on this thread does not call it with a stale
    // context.
    free_hook = nullptr;
    free_hook_context = nullptr;
}

void CountAllocations::set_free_hook(FreeHook hook, void* context) {
    free_hook = hook;
    free_hook_context = context;
}

AllocationCounts CountAllocations::counts() const {
    // A copy by value; later allocations do not change it.
    return {allocations, frees, largest, requested};
}

} // namespace base_core::testing

// The plain forms pass the default alignment, which sends them to `malloc`.
void* operator new(std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
// The non-throwing forms (used by the standard library's temporary buffers) must come from
// the same allocator as the deletes below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The failure has to be turned into null here, because an exception leaving a `noexcept`
    // function ends the program.
    try {
        return allocate(size, alignof(std::max_align_t));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, alignof(std::max_align_t));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, static_cast<std::size_t>(alignment));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, static_cast<std::size_t>(alignment));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// The size and alignment given to the forms below are ignored, since `std::free` needs neither.
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
