/*
 * Takes a prepared replacement group from the link and installs it on the engine's tracks in one
 * call, either whole or not at all. The preflight functions run first: they read the engine, write
 * each entry's plan and return a reason on refusal. Once they all pass, commit_replacement applies
 * the source part, then effects, controls and recording, and last the entries. Each entry either
 * swaps in a new instrument or continues the present one with a new mapping. The plan written
 * during preflight carries the next generation and the tail slot to the later steps, so preflight
 * must come first.
 */
#include "synth_core/engine/engine/replacement/commit.hpp"

#include "synth_core/engine/effects/control/batch.hpp"
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/replacement/setup.hpp"
#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/engine/state/engine_state.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"

#include "base_core/check.hpp"

#include <limits>

namespace synth_core::engine {

using replacement::CommitPlan;
using replacement::ReplacementEntry;
using replacement::ReplacementError;
using replacement::ReplacementGroup;
using source_program::SourceProgramError;
using source_program::SourcePublication;

// Packs the outcome into three numbers: 1 for committed or 0 for refused, then the two halves of
// the recording identity. Without a recording both halves are 0, so a refused commit gives 0, 0,
// 0.
std::array<uint64_t, 3> ReplacementCommit::summary() const noexcept {
    const std::array<uint64_t, 2> identity =
        recording.has_value() ? recording->identity : std::array<uint64_t, 2>{};
    return {refused ? uint64_t{0} : uint64_t{1}, identity[0], identity[1]};
}

// Decides whether one entry can be installed and, if so, writes its plan; the engine is not
// changed. On refusal the reason is returned and the plan is left as it was.
std::optional<ReplacementError> preflight_entry(const EngineState& engine,
                                                ReplacementEntry& entry) noexcept {
    const ReplacementLink* link = engine.replacement.link.get();
    if (engine.replacement.state == 2 || link == nullptr ||
        entry.engine_stream != link->shared->stream) {
        return ReplacementError{ReplacementError::ForeignStream{}};
    }
    if (entry.track >= engine.tracks.size()) {
        return ReplacementError{ReplacementError::MissingTrack{entry.track}};
    }
    const EngineTrack& track = engine.tracks[entry.track];
    // The generation is compared only under ExpectedGeneration; any other bound accepts the track
    // as it stands. An entry expecting generation 4 on a track now at 5 is refused with
    // GenerationDiffers 4, 5.
    if (entry.generation_bound == replacement::GenerationBound::ExpectedGeneration &&
        entry.expected_generation != track.generation) {
        return ReplacementError{
            ReplacementError::GenerationDiffers{entry.expected_generation, track.generation}};
    }
    // Refusing at the maximum keeps the addition below from wrapping to 0, which would make a new
    // generation look older than the previous one.
    if (track.generation == std::numeric_limits<uint64_t>::max()) {
        return ReplacementError{ReplacementError::GenerationExhausted{}};
    }
    const uint64_t next = track.generation + 1;
    if (entry.kind == ReplacementEntry::MAPPING_CONTINUATION) {
        if (auto mapped = track.instrument->preflight_mapping(entry.mapping_request);
            !mapped.has_value()) {
            return ReplacementError{ReplacementError::Mapping{mapped.error()}};
        }
        // A continuation leaves the track's work model in place, so the program must carry an
        // equal one. A missing program or a track without a model also counts as a mismatch.
        const bool same_model = entry.program.has_value() && track.work_model.has_value() &&
                                (*entry.program)->work == track.work_model;
        if (!same_model) {
            return ReplacementError{ReplacementError::NoWorkModel{}};
        }
        // The slot 0 here is only a filler: a continuation keeps the instrument, so
        // continue_mapping never reads the tail slot.
        entry.plan = CommitPlan{CommitPlan::CONTINUATION, next, 0};
        return std::nullopt;
    }
    // With a work budget set, a new instrument must bring a work model; without a budget it may go
    // without one.
    if (entry.kind == ReplacementEntry::NEW_WITHOUT_WORK_MODEL && engine.work_budget.has_value()) {
        return ReplacementError{ReplacementError::NoWorkModel{}};
    }
    // The first free slot is planned even though the outgoing instrument may prove silent later.
    // With slot 0 occupied and slot 1 free, the plan names slot 1. Nothing is reserved here, so
    // two entries for one track would plan the same slot; commit_replacement refuses such groups.
    for (uint64_t slot = 0; slot < track.old_tails.size(); ++slot) {
        if (!track.old_tails[slot].occupied()) {
            entry.plan = CommitPlan{CommitPlan::REPLACEMENT, next, slot};
            return std::nullopt;
        }
    }
    return ReplacementError{ReplacementError::NoTailSlot{}};
}

namespace {

// Writes a refusal into every entry and, when the group has one, into its source part.
void refuse_group(ReplacementGroup& group, const ReplacementError& error) noexcept {
    // The group stands or falls together, so an entry that passed its own checks also carries the
    // error of the one that failed.
    for (ReplacementEntry& entry : group.entry_list) {
        entry.refusal = error;
    }
    if (group.source.present()) {
        group.source.refuse(SourceProgramError::from(error));
    }
}

// A refusal of the source checks: every entry reads 2, the source part its own code.
void refuse_source(ReplacementGroup& group, const SourceProgramError& error) noexcept {
    for (ReplacementEntry& entry : group.entry_list) {
        entry.refusal = ReplacementError{ReplacementError::SourceRefused{}};
    }
    if (group.source.present()) {
        group.source.refuse(error);
    }
}

// A refused result differs from an empty optional: it tells the caller that a group was taken and
// turned down by the checks.
ReplacementCommit refused_commit() noexcept {
    ReplacementCommit commit;
    commit.refused = true;
    return commit;
}

// Checks the source part against the runtime and the tracks, returning nothing when the group may
// go on. A group without a source part passes unless it touches a reserved track.
std::optional<SourceProgramError> check_source(const EngineState& engine, ReplacementGroup& group,
                                               source_program::SourceProgramRuntime* runtime,
                                               uint64_t block_frames) noexcept {
    using Error = SourceProgramError;
    if (!group.source.present()) {
        if (runtime != nullptr) {
            // A track reserved by the source runtime can be replaced only by a group that brings a
            // source part.
            for (const ReplacementEntry& entry : group.entry_list) {
                if (runtime->is_reserved(entry.track)) {
                    return Error::of(Error::NOT_ENABLED);
                }
            }
        }
        return std::nullopt;
    }
    if (runtime == nullptr) {
        return Error::of(Error::NOT_ENABLED);
    }
    for (const ReplacementEntry& entry : group.entry_list) {
        // The bounds test guards the index for an entry whose track does not exist;
        // preflight_entry is what reports that case.
        if (entry.track < engine.tracks.size() &&
            !engine.tracks[entry.track].sequencer.notes().empty()) {
            return Error::of(Error::LEGACY_LISTS);
        }
    }
    if (group.effects != nullptr || group.controls != nullptr) {
        return Error::of(Error::NOT_ENABLED);
    }
    // The frame count must fit in 32 bits: 4294967295 passes, 4294967296 is refused as over the
    // event budget.
    if (block_frames > std::numeric_limits<uint32_t>::max()) {
        return Error::of(Error::EVENT_BUDGET);
    }
    // The runtime's own preflight runs after the cheaper tests and receives the entries with their
    // plans already filled in by preflight_entry.
    return runtime->preflight(group.source, group.entry_list, engine, block_frames);
}

// Checks that the effects, controls and recording parts agree with each other, then asks the
// controls or effects whether the engine can take them. A group may carry effects or controls, not
// both.
std::optional<ReplacementError> check_owners(const EngineState& engine,
                                             const ReplacementGroup& group) noexcept {
    const ReplacementError owners{ReplacementError::IncompatibleOwners{}};
    if (group.effects != nullptr && group.controls != nullptr) {
        return owners;
    }
    if (group.recording.has_value()) {
        // An EFFECT_CONTROLS recording needs controls with the same identity, and any other kind
        // of recording needs controls to be absent. Controls without a recording pass this step.
        if (group.recording->kind == replacement::RecordingPart::EFFECT_CONTROLS) {
            if (group.controls == nullptr ||
                group.controls->identity != group.recording->identity) {
                return owners;
            }
        } else if (group.controls != nullptr) {
            return owners;
        }
    }
    if (group.controls != nullptr) {
        if (auto refused = group.controls->preflight(engine)) {
            return ReplacementError{ReplacementError::EffectControl{*refused}};
        }
    }
    if (group.effects != nullptr) {
        // The batch's reasons are translated into replacement errors; a reason other than the two
        // named below is reported as ForeignStream.
        if (const auto reason = effects::check_effects_batch(engine, *group.effects)) {
            if (*reason == effects::EffectsBatch::GENERATIONS_EXHAUSTED) {
                return ReplacementError{ReplacementError::GenerationExhausted{}};
            }
            if (*reason == effects::EffectsBatch::INCOMPATIBLE) {
                return ReplacementError{ReplacementError::RetainedEffects{}};
            }
            return ReplacementError{ReplacementError::ForeignStream{}};
        }
    }
    return std::nullopt;
}

// An alignment without a delay line holds nothing; with one, a single nonzero frame is enough to
// count as sound still to be played.
bool line_holds_sound(const latency::TrackAlignment& alignment) noexcept {
    return alignment.line.has_value() && alignment.line->nonzero_frames() != 0;
}

void publish_track(TelemetryBlock& telemetry, uint64_t index, const EngineTrack& track) noexcept {
    publish(telemetry.independent_notes[index],
            track.instrument->supports_independent_notes() ? 1 : 0);
    publish(telemetry.global_expression[index],
            track.instrument->supports_global_expression() ? 1 : 0);
    telemetry.track_work_models[index].store(track.work_model);
    publish(telemetry.generations[index], track.generation);
}

// Steps a to h of an instrument replacement; the entry's handle moves into the planned
// old-tail slot while the outgoing instrument still sounds.
void replace_instrument(EngineState& engine, ReplacementEntry& entry,
                        replacement::EntryHandle& handle) noexcept {
    EngineTrack& track = engine.tracks[entry.track];
    base_core::check(entry.graph.instrument != nullptr, "prepared replacement instrument");
    // These calls must precede the swap, while track.instrument is still the outgoing one;
    // afterwards they would reach the new instrument instead.
    engine.release_armed_keys(track);
    // The pedal is lifted before the release so that it does not hold the released notes. Only the
    // instrument is told: track.sustain keeps its value for the new instrument below.
    track.instrument->set_sustain(false);
    track.instrument->release_all();
    track.sequencer.seek(engine.position);

    replacement::TrackGraph& graph = entry.graph;
    // After the three swaps the track owns the new parts and the entry's graph owns the outgoing
    // ones. Nothing is destroyed here, and the handle to the entry now decides how long the old
    // instrument lives.
    std::swap(track.instrument, graph.instrument);
    std::swap(track.work_model, graph.work_model);
    std::swap(track.alignment, graph.alignment);
    // Copied before the track's generation moves on, so the tail keeps the number it played under:
    // going from 4 to 5, the graph holds 4.
    graph.generation = track.generation;
    // The outgoing instrument fades at the level the track plays at, and follows its gain.
    graph.gain = track.gain;

    // Expression and sustain belong to the track, so the new instrument has to be given the
    // current values before it plays.
    if (track.retained_expression.has_value()) {
        (void)track.instrument->set_global_expression(*track.retained_expression);
    }
    track.instrument->set_sustain(track.sustain != 0);

    track.generation = entry.plan.next_generation;
    // The entry's status is written while its handle is still held, since the entry may be gone
    // after a release.
    entry.refusal.reset();
    entry.committed_generation = entry.plan.next_generation;
    publish_track(*engine.telemetry, entry.track, track);

    // The instrument can be silent while its alignment line still delays its last frames, so both
    // must be empty before the handle is released. Otherwise the handle moves into the tail slot
    // and keeps the graph alive.
    if (!graph.instrument->is_silent() || line_holds_sound(graph.alignment)) {
        base_core::check(entry.plan.tail_slot < track.old_tails.size() &&
                             !track.old_tails[entry.plan.tail_slot].occupied(),
                         "planned old-tail slot is free");
        track.old_tails[entry.plan.tail_slot].entry = std::move(handle);
    } else {
        handle.release();
    }
}

// Installs a new mapping in the track's present instrument. Nothing is swapped, so no tail slot is
// used and the handle is released at the end.
void continue_mapping(EngineState& engine, ReplacementEntry& entry,
                      replacement::EntryHandle& handle) noexcept {
    EngineTrack& track = engine.tracks[entry.track];
    const auto installed =
        track.instrument->install_mapping(entry.mapping_request, entry.mapping_install);
    // The same request passed preflight_mapping earlier in this commit, so a failure here means a
    // broken invariant and not an ordinary refusal.
    base_core::check(installed.has_value(), "preflighted mapping continuation installs");
    track.generation = entry.plan.next_generation;
    entry.refusal.reset();
    entry.committed_generation = entry.plan.next_generation;
    // Only the generation is published, because the instrument and the work model stay the same.
    publish(engine.telemetry->generations[entry.track], track.generation);
    handle.release();
}

} // namespace

// Takes at most one waiting group per call. The result is empty when there was nothing to take or
// too few slots, marked refused when a check failed, and otherwise lists the committed tracks.
std::optional<ReplacementCommit> commit_replacement(EngineState& engine,
                                                    source_program::SourceProgramRuntime* source,
                                                    uint64_t block_frames) noexcept {
    ReplacementLink* link = engine.replacement.link.get();
    if (engine.replacement.state == 2 || link == nullptr) {
        return std::nullopt;
    }
    auto take = link->consumer.take_mapped_lease();
    if (take.outcome == sync_core::channel::owned::MappedOutcome::Nothing) {
        return std::nullopt;
    }
    // Until the lease is mapped, leaving this scope sends the group home with its statuses.
    ReplacementGroup& group = *take.lease.batch();
    // The caller sees an empty result here, so the refusal shows only in the statuses that go home
    // with the group.
    if (take.outcome == sync_core::channel::owned::MappedOutcome::TooFewSlots) {
        refuse_group(group, ReplacementError{ReplacementError::NoTailSlot{}});
        return std::nullopt;
    }

    for (std::size_t i = 0; i < group.entry_list.size(); ++i) {
        ReplacementEntry& entry = group.entry_list[i];
        std::optional<ReplacementError> refused = preflight_entry(engine, entry);
        // Each entry is compared with those before it, and its own refusal takes precedence. For
        // tracks 3, 5, 3 the third entry matches the first and the whole group is refused with
        // RepeatedTrack 3.
        for (std::size_t j = 0; j < i && !refused.has_value(); ++j) {
            if (group.entry_list[j].track == entry.track) {
                refused = ReplacementError{ReplacementError::RepeatedTrack{entry.track}};
            }
        }
        if (refused.has_value()) {
            refuse_group(group, *refused);
            return refused_commit();
        }
    }
    if (const auto refused = check_source(engine, group, source, block_frames)) {
        refuse_source(group, *refused);
        return refused_commit();
    }
    if (const auto refused = check_owners(engine, group)) {
        refuse_group(group, *refused);
        return refused_commit();
    }

    ReplacementCommit commit;
    // The source commit goes first because it can still refuse. At that point no effects, controls
    // or tracks have been changed here, so the group can be turned down whole.
    if (group.source.present()) {
        const auto released = source->commit(group.source, group.entry_list, engine, link->release);
        if (!released.has_value()) {
            refuse_source(group, released.error());
            return refused_commit();
        }
        // The span points into the link's release buffer and owns nothing. The next source commit
        // is handed the same buffer, so the commands must be used before then.
        commit.release_commands = std::span(link->release).first(*released);
    }
    if (group.effects != nullptr) {
        const uint64_t generation =
            engine.effects_handoff.ends->shared->generation.load(std::memory_order_relaxed) + 1;
        effects::apply_effects_batch(engine, *group.effects, generation);
        commit.effects_applied = true;
        commit.effects_generation = generation;
    }
    if (group.controls != nullptr) {
        // A value returned by apply is a refusal. check_owners has already had these controls
        // preflighted, so none is expected.
        base_core::check(!group.controls->apply(engine).has_value(),
                         "all source and effects controls admitted before group mutation");
        commit.controls_applied = true;
    }
    if (group.recording.has_value()) {
        // The mark is set before the copy, so both the group's recording and the one in the result
        // read as applied. The result needs its own copy because the group may be freed later.
        group.recording->applied = 1;
        commit.recording = group.recording;
    }

    // Once its last handle is released the group may be freed by the application at any
    // moment: nothing of it is read after an entry's handle has gone.
    const std::span<ReplacementEntry> entries = group.entries();
    // Mapping turns the lease into one handle per entry, with handles[i] belonging to entries[i].
    // No refusal is possible beyond this point.
    auto handles = take.lease.map();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ReplacementEntry& entry = entries[i];
        base_core::check(entry.plan.continuation != CommitPlan::NONE, "every member admitted");
        // The track and generation are noted before the entry is installed, because the installing
        // call gives the handle away and the entry must not be read after that.
        commit.tracks[commit.track_count++] =
            CommittedTrack{entry.track, 1, entry.plan.next_generation};
        if (entry.plan.continuation == CommitPlan::CONTINUATION) {
            continue_mapping(engine, entry, handles[i]);
        } else {
            replace_instrument(engine, entry, handles[i]);
        }
    }
    return commit;
}

} // namespace synth_core::engine
