#pragma once

#include "rhythm_core/timeline/frame/cursor/events.hpp"

#include <cstdint>
#include <expected>
#include <span>

// Advancing a frame cursor by one render block, emitting the events that fall in it.
namespace rhythm_core::timeline::cursor {

// Walks `cursor` by `block_frames` frames (changed in place, also on failure: callers walk
// copies), writing or counting the events of the block into `output`. Gives the events
// written. A looping timeline of length 0 fails with Overflow before anything is divided.
std::expected<uint64_t, CursorError> walk(const FrameTimeline& timeline, FrameCursor& cursor,
                                          uint32_t block_frames, const CursorLimits& limits,
                                          CursorOutput& output) noexcept;

// A counting walk and an emitting walk (into `buffer`, at most min(maximum events, buffer
// size) events) of copies of the live cursor; the live cursor is not changed.
std::expected<CursorWalkRecord, CursorError> prepare(const CursorLimits& limits,
                                                     const FrameTimeline& timeline,
                                                     uint64_t block_frames,
                                                     std::span<CursorEvent> buffer) noexcept;

// Applies the first `applied` events of a prepared block of `block_frames` frames: checks
// the record against the limits and the live cursor, then walks the live cursor exactly and
// advances the commit counter. A failure leaves the limits unchanged.
std::expected<CursorCommit, CursorError> commit(CursorLimits& limits, const FrameTimeline& timeline,
                                                const CursorWalkRecord& record,
                                                uint64_t block_frames, uint64_t applied) noexcept;

} // namespace rhythm_core::timeline::cursor
