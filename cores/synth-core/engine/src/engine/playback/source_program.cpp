/*
 * Puts a prepared program of notes into an engine: each entry's notes go into its track's
 * sequencer, the engine's program end is worked out again, and then a requested seek and a start
 * or stop are applied. The refusal is decided before the loop over the tracks, so a refused
 * program exchanges no notes. The outcome goes back both as the return value and as flags in an
 * optional status word.
 */
#include "synth_core/engine/engine/playback/source_program.hpp"

#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/engine/state/engine_state.hpp"
#include "synth_core/engine/output/recording/command_recording.hpp"

#include <algorithm>

namespace synth_core::playback {

namespace {

void raise(std::atomic<uint32_t>* status, uint32_t flags) noexcept {
    if (status != nullptr) {
        status->fetch_or(flags, std::memory_order_relaxed);
    }
}

} // namespace

ProgramInstall install_source_program(engine::EngineState& engine, SourceProgram& program,
                                      source_program::SourceProgramRuntime* runtime,
                                      std::atomic<uint32_t>* status) noexcept {
    namespace flags = output::recording::output_status;
    // A single reserved track refuses the whole program and stops the runtime; with no runtime
    // there is nothing to ask.
    if (runtime != nullptr && std::any_of(program.tracks.begin(), program.tracks.end(),
                                          [&](const SourceProgramTrack& entry) {
                                              return runtime->is_reserved(entry.track);
                                          })) {
        runtime->stop(source_program::stop_reason::EXTERNAL_COMMAND);
        raise(status, flags::INCOMPLETE);
        return ProgramInstall::Refused;
    }
    for (SourceProgramTrack& entry : program.tracks) {
        // An entry for a track the engine lacks is skipped, and the program still counts as
        // installed.
        if (entry.track >= engine.tracks.size()) {
            continue;
        }
        engine::EngineTrack& track = engine.tracks[entry.track];
        engine.release_armed_keys(track);
        track.sequencer.exchange_notes(entry.notes, entry.end_frame);
        track.sequencer.seek(engine.position);
    }
    // Taken over all the engine's tracks: a new program ending at 48000 beside an untouched track
    // ending at 96000 gives 96000.
    uint64_t end = 0;
    for (const engine::EngineTrack& track : engine.tracks) {
        end = std::max(end, track.sequencer.end_frame());
    }
    engine.program_end_frame = end;
    // The seek goes before the start, so that playing begins at the requested frame.
    if (program.seek_requested) {
        engine.apply_transport(engine::TransportCommand::seek(program.seek_frame));
    }
    if (program.play_request == SourceProgram::STOP) {
        engine.apply_transport(engine::TransportCommand::stop());
    } else if (program.play_request == SourceProgram::START) {
        engine.apply_transport(engine::TransportCommand::start());
    }
    raise(status, flags::PROGRAM_INSTALLED);
    return ProgramInstall::Installed;
}

} // namespace synth_core::playback
