#include "omr_core/engine/lumerra/level/level_lines.hpp"
#include "omr_core/engine/lumerra/staff/find_staves.hpp"

#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace line_levelling_test {

using namespace omr_core::lumerra;
using omr_core::lumerra::testing::DrawnPage;

namespace {

constexpr uint32_t WIDTH = 1000;
constexpr uint32_t HEIGHT = 1400;
constexpr uint32_t SPACING = 14;
constexpr uint32_t LEFT = 40;
constexpr uint32_t RIGHT = WIDTH - 40;
constexpr uint32_t STAVES = 6;

// How a photographed page bends its lines: a bow that raises the ends of every line by `bow`
// rows against its middle, a slope of `top_degrees` at the top of the page that fades to
// none at the bottom (perspective), and a tilt of `degrees` all lines share.
struct Bend {
    std::string name;
    double bow = 0.0;
    double top_degrees = 0.0;
    double degrees = 0.0;
};

// The first line of staff k at the middle column.
uint32_t staff_top(uint32_t k) {
    return 120 + 210 * k;
}

// Where a line drawn at row `row` of the middle column lies at column x.
double bent_row(const Bend& bend, double row, double x) {
    const double across = 2.0 * x / WIDTH - 1.0;
    const double degrees = bend.top_degrees * (1.0 - row / HEIGHT) + bend.degrees;
    return row - bend.bow * across * across +
           std::tan(degrees * std::numbers::pi / 180.0) * (x - WIDTH / 2.0);
}

// Staves of lines two rows thick following `bend` (each pixel as grey as the share of it the
// line covers, as a camera sees it), with a few note heads and a title line.
DrawnPage bent_page(const Bend& bend) {
    DrawnPage page(WIDTH, HEIGHT);
    for (uint32_t k = 0; k < STAVES; ++k) {
        for (uint32_t line = 0; line < 5; ++line) {
            const double row = staff_top(k) + line * SPACING;
            for (uint32_t x = LEFT; x < RIGHT; ++x) {
                const double top = bent_row(bend, row, x + 0.5);
                const auto first = static_cast<uint32_t>(std::floor(top));
                for (uint32_t y = first; y <= first + 2; ++y) {
                    const double covered = std::min(y + 1.0, top + 2.0) - std::max<double>(y, top);
                    if (covered > 0.0) {
                        page.fill(x, y, x + 1, y + 1,
                                  static_cast<uint8_t>(std::lround(255.0 * (1.0 - covered))));
                    }
                }
            }
        }
        for (uint32_t x = LEFT + 80; x + 40 < RIGHT; x += 97) {
            const double row = staff_top(k) + (x % 5) * SPACING / 2.0 + 1.0;
            const auto y = static_cast<uint32_t>(std::lround(bent_row(bend, row, x + 8.0)));
            page.fill(x, y - 6, x + 16, y + 6);
        }
    }
    for (uint32_t x = 300; x < 700; x += 23) {
        page.fill(x, 40, x + 14, 70);
    }
    return page;
}

// The row of the ink centre within `reach` rows of `near` in column x.
double ink_row(const page_core::PageImage& page, uint32_t x, double near, double reach) {
    double sum = 0.0;
    double weight = 0.0;
    for (auto y = static_cast<int64_t>(near - reach); y <= static_cast<int64_t>(near + reach);
         ++y) {
        if (y < 0 || y >= int64_t{page.height}) {
            continue;
        }
        const double ink = 255.0 - page.pixels[static_cast<size_t>(y) * page.width + x];
        sum += ink * y;
        weight += ink;
    }
    return weight > 0.0 ? sum / weight : std::nan("");
}

std::vector<Staff> staves_of(const page_core::PageImage& page) {
    const auto found = staff::find_staves(page, page_core::StopFlag::make());
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::vector<Staff>{});
}

// Whether every drawn staff was found reaching within `slack` columns of both its ends.
bool finds_every_staff_whole(const page_core::PageImage& page, float slack) {
    const std::vector<Staff> found = staves_of(page);
    if (found.size() != STAVES) {
        return false;
    }
    return std::ranges::all_of(
        found, [&](const Staff& s) { return s.left <= LEFT + slack && s.right >= RIGHT - slack; });
}

std::optional<level::LevelledPage> levelled(const page_core::PageImage& page) {
    auto result = level::level_lines(page, page_core::StopFlag::make());
    EXPECT_TRUE(result.has_value());
    return result ? *result : std::nullopt;
}

const std::vector<Bend> BENDS{
    {"a bow of 24 rows", 24.0, 0.0},
    {"a slope of 2 degrees at the top fading to none", 0.0, 2.0},
    {"a bow of 18 rows and a slope of 1.7 degrees at the top", 18.0, 1.7},
};

} // namespace

// Bent staves are found short or not at all; levelled, each line keeps one row across the
// page (within about a row: the lines of one staff slope a little apart under perspective)
// and every staff is found over its whole width.
TEST(LevelLines, LevelsTheBentLinesOfAPhotographedPage) {
    for (const Bend& bend : BENDS) {
        SCOPED_TRACE(bend.name);
        const DrawnPage page = bent_page(bend);
        EXPECT_FALSE(finds_every_staff_whole(page.image(), 50.0f));
        const std::optional<level::LevelledPage> result = levelled(page.image());
        ASSERT_TRUE(result.has_value());
        const page_core::PageImage& level_page = result->page;
        ASSERT_EQ(level_page.width, WIDTH);
        ASSERT_EQ(level_page.height, HEIGHT);
        for (uint32_t k = 0; k < STAVES; ++k) {
            for (uint32_t line = 0; line < 5; ++line) {
                SCOPED_TRACE("staff " + std::to_string(k) + " line " + std::to_string(line));
                // The middle column is not moved: the line stays at its row there.
                const double row = bent_row(bend, staff_top(k) + line * SPACING, WIDTH / 2.0);
                const double middle = ink_row(level_page, WIDTH / 2 + 3, row + 0.5, 4.0);
                EXPECT_NEAR(middle, row + 0.5, 1.0);
                for (const uint32_t x : {LEFT + 10, 200u, 350u, 650u, 760u, RIGHT - 10}) {
                    EXPECT_NEAR(ink_row(level_page, x, middle, SPACING / 2.0 - 1.0), middle, 1.25)
                        << "column " << x;
                }
            }
        }
        EXPECT_TRUE(finds_every_staff_whole(level_page, 10.0f));
    }
}

// A page whose lines are straight is read as it is, no levelled copy at all: level lines,
// and lines that all share a small tilt (a scan turned a little, which staff finding reads).
TEST(LevelLines, LeavesAPageOfStraightLinesAsItIs) {
    const std::vector<Bend> cases{
        {"level", 0.0, 0.0, 0.0},
        {"turned by 0.4 degrees", 0.0, 0.0, 0.4},
        {"turned by 1.2 degrees the other way", 0.0, 0.0, -1.2},
    };
    for (const Bend& straight : cases) {
        SCOPED_TRACE(straight.name);
        const DrawnPage page = bent_page(straight);
        const auto bend = level::measure_bend(page.image(), page_core::StopFlag::make());
        ASSERT_TRUE(bend.has_value());
        EXPECT_FALSE(bend->band_rows.empty()) << "the staves are measured";
        EXPECT_LE(level::largest_curve(*bend), 1.0f);
        EXPECT_FALSE(levelled(page.image()).has_value());
    }
}

// Pages without staves give no bend to level by: a blank page, and lines of text-like marks
// (letters of random heights and widths, some strokes level, at random places).
TEST(LevelLines, FindsNoBendOnAPageWithoutStaves) {
    DrawnPage text(WIDTH, HEIGHT);
    uint32_t seed = 2024;
    const auto next = [&seed](uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (uint32_t line = 0; line < 40; ++line) {
        const uint32_t base = 60 + line * 32;
        for (uint32_t x = 60 + next(30); x + 30 < WIDTH - 60; x += 8 + next(14)) {
            const uint32_t tall = 6 + next(10);
            const uint32_t wide = 2 + next(8);
            text.fill(x, base - tall, x + wide, base);
            if (next(3) == 0) {
                text.fill(x, base - tall - next(4), x + 10 + next(12), base - tall + 2 - next(4));
            }
        }
    }
    const std::vector<std::pair<std::string, DrawnPage>> pages{
        {"blank", DrawnPage(WIDTH, HEIGHT)},
        {"text", text},
    };
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name);
        const auto bend = level::measure_bend(page.image(), page_core::StopFlag::make());
        ASSERT_TRUE(bend.has_value());
        EXPECT_LE(level::largest_bend(*bend), 1.0f);
        EXPECT_FALSE(levelled(page.image()).has_value());
    }
}

TEST(LevelLines, AStopSetBeforehandEndsTheMeasurement) {
    const DrawnPage page = bent_page(BENDS.front());
    const page_core::StopFlag stop = page_core::StopFlag::make();
    stop.request();
    const auto result = level::level_lines(page.image(), stop);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<LumerraError::Stopped>(result.error().value));
}

// A note read on the levelled page lies, on the page the engine was given, where the line
// it sits on was drawn; its region in the source picture is the one its box there maps to,
// whatever the page's transform.
TEST(LevelLines, MovesRegionsReadOnTheLevelledPageBackOntoThePage) {
    const Bend bend{"bow and slope", 18.0, 1.7};
    const std::optional<level::LevelledPage> result = levelled(bent_page(bend).image());
    ASSERT_TRUE(result.has_value());
    const auto with = [](uint32_t sw, uint32_t sh, uint32_t fw, uint32_t fh, float cx, float cy,
                         float degrees, float scale) {
        page_core::PageTransform t;
        t.source_width = sw;
        t.source_height = sh;
        t.frame_width = fw;
        t.frame_height = fh;
        t.crop_x = cx;
        t.crop_y = cy;
        t.rotation_degrees = degrees;
        t.scale = scale;
        return t;
    };
    const std::vector<std::pair<std::string, page_core::PageTransform>> transforms{
        {"the picture itself", with(WIDTH, HEIGHT, WIDTH, HEIGHT, 0, 0, 0, 1)},
        {"cropped and scaled", with(1300, 1800, 1300, 1800, 40, 60, 0, 0.8f)},
        {"turned, cropped and scaled", with(1200, 1700, 1260, 1750, 30, 20, 3.0f, 0.9f)},
    };
    const auto region_of = [](const page_core::PageTransform& t, float x0, float y0, float x1,
                              float y1) {
        const page_core::PageRect r = t.to_source_rect({x0, y0, x1, y1});
        const auto sw = static_cast<float>(t.source_width);
        const auto sh = static_cast<float>(t.source_height);
        return model::SourceRegion{0, r.x0 / sw, r.y0 / sh, (r.x1 - r.x0) / sw, (r.y1 - r.y0) / sh};
    };
    for (const auto& [name, transform] : transforms) {
        SCOPED_TRACE(name);
        for (const uint32_t x : {LEFT + 20, 300u, 880u}) {
            for (const uint32_t k : {0u, 5u}) {
                SCOPED_TRACE("column " + std::to_string(x) + " staff " + std::to_string(k));
                // A head on the staff's middle line, as it lies on the levelled page.
                const double middle_row = bent_row(bend, staff_top(k) + 2 * SPACING, WIDTH / 2.0);
                const auto y = static_cast<float>(middle_row + 1.0);
                const auto fx = static_cast<float>(x);
                const model::SourceRegion read = region_of(transform, fx - 8, y - 6, fx + 8, y + 6);
                const model::SourceRegion back =
                    level::unlevel_region(transform, result->bend, read);
                const auto drawn =
                    static_cast<float>(bent_row(bend, staff_top(k) + 2 * SPACING, x) + 1.0);
                const model::SourceRegion expected =
                    region_of(transform, fx - 8, drawn - 6, fx + 8, drawn + 6);
                // Within a pixel of the page.
                EXPECT_NEAR(back.x, expected.x, 1.0f / transform.source_width);
                EXPECT_NEAR(back.y, expected.y, 1.2f / (transform.scale * transform.source_height));
                EXPECT_NEAR(back.width, expected.width, 1e-4f);
                EXPECT_NEAR(back.height, expected.height, 1e-4f);
            }
        }
    }
}

} // namespace line_levelling_test
