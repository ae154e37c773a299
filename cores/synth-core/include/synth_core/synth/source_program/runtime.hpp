#pragma once

#include "rhythm_core/timeline/frame/cursor/events.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The source program of an output that supplies them: a frame timeline of timed engine
// commands over tracks that it owns (reserved from then on), walked block by block by its
// frame cursor, and the status the application reads.
namespace synth_core::source_program {

using rhythm_core::timeline::CursorEvent;
using rhythm_core::timeline::CursorLimits;
using rhythm_core::timeline::CursorWalkRecord;
using rhythm_core::timeline::FrameTimeline;

// Why the program output stopped (0 while it runs). Once stopped it stays so until a
// publication commits.
namespace stop_reason {
inline constexpr uint8_t RUNNING = 0;
inline constexpr uint8_t EVENT_CAPACITY = 1;
inline constexpr uint8_t CURSOR_COMMIT = 2;
inline constexpr uint8_t EXTERNAL_COMMAND = 3;
} // namespace stop_reason

// Written by the rendering thread, read by the application.
struct SourceStatusBlock {
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> position{0};
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint8_t> active{0};
    std::atomic<uint8_t> stop_reason{stop_reason::RUNNING};
};

struct TimelineProgram {
    std::vector<uint8_t> owned_tracks;       // each at most once
    std::vector<uint64_t> track_generations; // one per owned track, filled at commit
    std::vector<CursorEvent> events;         // the block's emitted events, 256 slots
    std::optional<CursorWalkRecord> walk_record;
    FrameTimeline timeline;
    CursorLimits limits;

    TimelineProgram() : events(rhythm_core::timeline::BLOCK_EVENT_CAPACITY) {}
};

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
};

} // namespace synth_core::source_program
