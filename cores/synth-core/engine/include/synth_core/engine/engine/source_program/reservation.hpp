#pragma once

#include "sync_core/channel/engine_command.hpp"

#include <array>
#include <cstdint>

namespace synth_core::source_program {

struct SourceProgramRuntime;

// Which commands a source program's reserved tracks refuse from other inputs: parameter
// records (tags 0..=8), voice events (12) and mutes (16) for a reserved track, and MIDI input
// (10, 11) while any track is reserved. Gains, transport, tempo and effects always pass.
class ReservedTracks {
public:
    // Reads the runtime's reservations once.
    explicit ReservedTracks(const SourceProgramRuntime& runtime) noexcept;

    bool refuses(const sync_core::channel::EngineCommand& command) const noexcept;
    bool any() const noexcept { return any_; }

private:
    const std::array<uint8_t, 256>& reserved_;
    bool any_ = false;
};

} // namespace synth_core::source_program
