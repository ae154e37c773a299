/*
 * Checks how a stereo frame is mapped to one device channel and how planar sample blocks are
 * interleaved. Each test walks a table of inputs with exact expected outputs, so a new case is a
 * new row. The tables also pin the odd inputs: a missing channel count, samples that are not
 * finite, and sample counts that do not fill the last frame.
 */
#include "pcm_core/layout/conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace layout_test {

using namespace pcm_core::layout::conversion;

TEST(ChannelLayout, DeviceChannelsGetLeftRightOrTheirMean) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float left;
        float right;
        uint32_t channel;
        uint32_t count;
        float expected;
    };
    // Channels 0 and 1 carry left and right, and later ones are silent. NaN and infinity become 0,
    // while finite values are limited to -1..1, so the mono mean of 1.5 and 1.5 gives 1.
    const std::vector<Case> cases{
        {0.5f, 0.25f, 0, 1, 0.375f}, // mono: (L + R) / 2
        {0.5f, 0.25f, 0, 0, 0.375f}, // no channel count reads as mono
        {0.5f, 0.25f, 0, 2, 0.5f},   {0.5f, 0.25f, 1, 2, 0.25f}, {0.5f, 0.25f, 2, 4, 0.0f},
        {0.5f, 0.25f, 3, 4, 0.0f},   {nan, 0.25f, 0, 2, 0.0f},   {1.5f, 0.0f, 0, 2, 1.0f},
        {0.0f, -3.0f, 1, 2, -1.0f},  {inf, 0.0f, 0, 2, 0.0f},    {inf, -inf, 0, 1, 0.0f},
        {1.5f, 1.5f, 0, 1, 1.0f},    {nan, nan, 2, 3, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map_output_channel(c.left, c.right, c.channel, c.count), c.expected)
            << c.left << ", " << c.right << " on channel " << c.channel << " of " << c.count;
    }
}

TEST(ChannelLayout, InterleavingPlanarBlocks) {
    struct Case {
        const char* what;
        LayoutKind layout;
        uint32_t channels;
        bool planar;
        std::vector<float> in;
        std::vector<float> out;
    };
    // Only whole frames are interleaved, yet the output keeps the input's length. Five stereo
    // samples make two frames, so the 99 is dropped and a 0 fills its place; with zero channels
    // there is no frame and every sample becomes 0.
    const std::vector<Case> cases{
        {"stereo", LayoutKind::Stereo, 0, true, {1, 2, 3, 11, 12, 13}, {1, 11, 2, 12, 3, 13}},
        {"mono", LayoutKind::Mono, 0, true, {1, 2, 3}, {1, 2, 3}},
        {"odd stereo count", LayoutKind::Stereo, 0, true, {1, 2, 11, 12, 99}, {1, 11, 2, 12, 0}},
        {"three channels",
         LayoutKind::Channels,
         3,
         true,
         {1, 2, 11, 12, 21, 22, 99},
         {1, 11, 21, 2, 12, 22, 0}},
        {"no channels", LayoutKind::Channels, 0, true, {1, 2, 3}, {0, 0, 0}},
        {"already interleaved", LayoutKind::Stereo, 0, false, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"empty", LayoutKind::Stereo, 0, true, {}, {}},
    };
    for (const Case& c : cases) {
        const PlanarBlock block{c.layout, c.channels, c.in, 44100, c.planar};
        const PlanarBlock result = interleave_planar(block);
        EXPECT_EQ(result.samples, c.out) << c.what;
        EXPECT_EQ(result.layout, c.layout) << c.what;
        EXPECT_EQ(result.channel_count, c.channels) << c.what;
        EXPECT_EQ(result.sample_rate, 44100u) << c.what;
        EXPECT_FALSE(result.planar) << c.what;
    }
}

} // namespace layout_test
