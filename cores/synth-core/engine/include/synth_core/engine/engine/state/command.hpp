#pragma once

#include "sync_core/channel/engine_command.hpp"
#include "synth_core/voices/records/instrument_records.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

// The records that engine commands carry. Each command is a plain record starting with its
// u32 tag, copied byte for byte into the fixed 152-byte `EngineCommand` slot that the rings,
// batch buffers and recordings move around, and copied back out where it is applied.
namespace synth_core::engine {

using sync_core::channel::EngineCommand;

// Command tags besides 0..=8, which are the instrument kinds of a parameter record.
namespace command_tag {
inline constexpr uint32_t LAST_PARAMETERS = 8;
inline constexpr uint32_t EMPTY = sync_core::channel::ENGINE_COMMAND_EMPTY; // 9
inline constexpr uint32_t MIDI_EVENT = 10;
inline constexpr uint32_t MPE_CONTROL = 11;
inline constexpr uint32_t TRACK_VOICE_EVENT = 12;
inline constexpr uint32_t TRACK_GAIN = 14;
inline constexpr uint32_t MASTER_GAIN = 15;
inline constexpr uint32_t TRACK_MUTE = 16;
inline constexpr uint32_t TRANSPORT = 17;
inline constexpr uint32_t TEMPO_POSITION = 18;
inline constexpr uint32_t EFFECT_PARAMETER = 19;
inline constexpr uint32_t EFFECT_RESET = 20;
} // namespace command_tag

// The transport's sub-commands: 0 clear loop, 1 set loop [first, second), 2 start, 3 stop,
// 4 seek to `first`.
struct TransportCommand {
    static constexpr uint64_t CLEAR_LOOP = 0;
    static constexpr uint64_t SET_LOOP = 1;
    static constexpr uint64_t START = 2;
    static constexpr uint64_t STOP = 3;
    static constexpr uint64_t SEEK = 4;

    uint64_t kind = CLEAR_LOOP;
    uint64_t first = 0;
    uint64_t second = 0;

    static TransportCommand clear_loop() noexcept { return {CLEAR_LOOP, 0, 0}; }
    static TransportCommand set_loop(uint64_t start, uint64_t end) noexcept {
        return {SET_LOOP, start, end};
    }
    static TransportCommand start() noexcept { return {START, 0, 0}; }
    static TransportCommand stop() noexcept { return {STOP, 0, 0}; }
    static TransportCommand seek(uint64_t frame) noexcept { return {SEEK, frame, 0}; }

    bool operator==(const TransportCommand&) const = default;
};

// Whether a tempo position gives its beat position, and its tempo. Each keeps the width of
// its field, which travels byte for byte in the command slot; a value other than 1 read from
// a slot counts as absent.
enum class PositionPresence : uint64_t { Absent = 0, Present = 1 };
enum class TempoPresence : uint32_t { Absent = 0, Present = 1 };

// Musical time: an optional beat position, an optional tempo (beats per minute) and a flag
// byte that the engine keeps as the transport's running flag.
struct TempoPosition {
    PositionPresence position_present = PositionPresence::Absent;
    double position = 0.0;
    TempoPresence tempo_present = TempoPresence::Absent;
    double tempo = 120.0;
    uint8_t flag = 1;

    bool operator==(const TempoPosition&) const = default;
};

// Tags 0..=8: a parameter record for a track. The record fills the slot; the track is the
// slot's last byte, so a parameter payload carried by a command uses its first 147 bytes.
struct ParametersCommand {
    static constexpr std::size_t TRACK_BYTE = 151;

    instrument::InstrumentParameters parameters;
    uint8_t track = 0;

    bool operator==(const ParametersCommand&) const = default;
};

struct MidiEventCommand {
    uint32_t tag = command_tag::MIDI_EVENT;
    uint32_t message = 0; // packed channel message
    uint8_t input = 0;    // MPE input index
    bool operator==(const MidiEventCommand&) const = default;
};

struct MpeControlCommand {
    uint32_t tag = command_tag::MPE_CONTROL;
    uint8_t input = 0;
    bool operator==(const MpeControlCommand&) const = default;
};

struct TrackVoiceEventCommand {
    uint32_t tag = command_tag::TRACK_VOICE_EVENT;
    instrument::VoiceEvent event;
    uint8_t track = 0;
    bool operator==(const TrackVoiceEventCommand&) const = default;
};

struct TrackGainCommand {
    uint32_t tag = command_tag::TRACK_GAIN;
    float gain = 1.0f;
    uint8_t track = 0;
    bool operator==(const TrackGainCommand&) const = default;
};

struct MasterGainCommand {
    uint32_t tag = command_tag::MASTER_GAIN;
    float gain = 1.0f;
    bool operator==(const MasterGainCommand&) const = default;
};

struct TrackMuteCommand {
    uint32_t tag = command_tag::TRACK_MUTE;
    uint8_t muted = 0;
    uint8_t track = 0;
    bool operator==(const TrackMuteCommand&) const = default;
};

struct TransportCommandRecord {
    uint32_t tag = command_tag::TRANSPORT;
    TransportCommand transport;
    bool operator==(const TransportCommandRecord&) const = default;
};

struct TempoPositionCommand {
    uint32_t tag = command_tag::TEMPO_POSITION;
    TempoPosition tempo;
    bool operator==(const TempoPositionCommand&) const = default;
};

// Scope 1 addresses the track's effects graph; any other scope the master graph.
inline constexpr uint8_t EFFECT_SCOPE_TRACK = 1;

struct EffectParameterCommand {
    uint32_t tag = command_tag::EFFECT_PARAMETER;
    uint32_t node = 0;
    uint8_t key = 0;
    double value = 0.0;
    uint8_t scope = 0;
    uint8_t track = 0;
    bool operator==(const EffectParameterCommand&) const = default;
};

struct EffectResetCommand {
    uint32_t tag = command_tag::EFFECT_RESET;
    uint8_t scope = 0;
    uint8_t track = 0;
    bool operator==(const EffectResetCommand&) const = default;
};

namespace detail {
template <typename Record> constexpr void check_record() {
    static_assert(std::is_trivially_copyable_v<Record>, "a command record is copied as bytes");
    static_assert(sizeof(Record) <= sizeof(EngineCommand), "a command record fits one slot");
}
} // namespace detail

// The slot holding `record`; unused bytes are zero.
template <typename Record> EngineCommand encode(const Record& record) noexcept {
    detail::check_record<Record>();
    EngineCommand command;
    std::memcpy(static_cast<void*>(&command), &record, sizeof(Record));
    return command;
}

// The record of the slot, read as `Record`; the caller has checked the tag.
template <typename Record> Record decode(const EngineCommand& command) noexcept {
    detail::check_record<Record>();
    Record record;
    std::memcpy(static_cast<void*>(&record), &command, sizeof(Record));
    return record;
}

template <> EngineCommand encode<ParametersCommand>(const ParametersCommand& record) noexcept;
template <> ParametersCommand decode<ParametersCommand>(const EngineCommand& command) noexcept;

// Slots of the common commands.
EngineCommand parameters_command(const instrument::InstrumentParameters& parameters,
                                 uint8_t track) noexcept;
EngineCommand voice_event_command(const instrument::VoiceEvent& event, uint8_t track) noexcept;
EngineCommand track_gain_command(float gain, uint8_t track) noexcept;
EngineCommand master_gain_command(float gain) noexcept;
EngineCommand track_mute_command(bool muted, uint8_t track) noexcept;
EngineCommand transport_command(const TransportCommand& transport) noexcept;
EngineCommand tempo_position_command(const TempoPosition& tempo) noexcept;
EngineCommand effect_parameter_command(uint32_t node, uint8_t key, double value, uint8_t scope,
                                       uint8_t track) noexcept;
EngineCommand effect_reset_command(uint8_t scope, uint8_t track) noexcept;

} // namespace synth_core::engine
