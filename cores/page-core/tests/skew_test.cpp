/*
 * Checks, on generated pages, how skew is measured, scored and undone. The measured angle is the
 * page's own tilt, clockwise positive, so normalize_page turns the page by its negative and a
 * second measurement should then come out near zero. The later tests take the steps apart: the row
 * score on bare points first, then the rotation with its canvas size, its refusals and its
 * direction.
 */
#include "page_core/normalize/normalize_page.hpp"
#include "page_core/normalize/skew.hpp"

#include "page_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace skew_test {

using namespace page_core;
using namespace page_core::normalize;
using page_fixtures::plain_page;
using page_fixtures::staff_page;

TEST(EstimateSkew, ABlankPageHasNoMeasurement) {
    EXPECT_FALSE(skew::estimate_skew(plain_page(800, 600)));
    // A page filled evenly with 0 is as blank as a white one: without contrast there are no lines
    // to measure.
    EXPECT_FALSE(skew::estimate_skew(plain_page(800, 600, 0)));
    EXPECT_FALSE(skew::estimate_skew(plain_page(0, 0)));
}

TEST(EstimateSkew, LevelLinesScoreHighestAtZero) {
    const auto measured = skew::estimate_skew(staff_page(1400, 1000, 0.0));
    ASSERT_TRUE(measured);
    // A level page must give exactly zero with a confidence of exactly 1.0, while the tilted pages
    // below must reach at least 1.05.
    EXPECT_EQ(*measured, (skew::SkewMeasurement{0.0f, 1.0}));
}

TEST(EstimateSkew, LinesRisingTwoDegreesMeasureMinusTwoAndComeOutLevel) {
    const PageImage page = staff_page(1400, 1000, -2.0);
    const auto measured = skew::estimate_skew(page);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(measured->angle, -2.0f, 0.25f);
    EXPECT_GE(measured->confidence, 1.05);

    const auto level = normalize_page(page);
    ASSERT_TRUE(level);
    // Exact equality is intended: the rotation is the measured angle with its sign flipped, not
    // rounded or measured again.
    EXPECT_EQ(level->transform.rotation_degrees, -measured->angle);
    const auto again = skew::estimate_skew(*level);
    ASSERT_TRUE(again);
    EXPECT_LE(std::abs(again->angle), 0.25f);
}

TEST(EstimateSkew, ALevelGrainAroundAPhotographedPageDoesNotHideItsSkew) {
    // The page's staves rise two degrees; the table showing round it, in the outer tenth of
    // the frame, has a level grain of dark and light bands four rows each.
    constexpr uint32_t width = 1400;
    constexpr uint32_t height = 1000;
    PageImage page = staff_page(width, height, -2.0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The border is 140 columns wide at each side and 100 rows high at top and bottom,
            // which leaves 1120 x 800 of the tilted page.
            const bool table = y < height / 10 || y >= height - height / 10 || x < width / 10 ||
                               x >= width - width / 10;
            if (table) {
                // Rows 0 to 3 become 40, rows 4 to 7 become 200, and so on. These bands are
                // perfectly level, so if they were counted they would pull the result towards
                // zero.
                page.pixels[uint64_t{y} * width + x] = (y / 4) % 2 == 0 ? 40 : 200;
            }
        }
    }
    const auto measured = skew::estimate_skew(page);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(measured->angle, -2.0f, 0.25f);
    EXPECT_GE(measured->confidence, 1.05);
}

TEST(EstimateSkew, SmallAnglesAreLeftAndHalfADegreeIsCorrected) {
    for (const double degrees : {0.25, -0.25}) {
        SCOPED_TRACE(degrees);
        const PageImage page = staff_page(1600, 1200, degrees);
        const auto measured = skew::estimate_skew(page);
        ASSERT_TRUE(measured);
        // Quarter and half degrees are exact in binary floating point, so the angle can be
        // compared without a tolerance.
        EXPECT_EQ(measured->angle, static_cast<float>(degrees));
        const auto kept = normalize_page(page);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->transform.rotation_degrees, 0.0f);
        // An unchanged frame width shows that the page was not turned at all, since a turn would
        // have enlarged the canvas.
        EXPECT_EQ(kept->transform.frame_width, 1600u);
    }

    // Together with the loop above, this places the cutoff for correcting such pages above 0.25
    // and at or below 0.5 degrees.
    const PageImage page = staff_page(1600, 1200, 0.5);
    const auto measured = skew::estimate_skew(page);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->angle, 0.5f);
    EXPECT_GE(measured->confidence, 1.05);
    const auto corrected = normalize_page(page);
    ASSERT_TRUE(corrected);
    EXPECT_EQ(corrected->transform.rotation_degrees, -0.5f);
}

TEST(ProjectionScore, SumsTheSquaredCountsOfEachRow) {
    const std::vector<skew::InkPoint> row = {{0, 0}, {5, 0}, {10, 0}};
    // All three points share row 0, so the score is 3 x 3 = 9; spread over three rows they give 1
    // + 1 + 1 = 3.
    EXPECT_EQ(skew::projection_score(row, 0.0f), 9.0);
    // Turned by 45 degrees the three points fall into three rows: 0, -3.5 -> -4, -7.07 -> -7.
    EXPECT_EQ(skew::projection_score(row, 45.0f), 3.0);
    EXPECT_EQ(skew::projection_score({}, 0.0f), 0.0);
    // Points far apart are counted the same way.
    const std::vector<skew::InkPoint> far = {{0, -1e12}, {0, 1e12}, {1, 1e12}};
    // One point in the first row and two in the other give 1 + 4 = 5, although the rows lie 2e12
    // apart.
    EXPECT_EQ(skew::projection_score(far, 0.0f), 5.0);
}

TEST(RotatePage, TheCanvasHoldsTheWholeTurnedPageWithWhiteCorners) {
    struct Case {
        float degrees;
        uint32_t width;
        uint32_t height;
    };
    // Each side is the turned page's extent rounded up. For 0.5 degrees the width is 2000 cos +
    // 1000 sin = 2008.65, so 2009, and the height is 2000 sin + 1000 cos = 1017.4, so 1018.
    for (const Case c : {Case{0.5f, 2009, 1018}, Case{-2.0f, 2034, 1070}}) {
        SCOPED_TRACE(c.degrees);
        const auto turned = skew::rotate_page(plain_page(2000, 1000, 0), c.degrees);
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->width, c.width);
        EXPECT_EQ(turned->height, c.height);
        EXPECT_TRUE(turned->holds_its_pixels());
        EXPECT_EQ(turned->transform,
                  (PageTransform{2000, 1000, c.width, c.height, 0.0f, 0.0f, c.degrees, 1.0f}));
        const auto at = [&](uint32_t x, uint32_t y) {
            return turned->pixels[uint64_t{y} * turned->width + x];
        };
        // The page is black, so white corners can come only from the fill, and the black centre
        // shows that the page itself was drawn.
        EXPECT_EQ(at(0, 0), 255);
        EXPECT_EQ(at(c.width - 1, 0), 255);
        EXPECT_EQ(at(0, c.height - 1), 255);
        EXPECT_EQ(at(c.width - 1, c.height - 1), 255);
        EXPECT_EQ(at(c.width / 2, c.height / 2), 0);
    }
}

TEST(RotatePage, RefusesCroppedPagesAndLeavesAZeroTurnAlone) {
    PageImage cropped = plain_page(100, 80);
    cropped.transform.crop_x = 3.0f;
    EXPECT_EQ(skew::rotate_page(cropped, 1.0f).error(), GeometryError::CroppedPage);
    // A zero angle returns the page as it is even when it is cropped, so a page that needs no turn
    // does not fail on its crop.
    EXPECT_EQ(skew::rotate_page(cropped, 0.0f), cropped);
    EXPECT_EQ(skew::rotate_page(plain_page(100, 80), std::nanf("")).error(),
              GeometryError::BadAngle);
    EXPECT_EQ(skew::rotate_page(plain_page(0, 80), 1.0f).error(), GeometryError::EmptyPage);

    // A transform that does not describe the page cannot ask for a canvas far beyond it.
    PageImage misdescribed = plain_page(100, 80);
    // The pixels are still 100 x 80; just the recorded source size is huge, and that alone must
    // lead to TooLarge.
    misdescribed.transform.source_width = 4'000'000;
    misdescribed.transform.source_height = 3'000'000;
    EXPECT_EQ(skew::rotate_page(misdescribed, 1.0f).error(), GeometryError::TooLarge);
}

TEST(RotatePage, TurnsContentClockwiseForAPositiveAngle) {
    // A 3 x 3 dot right of the centre moves down when the page turns clockwise by 90 degrees.
    PageImage page = plain_page(101, 101);
    // The dot covers columns 89 to 91 and rows 49 to 51, so its middle (90, 50) lies 40 pixels
    // right of the page centre (50, 50). After the turn it should lie 40 below it, at (50, 90).
    page_fixtures::fill_rect(page, 89, 49, 92, 52, 0);
    const auto turned = skew::rotate_page(page, 90.0f);
    ASSERT_TRUE(turned);
    ASSERT_EQ(turned->width, 101u);
    // min_element gives the first of equally dark pixels, which may be the dot's upper left one,
    // hence the tolerance of 1 below.
    const auto darkest = std::min_element(turned->pixels.begin(), turned->pixels.end());
    const auto at = static_cast<uint32_t>(darkest - turned->pixels.begin());
    EXPECT_EQ(*darkest, 0);
    EXPECT_NEAR(at % 101, 50, 1);
    EXPECT_NEAR(at / 101, 90, 1);
}

} // namespace skew_test
