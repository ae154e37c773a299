#pragma once

#include "fx_core/graph/document.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

// The per-sample pieces of block processing that are not effect states of their own: the
// sample sanitizing every node output passes through, and the soft clipper.
namespace fx_core::graph {

// Samples leaving a node are finite and within this bound.
inline constexpr double SAMPLE_LIMIT = 1000000.0;

// NaN and infinities become 0; other values are clamped to +-1000000 and stored as binary32.
inline float sanitize_sample(double value) noexcept {
    if (!(value - value == 0.0)) { // not finite
        return 0.0f;
    }
    return static_cast<float>(value < -SAMPLE_LIMIT  ? -SAMPLE_LIMIT
                              : value > SAMPLE_LIMIT ? SAMPLE_LIMIT
                                                     : value);
}

// The curve of one sample after drive: x is clamped to +-3 first. The cubic curve x - x^3/3
// turns back toward zero beyond |x| = 1, so it takes x clamped to +-1 (holding +-2/3).
float soft_clip(SoftClipperMode curve, float x) noexcept;

struct SoftClipperChannel {
    float drive_gain = 1.0f; // linear
    float level = 1.0f;      // output gain
    SoftClipperMode curve = SoftClipperMode::Cubic;

    bool operator==(const SoftClipperChannel&) const = default;
};

struct SoftClipper {
    std::array<float, 2> cached_pair{}; // drive (dB) and level last applied, bit for bit
    SoftClipperChannel left;
    SoftClipperChannel right;

    static SoftClipper create(SoftClipperMode curve, double drive_db, double level) noexcept;

    // Applies a new drive and level when they differ bit for bit from the cached pair.
    void refresh(double drive_db, double level) noexcept;

    std::pair<float, float> process(float left_sample, float right_sample) const noexcept;
};

} // namespace fx_core::graph
