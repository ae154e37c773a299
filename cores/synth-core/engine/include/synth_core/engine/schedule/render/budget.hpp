#pragma once

#include "synth_core/voices/engine/render/outcome.hpp"

#include "rhythm_core/timeline/frame/cursor/events.hpp"
#include "sync_core/channel/engine_command.hpp"

#include <cstdint>
#include <span>

namespace synth_core::engine {
struct EngineState;
}
namespace synth_core::output::recording {
class CommandRecorder;
}
namespace synth_core::source_program {
class ReservedTracks;
}

// The render budget: a block applies at most 256 commands and events in all. Its step turns
// the due part of the schedule queue into the block's command list, renders the block, and
// settles what the block committed.
namespace synth_core::schedule {

class ScheduleConsumer;

namespace budget {

// Moves the heap's events due by `end` (the block's end frame: an event due exactly there
// applies after its last frame) into the consumer's block arrays, with their offsets in the
// block, in (due frame, sequence) order, at most `room` of them. A group leaves whole or not
// at all, and only once all its members have arrived. Gives the number moved.
uint64_t collect_due(ScheduleConsumer& consumer, uint64_t end, uint64_t frames,
                     uint64_t room) noexcept;

// One block of min(left, right) frames with at most `room` scheduled events: receives the
// queue, drops stale epochs, collects the due events, renders them at their frames (recorded
// when a recorder is given), settles the committed events' receipts as applied, returns the
// uncommitted ones to the heap, and moves the consumer (and the recorder's floor) to the end
// of what was rendered.
engine::render::RenderOutcome
render_within_budget(engine::EngineState& engine, std::span<float> left, std::span<float> right,
                     ScheduleConsumer& consumer, uint64_t room,
                     output::recording::CommandRecorder* recorder) noexcept;

// The same block with a source program's events beside the scheduled ones.
struct CoordinatedBlock {
    enum class Refusal : uint8_t {
        None,          // rendered
        Room,          // the program's events exceed the room: this block alone is refused
        ReservedTrack, // a due event names a reserved track: its groups were dropped
    };

    Refusal refusal = Refusal::None;
    engine::render::RenderOutcome outcome;
    uint64_t program_events = 0; // program events the block committed
};

// With program coordination: the program's staged events share the room with the scheduled
// ones. A due group that names a reserved track is dropped (receipts settled as dropped) and
// every other collected group goes back to the heap, nothing rendered. Otherwise both lists
// are merged by offset (scheduled first on equal offsets) into `merged` (256 slots) and
// rendered; only the scheduled part is settled here.
CoordinatedBlock
render_coordinated(engine::EngineState& engine, std::span<float> left, std::span<float> right,
                   ScheduleConsumer& consumer, uint64_t room,
                   output::recording::CommandRecorder* recorder,
                   const source_program::ReservedTracks& reserved,
                   std::span<const rhythm_core::timeline::CursorEvent> program,
                   std::span<sync_core::channel::TimedEngineCommand> merged) noexcept;

} // namespace budget

} // namespace synth_core::schedule
