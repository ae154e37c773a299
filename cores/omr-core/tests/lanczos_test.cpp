#include "omr_core/engine/lumerra/detect/lanczos.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lanczos_test {

using omr_core::lumerra::detect::resize_lanczos3;

namespace {

std::vector<uint8_t> image(uint32_t width, uint32_t height, auto pixel) {
    std::vector<uint8_t> grey(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            grey[size_t{y} * width + x] = pixel(x, y);
        }
    }
    return grey;
}

} // namespace

TEST(Lanczos3, KeepsAnEvenGreyAndItsSizeWhateverTheScale) {
    const auto grey = image(37, 23, [](uint32_t, uint32_t) { return uint8_t{137}; });
    for (const auto& [w, h] : {std::pair{37u, 23u}, std::pair{12u, 5u}, std::pair{100u, 71u},
                               std::pair{1u, 1u}, std::pair{37u, 64u}}) {
        const auto out = resize_lanczos3(grey, 37, 23, w, h);
        ASSERT_EQ(out.size(), size_t{w} * h);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t g) { return g == 137; }))
            << w << "x" << h;
    }
}

TEST(Lanczos3, AtTheSameSizeGivesThePixelsBack) {
    const auto grey = image(19, 11, [](uint32_t x, uint32_t y) {
        return static_cast<uint8_t>((x * 53 + y * 97) % 256);
    });
    EXPECT_EQ(resize_lanczos3(grey, 19, 11, 19, 11), grey);
}

TEST(Lanczos3, WidensTheFilterWhenShrinking) {
    // Alternating black and white columns halved: every output mixes both, close to mid grey,
    // instead of picking one column of each pair.
    const auto stripes =
        image(64, 8, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x % 2 ? 255 : 0); });
    const auto out = resize_lanczos3(stripes, 64, 8, 32, 4);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 3; x < 29; ++x) {
            EXPECT_NEAR(out[y * 32 + x], 127.5, 1.0) << x << "," << y;
        }
    }
}

TEST(Lanczos3, ClampsTheRingingAtAnEdgeAndKeepsItsSymmetry) {
    // A black square on white, enlarged: the filter overshoots past white and below black on
    // either side of each edge; those values are clamped, never wrapped around.
    const auto square = image(16, 16, [](uint32_t x, uint32_t y) {
        return static_cast<uint8_t>(x >= 6 && x < 10 && y >= 6 && y < 10 ? 0 : 255);
    });
    const auto out = resize_lanczos3(square, 16, 16, 40, 40);
    // The square covers columns and rows 15..24 of the output.
    for (uint32_t x = 0; x < 40; ++x) {
        const uint8_t g = out[20 * 40 + x];
        EXPECT_NEAR(g, out[20 * 40 + 39 - x], 1) << x; // mirror images
        EXPECT_NEAR(g, out[x * 40 + 20], 1) << x;      // the same across and down
        if (x <= 13 || x >= 26) {
            EXPECT_GT(g, 200) << x;
        } else if (x >= 16 && x <= 23) {
            EXPECT_LT(g, 55) << x;
        }
    }
    EXPECT_EQ(out[20 * 40 + 14 - 1], 255); // overshoot past white, clamped
    EXPECT_EQ(out[20 * 40 + 16], 0);       // undershoot below black, clamped
}

} // namespace lanczos_test
