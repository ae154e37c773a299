#pragma once

#include <cstdint>
#include <optional>

// The playback clock and the arithmetic between the target tempo and the speed factor.
namespace tavrin_engine::domain {

struct PlaybackClock {
    double elapsed_seconds = 0.0; // real (played) seconds since the start tick
    double total_seconds = 0.0;   // real length of the playback; 0 while unknown
    uint8_t playing = 0;

    bool operator==(const PlaybackClock&) const = default;
};

inline constexpr uint32_t MIN_TARGET_BPM = 40;
inline constexpr uint32_t MAX_TARGET_BPM = 240;
inline constexpr uint32_t MIN_SPEED_PERCENT = 25;
inline constexpr uint32_t MAX_SPEED_PERCENT = 400;
inline constexpr float MIN_SPEED_FACTOR = 0.25f;
inline constexpr float MAX_SPEED_FACTOR = 4.0f;

// Quarter notes per minute of a tempo in microseconds per quarter; absent for 0 or a
// quotient that is not finite.
std::optional<float> tempo_bpm(uint32_t microseconds);
// `factor` when it is positive and finite, else 1.
float factor_or_one(float factor);
// The target tempo of a document playing `base` BPM at factor `speed`, 40..240.
uint32_t target_bpm_for(float base, float speed);
// The speed factor as a whole percentage, 25..400; 100 for a factor that is not finite.
uint32_t speed_percent_for(float speed);

} // namespace tavrin_engine::domain
