#pragma once

#include "synth_core/engine/replacement/handle.hpp"

#include "sync_core/channel/engine_command.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace synth_core::source_program {
struct SourceProgramRuntime;
}

// The audio thread's side of track replacement: at a block boundary it takes the pending
// group, checks every member and applies all or nothing; outgoing instruments ring on as
// old tails until they are silent. Nothing here allocates or frees: displaced records go
// home inside the group.
namespace synth_core::engine {

struct EngineState;

// One committed entry: its track and the generation the track now has.
struct CommittedTrack {
    uint64_t track = 0;
    uint8_t committed = 0;
    uint64_t generation = 0;

    bool operator==(const CommittedTrack&) const = default;
};

struct ReplacementCommit {
    // The group was refused whole; its statuses went home with it.
    bool refused = false;
    std::array<CommittedTrack, replacement::MAX_GROUP_ENTRIES> tracks{};
    uint64_t track_count = 0;
    // Stop-all commands a source publication applied to busy tracks, for the caller to
    // record (they are not to be applied again).
    std::span<const sync_core::channel::EngineCommand> release_commands;
    bool effects_applied = false;
    uint64_t effects_generation = 0;
    bool controls_applied = false;
    // The recording part, marked applied.
    std::optional<replacement::RecordingPart> recording;

    // The three words a take marker records for the commit: bit 0 set when applied, then
    // the recording part's identity (zero without one).
    std::array<uint64_t, 3> summary() const noexcept;
};

// The commit's per-entry check: the plan (old-tail slot or mapping continuation and the next
// generation) is written into the entry, or the refusal is returned.
std::optional<replacement::ReplacementError>
preflight_entry(const EngineState& engine, replacement::ReplacementEntry& entry) noexcept;

// Takes the pending group, if any. Too few free mailbox slots: every status becomes 15 and
// the group goes home (nothing to report). A member that fails its checks, the source
// publication or the effects and recording owners refuse the group whole, before anything
// changes. Otherwise the source part, the effects, the effect controls and every entry
// commit in order. `source` is the output's source-program runtime, if it supplies them.
std::optional<ReplacementCommit> commit_replacement(EngineState& engine,
                                                    source_program::SourceProgramRuntime* source,
                                                    uint64_t block_frames) noexcept;

} // namespace synth_core::engine
