#pragma once

#include <cstdint>
#include <vector>

// Channel layout conversion: maps the engine's stereo frames onto a device's channels,
// and turns planar blocks into interleaved ones for file export.
namespace pcm_core::layout::conversion {

enum class LayoutKind : uint8_t {
    Mono = 0,
    Stereo = 1,
    Channels = 2, // a given number of channels
};

struct PlanarBlock {
    LayoutKind layout = LayoutKind::Stereo;
    uint32_t channel_count = 0; // used with LayoutKind::Channels
    std::vector<float> samples;
    uint32_t sample_rate = 0;
    bool planar = false; // true: all of channel 0, then channel 1, ...; false: interleaved frames

    bool operator==(const PlanarBlock&) const = default;
};

// The sample for device channel `channel` of `channel_count`: a mono device gets the
// mean of left and right; otherwise channel 0 is left, channel 1 right and every further
// channel silent. A non-finite result becomes 0; the result is clamped to -1..=1.
float map_output_channel(float left, float right, uint32_t channel,
                         uint32_t channel_count) noexcept;

// The same block with interleaved samples. A block that is already interleaved is copied
// unchanged; samples beyond the last whole frame come out as 0.
PlanarBlock interleave_planar(const PlanarBlock& block);

} // namespace pcm_core::layout::conversion
