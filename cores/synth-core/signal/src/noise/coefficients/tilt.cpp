/*
 * Designs first-order sections with the bilinear transform, sharing the values common to a cascade
 * through TiltDesign.
 */
#include "synth_core/signal/noise/coefficients/tilt.hpp"

#include <cmath>
#include "base_core/numbers.hpp"

namespace synth_core::noise {

namespace {
using base_core::PI;
}

TiltDesign tilt_design(const NoiseShelfParameters& parameters, double rate, double step) noexcept {
    // Prewarped, so the bilinear transform maps it back onto the requested frequency.
    const double unity =
        2.0 * rate * std::tan(PI * static_cast<double>(parameters.unity_frequency) / rate);
    return TiltDesign{
        .zero_ratio = zero_ratio(parameters.slope, step),
        .rate = rate,
        .unity_square = unity * unity,
    };
}

void design_tilt_section(const TiltDesign& design, double corner, TiltSection& section) noexcept {
    const double w = corner;
    const double z = design.zero_ratio * w;
    const double b2 = 2.0 * design.rate;
    const double k2 = design.unity_square;
    // Scales the section to a magnitude of 1 at the unity frequency. With z equal to w it is 1 and
    // the section passes input through.
    const double n = std::sqrt((w * w + k2) / (z * z + k2));
    section.b0 = n * (z + b2) / (w + b2);
    section.b1 = n * (z - b2) / (w + b2);
    section.a1 = (w - b2) / (w + b2);
}

} // namespace synth_core::noise
