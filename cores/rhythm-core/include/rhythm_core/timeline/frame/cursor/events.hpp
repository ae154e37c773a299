#pragma once

#include "sync_core/channel/engine_command.hpp"

#include <cstdint>
#include <span>
#include <vector>

// A frame timeline of timed engine commands and the cursor that walks it one render block at
// a time: the records both share.
namespace rhythm_core::timeline {

using sync_core::channel::EngineCommand;
using sync_core::channel::TimedEngineCommand;

// The most events one block can carry.
inline constexpr uint64_t BLOCK_EVENT_CAPACITY = 256;

// The timeline's events: those of the first pass, those of every later pass and those played
// while the cursor drains towards a stop, each ascending by frame within the pass; commands
// emitted once when a stopping looped timeline ends its pass, and the final commands.
struct FrameTimeline {
    std::vector<TimedEngineCommand> first_pass;
    std::vector<TimedEngineCommand> repeat;
    std::vector<TimedEngineCommand> drain;
    std::vector<EngineCommand> stop_commands;
    std::vector<EngineCommand> final_commands;
    uint64_t identity = 0;
    uint64_t length = 0; // frames per pass; never 0 for a looping timeline
    uint8_t looping = 0;

    bool loops() const noexcept { return looping == 1; }
};

struct FrameCursor {
    static constexpr uint8_t FIRST_PASS = 0;
    static constexpr uint8_t REPEATING = 1;
    static constexpr uint8_t STOP_COMMANDS = 2;
    static constexpr uint8_t FINAL_COMMANDS = 3;
    static constexpr uint8_t FINISHED = 4;

    uint64_t position = 0; // frames into the current pass
    uint64_t index = 0;    // next event (or command) of the current list
    uint64_t passes = 0;   // wraps so far
    uint64_t frames = 0;   // total frames advanced
    uint64_t stop_frame = 0;
    uint64_t drain_index = 0;
    uint64_t flushed_index = 0; // drain events emitted by the end-of-pass flush
    uint8_t state = FIRST_PASS;
    uint8_t stopping = 0;
    uint8_t drain_index_set = 0;

    bool active() const noexcept { return state != FINISHED; }
    bool operator==(const FrameCursor&) const = default;
};

// The list a cursor in a pass walks: the first-pass events in the first pass, the repeat
// events afterwards.
inline const std::vector<TimedEngineCommand>& current_events(const FrameTimeline& timeline,
                                                             const FrameCursor& cursor) noexcept {
    return cursor.state == FrameCursor::FIRST_PASS ? timeline.first_pass : timeline.repeat;
}

// A walk's bounds, the commit counter and the live cursor.
struct CursorLimits {
    uint64_t maximum_events = BLOCK_EVENT_CAPACITY;
    uint32_t maximum_block_frames = 0;
    uint32_t maximum_wraps = 1;
    uint64_t timeline_identity = 0;
    uint64_t reserved = 0;
    uint64_t commit_counter = 0;
    FrameCursor cursor;
};

// One emitted event: its command and its offset in frames from the block's start.
struct CursorEvent {
    EngineCommand command;
    uint32_t offset = 0;

    bool operator==(const CursorEvent&) const = default;
};

// Where a walk writes: without a buffer it only counts. In exact mode it must emit exactly
// `event_limit` events within the block.
struct CursorOutput {
    bool exact = false;
    uint64_t event_limit = 0;
    std::span<CursorEvent> buffer; // empty: counting only
    uint64_t written = 0;
    uint64_t advanced = 0; // frames advanced in this block
    uint32_t block_frames = 0;
};

// The result of a preparing walk, kept for the commit that applies it.
struct CursorWalkRecord {
    uint64_t timeline_identity = 0;
    uint64_t reserved = 0;
    uint64_t commit_counter = 0;
    uint64_t event_count = 0;
    FrameCursor start;
    FrameCursor advanced;
    uint32_t block_frames = 0;

    bool operator==(const CursorWalkRecord&) const = default;
};

// What a committed walk leaves.
struct CursorCommit {
    uint64_t events = 0;
    uint64_t position = 0;
    uint64_t passes = 0;
    uint64_t frames = 0;
    uint32_t block_frames = 0;
    bool active = false;

    bool operator==(const CursorCommit&) const = default;
};

// Why a walk or commit failed.
enum class CursorError : uint8_t {
    NotAfterPosition = 1, // the next event is not after the position (an unsorted list)
    ForeignLimits = 3,    // the limits do not belong to the timeline
    RecordMismatch = 4,   // the walk record does not match the live cursor
    BlockTooLong = 5,     // the block is longer than the maximum block frames
    TooManyEvents = 6,    // more events are due in the block than the limit
    TooManyWraps = 7,
    ExactMismatch = 8, // an exact walk missed its count, or a commit asks beyond its record
    Overflow = 9,      // frames, position or a counter would overflow
};

} // namespace rhythm_core::timeline
