/*
 * Builds the sample data that the sample-reading tests share: base data from two channels, plus
 * ramp and noise signals whose frames can be predicted or repeated.
 */
#pragma once

#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"
#include "synth_core/signal/sample/prepared/read/levels/level.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

// Prepared samples for the sample-reading tests.
namespace sample_test_support {

using synth_core::instrument::SampleData;
using synth_core::phase_reconstruction::PlanHandle;
using synth_core::sample::PreparedSample;
using synth_core::sample::SampleEdge;
using synth_core::sample::SampleLevel;

// The vectors are taken by value and moved on, so a caller that passes named vectors keeps its own
// copy to compare against.
inline dsp_core::memory::Shared<SampleData>
base_data(std::vector<float> left, std::vector<float> right, uint32_t rate = 48000) {
    auto data = SampleData::from_channels(std::move(left), std::move(right), rate);
    EXPECT_TRUE(data.has_value());
    return std::move(*data);
}

// Moves the sample into shared, read-only storage, so copies of the handle refer to one sample.
inline PlanHandle<PreparedSample> share(PreparedSample sample) {
    return PlanHandle<PreparedSample>(std::make_shared<const PreparedSample>(std::move(sample)));
}

// Frame k holds (k, -k).
inline std::pair<std::vector<float>, std::vector<float>> ramp(std::size_t frames) {
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        left[k] = static_cast<float>(k);
        right[k] = -static_cast<float>(k);
    }
    return {std::move(left), std::move(right)};
}

// Uniform noise in [-1, 1) from a fixed seed.
inline std::pair<std::vector<float>, std::vector<float>> noise(std::size_t frames, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    // Left and right are drawn in turn, so a longer run with the same seed begins with the same
    // frames as a shorter one.
    for (std::size_t k = 0; k < frames; ++k) {
        left[k] = value(generator);
        right[k] = value(generator);
    }
    return {std::move(left), std::move(right)};
}

} // namespace sample_test_support
