/*
 * Drives a timeline program alongside the engine's blocks and changes which program is installed.
 * For each block, stage_block walks the timeline into the program's event buffer and keeps a walk
 * record, staged_events shows those events, and commit_cursor consumes the record and moves the
 * cursor on. A change of program takes two calls: preflight checks a publication without touching
 * the installed program, and commit then applies it, relying on those checks. Progress, generation
 * and stop reason go out through the atomics of the status block.
 */
#include "synth_core/engine/engine/source_program/runtime.hpp"

#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/state/engine_state.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"
#include "synth_core/engine/replacement/handle.hpp"

#include "rhythm_core/timeline/frame/cursor/walk.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bitset>

namespace synth_core::source_program {

namespace cursor = rhythm_core::timeline::cursor;

bool SourceProgramRuntime::running() const noexcept {
    return status->stop_reason.load(std::memory_order_relaxed) == stop_reason::RUNNING;
}

// The first reason wins: once EVENT_CAPACITY is stored, a later CURSOR_COMMIT is dropped. In the
// code here, only commit sets the status back to RUNNING, when it swaps programs.
void SourceProgramRuntime::stop(uint8_t reason) noexcept {
    if (running()) {
        status->stop_reason.store(reason, std::memory_order_relaxed);
    }
}

// An empty result means that the program takes no part in this block; 0 means that it has no
// events, or that none is installed. The caller passes the number of release commands already
// taking up room in the block.
std::optional<uint64_t> SourceProgramRuntime::stage_block(uint64_t block_frames,
                                                          uint64_t release_commands) noexcept {
    if (!running()) {
        return std::nullopt;
    }
    if (installed == nullptr) {
        return 0;
    }
    if (block_frames > UINT32_MAX) {
        return std::nullopt; // such a block skips the program without stopping it
    }
    TimelineProgram& program = *installed;
    // Clearing the old record first means that a failed walk leaves nothing for staged_events or
    // commit_cursor to pick up.
    program.walk_record.reset();
    // Release commands and program events share one capacity, so 3 release commands leave the walk
    // 3 places fewer. The min keeps the unsigned subtraction from wrapping when there are more
    // commands than places; the room is then 0.
    const uint64_t room = rhythm_core::timeline::BLOCK_EVENT_CAPACITY -
                          std::min(release_commands, rhythm_core::timeline::BLOCK_EVENT_CAPACITY);
    const auto record = cursor::prepare(program.limits, program.timeline, block_frames,
                                        std::span<CursorEvent>(program.events).first(room));
    // Events that do not fit are not cut off: the whole program stops, with nothing staged.
    if (!record.has_value()) {
        stop(stop_reason::EVENT_CAPACITY);
        return std::nullopt;
    }
    program.walk_record = *record;
    return record->event_count;
}

// The span looks into the installed program's own buffer, so it must not be used after the next
// stage_block or after commit swaps the program out.
std::span<const CursorEvent> SourceProgramRuntime::staged_events() const noexcept {
    if (installed == nullptr || !installed->walk_record.has_value()) {
        return {};
    }
    return std::span<const CursorEvent>(installed->events)
        .first(installed->walk_record->event_count);
}

// Needs a record from a walk of the installed program; a call without one stops the program. The
// caller reports how many frames and events were really carried out, which may differ from what
// was staged.
bool SourceProgramRuntime::commit_cursor(uint64_t completed_frames,
                                         uint64_t committed_events) noexcept {
    if (installed == nullptr || !installed->walk_record.has_value()) {
        stop(stop_reason::CURSOR_COMMIT);
        return false;
    }
    TimelineProgram& program = *installed;
    const auto committed = cursor::commit(program.limits, program.timeline, *program.walk_record,
                                          completed_frames, committed_events);
    // The record is dropped whether or not the cursor accepted it, so one walk cannot be committed
    // twice.
    program.walk_record.reset();
    if (!committed.has_value()) {
        stop(stop_reason::CURSOR_COMMIT);
        return false;
    }
    SourceStatusBlock& block = *status;
    block.position.store(committed->position, std::memory_order_relaxed);
    block.passes.store(committed->passes, std::memory_order_relaxed);
    block.frames.store(committed->frames, std::memory_order_relaxed);
    block.active.store(committed->active ? 1 : 0, std::memory_order_relaxed);
    return true;
}

using replacement::ReplacementEntry;

namespace {

// Each busy track costs one StopAll command in commit, and preflight takes that number off the
// event room.
constexpr uint64_t MAX_BUSY_TRACKS = 64;

// The tracks a publication affects that still sound, as flags by track.
struct BusyTracks {
    std::bitset<256> tracks;
    uint64_t count = 0;
};

// Starts from the installed program's tracks, adds the entries' tracks unless this is a STOP, and
// keeps those that still sound. If the installed program owns 1 and 2, the entries name 2 and 3,
// and only 1 and 3 sound, the count is 2.
BusyTracks busy_tracks(const SourceProgramRuntime& runtime, const SourcePublication& publication,
                       std::span<const ReplacementEntry> entries,
                       const engine::EngineState& engine) noexcept {
    // With 256 flags there is one for every uint8_t track number, so those need no range test
    // before set.
    std::bitset<256> affected;
    if (runtime.installed != nullptr) {
        for (const uint8_t track : runtime.installed->owned_tracks) {
            affected.set(track);
        }
    }
    if (publication.mode != SourcePublication::STOP) {
        for (const ReplacementEntry& entry : entries) {
            if (entry.track < affected.size()) {
                affected.set(entry.track);
            }
        }
    }
    BusyTracks busy;
    // The second bound drops affected track numbers that the engine has no track for.
    for (uint64_t track = 0; track < affected.size() && track < engine.tracks.size(); ++track) {
        if (affected.test(track) && engine::track_sounds(engine.tracks[track])) {
            busy.tracks.set(track);
            ++busy.count;
        }
    }
    return busy;
}

bool distinct(std::span<const uint8_t> tracks) noexcept {
    std::bitset<256> seen;
    for (const uint8_t track : tracks) {
        if (seen.test(track)) {
            return false;
        }
        seen.set(track);
    }
    return true;
}

// Without a program all four values are published as 0, so nothing of a removed program's progress
// stays visible.
void publish_cursor(SourceStatusBlock& block, const TimelineProgram* program) noexcept {
    const rhythm_core::timeline::FrameCursor cursor =
        program != nullptr ? program->limits.cursor : rhythm_core::timeline::FrameCursor{};
    block.position.store(program != nullptr ? cursor.position : 0, std::memory_order_relaxed);
    block.passes.store(program != nullptr ? cursor.passes : 0, std::memory_order_relaxed);
    block.frames.store(program != nullptr ? cursor.frames : 0, std::memory_order_relaxed);
    block.active.store(program != nullptr && cursor.active() ? 1 : 0, std::memory_order_relaxed);
}

} // namespace

// An empty result means that the publication may be committed. The one thing changed on the way is
// the incoming program's own events and walk record, so a refused publication leaves the engine
// and the installed program as they were.
std::optional<SourceProgramError>
SourceProgramRuntime::preflight(SourcePublication& publication,
                                std::span<const ReplacementEntry> entries,
                                const engine::EngineState& engine, uint64_t block_frames) noexcept {
    using Error = SourceProgramError;
    if (publication.engine_identity != engine_identity ||
        publication.status_block.get() != status.get()) {
        return Error::of(Error::FOREIGN_ENGINE);
    }
    // A publication prepared against generation 4 is refused once another one has moved the
    // runtime to 5.
    if (publication.expected_generation != generation) {
        return Error::generation_differs(publication.expected_generation, generation);
    }
    // The next increment would wrap to 0. STOP is let through because it keeps the generation.
    if (generation == UINT64_MAX && publication.mode != SourcePublication::STOP) {
        return Error::of(Error::GENERATION_EXHAUSTED);
    }
    const BusyTracks busy = busy_tracks(*this, publication, entries, engine);
    if (busy.count > MAX_BUSY_TRACKS) {
        return Error::of(Error::TRACK_BINDING);
    }
    switch (publication.mode) {
    // This mode carries neither program nor entries. In commit the swap then puts the null program
    // in place, which removes the installed one and still raises the generation.
    case SourcePublication::PUBLISH:
        if (!entries.empty() || publication.program != nullptr) {
            return Error::of(Error::TRACK_BINDING);
        }
        return std::nullopt;
    // A stop acts on the installed program's cursor, so there must be one.
    case SourcePublication::STOP:
        if (!entries.empty() || publication.program != nullptr || installed == nullptr) {
            return Error::of(Error::NOT_ENABLED);
        }
        return std::nullopt;
    case SourcePublication::INSTALL:
        break;
    default:
        return Error::of(Error::PREPARATION);
    }
    if (publication.program == nullptr) {
        return Error::of(Error::PREPARATION);
    }
    TimelineProgram& program = *publication.program;
    // Every owned track needs exactly one entry, and a track listed twice would claim two entries.
    if (entries.size() != program.owned_tracks.size() || !distinct(program.owned_tracks)) {
        return Error::of(Error::TRACK_BINDING);
    }
    for (std::size_t j = 0; j < entries.size(); ++j) {
        // Entries must stand in the same order as the owned tracks, because commit pairs entries
        // and track generations by index alone.
        if (entries[j].track != program.owned_tracks[j] ||
            entries[j].generation_bound != replacement::GenerationBound::ExpectedGeneration) {
            return Error::of(Error::TRACK_BINDING);
        }
    }
    // A looping pass of no frames could never be walked.
    if (program.timeline.loops() && program.timeline.length == 0) {
        return Error::of(Error::PREPARATION);
    }
    // This trial walk allows for the StopAll commands that commit will add for the busy tracks.
    // Its record stays in the program, so staged_events can serve the first block straight after
    // the swap.
    const uint64_t room = rhythm_core::timeline::BLOCK_EVENT_CAPACITY - busy.count;
    const auto record = cursor::prepare(program.limits, program.timeline, block_frames,
                                        std::span<CursorEvent>(program.events).first(room));
    if (!record.has_value()) {
        return Error::of(Error::EVENT_BUDGET);
    }
    program.walk_record = *record;
    return std::nullopt;
}

// Returns how many commands were written to the front of release. STOP writes none and leaves the
// program installed; the other modes silence the busy tracks, then swap programs.
std::expected<uint64_t, SourceProgramError>
SourceProgramRuntime::commit(SourcePublication& publication,
                             std::span<const ReplacementEntry> entries, engine::EngineState& engine,
                             std::span<sync_core::channel::EngineCommand> release) noexcept {
    using Error = SourceProgramError;
    if (publication.mode == SourcePublication::STOP) {
        if (installed == nullptr) {
            return std::unexpected(Error::of(Error::NOT_ENABLED));
        }
        CursorLimits& limits = installed->limits;
        // A cursor that is already stopping is left alone, so a repeated STOP succeeds and keeps
        // the stop frame of the first one.
        if (limits.cursor.stopping == 0) {
            if (limits.commit_counter == UINT64_MAX) {
                return std::unexpected(Error::of(Error::CURSOR_PREFIX));
            }
            limits.cursor.stopping = 1;
            limits.cursor.drain_index_set = 0;
            limits.cursor.stop_frame = limits.cursor.position;
            limits.cursor.drain_index = 0;
            limits.cursor.flushed_index = 0;
            ++limits.commit_counter;
        }
        // The staged walk started from the cursor before it was told to stop, so it must not be
        // committed afterwards.
        installed->walk_record.reset();
        publish_cursor(*status, installed.get());
        publication.status = SourcePublication::COMMITTED;
        publication.error.reset();
        publication.result_generation = generation;
        return 0;
    }
    // The busy tracks are worked out again here, so the engine must not have changed since
    // preflight if the count is to match the room set aside there.
    const BusyTracks busy = busy_tracks(*this, publication, entries, engine);
    uint64_t released = 0;
    // The loop also ends when release is full, so the caller must provide a place for each busy
    // track, at most 64 after preflight.
    for (uint64_t track = 0; track < busy.tracks.size() && released < release.size(); ++track) {
        if (!busy.tracks.test(track)) {
            continue;
        }
        const auto command = engine::voice_event_command(instrument::voice_event::StopAll{},
                                                         static_cast<uint8_t>(track));
        // The stop takes effect at once, before the new program goes in; the copy in release lets
        // the caller pass the same command on.
        engine.apply_command(command);
        release[released++] = command;
    }
    if (publication.program != nullptr) {
        TimelineProgram& program = *publication.program;
        for (const uint8_t track : program.owned_tracks) {
            reserved[track] = 1;
        }
        const std::size_t bound = std::min(program.track_generations.size(), entries.size());
        for (std::size_t i = 0; i < bound; ++i) {
            base_core::check(entries[i].plan.continuation != replacement::CommitPlan::NONE,
                             "entire group admitted before source commit");
            // The program remembers the generation that each of its tracks will have once the
            // planned replacement is done.
            program.track_generations[i] = entries[i].plan.next_generation;
        }
    }
    // The outgoing program leaves through the publication and is not destroyed here, so its memory
    // is released by whoever owns the publication.
    std::swap(installed, publication.program);
    // This cannot wrap, because preflight has refused UINT64_MAX for every mode that gets here.
    ++generation;
    status->generation.store(generation, std::memory_order_relaxed);
    status->stop_reason.store(stop_reason::RUNNING, std::memory_order_relaxed);
    publish_cursor(*status, installed.get());
    publication.status = SourcePublication::COMMITTED;
    publication.error.reset();
    publication.result_generation = generation;
    return released;
}

} // namespace synth_core::source_program
