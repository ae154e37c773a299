/*
 * Answers questions about the engine's tracks, such as voices in use, whether anything still
 * sounds and the longest delay, and routes voice events to a track's instrument. A track has a
 * current instrument plus slots for old tails, whose instruments are mixed by render_old_tails
 * until they and their delay lines run out of sound. Voice counts and quiet checks cover both.
 * Note starts with a nonzero velocity go through deliver_start, which wraps the instrument in a
 * budget that can refuse them; other events reach the instrument directly.
 */
#include "synth_core/engine/engine/tracks/tracks.hpp"

#include "synth_core/engine/effects/chain.hpp"
#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"
#include "synth_core/engine/engine/state/engine_state.hpp"
#include "synth_core/engine/engine/tracks/source.hpp"

#include "fx_core/graph/runtime.hpp"

#include "base_core/arith.hpp"

namespace synth_core::engine {

using namespace synth_core::instrument;

// The accessors of this view do no range check of their own: track must be below the track count,
// and slot below tail_slot_count(track).
std::optional<budget::GraphWork> EngineTrackView::track_model(uint64_t track) const {
    return tracks_[track].work_model;
}

const Instrument& EngineTrackView::track_instrument(uint64_t track) const {
    return *tracks_[track].instrument;
}

uint64_t EngineTrackView::tail_slot_count(uint64_t track) const {
    return tracks_[track].old_tails.size();
}

// An empty slot answers null here and no value in tail_model, so a caller can walk the slots by
// index and skip the gaps.
const Instrument* EngineTrackView::tail_instrument(uint64_t track, uint64_t slot) const {
    const OldTailSlot& tail = tracks_[track].old_tails[slot];
    return tail.occupied() ? tail.tail().instrument.get() : nullptr;
}

std::optional<budget::GraphWork> EngineTrackView::tail_model(uint64_t track, uint64_t slot) const {
    const OldTailSlot& tail = tracks_[track].old_tails[slot];
    return tail.occupied() ? tail.tail().work_model : std::nullopt;
}

// Counts the current instrument and the occupied tails, since a tail's voices still cost work. The
// sum saturates, so an extreme count stays at the maximum instead of wrapping to a small one that
// would pass a voice limit.
uint64_t track_active_voices(const EngineTrack& track) noexcept {
    uint64_t voices = track.instrument->active_voice_count();
    for (const OldTailSlot& slot : track.old_tails) {
        if (slot.occupied()) {
            voices =
                base_core::saturating_add(voices, slot.tail().instrument->active_voice_count());
        }
    }
    return voices;
}

uint64_t total_active_voices(std::span<const EngineTrack> tracks) noexcept {
    uint64_t voices = 0;
    for (const EngineTrack& track : tracks) {
        voices = base_core::saturating_add(voices, track_active_voices(track));
    }
    return voices;
}

namespace {

// An instrument can be silent while its delay line still has frames to give out; a source is quiet
// only when both are done.
bool source_quiet(const Instrument& instrument, const latency::TrackAlignment& alignment) noexcept {
    return instrument.is_silent() &&
           (!alignment.line.has_value() || alignment.line->nonzero_frames() == 0);
}

uint64_t delay_of(const latency::TrackAlignment& alignment) noexcept {
    return alignment.line.has_value() ? alignment.line->length() : 0;
}

} // namespace

bool track_sounds(const EngineTrack& track) noexcept {
    if (!source_quiet(*track.instrument, track.alignment)) {
        return true;
    }
    for (const OldTailSlot& slot : track.old_tails) {
        if (slot.occupied() && !source_quiet(*slot.tail().instrument, slot.tail().alignment)) {
            return true;
        }
    }
    return false;
}

// The engine is quiet only if the tracks, their effects and the master effects are all silent.
// Effects are asked separately because they can ring on after their source has stopped; missing
// effects count as silent.
bool engine_is_quiet(const EngineState& engine) noexcept {
    for (const EngineTrack& track : engine.tracks) {
        if (track_sounds(track) || (track.effects != nullptr && !track.effects->is_silent())) {
            return false;
        }
    }
    return engine.effects == nullptr || engine.effects->master == nullptr ||
           engine.effects->master->is_silent();
}

// Looks at line length, not content, so a delay line that is empty of sound still counts. Without
// any line the result is 0.
uint64_t longest_alignment_delay(const EngineState& engine) noexcept {
    uint64_t longest = 0;
    for (const EngineTrack& track : engine.tracks) {
        longest = std::max(longest, delay_of(track.alignment));
        for (const OldTailSlot& slot : track.old_tails) {
            if (slot.occupied()) {
                longest = std::max(longest, delay_of(slot.tail().alignment));
            }
        }
    }
    return longest;
}

void render_old_tails(EngineTrack& track, bool staged, std::span<float> render_left,
                      std::span<float> render_right, std::span<float> destination_left,
                      std::span<float> destination_right) noexcept {
    // Both functions share one signature, so the choice between staged and live rendering is made
    // once for the whole set of tails.
    const auto render_one = staged ? &render::render_staged_source : &render::render_source;
    for (OldTailSlot& slot : track.old_tails) {
        if (!slot.occupied()) {
            continue;
        }
        replacement::TrackGraph& tail = slot.tail();
        render_one(*tail.instrument, tail.alignment, tail.gain, render_left, render_right,
                   destination_left, destination_right);
        // Checked after rendering, so the tail's last sound is already in the destination when the
        // slot is given up. The delay line counts too: releasing on instrument silence alone would
        // cut off its delayed frames. The tail reference must not be used after the release.
        if (source_quiet(*tail.instrument, tail.alignment)) {
            slot.entry.release();
        }
    }
}

namespace {

// A note start through the budget wrapper, its counters added to the engine's. `deliver`
// makes the call on the wrapper and answers whether the start was taken.
template <typename Deliver>
bool deliver_start(EngineState& engine, uint8_t index, Deliver&& deliver) noexcept {
    // Unchecked index; route_voice_event has already tested it against the track count.
    EngineTrack& track = engine.tracks[index];
    const uint64_t total = total_active_voices(engine.tracks);
    const auto state = budget::NoteWorkState::for_track(
        EngineTrackView(engine.tracks), engine.tracks.size(), index, engine.work_budget);
    const uint64_t own = track.instrument->active_voice_count();
    // The third argument is the voices sounding outside this instrument: with 20 in total and 6 of
    // its own, 14. The track's old tails stay in that number. std::min keeps the unsigned
    // subtraction from going below zero.
    budget::BudgetedInstrument wrapper(state, *track.instrument, total - std::min(total, own),
                                       engine.voice_limit);
    const bool accepted = deliver(wrapper);
    engine.dropped_notes =
        base_core::saturating_add(engine.dropped_notes, wrapper.counters().dropped_notes);
    engine.work_rejections =
        base_core::saturating_add(engine.work_rejections, wrapper.counters().work_rejections);
    return accepted;
}

bool tail_plays(const EngineTrack& track, NoteIdentity identity) noexcept {
    for (const OldTailSlot& slot : track.old_tails) {
        if (slot.occupied() && slot.tail().instrument->is_note_active(identity)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Returns whether the event was taken. False covers a track index out of range, a muted track, an
// identity that an old tail still plays, and a start turned down by the budget wrapper.
bool route_voice_event(EngineState& engine, uint8_t index, const VoiceEvent& event) noexcept {
    if (index >= engine.tracks.size()) {
        return false;
    }
    EngineTrack& track = engine.tracks[index];
    Instrument& instrument = *track.instrument;
    switch (voice_event_kind(event)) {
    case 7: {
        const auto& on = std::get<voice_event::NoteOn>(event);
        // A zero-velocity note-on starts nothing, so it skips both the mute test and the budget;
        // muting a track must not hold it back.
        if (velocity_byte(on.velocity) == 0) {
            instrument.note_on(on.key, on.cents, on.velocity);
            return true;
        }
        if (track.muted != 0) {
            return false;
        }
        return deliver_start(engine, index, [&](budget::BudgetedInstrument& wrapper) {
            wrapper.note_on(on.key, on.cents, on.velocity);
            // note_on on the wrapper gives no result here, so the counter of this wrapper, built
            // for this one call, tells whether the note was dropped.
            return wrapper.counters().dropped_notes == 0;
        });
    }
    case 8:
        instrument.note_off(std::get<voice_event::NoteOff>(event).key);
        return true;
    case 9: {
        const uint8_t down = std::get<voice_event::Sustain>(event).down;
        track.sustain = down;
        instrument.set_sustain(down != 0);
        return true;
    }
    // Releases the current instrument only; old tails keep fading by themselves. Case 11 is the
    // harder stop and reaches the tails as well. Both clear the track's stored sustain so that it
    // agrees with the instrument.
    case 10:
        track.sustain = 0;
        instrument.release_all();
        return true;
    case 11:
        track.sustain = 0;
        instrument.stop_all();
        for (OldTailSlot& slot : track.old_tails) {
            if (slot.occupied()) {
                slot.tail().instrument->stop_all();
            }
        }
        return true;
    default:
        break;
    }
    const NoteStart* start = note_start_of(event);
    // Events that are no start, or a start at zero velocity, go straight to the instrument, even
    // on a muted track.
    if (start == nullptr || velocity_byte(start->velocity) == 0) {
        return instrument.voice_event(event);
    }
    // A start is refused while an old tail plays the same identity, since later events for that
    // identity could otherwise mean two sounding notes.
    if (track.muted != 0 || tail_plays(track, start->identity)) {
        return false;
    }
    return deliver_start(engine, index, [&](budget::BudgetedInstrument& wrapper) {
        return wrapper.voice_event(event);
    });
}

} // namespace synth_core::engine
