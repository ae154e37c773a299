/*
 * Caps the count at 2^63 before rounding up, because std::bit_ceil is undefined when its result
 * cannot fit.
 */
#include "sync_core/channel/spsc/ring.hpp"

#include <bit>

namespace sync_core::channel::spsc {

uint64_t ring_capacity(uint64_t requested) noexcept {
    constexpr uint64_t largest = uint64_t{1} << 63;
    if (requested > largest) {
        return largest;
    }
    return std::bit_ceil(std::max<uint64_t>(requested, 2));
}

} // namespace sync_core::channel::spsc
