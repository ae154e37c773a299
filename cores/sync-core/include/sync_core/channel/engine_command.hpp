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

} // namespace sync_core::channel
