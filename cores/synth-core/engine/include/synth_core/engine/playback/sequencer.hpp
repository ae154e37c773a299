#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace synth_core::instrument {
class Instrument;
}

// The player of one track's note list: at each position it releases the keys whose notes
// have ended, then starts the notes that begin there, and it tells when its next such
// position lies. Runs on the audio thread and allocates nothing.
namespace synth_core::playback {

// One note of a track's list.
struct SequencedNote {
    uint64_t frame = 0;  // where the note starts
    uint64_t length = 0; // frames after which its key is released
    float cents = 0.0f;
    float velocity = 0.0f;
    uint8_t key = 0; // values above 127 play as 127

    bool operator==(const SequencedNote&) const = default;
};

struct KeySlot {
    uint64_t armed = 0;     // 0 or 1
    uint64_t due_frame = 0; // where the key is released

    bool operator==(const KeySlot&) const = default;
};

class Sequencer {
public:
    Sequencer() = default;
    // Takes over a note list sorted by frame (non-decreasing), with nothing armed.
    Sequencer(std::vector<SequencedNote> notes, uint64_t end_frame) noexcept
        : notes_(std::move(notes)), end_frame_(end_frame) {}

    // Releases the armed keys due at or before `position` (keys in ascending order), skips
    // notes that begin before it, then starts the notes that begin at it.
    void dispatch_due(uint64_t position, instrument::Instrument& instrument) noexcept;
    // Moves on exactly as dispatch_due would, playing nothing: a copy of a track's sequencer
    // stepped this way tells where the track's notes start and end ahead of its render.
    void pass_due(uint64_t position) noexcept;
    // Whether dispatch_due at `position` would start a note.
    bool starts_note_at(uint64_t position) const noexcept;
    // The earliest frame >= `from` at which a note starts or an armed key is due.
    std::optional<uint64_t> next_due(uint64_t from) const noexcept;
    // Moves the cursor to the first note at or after `frame` and forgets every armed key
    // without releasing it.
    void seek(uint64_t frame) noexcept;
    // Releases every armed key.
    void release_armed(instrument::Instrument& instrument) noexcept;
    // Exchanges the note list and its end frame with the given ones (no copy); the cursor
    // and the key slots are left for a seek to reposition.
    void exchange_notes(std::vector<SequencedNote>& notes, uint64_t& end_frame) noexcept {
        notes_.swap(notes);
        std::swap(end_frame_, end_frame);
        cursor_ = std::min<uint64_t>(cursor_, notes_.size());
    }

    const std::vector<SequencedNote>& notes() const noexcept { return notes_; }
    uint64_t end_frame() const noexcept { return end_frame_; }
    uint64_t cursor() const noexcept { return cursor_; }
    uint64_t armed_count() const noexcept { return armed_count_; }
    const std::array<KeySlot, 128>& key_slots() const noexcept { return key_slots_; }

private:
    template <class Player> void step_due(uint64_t position, Player& player) noexcept;

    std::array<KeySlot, 128> key_slots_{};
    std::vector<SequencedNote> notes_;
    uint64_t end_frame_ = 0;
    uint64_t cursor_ = 0;
    uint64_t armed_count_ = 0;
};

} // namespace synth_core::playback
