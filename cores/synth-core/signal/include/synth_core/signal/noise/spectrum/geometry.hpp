#pragma once

#include <array>
#include <cstdint>

// The shaping values of a noise cascade and the frequency grid of its sections.
namespace synth_core::noise {

inline constexpr std::size_t NOISE_SECTION_CAPACITY = 32;

enum class NoiseLaw : uint8_t {
    Tilt = 0,     // first-order bilinear shelves on a prewarped grid
    Physical = 1, // second-order sections on a grid in hertz
};

// The shaping values, raw as given or clamped as in force.
struct NoiseShelfParameters {
    float slope = -3.0103f;          // dB per octave
    float range_start = 20.0f;       // Hz
    float range_end = 20000.0f;      // Hz
    float unity_frequency = 1000.0f; // Hz: the cascade's magnitude is 1 there

    // Replaces non-finite values by the defaults and clamps to the ranges, every frequency
    // capped at min(0.45 x rate, 20000) Hz; the range ends come out ordered.
    static NoiseShelfParameters clamped(const NoiseShelfParameters& raw, double rate) noexcept;

    bool operator==(const NoiseShelfParameters&) const = default;
};

// The section rate: non-finite -> 48000, else clamped to 8000..=1536000 Hz.
double noise_rate(float rate) noexcept;
// The section count: at most 32; 0 -> 1.
uint64_t noise_section_count(uint8_t requested) noexcept;

struct CornerGrid {
    std::array<double, NOISE_SECTION_CAPACITY> corners{}; // only the first count are set
    double step = 0.0; // the natural logarithm of the ratio of adjacent corners
};

// The corners at the geometric centres of `count` equal logarithmic bands: for the
// physical law in hertz from start / 32 to end x 32; for the tilt law in prewarped rad/s
// from w(start) / 16 to w(end) x 16, w(f) = 2 rate tan(pi f / rate).
CornerGrid build_corner_grid(NoiseLaw law, const NoiseShelfParameters& parameters, double rate,
                             uint64_t count) noexcept;

// The ratio of a section's zero to its pole: exp(slope / -(20 log10 2) x step).
double zero_ratio(float slope, double step) noexcept;

} // namespace synth_core::noise
