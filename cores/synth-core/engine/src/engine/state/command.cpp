/*
 * Packs typed command records into the fixed-size slot that the engine reads, and unpacks
 * parameter records again. A parameter record fills the whole slot and leaves no place for a track
 * number, so it has its own encode and decode; the other builders fill a tagged record and leave
 * the packing to the general encode.
 */
#include "synth_core/engine/engine/state/command.hpp"

namespace synth_core::engine {

static_assert(sizeof(instrument::InstrumentParameters) == sizeof(EngineCommand),
              "a parameter record fills one command slot");

// The track must be written second, over one byte of the parameters; in the other order the
// parameter copy would wipe it out.
template <> EngineCommand encode<ParametersCommand>(const ParametersCommand& record) noexcept {
    EngineCommand command;
    std::memcpy(static_cast<void*>(&command), &record.parameters, sizeof(EngineCommand));
    std::memcpy(reinterpret_cast<std::byte*>(&command) + ParametersCommand::TRACK_BYTE,
                &record.track, 1);
    return command;
}

// The shared byte is read as the track and then zeroed in the payload, so whatever the parameters
// held there before encoding does not come back.
template <> ParametersCommand decode<ParametersCommand>(const EngineCommand& command) noexcept {
    ParametersCommand record;
    std::memcpy(static_cast<void*>(&record.parameters), &command, sizeof(EngineCommand));
    std::memcpy(&record.track,
                reinterpret_cast<const std::byte*>(&command) + ParametersCommand::TRACK_BYTE, 1);
    // That byte is the track's, not the parameters'.
    record.parameters.payload.back() = std::byte{0};
    return record;
}

// No tag is set here: it comes with the bytes of the parameters, and apply_command treats the slot
// as parameters only up to LAST_PARAMETERS.
EngineCommand parameters_command(const instrument::InstrumentParameters& parameters,
                                 uint8_t track) noexcept {
    return encode(ParametersCommand{parameters, track});
}

EngineCommand voice_event_command(const instrument::VoiceEvent& event, uint8_t track) noexcept {
    return encode(TrackVoiceEventCommand{command_tag::TRACK_VOICE_EVENT, event, track});
}

// The gain is packed as given; apply_command does the clamping and ignores a value that is not
// finite.
EngineCommand track_gain_command(float gain, uint8_t track) noexcept {
    return encode(TrackGainCommand{command_tag::TRACK_GAIN, gain, track});
}

EngineCommand master_gain_command(float gain) noexcept {
    return encode(MasterGainCommand{command_tag::MASTER_GAIN, gain});
}

EngineCommand track_mute_command(bool muted, uint8_t track) noexcept {
    return encode(
        TrackMuteCommand{command_tag::TRACK_MUTE, static_cast<uint8_t>(muted ? 1 : 0), track});
}

EngineCommand transport_command(const TransportCommand& transport) noexcept {
    return encode(TransportCommandRecord{command_tag::TRANSPORT, transport});
}

EngineCommand tempo_position_command(const TempoPosition& tempo) noexcept {
    return encode(TempoPositionCommand{command_tag::TEMPO_POSITION, tempo});
}

EngineCommand effect_parameter_command(uint32_t node, uint8_t key, double value, uint8_t scope,
                                       uint8_t track) noexcept {
    return encode(
        EffectParameterCommand{command_tag::EFFECT_PARAMETER, node, key, value, scope, track});
}

EngineCommand effect_reset_command(uint8_t scope, uint8_t track) noexcept {
    return encode(EffectResetCommand{command_tag::EFFECT_RESET, scope, track});
}

} // namespace synth_core::engine
