/*
 * Turns a timeline into a flat list of notes placed in sample frames, starting from a chosen tick.
 * Ticks go through the timeline to seconds, the start position's seconds are subtracted, and
 * FrameClock converts the rest at the given speed and sample rate. The notes of all lanes are
 * gathered first and sorted afterwards, so the plan's order does not follow the tracks. Positions
 * and lengths are held to MAX_PLAN_FRAMES, and the plan is marked truncated when a note's start or
 * the timeline's end lies beyond it.
 */
#include "score_core/timeline/render_plan.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>

namespace score_core::timeline {
namespace {

constexpr float MIN_TEMPO_SCALE = 0.25f;
constexpr float MAX_TEMPO_SCALE = 4.0f;

struct FrameClock {
    double speed = 1.0;
    double sample_rate = 48000.0;

    // Frames of a span of seconds at this speed, rounded half away from zero; 0 for a
    // span that is not finite and positive.
    uint64_t frames(double seconds) const {
        if (!std::isfinite(seconds) || seconds <= 0.0) {
            return 0;
        }
        // At speed 2 and 48000 Hz, one second becomes 1 / 2 * 48000 = 24000 frames.
        return base_core::round_to_u64(seconds / speed * sample_rate);
    }
};

bool by_frame_key_channel(const PlannedNote& a, const PlannedNote& b) {
    if (a.start_frame != b.start_frame) {
        return a.start_frame < b.start_frame;
    }
    if (a.key != b.key) {
        return a.key < b.key;
    }
    return a.channel < b.channel;
}

} // namespace

float clamp_tempo_scale(float factor) {
    // Infinities give normal speed too, not the nearest bound; a finite 0.1 becomes 0.25.
    if (!std::isfinite(factor)) {
        return 1.0f;
    }
    return std::clamp(factor, MIN_TEMPO_SCALE, MAX_TEMPO_SCALE);
}

RenderPlan build_render_plan(const Timeline& timeline, uint64_t start_tick, uint32_t sample_rate,
                             float speed) {
    RenderPlan plan;
    plan.sample_rate = std::clamp(sample_rate, MIN_PLAN_SAMPLE_RATE, MAX_PLAN_SAMPLE_RATE);
    plan.speed = speed;
    plan.start_tick = std::min(start_tick, timeline.end_tick);
    plan.start_seconds = timeline.seconds_at_tick(plan.start_tick);
    const FrameClock clock{static_cast<double>(speed), static_cast<double>(plan.sample_rate)};

    size_t note_count = 0;
    for (const TimelineTrack& track : timeline.tracks) {
        for (const TimelineVoice& lane : track.lanes) {
            note_count += lane.notes.size();
        }
    }
    plan.notes.reserve(note_count);

    for (size_t track_index = 0; track_index < timeline.tracks.size(); ++track_index) {
        for (const TimelineVoice& lane : timeline.tracks[track_index].lanes) {
            for (const TimedNote& note : lane.notes) {
                // A note already sounding at the start tick is left out whole, not cut to its
                // remaining part.
                if (note.start_tick < plan.start_tick) {
                    continue;
                }
                const uint64_t start_frame =
                    clock.frames(timeline.seconds_at_tick(note.start_tick) - plan.start_seconds);
                const double end_seconds =
                    timeline.seconds_at_tick(note.end_tick) - plan.start_seconds;
                const uint64_t end_frame = clock.frames(end_seconds);
                // The length is the difference of two rounded positions, so a note ending where
                // the next begins leaves no gap. A note that rounds to nothing still gets one
                // frame.
                uint64_t length = 1;
                if (std::isfinite(end_seconds) && end_seconds > 0.0 && end_frame > start_frame) {
                    length = std::min(end_frame - start_frame, MAX_PLAN_FRAMES);
                }
                if (start_frame > MAX_PLAN_FRAMES) {
                    plan.truncated = true;
                    continue;
                }
                PlannedNote planned;
                planned.track_index = track_index;
                planned.start_frame = start_frame;
                planned.length = length;
                planned.note_id = note.note_id;
                planned.bar_position = note.bar_position;
                planned.velocity =
                    static_cast<float>(std::min<uint8_t>(note.velocity, 127)) / 127.0f;
                planned.channel = lane.channel;
                planned.key = note.key;
                plan.notes.push_back(planned);
            }
        }
    }
    // Notes equal in frame, key and channel keep the order of tracks and lanes they were gathered
    // in.
    std::stable_sort(plan.notes.begin(), plan.notes.end(), by_frame_key_channel);

    const uint64_t total =
        clock.frames(timeline.seconds_at_tick(timeline.end_tick) - plan.start_seconds);
    plan.total_frames = std::min(total, MAX_PLAN_FRAMES);
    plan.truncated = plan.truncated || total > MAX_PLAN_FRAMES;
    return plan;
}

} // namespace score_core::timeline
