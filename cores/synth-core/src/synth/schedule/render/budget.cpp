/*
 * Moves due events from the consumer's heap into its block arrays, group by group, and returns how
 * many were moved. A group is taken whole or left in the heap, and the first one that cannot be
 * taken ends the collection.
 */
#include "synth_core/synth/schedule/render/budget.hpp"

#include "synth_core/synth/schedule/render/receive.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <span>

namespace synth_core::schedule {

uint64_t budget::collect_due(ScheduleConsumer& consumer, uint64_t end, uint64_t frames,
                             uint64_t room) noexcept {
    uint64_t result = 0;
    if (room == 0) {
        return 0;
    }
    // Caps the count at the most events a block takes, whatever room the caller offers.
    room = std::min(room, BLOCK_EVENTS);
    const std::span<const uint64_t> epochs = consumer.epoch_copy;
    while (!consumer.heap.empty()) {
        const PendingEvent& top = *consumer.heap.top();
        if (top.due_frame > end || top.stale_under(epochs)) {
            break;
        }
        // A group of size 0 would never leave the heap: it is taken as a group of one.
        const uint64_t group = std::max<uint16_t>(top.group_size, 1);
        if (room - result < group) {
            break;
        }
        // Sequence 10 with a group of 3 ends at 12, so the group waits until last_received is at
        // least 12.
        const uint64_t last_member = base_core::saturating_add(top.sequence, group - 1);
        if (!consumer.last_received.has_value() || *consumer.last_received < last_member) {
            break;
        }
        for (uint64_t member = 0; member < group; ++member) {
            const std::optional<PendingEvent> event = consumer.heap.remove_at(0);
            base_core::check(event.has_value(), "complete received group");
            // With current_frame 1000 and 64 frames, an event due at 1050 gets offset 50, an
            // overdue one 0, and one due at 1100 gets 64.
            const uint64_t offset = std::min(frames, event->due_frame > consumer.current_frame
                                                         ? event->due_frame - consumer.current_frame
                                                         : uint64_t{0});
            consumer.block_commands[result] = TimedEngineCommand{event->command, offset};
            consumer.block_events[result] = *event;
            ++result;
        }
        if (result >= room) {
            break;
        }
    }
    return result;
}

} // namespace synth_core::schedule
