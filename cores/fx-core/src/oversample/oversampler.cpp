/*
 * Brings oversampled audio back to the base rate, one output sample per frame of 1, 2 or 4
 * samples. At 4x the half-band filter first reduces the frame to two samples, so the final kernel
 * runs at twice the base rate in both oversampled modes. Both filters keep ring histories between
 * calls, so frames must arrive in stream order.
 */
#include "fx_core/oversample/oversampler.hpp"

#include "base_core/check.hpp"

#include <algorithm>

namespace fx_core::oversample {

namespace {

constexpr uint64_t HISTORY_MASK = DECIMATOR_HISTORY - 1;

} // namespace

OversampleFactor oversample_factor_from_byte(uint8_t byte) noexcept {
    switch (byte) {
    case 0:
        return OversampleFactor::X1;
    case 1:
        return OversampleFactor::X2;
    // Bytes from 2 upwards select 4x, so no byte is rejected.
    default:
        return OversampleFactor::X4;
    }
}

size_t samples_per_frame(OversampleFactor factor) noexcept {
    switch (factor) {
    case OversampleFactor::X1:
        return 1;
    case OversampleFactor::X2:
        return 2;
    case OversampleFactor::X4:
        break;
    }
    return 4;
}

Oversampler Oversampler::create(OversampleFactor factor, size_t tap_count) noexcept {
    // With more taps than ring slots, the convolution would read the same slots twice.
    base_core::check(tap_count <= MAX_DECIMATOR_TAPS,
                     "oversampler kernel must fit its 128-sample history");
    Oversampler oversampler;
    // The kernel builder fills the span it is given, so the length must be set first.
    oversampler.kernel.resize(tap_count);
    kaiser_sinc_kernel(oversampler.kernel, DECIMATOR_CENTRE, DECIMATOR_CENTRE, DECIMATOR_BETA);
    oversampler.halfband_taps = halfband_kernel();
    oversampler.factor = factor;
    return oversampler;
}

float Oversampler::decimate(std::span<const float> frame) noexcept {
    base_core::check(frame.size() >= samples_per_frame(factor),
                     "oversampler frame must hold one sample per oversampling step");
    switch (factor) {
    case OversampleFactor::X1:
        // At 1x the sample passes through and neither history is touched.
        return frame[0];
    case OversampleFactor::X2:
        return decimate_pair(frame[0], frame[1]);
    case OversampleFactor::X4:
        break;
    }
    std::array<float, 2> halved;
    halfband_decimate(halfband_taps, halfband_history, halfband_position, frame.first(4), halved);
    return decimate_pair(halved[0], halved[1]);
}

float Oversampler::decimate_pair(float first, float second) noexcept {
    const uint64_t newest = history_position + 2;
    history[(history_position + 1) & HISTORY_MASK] = first;
    history[newest & HISTORY_MASK] = second;
    history_position = newest & HISTORY_MASK;
    float sum = 0.0f;
    for (size_t j = 0; j < kernel.size(); ++j) {
        // Tap 0 meets the newest sample. With newest = 2 and j = 5 the index wraps to 125 in a
        // 128-sample ring.
        sum += kernel[j] * history[(newest - j) & HISTORY_MASK];
    }
    return sum;
}

// Clears the signal memory only; the factor and both kernels stay usable.
void Oversampler::reset() noexcept {
    history.fill(0.0f);
    history_position = 0;
    halfband_history.fill(0.0f);
    halfband_position = 0;
}

bool Oversampler::copy_state_from(const Oversampler& other) noexcept {
    // A mismatch returns before anything is written, leaving this object as it was.
    if (factor != other.factor) {
        return false;
    }
    base_core::check(kernel.size() == other.kernel.size(),
                     "oversamplers of one factor share one kernel length");
    halfband_taps = other.halfband_taps;
    halfband_history = other.halfband_history;
    halfband_position = other.halfband_position;
    // Copies into the existing elements without resizing, hence the length check above.
    std::copy(other.kernel.begin(), other.kernel.end(), kernel.begin());
    history = other.history;
    // Each position must travel with its ring, since it marks where the newest sample lies.
    history_position = other.history_position;
    return true;
}

} // namespace fx_core::oversample
