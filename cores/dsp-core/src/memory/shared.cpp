/*
 * Guards for reference-counted shared blocks: one verifies that an optional reservation covers
 * exactly the block's bytes and one allocation, the other raises a strong count without passing
 * its cap.
 */
#include "dsp_core/memory/shared.hpp"

#include "base_core/check.hpp"

#include <cinttypes>
#include <cstdio>

namespace dsp_core::memory::detail {

void check_shared_backing(const std::optional<Reservation>& backing,
                          uint64_t block_bytes) noexcept {
    if (!backing) {
        return;
    }
    const StorageSize given = backing->size();
    if (given.bytes == block_bytes && given.allocations == 1) {
        return;
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  "shared backing must consume its exact reserved layout: (%" PRIu64 ", %" PRIu64
                  ") != (%" PRIu64 ", 1)",
                  given.bytes, given.allocations, block_bytes);
    base_core::fail_check(text);
}

void increment_strong(std::atomic<uint64_t>& strong) noexcept {
    uint64_t seen = strong.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the cap is tested again before each retry. A plain
    // fetch_add would raise the count before the cap could be tested.
    while (seen < SHARED_MAX_STRONG) {
        if (strong.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
            return;
        }
    }
    base_core::fail_check("shared strong-reference count overflow");
}

} // namespace dsp_core::memory::detail
