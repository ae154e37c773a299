/*
 * Checks how measure_window cuts the symbols of a staff, sorted by x, into two runs for the
 * measure between two barlines. The symbols run holds what is centred from the left barline up to,
 * but not on, the right one. The attribute zone ends before the first note and may start a little
 * before the left barline, so the runs can overlap or differ at the start. Both are views into the
 * list held by StaffBuilder, which must outlive the window.
 */
#include "omr_core/engine/lumerra/read/measure_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string_view>
#include <vector>

namespace measure_window_test {

using namespace omr_core::lumerra;

namespace {

// A staff with spacing 10 whose symbols are given as (class name, x-centre) in x order.
class StaffBuilder {
public:
    // Must be called in rising x order, because nothing here sorts the list. The box reaches 2 to
    // each side, which puts its centre exactly at x_centre.
    StaffBuilder& add(std::string_view name, float x_centre) {
        Detection& d = owned_.emplace_back();
        d.class_name = name;
        d.x1 = x_centre - 2.0f;
        d.x2 = x_centre + 2.0f;
        d.y1 = 90.0f;
        d.y2 = 110.0f;
        d.score = 0.9f;
        symbols_.detections.push_back(&d);
        return *this;
    }
    // The spacing of 10 set here is the unit of the look back: 4 spaces are 40 in x. The result
    // refers to the builder's own member, so the builder has to stay alive while it is used.
    const StaffSymbols& symbols() {
        symbols_.staff = Staff{100.0f, 10.0f, 0.0f, 1000.0f};
        return symbols_;
    }

private:
    // A deque keeps its elements in place when it grows at the end, so the pointers already stored
    // in symbols_ stay valid; a vector could move them.
    std::deque<Detection> owned_;
    StaffSymbols symbols_;
};

std::vector<std::string_view> names(std::span<const Detection* const> run) {
    std::vector<std::string_view> out;
    for (const Detection* d : run) {
        out.push_back(d->class_name);
    }
    return out;
}

using Names = std::vector<std::string_view>;

} // namespace

TEST(MeasureWindow, AnEmptyStaffGivesTwoEmptyRuns) {
    StaffBuilder staff;
    const read::MeasureWindow window = read::measure_window(staff.symbols(), 100.0f, 300.0f);
    EXPECT_TRUE(window.attribute_zone.empty());
    EXPECT_TRUE(window.symbols.empty());
}

// The note at 50 is before the left barline and in neither run. The zone stops at the note at 150,
// while the symbols run repeats the zone's signs and goes on.
TEST(MeasureWindow, OpeningSignsBeforeTheFirstNoteFormTheZone) {
    StaffBuilder staff;
    staff.add("note_quarter", 50.0f)
        .add("clef_G2", 110.0f)
        .add("keySig_2s", 120.0f)
        .add("meterSig_3_4", 130.0f)
        .add("note_quarter", 150.0f)
        .add("accid_sharp", 190.0f)
        .add("note_half", 200.0f)
        .add("rest_quarter", 300.0f);
    const read::MeasureWindow window = read::measure_window(staff.symbols(), 100.0f, 300.0f);
    EXPECT_EQ(names(window.attribute_zone), (Names{"clef_G2", "keySig_2s", "meterSig_3_4"}));
    // The rest centred exactly on the right barline belongs to the next measure.
    EXPECT_EQ(names(window.symbols), (Names{"clef_G2", "keySig_2s", "meterSig_3_4", "note_quarter",
                                            "accid_sharp", "note_half"}));
}

// The look back from the barline at 100 takes a clef at 60 (4 spaces) but not one at 50 (5
// spaces). It also ends at the nearest note or rest, so with a note at 80 the key signature at 90
// is kept and the clef at 60 is not.
TEST(MeasureWindow, SignsJustBeforeTheBarlineJoinTheNextMeasuresZone) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string_view, float>> symbols;
        Names zone;
    };
    const Case cases[] = {
        {"a clef 4 spaces before the barline",
         {{"note_quarter", 30.0f}, {"clef_F4", 60.0f}, {"note_quarter", 120.0f}},
         {"clef_F4"}},
        {"a clef 5 spaces before the barline",
         {{"note_quarter", 30.0f}, {"clef_F4", 50.0f}, {"note_quarter", 120.0f}},
         {}},
        {"a note between the clef and the barline",
         {{"clef_F4", 60.0f},
          {"note_quarter", 80.0f},
          {"keySig_1f", 90.0f},
          {"note_eighth", 120.0f}},
         {"keySig_1f"}},
        {"a whole-measure rest ends the look back",
         {{"clef_F4", 60.0f},
          {"mRest_measure", 80.0f},
          {"meterSig_2_4", 105.0f},
          {"note_eighth", 120.0f}},
         {"meterSig_2_4"}},
        {"a symbol centred exactly on the left barline",
         {{"clef_C3", 100.0f}, {"note_quarter", 120.0f}},
         {"clef_C3"}},
    };
    for (const Case& c : cases) {
        StaffBuilder staff;
        for (const auto& [name, x] : c.symbols) {
            staff.add(name, x);
        }
        const read::MeasureWindow window = read::measure_window(staff.symbols(), 100.0f, 300.0f);
        EXPECT_EQ(names(window.attribute_zone), c.zone) << c.name;
    }
}

// With no note to stop it, the zone ends at the right barline and even takes in the double
// barline. The clef at 90 is in the zone only, since the symbols run starts at 100.
TEST(MeasureWindow, AMeasureWithoutNotesHasItsZoneRunToTheRightBarline) {
    StaffBuilder staff;
    staff.add("clef_G2", 90.0f)
        .add("keySig_0", 150.0f)
        .add("barLine_double", 250.0f)
        .add("note_quarter", 320.0f);
    const read::MeasureWindow window = read::measure_window(staff.symbols(), 100.0f, 300.0f);
    EXPECT_EQ(names(window.attribute_zone), (Names{"clef_G2", "keySig_0", "barLine_double"}));
    EXPECT_EQ(names(window.symbols), (Names{"keySig_0", "barLine_double"}));
}

// The zone still looks back from the left barline when the measure has no width. The clef at 80 is
// two spaces before 100 and stays in the zone even with the right barline at 60, while the key
// signature at 120 is never reached.
TEST(MeasureWindow, EqualOrReversedBarlinesGiveNoSymbols) {
    StaffBuilder staff;
    staff.add("note_quarter", 40.0f)
        .add("clef_G2", 80.0f)
        .add("note_quarter", 110.0f)
        .add("keySig_1s", 120.0f);
    const StaffSymbols& symbols = staff.symbols();
    const read::MeasureWindow equal = read::measure_window(symbols, 100.0f, 100.0f);
    EXPECT_TRUE(equal.symbols.empty());
    EXPECT_EQ(names(equal.attribute_zone), (Names{"clef_G2"}));
    const read::MeasureWindow reversed = read::measure_window(symbols, 100.0f, 60.0f);
    EXPECT_TRUE(reversed.symbols.empty());
    EXPECT_EQ(names(reversed.attribute_zone), (Names{"clef_G2"}));
    // The runs view the staff's own list.
    EXPECT_EQ(equal.attribute_zone.data(), symbols.detections.data() + 1);
    // A NaN barline counts no symbols before it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Comparisons with NaN are false, so both runs must come out empty rather than reach outside
    // the list.
    const read::MeasureWindow unplaced = read::measure_window(symbols, nan, nan);
    EXPECT_TRUE(unplaced.symbols.empty());
    EXPECT_TRUE(unplaced.attribute_zone.empty());
}

} // namespace measure_window_test
