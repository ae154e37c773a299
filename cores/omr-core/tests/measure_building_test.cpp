#include "omr_core/engine/lumerra/context/readings.hpp"
#include "omr_core/engine/lumerra/meter/fit_checks.hpp"
#include "omr_core/engine/lumerra/order/orders.hpp"
#include "omr_core/engine/lumerra/read/measures.hpp"
#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "page_core/normalize/page_records.hpp"

#include "context_support.hpp"
#include "drawn_page.hpp"
#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

#include <span>

namespace measure_building_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using context::ContextReadings;
using context::MeasureKey;
using context::MeasureReading;
using page_core::PageImage;
using page_core::StopFlag;
using systems::BarlineMark;
using Kind = model::PageNote::Kind;

namespace {

constexpr float S = 10.0f;

constexpr uint32_t PAGE_WIDTH = 1000;
constexpr uint32_t PAGE_HEIGHT = 1100;

const PageImage& white_page() {
    static const PageImage page = PageImage::make(
        {}, std::vector<uint8_t>(size_t{PAGE_WIDTH} * PAGE_HEIGHT, 255), PAGE_WIDTH, PAGE_HEIGHT);
    return page;
}

BarlineMark mark(float x, uint8_t style = 0, bool repeat_start = false, bool repeat_end = false) {
    return BarlineMark{x, 0.9f, style, repeat_start, repeat_end};
}

// A page of systems built by hand: staff k of system i has its middle line at
// 100 + 250 i + 80 k, spacing 10, from x 50 to 950. Its pixels are white, or with
// `printed_keys` show ink where a key is printed after each staff's opening clef (at x 60),
// whether the detector saw it or not.
class Page {
public:
    Page& printed_keys() {
        printed_keys_ = true;
        return *this;
    }

    // A system of `staves` staves with these barline marks (edges included).
    Page& system(size_t staves, std::vector<BarlineMark> marks) {
        specs_.push_back({staves, std::move(marks)});
        return *this;
    }
    Page& system(size_t staves, std::vector<float> xs) {
        std::vector<BarlineMark> marks;
        for (const float x : xs) {
            marks.push_back(mark(x));
        }
        return system(staves, std::move(marks));
    }

    // A symbol on the last system's staff `staff` (0-based), `steps` above its middle line.
    Page& add(size_t staff, std::string_view name, float x, float steps = 0, float score = 0.9f,
              float width = 8.0f) {
        Detection d =
            centred(name, x, middle(specs_.size() - 1, staff) - steps * S / 2, width, 8, score);
        d.peak_rank = detections_.size();
        d.stem_dist = {0.0f, 1.0f, 0.0f};
        detections_.push_back(d);
        where_.emplace_back(specs_.size() - 1, staff);
        return *this;
    }
    // Quarter notes at these x on the last system's staff.
    Page& quarters(size_t staff, std::vector<float> xs) {
        for (const float x : xs) {
            add(staff, "note_quarter", x);
        }
        return *this;
    }

    std::span<const Detection> detections() const { return detections_; }

    // The systems, their staves pointing into the detections.
    const std::vector<systems::System>& systems() {
        systems_.clear();
        for (size_t i = 0; i < specs_.size(); ++i) {
            systems::System system;
            for (size_t k = 0; k < specs_[i].staves; ++k) {
                StaffSymbols staff{{}, Staff{middle(i, k), S, 50.0f, 950.0f}};
                for (size_t n = 0; n < detections_.size(); ++n) {
                    if (where_[n] == std::pair(i, k)) {
                        staff.detections.push_back(&detections_[n]);
                    }
                }
                order::sort_symbols_by_column(staff.detections);
                system.staves.push_back(std::move(staff));
            }
            system.barlines = specs_[i].marks;
            systems_.push_back(std::move(system));
        }
        return systems_;
    }

    std::expected<PageReading, LumerraError>
    build(const ContextReadings* context = nullptr,
          std::optional<model::TimeSignature> meter = std::nullopt,
          const StopFlag& stop = StopFlag::make()) {
        if (!printed_keys_) {
            return read::build_measures(white_page(), 2, systems(), detections_, context, meter,
                                        stop);
        }
        DrawnPage inked(PAGE_WIDTH, PAGE_HEIGHT);
        for (size_t i = 0; i < specs_.size(); ++i) {
            for (size_t k = 0; k < specs_[i].staves; ++k) {
                const auto y = static_cast<uint32_t>(middle(i, k));
                inked.fill(70, y - 5, 86, y + 5);
            }
        }
        return read::build_measures(inked.image(), 2, systems(), detections_, context, meter, stop);
    }
    // The same on a page with drawn signs.
    std::expected<PageReading, LumerraError> build_on(const PageImage& image) {
        return read::build_measures(image, 2, systems(), detections_, nullptr, std::nullopt,
                                    StopFlag::make());
    }
    std::expected<PageReading, LumerraError> read(const ContextReadings* context) {
        return read::read_measures(white_page(), 2, systems(), detections_, context,
                                   StopFlag::make());
    }

private:
    static float middle(size_t system, size_t staff) {
        return 100.0f + 250.0f * static_cast<float>(system) + 80.0f * static_cast<float>(staff);
    }

    struct Spec {
        size_t staves;
        std::vector<BarlineMark> marks;
    };
    std::vector<Spec> specs_;
    std::vector<Detection> detections_;
    std::vector<std::pair<size_t, size_t>> where_;
    std::vector<systems::System> systems_;
    bool printed_keys_ = false;
};

std::string failure_of(const auto& result) {
    return result ? std::string("(no failure)") : result.error().message();
}

model::ClefChange clef_change(uint8_t staff, model::ClefSign sign, uint8_t line) {
    return {staff, model::Clef{sign, line, 0}};
}

// Checks the key each measure records (none where it records no key).
void expect_keys(const PageReading& reading, std::span<const std::optional<int8_t>> keys) {
    ASSERT_EQ(reading.measures.size(), keys.size());
    for (size_t m = 0; m < keys.size(); ++m) {
        const std::optional<model::AttributesChange>& change = reading.measures[m].change;
        const std::optional<model::Key> key = change ? change->key : std::nullopt;
        EXPECT_EQ(key, keys[m] ? std::optional(model::Key{model::KeyMode::None, *keys[m]})
                               : std::nullopt)
            << m;
    }
}

PageNotes notes_of(std::initializer_list<Kind> kinds) {
    PageNotes notes;
    for (const Kind kind : kinds) {
        notes.insert(model::PageNote::fixed(kind));
    }
    return notes;
}

} // namespace

TEST(MeasureBuilding, NeedsAClefOnEveryStaffOfThePagesFirstMeasure) {
    Page page;
    page.system(2, {40.0f, 500.0f, 960.0f})
        .add(0, "clef_G2", 60, 0)
        .quarters(0, {100, 200, 300, 400})
        .quarters(1, {100, 200, 300, 400})
        .quarters(0, {600})
        .quarters(1, {600});
    EXPECT_EQ(page.build().error(), LumerraError::unreadable(read::NO_OPENING_CLEF));
    EXPECT_EQ(failure_of(page.build()), "A clef could not be identified at the start of the page.");

    // A context that reads the lower staff's clef confidently.
    ContextReadings context;
    context.measures[MeasureKey{0, 0, 1}] = clef_reading({model::ClefSign::F, 4, 0}, 0.9f);
    auto reading = page.build(&context);
    ASSERT_TRUE(reading) << failure_of(reading);
    EXPECT_EQ(reading->notes, notes_of({Kind::OpeningClef}));
    ASSERT_EQ(reading->measures.size(), 2u);
    const std::optional<model::AttributesChange>& change = reading->measures[0].change;
    ASSERT_TRUE(change);
    EXPECT_EQ(change->clef_changes,
              (std::vector<model::ClefChange>{clef_change(1, model::ClefSign::G, 2),
                                              clef_change(2, model::ClefSign::F, 4)}));
    EXPECT_EQ(change->divisions, uint16_t{480});
    EXPECT_EQ(change->staff_count, uint8_t{2});
    EXPECT_FALSE(change->key);
    EXPECT_FALSE(change->time);
    EXPECT_FALSE(reading->measures[1].change);
    // Staff 2's middle line is D3 under the bass clef; events sort by start, staff, voice.
    const std::vector<ReadEvent>& events = reading->measures[0].events;
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].staff_number, 1);
    EXPECT_EQ(events[0].pitch, pitch('B', 4));
    EXPECT_EQ(events[1].staff_number, 2);
    EXPECT_EQ(events[1].pitch, pitch('D', 3));
    EXPECT_EQ(events[2].start, 480u);
    EXPECT_EQ(reading->page_index, 2u);
    EXPECT_EQ(reading->page_size, (PageSize{PAGE_WIDTH, PAGE_HEIGHT}));

    // A confidence that the context does not accept still fails.
    context.measures[MeasureKey{0, 0, 1}] = clef_reading({model::ClefSign::F, 4, 0}, 0.85f);
    EXPECT_EQ(failure_of(page.build(&context)), read::NO_OPENING_CLEF);
}

// A staff's clef is printed again at every system's start, so where the first system's was
// missed the first one a later system shows at its start stands for it, unless a clef shown
// elsewhere (a change, a courtesy clef) may come between.
TEST(MeasureBuilding, TakesAMissedOpeningClefFromTheNextSystemsStart) {
    struct Sign {
        std::string_view name;
        float x;
    };
    struct Case {
        const char* what;
        std::array<std::vector<Sign>, 3> systems;
        std::optional<model::ClefSign> clef; // the page's opening clef; none: unreadable
        uint8_t line = 0;
    };
    const Case cases[] = {
        {"the second system's clef",
         {{{}, {{"clef_C3", 60}}, {{"clef_C3", 60}}}},
         model::ClefSign::C,
         3},
        {"the third system's, the second showing none",
         {{{}, {}, {{"clef_F4", 60}}}},
         model::ClefSign::F,
         4},
        {"a clef inside the first system", {{{{"clef_F4", 520}}, {{"clef_F4", 60}}, {}}}},
        {"the next clef shown is one inside a system",
         {{{}, {{"clef_F4", 620}}, {{"clef_F4", 60}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        for (const std::vector<Sign>& signs : c.systems) {
            page.system(1, {40.0f, 500.0f, 960.0f}).quarters(0, {100, 200, 300, 400, 600, 700});
            for (const Sign& sign : signs) {
                page.add(0, sign.name, sign.x);
            }
        }
        const auto reading = page.build();
        if (!c.clef) {
            EXPECT_EQ(failure_of(reading), read::NO_OPENING_CLEF);
            continue;
        }
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(reading->notes, notes_of({Kind::OpeningClef}));
        ASSERT_TRUE(reading->measures[0].change);
        EXPECT_EQ(reading->measures[0].change->clef_changes,
                  (std::vector<model::ClefChange>{clef_change(1, *c.clef, c.line)}));
    }
}

TEST(MeasureBuilding, RecordsAClefLaterOnlyWhenItChanges) {
    Page page;
    page.system(1, {40.0f, 960.0f}).add(0, "clef_G2", 60).quarters(0, {100, 200, 300, 400});
    page.system(1, {40.0f, 960.0f}).add(0, "clef_G2", 60).quarters(0, {100, 200, 300, 400});
    page.system(1, {40.0f, 960.0f}).add(0, "clef_F4", 60).quarters(0, {100, 200, 300, 400});
    const auto reading = page.build();
    ASSERT_TRUE(reading) << failure_of(reading);
    ASSERT_EQ(reading->measures.size(), 3u);
    EXPECT_TRUE(reading->measures[0].change);
    EXPECT_FALSE(reading->measures[1].change);
    ASSERT_TRUE(reading->measures[2].change);
    EXPECT_EQ(reading->measures[2].change->clef_changes,
              (std::vector<model::ClefChange>{clef_change(1, model::ClefSign::F, 4)}));
    EXPECT_EQ(reading->measures[2].events[0].pitch, pitch('D', 3));
}

TEST(MeasureBuilding, ReadsAFaintClefFromWhereItIsPrinted) {
    // The second system opens with an alto clef the detector sees faintly, or one stands at its
    // second bar's start or inside it; quarters on the middle line, B4 under the treble clef,
    // C4 under the alto.
    struct Case {
        const char* what;
        float score;
        float x; // 60 at the system's start, past its barline at 500, or inside its second bar
        std::vector<model::Pitch> second_system; // its eight quarters
    };
    const model::Pitch b4 = pitch('B', 4);
    const model::Pitch c4 = pitch('C', 4);
    const Case cases[] = {
        {"a faint alto clef at a system's start", 0.3f, 60.0f, {c4, c4, c4, c4, c4, c4, c4, c4}},
        {"fainter than any clef is read", 0.2f, 60.0f, {b4, b4, b4, b4, b4, b4, b4, b4}},
        {"a faint alto clef at the second bar's start",
         0.3f,
         520.0f,
         {b4, b4, b4, b4, c4, c4, c4, c4}},
        {"a faint alto clef inside the second bar", 0.3f, 650.0f, {b4, b4, b4, b4, b4, c4, c4, c4}},
        {"fainter than any clef, inside the second bar",
         0.2f,
         650.0f,
         {b4, b4, b4, b4, b4, b4, b4, b4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.system(1, {40.0f, 960.0f}).add(0, "clef_G2", 60).quarters(0, {100, 200, 300, 400});
        page.system(1, {40.0f, 500.0f, 960.0f}).add(0, "clef_C3", c.x, 0, c.score);
        page.quarters(0, {100, 200, 300, 400, 600, 700, 800, 900});
        const auto reading = page.build();
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_EQ(reading->measures.size(), 3u);
        std::vector<model::Pitch> read;
        for (size_t m = 1; m < 3; ++m) {
            for (const ReadEvent& e : reading->measures[m].events) {
                read.push_back(e.pitch);
            }
        }
        EXPECT_EQ(read, c.second_system);
    }
}

TEST(MeasureBuilding, TakesTheLastOfTheClefsASystemOpensWith) {
    // A system's clef, and a second clef after it (the clef its first bar changes to), or over
    // it (the same sign read twice); quarters on the middle line.
    struct Case {
        const char* what;
        std::string_view second;
        float x;     // the system's clef stands at 60, 8 wide
        float score; // the system's clef's is 0.8
        model::Pitch read;
    };
    const Case cases[] = {
        {"a tenor clef after a bass clef", "clef_C4", 80.0f, 0.3f, pitch('A', 3)},
        {"a likelier alto clef over the bass clef", "clef_C3", 62.0f, 0.9f, pitch('C', 4)},
        {"a fainter alto clef over it", "clef_C3", 62.0f, 0.3f, pitch('D', 3)},
        {"the same clef with an octave mark after it", "clef_F4_8b", 80.0f, 0.6f, pitch('D', 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.system(1, {40.0f, 960.0f}).add(0, "clef_F4", 60, 0, 0.8f);
        page.add(0, c.second, c.x, 0, c.score).quarters(0, {100, 200, 300, 400});
        const auto reading = page.build();
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(reading->measures[0].events[0].pitch, c.read);
    }
    // An octave mark is easily missed on a smaller clef: the same clef without it after an
    // octave clef restates that clef.
    Page page;
    page.system(1, {40.0f, 960.0f}).add(0, "clef_G2_8b", 60, 0, 0.8f);
    page.add(0, "clef_G2", 80, 0, 0.6f).quarters(0, {100, 200, 300, 400});
    const auto reading = page.build();
    ASSERT_TRUE(reading) << failure_of(reading);
    EXPECT_EQ(reading->measures[0].events[0].pitch, pitch('B', 3));
}

TEST(MeasureBuilding, FollowsAClefChangedInsideAMeasureFromWhereItIsPrinted) {
    struct Case {
        const char* what;
        float clef_x; // the F clef's place in the first bar, or 0 for none
        std::vector<model::Pitch> first_bar;
        model::Pitch second_bar;
        bool changes_in_second_bar;
    };
    // Quarters on the middle line at 100 200 300 400 and 600 700 800 900; the bar line at 500.
    const model::Pitch b4 = pitch('B', 4);
    const model::Pitch d3 = pitch('D', 3);
    const Case cases[] = {
        {"no change", 0.0f, {b4, b4, b4, b4}, b4, false},
        {"inside the bar", 250.0f, {b4, b4, d3, d3}, d3, true},
        {"at the bar's end, before the bar line", 470.0f, {b4, b4, b4, b4}, d3, true},
        {"after the first note", 150.0f, {b4, d3, d3, d3}, d3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.system(1, {40.0f, 500.0f, 960.0f})
            .add(0, "clef_G2", 60)
            .quarters(0, {100, 200, 300, 400});
        if (c.clef_x > 0.0f) {
            page.add(0, "clef_F4", c.clef_x);
        }
        page.quarters(0, {600, 700, 800, 900});
        const auto reading = page.build();
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_EQ(reading->measures.size(), 2u);
        std::vector<model::Pitch> first;
        for (const ReadEvent& e : reading->measures[0].events) {
            first.push_back(e.pitch);
        }
        EXPECT_EQ(first, c.first_bar);
        for (const ReadEvent& e : reading->measures[1].events) {
            EXPECT_EQ(e.pitch, c.second_bar);
        }
        const auto& change = reading->measures[1].change;
        EXPECT_EQ(change.has_value() && !change->clef_changes.empty(), c.changes_in_second_bar);
        if (c.changes_in_second_bar) {
            EXPECT_EQ(change->clef_changes,
                      (std::vector<model::ClefChange>{clef_change(1, model::ClefSign::F, 4)}));
        }
    }
}

TEST(MeasureBuilding, FollowsAKeyChangedInsideAMeasureFromWhereItIsPrinted) {
    struct Case {
        const char* what;
        float key_x;   // the one-flat key's place in the first bar, or 0 for none
        float sharp_x; // a sharp printed before the first note, or 0 for none
        std::vector<model::Pitch> first_bar;
        model::Pitch second_bar;
        bool changes_in_second_bar;
    };
    // Quarters on the middle line (B4) at 100 200 300 400 and 600 700 800 900; the bar line
    // at 500; no key at the start.
    const model::Pitch b = pitch('B', 4);
    const model::Pitch b_flat = pitch('B', 4, -1);
    const model::Pitch b_sharp = pitch('B', 4, 1);
    const Case cases[] = {
        {"no change", 0.0f, 0.0f, {b, b, b, b}, b, false},
        {"inside the bar", 250.0f, 0.0f, {b, b, b_flat, b_flat}, b_flat, true},
        {"at the bar's end, before the bar line", 470.0f, 0.0f, {b, b, b, b}, b_flat, true},
        {"after the first note", 150.0f, 0.0f, {b, b_flat, b_flat, b_flat}, b_flat, true},
        {"after a sharp that held in the bar",
         250.0f,
         90.0f,
         {b_sharp, b_sharp, b_flat, b_flat},
         b_flat,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.system(1, {40.0f, 500.0f, 960.0f}).add(0, "clef_G2", 60);
        if (c.sharp_x > 0.0f) {
            page.add(0, "accid_sharp", c.sharp_x);
        }
        page.quarters(0, {100, 200, 300, 400});
        if (c.key_x > 0.0f) {
            page.add(0, "keySig_1f", c.key_x);
        }
        page.quarters(0, {600, 700, 800, 900});
        const auto reading = page.build();
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_EQ(reading->measures.size(), 2u);
        std::vector<model::Pitch> first;
        for (const ReadEvent& e : reading->measures[0].events) {
            first.push_back(e.pitch);
        }
        EXPECT_EQ(first, c.first_bar);
        ASSERT_EQ(reading->measures[1].events.size(), 4u);
        for (const ReadEvent& e : reading->measures[1].events) {
            EXPECT_EQ(e.pitch, c.second_bar);
        }
        const auto& change = reading->measures[1].change;
        EXPECT_EQ(change.has_value() && change->key.has_value(), c.changes_in_second_bar);
        if (c.changes_in_second_bar) {
            EXPECT_EQ(change->key, (model::Key{model::KeyMode::None, -1}));
        }
    }
}

TEST(MeasureBuilding, HeadsClearOfTheStaffWithoutLedgerLinesAreNoNotes) {
    // A note glyph of a tempo mark or a chord symbol's letter stands well above the staff with
    // no ledger line under it; a note on ledger lines shows them. Staff at middle line 100.
    struct Case {
        const char* what;
        float steps; // the head's place above the middle line
        bool ledger; // a ledger line drawn at 6 steps
        std::string_view name;
        bool read;
        bool photo = false; // grey paper and grey ink, as a photographed page shows them
    };
    const Case cases[] = {
        {"a note just above the staff", 5.0f, false, "note_quarter", true},
        {"a tempo mark's note five spaces up", 10.0f, false, "note_quarter", false},
        {"a chord symbol read as a whole note", 12.0f, false, "note_whole", false},
        {"a tempo mark's note below the staff", -11.0f, false, "note_quarter", false},
        {"a note on its ledger line", 6.0f, true, "note_quarter", true},
        {"a note above its ledger line", 7.0f, true, "note_quarter", true},
        {"a note on a ledger line not drawn", 6.0f, false, "note_quarter", false},
        {"a rest well above the staff", 12.0f, false, "rest_quarter", false},
        {"a rest of a second voice above the staff", 6.0f, false, "rest_quarter", true},
        {"a photo: a note above its ledger line", 7.0f, true, "note_quarter", true, true},
        {"a photo: a note on its ledger line", 6.0f, true, "note_quarter", true, true},
        {"a photo: a note below its ledger line", -7.0f, true, "note_quarter", true, true},
        {"a photo: a chord symbol read as a whole note", 9.0f, false, "note_whole", false, true},
        {"a photo: a tempo mark's note", 10.0f, false, "note_quarter", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On the photo the ink is lighter than a clean page's darkest grey: only its contrast
        // with the paper shows the ledger line.
        const uint8_t paper = c.photo ? 215 : 255;
        const uint8_t ink = c.photo ? 150 : 0;
        DrawnPage drawn(1000, 800, paper);
        drawn.staff(80, 10, 50, 950, 1, ink);
        if (c.ledger) {
            // The first ledger line on the head's side, 3 spaces from the middle line.
            const uint32_t y = c.steps > 0 ? 70 : 130;
            drawn.fill(195, y, 216, y + 1, ink);
        }
        Page page;
        page.system(1, {40.0f, 960.0f}).add(0, "clef_G2", 60).quarters(0, {100, 300, 400});
        page.add(0, c.name, 205, c.steps);
        const auto reading = page.build_on(drawn.image());
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_EQ(reading->measures.size(), 1u);
        EXPECT_EQ(reading->measures[0].events.size(), c.read ? 4u : 3u);
    }
}

TEST(MeasureBuilding, TakesTheFirstStaffsKeyAndMeterAndNotesDisagreement) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, std::string_view>> signs; // staff, class
        std::optional<int8_t> context_key;
        std::optional<int8_t> key;
        std::optional<model::TimeSignature> time;
        PageNotes notes;
    };
    const Case cases[] = {
        {"keys +2 and +3",
         {{0, "keySig_2s"}, {1, "keySig_3s"}},
         {},
         int8_t{2},
         {},
         notes_of({Kind::KeySignaturesDiffer})},
        {"keys alike", {{0, "keySig_2f"}, {1, "keySig_2f"}}, {}, int8_t{-2}, {}, {}},
        {"meters that differ",
         {{0, "meterSig_3_4"}, {1, "meterSig_6_8"}},
         {},
         {},
         model::TimeSignature{3, 4},
         notes_of({Kind::TimeSignaturesDiffer})},
        {"a key on the lower staff only", {{1, "keySig_1s"}}, {}, int8_t{1}, {}, {}},
        {"a context key", {}, int8_t{2}, int8_t{2}, {}, notes_of({Kind::OpeningKey})},
        {"a context key equal to the running one", {}, int8_t{0}, {}, {}, {}},
        {"a printed key wins over the context's",
         {{0, "keySig_1f"}},
         int8_t{3},
         int8_t{-1},
         {},
         {}},
        {"a faint sign is not read", {{0, "keySig_5s"}}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.printed_keys();
        page.system(2, {40.0f, 960.0f}).add(0, "clef_G2", 60).add(1, "clef_F4", 60);
        for (const auto& [staff, name] : c.signs) {
            page.add(staff, name, 75, 0,
                     std::string_view(c.what).starts_with("a faint") ? 0.24f : 0.4f);
        }
        page.quarters(0, {100, 200, 300, 400}).quarters(1, {100, 200, 300, 400});
        ContextReadings context;
        if (c.context_key) {
            for (uint64_t staff = 0; staff < 2; ++staff) {
                MeasureReading reading;
                reading.key = c.context_key;
                reading.key_confidence = 0.9f;
                context.measures[MeasureKey{0, 0, staff}] = reading;
            }
        }
        const auto reading = page.build(c.context_key ? &context : nullptr);
        ASSERT_TRUE(reading) << failure_of(reading);
        const model::AttributesChange& change = *reading->measures[0].change;
        EXPECT_EQ(change.key,
                  c.key ? std::optional(model::Key{model::KeyMode::None, *c.key}) : std::nullopt);
        EXPECT_EQ(change.time, c.time);
        EXPECT_EQ(reading->notes, c.notes);
    }
}

TEST(MeasureBuilding, ReadsAKeyTooFaintOnEverySystemFromAllSystemsTogether) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::pair<std::string_view, float>>> starts; // per system
        std::optional<int8_t> context_key;
        std::optional<int8_t> key;
    };
    const Case cases[] = {
        {"four sharps faint on each of three systems, three on one",
         {{{"keySig_4s", 0.2f}}, {{"keySig_4s", 0.2f}, {"keySig_3s", 0.3f}}, {{"keySig_4s", 0.2f}}},
         {},
         int8_t{4}},
        {"the systems' key before the context's",
         {{{"keySig_5f", 0.3f}}, {{"keySig_5f", 0.3f}}, {}},
         int8_t{-4},
         int8_t{-5}},
        {"too little on every system together",
         {{{"keySig_4s", 0.15f}}, {{"keySig_4s", 0.15f}}, {{"keySig_2s", 0.3f}}},
         {},
         {}},
        {"the context's key when the systems show none",
         {{}, {{"keySig_2f", 0.1f}}, {}},
         int8_t{-1},
         int8_t{-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.printed_keys();
        for (const auto& signs : c.starts) {
            page.system(1, {40.0f, 500.0f, 960.0f}).add(0, "clef_G2", 60);
            for (const auto& [name, score] : signs) {
                page.add(0, name, 75, 0, score);
            }
            page.quarters(0, {100, 200, 300, 400, 600, 700, 800, 900});
        }
        ContextReadings context;
        if (c.context_key) {
            MeasureReading reading;
            reading.key = c.context_key;
            reading.key_confidence = 0.99f;
            context.measures[MeasureKey{0, 0, 0}] = reading;
        }
        const auto reading = page.build(c.context_key ? &context : nullptr);
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_EQ(reading->measures.size(), 6u);
        EXPECT_EQ(reading->measures[0].change->key,
                  c.key ? std::optional(model::Key{model::KeyMode::None, *c.key}) : std::nullopt);
        EXPECT_EQ(reading->notes, c.key ? notes_of({Kind::OpeningKey}) : PageNotes{});
        // The faint signs of later systems change nothing.
        for (size_t m = 1; m < reading->measures.size(); ++m) {
            EXPECT_FALSE(reading->measures[m].change) << m;
        }
    }
}

// A key signature's box is about a spacing wide a sign: a box four signs wide that the
// detector names three sharps also counts for four.
TEST(MeasureBuilding, CountsAKeySignatureBySignsAndByWidth) {
    struct Case {
        const char* what;
        float width; // of both systems' key boxes
        int8_t key;
    };
    const Case cases[] = {
        {"boxes four signs wide", 4.0f * S, int8_t{4}},
        {"boxes three signs wide", 3.0f * S, int8_t{3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        for (const auto& [name, score] :
             {std::pair{"keySig_3s", 0.35f}, std::pair{"keySig_4s", 0.3f}}) {
            page.system(1, {40.0f, 960.0f})
                .add(0, "clef_G2", 60)
                .add(0, name, 80, 0, score, c.width)
                .quarters(0, {200, 400, 600, 800});
        }
        const auto reading = page.build();
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_FALSE(reading->measures.empty());
        EXPECT_EQ(reading->measures[0].change->key, (model::Key{model::KeyMode::None, c.key}));
    }
}

// The detector names five flats four; their stems, one a flat, are counted in the pixels.
TEST(MeasureBuilding, CountsTheKeysSignsInThePixels) {
    struct Case {
        const char* what;
        size_t systems;
        float box_width;
        int8_t key;
    };
    const Case cases[] = {
        {"a box as wide as the five", 1, 5.0f * S, int8_t{-5}},
        {"boxes as wide as four, on three systems", 3, 4.0f * S, int8_t{-5}},
        // One count that the box does not bear out leaves the detector's key.
        {"a box as wide as four, on one system", 1, 4.0f * S, int8_t{-4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawnPage drawn(1000, 800);
        Page page;
        for (size_t i = 0; i < c.systems; ++i) {
            const auto middle = static_cast<uint32_t>(100 + 250 * i);
            drawn.staff(middle - 20, 10, 50, 950);
            const int steps[] = {0, 3, -1, 2, -2};
            for (uint32_t k = 0; k < 5; ++k) {
                const auto y = static_cast<uint32_t>(static_cast<int>(middle) - 5 * steps[k]);
                const uint32_t x = 72 + 10 * k;
                drawn.fill(x, y - 18, x + 2, y + 5).fill(x + 2, y - 1, x + 6, y + 5);
            }
            page.system(1, {40.0f, 960.0f})
                .add(0, "clef_G2", 60)
                .add(0, "keySig_4f", 70.0f + c.box_width / 2.0f, 0, 0.6f, c.box_width)
                .quarters(0, {200, 400, 600, 800});
        }
        const auto reading = page.build_on(drawn.image());
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_EQ(reading->measures.size(), c.systems);
        for (const ReadMeasure& measure : reading->measures) {
            ASSERT_TRUE(measure.change);
            EXPECT_EQ(measure.change->key, (model::Key{model::KeyMode::None, c.key}));
        }
    }
}

TEST(MeasureBuilding, ChangesKeyAtASystemsStartOnlyWhenTheSystemsAfterShowIt) {
    // Keys at the starts of four systems, each read on its own (score 0.6).
    struct Case {
        const char* what;
        std::array<std::string_view, 4> starts;
        // The key each system's measure records (a printed key is recorded on every system).
        std::vector<std::optional<int8_t>> changes;
        // The system whose key the system before announces.
        std::optional<size_t> announced_at = std::nullopt;
    };
    const Case cases[] = {
        {"one system misread",
         {"keySig_3s", "keySig_2s", "keySig_3s", "keySig_3s"},
         {int8_t{3}, {}, int8_t{3}, int8_t{3}}},
        {"a change the later systems keep",
         {"keySig_3s", "keySig_3s", "keySig_2f", "keySig_2f"},
         {int8_t{3}, int8_t{3}, int8_t{-2}, int8_t{-2}}},
        {"the last system misread",
         {"keySig_3s", "keySig_3s", "keySig_3s", "keySig_2s"},
         {int8_t{3}, int8_t{3}, int8_t{3}, int8_t{2}}},
        {"a change for one system, announced by a courtesy key",
         {"keySig_3s", "keySig_2f", "keySig_3s", "keySig_3s"},
         {int8_t{3}, int8_t{-2}, int8_t{3}, int8_t{3}},
         1},
        {"a change for one system, not announced",
         {"keySig_3s", "keySig_2f", "keySig_3s", "keySig_3s"},
         {int8_t{3}, {}, int8_t{3}, int8_t{3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        for (size_t i = 0; i < c.starts.size(); ++i) {
            page.system(1, {40.0f, 960.0f})
                .add(0, "clef_G2", 60)
                .add(0, c.starts[i], 75, 0, 0.6f)
                .quarters(0, {100, 200, 300, 400});
            if (c.announced_at && i + 1 == *c.announced_at) {
                // The courtesy key past the system's last barline, left out of every bar.
                page.add(0, c.starts[i + 1], 975, 0, 0.6f);
            }
        }
        const auto reading = page.build();
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_EQ(c.changes.size(), 4u);
        expect_keys(*reading, c.changes);
    }
}

// A key that later systems show stands for an earlier faint one only up to a change of key:
// a key printed inside a system, systems' starts plainly apart, or a start that plainly
// shows no key.
TEST(MeasureBuilding, ReadsTheKeysOfSystemsUpToAChangeOfKeyTogether) {
    struct Sign {
        std::string_view name;
        float score;
        float x = 75.0f; // at the system's start; past x 500 inside its second bar
    };
    struct Case {
        const char* what;
        bool printed_keys; // ink after every opening clef, else white paper
        std::array<std::vector<Sign>, 4> systems;
        // The key each of the eight bars records (two a system).
        std::array<std::optional<int8_t>, 8> changes;
    };
    const Case cases[] = {
        {"no key before a change inside the second system",
         false,
         {{{}, {{"keySig_5s", 0.6f, 520.0f}}, {{"keySig_5s", 0.6f}}, {{"keySig_5s", 0.6f}}}},
         {{{}, {}, {}, int8_t{5}, int8_t{5}, {}, int8_t{5}, {}}}},
        {"a faint key on the first system, another plainly on the later ones",
         true,
         {{{{"keySig_4s", 0.3f}},
           {{"keySig_4s", 0.45f}},
           {{"keySig_2f", 0.6f}},
           {{"keySig_2f", 0.6f}}}},
         {{int8_t{4}, {}, int8_t{4}, {}, int8_t{-2}, {}, int8_t{-2}, {}}}},
        {"a faint change at a system's start that the next system repeats",
         true,
         {{{{"keySig_3s", 0.6f}},
           {{"keySig_3s", 0.6f}},
           {{"keySig_1f", 0.3f}},
           {{"keySig_1f", 0.3f}}}},
         {{int8_t{3}, {}, int8_t{3}, {}, int8_t{-1}, {}, {}, {}}}},
        {"a change at a system's start, and another at the next one's",
         true,
         {{{{"keySig_1f", 0.6f}},
           {{"keySig_1f", 0.6f}},
           {{"keySig_4s", 0.6f}},
           {{"keySig_2s", 0.7f}}}},
         {{int8_t{-1}, {}, int8_t{-1}, {}, int8_t{4}, {}, int8_t{2}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        if (c.printed_keys) {
            page.printed_keys();
        }
        for (const std::vector<Sign>& signs : c.systems) {
            page.system(1, {40.0f, 500.0f, 960.0f})
                .add(0, "clef_G2", 60)
                .quarters(0, {100, 200, 300, 400, 600, 700, 800, 900});
            for (const Sign& sign : signs) {
                page.add(0, sign.name, sign.x, 0, sign.score);
            }
        }
        const auto reading = page.build();
        ASSERT_TRUE(reading) << failure_of(reading);
        expect_keys(*reading, c.changes);
    }
}

// Every system restates its key, so one that plainly opens with none, after a clef read
// surely, is in C major: the naturals cancelling the key before were missed.
TEST(MeasureBuilding, TakesASystemOpeningPlainlyWithoutAKeyAsC) {
    struct Case {
        const char* what;
        float clef_score;                             // of the second and third systems' clefs
        bool keys_later;                              // the later systems show the first one's key
        std::array<std::optional<int8_t>, 6> changes; // two bars a system
    };
    const Case cases[] = {
        {"no key after sure clefs", 0.8f, false, {{int8_t{2}, {}, int8_t{0}, {}, {}, {}}}},
        {"no key read after faint clefs", 0.4f, false, {{int8_t{2}, {}, {}, {}, {}, {}}}},
        {"the key shown again", 0.8f, true, {{int8_t{2}, {}, int8_t{2}, {}, int8_t{2}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        for (size_t system = 0; system < 3; ++system) {
            page.system(1, {40.0f, 500.0f, 960.0f})
                .add(0, "clef_G2", 60, 0, system == 0 ? 0.9f : c.clef_score)
                .quarters(0, {100, 200, 300, 400, 600, 700, 800, 900});
            if (system == 0 || c.keys_later) {
                page.add(0, "keySig_2s", 75, 0, 0.6f);
            }
        }
        const auto reading = page.build();
        ASSERT_TRUE(reading) << failure_of(reading);
        expect_keys(*reading, c.changes);
    }
}

TEST(MeasureBuilding, TakesTheSurerKeyWhereTheStavesReadDifferentOnes) {
    // A change of key inside the first system, read as four sharps on one staff and five on
    // the other: the surer reading holds, whichever staff it is on.
    for (const bool upper_surer : {true, false}) {
        SCOPED_TRACE(upper_surer ? "the upper staff's" : "the lower staff's");
        Page page;
        page.system(2, {40.0f, 500.0f, 960.0f})
            .add(0, "clef_G2", 60)
            .add(1, "clef_F4", 60)
            .add(0, "keySig_4s", 520, 0, upper_surer ? 0.6f : 0.45f)
            .add(1, "keySig_5s", 520, 0, upper_surer ? 0.45f : 0.6f)
            .quarters(0, {100, 200, 300, 400, 600, 700, 800, 900})
            .quarters(1, {100, 200, 300, 400, 600, 700, 800, 900});
        const auto reading = page.build();
        ASSERT_TRUE(reading) << failure_of(reading);
        const std::optional<int8_t> keys[] = {{}, static_cast<int8_t>(upper_surer ? 4 : 5)};
        expect_keys(*reading, keys);
    }
}

TEST(MeasureBuilding, RaisesPageNotesFromTheDetections) {
    struct Case {
        const char* name;
        std::optional<Kind> kind;
    };
    const Case cases[] = {
        {"tuplet_3", Kind::TupletTiming},
        {"tupletNum", Kind::TupletTiming},
        {"ending_1", Kind::EndingsAndNavigation},
        {"repeatMark_segno", Kind::EndingsAndNavigation},
        {"multiRpt", Kind::EndingsAndNavigation},
        {"mRpt", Kind::EndingsAndNavigation},
        {"octave_8va", Kind::OctaveSigns},
        {"accid_quarterSharp", Kind::Accidental},
        {"accid_natural", std::nullopt},
        {"accid_dsharp", std::nullopt},
        {"note_x", Kind::UnreadRhythm},
        {"rest_x", Kind::UnreadRhythm},
        {"multiRest", Kind::UnreadRhythm},
        {"meterSig_x", Kind::UnreadRhythm},
        {"mRptX", std::nullopt},
        {"note_quarter", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::vector<Detection> detections{centred(c.name, 10, 10, 4, 4, 0.55f),
                                                centred(c.name, 20, 10, 4, 4, 0.55f)};
        const PageNotes expected = c.kind ? notes_of({*c.kind}) : PageNotes{};
        EXPECT_EQ(read::detection_notes(detections), expected) << c.name;
        // Below 0.55 nothing is raised.
        const std::vector<Detection> faint{centred(c.name, 10, 10, 4, 4, 0.54f)};
        EXPECT_TRUE(read::detection_notes(faint).empty()) << c.name;
    }
    // The page's reading carries them.
    Page page;
    page.system(1, {40.0f, 960.0f})
        .add(0, "clef_G2", 60)
        .add(0, "accid_quarterFlat", 90, 0, 0.6f)
        .add(0, "accid_quarterSharp", 150, 0, 0.6f)
        .quarters(0, {100, 200, 300, 400});
    const auto reading = page.build();
    ASSERT_TRUE(reading) << failure_of(reading);
    EXPECT_EQ(reading->notes, notes_of({Kind::Accidental}));
}

TEST(MeasureBuilding, CutsSystemsAtTheirBarlinesAndCopiesTheirMarks) {
    Page page;
    page.system(1, {mark(40), mark(300, 2, false, true), mark(600, 0, true, false), mark(960)})
        .add(0, "clef_G2", 60)
        .quarters(0, {100, 150, 200, 250, 350, 400, 450, 500, 650, 700, 750, 800});
    page.system(1, {40.0f, 960.0f}).quarters(0, {100, 200, 300, 400});
    const auto reading = page.build();
    ASSERT_TRUE(reading) << failure_of(reading);
    ASSERT_EQ(reading->measures.size(), 4u);
    const ReadMeasure& first = reading->measures[0];
    EXPECT_TRUE(first.repeat_end);
    EXPECT_EQ(first.right_style, 2);
    EXPECT_FALSE(first.repeat_start);
    EXPECT_EQ(first.repeat_times, 2);
    EXPECT_EQ(first.left_style, 0);
    EXPECT_TRUE(first.texts.empty());
    EXPECT_FALSE(first.number_text);
    EXPECT_FALSE(first.tempo);
    EXPECT_FALSE(reading->measures[1].repeat_end);
    EXPECT_FALSE(reading->measures[1].repeat_start);
    EXPECT_TRUE(reading->measures[2].repeat_start);
    EXPECT_EQ(reading->measures[2].right_style, 0);
    // A system with only its edges is one measure.
    EXPECT_EQ(reading->measures[3].events.size(), 4u);
    for (const ReadMeasure& measure : reading->measures) {
        EXPECT_EQ(meter::count_misfit_measures(std::span(&measure, 1)), 0u);
    }
}

// A staff found running on past its system's last barline leaves a narrow stretch with
// nothing in it: no measure. A stretch with a rest, past a barline that starts a repeat, or as
// wide as a measure (its notes all missed) stays.
TEST(MeasureBuilding, LeavesOutTheEmptyStretchPastASystemsLastBarline) {
    const auto edge = [](float x) { return BarlineMark{x, 0.0f, 0, false, false}; };
    Page page;
    page.system(1, {edge(40), mark(500), mark(900, 3), edge(960)})
        .add(0, "clef_G2", 60)
        .quarters(0, {100, 200, 300, 400, 550, 650, 750, 850});
    page.system(1, {edge(40), mark(900), edge(960)})
        .quarters(0, {100, 300, 500, 700})
        .add(0, "rest_quarter", 930);
    page.system(1, {edge(40), mark(900, 0, true, false), edge(960)})
        .quarters(0, {100, 300, 500, 700});
    page.system(1, {edge(40), mark(500), edge(960)}).quarters(0, {100, 200, 300, 400});
    const auto reading = page.read(nullptr);
    ASSERT_TRUE(reading) << failure_of(reading);
    ASSERT_EQ(reading->measures.size(), 8u);
    EXPECT_EQ(reading->measures[1].right_style, 3);
    EXPECT_EQ(reading->measures[1].events.size(), 4u);
    EXPECT_EQ(reading->measures[3].events.size(), 1u);
    EXPECT_TRUE(reading->measures[5].repeat_start);
    EXPECT_TRUE(reading->measures[7].events.empty());
}

TEST(MeasureBuilding, FailsWithoutNotesOrWhenStopped) {
    Page rests;
    rests.system(1, {40.0f, 960.0f}).add(0, "clef_G2", 60);
    for (const float x : {100.0f, 200.0f, 300.0f, 400.0f}) {
        rests.add(0, "rest_quarter", x);
    }
    EXPECT_EQ(rests.build().error(), LumerraError{LumerraError::NoStaff{}});
    // A system with fewer than two marks has no measures.
    Page bare;
    bare.system(1, std::vector<float>{40.0f}).add(0, "clef_G2", 60).quarters(0, {100});
    EXPECT_EQ(bare.build().error(), LumerraError{LumerraError::NoStaff{}});

    Page page;
    page.system(1, {40.0f, 960.0f}).add(0, "clef_G2", 60).quarters(0, {100, 200, 300, 400});
    const StopFlag stop = StopFlag::make();
    stop.request();
    EXPECT_EQ(page.build(nullptr, std::nullopt, stop).error(),
              LumerraError{LumerraError::Stopped{}});
}

namespace {

// A context whose first measure's time head spreads these probabilities over the classes.
ContextReadings time_context(std::vector<std::pair<size_t, float>> distribution,
                             std::optional<std::pair<model::TimeSignature, float>> read) {
    MeasureReading reading;
    for (const auto& [k, p] : distribution) {
        reading.time_distribution[k] = p;
    }
    if (read) {
        reading.time = read->first;
        reading.time_confidence = read->second;
    }
    ContextReadings context;
    context.measures[MeasureKey{0, 0, 0}] = reading;
    return context;
}

// A page of one staff, `measures` bars of three quarters each.
Page three_quarter_bars(size_t measures, std::string_view printed_meter = {}) {
    Page page;
    std::vector<float> marks{40.0f};
    for (size_t m = 0; m < measures; ++m) {
        marks.push_back(40.0f + 200.0f * static_cast<float>(m + 1));
    }
    page.system(1, marks).add(0, "clef_G2", 55);
    if (!printed_meter.empty()) {
        page.add(0, printed_meter, 70);
    }
    for (size_t m = 0; m < measures; ++m) {
        const float left = 40.0f + 200.0f * static_cast<float>(m);
        page.quarters(0, {left + 60, left + 110, left + 160});
    }
    return page;
}

const model::TimeSignature THREE_FOUR{3, 4};

} // namespace

TEST(MeasureBuilding, LeavesOutAFaintBarlineThatSplitsOneBarInTwo) {
    struct Case {
        const char* what;
        float score;                    // the middle barline's
        std::vector<float> left, right; // quarters either side of it
        size_t measures;
    };
    const Case cases[] = {
        {"a faint barline between two half bars", 0.3f, {100, 200}, {400, 500}, 2},
        {"a faint double barline between two half bars", 0.3f, {100, 200}, {400, 500}, 3},
        {"a faint start repeat after a pickup", 0.3f, {100, 200}, {400, 500}, 3},
        {"a faint end repeat between two half bars", 0.3f, {100, 200}, {400, 500}, 3},
        {"a faint barline where an ending starts", 0.3f, {100, 200}, {400, 500}, 3},
        {"a faint barline under an ending's middle", 0.3f, {100, 200}, {400, 500}, 2},
        {"a sure one", 0.4f, {100, 200}, {400, 500}, 3},
        {"a faint one whose bars would overfill", 0.3f, {100, 150, 200}, {400, 500}, 3},
        {"a faint one between two full bars", 0.3f, {80, 140, 200, 260}, {340, 400, 460, 520}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        const std::string_view what = c.what;
        const BarlineMark middle{
            300, c.score,
            what.find("double") != std::string_view::npos       ? systems::BARLINE_DOUBLE
            : what.find("end repeat") != std::string_view::npos ? systems::BARLINE_FINAL
                                                                : systems::BARLINE_PLAIN,
            what.find("start repeat") != std::string_view::npos,
            what.find("end repeat") != std::string_view::npos};
        page.system(1, {mark(40), middle, mark(560), mark(960)})
            .add(0, "clef_G2", 60)
            .quarters(0, c.left)
            .quarters(0, c.right)
            .quarters(0, {600, 700, 800, 900});
        if (what.find("ending starts") != std::string_view::npos) {
            page.add(0, "ending_volta", 430, 10, 0.9f, 260); // from 300 to 560, above
        }
        if (what.find("ending's middle") != std::string_view::npos) {
            page.add(0, "ending_volta", 300, 10, 0.9f, 300); // from 150 to 450
        }
        const auto reading = page.read(nullptr);
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(reading->measures.size(), c.measures);
        EXPECT_EQ(reading->measures.back().events.size(), 4u);
    }
}

TEST(MeterSearch, ReadsAPageWithoutAMeterInTheMeterItsBarsFill) {
    Page page = three_quarter_bars(4);
    // 3/4 (class 4) first, 4/4 (class 5) second.
    const ContextReadings context = time_context({{4, 0.6f}, {5, 0.4f}}, std::nullopt);
    const auto reading = page.read(&context);
    ASSERT_TRUE(reading) << failure_of(reading);
    ASSERT_EQ(reading->measures.size(), 4u);
    EXPECT_EQ(reading->measures[0].change->time, THREE_FOUR);
    EXPECT_TRUE(reading->notes.contains(model::PageNote::fixed(Kind::OpeningTime)));
    EXPECT_EQ(meter::count_misfit_measures(reading->measures), 0u);

    // Without a context the page stays in 4/4.
    const auto plain = page.read(nullptr);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->measures[0].change->time);
    EXPECT_EQ(meter::count_misfit_measures(plain->measures), 4u);
}

// The detector missed the meter and the context does not offer it: common time leaves every
// bar misfit, so each other bar length is tried, in the context's likeliest meter of it.
TEST(MeterSearch, TriesEveryBarLengthWhenCommonTimeLeavesMostBarsMisfit) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, float>> distribution;
        model::TimeSignature time;
    };
    const Case cases[] = {
        {"only 4/4 offered: the first class three quarters long", {{5, 1.0f}}, THREE_FOUR},
        // 6/8 (class 11) is below the share that offers a meter, but above 3/4.
        {"6/8 likelier than 3/4", {{5, 0.92f}, {11, 0.08f}}, model::TimeSignature{6, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page = three_quarter_bars(4);
        const ContextReadings context = time_context(c.distribution, std::nullopt);
        const auto reading = page.read(&context);
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_EQ(reading->measures.size(), 4u);
        EXPECT_EQ(reading->measures[0].change->time, c.time);
        EXPECT_TRUE(reading->notes.contains(model::PageNote::fixed(Kind::OpeningTime)));
        EXPECT_EQ(meter::count_misfit_measures(reading->measures), 0u);
    }

    // Bars of three quarters and of four: common time leaves only half of them misfit, and
    // stays.
    Page mixed;
    mixed.system(1, {40.0f, 240.0f, 440.0f, 640.0f, 840.0f}).add(0, "clef_G2", 55);
    for (size_t m = 0; m < 4; ++m) {
        const float left = 40.0f + 200.0f * static_cast<float>(m);
        mixed.quarters(0, m % 2 == 0 ? std::vector{left + 60, left + 110, left + 160}
                                     : std::vector{left + 50, left + 90, left + 130, left + 170});
    }
    const ContextReadings common = time_context({{5, 1.0f}}, std::nullopt);
    const auto kept = mixed.read(&common);
    ASSERT_TRUE(kept) << failure_of(kept);
    ASSERT_EQ(kept->measures.size(), 4u);
    EXPECT_FALSE(kept->measures[0].change->time);
}

TEST(MeterSearch, KeepsAPrintedMeter) {
    Page page = three_quarter_bars(4, "meterSig_6_8");
    const ContextReadings context =
        time_context({{4, 0.9f}, {5, 0.1f}}, std::pair(THREE_FOUR, 0.99f));
    const auto reading = page.read(&context);
    ASSERT_TRUE(reading) << failure_of(reading);
    EXPECT_EQ(reading->measures[0].change->time, (model::TimeSignature{6, 8}));
    EXPECT_FALSE(reading->notes.contains(model::PageNote::fixed(Kind::OpeningTime)));
}

TEST(MeterSearch, TakesTheContextsOwnMeterWhenTwoBarsFitItBetter) {
    // Two bars cannot make 3/4 fit better than 4/4 (that takes three); the context's own
    // reading of the first measure still brings 3/4 in.
    Page page = three_quarter_bars(2);
    const ContextReadings read_in_three =
        time_context({{4, 0.97f}, {5, 0.03f}}, std::pair(THREE_FOUR, 0.97f));
    const auto reading = page.read(&read_in_three);
    ASSERT_TRUE(reading) << failure_of(reading);
    EXPECT_EQ(reading->measures[0].change->time, THREE_FOUR);

    // Below the single-staff confidence the context reads no meter: 4/4 stays.
    const ContextReadings unsure =
        time_context({{4, 0.97f}, {5, 0.03f}}, std::pair(THREE_FOUR, 0.96f));
    const auto kept = page.read(&unsure);
    ASSERT_TRUE(kept) << failure_of(kept);
    EXPECT_FALSE(kept->measures[0].change->time);
}

} // namespace measure_building_test
