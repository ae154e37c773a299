#pragma once

#include "synth_core/voices/instrument/contract.hpp"

#include <cstdint>
#include <variant>

// What one rendered block did: whether it completed, where it stopped and why, how much
// graph work its staged frames cost, and how many of its commands were applied.
namespace synth_core::engine::render {

// The kinds of the render error, as a fault's cause byte carries them.
namespace render_error {
inline constexpr uint8_t SOURCE_PROGRAM = 0;
inline constexpr uint8_t PHASE = 1;
inline constexpr uint8_t WAVETABLE_PREPARATION = 2;
inline constexpr uint8_t NONFINITE_SAMPLE = 3;
inline constexpr uint8_t WORK_OVERFLOW = 4;
inline constexpr uint8_t SOURCE_REJECTED = 5;
} // namespace render_error

// A staged source's failure as the block reports it.
struct RenderFault {
    uint64_t tail_slot = 0; // the old-tail slot of a failing tail
    instrument::GraphRenderFailure failure;
    // Why the render stopped: the render error's kind (the failure's own kind, or
    // WORK_OVERFLOW when the block's work counters saturated).
    uint8_t cause = 0;

    bool operator==(const RenderFault&) const = default;
};

struct RenderOutcome {
    static constexpr uint64_t TRACK_FAULT = 0; // a track's current instrument failed
    static constexpr uint64_t TAIL_FAULT = 1;  // an outgoing instrument failed
    static constexpr uint64_t COMPLETE = 2;

    uint64_t status = COMPLETE;
    RenderFault fault;         // for statuses 0 and 1
    uint64_t fault_frame = 0;  // the failing frame within the block
    uint64_t fault_track = 0;  // the failing source's track
    uint64_t fault_source = 0; // the failing source's identity word (its generation)
    instrument::GraphWorkCounters work;
    uint64_t completed_frames = 0;
    uint64_t committed_commands = 0;

    bool complete() const noexcept { return status == COMPLETE; }
    bool operator==(const RenderOutcome&) const = default;
};

// A block's command list whose frame offsets are malformed; the engine is left untouched.
struct HostOffsetError {
    struct OffsetOutOfRange {
        uint64_t index = 0;
        uint64_t offset = 0;
        uint64_t frames = 0;
        bool operator==(const OffsetOutOfRange&) const = default;
    };
    struct DescendingOffsets {
        uint64_t index = 0;
        uint64_t previous = 0;
        uint64_t offset = 0;
        bool operator==(const DescendingOffsets&) const = default;
    };

    std::variant<OffsetOutOfRange, DescendingOffsets> cause;

    bool operator==(const HostOffsetError&) const = default;
};

} // namespace synth_core::engine::render
