#pragma once

#include "score_core/timeline/timeline.hpp"

#include <cstdint>
#include <vector>

// The notes of a timeline placed in audio frames, for playback and offline rendering.
namespace score_core::timeline {

// The longest plan: one hour at 48000 frames a second, whatever the sample rate.
inline constexpr uint64_t MAX_PLAN_FRAMES = 172800000;
inline constexpr uint32_t MIN_PLAN_SAMPLE_RATE = 8000;
inline constexpr uint32_t MAX_PLAN_SAMPLE_RATE = 384000;

struct PlannedNote {
    uint64_t track_index = 0; // index of the note's track in the timeline
    uint64_t start_frame = 0; // from the plan's start tick
    uint64_t length = 1;      // frames, 1..=MAX_PLAN_FRAMES
    uint64_t note_id = 0;
    uint64_t bar_position = 0;
    float velocity = 0.0f; // 0.0..=1.0
    uint8_t channel = 0;
    uint8_t key = 60;

    bool operator==(const PlannedNote&) const = default;
};

struct RenderPlan {
    std::vector<PlannedNote> notes; // by start frame, then key, then channel
    uint64_t start_tick = 0;        // as asked, at most the timeline's end tick
    double start_seconds = 0.0;
    uint64_t total_frames = 0; // from the start tick to the end, at most MAX_PLAN_FRAMES
    uint32_t sample_rate = 48000;
    float speed = 1.0f;
    bool truncated = false; // a note or the end lay beyond MAX_PLAN_FRAMES

    bool operator==(const RenderPlan&) const = default;
};

// A playback speed factor within 0.25..=4.0; 1.0 for one that is not finite.
float clamp_tempo_scale(float factor);

// The timeline's notes from `start_tick` on, in frames at `sample_rate` (kept within
// 8000..=384000) and played `speed` times as fast.
RenderPlan build_render_plan(const Timeline& timeline, uint64_t start_tick, uint32_t sample_rate,
                             float speed);

} // namespace score_core::timeline
