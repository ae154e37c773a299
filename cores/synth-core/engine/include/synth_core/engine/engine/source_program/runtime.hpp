#pragma once

#include "synth_core/engine/replacement/source_publication.hpp"

#include "rhythm_core/timeline/frame/cursor/events.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

namespace synth_core::engine {
struct EngineState;
}
namespace synth_core::replacement {
struct ReplacementEntry;
}

// The source program of an output that supplies them, as the engine runs it: the installed
// program's frame timeline over the tracks it owns (reserved from then on), walked block by
// block by its frame cursor, and its publications checked and committed at a block boundary.
namespace synth_core::source_program {

struct SourceProgramRuntime {
    std::array<uint8_t, 256> reserved{}; // 1 for every track a program has owned
    std::shared_ptr<SourceStatusBlock> status = std::make_shared<SourceStatusBlock>();
    uint64_t engine_identity = 0;
    uint64_t generation = 0;
    std::unique_ptr<TimelineProgram> installed;

    bool is_reserved(uint64_t track) const noexcept { return track < 256 && reserved[track] != 0; }
    bool running() const noexcept;
    // Records why the program output stopped; a stopped output keeps its first reason.
    void stop(uint8_t reason) noexcept;

    // Stages the installed program's events of a block of `block_frames` frames, after
    // `release_commands` release commands of the block: a counting and an emitting walk of
    // copies of the live cursor into the program's event buffer, at most min(maximum
    // events, 256 - release_commands) events. Gives the events staged (0 without a
    // program); none when the output has stopped or stops now (EventCapacity), or for a
    // block of 2^32 frames or more, and then nothing of the program applies in this block.
    std::optional<uint64_t> stage_block(uint64_t block_frames, uint64_t release_commands) noexcept;
    // The staged events, in block order with their offsets.
    std::span<const CursorEvent> staged_events() const noexcept;

    // After a rendered block that staged the program: applies the first `committed_events`
    // events of its `completed_frames` to the live cursor and publishes its position,
    // passes, frames and activity. A refusal stops the output (CursorCommit); the live
    // cursor is then unchanged.
    bool commit_cursor(uint64_t completed_frames, uint64_t committed_events) noexcept;

    // The checks of a publication riding on a replacement group whose entries passed their
    // own checks; none when it may commit. For mode 0 the block's walk is prepared into the
    // new program. Changes nothing else.
    std::optional<SourceProgramError>
    preflight(SourcePublication& publication,
              std::span<const replacement::ReplacementEntry> entries,
              const engine::EngineState& engine, uint64_t block_frames) noexcept;

    // Commits a preflighted publication: a stop request (mode 2), or the release of every busy
    // affected track (a stop-all voice event, applied and written into `release`, ascending)
    // and the exchange of the installed program with the publication's. Gives the release
    // commands written; a refusal changes nothing.
    std::expected<uint64_t, SourceProgramError>
    commit(SourcePublication& publication, std::span<const replacement::ReplacementEntry> entries,
           engine::EngineState& engine,
           std::span<sync_core::channel::EngineCommand> release) noexcept;
};

} // namespace synth_core::source_program
