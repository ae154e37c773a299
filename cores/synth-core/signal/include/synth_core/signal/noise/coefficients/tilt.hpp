#pragma once

#include "synth_core/signal/noise/spectrum/geometry.hpp"

namespace synth_core::noise {

struct TiltSection {
    double b0 = 1.0;
    double b1 = 0.0;
    double a1 = 0.0;
    double z = 0.0; // state

    bool operator==(const TiltSection&) const = default;
};

// What every tilt section of one design shares.
struct TiltDesign {
    double zero_ratio = 1.0; // G
    double rate = 48000.0;
    double unity_square = 0.0; // K^2, K the prewarped unity frequency
};

TiltDesign tilt_design(const NoiseShelfParameters& parameters, double rate, double step) noexcept;

// b0, b1 and a1 of the section with its pole at the prewarped corner w: the bilinear
// transform of n (s + G w) / (s + w), unity at the prewarped unity frequency. The state is
// left alone.
void design_tilt_section(const TiltDesign& design, double corner, TiltSection& section) noexcept;

} // namespace synth_core::noise
