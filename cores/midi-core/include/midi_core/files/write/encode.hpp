#pragma once

#include "midi_core/files/write/smf_export_error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The Standard MIDI File encoder: checks an export model against the limits of the format
// and writes it as a format 1 file, a tempo track first, then one track per note track.
// Ticks in the model are absolute, counted from 0.
namespace midi_core::encode {

inline constexpr uint64_t MAX_END_TICK = 4'294'967'295;
inline constexpr uint32_t MAX_TEMPO = 0xFF'FFFF;
inline constexpr uint32_t MAX_DELTA = 268'435'455;
inline constexpr size_t MAX_NOTE_TRACKS = 128;
inline constexpr size_t MAX_NOTES = 262'144;
inline constexpr size_t MAX_NAME_BYTES = 1024;
inline constexpr size_t MAX_TRACK_CHUNKS = 65'535;
// Estimated bytes per encoded event; beyond 3072 estimated bytes the chunks are encoded
// on the work-stealing pool.
inline constexpr float BYTES_PER_EVENT = 3.4f;
inline constexpr float PARALLEL_THRESHOLD_BYTES = 3072.0f;

struct SmfHeader {
    uint64_t end_tick = 0; // every track ends here
    uint32_t tempo = 500'000;
    int16_t ticks_per_quarter = 480;

    bool operator==(const SmfHeader&) const = default;
};

struct SmfNote {
    uint64_t start_tick = 0;
    uint64_t end_tick = 0;
    uint8_t key = 60;
    uint8_t velocity = 80;

    bool operator==(const SmfNote&) const = default;
};

struct SmfTrack {
    std::string name; // written as its UTF-8 bytes
    std::vector<SmfNote> notes;
    bool program_present = false;
    uint8_t program = 0;
    uint8_t channel = 0;

    bool operator==(const SmfTrack&) const = default;
};

struct SmfTempo {
    uint64_t tick = 0;
    uint32_t microseconds_per_quarter = 500'000;

    bool operator==(const SmfTempo&) const = default;
};

struct OpeningMeter {
    bool present = false;
    uint8_t beats = 4;
    uint8_t beat_type = 4;

    bool operator==(const OpeningMeter&) const = default;
};

struct MeterChange {
    uint64_t tick = 0;
    uint8_t beats = 4;
    uint8_t beat_type = 4;

    bool operator==(const MeterChange&) const = default;
};

// The tempo map (its first entry is the opening tempo at tick 0) and the opening meter.
struct SmfTiming {
    std::vector<SmfTempo> tempos;
    OpeningMeter opening_meter;

    bool operator==(const SmfTiming&) const = default;
};

// The six data bytes of the header chunk: format, track count and division.
struct Division {
    uint16_t format = 1;
    uint16_t track_count = 0;
    uint16_t ticks_per_quarter = 480; // top bit 0: ticks per quarter note

    std::array<uint8_t, 6> to_bytes() const;

    bool operator==(const Division&) const = default;
};

// One event of a track chunk. Meta events: track name, empty text (a filler that carries
// time), tempo, time signature, end of track; channel messages: program change, note on,
// note off.
struct TrackName {
    std::string text;
    bool operator==(const TrackName&) const = default;
};
struct EmptyText {
    bool operator==(const EmptyText&) const = default;
};
struct TempoEvent {
    uint32_t microseconds_per_quarter = 500'000;
    bool operator==(const TempoEvent&) const = default;
};
struct TimeSignature {
    uint8_t beats = 4;
    uint8_t beat_type_log2 = 2;
    bool operator==(const TimeSignature&) const = default;
};
struct EndOfTrack {
    bool operator==(const EndOfTrack&) const = default;
};
struct ProgramChange {
    uint8_t channel = 0;
    uint8_t program = 0;
    bool operator==(const ProgramChange&) const = default;
};
struct NoteOn {
    uint8_t channel = 0;
    uint8_t key = 60;
    uint8_t velocity = 80;
    bool operator==(const NoteOn&) const = default;
};
struct NoteOff {
    uint8_t channel = 0;
    uint8_t key = 60;
    bool operator==(const NoteOff&) const = default;
};

struct SmfEvent {
    uint32_t delta = 0; // ticks since the event before it, at most MAX_DELTA
    std::variant<TrackName, EmptyText, TempoEvent, TimeSignature, EndOfTrack, ProgramChange, NoteOn,
                 NoteOff>
        body;

    bool operator==(const SmfEvent&) const = default;
};

using EventList = std::vector<SmfEvent>;

// The status byte of the last channel message written in a chunk; cleared by meta events.
struct RunningStatus {
    std::optional<uint8_t> status;
};

// The whole file: the meter changes are checked, then `encode_tracks` runs.
std::expected<std::vector<uint8_t>, SmfExportError>
write_file(const SmfHeader& header, std::span<const SmfTrack> tracks, const SmfTiming& timing,
           std::span<const MeterChange> meter_changes);

// Checks the model and the tempo map, builds every track's events and writes the file.
std::expected<std::vector<uint8_t>, SmfExportError>
encode_tracks(const SmfHeader& header, std::span<const SmfTrack> tracks, const SmfTiming& timing,
              std::span<const MeterChange> meter_changes);

// The bound checks of the header and the note tracks; the first failure.
std::optional<SmfExportError> validate_export(const SmfHeader& header,
                                              std::span<const SmfTrack> tracks);

// The events of the tempo track and of one note track, deltas computed and long gaps split
// by fillers, ending with the end of track at the header's end tick. The model must have
// passed the checks of `write_file`: ticks out of order or past the end stop the program.
EventList tempo_track_events(const SmfHeader& header, const SmfTiming& timing,
                             std::span<const MeterChange> meter_changes);
EventList note_track_events(const SmfHeader& header, const SmfTrack& track);

// Writes the header chunk and one track chunk per event list, on the pool when the file
// is large, or one after the other; the bytes are the same either way.
std::expected<std::vector<uint8_t>, SmfExportError> assemble_file(uint16_t ticks_per_quarter,
                                                                  std::span<const EventList> lists);
// The same with the way of encoding forced; automatic chooses by the estimated size.
enum class ChunkEncoding : uint8_t { Automatic, Sequential, Pool };
std::expected<std::vector<uint8_t>, SmfExportError>
assemble_file(uint16_t ticks_per_quarter, std::span<const EventList> lists, ChunkEncoding encoding);
// True when `event_count` events are estimated to need more than 3072 bytes.
bool uses_pool(size_t event_count);

// Writes one "MTrk" chunk into `buffer` (emptied first); the encoder's message on failure.
std::optional<std::string> write_chunk(const EventList& events, std::vector<uint8_t>& buffer);

// Appends one event: its delta and its bytes, with running status for channel messages.
std::optional<std::string> write_event(const SmfEvent& event, RunningStatus& running,
                                       std::vector<uint8_t>& buffer);

// Appends the variable-length form of a value below 268,435,456.
void write_vlq(uint32_t value, std::vector<uint8_t>& buffer);

} // namespace midi_core::encode
