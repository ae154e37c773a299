/*
 * Tracks which routed notes are sounding and how many note-offs must be swallowed because their
 * notes were dropped or have already finished. Offs pair with the newest note first, so the counts
 * form a stack per channel and pitch: the history holds offs owed since the newest routed note,
 * and each slot's pending holds those owed from before that note. insert pushes the history count
 * into the slot, end_note pops it back, and sweep_ended passes on the counts of voices that
 * finished by themselves.
 */
#include "synth_core/voices/mpe/routing/notes.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <limits>

namespace synth_core::mpe {

namespace {

// Marks a count that is no longer exact. end_note does not decrement it, so it lasts until the row
// or the whole history is cleared.
constexpr uint64_t SATURATED = std::numeric_limits<uint64_t>::max();

// Channel 2, note 60 gives 2 * 128 + 60 = 316. Notes must be below 128, or the index runs into the
// next channel's row.
std::size_t pair_index(uint8_t channel, uint8_t note) noexcept {
    return std::size_t{channel} * 128 + note;
}

uint64_t saturating_add(uint64_t a, uint64_t b) noexcept {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? SATURATED : sum;
}

} // namespace

// Newest means the highest identity, not the slot position, since freed slots are reused in any
// order.
std::optional<std::size_t> MpeNotes::newest_matching(uint8_t channel, uint8_t note) const noexcept {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const MpeNoteEntry& e = slots[i];
        if (e.in_use() && e.channel == channel && e.note == note &&
            (!found || e.identity >= slots[*found].identity)) {
            found = i;
        }
    }
    return found;
}

MpeNoteRouting MpeNoteRouting::create(std::size_t history_length) {
    // pair_index results are used without a bounds check, so the history must have its full
    // length.
    base_core::check(history_length == MPE_HISTORY_LENGTH,
                     "MIDI channel/pitch history has a fixed shape");
    MpeNoteRouting routing;
    routing.history.assign(history_length, 0);
    return routing;
}

// Takes the first free slot, or returns false with nothing changed when all are in use. The owed
// count moves into pending because those offs now come after this note's own off.
bool MpeNoteRouting::insert(instrument::NoteIdentity identity, uint8_t track, uint8_t channel,
                            uint8_t note, uint8_t zone) noexcept {
    for (MpeNoteEntry& slot : notes.slots) {
        if (!slot.in_use()) {
            uint64_t& counter = history[pair_index(channel, note)];
            slot = MpeNoteEntry{identity, counter, track, channel, note, zone};
            counter = 0;
            return true;
        }
    }
    return false;
}

// Owed offs go first, then the newest note, then the offs owed from before it. Take a drop, a
// routed note and another drop: the first off is swallowed, the second ends the note and restores
// a count of 1, and the third is swallowed.
NoteOffResult MpeNoteRouting::end_note(uint8_t channel, uint8_t note) noexcept {
    uint64_t& counter = history[pair_index(channel, note)];
    if (counter == SATURATED) {
        return NoteOffSwallowed{};
    }
    if (counter > 0) {
        --counter;
        return NoteOffSwallowed{};
    }
    const auto slot = notes.newest_matching(channel, note);
    if (!slot) {
        return NoteOffUnmatched{};
    }
    MpeNoteEntry& entry = notes.slots[*slot];
    // Read pending and the identity before the slot is cleared.
    counter = entry.pending;
    const instrument::NoteIdentity identity = entry.identity;
    entry = MpeNoteEntry{};
    return NoteEnded{identity};
}

void MpeNoteRouting::note_dropped(uint8_t channel, uint8_t note) noexcept {
    uint64_t& counter = history[pair_index(channel, note)];
    counter = saturating_add(counter, 1);
}

bool MpeNoteRouting::history_saturated(uint8_t channel, uint8_t note) const noexcept {
    return history[pair_index(channel, note)] == SATURATED;
}

// Frees slots whose voice is no longer active or whose track does not exist. The note-off for such
// a note is still to come, so it is added to the owed count.
void MpeNoteRouting::sweep_ended(const MpeTrackSet& tracks) noexcept {
    for (MpeNoteEntry& entry : notes.slots) {
        if (!entry.in_use()) {
            continue;
        }
        if (entry.track < tracks.track_count() &&
            tracks.is_note_active(entry.track, entry.identity)) {
            continue;
        }
        const MpeNoteEntry ended = entry;
        entry = MpeNoteEntry{};
        // The next later routed note of the pair takes the count, else the pair's history.
        MpeNoteEntry* next = nullptr;
        for (MpeNoteEntry& other : notes.slots) {
            // The next newer note is the right holder because its off is matched before those of
            // the ended note.
            if (other.in_use() && other.channel == ended.channel && other.note == ended.note &&
                other.identity > ended.identity &&
                (next == nullptr || other.identity < next->identity)) {
                next = &other;
            }
        }
        uint64_t& target =
            next != nullptr ? next->pending : history[pair_index(ended.channel, ended.note)];
        // The extra 1 is the ended note's own off: a target of 1 and a pending of 2 become 4.
        target = saturating_add(saturating_add(target, ended.pending), 1);
    }
}

// Ends each of the channel's notes on the track it was started on, and forgets its owed offs.
void MpeNoteRouting::end_channel(uint8_t channel, MpeTrackSet& tracks) noexcept {
    for (MpeNoteEntry& entry : notes.slots) {
        if (entry.in_use() && entry.channel == channel) {
            (void)tracks.route(entry.track, instrument::voice_event::End{entry.identity});
            entry = MpeNoteEntry{};
        }
    }
    clear_history_row(channel);
}

// Leaves the history in place; the caller clears the rows, as it knows which channels form the
// zone.
void MpeNoteRouting::end_zone(uint8_t zone, MpeTrackSet& tracks) noexcept {
    for (MpeNoteEntry& entry : notes.slots) {
        if (entry.in_use() && entry.zone == zone) {
            (void)tracks.route(entry.track, instrument::voice_event::End{entry.identity});
            entry = MpeNoteEntry{};
        }
    }
}

// Sends no End events, so the caller has to stop the voices itself, as configuration does with
// StopAll.
void MpeNoteRouting::free_zone(uint8_t zone) noexcept {
    for (MpeNoteEntry& entry : notes.slots) {
        if (entry.in_use() && entry.zone == zone) {
            entry = MpeNoteEntry{};
        }
    }
}

// Sends one event per sounding note; a channel without notes sends nothing.
void MpeNoteRouting::send_channel_expression(uint8_t channel, const instrument::Expression& values,
                                             MpeTrackSet& tracks) noexcept {
    for (const MpeNoteEntry& entry : notes.slots) {
        if (entry.in_use() && entry.channel == channel) {
            (void)tracks.route(entry.track,
                               instrument::voice_event::SetExpression{entry.identity, values});
        }
    }
}

// A row is the 128 consecutive pitch counts of one channel.
void MpeNoteRouting::clear_history_row(uint8_t channel) noexcept {
    const auto row = history.begin() + static_cast<std::ptrdiff_t>(pair_index(channel, 0));
    std::fill(row, row + 128, uint64_t{0});
}

// Drops slots and counts together without sending any events.
void MpeNoteRouting::clear() noexcept {
    notes.slots.fill(MpeNoteEntry{});
    std::fill(history.begin(), history.end(), uint64_t{0});
}

uint64_t MpeNoteRouting::active_count() const noexcept {
    return static_cast<uint64_t>(std::count_if(notes.slots.begin(), notes.slots.end(),
                                               [](const MpeNoteEntry& e) { return e.in_use(); }));
}

} // namespace synth_core::mpe
