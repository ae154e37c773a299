#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace score_core::timeline {

// Quarter notes per minute of a metronome mark (beat unit, its dots and the per-minute
// text), when it is readable, finite and within 1..=1000.
std::optional<float> metronome_bpm(std::string_view beat_unit, uint8_t beat_unit_dots,
                                   std::string_view per_minute);

} // namespace score_core::timeline
