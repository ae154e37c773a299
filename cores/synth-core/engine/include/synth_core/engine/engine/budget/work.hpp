#pragma once

#include "synth_core/voices/engine/budget/graph_work.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace synth_core::instrument {
class Instrument;
}

// The engine's work account: the modelled work of every track's sounding voices and of its
// old tails, checked against the engine's budget before a note start may add a voice.
namespace synth_core::engine::budget {

// A read-only view of the engine's tracks as the work account sees them: each track's
// model and instrument, and its old-tail slots (an empty slot has no instrument).
class TrackWorkView {
public:
    virtual ~TrackWorkView() = default;

    virtual uint64_t track_count() const = 0;
    virtual std::optional<GraphWork> track_model(uint64_t track) const = 0;
    virtual const instrument::Instrument& track_instrument(uint64_t track) const = 0;
    virtual uint64_t tail_slot_count(uint64_t track) const = 0;
    virtual const instrument::Instrument* tail_instrument(uint64_t track, uint64_t slot) const = 0;
    virtual std::optional<GraphWork> tail_model(uint64_t track, uint64_t slot) const = 0;
};

// The work of a track's old tails: each occupied slot's model times its active voices.
// Absent when an occupied slot has no model.
std::optional<GraphWork> tail_work(const TrackWorkView& tracks, uint64_t track) noexcept;

// Every track's model times its active voices, plus all tails. Absent when any track or
// tail has no model.
std::optional<GraphWork> current_work(const TrackWorkView& tracks) noexcept;

// The checks of installing a budget: with a budget, every track must have a model and
// modelled tails (else error 19 with the first such track), and the current work must lie
// within the budget. Gives the current work to publish (none without a budget).
std::expected<std::optional<GraphWork>, GraphWorkError>
check_work_budget(const TrackWorkView& tracks, const std::optional<WorkBudget>& budget);

// Each track's model, as the telemetry block publishes them.
std::vector<std::optional<GraphWork>> snapshot_track_models(const TrackWorkView& tracks);

// Counters a note check adds to when it refuses a note.
struct NoteCounters {
    uint32_t dropped_notes = 0;
    uint32_t work_rejections = 0;

    bool operator==(const NoteCounters&) const = default;
};

// One track's budget state for note checks: the budget, the work of everything but the
// track's own voices, and the track's per-voice model. Without a budget it admits all.
struct NoteWorkState {
    std::optional<WorkBudget> budget;
    GraphWork base;
    GraphWork own_model;

    static NoteWorkState no_budget() noexcept { return {}; }
    static NoteWorkState for_track(const TrackWorkView& tracks, uint64_t track_count,
                                   uint64_t track,
                                   const std::optional<WorkBudget>& budget) noexcept;

    // Whether one more voice on `instrument` stays within the budget; a refusal adds 1 to
    // both counters.
    bool admits_one_more_voice(NoteCounters& counters,
                               const instrument::Instrument& instrument) const noexcept;
};

} // namespace synth_core::engine::budget
