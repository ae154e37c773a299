#include "omr_core/engine/lumerra/context/readings.hpp"
#include "omr_core/engine/lumerra/ties/ties.hpp"

#include "page_core/normalize/page_records.hpp"

#include "drawn_page.hpp"
#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>

namespace ties_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using context::ContextReadings;
using page_core::PageImage;
using ties::TieCandidate;

namespace {

const model::PageNote TIES_NOTE = model::PageNote::fixed(model::PageNote::Kind::TiesAndSlurs);

// A page cut at (10, 20) out of a 2000 x 1000 picture and halved.
PageImage transformed_page() {
    PageImage page = PageImage::make({}, std::vector<uint8_t>(size_t{1000} * 500, 255), 1000, 500);
    page.transform = {2000, 1000, 2000, 1000, 10.0f, 20.0f, 0.0f, 0.5f};
    return page;
}

// The region of a page box on the picture above.
model::SourceRegion picture_region(float x1, float y1, float x2, float y2, uint64_t page = 4) {
    return {page, (x1 * 2 + 10) / 2000, (y1 * 2 + 20) / 1000, (x2 - x1) * 2 / 2000,
            (y2 - y1) * 2 / 1000};
}

void expect_regions(const std::vector<model::SourceRegion>& actual,
                    const std::vector<model::SourceRegion>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].page, expected[i].page) << i;
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-6f) << i;
        EXPECT_NEAR(actual[i].width, expected[i].width, 1e-6f) << i;
        EXPECT_NEAR(actual[i].height, expected[i].height, 1e-6f) << i;
    }
}

} // namespace

TEST(TieCandidates, StartFromTiedReadingsAndStopWhereTheArcEnds) {
    // Notes 8 wide and 10 high; the arc runs from x 110 to 200 just above them.
    std::vector<Detection> detections{
        detection("note_quarter", 100, 195, 108, 205), // 0: start
        detection("note_half", 200, 195, 208, 205),    // 1: stop
        detection("curve", 110, 185, 200, 192, 0.15f), // 2
        detection("note_quarter", 89, 195, 97, 205),   // 3: ends too far left (|110-97| > 12)
        detection("note_quarter", 201, 250, 209, 260), // 4: stop 6 note heights below
        detection("note_quarter", 201, 300, 209, 310), // 5: too far below (u = 113 > 80)
        detection("rest_quarter", 100, 195, 108, 205), // 6: no note
        detection("note_quarter", 102, 190, 110, 200), // 7: grace
        detection("note_quarter", 102, 190, 110, 200, 0.49f), // 8: faint
        detection("curve", 110, 185, 200, 192, 0.14f),        // 9: too faint an arc
        detection("curve", 500, 185, 600, 192, 0.9f),         // 10: over nothing
        detection("note_quarter", 91, 195, 99, 205),          // 11: start, ends 11 left (<= 12)
    };
    for (size_t i = 0; i < detections.size(); ++i) {
        detections[i].peak_rank = i;
    }
    detections[7].grace = true;
    ContextReadings readings;
    for (uint64_t rank = 0; rank < detections.size(); ++rank) {
        readings.tokens[rank].category = 0;
        readings.tokens[rank].tie_probability = 0.5f;
    }
    const PageImage page = transformed_page();

    const std::vector<TieCandidate> candidates =
        ties::tie_candidates(detections, &readings, page, 4);
    ASSERT_EQ(candidates.size(), 2u);
    expect_regions(candidates[0].starts,
                   {picture_region(100, 195, 108, 205), picture_region(91, 195, 99, 205)});
    expect_regions(candidates[0].stops,
                   {picture_region(200, 195, 208, 205), picture_region(201, 250, 209, 260)});
    EXPECT_TRUE(candidates[1].starts.empty());
    EXPECT_TRUE(candidates[1].stops.empty());

    // However low the context's tie probability, a read note starts; an unread one does not,
    // nor any note without readings at all.
    readings.tokens[0].tie_probability = 0.0f;
    EXPECT_EQ(ties::tie_candidates(detections, &readings, page, 4)[0].starts.size(), 2u);
    readings.tokens.erase(0);
    readings.tokens.erase(11);
    EXPECT_TRUE(ties::tie_candidates(detections, &readings, page, 4)[0].starts.empty());
    const auto without = ties::tie_candidates(detections, nullptr, page, 4);
    EXPECT_TRUE(without[0].starts.empty());
    EXPECT_EQ(without[0].stops.size(), 2u);

    // No arc: no candidate.
    detections.erase(detections.begin() + 9, detections.end());
    detections.erase(detections.begin() + 2);
    EXPECT_TRUE(ties::tie_candidates(detections, &readings, page, 4).empty());
}

TEST(TieLinking, MeasuresBarsByTheRunningMeter) {
    std::vector<ReadMeasure> measures(3);
    measures[1].change = model::AttributesChange{};
    measures[1].change->time = model::TimeSignature{3, 4};
    measures[2].change = model::AttributesChange{};
    measures[2].change->divisions = 480;
    EXPECT_EQ(ties::measure_lengths(measures), (std::vector<uint32_t>{1920, 1440, 1440}));
}

namespace {

// Two 4/4 bars: a half note E4 from 960 in bar 0 and the same E4 at 0 in bar 1, each with
// its own source box.
PageReading two_bars() {
    PageReading reading;
    reading.measures.resize(2);
    reading.measures[0].events = {placed(note(0, 960, pitch('C', 4)), 0.10f, 0.5f),
                                  placed(note(960, 960, pitch('E', 4)), 0.30f, 0.5f)};
    reading.measures[1].events = {placed(note(0, 960, pitch('E', 4)), 0.60f, 0.5f),
                                  placed(note(960, 960, pitch('G', 4)), 0.80f, 0.5f)};
    return reading;
}

TieCandidate arc(std::vector<model::SourceRegion> starts, std::vector<model::SourceRegion> stops) {
    return TieCandidate{std::move(starts), std::move(stops)};
}

// A reading changed by `prepare`, and arcs that may not link on it.
struct Doubt {
    const char* what;
    std::function<void(PageReading&)> prepare;
    std::vector<TieCandidate> candidates;
};

// Each doubt leaves the notes of the reading `make` gives alone and notes the page.
void expect_doubts(std::span<const Doubt> doubts, const std::function<PageReading()>& make) {
    for (const Doubt& doubt : doubts) {
        SCOPED_TRACE(doubt.what);
        PageReading reading = make();
        doubt.prepare(reading);
        PageReading expected = reading;
        expected.notes.insert(TIES_NOTE);
        ties::link_ties(reading, doubt.candidates);
        EXPECT_EQ(reading, expected);
    }
}

} // namespace

TEST(TieLinking, TiesAHalfNoteAcrossTheBarline) {
    PageReading reading = two_bars();
    PageReading expected = reading;
    expected.measures[0].events[1].rest_marker = 1;
    expected.measures[1].events[0].tie_stop = 1;
    ties::link_ties(reading, std::vector{arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)})});
    EXPECT_EQ(reading, expected);
    EXPECT_FALSE(reading.notes.contains(TIES_NOTE));

    // Within a bar the follower starts at the note's end.
    PageReading within = two_bars();
    within.measures[1].events[1].pitch = pitch('E', 4);
    ties::link_ties(within, std::vector{arc({box(0.60f, 0.5f)}, {box(0.80f, 0.5f)})});
    EXPECT_EQ(within.measures[1].events[0].rest_marker, 1);
    EXPECT_EQ(within.measures[1].events[1].tie_stop, 1);
    EXPECT_TRUE(within.notes.empty());

    // On a piano system the lower staff numbers its voices from 1 too: its E4 at the same
    // tick, within the arc's reach, does not make the tie doubtful.
    PageReading piano = two_bars();
    piano.measures[1].events.push_back(placed(note(0, 960, pitch('E', 4), 2), 0.60f, 0.6f));
    expected = piano;
    expected.measures[0].events[1].rest_marker = 1;
    expected.measures[1].events[0].tie_stop = 1;
    ties::link_ties(piano,
                    std::vector{arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f), box(0.60f, 0.6f)})});
    EXPECT_EQ(piano, expected);
}

TEST(TieLinking, ATiedNoteKeepsItsAlterationAcrossTheBarlineUnlessOneIsPrinted) {
    // E natural in bar 0 tied to the E of bar 1, which the bar read from the key or from an
    // accidental of its own.
    struct Case {
        const char* name;
        int8_t from;     // the alteration tied from
        int8_t read;     // the follower's alteration as read
        bool printed;    // the follower has its own accidental
        bool linked;     // the tie is linked
        int8_t expected; // the follower's alteration after linking
    };
    const Case cases[] = {
        {"natural into a flat key", 0, -1, false, true, 0},
        {"sharp into a natural key", 1, 0, false, true, 1},
        {"flat into a sharp key", -1, 1, false, true, -1},
        {"the same alteration", -1, -1, false, true, -1},
        {"an accidental printed, other than tied from: a slur", 0, -1, true, false, -1},
        {"an accidental printed, as tied from", 1, 1, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageReading reading = two_bars();
        reading.measures[0].events[1].pitch.alter = c.from;
        reading.measures[1].events[0].pitch.alter = c.read;
        reading.measures[1].events[0].accidental_printed = c.printed;
        ties::link_ties(reading, std::vector{arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)})});
        EXPECT_EQ(reading.measures[0].events[1].rest_marker, c.linked ? 1 : 0);
        EXPECT_EQ(reading.measures[1].events[0].tie_stop, c.linked ? 1 : 0);
        EXPECT_EQ(reading.measures[1].events[0].pitch.alter, c.expected);
        EXPECT_EQ(reading.notes.contains(TIES_NOTE), !c.linked);
    }
    // Within a bar the alteration must agree: another step is never tied, nor another octave.
    PageReading other_step = two_bars();
    other_step.measures[1].events[0].pitch = pitch('F', 4);
    ties::link_ties(other_step, std::vector{arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)})});
    EXPECT_EQ(other_step.measures[1].events[0].tie_stop, 0);
    PageReading within = two_bars();
    within.measures[1].events[1].pitch = pitch('E', 4, -1);
    ties::link_ties(within, std::vector{arc({box(0.60f, 0.5f)}, {box(0.80f, 0.5f)})});
    EXPECT_EQ(within.measures[1].events[1].tie_stop, 0);
    EXPECT_EQ(within.measures[1].events[1].pitch.alter, -1);
}

TEST(TieLinking, JoinsTheTwoHalvesOfATieAcrossASystemBreak) {
    // Bar 0 ends one system, bar 1 starts the next: the E4 of bar 1 stands left of the E4 it
    // continues and lower on the page. The tie is drawn as an arc that only leaves its first
    // note and one that only reaches its second.
    const auto across_systems = [] {
        PageReading reading = two_bars();
        reading.measures[0].events[0].region = box(0.70f, 0.3f);
        reading.measures[0].events[1].region = box(0.90f, 0.3f);
        reading.measures[1].events[0].region = box(0.15f, 0.6f);
        reading.measures[1].events[1].region = box(0.40f, 0.6f);
        return reading;
    };
    const TieCandidate leaving = arc({box(0.90f, 0.3f)}, {});
    const TieCandidate reaching = arc({}, {box(0.15f, 0.6f)});

    PageReading reading = across_systems();
    PageReading expected = reading;
    expected.measures[0].events[1].rest_marker = 1;
    expected.measures[1].events[0].tie_stop = 1;
    // Each half read again on a second pass: still the one tie.
    ties::link_ties(reading, std::vector{reaching, leaving, leaving, reaching});
    EXPECT_EQ(reading, expected);

    const Doubt doubts[] = {
        {"a half alone", [](PageReading&) {}, {leaving}},
        {"the other half alone", [](PageReading&) {}, {reaching}},
        {"the second note right of the first, on the same system",
         [](PageReading& r) { r.measures[1].events[0].region = box(0.95f, 0.3f); },
         {leaving, arc({}, {box(0.95f, 0.3f)})}},
        {"another pitch at the next system's start",
         [](PageReading& r) { r.measures[1].events[0].pitch = pitch('F', 4); },
         {leaving, reaching}},
        {"two halves reaching two notes the first could continue in",
         [](PageReading& r) {
             r.measures[1].events.push_back(placed(note(0, 960, pitch('E', 4), 1), 0.15f, 0.8f));
         },
         {leaving, reaching, arc({}, {box(0.15f, 0.8f)})}},
    };
    expect_doubts(doubts, across_systems);
}

TEST(TieLinking, ChangesNothingWithoutAnArc) {
    PageReading reading = two_bars();
    const PageReading before = reading;
    ties::link_ties(reading, {});
    EXPECT_EQ(reading, before);
}

TEST(TieLinking, LeavesEveryDoubtToPageNote8) {
    const Doubt cases[] = {
        {"an empty start list", [](PageReading&) {}, {arc({}, {box(0.60f, 0.5f)})}},
        {"no follower matches", [](PageReading&) {}, {arc({box(0.30f, 0.5f)}, {box(0.80f, 0.5f)})}},
        {"another pitch follows, its accidental printed",
         [](PageReading& r) {
             r.measures[1].events[0].pitch = pitch('E', 4, 1);
             r.measures[1].events[0].accidental_printed = true;
         },
         {arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)})}},
        {"another step follows",
         [](PageReading& r) { r.measures[1].events[0].pitch = pitch('F', 4); },
         {arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)})}},
        {"another voice follows",
         [](PageReading& r) { r.measures[1].events[0].voice = 2; },
         {arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)})}},
        {"two arcs ending on one note",
         [](PageReading& r) {
             // A second E4 of voice 1 ending at 1920 in bar 0.
             r.measures[0].events.push_back(placed(note(1440, 480, pitch('E', 4)), 0.40f, 0.3f));
         },
         {arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)}),
          arc({box(0.40f, 0.3f)}, {box(0.60f, 0.5f)})}},
        {"two equal followers",
         [](PageReading& r) {
             r.measures[1].events.push_back(placed(note(0, 960, pitch('E', 4)), 0.60f, 0.7f));
         },
         {arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f), box(0.60f, 0.7f)})}},
        {"the last measure", [](PageReading&) {}, {arc({box(0.80f, 0.5f)}, {box(0.60f, 0.5f)})}},
        {"a u32 overflow",
         [](PageReading& r) {
             r.measures[0].events[1].start = 4294967000u;
             r.measures[0].events[1].duration = 1000;
         },
         {arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)})}},
        {"no measures",
         [](PageReading& r) { r.measures.clear(); },
         {arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)})}},
        {"a stop on another page",
         [](PageReading&) {},
         {arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f, 1)})}},
    };
    expect_doubts(cases, two_bars);

    // A doubt before a good arc still notes the page; the good arc is linked.
    PageReading reading = two_bars();
    ties::link_ties(reading, std::vector{arc({}, {}), arc({box(0.30f, 0.5f)}, {box(0.60f, 0.5f)})});
    EXPECT_EQ(reading.measures[0].events[1].rest_marker, 1);
    EXPECT_TRUE(reading.notes.contains(TIES_NOTE));
}

} // namespace ties_test

namespace ties_test {
namespace {

// A page to draw ties on, its picture the page itself.
struct TiePage {
    DrawnPage drawn;

    explicit TiePage(uint8_t paper = 255) : drawn(400, 200, paper) {}

    // A note head 13 wide and 10 high centred at (x, y), and its detection.
    Detection head(float x, float y, uint8_t grey = 0) {
        drawn.fill(static_cast<uint32_t>(x - 6.5f), static_cast<uint32_t>(y - 5.0f),
                   static_cast<uint32_t>(x + 6.5f), static_cast<uint32_t>(y + 5.0f), grey);
        return centred("note_quarter", x, y, 13, 10);
    }

    // A stroke two rows thick from column x0 to x1, its ends on row `y`, its middle `bow`
    // rows further down (negative: up).
    void arc(int x0, int x1, float y, float bow, uint8_t grey = 0) {
        const float middle = 0.5f * static_cast<float>(x0 + x1);
        const float half = 0.5f * static_cast<float>(x1 - x0);
        for (int x = x0; x <= x1; ++x) {
            const float t = (static_cast<float>(x) - middle) / half;
            const auto row = static_cast<uint32_t>(std::lround(y + bow * (1.0f - t * t)));
            drawn.fill(static_cast<uint32_t>(x), row, static_cast<uint32_t>(x) + 1, row + 2, grey);
        }
    }

    PageImage image() const {
        PageImage page = drawn.image();
        page.transform = {400, 200, 400, 200, 0.0f, 0.0f, 0.0f, 1.0f};
        return page;
    }
};

model::SourceRegion region_of(const Detection& d) {
    return {0, d.x1 / 400, d.y1 / 200, (d.x2 - d.x1) / 400, (d.y2 - d.y1) / 200};
}

} // namespace

TEST(DrawnTies, AThinArcBetweenTwoHeadsOfOneHeightIsATie) {
    struct Case {
        const char* what;
        std::function<void(TiePage&)> draw;
        bool tie;
        uint8_t paper = 255;
    };
    const Case cases[] = {
        {"an arc below", [](TiePage& p) { p.arc(110, 170, 121, 5); }, true},
        {"an arc above", [](TiePage& p) { p.arc(110, 170, 107, -5); }, true},
        {"a lighter arc on a photo's grey paper", [](TiePage& p) { p.arc(110, 170, 121, 5, 145); },
         true, 230},
        {"an arc crossed by a barline",
         [](TiePage& p) {
             p.arc(110, 170, 121, 5);
             p.drawn.fill(140, 60, 142, 150);
         },
         true},
        {"nothing between", [](TiePage&) {}, false},
        {"a straight stroke", [](TiePage& p) { p.arc(110, 170, 123, 0); }, false},
        {"a line across the whole staff", [](TiePage& p) { p.drawn.fill(20, 124, 380, 126); },
         false},
        {"a thick beam", [](TiePage& p) { p.drawn.fill(110, 121, 170, 127); }, false},
        {"half an arc", [](TiePage& p) { p.arc(110, 140, 121, 5); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiePage p(c.paper);
        const Detection a = p.head(100, 114);
        const Detection b = p.head(180, 114);
        // A head at another height between them is not the tie's second note.
        const Detection other = p.head(140, 84);
        c.draw(p);
        const std::vector<Detection> detections{b, other, a};
        const std::vector<TieCandidate> found =
            ties::drawn_tie_candidates(detections, p.image(), 0);
        if (!c.tie) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        expect_regions(found[0].starts, {region_of(a)});
        expect_regions(found[0].stops, {region_of(b)});
    }
}

TEST(DrawnTies, HalvesAtASystemsEndAndStart) {
    TiePage p;
    // The last head of one system with an arc leaving it past the page's right edge of
    // music, and the first head of the next with an arc reaching it from before its clef.
    const Detection last = p.head(370, 60);
    p.arc(378, 396, 67, 4);
    const Detection first = p.head(60, 160);
    p.arc(20, 52, 167, 4);
    // A head in a corner, its windows off the page.
    const Detection corner = centred("note_quarter", 2, 2, 13, 10);
    const std::vector<Detection> detections{first, corner, last};
    const std::vector<TieCandidate> found = ties::drawn_tie_candidates(detections, p.image(), 0);
    ASSERT_EQ(found.size(), 2u);
    expect_regions(found[0].starts, {region_of(last)});
    EXPECT_TRUE(found[0].stops.empty());
    EXPECT_TRUE(found[1].starts.empty());
    expect_regions(found[1].stops, {region_of(first)});

    // Without the arcs, no halves.
    TiePage bare;
    bare.head(370, 60);
    bare.head(60, 160);
    EXPECT_TRUE(ties::drawn_tie_candidates(detections, bare.image(), 0).empty());
}

} // namespace ties_test
