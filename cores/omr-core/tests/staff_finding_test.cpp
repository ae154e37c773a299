#include "omr_core/engine/lumerra/staff/find_staves.hpp"

#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace staff_finding_test {

using namespace omr_core::lumerra;
using omr_core::lumerra::testing::DrawnPage;

namespace {

std::vector<Staff> staves_of(const DrawnPage& page) {
    const auto found = staff::find_staves(page.image(), page_core::StopFlag::make());
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::vector<Staff>{});
}

// A line of `segments` ink pieces `piece` long with `gap` white columns between them, rows
// [top, top + 2), from column 0.
void broken_line(DrawnPage& page, uint32_t top, uint32_t piece, uint32_t gap, uint32_t segments) {
    for (uint32_t i = 0; i < segments; ++i) {
        page.fill(i * (piece + gap), top, i * (piece + gap) + piece, top + 2);
    }
}

// A page drawn by `draw` and the staves it holds; pages are 1000 x 300 on white by default.
struct Case {
    std::string name;
    std::function<void(DrawnPage&)> draw;
    std::vector<Staff> expected;
    uint32_t width = 1000;
    uint32_t height = 300;
    uint8_t paper = 255;
};

// Each case's page drawn and its staves found.
void expect_staves(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnPage page(c.width, c.height, c.paper);
        c.draw(page);
        EXPECT_EQ(staves_of(page), c.expected);
    }
}

} // namespace

TEST(FindStaves, FindsFiveEvenLongLinesAsAStaff) {
    const auto lines_at = [](std::vector<uint32_t> tops) {
        return [tops](DrawnPage& p) {
            for (const uint32_t top : tops) {
                p.fill(0, top, 1000, top + 2);
            }
        };
    };
    const std::vector<Case> cases{
        {"five two-row lines across the page",
         [](DrawnPage& p) { p.staff(100, 10, 0, 1000); },
         {Staff{120.5f, 10.0f, 0.0f, 1000.0f}}},
        {"one line three rows off", lines_at({100, 110, 123, 130, 140}), {}},
        {"one line two rows off",
         lines_at({100, 110, 122, 130, 140}),
         {Staff{122.5f, 10.0f, 0.0f, 1000.0f}}},
        {"three-row lines lie at their middle row",
         [](DrawnPage& p) { p.staff(100, 12, 0, 1000, 3); },
         {Staff{125.0f, 12.0f, 0.0f, 1000.0f}}},
        {"spacing 2 is too tight", [](DrawnPage& p) { p.staff(100, 2, 0, 1000, 1); }, {}},
        {"spacing 3 is enough",
         [](DrawnPage& p) { p.staff(100, 3, 0, 1000, 1); },
         {Staff{106.0f, 3.0f, 0.0f, 1000.0f}}},
        {"the staff spans the columns every line covers",
         [](DrawnPage& p) {
             p.staff(100, 10, 200, 800);
             p.fill(150, 120, 200, 122).fill(800, 140, 870, 142);
         },
         {Staff{120.5f, 10.0f, 200.0f, 800.0f}}},
        {"gaps of two white pixels keep a line",
         [](DrawnPage& p) {
             p.staff(100, 10, 0, 1000);
             p.fill(0, 120, 1000, 122, 255);
             broken_line(p, 120, 100, 2, 9);
         },
         {Staff{120.5f, 10.0f, 0.0f, 916.0f}}},
        {"gaps wider than a short stretch of row break a line",
         [](DrawnPage& p) {
             p.staff(100, 10, 0, 1000);
             p.fill(0, 120, 1000, 122, 255);
             broken_line(p, 120, 100, 30, 9);
         },
         {}},
        {"lines of 12 on a 70-pixel page",
         [](DrawnPage& p) { p.staff(10, 10, 5, 17); },
         {Staff{30.5f, 10.0f, 5.0f, 17.0f}},
         70,
         80},
        {"lines of 11 on a 70-pixel page",
         [](DrawnPage& p) { p.staff(10, 10, 5, 16); },
         {},
         70,
         80},
        {"lines shorter than a seventh of the page",
         [](DrawnPage& p) { p.staff(100, 10, 0, 142).staff(200, 10, 500, 641); },
         {Staff{120.5f, 10.0f, 0.0f, 142.0f}}},
        {"all white", [](DrawnPage&) {}, {}, 200, 200},
        {"all black: one band", [](DrawnPage&) {}, {}, 200, 200, 0},
        {"mid-grey lines on white paper",
         [](DrawnPage& p) { p.staff(100, 10, 0, 1000, 2, 150); },
         {Staff{120.5f, 10.0f, 0.0f, 1000.0f}}},
        {"mid-grey lines on paper a shade lighter",
         [](DrawnPage& p) { p.staff(100, 10, 0, 1000, 2, 162); },
         {},
         1000,
         300,
         170},
        {"mid-grey lines on a darker grey",
         [](DrawnPage& p) { p.staff(100, 10, 0, 1000, 2, 150); },
         {Staff{120.5f, 10.0f, 0.0f, 1000.0f}},
         1000,
         300,
         174},
        {"a long beam a spacing above the top line is no line",
         [](DrawnPage& p) { p.staff(100, 10, 0, 1000).fill(400, 90, 700, 92); },
         {Staff{120.5f, 10.0f, 0.0f, 1000.0f}}},
        {"two long beams a spacing apart above the top line are no lines",
         [](DrawnPage& p) {
             p.staff(100, 10, 0, 1000).fill(400, 90, 700, 92).fill(400, 80, 700, 82);
         },
         {Staff{120.5f, 10.0f, 0.0f, 1000.0f}}},
        {"two long beams a spacing apart below the bottom line are no lines",
         [](DrawnPage& p) {
             p.staff(100, 10, 0, 1000).fill(400, 150, 700, 152).fill(400, 160, 700, 162);
         },
         {Staff{120.5f, 10.0f, 0.0f, 1000.0f}}},
        {"an ending's bracket a spacing above lines broken under a chord and a beam",
         [](DrawnPage& p) {
             p.staff(100, 10, 0, 1000).fill(300, 90, 700, 92);
             p.fill(280, 100, 300, 102, 255).fill(680, 140, 700, 142, 255);
         },
         {Staff{120.5f, 10.0f, 0.0f, 1000.0f}}},
        {"two staves top to bottom",
         [](DrawnPage& p) { p.staff(250, 8, 0, 1000).staff(50, 10, 0, 1000); },
         {Staff{70.5f, 10.0f, 0.0f, 1000.0f}, Staff{266.5f, 8.0f, 0.0f, 1000.0f}},
         1000,
         400},
        {"six lines give one staff, then the next five another",
         [](DrawnPage& p) {
             p.staff(50, 10, 0, 1000).fill(0, 100, 1000, 102).staff(200, 10, 0, 1000);
         },
         {Staff{70.5f, 10.0f, 0.0f, 1000.0f}, Staff{220.5f, 10.0f, 0.0f, 1000.0f}},
         1000,
         400},
    };
    expect_staves(cases);
}

// A photographed page: its lines may come out paler than printed grey, and not quite level.
TEST(FindStaves, FindsTheStavesOfAPhotographedPage) {
    // Each line 2 rows thick, falling one row every 100 columns over the page's 1000.
    const auto falling_staff = [](uint32_t top, uint32_t spacing) {
        return [top, spacing](DrawnPage& p) {
            for (uint32_t line = 0; line < 5; ++line) {
                for (uint32_t step = 0; step < 10; ++step) {
                    const uint32_t y = top + line * spacing + step;
                    p.fill(step * 100, y, step * 100 + 100, y + 2);
                }
            }
        };
    };
    const std::vector<Case> cases{
        {"pale lines on greyish paper",
         [](DrawnPage& p) { p.staff(100, 10, 0, 1000, 2, 190); },
         {Staff{120.5f, 10.0f, 0.0f, 1000.0f}},
         1000,
         300,
         228},
        {"lines that fall a row every 100 columns",
         falling_staff(60, 20),
         {Staff{105.0f, 20.0f, 0.0f, 1000.0f}}},
        {"paper a shade lighter than the lines is no ink",
         [](DrawnPage& p) { p.staff(100, 10, 0, 1000, 2, 220); },
         {},
         1000,
         300,
         228},
    };
    expect_staves(cases);
}

// A dim photograph: lines only 20 grey levels below the paper, and grain of up to 12 levels
// either way on every pixel. Only the rows averaged along their length show the lines.
TEST(FindStaves, FindsTheFaintGrainyLinesOfADimPhotograph) {
    DrawnPage clean(1000, 300, 215);
    clean.staff(100, 12, 50, 950, 2, 195).staff(200, 12, 50, 950, 2, 195);
    page_core::PageImage page = clean.image();
    uint32_t seed = 12345;
    for (uint8_t& pixel : page.pixels) {
        seed = seed * 1664525u + 1013904223u;
        pixel = static_cast<uint8_t>(pixel + static_cast<int>(seed >> 24) % 25 - 12);
    }
    const auto found = staff::find_staves(page, page_core::StopFlag::make());
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR((*found)[k].centre_y, 124.5f + 100.0f * k, 0.6f);
        EXPECT_NEAR((*found)[k].spacing, 12.0f, 0.3f);
        EXPECT_NEAR((*found)[k].left, 50.0f, 6.0f);
        EXPECT_NEAR((*found)[k].right, 950.0f, 6.0f);
    }
}

// A chord of a second on a grey line: its heads lie above and below the line, where the
// line's contrast with paper is looked for, so the strict reading takes the grey beside them
// for paper and ends the line there. The staff reaches as far as the tolerant reading, which
// takes the rows beside the line's too, finds its lines reaching.
TEST(FindStaves, AGreyLineRunsOnPastTheHeadsOfAChordOnIt) {
    const std::vector<Case> cases{
        {"heads of a second on the second line",
         [](DrawnPage& p) {
             p.staff(100, 12, 0, 1000, 2, 150);
             p.fill(400, 103, 430, 112).fill(400, 114, 430, 123).fill(410, 112, 420, 114);
         },
         {Staff{124.5f, 12.0f, 0.0f, 1000.0f}}},
    };
    expect_staves(cases);
}

// Five two-row lines `spacing` apart from `top` (at the page's middle column) across the
// page, each falling tan(degrees) rows a column.
void slanted_staff(DrawnPage& page, uint32_t width, uint32_t top, uint32_t spacing,
                   double degrees) {
    const double slope = std::tan(degrees * std::numbers::pi / 180.0);
    for (uint32_t line = 0; line < 5; ++line) {
        for (uint32_t x = 0; x < width; ++x) {
            const auto shift = std::lround((x + 0.5 - width * 0.5) * slope);
            const auto y = static_cast<uint32_t>(top + line * spacing + shift);
            page.fill(x, y, x + 1, y + 2);
        }
    }
}

// A page photographed at a slant: after deskewing, each staff keeps a slope of its own.
TEST(FindStaves, FindsStavesThatKeepSlopesOfTheirOwn) {
    DrawnPage page(1000, 600);
    slanted_staff(page, 1000, 60, 12, -1.0);
    slanted_staff(page, 1000, 260, 12, 0.5);
    page.staff(460, 12, 0, 1000);
    const std::vector<Staff> found = staves_of(page);
    ASSERT_EQ(found.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(found[k].centre_y, 60.0f + 200.0f * k + 24.5f, 1.0f);
        EXPECT_NEAR(found[k].spacing, 12.0f, 0.5f);
        EXPECT_LE(found[k].left, 10.0f);
        EXPECT_GE(found[k].right, 990.0f);
    }
    EXPECT_EQ(found[2], (Staff{484.5f, 12.0f, 0.0f, 1000.0f}));
}

// Read level, a slanted staff's lines run together into one band; with four lone lines above
// and below it at even gaps, that band is the middle line of a wide "staff" around it.
TEST(FindStaves, EvenlySpacedBandsAroundAFinerStaffAreNoStaff) {
    DrawnPage page(1000, 400);
    for (const uint32_t top : {60u, 120u, 240u, 300u}) {
        page.fill(0, top, 1000, top + 2);
    }
    slanted_staff(page, 1000, 156, 12, 1.0);
    const std::vector<Staff> found = staves_of(page);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].centre_y, 180.5f, 1.0f);
    EXPECT_NEAR(found[0].spacing, 12.0f, 0.5f);
}

TEST(FindStaves, AStopSetBeforehandEndsWithoutStaves) {
    DrawnPage page(1000, 300);
    page.staff(100, 10, 0, 1000);
    const page_core::StopFlag stop = page_core::StopFlag::make();
    stop.request();
    const auto found = staff::find_staves(page.image(), stop);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), LumerraError{LumerraError::Stopped{}});
}

TEST(FindStaves, APixelBufferShorterThanThePageBreaksAnInvariant) {
    page_core::PageImage page;
    page.width = 100;
    page.height = 100;
    page.pixels.assign(100 * 99, 255);
    EXPECT_THROW((void)staff::find_staves(page, page_core::StopFlag::make()), EngineInvariantError);
}

TEST(MedianSpacing, TakesTheUpperMiddleOfAnEvenCount) {
    const auto with_spacings = [](std::vector<float> spacings) {
        std::vector<Staff> staves;
        for (const float s : spacings) {
            staves.push_back(Staff{0.0f, s, 0.0f, 1.0f});
        }
        return staff::median_spacing(staves);
    };
    EXPECT_EQ(with_spacings({12.0f, 10.0f, 8.0f, 14.0f}), 12.0f);
    EXPECT_EQ(with_spacings({9.0f, 7.0f, 8.0f}), 8.0f);
    EXPECT_EQ(with_spacings({11.0f}), 11.0f);
    EXPECT_THROW((void)with_spacings({}), EngineInvariantError);
}

} // namespace staff_finding_test
