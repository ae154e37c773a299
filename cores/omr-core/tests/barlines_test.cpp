/*
 * Builds symbol boxes by hand and checks how they turn into a system's ordered list of barline
 * marks. Single boxes go straight to `barline_mark`, which takes the staff's left end, right end
 * and spacing and yields a mark or nothing. Whole lists go through `system_barlines`, by way of
 * `barlines_of` for one staff or with hand-filled staves for two. Staves hold pointers to
 * detections, so the vector that owns the boxes has to outlive the call and must not grow once
 * pointers are taken.
 */
#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace barlines_test {

using namespace omr_core::lumerra;
using omr_core::lumerra::testing::detection;
using systems::BarlineMark;

namespace {

// A staff from x 100 to 900 with spacing 10, middle line at y 150.
constexpr float LEFT = 100.0f;
constexpr float RIGHT = 900.0f;
constexpr float SPACING = 10.0f;

// A barline at x, 40 high, across the staff.
Detection bar(std::string_view name, float x, float score = 0.9f, float height = 40.0f) {
    return detection(name, x - 2.0f, 150.0f - height / 2.0f, x + 2.0f, 150.0f + height / 2.0f,
                     score);
}

// The barlines of a one-staff system holding `detections` (kept alive by the caller).
std::vector<BarlineMark> barlines_of(const std::vector<Detection>& detections) {
    StaffSymbols staff;
    staff.staff = Staff{150.0f, SPACING, LEFT, RIGHT};
    for (const Detection& d : detections) {
        staff.detections.push_back(&d);
    }
    return systems::system_barlines(std::span<const StaffSymbols>(&staff, 1));
}

// One spacing left of the staff: 100 - 10 = 90. The score is 0 because no detection supplies it,
// and it stays 0 even when an opening start repeat adds its flag here.
const BarlineMark LEFT_EDGE{90.0f, 0.0f, 0, false, false};
// Lies 7 past the staff's right end, 900 + 7, and not a full spacing like the left edge. A barline
// near that end replaces this mark and is shifted by the same 7.
const BarlineMark RIGHT_EDGE{907.0f, 0.0f, 0, false, false};

} // namespace

// What follows `barLine_` has to match in full: `double` gives style 1, while `double_x`, `heavy`
// and an empty rest fall back to style 0 without repeats. The prefix is case-sensitive, so
// `barline_double` gives no mark. An end repeat shares style 2 with a final barline and differs by
// its flag; a start repeat has style 0.
TEST(BarlineMark, ReadsStyleAndRepeatsFromTheClassName) {
    struct Case {
        std::string_view name;
        std::optional<BarlineMark> mark;
    };
    const std::vector<Case> cases{
        {"barLine_single", BarlineMark{500.0f, 0.9f, 0, false, false}},
        {"barLine_double", BarlineMark{500.0f, 0.9f, 1, false, false}},
        {"barLine_final", BarlineMark{500.0f, 0.9f, 2, false, false}},
        {"barLine_dashed", BarlineMark{500.0f, 0.9f, 5, false, false}},
        {"barLine_dotted", BarlineMark{500.0f, 0.9f, 6, false, false}},
        {"barLine_repeat_end", BarlineMark{500.0f, 0.9f, 2, false, true}},
        {"barLine_repeat_start", BarlineMark{500.0f, 0.9f, 0, true, false}},
        {"barLine_heavy", BarlineMark{500.0f, 0.9f, 0, false, false}},
        {"barLine_", BarlineMark{500.0f, 0.9f, 0, false, false}},
        {"barLine_double_x", BarlineMark{500.0f, 0.9f, 0, false, false}},
        {"barline_double", std::nullopt},
        {"measure", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // The box runs from 498 to 502, so the expected x of 500 is its centre.
        EXPECT_EQ(systems::barline_mark(bar(c.name, 500.0f), LEFT, RIGHT, SPACING), c.mark);
    }
}

TEST(BarlineMark, NeedsScoreHeightAndAPlaceOnTheStaff) {
    struct Case {
        std::string name;
        Detection detection;
        bool mark;
    };
    const std::vector<Case> cases{
        {"scored 0.2", bar("barLine_single", 500.0f, 0.2f), true},
        {"scored 0.19", bar("barLine_single", 500.0f, 0.19f), false},
        {"2.3 spacings high", bar("barLine_single", 500.0f, 0.9f, 23.0f), true},
        {"shorter", bar("barLine_single", 500.0f, 0.9f, 22.9f), false},
        {"a spacing left of the staff", bar("barLine_single", 90.0f), true},
        {"further left", bar("barLine_single", 89.9f), false},
        {"a spacing right of the staff", bar("barLine_single", 910.0f), true},
        {"further right", bar("barLine_single", 910.1f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(systems::barline_mark(c.detection, LEFT, RIGHT, SPACING).has_value(), c.mark);
    }
}

// Near the right end the expected x equals max(x, 900) + 7: barlines at 890 and 900 both give 907,
// and one at 910 gives 917, while 889 is too far in and keeps its place before a separate right
// edge. At the left end the box's left side decides, not its centre. A start repeat centred at 111
// starts at 109 and stands alone, but the wide one from 106 to 124, centred at 115, still opens
// the system.
TEST(SystemBarlines, RunFromLeftEdgeToRightEdge) {
    struct Case {
        std::string name;
        // In the stem rows the barline box spans x 498 to 502 and y 130 to 170. A head from 486 to
        // 499 centred at y 170 has its right side on the barline's foot, as a stem going up would;
        // one from 499 to 512 centred at y 130 has its left side at the top, as a stem going down
        // would. The half note touches the foot with its left side, which fits neither, so the
        // barline stays.
        std::vector<Detection> detections;
        // Values run x, score, style, repeat start, repeat end. Marks are expected in order of x,
        // whatever the order of the detections.
        std::vector<BarlineMark> marks;
    };
    // In the merging rows a distance of 9 joins two marks and 10 keeps them apart. The higher
    // score supplies x, score and style, except that an end repeat scored 0.5 beats a plain
    // barline scored 0.9. Repeat flags of both marks survive whichever one wins.
    const std::vector<Case> cases{
        {"no barlines", {}, {LEFT_EDGE, RIGHT_EDGE}},
        {"barlines out of order",
         {bar("barLine_single", 600.0f, 0.8f), bar("barLine_single", 300.0f, 0.7f)},
         {LEFT_EDGE, {300.0f, 0.7f, 0, false, false}, {600.0f, 0.8f, 0, false, false}, RIGHT_EDGE}},
        {"a final barline at the right edge",
         {bar("barLine_final", 900.0f)},
         {LEFT_EDGE, {907.0f, 0.9f, 2, false, false}}},
        {"a barline a spacing before the right edge",
         {bar("barLine_single", 890.0f)},
         {LEFT_EDGE, {907.0f, 0.9f, 0, false, false}}},
        {"a barline further in",
         {bar("barLine_single", 889.0f)},
         {LEFT_EDGE, {889.0f, 0.9f, 0, false, false}, RIGHT_EDGE}},
        {"a barline a spacing past the right edge",
         {bar("barLine_single", 910.0f)},
         {LEFT_EDGE, {917.0f, 0.9f, 0, false, false}}},
        {"an opening start repeat adds only its repeat start",
         {bar("barLine_repeat_start", 108.5f, 0.9f)},
         {{90.0f, 0.0f, 0, true, false}, RIGHT_EDGE}},
        {"an opening final barline adds nothing",
         {bar("barLine_final", 105.0f)},
         {LEFT_EDGE, RIGHT_EDGE}},
        {"a start repeat whose left side lies past the opening reach",
         {bar("barLine_repeat_start", 111.0f)},
         {LEFT_EDGE, {111.0f, 0.9f, 0, true, false}, RIGHT_EDGE}},
        {"a start repeat whose dots reach past the opening reach still opens the system",
         {detection("barLine_repeat_start", 106.0f, 130.0f, 124.0f, 170.0f, 0.9f)},
         {{90.0f, 0.0f, 0, true, false}, RIGHT_EDGE}},
        {"marks under a spacing apart merge",
         {bar("barLine_single", 300.0f, 0.9f), bar("barLine_single", 309.0f, 0.5f)},
         {LEFT_EDGE, {300.0f, 0.9f, 0, false, false}, RIGHT_EDGE}},
        {"a higher score takes the merged mark",
         {bar("barLine_single", 300.0f, 0.5f), bar("barLine_double", 309.0f, 0.9f)},
         {LEFT_EDGE, {309.0f, 0.9f, 1, false, false}, RIGHT_EDGE}},
        {"marks a spacing apart stay apart",
         {bar("barLine_single", 300.0f, 0.9f), bar("barLine_single", 310.0f, 0.5f)},
         {LEFT_EDGE, {300.0f, 0.9f, 0, false, false}, {310.0f, 0.5f, 0, false, false}, RIGHT_EDGE}},
        {"an end repeat beats a higher-scored plain barline",
         {bar("barLine_single", 300.0f, 0.9f), bar("barLine_repeat_end", 305.0f, 0.5f)},
         {LEFT_EDGE, {305.0f, 0.5f, 2, false, true}, RIGHT_EDGE}},
        {"a later higher-scored plain barline keeps the repeat flags",
         {bar("barLine_repeat_end", 300.0f, 0.5f), bar("barLine_single", 305.0f, 0.9f)},
         {LEFT_EDGE, {305.0f, 0.9f, 0, false, true}, RIGHT_EDGE}},
        {"merged repeats keep both flags",
         {bar("barLine_repeat_end", 300.0f, 0.9f), bar("barLine_repeat_start", 305.0f, 0.5f)},
         {LEFT_EDGE, {300.0f, 0.9f, 2, true, true}, RIGHT_EDGE}},
        {"a short box is no barline",
         {bar("barLine_single", 500.0f, 0.9f, 22.0f)},
         {LEFT_EDGE, RIGHT_EDGE}},
        {"other symbols are no barlines", {bar("note_quarter", 500.0f)}, {LEFT_EDGE, RIGHT_EDGE}},
        // Stems of chords close together read as a doubtful barline.
        {"a doubtful barline on a head's right side, the head at its foot, is a stem",
         {bar("barLine_double", 500.0f, 0.3f), detection("note_16th", 486, 165, 499, 175, 0.9f)},
         {LEFT_EDGE, RIGHT_EDGE}},
        {"a doubtful barline from a head's left side, the head at its top, is a stem",
         {bar("barLine_single", 500.0f, 0.3f), detection("note_16th", 499, 125, 512, 135, 0.9f)},
         {LEFT_EDGE, RIGHT_EDGE}},
        {"a note hard against a barline touches it with its other side",
         {bar("barLine_single", 500.0f, 0.3f), detection("note_half", 501, 165, 514, 175, 0.9f)},
         {LEFT_EDGE, {500.0f, 0.3f, 0, false, false}, RIGHT_EDGE}},
        {"a sure barline stays beside a head",
         {bar("barLine_single", 500.0f, 0.5f), detection("note_16th", 486, 165, 499, 175, 0.9f)},
         {LEFT_EDGE, {500.0f, 0.5f, 0, false, false}, RIGHT_EDGE}},
        {"a final barline is no stem",
         {bar("barLine_final", 500.0f, 0.3f), detection("note_16th", 486, 165, 499, 175, 0.9f)},
         {LEFT_EDGE, {500.0f, 0.3f, 2, false, false}, RIGHT_EDGE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(barlines_of(c.detections), c.marks);
    }
}

// The second staff differs in left end, right end and spacing, so an edge taken from it would not
// match. Its barline still joins the list at 600, the centre of 598 to 602. Without staves the
// result is empty, not a pair of edges.
TEST(SystemBarlines, TakeTheEdgesOfTheFirstStaffAndTheBarlinesOfEveryStaff) {
    const std::vector<Detection> detections{
        bar("barLine_single", 400.0f),
        detection("barLine_single", 598.0f, 280.0f, 602.0f, 320.0f, 0.8f)};
    std::vector<StaffSymbols> staves(2);
    staves[0].staff = Staff{150.0f, 10.0f, 100.0f, 900.0f};
    staves[0].detections = {&detections[0]};
    staves[1].staff = Staff{300.0f, 12.0f, 80.0f, 950.0f};
    staves[1].detections = {&detections[1]};
    EXPECT_EQ(systems::system_barlines(staves),
              (std::vector<BarlineMark>{LEFT_EDGE,
                                        {400.0f, 0.9f, 0, false, false},
                                        {600.0f, 0.8f, 0, false, false},
                                        RIGHT_EDGE}));
    EXPECT_TRUE(systems::system_barlines({}).empty());
}

// A barline crosses every staff of its system: a doubtful one that no other staff shows, not
// even faintly, is something else.
TEST(SystemBarlines, LeaveOutADoubtfulBarlineTheOtherStaffDoesNotShow) {
    const auto lower = [](float x, float score) {
        return detection("barLine_double", x - 3.0f, 280.0f, x + 3.0f, 320.0f, score);
    };
    const std::vector<Detection> detections{
        lower(300.0f, 0.3f),                                      // alone
        lower(500.0f, 0.3f), bar("barLine_single", 504.0f, 0.1f), // the upper staff's faint one
        lower(700.0f, 0.8f)};                                     // sure
    // The upper staff gets the faint box alone. Its 0.1 is under the 0.2 a mark needs, so it adds
    // no mark of its own, yet it lies 4 from the lower barline at 500 and keeps that one in. The
    // result takes x, score and style from the lower box.
    std::vector<StaffSymbols> staves(2);
    staves[0].staff = Staff{150.0f, 10.0f, 100.0f, 900.0f};
    staves[0].detections = {&detections[2]};
    staves[1].staff = Staff{300.0f, 10.0f, 100.0f, 900.0f};
    staves[1].detections = {&detections[0], &detections[1], &detections[3]};
    EXPECT_EQ(systems::system_barlines(staves),
              (std::vector<BarlineMark>{LEFT_EDGE,
                                        {500.0f, 0.3f, 1, false, false},
                                        {700.0f, 0.8f, 1, false, false},
                                        RIGHT_EDGE}));
}

} // namespace barlines_test
