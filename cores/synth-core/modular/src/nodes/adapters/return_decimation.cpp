/*
 * Reduces oversampled signals to one output sample per call. The mono path filters doubles through
 * ring buffers with coefficients from a shared plan, using a halfband stage first for factor 4.
 * The stereo path uses a library decimator per channel and runs just one of them while both
 * channels are identical.
 */
#include "synth_core/modular/nodes/adapters/return_decimation.hpp"

#include "fx_core/oversample/kernels.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>

namespace synth_core::modular::nodes {

namespace oversample = fx_core::oversample;

// Takes two samples and returns one. Apart from the centre tap of 0.5 at delay 23, only even
// delays are read. The mask replaces a modulo, so the ring size must be a power of two.
double ReturnDecimator::halfband(const GeneratorReturnPlan& plan, double older,
                                 double newer) noexcept {
    constexpr uint64_t MASK = RETURN_HALFBAND_RING - 1;
    halfband_ring[halfband_position] = older;
    halfband_ring[(halfband_position + 1) & MASK] = newer;
    const uint64_t n = (halfband_position + 1) & MASK;
    halfband_position = (halfband_position + 2) & MASK;
    double y = 0.5 * halfband_ring[(n - 23) & MASK];
    for (std::size_t j = 0; j < RETURN_HALFBAND_TAPS; ++j) {
        y += plan.halfband[j] * halfband_ring[(n - 2 * j) & MASK];
    }
    return y;
}

double ReturnDecimator::decimate(const GeneratorReturnPlan& plan, uint8_t factor_code,
                                 std::span<const double> frames) noexcept {
    constexpr uint64_t MASK = RETURN_RING - 1;
    base_core::check(factor_code <= 2, "graph return factor code is 0, 1 or 2");
    // Codes 0, 1 and 2 read 1, 2 and 4 frames, and the span must hold that many.
    if (factor_code == 0) {
        return frames[0];
    }
    double older = frames[0];
    double newer = frames[1];
    // The two pairs must go through in time order because they share the halfband ring.
    if (factor_code == 2) {
        older = halfband(plan, frames[0], frames[1]);
        newer = halfband(plan, frames[2], frames[3]);
    }
    ring[position] = older;
    ring[(position + 1) & MASK] = newer;
    const uint64_t n = (position + 1) & MASK;
    position = (position + 2) & MASK;
    // Starting from -0.0 preserves the sign of a zero result, since -0.0 + -0.0 stays -0.0 while
    // 0.0 + -0.0 gives 0.0.
    double y = -0.0;
    for (std::size_t k = 0; k < RETURN_DECIMATOR_TAPS; ++k) {
        y += plan.taps[k] * ring[(n - k) & MASK];
    }
    return y;
}

StereoDecimator StereoDecimator::create(uint8_t factor) {
    base_core::check(factor == 1 || factor == 2 || factor == 4,
                     "stereo decimation factor is 1, 2 or 4");
    const auto code = factor == 1   ? oversample::OversampleFactor::X1
                      : factor == 2 ? oversample::OversampleFactor::X2
                                    : oversample::OversampleFactor::X4;
    StereoDecimator stage{oversample::Oversampler::create(code, oversample::DECIMATOR_TAPS),
                          oversample::Oversampler::create(code, oversample::DECIMATOR_TAPS), factor,
                          true};
    return stage;
}

StereoFrame StereoDecimator::render(std::span<const float> left_frame,
                                    std::span<const float> right_frame, float gain) noexcept {
    base_core::check(factor <= 4, "stereo decimation factor is at most 4");
    if (factor == 1) {
        return {left_frame[0] * gain, right_frame[0] * gain};
    }
    if (mirrored) {
        // Comparing bits treats identical NaNs as equal and separates +0 from -0, so sharing one
        // result gives both channels the same output.
        if (std::equal(left_frame.begin(), left_frame.begin() + factor, right_frame.begin(),
                       [](float a, float b) {
                           return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
                       })) {
            const float value = left.decimate(left_frame) * gain;
            return {value, value};
        }
        // The right decimator has been idle, so it takes over the left one's history before either
        // processes this differing frame. Mirroring is not resumed afterwards, as the histories
        // may now differ.
        right.copy_state_from(left);
        mirrored = false;
    }
    return {left.decimate(left_frame) * gain, right.decimate(right_frame) * gain};
}

} // namespace synth_core::modular::nodes
