#pragma once

#include "synth_core/engine/replacement/error.hpp"

#include "rhythm_core/timeline/frame/cursor/events.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The records of a source program's publication: the program itself (a frame timeline of
// timed engine commands over the tracks it owns), the request that rides on a replacement
// group to install, publish or stop it, why one was refused, and the status block the
// application reads.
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

} // namespace synth_core::source_program
