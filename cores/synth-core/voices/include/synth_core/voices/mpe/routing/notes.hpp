#pragma once

#include "synth_core/voices/records/instrument_records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The note bookkeeping of one MPE receiver: which routed note a note-off ends, by channel
// and note number, with a history of note-offs still to be swallowed per (channel, note).
namespace synth_core::mpe {

inline constexpr std::size_t MPE_NOTE_SLOTS = 128;
inline constexpr std::size_t MPE_HISTORY_LENGTH = 16 * 128; // one counter per (channel, note)

struct MpeNoteEntry {
    static constexpr uint8_t FREE = 2; // the zone of a free slot

    uint64_t identity = 0;
    uint64_t pending = 0; // note-offs of the pair to swallow once this note has ended
    uint8_t track = 0;
    uint8_t channel = 0;
    uint8_t note = 0;
    uint8_t zone = FREE; // 0 lower, 1 upper

    bool in_use() const noexcept { return zone != FREE; }
    bool operator==(const MpeNoteEntry&) const = default;
};

struct MpeNotes {
    std::array<MpeNoteEntry, MPE_NOTE_SLOTS> slots{};

    // The in-use slot of the pair with the largest identity (the later slot on a tie).
    std::optional<std::size_t> newest_matching(uint8_t channel, uint8_t note) const noexcept;
};

// The engine's tracks as an MPE receiver reaches them: the engine's own, or a recording set
// in tests. Events and expression for a track at or above the count are refused.
class MpeTrackSet {
public:
    virtual ~MpeTrackSet() = default;
    virtual uint64_t track_count() const noexcept = 0;
    // Delivers one voice event to a track; false when refused.
    virtual bool route(uint8_t track, const instrument::VoiceEvent& event) noexcept = 0;
    virtual bool is_note_active(uint8_t track,
                                instrument::NoteIdentity identity) const noexcept = 0;
    // The track instrument's channel-wide expression; on true the track retains the values.
    virtual bool set_global_expression(uint8_t track,
                                       const instrument::Expression& values) noexcept = 0;
};

// What a note-off did: ended a routed note, was swallowed, or matched nothing.
struct NoteEnded {
    instrument::NoteIdentity identity = 0;
    bool operator==(const NoteEnded&) const = default;
};
struct NoteOffSwallowed {
    bool operator==(const NoteOffSwallowed&) const = default;
};
struct NoteOffUnmatched {
    bool operator==(const NoteOffUnmatched&) const = default;
};
using NoteOffResult = std::variant<NoteEnded, NoteOffSwallowed, NoteOffUnmatched>;

struct MpeNoteRouting {
    MpeNotes notes;
    std::vector<uint64_t> history; // MPE_HISTORY_LENGTH counters, channel x 128 + note

    // Every slot free and every counter 0. The history has one fixed shape: any other
    // length stops the program.
    static MpeNoteRouting create(std::size_t history_length);

    // Takes the lowest free slot, carrying the pair's history counter as the note's pending
    // count; false with all slots in use.
    bool insert(instrument::NoteIdentity identity, uint8_t track, uint8_t channel, uint8_t note,
                uint8_t zone) noexcept;
    NoteOffResult end_note(uint8_t channel, uint8_t note) noexcept;
    void note_dropped(uint8_t channel, uint8_t note) noexcept;
    bool history_saturated(uint8_t channel, uint8_t note) const noexcept;
    // Frees the notes that no longer sound, moving their counts on to the pair.
    void sweep_ended(const MpeTrackSet& tracks) noexcept;
    // End every note of a channel (then zero its history row) or of a zone, with end events.
    void end_channel(uint8_t channel, MpeTrackSet& tracks) noexcept;
    void end_zone(uint8_t zone, MpeTrackSet& tracks) noexcept;
    // Forgets a zone's notes without events.
    void free_zone(uint8_t zone) noexcept;
    void send_channel_expression(uint8_t channel, const instrument::Expression& values,
                                 MpeTrackSet& tracks) noexcept;
    void clear_history_row(uint8_t channel) noexcept;
    void clear() noexcept;
    uint64_t active_count() const noexcept;
};

} // namespace synth_core::mpe
