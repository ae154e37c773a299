/*
 * Turns an export model into the bytes of a Standard MIDI File in three stages: check the model,
 * build one event list per track, then write each list as a chunk behind the file header. The
 * order matters, because the builders and byte writers stop the program on values that the checks
 * would have reported as an error. Tick differences are settled while the lists are built, and
 * running status starts anew in every chunk, so a chunk depends on nothing but its own list. That
 * is why the chunks can be encoded in parallel and joined in list order afterwards.
 */
#include "midi_core/files/write/encode.hpp"

#include "base_core/check.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <utility>

namespace midi_core::encode {
namespace {

constexpr const char* TEMPO_OR_PPQ = "tempo or PPQ outside SMF bounds";
constexpr const char* CHANNEL_OR_PROGRAM = "channel or program outside MIDI bounds";
constexpr const char* INVALID_NOTE = "invalid note pitch, velocity or tick interval";
constexpr const char* METER_ORDER =
    "meter changes must follow the opening in tick order within the file";
constexpr const char* METER_UNREPRESENTABLE = "unrepresentable time signature";
constexpr const char* TEMPO_RANGE = "tempo outside 1..=0xffffff";
constexpr const char* TEMPO_PAST_END = "a tempo change lies past the end of the file";
constexpr const char* TEMPO_ORDER = "a tempo map is not in tick order";
// Reported both for an empty tempo map and for one whose first entry is not at tick 0.
constexpr const char* TEMPO_OPENING = "a tempo map opens at the first tick";
constexpr const char* VARLEN_TOO_LONG = "varlen slice exceeds 28 bits";
constexpr const char* CHUNK_TOO_LONG = "midi chunk size exceeds 32 bit range";
constexpr const char* TOO_MANY_TRACKS = "track count exceeds 16 bit range";

using Body = decltype(SmfEvent::body);

// The format stores the lower number as a power of two, so 6/8 passes and 4/6 does not. A beat
// type of 0 has no bit set and is refused too.
bool representable_meter(uint8_t beats, uint8_t beat_type) {
    return beats >= 1 && std::has_single_bit(beat_type);
}

// Gives 3 for 8 and 0 for 1. A zero would give 8, so callers must have passed the value through
// representable_meter first.
uint8_t log2_of(uint8_t power_of_two) {
    return static_cast<uint8_t>(std::countr_zero(power_of_two));
}

// The upper limit comes from the file format, which stores a tempo in three bytes.
bool tempo_in_range(uint32_t microseconds) {
    return microseconds >= 1 && microseconds <= MAX_TEMPO;
}

// Appends timed events in tick order: each delta counts from the previous timed event
// (the first from tick 0); a gap wider than a delta can hold is bridged by fillers.
class TimedWriter {
public:
    // Keeps a reference, so the list must outlive the writer. Counting starts at tick 0 whatever
    // the list already holds: events put in before must have delta 0, or every later one would
    // come out late.
    explicit TimedWriter(EventList& events) : events_(events) {}

    void add(uint64_t tick, Body body) {
        // The subtraction below is unsigned, so an earlier tick would wrap round to an enormous
        // gap. Equal ticks are fine and give delta 0.
        base_core::check(tick >= last_tick_, "timed events out of tick order");
        uint64_t delta = tick - last_tick_;
        // A gap of 300,000,000 becomes one filler of 268,435,455 and an event with the remaining
        // 31,564,545. A gap of exactly MAX_DELTA still fits and needs no filler.
        while (delta > MAX_DELTA) {
            events_.push_back(SmfEvent{MAX_DELTA, EmptyText{}});
            delta -= MAX_DELTA;
        }
        events_.push_back(SmfEvent{static_cast<uint32_t>(delta), std::move(body)});
        last_tick_ = tick;
    }

private:
    EventList& events_;
    uint64_t last_tick_ = 0;
};

std::optional<SmfExportError> check_meter_changes(const SmfHeader& header,
                                                  std::span<const MeterChange> changes) {
    // Starting from 0 with a strict comparison refuses a change at tick 0, where the opening meter
    // belongs, as well as two changes at one tick. A change exactly at the end tick is allowed.
    uint64_t previous = 0;
    for (const MeterChange& change : changes) {
        if (change.tick <= previous || change.tick > header.end_tick) {
            return SmfExportError::invalid(METER_ORDER);
        }
        if (!representable_meter(change.beats, change.beat_type)) {
            return SmfExportError::invalid(METER_UNREPRESENTABLE);
        }
        previous = change.tick;
    }
    return std::nullopt;
}

std::optional<SmfExportError> check_tempo_map(const SmfHeader& header,
                                              std::span<const SmfTempo> tempos) {
    if (tempos.empty()) {
        return SmfExportError::invalid(TEMPO_OPENING);
    }
    for (size_t i = 0; i < tempos.size(); ++i) {
        if (!tempo_in_range(tempos[i].microseconds_per_quarter)) {
            return SmfExportError::invalid(TEMPO_RANGE);
        }
        if (tempos[i].tick > header.end_tick) {
            return SmfExportError::invalid(TEMPO_PAST_END);
        }
        // Strictly rising ticks are required, so two tempos at the same tick count as out of
        // order.
        if (i > 0 && tempos[i].tick <= tempos[i - 1].tick) {
            return SmfExportError::invalid(TEMPO_ORDER);
        }
    }
    // Tested after the loop, so a range, end or order failure anywhere in the map is reported
    // before a late first entry.
    if (tempos.front().tick != 0) {
        return SmfExportError::invalid(TEMPO_OPENING);
    }
    return std::nullopt;
}

// Appends a few fixed bytes one by one (an initializer-list insert trips a false
// out-of-bounds warning of g++ 12).
void append_bytes(std::vector<uint8_t>& buffer, std::initializer_list<uint8_t> bytes) {
    for (const uint8_t byte : bytes) {
        buffer.push_back(byte);
    }
}

size_t reserved_chunk_bytes(size_t event_count) {
    // The 8 bytes are the chunk's tag and length. For 100 events this reserves about 348 bytes; a
    // wrong estimate only costs a reallocation.
    return 8 + static_cast<size_t>(static_cast<float>(event_count) * BYTES_PER_EVENT);
}

std::optional<SmfExportError> encode_sequentially(std::span<const EventList> lists,
                                                  std::vector<uint8_t>& file) {
    // One buffer serves all the chunks, since write_chunk empties it but keeps its capacity.
    std::vector<uint8_t> buffer;
    for (const EventList& list : lists) {
        if (auto failure = write_chunk(list, buffer)) {
            // Chunks written so far stay in the file vector. The caller drops that vector when it
            // gets an error.
            return SmfExportError::encoding(std::move(*failure));
        }
        file.insert(file.end(), buffer.begin(), buffer.end());
    }
    return std::nullopt;
}

// Encodes every chunk into a buffer of its own on the work-stealing pool. Returns false
// when the pool itself failed, so that the caller can encode sequentially instead.
bool encode_on_pool(std::span<const EventList> lists, std::vector<std::vector<uint8_t>>& buffers,
                    std::vector<std::optional<std::string>>& failures) noexcept {
    try {
        // Both vectors get their full size before the tasks start. Each task then writes only to
        // the slots of its own index, so no lock is needed and nothing moves while others write.
        buffers.assign(lists.size(), {});
        failures.assign(lists.size(), std::nullopt);
        tbb::parallel_for(size_t{0}, lists.size(),
                          [&](size_t i) { failures[i] = write_chunk(lists[i], buffers[i]); });
        // True means only that every task ran. A chunk that could not be encoded is reported
        // through its slot in failures.
        return true;
    } catch (...) {
        // Covers a failed allocation as well as an exception out of a task, which parallel_for
        // rethrows here. Nothing may escape, as the function is noexcept.
        return false;
    }
}

} // namespace

// High byte first, as the format demands: 480 becomes 0x01 0xE0. The mask keeps the top bit of the
// division clear, because a set bit would announce time code units instead of ticks per quarter
// note.
std::array<uint8_t, 6> Division::to_bytes() const {
    return {static_cast<uint8_t>(format >> 8),
            static_cast<uint8_t>(format),
            static_cast<uint8_t>(track_count >> 8),
            static_cast<uint8_t>(track_count),
            static_cast<uint8_t>((ticks_per_quarter >> 8) & 0x7F),
            static_cast<uint8_t>(ticks_per_quarter)};
}

// Splits the value into groups of 7 bits, lowest first, and writes them highest first, with the
// top bit set on all but the last. 200 is 1 * 128 + 72 and comes out as 0x81 0x48.
void write_vlq(uint32_t value, std::vector<uint8_t>& buffer) {
    base_core::check(value <= MAX_DELTA, "variable-length quantity beyond 28 bits");
    // Four groups hold 28 bits, exactly the limit checked above, so the array cannot overrun.
    uint8_t groups[4];
    size_t count = 0;
    // The body runs at least once, so 0 is written as a single 0x00 byte and not as nothing.
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        buffer.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    }
    buffer.push_back(groups[0]);
}

std::optional<std::string> write_event(const SmfEvent& event, RunningStatus& running,
                                       std::vector<uint8_t>& buffer) {
    // Tested before any byte is appended, so a refused event leaves the buffer as it was. An
    // oversized name would otherwise reach the check in write_vlq and stop the program.
    if (const auto* name = std::get_if<TrackName>(&event.body);
        name != nullptr && name->text.size() > MAX_DELTA) {
        return std::string(VARLEN_TOO_LONG);
    }
    write_vlq(event.delta, buffer);

    const auto meta = [&](uint8_t type) {
        buffer.push_back(0xFF);
        buffer.push_back(type);
        running.status.reset();
    };
    // Leaves out the status byte when it equals the previous one. Two note ons on channel 3 write
    // 0x93 once; a note off after them has status 0x83 and writes it.
    const auto channel_status = [&](uint8_t kind, uint8_t channel) {
        base_core::check(channel <= 15, "MIDI channel beyond 15");
        const auto status = static_cast<uint8_t>(kind | channel);
        // An empty optional differs from any status, so the first channel message of a chunk and
        // the first after a meta event carry their status byte in full.
        if (running.status != status) {
            buffer.push_back(status);
            running.status = status;
        }
    };
    const auto data = [&](uint8_t value) {
        // A data byte with its top bit set would be read as a status byte and throw the reader out
        // of step.
        base_core::check(value <= 0x7F, "MIDI data byte beyond 127");
        buffer.push_back(value);
    };

    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, TrackName>) {
                meta(0x03);
                write_vlq(static_cast<uint32_t>(body.text.size()), buffer);
                buffer.insert(buffer.end(), body.text.begin(), body.text.end());
            } else if constexpr (std::is_same_v<T, EmptyText>) {
                meta(0x01);
                buffer.push_back(0x00);
            } else if constexpr (std::is_same_v<T, TempoEvent>) {
                // The value is written as three bytes, high byte first: 500,000 is 0x07A120 and
                // becomes 07 A1 20. Bits above the 24th would be lost without notice, which is why
                // the tempo range is checked beforehand.
                meta(0x51);
                buffer.push_back(0x03);
                buffer.push_back(static_cast<uint8_t>(body.microseconds_per_quarter >> 16));
                buffer.push_back(static_cast<uint8_t>(body.microseconds_per_quarter >> 8));
                buffer.push_back(static_cast<uint8_t>(body.microseconds_per_quarter));
            } else if constexpr (std::is_same_v<T, TimeSignature>) {
                meta(0x58);
                // The last two bytes are fixed: 24 MIDI clocks per metronome click and 8
                // thirty-second notes per quarter note. 6/8 is written as 04 06 03 18 08.
                append_bytes(buffer, {0x04, body.beats, body.beat_type_log2, 0x18, 0x08});
            } else if constexpr (std::is_same_v<T, EndOfTrack>) {
                meta(0x2F);
                buffer.push_back(0x00);
            } else if constexpr (std::is_same_v<T, ProgramChange>) {
                channel_status(0xC0, body.channel);
                data(body.program);
            } else if constexpr (std::is_same_v<T, NoteOn>) {
                channel_status(0x90, body.channel);
                data(body.key);
                data(body.velocity);
            } else {
                // A new event type without a branch of its own fails to compile here and cannot be
                // written as a note off by accident.
                static_assert(std::is_same_v<T, NoteOff>);
                channel_status(0x80, body.channel);
                data(body.key);
                // The release velocity, which the model does not hold.
                buffer.push_back(0x00);
            }
        },
        event.body);
    return std::nullopt;
}

std::optional<std::string> write_chunk(const EventList& events, std::vector<uint8_t>& buffer) {
    buffer.clear();
    buffer.reserve(reserved_chunk_bytes(events.size()));
    // The length is not known yet, so four zero bytes hold its place and are overwritten once the
    // events are in.
    append_bytes(buffer, {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    RunningStatus running;
    for (const SmfEvent& event : events) {
        if (auto failure = write_event(event, running, buffer)) {
            return failure;
        }
    }
    const size_t body = buffer.size() - 8;
    // MAX_END_TICK is used here for its value, the largest 32-bit number, because the chunk length
    // has four bytes.
    if (body > MAX_END_TICK) {
        return std::string(CHUNK_TOO_LONG);
    }
    const auto length = static_cast<uint32_t>(body);
    buffer[4] = static_cast<uint8_t>(length >> 24);
    buffer[5] = static_cast<uint8_t>(length >> 16);
    buffer[6] = static_cast<uint8_t>(length >> 8);
    buffer[7] = static_cast<uint8_t>(length);
    return std::nullopt;
}

bool uses_pool(size_t event_count) {
    // The switch lies between 903 events, estimated at about 3070 bytes, and 904, at about 3074.
    return static_cast<float>(event_count) * BYTES_PER_EVENT > PARALLEL_THRESHOLD_BYTES;
}

std::expected<std::vector<uint8_t>, SmfExportError>
assemble_file(uint16_t ticks_per_quarter, std::span<const EventList> lists) {
    return assemble_file(ticks_per_quarter, lists, ChunkEncoding::Automatic);
}

std::expected<std::vector<uint8_t>, SmfExportError> assemble_file(uint16_t ticks_per_quarter,
                                                                  std::span<const EventList> lists,
                                                                  ChunkEncoding encoding) {
    // The header has two bytes for the track count; this test keeps the cast below from cutting it
    // short.
    if (lists.size() > MAX_TRACK_CHUNKS) {
        return std::unexpected(SmfExportError::encoding(TOO_MANY_TRACKS));
    }
    std::vector<uint8_t> file;
    file.reserve(14);
    append_bytes(file, {'M', 'T', 'h', 'd', 0, 0, 0, 6});
    const Division division{1, static_cast<uint16_t>(lists.size()), ticks_per_quarter};
    for (const uint8_t byte : division.to_bytes()) {
        file.push_back(byte);
    }

    size_t event_count = 0;
    for (const EventList& list : lists) {
        event_count += list.size();
    }
    const bool pool = encoding == ChunkEncoding::Pool ||
                      (encoding == ChunkEncoding::Automatic && uses_pool(event_count));

    std::vector<std::vector<uint8_t>> buffers;
    std::vector<std::optional<std::string>> failures;
    // When the pool fails, the condition is false and control falls through to sequential
    // encoding. The file holds just its 14 header bytes at that point, so nothing has to be
    // undone.
    if (pool && encode_on_pool(lists, buffers, failures)) {
        size_t total = file.size();
        for (size_t i = 0; i < lists.size(); ++i) {
            // Going through the slots in order reports the failure with the lowest index, the same
            // one sequential encoding would have stopped at.
            if (failures[i]) {
                return std::unexpected(SmfExportError::encoding(std::move(*failures[i])));
            }
            total += buffers[i].size();
        }
        file.reserve(total);
        for (const std::vector<uint8_t>& buffer : buffers) {
            file.insert(file.end(), buffer.begin(), buffer.end());
        }
        return file;
    }
    file.reserve(file.size() + reserved_chunk_bytes(event_count) + 8 * lists.size());
    if (auto failure = encode_sequentially(lists, file)) {
        return std::unexpected(std::move(*failure));
    }
    return file;
}

std::optional<SmfExportError> validate_export(const SmfHeader& header,
                                              std::span<const SmfTrack> tracks) {
    // The upper limit of the ticks per quarter follows from the type: an int16_t is at most
    // 32,767, so the top bit of the division stays clear.
    if (header.ticks_per_quarter < 1 || !tempo_in_range(header.tempo)) {
        return SmfExportError::invalid(TEMPO_OR_PPQ);
    }
    if (tracks.empty() || tracks.size() > MAX_NOTE_TRACKS || header.end_tick > MAX_END_TICK) {
        return SmfExportError::size_bounds();
    }
    size_t total_notes = 0;
    for (const SmfTrack& track : tracks) {
        // The count runs over all the tracks together. It is tested before the notes of the
        // current track are looked at, so an oversized model is refused early.
        total_notes += track.notes.size();
        if (total_notes > MAX_NOTES || track.name.size() > MAX_NAME_BYTES) {
            return SmfExportError::size_bounds();
        }
        // The program is looked at only when it will be written; a track without one may hold any
        // value there.
        if (track.channel > 15 || (track.program_present && track.program > 127)) {
            return SmfExportError::invalid(CHANNEL_OR_PROGRAM);
        }
        for (const SmfNote& note : track.notes) {
            // Notes must last at least one tick, though they may end exactly at the end tick.
            // Velocity 0 is refused because MIDI reads a note on with velocity 0 as a note off.
            if (note.start_tick >= note.end_tick || note.end_tick > header.end_tick ||
                note.key > 127 || note.velocity == 0 || note.velocity > 127) {
                return SmfExportError::invalid(INVALID_NOTE);
            }
        }
    }
    return std::nullopt;
}

EventList tempo_track_events(const SmfHeader& header, const SmfTiming& timing,
                             std::span<const MeterChange> meter_changes) {
    base_core::check(!timing.tempos.empty(), "tempo track without an opening tempo");
    EventList events;
    events.reserve(4 + timing.tempos.size() + meter_changes.size());
    events.emplace_back().body = TrackName{"Tempo"}; // delta 0
    // The first tempo is written directly with delta 0, so the merge below begins with the second
    // one.
    events.push_back(SmfEvent{0, TempoEvent{timing.tempos.front().microseconds_per_quarter}});
    const OpeningMeter& opening = timing.opening_meter;
    // An opening meter that the format cannot express is left out without an error, whereas a
    // later change of that kind is refused by check_meter_changes.
    if (opening.present && representable_meter(opening.beats, opening.beat_type)) {
        events.push_back(SmfEvent{0, TimeSignature{opening.beats, log2_of(opening.beat_type)}});
    }

    // Both lists are in tick order; at equal ticks the tempo comes first.
    TimedWriter writer(events);
    size_t t = 1;
    size_t m = 0;
    while (t < timing.tempos.size() || m < meter_changes.size()) {
        // The test on m comes first and keeps meter_changes[m] from being read past its end. With
        // a tempo and a meter change both at tick 960, the tempo takes the whole gap and the meter
        // follows with delta 0.
        const bool take_tempo =
            m == meter_changes.size() ||
            (t < timing.tempos.size() && timing.tempos[t].tick <= meter_changes[m].tick);
        if (take_tempo) {
            writer.add(timing.tempos[t].tick,
                       TempoEvent{timing.tempos[t].microseconds_per_quarter});
            ++t;
        } else {
            const MeterChange& change = meter_changes[m];
            writer.add(change.tick, TimeSignature{change.beats, log2_of(change.beat_type)});
            ++m;
        }
    }
    // Every track closes at the same tick, however early its last event. The gap is bridged by
    // fillers if need be, and is 0 when the last event sits on the end tick.
    writer.add(header.end_tick, EndOfTrack{});
    return events;
}

EventList note_track_events(const SmfHeader& header, const SmfTrack& track) {
    // At one tick every note off (class 0) comes before every note on (class 2); within a
    // class the notes keep the track's order.
    struct Timed {
        uint64_t tick;
        uint32_t order; // top bit: note on; the rest: the note's index
    };
    // Note 3 sorts as 3 for its note off and as 0x80000003 for its note on. One integer comparison
    // thus settles both the class and the order within it.
    constexpr uint32_t NOTE_ON_BIT = 1u << 31;
    base_core::check(track.notes.size() < NOTE_ON_BIT, "too many notes in one track");
    std::vector<Timed> timed;
    timed.reserve(track.notes.size() * 2);
    for (size_t i = 0; i < track.notes.size(); ++i) {
        const auto index = static_cast<uint32_t>(i);
        timed.push_back({track.notes[i].start_tick, NOTE_ON_BIT | index});
        timed.push_back({track.notes[i].end_tick, index});
    }
    // No two entries share the same order value, so the result is fully determined even though
    // std::sort is not stable. With one key sounding from 0 to 480 and again from 480 to 960, the
    // first note off precedes the second note on; the other way round, the repeated note would be
    // cut off at once.
    std::sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    EventList events;
    events.reserve(timed.size() + 3);
    events.push_back(SmfEvent{0, TrackName{track.name}});
    // The program change has delta 0 and goes in before any note, so even a note starting at tick
    // 0 sounds with the right program.
    if (track.program_present) {
        events.push_back(SmfEvent{0, ProgramChange{track.channel, track.program}});
    }
    TimedWriter writer(events);
    for (const Timed& entry : timed) {
        // Clearing the top bit gives back the note's index, for note ons and note offs alike.
        const SmfNote& note = track.notes[entry.order & ~NOTE_ON_BIT];
        if ((entry.order & NOTE_ON_BIT) != 0) {
            writer.add(entry.tick, NoteOn{track.channel, note.key, note.velocity});
        } else {
            writer.add(entry.tick, NoteOff{track.channel, note.key});
        }
    }
    writer.add(header.end_tick, EndOfTrack{});
    return events;
}

std::expected<std::vector<uint8_t>, SmfExportError>
encode_tracks(const SmfHeader& header, std::span<const SmfTrack> tracks, const SmfTiming& timing,
              std::span<const MeterChange> meter_changes) {
    // `write_file` has checked the meter changes already; a direct caller gets the same
    // checks in the same order.
    if (auto failure = check_meter_changes(header, meter_changes)) {
        return std::unexpected(std::move(*failure));
    }
    if (auto failure = validate_export(header, tracks)) {
        return std::unexpected(std::move(*failure));
    }
    if (auto failure = check_tempo_map(header, timing.tempos)) {
        return std::unexpected(std::move(*failure));
    }
    std::vector<EventList> lists;
    lists.reserve(tracks.size() + 1);
    // The tempo list must come first, since assemble_file writes the chunks in list order and a
    // format 1 file keeps its tempo map in the first track.
    lists.push_back(tempo_track_events(header, timing, meter_changes));
    for (const SmfTrack& track : tracks) {
        lists.push_back(note_track_events(header, track));
    }
    // The cast loses nothing: validate_export has already refused values below 1.
    return assemble_file(static_cast<uint16_t>(header.ticks_per_quarter), lists);
}

std::expected<std::vector<uint8_t>, SmfExportError>
write_file(const SmfHeader& header, std::span<const SmfTrack> tracks, const SmfTiming& timing,
           std::span<const MeterChange> meter_changes) {
    if (auto failure = check_meter_changes(header, meter_changes)) {
        return std::unexpected(std::move(*failure));
    }
    return encode_tracks(header, tracks, timing, meter_changes);
}

} // namespace midi_core::encode
