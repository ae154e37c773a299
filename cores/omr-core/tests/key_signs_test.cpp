#include "omr_core/engine/lumerra/read/key_signs.hpp"

#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace key_signs_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;

namespace {

// A staff with spacing 12 whose middle line is at row 100, between a treble clef's box
// (x 20..50) and whatever follows the key.
constexpr uint32_t S = 12;
constexpr uint32_t MIDDLE = 100;

struct KeyPage {
    explicit KeyPage(uint8_t paper = 255, uint8_t ink = 0) : drawn(400, 220, paper), ink(ink) {
        drawn.staff(MIDDLE - 2 * S, S, 20, 380, 2, ink);
    }

    // A flat whose bowl sits `steps` half spaces above the middle line, its stem at x.
    void flat(uint32_t x, int steps) {
        const uint32_t y = centre(steps);
        drawn.fill(x, y - 22, x + 2, y + 6, ink);    // the stem
        drawn.fill(x + 2, y - 1, x + 7, y + 6, ink); // the bowl
    }
    // A sharp centred `steps` half spaces above the middle line, its stems at x and x + 5.
    void sharp(uint32_t x, int steps, bool both_stems = true) {
        const uint32_t y = centre(steps);
        drawn.fill(x, y - 15, x + 2, y + 16, ink);
        if (both_stems) {
            drawn.fill(x + 5, y - 16, x + 7, y + 15, ink);
        }
        drawn.fill(x - 2, y - 6, x + 9, y - 3, ink);
        drawn.fill(x - 2, y + 3, x + 9, y + 6, ink);
    }
    static uint32_t centre(int steps) {
        return static_cast<uint32_t>(static_cast<int>(MIDDLE) - steps * static_cast<int>(S) / 2);
    }

    DrawnPage drawn;
    uint8_t ink;
};

StaffSymbols staff_of(const std::vector<Detection>& detections) {
    StaffSymbols staff{{}, Staff{static_cast<float>(MIDDLE), static_cast<float>(S), 20.0f, 380.0f}};
    for (const Detection& d : detections) {
        staff.detections.push_back(&d);
    }
    return staff;
}

} // namespace

TEST(KeySigns, CountsTheStemsOfFlatsAndSharps) {
    struct Case {
        const char* what;
        bool sharps;
        std::function<void(KeyPage&)> draw;
        float box_right; // the key's box runs from x 58
        float next;      // the left edge of the next sign's box
        std::optional<int> counted;
        uint8_t paper = 255;
        uint8_t ink = 0;
    };
    const int flats[] = {0, 3, -1, 2, -2};
    const int sharps[] = {4, 1, 5, 2, -1};
    const auto draw_flats = [&](int n) {
        return [&, n](KeyPage& p) {
            for (int i = 0; i < n; ++i) {
                p.flat(60 + 12 * static_cast<uint32_t>(i), flats[i]);
            }
        };
    };
    const auto draw_sharps = [&](int n) {
        return [&, n](KeyPage& p) {
            for (int i = 0; i < n; ++i) {
                p.sharp(62 + 12 * static_cast<uint32_t>(i), sharps[i]);
            }
        };
    };
    const Case cases[] = {
        {"five flats, the box around four", false, draw_flats(5), 106, 130, 5},
        {"three sharps", true, draw_sharps(3), 94, 110, 3},
        {"three sharps on a photo's grey paper, drawn lighter", true, draw_sharps(3), 94, 110, 3,
         225, 140},
        {"a stem at the next head's edge is no sign", false,
         [&](KeyPage& p) {
             draw_flats(2)(p);
             p.drawn.fill(95, 70, 97, 100); // a stem down the left of the head at 96..108
         },
         82, 96, 2},
        {"a sharp with a stem missing", true,
         [&](KeyPage& p) {
             p.sharp(62, 4);
             p.sharp(74, 1, false);
         },
         84, 110, std::nullopt},
        {"a sign missing between two", false,
         [&](KeyPage& p) {
             p.flat(60, 0);
             p.flat(84, -1);
         },
         94, 110, std::nullopt},
        {"a barline within the key's box", false,
         [&](KeyPage& p) {
             draw_flats(2)(p);
             p.drawn.fill(66, MIDDLE - 2 * S, 68, MIDDLE + 2 * S + 2);
         },
         82, 110, std::nullopt},
        {"a time signature past the box, not detected, ends the signs", true,
         [&](KeyPage& p) {
             draw_sharps(3)(p);
             p.drawn.fill(102, MIDDLE - 2 * S, 112, MIDDLE + 2 * S);
         },
         94, 130, 3},
        {"a stray stem past the box ends them too", true,
         [&](KeyPage& p) {
             draw_sharps(3)(p);
             p.drawn.fill(104, 80, 106, 110);
         },
         94, 130, 3},
        {"nothing drawn", false, [](KeyPage&) {}, 94, 110, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyPage p(c.paper, c.ink);
        c.draw(p);
        const std::vector<Detection> detections{
            detection("clef_G2", 20, 60, 50, 140),
            detection(c.sharps ? "keySig_3s" : "keySig_4f", 58, 70, c.box_right, 120),
            detection("note_quarter", c.next, 95, c.next + 12, 105),
        };
        EXPECT_EQ(
            read::counted_key_signs(p.drawn.image(), staff_of(detections), detections[1], c.sharps),
            c.counted);
    }
}

// Whether a staff opens with a clef and no key after it: on a scan a sign's thin stems can
// fade to grey, its bars and bowls cannot; specks are no sign.
TEST(NoKeyAfterClef, SeesAKeyByItsInkBetweenTheClefAndTheFirstNote) {
    struct Case {
        const char* what;
        std::function<void(KeyPage&)> draw;
        bool clef;
        std::optional<bool> no_key;
    };
    const Case cases[] = {
        {"staff lines only", [](KeyPage&) {}, true, true},
        {"two flats", [](KeyPage& p) { p.flat(70, 0), p.flat(82, 3); }, true, false},
        {"sharps with stems faded to grey",
         [](KeyPage& p) {
             p.sharp(70, 4);
             p.drawn.fill(70, KeyPage::centre(4) - 15, 72, KeyPage::centre(4) + 16, 200);
             p.drawn.fill(75, KeyPage::centre(4) - 16, 77, KeyPage::centre(4) + 15, 200);
         },
         true, false},
        {"two specks", [](KeyPage& p) { p.drawn.fill(70, 94, 72, 96).fill(90, 104, 92, 106); },
         true, true},
        {"no clef to start from", [](KeyPage&) {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyPage page;
        c.draw(page);
        std::vector<Detection> detections;
        if (c.clef) {
            detections.push_back(detection("clef_G2", 20, 60, 50, 140));
        }
        detections.push_back(detection("note_quarter", 150, 94, 162, 106));
        EXPECT_EQ(read::no_key_after_clef(page.drawn.image(), staff_of(detections), 10.0f, 300.0f),
                  c.no_key);
    }
}

} // namespace key_signs_test
