#pragma once

#include <cstdint>

// Selecting the scheduled events of one block.
namespace synth_core::schedule {

class ScheduleConsumer;

namespace budget {

// Moves the heap's events due by `end` (the block's end frame: an event due exactly there
// applies after its last frame) into the consumer's block arrays, with their offsets in the
// block, in (due frame, sequence) order, at most `room` of them. A group leaves whole or not
// at all, and only once all its members have arrived. Gives the number moved.
uint64_t collect_due(ScheduleConsumer& consumer, uint64_t end, uint64_t frames,
                     uint64_t room) noexcept;

} // namespace budget

} // namespace synth_core::schedule
