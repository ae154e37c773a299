#pragma once

#include "synth_core/engine/playback/sequencer.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace synth_core::engine {
struct EngineState;
}
namespace synth_core::source_program {
struct SourceProgramRuntime;
}

// The playback program the application hands the engine as one record: new note lists for
// the tracks it names, an optional seek and a play request. Installed at a block boundary;
// the record then carries the tracks' previous lists back to the application for freeing.
namespace synth_core::playback {

struct SourceProgramTrack {
    uint8_t track = 0;
    std::vector<SequencedNote> notes; // ascending by frame
    uint64_t end_frame = 0;
};

struct SourceProgram {
    static constexpr uint8_t STOP = 0;
    static constexpr uint8_t START = 1;
    static constexpr uint8_t UNCHANGED = 2;

    bool seek_requested = false; // seek the transport to `seek_frame` after installing
    uint64_t seek_frame = 0;
    std::vector<SourceProgramTrack> tracks;
    uint8_t play_request = UNCHANGED;
};

enum class ProgramInstall : uint8_t { Installed, Refused };

// Installs the program into the engine: with a source-program runtime, a program naming a
// reserved track is refused whole (the runtime stops with ExternalCommand, status flag 64)
// and left unchanged. Otherwise every named track that exists releases its sounding keys
// (ascending), exchanges its note list with the program's, and plays from the first note at
// or after the engine's position; then the program end is recomputed, the seek and the play
// request are applied and status flag 2 is raised. `status` (the recording's status word)
// may be null. Allocates and frees nothing.
ProgramInstall install_source_program(engine::EngineState& engine, SourceProgram& program,
                                      source_program::SourceProgramRuntime* runtime,
                                      std::atomic<uint32_t>* status) noexcept;

} // namespace synth_core::playback
