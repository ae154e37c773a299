/*
 * Evaluates a grain window at one age, for the four window shapes, from the length, skew, width
 * and edge held in the spec.
 */
#include "synth_core/signal/sample/grain/window/prepared/values.hpp"

#include "dsp_core/memory/shared.hpp"

#include <algorithm>
#include "base_core/numbers.hpp"

namespace synth_core::sample {

static_assert(dsp_core::memory::Shared<GrainWindow>::BLOCK_BYTES == 96,
              "a shared grain window block is 96 bytes");

namespace {
using base_core::PI;
} // namespace

// Both end points are exactly 0. The length must be at least 2.
double GrainWindowSpec::value_at(uint64_t k) const noexcept {
    if (k == 0 || k >= length - 1) {
        return 0.0;
    }
    const double t = static_cast<double>(k) / static_cast<double>(length - 1);
    // Bends time so that the peak sits at `skew`: with skew 0.25, t = 0.25 gives u = 0.5 and t =
    // 0.625 gives 0.75.
    const double u = t <= skew ? t * 0.5 / skew : 0.5 + (t - skew) * 0.5 / (1.0 - skew);
    const double v = 2.0 * u - 1.0;
    switch (shape) {
    case static_cast<uint8_t>(GrainWindowShape::Hann): {
        const double s = std::sin(PI * u);
        return s * s;
    }
    case static_cast<uint8_t>(GrainWindowShape::Triangle):
        return 1.0 - std::fabs(v);
    case static_cast<uint8_t>(GrainWindowShape::Gaussian): {
        const double x = v / width;
        // Subtracting the edge and rescaling keeps the peak at 1.
        return (std::exp(-0.5 * (x * x)) - edge) / (1.0 - edge);
    }
    default: { // Tukey, and any byte above 3
        const double a = std::min(u, 1.0 - u);
        // Width 0.5 ramps over the outer quarters and is flat between.
        return a >= width / 2.0 ? 1.0 : 0.5 - 0.5 * std::cos(2.0 * PI * a / width);
    }
    }
}

} // namespace synth_core::sample
