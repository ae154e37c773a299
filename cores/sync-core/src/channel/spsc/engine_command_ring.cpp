/*
 * Replaces a requested capacity of zero with the default and limits larger requests to the
 * maximum.
 */
#include "sync_core/channel/spsc/engine_command_ring.hpp"

#include <algorithm>

namespace sync_core::channel::spsc {

uint64_t ScheduleQueue::clamp_capacity(uint64_t requested) noexcept {
    if (requested == 0) {
        return DEFAULT_COMMAND_CAPACITY;
    }
    return std::min(requested, MAX_COMMAND_CAPACITY);
}

} // namespace sync_core::channel::spsc
