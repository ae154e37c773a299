#pragma once

#include <array>
#include <cstdint>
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
};

struct MpeNoteRouting {
    MpeNotes notes;
    std::vector<uint64_t> history; // MPE_HISTORY_LENGTH counters, channel x 128 + note

    // Every slot free and every counter 0. The history has one fixed shape: any other
    // length stops the program.
    static MpeNoteRouting create(std::size_t history_length);

    void clear() noexcept;
    uint64_t active_count() const noexcept;
};

} // namespace synth_core::mpe
