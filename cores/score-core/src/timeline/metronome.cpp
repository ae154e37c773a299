/*
 * Turns a written metronome mark into quarter notes per minute, by looking up the beat unit's
 * length in quarters, lengthening it for dots and multiplying by the parsed count. A dotted
 * quarter at 80 gives 80 * 1.0 * 1.5 = 120.
 */
#include "score_core/timeline/metronome.hpp"

#include "base_core/text.hpp"

#include <array>
#include <cmath>

namespace score_core::timeline {
namespace {

struct BeatUnit {
    std::string_view name;
    float quarters;
};

constexpr std::array<BeatUnit, 15> BEAT_UNITS{{
    {"maxima", 32.0f},
    {"long", 16.0f},
    {"breve", 8.0f},
    {"double-whole", 8.0f},
    {"whole", 4.0f},
    {"half", 2.0f},
    {"quarter", 1.0f},
    {"eighth", 0.5f},
    {"16th", 0.25f},
    {"32nd", 0.125f},
    {"64th", 0.0625f},
    {"128th", 0.03125f},
    {"256th", 0.015625f},
    {"512th", 0.0078125f},
    {"1024th", 0.00390625f},
}};

} // namespace

std::optional<float> metronome_bpm(std::string_view beat_unit, uint8_t beat_unit_dots,
                                   std::string_view per_minute) {
    const BeatUnit* unit = nullptr;
    for (const BeatUnit& candidate : BEAT_UNITS) {
        if (candidate.name == beat_unit) {
            unit = &candidate;
        }
    }
    const std::optional<float> count =
        base_core::parse_f32(base_core::trim_ascii_whitespace(per_minute));
    // An unknown unit name and a count that does not parse both give no tempo rather than a
    // default.
    if (unit == nullptr || !count) {
        return std::nullopt;
    }
    // Each dot adds half of what the previous one added: 1.5, 1.75, ... up to 2.
    const float dotted = 2.0f - std::pow(0.5f, static_cast<float>(beat_unit_dots));
    const float bpm = *count * unit->quarters * dotted;
    // Both range comparisons are false for NaN, so the finite test has to reject it.
    if (!std::isfinite(bpm) || bpm < 1.0f || bpm > 1000.0f) {
        return std::nullopt;
    }
    return bpm;
}

} // namespace score_core::timeline
