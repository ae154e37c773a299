#pragma once

#include "dsp_core/memory/shared.hpp"
#include "synth_core/signal/engine/offline_render_error.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace synth_core::instrument {

// Validated planar stereo sample data, shared by the sample-playing instruments: a non-zero
// rate and two channels of equal, non-zero length holding finite samples only.
struct SampleData {
    uint32_t sample_rate = 0;
    std::vector<float> left;
    std::vector<float> right;

    uint64_t frames() const noexcept { return left.size(); }

    // Checks, in order: a zero rate ("sample data has zero sample rate"), an empty left
    // channel ("sample data has zero frames"), channels of different lengths ("stereo sample
    // channel lengths differ: left=L, right=R"); each as InvalidInput. Non-finite samples
    // become 0.
    static std::expected<dsp_core::memory::Shared<SampleData>, engine::OfflineRenderError>
    from_channels(std::vector<float> left, std::vector<float> right, uint32_t sample_rate);
};

} // namespace synth_core::instrument
