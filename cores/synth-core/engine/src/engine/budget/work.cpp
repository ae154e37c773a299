/*
 * Adds up the graph work of the sounding voices and decides whether one more fits the budget. A
 * track's cost is its model scaled by its active voices, plus the same for each instrument in its
 * tail slots. The budget check proves that every track and tail has a model; the note state relies
 * on this, sums everything but the target track's own voices once, and then tests each new voice
 * against that base.
 */
#include "synth_core/engine/engine/budget/work.hpp"

#include "synth_core/voices/instrument/contract.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

namespace synth_core::engine::budget {

// Work of the instruments in the track's tail slots, zero when all slots are empty.
std::optional<GraphWork> tail_work(const TrackWorkView& tracks, uint64_t track) noexcept {
    GraphWork total;
    const uint64_t slots = tracks.tail_slot_count(track);
    for (uint64_t slot = 0; slot < slots; ++slot) {
        const instrument::Instrument* tail = tracks.tail_instrument(track, slot);
        if (tail == nullptr) {
            continue;
        }
        // A missing model makes the whole sum unknown, even if that tail has no active voice, so a
        // later voice can't turn up without a cost.
        const std::optional<GraphWork> model = tracks.tail_model(track, slot);
        if (!model.has_value()) {
            return std::nullopt;
        }
        total = GraphWork::add(total, model->scaled(tail->active_voice_count()));
    }
    return total;
}

// Sum over all tracks and their tails; one unmodelled instrument leaves no total rather than one
// that is too low.
std::optional<GraphWork> current_work(const TrackWorkView& tracks) noexcept {
    GraphWork total;
    const uint64_t count = tracks.track_count();
    for (uint64_t track = 0; track < count; ++track) {
        const std::optional<GraphWork> model = tracks.track_model(track);
        const std::optional<GraphWork> tails = tail_work(tracks, track);
        if (!model.has_value() || !tails.has_value()) {
            return std::nullopt;
        }
        total = GraphWork::add(total,
                               model->scaled(tracks.track_instrument(track).active_voice_count()));
        total = GraphWork::add(total, *tails);
    }
    return total;
}

std::expected<std::optional<GraphWork>, GraphWorkError>
check_work_budget(const TrackWorkView& tracks, const std::optional<WorkBudget>& budget) {
    // Success with an empty value means that no budget applies, which differs from a total of zero
    // work.
    if (!budget.has_value()) {
        return std::optional<GraphWork>{};
    }
    const uint64_t count = tracks.track_count();
    // This pass comes before the sum because the sum can't tell which track lacks a model, and the
    // error names the first one.
    for (uint64_t track = 0; track < count; ++track) {
        if (!tracks.track_model(track).has_value() || !tail_work(tracks, track).has_value()) {
            return std::unexpected(GraphWorkError{GraphWorkError::UnmodelledTrack{track}});
        }
    }
    const std::optional<GraphWork> proposed = current_work(tracks);
    base_core::check(proposed.has_value(), "all immutable models were checked");
    if (auto checked = budget->check(*proposed); !checked.has_value()) {
        return std::unexpected(GraphWorkError{checked.error()});
    }
    return proposed;
}

std::vector<std::optional<GraphWork>> snapshot_track_models(const TrackWorkView& tracks) {
    std::vector<std::optional<GraphWork>> models;
    const uint64_t count = tracks.track_count();
    models.reserve(count);
    for (uint64_t track = 0; track < count; ++track) {
        models.push_back(tracks.track_model(track));
    }
    return models;
}

// Without a budget, or for a track outside the count, the state admits every voice. Otherwise the
// models must have passed the budget check, since a missing one fails a check here.
NoteWorkState NoteWorkState::for_track(const TrackWorkView& tracks, uint64_t track_count,
                                       uint64_t track,
                                       const std::optional<WorkBudget>& budget) noexcept {
    if (!budget.has_value() || track >= track_count) {
        return no_budget();
    }
    const std::optional<GraphWork> own = tracks.track_model(track);
    base_core::check(own.has_value(), "budget requires modelled tracks");
    GraphWork base;
    for (uint64_t other = 0; other < track_count; ++other) {
        // Only the target's own live voices stay out of the base, because admission counts them
        // afresh; its tails are still added below. With tracks costing 2 and 3 per voice, 4 voices
        // on the second and no tails, the base for the first is 12.
        if (other != track) {
            const std::optional<GraphWork> model = tracks.track_model(other);
            base_core::check(model.has_value(), "budget requires modelled tracks");
            base = GraphWork::add(
                base, model->scaled(tracks.track_instrument(other).active_voice_count()));
        }
        const std::optional<GraphWork> tails = tail_work(tracks, other);
        base_core::check(tails.has_value(), "budget requires modelled tails");
        base = GraphWork::add(base, *tails);
    }
    return {budget, base, *own};
}

// Tests the total as it would be with the voice added: a base of 12, an own model of 2 and 3
// active voices propose 12 + 2 * 4 = 20.
bool NoteWorkState::admits_one_more_voice(NoteCounters& counters,
                                          const instrument::Instrument& instrument) const noexcept {
    if (!budget.has_value()) {
        return true;
    }
    const uint64_t voices = base_core::saturating_add(instrument.active_voice_count(), uint64_t{1});
    const GraphWork proposed = GraphWork::add(base, own_model.scaled(voices));
    if (budget->check(proposed).has_value()) {
        return true;
    }
    // A work refusal raises both counters, so the work rejections are a part of the dropped notes;
    // both saturate instead of wrapping.
    counters.dropped_notes = base_core::saturating_add(counters.dropped_notes, uint32_t{1});
    counters.work_rejections = base_core::saturating_add(counters.work_rejections, uint32_t{1});
    return false;
}

} // namespace synth_core::engine::budget
