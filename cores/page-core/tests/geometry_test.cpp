/*
 * Pins how pages are cropped, turned, shrunk, made grey and oriented, and how a place on a shaped
 * page is mapped back to its source. Small pictures with known pixels give exact sizes, offsets
 * and greys. One longer test sends a turned page through normalize_page and fit_long_side, then
 * follows a box back to where it was drawn. The transform links these steps, so several tests
 * check it along with the pixels.
 */
#include "page_core/normalize/content.hpp"
#include "page_core/normalize/geometry.hpp"
#include "page_core/normalize/normalize_page.hpp"
#include "page_core/normalize/photo.hpp"
#include "page_core/normalize/quality.hpp"
#include "page_core/normalize/skew.hpp"

#include "page_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace geometry_test {

using namespace page_core;
using namespace page_core::normalize;
using page_fixtures::fill_rect;
using page_fixtures::pixel;
using page_fixtures::plain_page;

TEST(CropToContent, KeepsTheMarginAroundTheInk) {
    PageImage page = plain_page(1000, 800);
    pixel(page, 500, 400) = 0;
    // Ink at column 500 with 16 pixels on each side keeps columns 484 to 516, which is 33; the ink
    // then sits at row and column 16.
    const auto cropped = content::crop_to_content(page, 16);
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->width, 33u);
    EXPECT_EQ(cropped->height, 33u);
    EXPECT_EQ(cropped->transform.crop_x, 484.0f);
    EXPECT_EQ(cropped->transform.crop_y, 384.0f);
    EXPECT_EQ(cropped->transform.source_width, 1000u);
    EXPECT_EQ(cropped->pixels[16 * 33 + 16], 0);
    EXPECT_EQ(std::count(cropped->pixels.begin(), cropped->pixels.end(), 0), 1);
}

TEST(CropToContent, LeavesPagesWithoutAnythingToCutUnchanged) {
    // Ink on all four sides leaves nothing to cut, so the page must come back whole, with its
    // earlier crop offset untouched.
    PageImage edges = plain_page(50, 40);
    edges.transform.crop_x = 3.0f;
    edges.transform.crop_y = 4.0f;
    pixel(edges, 0, 20) = 0;
    pixel(edges, 49, 20) = 0;
    pixel(edges, 25, 0) = 0;
    pixel(edges, 25, 39) = 0;
    EXPECT_EQ(content::crop_to_content(edges, 8), edges);

    // Without ink there is no content to crop to; the page is kept, not cut to nothing.
    const PageImage white = plain_page(50, 40);
    EXPECT_EQ(content::crop_to_content(white, 8), white);
}

TEST(CropToContent, Grey199IsInkAnd200IsNot) {
    PageImage page = plain_page(100, 100);
    pixel(page, 50, 50) = 200;
    EXPECT_EQ(content::crop_to_content(page, 8)->width, 100u);
    pixel(page, 50, 50) = 199;
    EXPECT_EQ(content::crop_to_content(page, 8)->width, 17u);
}

TEST(NormalizePage, CropMarginFollowsThePageSize) {
    PageImage large = plain_page(2400, 1600);
    // One dark pixel is far below the 64 points that estimate_skew asks for, so it gives no angle,
    // and the rotation is expected to stay 0.
    pixel(large, 1200, 800) = 0;
    const auto large_page = normalize_page(large);
    ASSERT_TRUE(large_page);
    EXPECT_EQ(large_page->width, 65u); // 32 on each side
    EXPECT_EQ(large_page->transform.rotation_degrees, 0.0f);

    PageImage small = plain_page(300, 300);
    pixel(small, 150, 150) = 0;
    EXPECT_EQ(normalize_page(small)->width, 17u); // 8 on each side
}

TEST(FitLongSide, ShrinksToTheLongSideAndNeverEnlarges) {
    struct Case {
        uint32_t width;
        uint32_t height;
        uint32_t long_side;
        uint32_t fitted_width;
        uint32_t fitted_height;
        float scale;
    };
    // The scale in the first case is 2400 / 3000 and replaces the 0.5 set below. A page exactly at
    // the limit is left alone, and a height of 1 shrunk a hundredfold stays 1 instead of becoming
    // 0.
    const Case cases[] = {
        {3000, 2000, 2400, 2400, 1600, 0.8f},
        {2400, 10, 2400, 2400, 10, 0.5f},
        {10000, 1, 100, 100, 1, 0.01f},
        {600, 400, 2400, 600, 400, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.long_side);
        PageImage page = plain_page(c.width, c.height, 90);
        page.transform.scale = 0.5f; // kept when the page is not shrunk
        const auto fitted = geometry::fit_long_side(page, c.long_side);
        ASSERT_TRUE(fitted);
        EXPECT_EQ(fitted->width, c.fitted_width);
        EXPECT_EQ(fitted->height, c.fitted_height);
        EXPECT_FLOAT_EQ(fitted->transform.scale, c.scale);
        EXPECT_TRUE(fitted->holds_its_pixels());
        EXPECT_TRUE(std::all_of(fitted->pixels.begin(), fitted->pixels.end(),
                                [](uint8_t grey) { return grey == 90; }));
        if (c.long_side >= std::max(c.width, c.height)) {
            EXPECT_EQ(*fitted, page);
        }
    }
}

TEST(FitLongSide, AveragesEachBlockRoundingDown) {
    PageImage page = plain_page(4, 2);
    // Each result pixel covers a 2 x 2 block: 0 + 100 + 1 + 2 = 103 gives 25.75, kept as 25, where
    // rounding to nearest would give 26.
    page.pixels = {0, 100, 200, 255, 1, 2, 3, 4};
    const auto fitted = geometry::fit_long_side(page, 2);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width, 2u);
    EXPECT_EQ(fitted->height, 1u);
    EXPECT_EQ(fitted->pixels, (std::vector<uint8_t>{25, 115})); // 103/4, 462/4
}

TEST(FitLongSide, RefusesALongSideOfZero) {
    EXPECT_EQ(geometry::fit_long_side(plain_page(10, 10), 0).error(), GeometryError::ZeroLongSide);
}

TEST(PageTransform, MapsAPageRectangleBackToTheSource) {
    // The scale is undone before the crop offset is added: 10 / 0.5 + 100 = 120. The other order
    // would give 220.
    const PageTransform transform{1000, 800, 1000, 800, 100.0f, 50.0f, 0.0f, 0.5f};
    EXPECT_EQ(transform.to_source_rect(PageRect{0, 0, 10, 10}), (PageRect{100, 50, 120, 70}));
}

// Finds the solid dark box of a page: the pixels whose 3 x 3 surroundings are all dark,
// grown back by the one pixel that the test took off.
PageRect find_box(const PageImage& page) {
    // The bounds start inside out so that the first solid pixel sets all four. The page must hold
    // a solid box, as nothing reports that none was found.
    uint32_t min_x = page.width;
    uint32_t min_y = page.height;
    uint32_t max_x = 0;
    uint32_t max_y = 0;
    // The outermost pixels are skipped to keep the 3 x 3 window on the page. Writing y + 1 <
    // height also works for a height of 0, where height - 1 would wrap.
    for (uint32_t y = 1; y + 1 < page.height; ++y) {
        for (uint32_t x = 1; x + 1 < page.width; ++x) {
            bool solid = true;
            for (uint32_t v = y - 1; v <= y + 1 && solid; ++v) {
                for (uint32_t u = x - 1; u <= x + 1; ++u) {
                    solid = solid && page.pixels[uint64_t{v} * page.width + u] < 128;
                }
            }
            if (solid) {
                min_x = std::min(min_x, x);
                min_y = std::min(min_y, y);
                max_x = std::max(max_x, x);
                max_y = std::max(max_y, y);
            }
        }
    }
    // The far edges are exclusive, hence 2 and not 1: a box over columns 700 to 789 has solid
    // centres 701 to 788 and is returned as 700 to 790.
    return PageRect{static_cast<float>(min_x) - 1, static_cast<float>(min_y) - 1,
                    static_cast<float>(max_x) + 2, static_cast<float>(max_y) + 2};
}

TEST(PageTransform, ABoxFoundOnTheShapedPageMapsBackToWhereItWasDrawn) {
    // Staves on a level page, a solid box between two of them; the page is photographed
    // turned by 2 degrees.
    PageImage level = page_fixtures::staff_page(1600, 1200, 0.0);
    fill_rect(level, 700, 451, 790, 491, 0);
    auto turned = skew::rotate_page(level, 2.0f);
    ASSERT_TRUE(turned);
    PageImage photo = std::move(*turned);
    // The turn is wiped from the transform so that the picture counts as a fresh photo. Otherwise
    // its 2 degrees would be added to the correction and the recorded rotation would end near 0.
    photo.transform = PageTransform{photo.width, photo.height, photo.width, photo.height};

    // Where the box lies on the photo: the bounding box of its turned corners.
    const double r = 2.0 * std::numbers::pi / 180.0;
    PageRect drawn{1e9f, 1e9f, -1e9f, -1e9f};
    for (const double x : {700.0, 790.0}) {
        for (const double y : {451.0, 491.0}) {
            // 800 and 600 are the centre of the level page. The corner is turned forwards, the way
            // rotate_page moves the picture, and placed around the centre of the enlarged canvas.
            // The 90 x 40 box ends up with bounds of about 91.3 x 43.1.
            const double dx = x - 800.0;
            const double dy = y - 600.0;
            const auto px =
                static_cast<float>(dx * std::cos(r) - dy * std::sin(r) + photo.width / 2.0);
            const auto py =
                static_cast<float>(dx * std::sin(r) + dy * std::cos(r) + photo.height / 2.0);
            drawn = PageRect{std::min(drawn.x0, px), std::min(drawn.y0, py), std::max(drawn.x1, px),
                             std::max(drawn.y1, py)};
        }
    }

    auto shaped = normalize_page(photo);
    ASSERT_TRUE(shaped);
    EXPECT_NEAR(shaped->transform.rotation_degrees, -2.0f, 0.25f);
    // Shrinking after normalize_page means that the way back has to undo a scale as well as a turn
    // and a crop; the check on the scale makes sure that it did shrink.
    shaped = geometry::fit_long_side(std::move(*shaped), 800);
    ASSERT_TRUE(shaped);
    ASSERT_LT(shaped->transform.scale, 1.0f);

    const PageRect found = shaped->transform.to_source_rect(find_box(*shaped));
    EXPECT_NEAR(found.x0, drawn.x0, 2.0f);
    EXPECT_NEAR(found.y0, drawn.y0, 2.0f);
    EXPECT_NEAR(found.x1, drawn.x1, 2.0f);
    EXPECT_NEAR(found.y1, drawn.y1, 2.0f);
}

TEST(PageGeometry, APageWhosePixelsDoNotMatchItsSizeIsNeverReadPastItsBuffer) {
    PageImage broken = plain_page(100, 100, 0);
    broken.pixels.resize(50 * 100); // half its rows are missing
    EXPECT_FALSE(skew::estimate_skew(broken));
    EXPECT_EQ(skew::rotate_page(broken, 1.0f).error(), GeometryError::BrokenPage);
    EXPECT_EQ(content::crop_to_content(broken, 8).error(), GeometryError::BrokenPage);
    EXPECT_EQ(geometry::fit_long_side(broken, 50).error(), GeometryError::BrokenPage);
    // 500 asks for no shrinking, yet the page is refused: the pixel check has to come before an
    // unchanged page is handed back.
    EXPECT_EQ(geometry::fit_long_side(broken, 500).error(), GeometryError::BrokenPage);
    EXPECT_EQ(normalize_page(broken).error(), GeometryError::BrokenPage);
    // A verdict carries no error, so a broken page gets the worst figures instead: no sharpness
    // and all dark.
    const quality::QualityVerdict verdict = quality::assess(broken);
    EXPECT_EQ(verdict.kind, quality::QualityKind::TooBlurry);
    EXPECT_EQ(verdict.sharpness, 0.0f);
    EXPECT_EQ(verdict.dark_fraction, 1.0f);
}

TEST(RgbaToGrey, LaysColourOverWhiteAndWeighsIt) {
    const std::vector<uint8_t> rgba = {
        255, 0,   0,   255, // red
        0,   255, 0,   255, // green
        0,   0,   255, 255, // blue
        0,   0,   0,   0,   // transparent
        0,   0,   0,   128, // half-transparent black
        9,   9,             // a trailing partial pixel
    };
    // The greys fit the usual luma weights 0.299, 0.587 and 0.114 rounded down: 0.587 * 255 =
    // 149.7 gives 149. Black at alpha 128 lets 127 of the white through, and the two leftover
    // bytes add no pixel.
    EXPECT_EQ(geometry::rgba_to_grey(rgba, 4), (std::vector<uint8_t>{76, 149, 29, 255, 127}));

    // Extra bytes of a wider pixel are ignored.
    const std::vector<uint8_t> wide = {255, 0, 0, 255, 7, 0, 0, 255, 255, 7};
    EXPECT_EQ(geometry::rgba_to_grey(wide, 5), (std::vector<uint8_t>{76, 29}));
}

TEST(OrientPage, TurnsAndMirrorsByEachStoredOrientation) {
    // The 3 x 2 picture   1 2 3
    //                     4 5 6
    const std::vector<uint8_t> picture = {1, 2, 3, 4, 5, 6};
    struct Case {
        uint16_t orientation;
        uint32_t width;
        uint32_t height;
        std::vector<uint8_t> upright;
    };
    // Orientations 5 to 8 swap width and height. Value 6 is a quarter turn clockwise, so its first
    // row, 4 1, is the left column read upwards. 0 and 9 lie outside the defined range of 1 to 8
    // and leave the picture as stored.
    const Case cases[] = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
        {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
        {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {9, 3, 2, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Upright upright = upright_for_orientation(c.orientation);
        const auto page = geometry::orient_page(picture, 3, 2, upright.quarter_turns,
                                                upright.mirror, PageOrigin{PageOrigin::Photo{}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->width, c.width);
        EXPECT_EQ(page->height, c.height);
        EXPECT_EQ(page->pixels, c.upright);
        // The transform starts afresh at the upright size; the quarter turn is not recorded as a
        // rotation.
        EXPECT_EQ(page->transform,
                  (PageTransform{c.width, c.height, c.width, c.height, 0.0f, 0.0f, 0.0f, 1.0f}));
    }
}

TEST(OrientPage, RefusesPicturesThatAreNotWholePages) {
    const PageOrigin photo{PageOrigin::Photo{}};
    // Five bytes cannot fill 3 x 2, with a turn or without: the case of 0 turns must not skip the
    // check.
    EXPECT_EQ(geometry::orient_page({1, 2, 3, 4, 5}, 3, 2, 1, false, photo).error(),
              GeometryError::BrokenPage);
    EXPECT_EQ(geometry::orient_page({1, 2, 3, 4, 5}, 3, 2, 0, false, photo).error(),
              GeometryError::BrokenPage);
    // No bytes do match a size of 0 x 2, so this has to be reported as empty, not as broken.
    EXPECT_EQ(geometry::orient_page({}, 0, 2, 0, false, photo).error(), GeometryError::EmptyPage);
    EXPECT_EQ(geometry::orient_page({1, 2, 3, 4, 5, 6}, 3, 2, 4, false, photo).error(),
              GeometryError::BadQuarterTurns);
}

} // namespace geometry_test
