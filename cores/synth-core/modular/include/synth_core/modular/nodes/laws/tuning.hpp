#pragma once

#include <cstdint>
#include <span>

// The tuning law of pitched source nodes: three pitch inputs (base frequency in Hz, pitch
// offset in semitones, frequency offset in Hz) and three tuning parameters (ratio, coarse
// semitones, fine cents) give a frequency in Hz. The power of two is cached against the exact
// bits of the semitone sum, so a steady pitch costs one comparison per frame.
namespace synth_core::modular::nodes::tuning {

inline constexpr float SEMITONE_LIMIT = 192.0f;

// The binary32 law's cache: starts on the all-ones pattern (a NaN no sum equals).
struct TuningCache {
    uint32_t last_semitones = 0xFFFFFFFFu;
    float last_ratio = 0.0f;

    bool operator==(const TuningCache&) const = default;
};

// f = input 2 + (input 0 x Ratio) x 2^(s / 12), s = Fine / 100 + Coarse + input 1 clamped to
// +-192, all in binary32. Both lists need at least three values.
float resolve_frequency(TuningCache& cache, std::span<const float> inputs,
                        std::span<const float> parameters) noexcept;

// The binary64 law: s = Fine / 100 + (Coarse + input 1), octaves o = clamp(s, +-192) / 12,
// f = fma(Ratio x input 0, 2^o, input 2); 2^o is cached against the bits of o.
struct Binary64Tuning {
    uint64_t offset_bits = ~uint64_t{0};
    double ratio = 0.0;

    // binary64 inputs with binary32 parameters, both binary64, both binary32 (all computed in
    // binary64).
    double frequency_wide(std::span<const double> inputs,
                          std::span<const float> parameters) noexcept;
    double frequency_binary64(std::span<const double> inputs,
                              std::span<const double> parameters) noexcept;
    double frequency_binary32(std::span<const float> inputs,
                              std::span<const float> parameters) noexcept;

    bool operator==(const Binary64Tuning&) const = default;

private:
    double resolve(double in0, double in1, double in2, double p0, double p1, double p2) noexcept;
};

} // namespace synth_core::modular::nodes::tuning
