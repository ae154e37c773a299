/*
 * Computes a frequency as base times scale times 2^(semitones / 12), plus a linear offset. The
 * pitch offset is the sum of a semitone slot, a slot in hundredths of a semitone and an input,
 * limited on both sides. The exponential is cached against the bits of its argument, in a float
 * version and a double version whose three entry points share one cache.
 */
#include "synth_core/modular/nodes/laws/tuning.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::modular::nodes::tuning {

namespace {
void check_counts(std::size_t inputs, std::size_t parameters) noexcept {
    base_core::check(inputs >= 3 && parameters >= 3, "tuning law needs three inputs and values");
}
} // namespace

float resolve_frequency(TuningCache& cache, std::span<const float> inputs,
                        std::span<const float> parameters) noexcept {
    check_counts(inputs.size(), parameters.size());
    float s = parameters[2] / 100.0f + parameters[1] + inputs[1];
    // max then min, so that a NaN passes through.
    s = std::min(std::max(s, -SEMITONE_LIMIT), SEMITONE_LIMIT);
    // Comparing bits rather than values lets a NaN match itself, so it does not force a new exp2
    // on each call.
    const uint32_t bits = std::bit_cast<uint32_t>(s);
    if (bits != cache.last_semitones) {
        cache.last_semitones = bits;
        cache.last_ratio = std::exp2(s / 12.0f);
    }
    // With input 220, scale 1 and offset 12 semitones the ratio is 2, giving 440 plus inputs[2].
    return inputs[2] + (inputs[0] * parameters[0]) * cache.last_ratio;
}

// Here the key is the limited offset in octaves, not semitones.
double Binary64Tuning::resolve(double in0, double in1, double in2, double p0, double p1,
                               double p2) noexcept {
    const double s = p2 / 100.0 + (p1 + in1);
    const double limit = SEMITONE_LIMIT;
    const double octaves = std::min(std::max(s, -limit), limit) / 12.0;
    const uint64_t bits = std::bit_cast<uint64_t>(octaves);
    if (bits != offset_bits) {
        offset_bits = bits;
        ratio = std::exp2(octaves);
    }
    // The fused operation rounds once, so results may differ in the last bit from a separate
    // multiply and add.
    return std::fma(p0 * in0, ratio, in2);
}

double Binary64Tuning::frequency_wide(std::span<const double> inputs,
                                      std::span<const float> parameters) noexcept {
    check_counts(inputs.size(), parameters.size());
    return resolve(inputs[0], inputs[1], inputs[2], parameters[0], parameters[1], parameters[2]);
}

double Binary64Tuning::frequency_binary64(std::span<const double> inputs,
                                          std::span<const double> parameters) noexcept {
    check_counts(inputs.size(), parameters.size());
    return resolve(inputs[0], inputs[1], inputs[2], parameters[0], parameters[1], parameters[2]);
}

double Binary64Tuning::frequency_binary32(std::span<const float> inputs,
                                          std::span<const float> parameters) noexcept {
    check_counts(inputs.size(), parameters.size());
    return resolve(inputs[0], inputs[1], inputs[2], parameters[0], parameters[1], parameters[2]);
}

} // namespace synth_core::modular::nodes::tuning
