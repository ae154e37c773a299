#pragma once

#include "synth_core/engine/replacement/error.hpp"

#include "rhythm_core/timeline/frame/cursor/events.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace synth_core::engine {
struct EngineState;
}
namespace synth_core::replacement {
struct ReplacementEntry;
}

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

// Why a source publication was refused: codes 0..=19 are the track-replacement errors,
// 20..=35 its own.
struct SourceProgramError {
    static constexpr uint32_t CALLBACK_LIMITS = 20;
    static constexpr uint32_t ENGINE_RATE = 21;
    static constexpr uint32_t TRACK_BINDING = 22;
    static constexpr uint32_t FOREIGN_COMMAND = 23;
    static constexpr uint32_t LEGACY_LISTS = 24;
    static constexpr uint32_t PREPARATION = 25;
    static constexpr uint32_t RECORDING = 26;
    static constexpr uint32_t FOREIGN_ENGINE = 27;
    static constexpr uint32_t GENERATION_DIFFERS = 28;
    static constexpr uint32_t GENERATION_EXHAUSTED = 29;
    static constexpr uint32_t EVENT_BUDGET = 30;
    static constexpr uint32_t RESERVED_TRACK = 31;
    static constexpr uint32_t CURSOR_PREFIX = 32;
    static constexpr uint32_t NOT_ENABLED = 33;
    static constexpr uint32_t STOPPED = 34;
    static constexpr uint32_t SUPERSEDED = 35;

    uint32_t code = NOT_ENABLED;
    std::optional<replacement::ReplacementError> replacement; // codes 0..=19
    uint64_t expected = 0;                                    // code 28
    uint64_t actual = 0;

    static SourceProgramError of(uint32_t code) noexcept;
    static SourceProgramError from(const replacement::ReplacementError& error) noexcept;
    static SourceProgramError generation_differs(uint64_t expected, uint64_t actual) noexcept;

    std::string message() const;
    bool operator==(const SourceProgramError&) const = default;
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

// The source part of a replacement group: install a new program (mode 0), publish without
// one (1) or stop the installed one (2), for one engine and status block at an expected
// generation.
struct SourcePublication {
    static constexpr uint8_t INSTALL = 0;
    static constexpr uint8_t PUBLISH = 1;
    static constexpr uint8_t STOP = 2;
    static constexpr uint32_t COMMITTED = 36;
    static constexpr uint32_t ABSENT = 37;

    uint32_t status = ABSENT;
    std::optional<SourceProgramError> error; // the refusal, while status is below 36
    uint64_t result_generation = 0;
    uint64_t engine_identity = 0;
    std::shared_ptr<const SourceStatusBlock> status_block; // identifies the runtime
    uint64_t expected_generation = 0;
    std::unique_ptr<TimelineProgram> program;
    uint8_t mode = PUBLISH;

    SourcePublication();
    SourcePublication(SourcePublication&&) noexcept;
    SourcePublication& operator=(SourcePublication&&) noexcept;
    ~SourcePublication();

    // A present publication (status 15 until a commit writes its own); the program's track
    // generations are sized to its owned tracks.
    static SourcePublication make(uint8_t mode, uint64_t engine_identity,
                                  std::shared_ptr<const SourceStatusBlock> status_block,
                                  uint64_t expected_generation,
                                  std::unique_ptr<TimelineProgram> program = nullptr);

    bool present() const noexcept { return status != ABSENT; }
    void refuse(const SourceProgramError& refusal) noexcept {
        status = refusal.code;
        error = refusal;
    }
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
