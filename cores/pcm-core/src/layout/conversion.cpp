/*
 * Shapes float audio for output: one function picks and limits the sample for a single output
 * channel, the other turns a planar block into an interleaved one.
 */
#include "pcm_core/layout/conversion.hpp"

#include <algorithm>
#include <cmath>

namespace pcm_core::layout::conversion {

float map_output_channel(float left, float right, uint32_t channel,
                         uint32_t channel_count) noexcept {
    float sample = 0.0f;
    // With one channel or none, both sides are averaged; from the third channel on, the sample
    // stays silent.
    if (channel_count < 2) {
        sample = (left + right) * 0.5f;
    } else if (channel == 0) {
        sample = left;
    } else if (channel == 1) {
        sample = right;
    }
    if (!std::isfinite(sample)) {
        return 0.0f;
    }
    return std::clamp(sample, -1.0f, 1.0f);
}

PlanarBlock interleave_planar(const PlanarBlock& block) {
    if (!block.planar) {
        return block;
    }
    const size_t total = block.samples.size();
    size_t channels = 0;
    switch (block.layout) {
    case LayoutKind::Mono:
        channels = 1;
        break;
    case LayoutKind::Stereo:
        channels = 2;
        break;
    default:
        channels = block.channel_count;
        break;
    }
    // Three stereo frames give total 6, so i = 1, j = 1 copies input 4 to output 3. Zero channels
    // give zero frames, which avoids the division.
    const size_t frames = channels == 0 ? 0 : total / channels;

    PlanarBlock out;
    out.layout = block.layout;
    out.channel_count = block.channel_count;
    out.sample_rate = block.sample_rate;
    out.planar = false;
    out.samples.assign(total, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        for (size_t j = 0; j < channels; ++j) {
            out.samples[i * channels + j] = block.samples[j * frames + i];
        }
    }
    return out;
}

} // namespace pcm_core::layout::conversion
