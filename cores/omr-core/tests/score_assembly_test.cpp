/*
 * Checks how page readings become a score, either a new one from build_score or a grown copy from
 * extend_score. Pages pass in order: their bars join the first part, events take fresh ids, and
 * running attributes carry from bar to bar. Doubtful events, dropped events and empty bars turn
 * into notices, which are merged where neighbouring bars say the same; notes of the page follow.
 * The tests feed hand-built pages through these calls and compare bars, ids, message texts and the
 * review count. Except for the constant options they share no state.
 */
#include "omr_core/engine/lumerra/read/score_assembly.hpp"

#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace score_assembly_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using read::BuiltScore;
using read::ScoreBuildOptions;

namespace {

// The fields are the name given to a new part, the confidence under which an event is doubted, and
// the divisions handed on to the attributes, where 480 is a quarter.
const ScoreBuildOptions OPTIONS{"Music", 0.6f, 480};

// A page of `measures` bars, each one C4 quarter.
PageReading page_of(uint64_t index, size_t measures) {
    PageReading page;
    page.page_index = index;
    page.page_size = {1240, 1754};
    for (size_t m = 0; m < measures; ++m) {
        ReadMeasure measure;
        measure.events.push_back(note(0, 480, pitch('C', 4)));
        page.measures.push_back(measure);
    }
    return page;
}

std::vector<std::string> numbers_of(const model::Part& part) {
    std::vector<std::string> numbers;
    for (const model::Measure& bar : part.bars) {
        numbers.push_back(bar.number_text);
    }
    return numbers;
}

// Flattens the ids bar by bar in stored order, without sorting, so a test sees which event
// received which id.
std::vector<uint64_t> ids_of(const model::Part& part) {
    std::vector<uint64_t> ids;
    for (const model::Measure& bar : part.bars) {
        for (const model::Event& event : bar.events) {
            ids.push_back(event.stable_note_id);
        }
    }
    return ids;
}

std::vector<std::string> messages_of(const model::Score& score) {
    std::vector<std::string> messages;
    for (const model::ScoreNotice& notice : score.notices) {
        messages.push_back(notice.message);
    }
    return messages;
}

} // namespace

TEST(ScoreAssembly, NumbersTwoPagesOfMeasuresWithFreshIds) {
    const BuiltScore built = read::build_score({page_of(0, 3), page_of(1, 3)}, OPTIONS);
    const model::Score& score = built.score;
    ASSERT_EQ(score.parts.size(), 1u);
    const model::Part& part = score.parts[0];
    EXPECT_EQ(part.id, "P1");
    EXPECT_EQ(part.name, "Music");
    EXPECT_EQ(numbers_of(part), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(ids_of(part), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(score.next_stable_note_id, 7u);
    EXPECT_TRUE(score.recognised);
    for (size_t m = 0; m < 6; ++m) {
        // Only the first bar of the second page is marked; the score's very first bar stays unset
        // although it opens a page too.
        EXPECT_EQ(part.bars[m].new_page, m == 3 ? std::optional(true) : std::nullopt) << m;
        EXPECT_EQ(part.bars[m].source_page, m < 3 ? 0u : 1u) << m;
        EXPECT_EQ(part.bars[m].attributes, read::first_attributes(480)) << m;
    }
    EXPECT_EQ(score.pages, (std::vector<model::PageRecord>{{0, 1240, 1754}, {1, 1240, 1754}}));
    EXPECT_TRUE(score.notices.empty());
    EXPECT_EQ(built.review_count, 0u);
    EXPECT_TRUE(built.empty_pages.empty());
    const model::Event& first = part.bars[0].events[0];
    ASSERT_TRUE(first.note);
    EXPECT_EQ(first.note->pitch, pitch('C', 4));
    EXPECT_EQ(first.note->velocity, 80);
    EXPECT_EQ(first.duration, 480u);
}

TEST(ScoreAssembly, ExtendsACopyOfTheOpenScore) {
    model::Score open;
    // This counter is lower than id 40 used below. New ids must clear both, so they start at 41
    // and not at 12, and nothing collides.
    open.next_stable_note_id = 12;
    open.recognised = false;
    open.title = "Open";
    model::Part first = model::Part::make("P1", "Piano");
    model::Attributes three_four = read::first_attributes(480);
    three_four.beats = 3;
    model::Measure bar = model::Measure::make("1", three_four);
    bar.events.push_back(model::Event::make_note(40, 0, 480, 1, 1, pitch('G', 4)));
    first.bars = {bar, bar};
    first.bars[1].number_text = "2";
    first.bars[1].events[0].stable_note_id = 7;
    open.parts = {first, model::Part::make("P2", "Voice")};
    const model::Score before = open;

    const BuiltScore built = read::extend_score(open, {page_of(5, 2), PageReading{}}, OPTIONS);
    EXPECT_EQ(open, before);
    const model::Score& score = built.score;
    ASSERT_EQ(score.parts.size(), 2u);
    EXPECT_EQ(score.parts[1].id, "P2");
    const model::Part& part = score.parts[0];
    EXPECT_EQ(part.name, "Piano");
    EXPECT_EQ(numbers_of(part), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Old ids stay as they were, even out of order; just the two appended events get 41 and 42.
    EXPECT_EQ(ids_of(part), (std::vector<uint64_t>{40, 7, 41, 42}));
    EXPECT_EQ(score.next_stable_note_id, 43u);
    // Bar 3 opens the appended page behind existing bars, so it gets the mark although its page is
    // the first of this call.
    EXPECT_EQ(part.bars[2].new_page, true);
    EXPECT_FALSE(part.bars[3].new_page);
    // The running attributes continue from the part's last measure.
    EXPECT_EQ(part.bars[2].attributes.beats, 3);
    EXPECT_FALSE(score.recognised);
    EXPECT_EQ(score.title, "Open");
    // The empty page is noted, but never "No music was recognised on any page.".
    EXPECT_EQ(built.empty_pages, (std::vector<uint64_t>{0}));
    EXPECT_EQ(messages_of(score),
              (std::vector<std::string>{"Page 1: Nothing on this page could be read as music."}));

    // A score without parts gets a new one.
    const BuiltScore fresh = read::extend_score(model::Score{}, {}, OPTIONS);
    ASSERT_EQ(fresh.score.parts.size(), 1u);
    EXPECT_EQ(fresh.score.parts[0].id, "P1");
    EXPECT_EQ(fresh.score.parts[0].name, "Music");
    // No pages were given, so there is no empty page to report, and extending adds no closing
    // notice about missing music.
    EXPECT_TRUE(fresh.score.notices.empty());
}

TEST(ScoreAssembly, NotesEmptyPagesAndAReadWithoutMusic) {
    PageReading empty;
    empty.page_index = 2;
    // This note does not reach the messages below: for a page without bars just the nothing-read
    // line appears.
    empty.notes.insert(model::PageNote::fixed(model::PageNote::Kind::TiesAndSlurs));
    const BuiltScore built = read::build_score({empty}, OPTIONS);
    // Indexes count from 0 while the message counts from 1, so index 2 reads as "Page 3".
    EXPECT_EQ(built.empty_pages, (std::vector<uint64_t>{2}));
    EXPECT_EQ(messages_of(built.score),
              (std::vector<std::string>{"Page 3: Nothing on this page could be read as music.",
                                        "No music was recognised on any page."}));
    EXPECT_EQ(built.score.notices[0].severity, 1);
    EXPECT_EQ(built.score.notices[0].category, 8);
    EXPECT_EQ(built.score.notices[1].severity, 2);
    EXPECT_EQ(built.score.notices[1].category, 0);
    EXPECT_TRUE(built.score.parts[0].bars.empty());
    // The page is recorded even though nothing was read, with the 0 x 0 size that was never set.
    EXPECT_EQ(built.score.pages, (std::vector<model::PageRecord>{{2, 0, 0}}));
}

TEST(ScoreAssembly, RaisesReviewNoticesForDoubtfulEvents) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One event in one bar per case; review_count and events are the expected numbers of counted
    // notices and of events that survive.
    struct Case {
        const char* what;
        ReadEvent event;
        std::vector<std::string> messages;
        uint64_t review_count;
        size_t events;
    };
    const auto with = [](ReadEvent e, float confidence, uint8_t reason) {
        e.confidence = confidence;
        e.reason = reason;
        return e;
    };
    const ReadEvent c4 = note(0, 480, pitch('C', 4, 1));
    const ReadEvent quiet = rest(0, 480);
    const std::string low = "Bar 1: low recognition confidence; verify against the original and "
                            "correct it if needed.";
    // The threshold itself is not doubted, as the test is strictly below 0.6, but NaN is. Reason
    // picks the wording: 0 asks about the pitch of a note, 1 and 2 about its beam, and 2 about a
    // faint rest; the other pairings here fall back to the general text. An event of length 0 is
    // left out, yet its confidence still matters: at 0.3 the left-out and low-confidence notices
    // make 2, at 0.9 just 1 remains. The empty-bar message is not counted.
    const Case cases[] = {
        {"confidence 0.6 exactly", with(c4, 0.6f, 1), {}, 0, 1},
        {"confidence NaN", with(c4, nan, 3), {low}, 1, 1},
        {"reason 3", with(c4, 0.5f, 3), {low}, 1, 1},
        {"a note at reason 0",
         with(c4, 0.5f, 0),
         {"Bar 1, C#4: notehead position is ambiguous; check if it is a step higher or lower."},
         1,
         1},
        {"a note at reason 1",
         with(c4, 0.5f, 1),
         {"Bar 1, C#4: beam or flag is faint; check its beat length."},
         1,
         1},
        {"a note at reason 2",
         with(c4, 0.5f, 2),
         {"Bar 1, C#4: beam or flag is faint; check its beat length."},
         1,
         1},
        {"a rest at reason 2",
         with(quiet, 0.5f, 2),
         {"Bar 1: rest is faint; verify its length or check for a missed note."},
         1,
         1},
        {"a rest at reason 0", with(quiet, 0.5f, 0), {low}, 1, 1},
        {"no length at 0.3",
         with(note(0, 0, pitch('C', 4)), 0.3f, 3),
         {"Bar 1: an object had no length and was left out.", low,
          "Bar 1: this bar came out empty."},
         2,
         0},
        {"no length at 0.9",
         with(note(0, 0, pitch('C', 4)), 0.9f, 3),
         {"Bar 1: an object had no length and was left out.", "Bar 1: this bar came out empty."},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageReading page = page_of(0, 1);
        page.measures[0].events = {c.event};
        const BuiltScore built = read::build_score({page}, OPTIONS);
        EXPECT_EQ(messages_of(built.score), c.messages);
        EXPECT_EQ(built.review_count, c.review_count);
        // The bar stays even when its only event was dropped; the assertion also guards the index
        // on the next line.
        ASSERT_EQ(built.score.parts[0].bars.size(), 1u);
        EXPECT_EQ(built.score.parts[0].bars[0].events.size(), c.events);
        for (const model::ScoreNotice& notice : built.score.notices) {
            EXPECT_EQ(notice.measure, 0u);
            EXPECT_FALSE(notice.part);
            // Only an added event's notice names its id.
            EXPECT_EQ(notice.note, c.events == 1 ? std::optional<uint64_t>(1) : std::nullopt);
        }
    }
}

TEST(ScoreAssembly, RaisesOneCardPerDoubtMergingNeighbouringBarsThatSayTheSame) {
    const auto doubtful = [](ReadEvent e, uint8_t reason) {
        e.confidence = 0.4f;
        e.reason = reason;
        return e;
    };
    const ReadEvent c4 = note(0, 480, pitch('C', 4));
    const ReadEvent e4 = note(0, 480, pitch('E', 4));
    const ReadEvent faint = doubtful(rest(480, 480), 2);
    const std::string low = ": low recognition confidence; verify against the original and "
                            "correct it if needed.";
    const std::string ambiguous =
        ": notehead position is ambiguous; check if it is a step higher or lower.";
    struct Case {
        const char* what;
        std::vector<std::vector<ReadEvent>> bars;
        std::vector<std::string> messages;
        std::vector<uint64_t> measures; // where each card points
    };
    // Within a bar, equal texts make one card, and differing ones give way to a single general
    // card for the whole bar. Neighbouring bars then share a card if their texts agree, which a
    // named pitch prevents. Take the case of four bars with several doubts: bar 1 has one
    // ambiguous C4 and keeps its own text, bars 2 and 3 each hold two different doubts and so join
    // as one general card, and bar 4 has just its faint rest. The cards point to bars 0, 1 and 3,
    // the first of each run.
    const Case cases[] = {
        {"a doubtful chord in one bar", {{doubtful(c4, 3), doubtful(e4, 3)}}, {"Bar 1" + low}, {0}},
        {"low confidence in three bars running, then a clear bar and a fourth",
         {{doubtful(c4, 3)}, {doubtful(c4, 3)}, {doubtful(c4, 3)}, {c4}, {doubtful(c4, 3)}},
         {"Bar 1\u20133" + low, "Bar 5" + low},
         {0, 4}},
        {"faint rests in two bars, low confidence in the second: the second checked whole",
         {{c4, faint}, {doubtful(c4, 3), faint}},
         {"Bar 1: rest is faint; verify its length or check for a missed note.", "Bar 2" + low},
         {0, 1}},
        {"two ambiguous heads of other pitches in one bar: one card naming the bar",
         {{doubtful(c4, 0), doubtful(e4, 0)}},
         {"Bar 1" + low},
         {0}},
        {"a faint beam beside a faint rest in one bar",
         {{doubtful(c4, 1), faint}},
         {"Bar 1" + low},
         {0}},
        {"bars of several doubts running, between bars of one doubt each",
         {{doubtful(c4, 0)},
          {doubtful(c4, 0), doubtful(e4, 1)},
          {doubtful(e4, 0), faint},
          {c4, faint}},
         {"Bar 1, C4" + ambiguous, "Bar 2\u20133" + low,
          "Bar 4: rest is faint; verify its length or check for a missed note."},
         {0, 1, 3}},
        {"the same head doubted twice in a bar is one doubt",
         {{doubtful(c4, 0), doubtful(c4, 0)}},
         {"Bar 1, C4" + ambiguous},
         {0}},
        {"the same ambiguous pitch in neighbouring bars",
         {{doubtful(c4, 0)}, {doubtful(c4, 0)}},
         {"Bar 1, C4" + ambiguous, "Bar 2, C4" + ambiguous},
         {0, 1}},
        {"empty bars running",
         {{c4}, {}, {}, {c4}},
         {"Bar 2\u20133: this bar came out empty."},
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageReading page = page_of(0, c.bars.size());
        for (size_t m = 0; m < c.bars.size(); ++m) {
            page.measures[m].events = c.bars[m];
        }
        const BuiltScore built = read::build_score({page}, OPTIONS);
        EXPECT_EQ(messages_of(built.score), c.messages);
        std::vector<uint64_t> measures;
        for (const model::ScoreNotice& notice : built.score.notices) {
            // 99 stands for a notice without a bar; no case expects it, so such a notice fails the
            // comparison.
            measures.push_back(notice.measure.value_or(99));
        }
        EXPECT_EQ(measures, c.measures);
        const auto empty_cards = static_cast<uint64_t>(std::ranges::count_if(
            c.messages, [](const std::string& m) { return m.ends_with("came out empty."); }));
        EXPECT_EQ(built.review_count, c.messages.size() - empty_cards);
    }
}

TEST(ScoreAssembly, CopiesMarksAttributesAndPageNotes) {
    PageReading page = page_of(0, 3);
    ReadMeasure& first = page.measures[0];
    // The change has to exist before its time can be set; its other fields stay at their defaults.
    first.change = model::AttributesChange{};
    first.change->time = model::TimeSignature{3, 4};
    first.repeat_start = true;
    first.right_style = 5;
    first.left_style = 1;
    first.texts = {model::BarText{"dolce", 2}};
    first.tempo = 96.0f;
    first.number_text = "A";
    ReadMeasure& second = page.measures[1];
    second.repeat_end = true;
    second.repeat_times = 3;
    second.right_style = 2;
    // Events on staff 3 with one clef: two bass clefs are appended and kept.
    second.events = {note(0, 480, pitch('C', 3), 3, 20), note(480, 480, pitch('D', 3), 0, 0)};
    // Here 1 is not the rest value: the event stays a note and comes out with tie_start set.
    second.events[0].rest_marker = 1;
    second.events[1].tie_stop = 1;
    second.events[1].region = box(0.5f, 0.5f);
    page.measures[2].events.clear();
    page.notes.insert(model::PageNote::free_text("Pages 3 and 4 look alike."));
    page.notes.insert(model::PageNote::durations_to_check(2));

    const BuiltScore built = read::build_score({page}, OPTIONS);
    const model::Part& part = built.score.parts[0];
    ASSERT_EQ(part.bars.size(), 3u);
    const model::Measure& a = part.bars[0];
    EXPECT_EQ(a.number_text, "A");
    EXPECT_EQ(a.attributes.beats, 3);
    EXPECT_TRUE(a.forward_repeat);
    EXPECT_FALSE(a.backward_repeat);
    EXPECT_EQ(a.right_bar_style, model::BarStyle::Dashed);
    EXPECT_EQ(a.left_bar_style, 1);
    EXPECT_EQ(a.texts, (std::vector<model::BarText>{{"dolce", 2}}));
    EXPECT_EQ(a.tempo_mark, 96.0f);
    const model::Measure& b = part.bars[1];
    // The first bar's own text "A" does not disturb the count: the second bar still takes its
    // position, 2.
    EXPECT_EQ(b.number_text, "2");
    EXPECT_EQ(b.backward_repeat, uint8_t{3});
    EXPECT_EQ(b.right_bar_style, model::BarStyle::LightHeavy);
    const model::Clef bass{model::ClefSign::F, 4, 0};
    EXPECT_EQ(b.attributes.clefs, (std::vector<model::Clef>{model::Clef{}, bass, bass}));
    // The clefs added for staff 3 carry over, though the third bar has no events.
    EXPECT_EQ(part.bars[2].attributes.clefs.size(), 3u);
    // Voice 20 comes down to 16, and voice 0 and staff 0 of the next event rise to 1, so stored
    // numbers stay in range.
    EXPECT_EQ(b.events[0].voice, 16);
    EXPECT_EQ(b.events[0].staff, 3);
    EXPECT_TRUE(b.events[0].note->tie_start);
    EXPECT_FALSE(b.events[0].note->tie_stop);
    EXPECT_EQ(b.events[1].voice, 1);
    EXPECT_EQ(b.events[1].staff, 1);
    EXPECT_TRUE(b.events[1].note->tie_stop);
    EXPECT_EQ(b.events[1].source_region, box(0.5f, 0.5f));

    // The emptied third bar and the page's notes, in their order; nothing counted.
    EXPECT_EQ(messages_of(built.score),
              (std::vector<std::string>{"Bar 3: this bar came out empty.",
                                        "Page 1: Check note and rest durations in 2 bars.",
                                        "Pages 3 and 4 look alike."}));
    EXPECT_EQ(built.review_count, 0u);
    // Free text keeps its wording without a "Page 1:" prefix, and it comes last though it was
    // inserted before the durations note.
    const model::ScoreNotice& free = built.score.notices.back();
    EXPECT_FALSE(free.kind);
    EXPECT_EQ(free.severity, 1);
    EXPECT_EQ(free.category, 1);
    EXPECT_FALSE(free.measure);
    EXPECT_EQ(built.score.notices[1].category, 1);
}

} // namespace score_assembly_test
