#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sync_core::channel {

// The tag of the empty command, which applying ignores; every command slot starts with it.
inline constexpr uint32_t ENGINE_COMMAND_EMPTY = 9;

// The one message form in which other threads change a running engine: a fixed-size
// plain record, u32 tag first, copied whole into and out of ring slots. The payload's
// layout for each tag belongs to the engine; the channels only carry the bytes.
struct alignas(8) EngineCommand {
    uint32_t tag = ENGINE_COMMAND_EMPTY;
    std::array<std::byte, 148> payload{};

    bool operator==(const EngineCommand&) const = default;
};

static_assert(sizeof(EngineCommand) == 152, "an engine command is one fixed 152-byte slot");

// A command with a frame: in a timeline its position within the pass, in a block's command
// list its offset inside the block.
struct TimedEngineCommand {
    EngineCommand command;
    uint64_t frame = 0;

    bool operator==(const TimedEngineCommand&) const = default;
};

// A command as it was applied: its absolute frame (frames since the engine started) and the
// recorder's sequence number.
struct RecordedCommand {
    EngineCommand command;
    uint64_t frame = 0;
    uint64_t sequence = 0;

    bool operator==(const RecordedCommand&) const = default;
};

} // namespace sync_core::channel
