/*
 * Decides whether an engine command must be refused because tracks are reserved for a source
 * program. The constructor works out once whether any track is reserved, so that refuses can let
 * everything through at once when none is.
 */
#include "synth_core/engine/engine/source_program/reservation.hpp"

#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/engine/state/command.hpp"

#include <algorithm>

namespace synth_core::source_program {

ReservedTracks::ReservedTracks(const SourceProgramRuntime& runtime) noexcept
    : reserved_(runtime.reserved), any_(std::any_of(reserved_.begin(), reserved_.end(),
                                                    [](uint8_t byte) { return byte != 0; })) {}

bool ReservedTracks::refuses(const sync_core::channel::EngineCommand& command) const noexcept {
    namespace tag = engine::command_tag;
    if (!any_) {
        return false;
    }
    uint8_t track = 0;
    if (command.tag <= tag::LAST_PARAMETERS) {
        track = engine::decode<engine::ParametersCommand>(command).track;
    } else if (command.tag == tag::TRACK_VOICE_EVENT) {
        track = engine::decode<engine::TrackVoiceEventCommand>(command).track;
    } else if (command.tag == tag::TRACK_MUTE) {
        track = engine::decode<engine::TrackMuteCommand>(command).track;
    } else {
        // These two commands name an input rather than a track, so a single reserved track is
        // enough to refuse them. Other commands, such as a track gain, pass even for a reserved
        // track.
        return command.tag == tag::MIDI_EVENT || command.tag == tag::MPE_CONTROL;
    }
    return reserved_[track] != 0;
}

} // namespace synth_core::source_program
