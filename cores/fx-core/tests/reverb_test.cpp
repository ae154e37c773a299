#include "fx_core/reverb/plate_reverb_layout.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

using fx_core::reverb::DelayLineSize;
using fx_core::reverb::PlateReverbLayout;

TEST(PlateReverbLayout, WorkedRates) {
    struct Case {
        float rate;
        uint64_t predelay, excursion;
        std::array<uint64_t, 4> input, tank;
        std::array<uint64_t, 2> output;
        uint64_t total_bytes;
    };
    const Case cases[] = {
        {8000.0f, 2112, 1, {25, 19, 64, 47}, {112, 742, 300, 620}, {113, 152}, 18920},
        {44100.0f, 11642, 4, {135, 103, 353, 259}, {617, 4091, 1654, 3418}, {622, 839}, 104176},
        {48000.0f, 12672, 4, {147, 112, 384, 282}, {672, 4453, 1800, 3720}, {677, 913}, 113388},
        {384000.0f,
         101376,
         32,
         {1176, 896, 3072, 2256},
         {5376, 35624, 14400, 29760},
         {5416, 7304},
         906992},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto layout = PlateReverbLayout::create(c.rate);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->sample_rate, c.rate);
        EXPECT_EQ(layout->predelay_length, c.predelay);
        EXPECT_EQ(layout->predelay, (DelayLineSize{c.predelay, 4 * c.predelay}));
        EXPECT_EQ(layout->excursion, c.excursion);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(layout->input_diffusers[i], (DelayLineSize{c.input[i], 4 * c.input[i]}));
            EXPECT_EQ(layout->tank_delays[i], (DelayLineSize{c.tank[i], 4 * c.tank[i]}));
            EXPECT_EQ(layout->base_lengths[i], c.input[i]);
            EXPECT_EQ(layout->base_lengths[8 + i], c.tank[i]);
            EXPECT_EQ(layout->modulated_lines[i].length,
                      layout->base_lengths[4 + i] + c.excursion + 1);
            EXPECT_EQ(layout->modulated_lines[i].bytes, 4 * layout->modulated_lines[i].length);
        }
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(layout->output_diffusers[i], (DelayLineSize{c.output[i], 4 * c.output[i]}));
            EXPECT_EQ(layout->base_lengths[12 + i], c.output[i]);
        }
        EXPECT_EQ(layout->total.bytes, c.total_bytes);
        EXPECT_EQ(layout->total.allocations, 17u);
    }
}

TEST(PlateReverbLayout, ModulatedRingsAndIncrements) {
    const auto layout = PlateReverbLayout::create(48000.0f).value();
    const std::array<uint64_t, 4> rings{147, 112, 384, 282};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(layout.modulated_lines[i].length, rings[i]);
    }
    EXPECT_EQ(layout.base_lengths[4], 142u);
    EXPECT_EQ(layout.modulation_increments[0], 0.00053f);
    EXPECT_EQ(layout.modulation_increments[3], 0.00121f);
    const auto fast = PlateReverbLayout::create(96000.0f).value();
    EXPECT_EQ(fast.modulation_increments[1], 0.5f * 0.00089f);
}

TEST(PlateReverbLayout, RateIsClampedNotRefused) {
    const auto nominal = PlateReverbLayout::create(48000.0f).value();
    EXPECT_EQ(PlateReverbLayout::create(std::numeric_limits<float>::quiet_NaN()).value(), nominal);
    EXPECT_EQ(PlateReverbLayout::create(std::numeric_limits<float>::infinity()).value(), nominal);
    EXPECT_EQ(PlateReverbLayout::create(1000.0f)->sample_rate, 8000.0f);
    EXPECT_EQ(PlateReverbLayout::create(1000.0f).value(),
              PlateReverbLayout::create(8000.0f).value());
    EXPECT_EQ(PlateReverbLayout::create(1e9f)->sample_rate, 384000.0f);
    // Every scaled length is at least one sample.
    const PlateReverbLayout lowest = PlateReverbLayout::create(8000.0f).value();
    for (const uint64_t length : lowest.base_lengths) {
        EXPECT_GE(length, 1u);
    }
}
