/*
 * Walks a frame-ordered note list with a cursor and keeps one slot per key for the pending
 * release. One templated step serves both real playback and silent advance, so the two leave the
 * same state behind. A note start arms its key's slot with the frame of its release, and a later
 * step at or past that frame disarms it. The armed count mirrors the slots and lets the scans be
 * skipped when nothing is held.
 */
#include "synth_core/engine/playback/sequencer.hpp"

#include "synth_core/voices/instrument/contract.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

namespace synth_core::playback {

namespace sequencer_detail {

// Plays nothing: the sequencer's own state moves on alone.
struct SilentPlayer {
    void note_off(uint8_t) noexcept {}
    void note_on(uint8_t, float, float) noexcept {}
};

} // namespace sequencer_detail

// Releases go before starts, so a key that ends and restarts on one frame is let go first. With
// key 60 at frame 0 for 10 frames and again at 10, the step at 10 sends the note-off, then the
// note-on, and sets the next release.
template <class Player> void Sequencer::step_due(uint64_t position, Player& player) noexcept {
    if (armed_count_ != 0) {
        for (uint8_t key = 0; key < 128; ++key) {
            KeySlot& slot = key_slots_[key];
            if (slot.armed != 0 && slot.due_frame <= position) {
                slot.armed = 0;
                --armed_count_;
                player.note_off(key);
            }
        }
    }
    const uint64_t count = notes_.size();
    // Notes whose frame has already gone by are dropped, not started late.
    while (cursor_ < count && notes_[cursor_].frame < position) {
        ++cursor_;
    }
    while (cursor_ < count && notes_[cursor_].frame == position) {
        const SequencedNote& note = notes_[cursor_];
        ++cursor_;
        const uint8_t key = instrument::clamp_key(note.key);
        player.note_on(key, note.cents, note.velocity);
        KeySlot& slot = key_slots_[key];
        // A key still held when it starts again keeps a single slot: it is counted once, and its
        // release moves to the new note's end.
        if (slot.armed == 0) {
            ++armed_count_;
        }
        slot.armed = 1;
        slot.due_frame = base_core::saturating_add(position, note.length);
    }
}

void Sequencer::dispatch_due(uint64_t position, instrument::Instrument& instrument) noexcept {
    step_due(position, instrument);
}

void Sequencer::pass_due(uint64_t position) noexcept {
    sequencer_detail::SilentPlayer player;
    step_due(position, player);
}

bool Sequencer::starts_note_at(uint64_t position) const noexcept {
    for (uint64_t i = cursor_; i < notes_.size(); ++i) {
        if (notes_[i].frame >= position) {
            return notes_[i].frame == position;
        }
    }
    return false;
}

// Gives the earlier of the next note start and the next pending release, counting events at the
// given frame itself, or nothing if neither is left. Nothing is changed.
std::optional<uint64_t> Sequencer::next_due(uint64_t from) const noexcept {
    base_core::check(cursor_ <= notes_.size(), "sequencer cursor within its note list");
    std::optional<uint64_t> next;
    for (uint64_t i = cursor_; i < notes_.size(); ++i) {
        if (notes_[i].frame >= from) {
            next = notes_[i].frame;
            break;
        }
    }
    if (armed_count_ != 0) {
        for (const KeySlot& slot : key_slots_) {
            if (slot.armed != 0 && slot.due_frame >= from &&
                (!next.has_value() || slot.due_frame < *next)) {
                next = slot.due_frame;
            }
        }
    }
    return next;
}

// Binary search for the first note at or after the frame. For notes at 0, 10, 10, 20 and frame 10,
// the base stays at 0 while the size goes 4, 2, 1; the note at 0 is earlier, so the cursor becomes
// 1, the first of the equal pair.
void Sequencer::seek(uint64_t frame) noexcept {
    uint64_t base = 0;
    uint64_t size = notes_.size();
    if (size == 0) {
        cursor_ = 0;
    } else {
        while (size > 1) {
            const uint64_t half = size / 2;
            if (notes_[base + half].frame < frame) {
                base += half;
            }
            size -= half;
        }
        cursor_ = base + (notes_[base].frame < frame ? 1 : 0);
    }
    // Pending releases are forgotten without a note-off, so call release_armed first if held keys
    // must be let go.
    key_slots_.fill(KeySlot{});
    armed_count_ = 0;
}

void Sequencer::release_armed(instrument::Instrument& instrument) noexcept {
    if (armed_count_ != 0) {
        for (uint8_t key = 0; key < 128; ++key) {
            KeySlot& slot = key_slots_[key];
            if (slot.armed != 0) {
                slot.armed = 0;
                instrument.note_off(key);
            }
        }
    }
    armed_count_ = 0;
}

} // namespace synth_core::playback
