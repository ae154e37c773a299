/*
 * Checks the two steps that turn detected bar boxes into staves. staves_from_measures groups
 * "measure" boxes into rows and gives back a Staff (middle line y, spacing, left edge, right edge)
 * for each row that has enough evidence. merge_staves then uses those staves to widen the ones
 * found in the ink, or to add one the ink missed. The tests are mostly tables whose cases change
 * one thing in an accepted setup, often with a value on each side of a limit, so a changed
 * threshold fails a named case.
 */
#include "omr_core/engine/lumerra/staff/measure_staves.hpp"

#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace measure_staves_test {

using namespace omr_core::lumerra;
using omr_core::lumerra::testing::centred;
using omr_core::lumerra::testing::detection;

namespace {

// Only the page's size matters to bar-box staves: 1000 wide, 100 high (boxes up to 40 high).
const omr_core::lumerra::testing::DrawnPage PAGE(1000, 100);

// A row of bar boxes 40 high centred at y 50 (spacing 10), x 100-300 and 300-500, with a note
// in each of three bars; the third box comes from the case.
std::vector<Detection> bar_row(const Detection& third) {
    // The symbols are placed so that the first two boxes make a staff even when the third is
    // refused. Between x 100 and 500 lie the notes at 150 and 350 and the rest at 450, and the
    // rest is needed as the third symbol because the note at 550 is then past the right edge.
    return {
        detection("measure", 100.0f, 30.0f, 300.0f, 70.0f, 0.8f),
        detection("measure", 300.0f, 30.0f, 500.0f, 70.0f, 0.8f),
        third,
        centred("note_quarter", 150.0f, 50.0f, 12.0f, 10.0f),
        centred("note_quarter", 350.0f, 50.0f, 12.0f, 10.0f),
        centred("rest_quarter", 450.0f, 50.0f, 12.0f, 30.0f),
        centred("note_half", 550.0f, 50.0f, 12.0f, 10.0f),
    };
}

} // namespace

// Each case varies only the third box, so the right edge tells whether it joined the row. A
// refused box forms no staff of its own, since one box is not enough, and the count stays at one.
// For boxes 40 high a width of 30 passes (30 / 40 = 0.75) and 29 does not. The page is 100 high,
// so a box 41 high is over the 0.4 limit.
TEST(StavesFromMeasures, JoinsBarBoxesIntoRowsByCentreAndHeight) {
    struct Case {
        std::string name;
        Detection third;
        std::optional<float> right; // the staff's right edge; none without a staff
    };
    // The row's staff ends at 700 when the third box (x 500-700) joins it, else at 500.
    const std::vector<Case> cases{
        {"a matching box", detection("measure", 500.0f, 30.0f, 700.0f, 70.0f), 700.0f},
        {"scored 0.3", detection("measure", 500.0f, 30.0f, 700.0f, 70.0f, 0.3f), 700.0f},
        {"scored 0.29", detection("measure", 500.0f, 30.0f, 700.0f, 70.0f, 0.29f), 500.0f},
        {"another class", detection("measures", 500.0f, 30.0f, 700.0f, 70.0f), 500.0f},
        {"as wide as 0.75 of its height", detection("measure", 500.0f, 30.0f, 530.0f, 70.0f),
         530.0f},
        {"narrower", detection("measure", 500.0f, 30.0f, 529.0f, 70.0f), 500.0f},
        {"taller than 0.4 of the page", detection("measure", 500.0f, 30.0f, 700.0f, 71.0f), 500.0f},
        {"centre 19 lower", detection("measure", 500.0f, 49.0f, 700.0f, 89.0f), 700.0f},
        {"centre 20 lower", detection("measure", 500.0f, 50.0f, 700.0f, 90.0f), 500.0f},
        {"height ratio 0.6", centred("measure", 600.0f, 50.0f, 200.0f, 24.0f), 700.0f},
        {"height ratio below 0.6", centred("measure", 600.0f, 50.0f, 200.0f, 23.0f), 500.0f},
        // A box centred higher opens the row, and the others are compared with it.
        {"height ratio 1.6", centred("measure", 600.0f, 49.5f, 200.0f, 25.0f), 700.0f},
        {"height ratio above 1.6", centred("measure", 600.0f, 49.5f, 200.0f, 24.9f), 500.0f},
    };
    // The first two boxes outvote the third in the middle values, so y stays 50 and the spacing 10
    // (a quarter of the height 40) even when a box with centre 69 or height 24 joins.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Detection> detections = bar_row(c.third);
        const std::vector<Staff> staves = staff::staves_from_measures(PAGE.image(), detections);
        // Stops the test when no staff came back, because the next line reads the first element.
        ASSERT_EQ(staves.size(), 1u);
        // Reading right without a check relies on every case in the table giving an edge.
        EXPECT_EQ(staves[0], (Staff{50.0f, 10.0f, 100.0f, *c.right}));
    }
}

// A row becomes a staff only when several conditions hold together, and each refused case breaks
// one of them: at least two boxes, boxes that really follow each other, a width of ten spacings,
// and three notes or rests close to the row.
TEST(StavesFromMeasures, ARowNeedsSpreadWidthAndThreeSymbols) {
    // Fixes y at 30 to 70, so each box is 40 high, the spacing is 10 and the middle line is at 50.
    // The limits below follow from these numbers.
    const auto box = [](float x1, float x2) { return detection("measure", x1, 30.0f, x2, 70.0f); };
    const auto note = [](float x) { return centred("note_quarter", x, 50.0f, 12.0f, 10.0f); };
    struct Case {
        std::string name;
        std::vector<Detection> detections;
        bool staff;
    };
    // The overlap cases compare the first box's right edge with the last box's centre, (200 + 420)
    // / 2 = 310: an edge at 400 fails and one at 300 passes. Ten spacings are 100, so a row from
    // 100 to 199 is too narrow and one to 200 is enough. The note centred at y 86 is 36 from the
    // middle line, or 3.6 spacings.
    const std::vector<Case> cases{
        {"two boxes, three notes",
         {box(100, 300), box(300, 500), note(150), note(250), note(450)},
         true},
        {"a single box", {box(100, 300), note(150), note(200), note(250)}, false},
        {"the first box ends past the last centre",
         {box(100, 400), box(200, 420), note(150), note(250), note(350)},
         false},
        {"the first box ends before the last centre",
         {box(100, 300), box(200, 420), note(150), note(250), note(350)},
         true},
        {"narrower than ten spacings",
         {box(100, 149), box(149, 199), note(110), note(150), note(190)},
         false},
        {"exactly ten spacings",
         {box(100, 150), box(150, 200), note(110), note(150), note(190)},
         true},
        {"only two notes", {box(100, 300), box(300, 500), note(150), note(250)}, false},
        {"a note scored 0.39",
         {box(100, 300), box(300, 500), note(150), note(250),
          centred("note_quarter", 450.0f, 50.0f, 12.0f, 10.0f, 0.39f)},
         false},
        {"a note 3.6 spacings off the middle line",
         {box(100, 300), box(300, 500), note(150), note(250),
          centred("note_quarter", 450.0f, 86.0f, 12.0f, 10.0f)},
         false},
        {"a note past the right edge",
         {box(100, 300), box(300, 500), note(150), note(250), note(501)},
         false},
        {"a clef is no evidence",
         {box(100, 300), box(300, 500), note(150), note(250),
          centred("clef_G2", 120.0f, 50.0f, 20.0f, 60.0f)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size alone is compared, because the boxes of a case share one height and one centre
        // and can form one row at most.
        EXPECT_EQ(staff::staves_from_measures(PAGE.image(), c.detections).size(),
                  c.staff ? 1u : 0u);
    }
}

TEST(StavesFromMeasures, KeepsTheRowsTopToBottomWithTheirMiddleValues) {
    // Needs its own page: on the shared one, 100 high, the box 48 high would be over the height
    // limit.
    const omr_core::lumerra::testing::DrawnPage page(800, 1000);
    const std::vector<Detection> detections{
        // The lower row first, on a page edge: left clipped at 0, right at the page width.
        detection("measure", 300.0f, 580.0f, 820.0f, 620.0f),
        detection("measure", -20.0f, 584.0f, 300.0f, 624.0f),
        detection("measure", 100.0f, 180.0f, 300.0f, 228.0f),
        detection("measure", 300.0f, 182.0f, 500.0f, 222.0f),
        detection("measure", 500.0f, 184.0f, 700.0f, 216.0f),
    };
    // Three notes are added near each row's middle line, since without them neither row would pass
    // the three-symbol rule and the result would be empty.
    std::vector<Detection> all = detections;
    for (const float y : {200.0f, 600.0f}) {
        for (const float x : {150.0f, 350.0f, 550.0f}) {
            all.push_back(centred("note_quarter", x, y, 12.0f, 10.0f));
        }
    }
    // With an even number of boxes the upper of the two middle values is taken, not their mean:
    // centres 600 and 604 give 604, not 602. The result is ordered by y although the lower row
    // comes first in the input.
    const std::vector<Staff> staves = staff::staves_from_measures(page.image(), all);
    // Middle y-centres 202 (of 200, 202, 204) and 604 (of 600, 604); heights 40 and 40.
    EXPECT_EQ(staves, (std::vector<Staff>{Staff{202.0f, 10.0f, 100.0f, 700.0f},
                                          Staff{604.0f, 10.0f, 0.0f, 800.0f}}));
}

// The ink staff keeps its own middle line and spacing and takes only edges from matching bars.
// Each edge is decided apart from the other, so a note on the right leaves the left edge at 300.
TEST(MergeStaves, WidensAnInkStaffOnlyWhereASymbolLiesBeyondItsEdge) {
    const Staff ink{200.0f, 10.0f, 300.0f, 700.0f};
    // The middle line is 2 below the ink's, so a result that copied y from the bars would show 202
    // instead of 200.
    const Staff bars{202.0f, 10.0f, 100.0f, 900.0f};
    const auto note = [](float x, float y = 200.0f, float score = 0.9f) {
        return centred("note_quarter", x, y, 12.0f, 10.0f, score);
    };
    struct Case {
        std::string name;
        std::vector<Staff> measure;
        std::vector<Detection> detections;
        Staff expected;
    };
    // With spacing 10 a symbol must lie 5 beyond the edge: 295 and 705 count, 296 and 704 do not.
    // It may be 40 from the middle line, so y 240 counts and 241 does not. Bars ending at 710
    // reach only one spacing past 700 and change nothing. Where two bar staves match, the closer
    // one decides: the staff at 201 gives the edge 800, and the note at 850 does not bring in the
    // other's 900.
    const std::vector<Case> cases{
        {"notes beyond both edges", {bars}, {note(150), note(850)}, Staff{200, 10, 100, 900}},
        {"a note beyond the right edge", {bars}, {note(850)}, Staff{200, 10, 300, 900}},
        {"no symbol beyond the edges", {bars}, {note(500)}, ink},
        {"no detections", {bars}, {}, ink},
        {"a note only half a spacing past the edge",
         {bars},
         {note(295), note(705)},
         Staff{200, 10, 100, 900}},
        {"a note less than half a spacing past the edge", {bars}, {note(296), note(704)}, ink},
        {"a note four spacings off the middle line",
         {bars},
         {note(850, 240)},
         Staff{200, 10, 300, 900}},
        {"a note further off", {bars}, {note(850, 241)}, ink},
        {"a note scored below 0.4", {bars}, {note(850, 200, 0.39f)}, ink},
        {"a clef counts", {bars}, {centred("clef_F4", 150, 200, 20, 30)}, Staff{200, 10, 100, 700}},
        {"a barline does not", {bars}, {centred("barLine_single", 850, 200, 4, 40)}, ink},
        {"bars ending only one spacing further", {Staff{202, 10, 100, 710}}, {note(708)}, ink},
        {"bars too far off", {Staff{209, 10, 100, 900}}, {note(850)}, ink},
        {"the closest matching bars",
         {Staff{205, 10, 100, 900}, Staff{201, 10, 300, 800}},
         {note(790), note(850)},
         Staff{200, 10, 300, 800}},
        {"the closest matching bars listed first",
         {Staff{201, 10, 300, 800}, Staff{205, 10, 100, 900}},
         {note(790), note(850)},
         Staff{200, 10, 300, 800}},
        {"the first of equally close bars",
         {Staff{201, 10, 300, 800}, Staff{199, 10, 100, 900}},
         {note(790), note(850)},
         Staff{200, 10, 300, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The single ink staff is also the whole expected list, so bars that match nothing, such
        // as those at y 209, must not turn up as an extra staff here.
        const std::vector<Staff> projection{ink};
        EXPECT_EQ(staff::merge_staves(projection, c.measure, c.detections),
                  std::vector<Staff>{c.expected});
    }
}

// Bars without an ink staff of their own are added only when a clef stands near their left edge
// and a brace ties them to an ink staff. The result is ordered top to bottom, so the added staff
// comes before the lower one.
TEST(MergeStaves, AddsAMissedStaffVouchedForByAClefAndABrace) {
    // The ink found the lower staff of a grand staff; the bars also show the upper one.
    const Staff lower{300.0f, 10.0f, 100.0f, 900.0f};
    // The left edge differs from the ink staff's 100 so that the clef limit is seen to be measured
    // from this one: a clef at 154 is 50 in, exactly five spacings, and one at 155 is too far.
    const Staff upper{150.0f, 10.0f, 104.0f, 900.0f};
    // The scores 0.75 here and 0.65 for the brace are the lowest the cases show accepted; 0.74 and
    // 0.64 are refused.
    const Detection clef = centred("clef_G2", 115.0f, 150.0f, 20.0f, 60.0f, 0.75f);
    // Runs from y 140 to 310 and so covers both middle lines, 150 and 300. Ending at 299 it misses
    // the lower one and no longer joins the staves.
    const Detection brace = detection("grpSym_brace", 85.0f, 140.0f, 95.0f, 310.0f, 0.65f);
    struct Case {
        std::string name;
        std::vector<Staff> projection;
        std::vector<Staff> measure;
        std::vector<Detection> detections;
        std::vector<Staff> expected;
    };
    const std::vector<Case> cases{
        {"clef and brace", {lower}, {upper}, {clef, brace}, {upper, lower}},
        {"the same bars twice are added once",
         {lower},
         {upper, upper},
         {clef, brace},
         {upper, lower}},
        {"a clef scored 0.74",
         {lower},
         {upper},
         {centred("clef_G2", 115.0f, 150.0f, 20.0f, 60.0f, 0.74f), brace},
         {lower}},
        {"no clef", {lower}, {upper}, {brace}, {lower}},
        {"a clef five spacings in",
         {lower},
         {upper},
         {centred("clef_G2", 154.0f, 150.0f, 20.0f, 60.0f), brace},
         {upper, lower}},
        {"a clef further in",
         {lower},
         {upper},
         {centred("clef_G2", 155.0f, 150.0f, 20.0f, 60.0f), brace},
         {lower}},
        {"a name that is no clef",
         {lower},
         {upper},
         {centred("clef_G6", 115.0f, 150.0f, 20.0f, 60.0f), brace},
         {lower}},
        {"a brace scored 0.64",
         {lower},
         {upper},
         {clef, detection("grpSym_brace", 85.0f, 140.0f, 95.0f, 310.0f, 0.64f)},
         {lower}},
        {"a brace short of the lower middle line",
         {lower},
         {upper},
         {clef, detection("grpSym_brace", 85.0f, 140.0f, 95.0f, 299.0f)},
         {lower}},
        {"a bracket",
         {lower},
         {upper},
         {clef, detection("grpSym_bracket", 85.0f, 140.0f, 95.0f, 310.0f)},
         {lower}},
        {"no ink staff to brace to", {}, {upper}, {clef, brace}, {}},
        {"bars that match the ink staff",
         {lower},
         {Staff{303.0f, 10.0f, 100.0f, 900.0f}},
         {centred("clef_G2", 115.0f, 303.0f, 20.0f, 60.0f), brace},
         {lower}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(staff::merge_staves(c.projection, c.measure, c.detections), c.expected);
    }
}

} // namespace measure_staves_test
