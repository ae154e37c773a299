#include "omr_core/engine/lumerra/read/clef_marks.hpp"

#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace clef_marks_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;

namespace {

constexpr float S = 12.0f;
constexpr uint32_t TOP_LINE = 100;
constexpr float BOTTOM_LINE = TOP_LINE + 4.0f * S + 1.0f; // lines are two rows thick
constexpr float CLEF_X = 42.0f;                           // the middle of the clef's tail
const Staff STAFF{TOP_LINE + 2.0f * S + 1.0f, S, 20.0f, 480.0f};

// Rows [top, bottom) spaces below the bottom line, columns `width` spaces wide about the tail.
void ink(DrawnPage& page, float top, float bottom, float width) {
    page.fill(static_cast<uint32_t>(CLEF_X - width * S / 2.0f),
              static_cast<uint32_t>(BOTTOM_LINE + top * S),
              static_cast<uint32_t>(CLEF_X + width * S / 2.0f),
              static_cast<uint32_t>(BOTTOM_LINE + bottom * S));
}

struct Band {
    float top;
    float bottom;
    float width;
};

} // namespace

// A treble clef's tail ends a space and a half or so under the staff; an "8" under it makes the
// clef an octave lower, whether paper parts the two or the figure touches the tail.
TEST(OctaveClefs, SeeAnEightUnderATrebleClef) {
    struct Case {
        const char* what;
        float tail;     // where the tail ends, in spaces under the bottom line
        float tail_end; // the width of its last half space
        float box;      // where the detector's box ends
        std::optional<Band> mark;
        bool octave;
    };
    const std::vector<Case> cases = {
        {"a plain clef", 1.6f, 0.5f, 1.6f, std::nullopt, false},
        {"an eight apart under the tail", 1.6f, 0.5f, 1.6f, Band{1.9f, 2.7f, 0.7f}, true},
        {"an eight touching the tail", 1.6f, 0.5f, 1.6f, Band{1.6f, 2.5f, 0.8f}, true},
        {"a long thin tail the box stops short of", 2.4f, 0.4f, 1.7f, std::nullopt, false},
        {"a long tail inside its box", 2.4f, 0.8f, 2.4f, std::nullopt, false},
        {"a word of a lyric further down", 1.6f, 0.5f, 1.6f, Band{3.2f, 4.0f, 0.7f}, false},
        {"a speck under the tail", 1.6f, 0.5f, 1.6f, Band{2.0f, 2.1f, 0.1f}, false},
        {"an eight with ink straight under it", 1.6f, 0.5f, 1.6f, Band{1.9f, 2.7f, 0.7f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawnPage page(500, 300);
        page.staff(TOP_LINE, static_cast<uint32_t>(S), 20, 480);
        page.fill(30, 70, 55, static_cast<uint32_t>(BOTTOM_LINE)); // the clef's body
        ink(page, 0.0f, c.tail, 0.3f);
        ink(page, c.tail - 0.5f, c.tail, c.tail_end);
        if (c.mark) {
            ink(page, c.mark->top, c.mark->bottom, c.mark->width);
        }
        if (!c.octave && c.mark && c.mark->bottom < 3.0f && c.mark->width > 0.5f) {
            ink(page, c.mark->bottom + 0.2f, c.mark->bottom + 0.4f, 1.5f);
        }
        const Detection clef = detection("clef_G2", 30, 70, 55, BOTTOM_LINE + c.box * S);
        EXPECT_EQ(read::shows_eight_below(page.image(), STAFF, clef), c.octave);
    }
}

TEST(OctaveClefs, RelabelsOnlyTheClefsThatShowOne) {
    DrawnPage page(500, 300);
    page.staff(TOP_LINE, static_cast<uint32_t>(S), 20, 480);
    page.fill(30, 70, 55, static_cast<uint32_t>(BOTTOM_LINE));
    ink(page, 0.0f, 1.6f, 0.3f);
    ink(page, 1.9f, 2.7f, 0.7f);
    std::vector<Detection> detections = {
        detection("clef_G2", 30, 70, 55, BOTTOM_LINE + 1.6f * S),
        detection("clef_F4", 30, 90, 55, BOTTOM_LINE - 0.4f * S),
        detection("clef_C3", 30, 100, 55, BOTTOM_LINE),             // has a form of its own
        detection("clef_G2", 300, 70, 325, BOTTOM_LINE + 1.6f * S), // nothing under it
        detection("clef_G2", 30, 250, 55, 290),                     // on no staff
    };
    const std::vector<Staff> staves = {STAFF};
    read::mark_octave_clefs(page.image(), staves, detections);
    EXPECT_EQ(detections[0].class_name, "clef_G2_8b");
    EXPECT_EQ(detections[1].class_name, "clef_F4");
    EXPECT_EQ(detections[2].class_name, "clef_C3");
    EXPECT_EQ(detections[3].class_name, "clef_G2");
    EXPECT_EQ(detections[4].class_name, "clef_G2");
    EXPECT_FALSE(read::shows_eight_below(page.image(), STAFF, detections[3]));
}

// A C clef is centred on the line it marks; its class follows where its box's centre stands.
TEST(CClefs, TakeTheLineTheirCentreStandsOn) {
    struct Case {
        const char* what;
        std::string_view read;
        float above; // the box's centre, in spaces above the middle line
        std::string_view placed;
    };
    const Case cases[] = {
        {"a tenor clef centred on the middle line", "clef_C4", 0.1f, "clef_C3"},
        {"an alto clef centred a space higher", "clef_C3", 1.0f, "clef_C4"},
        {"an alto clef a little low", "clef_C3", -0.3f, "clef_C3"},
        {"a tenor clef a little low", "clef_C4", -0.3f, "clef_C3"},
        {"an alto clef between the two lines", "clef_C3", 0.5f, "clef_C3"},
        {"a tenor clef between the two lines", "clef_C4", 0.5f, "clef_C4"},
        {"a tenor clef two spaces up", "clef_C4", 2.0f, "clef_C4"},
        {"an alto clef a space low", "clef_C3", -1.0f, "clef_C3"},
        {"a treble clef", "clef_G2", 1.0f, "clef_G2"},
    };
    const std::vector<Staff> staves = {STAFF};
    for (const Case& c : cases) {
        const float centre = STAFF.centre_y - c.above * S;
        std::vector<Detection> detections = {
            detection(c.read, 30, centre - 2.0f * S, 55, centre + 2.0f * S),
            // The same clef on no staff keeps its class.
            detection(c.read, 30, centre + 10.0f * S, 55, centre + 14.0f * S),
        };
        read::place_c_clefs(staves, detections);
        EXPECT_EQ(detections[0].class_name, c.placed) << c.what;
        EXPECT_EQ(detections[1].class_name, c.read) << c.what;
    }
}

// A time signature read on one staff of a system and taken for a clef on the other.
TEST(ClefsReadFromMeters, AreDroppedWhereAStaffBesideShowsTheMeterSurer) {
    const Staff lower{STAFF.centre_y + 10.0f * S, S, 20.0f, 480.0f};
    const Staff far{STAFF.centre_y + 30.0f * S, S, 20.0f, 480.0f};
    const std::vector<Staff> staves = {STAFF, lower, far};
    const auto on = [](const Staff& staff, std::string_view name, float x, float score) {
        return detection(name, x, staff.centre_y - 2.0f * S, x + 2.0f * S,
                         staff.centre_y + 2.0f * S, score);
    };
    struct Case {
        const char* what;
        Detection meter;
        bool kept;
        std::optional<Detection> also = std::nullopt; // a second meter
    };
    const Case cases[] = {
        {"the staff below reads a meter at the same place", on(lower, "meterSig_12_8", 200, 0.7f),
         false},
        {"the meter half over the clef", on(lower, "meterSig_12_8", 212, 0.7f), false},
        {"the meter beside it", on(lower, "meterSig_12_8", 230, 0.7f), true},
        {"the meter read less surely", on(lower, "meterSig_12_8", 200, 0.3f), true},
        {"the meter on the clef's own staff", on(STAFF, "meterSig_12_8", 200, 0.7f), true},
        {"the meter on a staff far off", on(far, "meterSig_12_8", 200, 0.7f), true},
        {"a key signature below it", on(lower, "keySig_2s", 200, 0.7f), true},
        {"faint meters on its staff and the staff below", on(lower, "meterSig_3_8", 200, 0.3f),
         false, on(STAFF, "meterSig_3_8", 200, 0.3f)},
        {"a faint meter on its staff and one on a staff far off",
         on(far, "meterSig_3_8", 200, 0.3f), true, on(STAFF, "meterSig_3_8", 200, 0.3f)},
    };
    for (const Case& c : cases) {
        std::vector<Detection> detections = {on(STAFF, "clef_C3", 200, 0.36f), c.meter};
        if (c.also) {
            detections.insert(detections.begin() + 1, *c.also);
        }
        read::drop_clefs_read_from_meters(staves, detections);
        const bool kept = std::ranges::any_of(
            detections, [](const Detection& d) { return d.class_name == "clef_C3"; });
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(detections.back().class_name, c.meter.class_name) << c.what;
    }
}

} // namespace clef_marks_test
