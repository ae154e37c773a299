#pragma once

#include "sync_core/channel/engine_command.hpp"

#include <cstdint>
#include <variant>

// What the render loop writes into a command recording: every applied command with its
// offset in the block, and markers of structural changes.
namespace synth_core::engine::render {

using sync_core::channel::TimedEngineCommand;

// Kind 21: the end of one committed structural change (two words, not read).
struct EndMarkerRecord {
    uint64_t first = 0;
    uint64_t second = 0;
    bool operator==(const EndMarkerRecord&) const = default;
};

// Kind 22: a structural change bound to a performance take took effect. Bit 0 of the flag
// word: the change was applied.
struct TakeMarkerRecord {
    static constexpr uint64_t APPLIED = 1;

    uint64_t flags = 0;
    uint64_t take = 0;
    uint64_t payload = 0;
    bool operator==(const TakeMarkerRecord&) const = default;
};

using RecordEvent = std::variant<TimedEngineCommand, EndMarkerRecord, TakeMarkerRecord>;

// The recording end the render loop writes to. `base_frame` is the absolute frame at which
// the block starts; a timed command's frame is its offset in the block.
class EventRecorder {
public:
    virtual ~EventRecorder() = default;
    virtual void record_event(uint64_t base_frame, const RecordEvent& record) noexcept = 0;
};

} // namespace synth_core::engine::render
