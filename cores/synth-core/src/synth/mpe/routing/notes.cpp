/*
 * Holds the slots of routed notes together with a fixed-length history. A routing is built with
 * create, which gives the history its length, and clear then reuses that storage.
 */
#include "synth_core/synth/mpe/routing/notes.hpp"

#include "base_core/check.hpp"

#include <algorithm>

namespace synth_core::mpe {

MpeNoteRouting MpeNoteRouting::create(std::size_t history_length) {
    base_core::check(history_length == MPE_HISTORY_LENGTH,
                     "MIDI channel/pitch history has a fixed shape");
    MpeNoteRouting routing;
    routing.history.assign(history_length, 0);
    return routing;
}

void MpeNoteRouting::clear() noexcept {
    notes.slots.fill(MpeNoteEntry{});
    // Zeroes in place and keeps the length set by create.
    std::fill(history.begin(), history.end(), uint64_t{0});
}

// Walks all slots on each call; no running count is kept.
uint64_t MpeNoteRouting::active_count() const noexcept {
    return static_cast<uint64_t>(std::count_if(notes.slots.begin(), notes.slots.end(),
                                               [](const MpeNoteEntry& e) { return e.in_use(); }));
}

} // namespace synth_core::mpe
