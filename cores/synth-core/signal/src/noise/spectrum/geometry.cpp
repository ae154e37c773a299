/*
 * Bounds the noise settings and spreads the section corners evenly on a logarithmic frequency
 * scale. zero_ratio then uses the grid's step to turn a slope into a pole-to-zero distance.
 */
#include "synth_core/signal/noise/spectrum/geometry.hpp"

#include <algorithm>
#include <cmath>
#include "base_core/numbers.hpp"

namespace synth_core::noise {

namespace {
using base_core::PI;
// 20 log10 2: decibels per octave for a gain factor of 2 per octave.
constexpr double DECIBELS_PER_DOUBLING = 6.020599913279624;
} // namespace

double noise_rate(float rate) noexcept {
    return std::isfinite(rate) ? std::clamp(static_cast<double>(rate), 8000.0, 1536000.0) : 48000.0;
}

uint64_t noise_section_count(uint8_t requested) noexcept {
    return std::clamp<uint64_t>(requested, 1, NOISE_SECTION_CAPACITY);
}

NoiseShelfParameters NoiseShelfParameters::clamped(const NoiseShelfParameters& raw,
                                                   double rate) noexcept {
    // At 44100 the bound is about 19845, while at 48000 the 20000 cap applies.
    const float bound = std::min(static_cast<float>(0.45 * rate), 20000.0f);
    const auto frequency = [bound](float value, float fallback) {
        return std::isfinite(value) ? std::clamp(value, 1.0f, bound) : fallback;
    };
    const float start = frequency(raw.range_start, std::min(bound, 20.0f));
    const float end = frequency(raw.range_end, bound);
    return NoiseShelfParameters{
        .slope = std::isfinite(raw.slope) ? std::clamp(raw.slope, -6.0f, 6.0f) : -3.0103f,
        .range_start = std::min(start, end),
        .range_end = std::max(start, end),
        .unity_frequency = frequency(raw.unity_frequency, std::min(bound, 1000.0f)),
    };
}

CornerGrid build_corner_grid(NoiseLaw law, const NoiseShelfParameters& parameters, double rate,
                             uint64_t count) noexcept {
    const double start = parameters.range_start;
    const double end = parameters.range_end;
    double lo = 0.0;
    double hi = 0.0;
    if (law == NoiseLaw::Physical) {
        // The grid reaches five octaves past each end of the range, against four for tilt.
        lo = start / 32.0;
        hi = end * 32.0;
    } else {
        const auto prewarped = [rate](double f) { return 2.0 * rate * std::tan(PI * f / rate); };
        lo = prewarped(start) / 16.0;
        hi = prewarped(end) * 16.0;
    }
    CornerGrid grid;
    grid.step = std::log(hi / lo) / static_cast<double>(count);
    const double ratio = std::exp(grid.step);
    // Half a step in, so the corners are centred in equal logarithmic cells. For 20 to 20000,
    // physical, with 8 sections, the step is about 1.73 and the first corner about 1.48.
    grid.corners[0] = lo * std::exp(grid.step / 2.0);
    for (uint64_t i = 1; i < count && i < NOISE_SECTION_CAPACITY; ++i) {
        grid.corners[i] = grid.corners[i - 1] * ratio;
    }
    return grid;
}

double zero_ratio(float slope, double step) noexcept {
    // A slope of 0 gives 1, and about -3.01 puts the zero half a step above its pole.
    return std::exp(static_cast<double>(slope) / -DECIBELS_PER_DOUBLING * step);
}

} // namespace synth_core::noise
