/*
 * Checks how ScoreDocument is built from a score and what it then answers about speed, time,
 * notices and notes. The tests start from small_score, change the score or the finished document,
 * and compare the results with values worked out by hand. Fields such as speed, start_tick and
 * checks are set directly on the document, so the queries are expected to follow them without a
 * rebuild.
 */
#include "tavrin_engine/domain/document.hpp"

#include "engine_test_scores.hpp"

#include <gtest/gtest.h>

namespace document_test {

using namespace tavrin_engine::domain;
namespace model = score_core::model;

namespace {

using engine_test::small_score;

ScoreDocument built(model::Score score, std::optional<uint32_t> keep_tempo = std::nullopt) {
    auto document = ScoreDocument::build(std::move(score), "song.musicxml", keep_tempo,
                                         PlaybackVoice::Piano, 0);
    EXPECT_TRUE(document);
    // A failed build is already recorded as a test failure above; the empty document merely lets
    // the test run on.
    return document ? std::move(*document) : ScoreDocument{};
}

} // namespace

TEST(ScoreDocument, BuildFillsTheDerivedFields) {
    model::Score score = small_score();
    // A title of nothing but blanks gives way to the file name, while the title set further down
    // keeps its outer spaces.
    score.title = "   ";
    score.composer = "Someone";
    const ScoreDocument document = built(score);
    EXPECT_EQ(document.title, "song.musicxml");
    EXPECT_EQ(document.file_name, "song.musicxml");
    EXPECT_EQ(document.composer, "Someone");
    EXPECT_EQ(document.note_count, 8u);
    EXPECT_EQ(document.bar_spans.size(), 2u);
    EXPECT_EQ(document.timeline.ticks_per_quarter, 480u);
    EXPECT_EQ(document.checks, document.timeline.notices);
    EXPECT_EQ(document.speed, 1.0f);
    EXPECT_EQ(document.playback_prepared, 1);

    score.title = " Air ";
    EXPECT_EQ(built(score).title, " Air ");
}

TEST(ScoreDocument, OnlyRestsHaveNothingToPlay) {
    model::Score score = small_score();
    // Removing the notes from the first bar and then dropping the second leaves a score with only
    // rests.
    for (model::Event& event : score.parts[0].bars[0].events) {
        event.note.reset();
    }
    score.parts[0].bars.pop_back();
    const auto document =
        ScoreDocument::build(score, "rests.xml", std::nullopt, PlaybackVoice::Piano, 0);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().kind, OpenFailure::NoPlayableNote);
    const auto text =
        ScoreDocument::build_or_text(score, "rests.xml", std::nullopt, PlaybackVoice::Piano, 0);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "This score has no notes to play. Check that it is the one you meant.");
}

TEST(ScoreDocument, SpeedAndPlaybackTempo) {
    EXPECT_EQ(built(small_score(120.0f), 300).speed, 2.0f);
    EXPECT_EQ(built(small_score(200.0f), 30).speed, 0.25f);

    ScoreDocument slow = built(small_score(100.0f));
    slow.speed = 0.5f;
    EXPECT_EQ(slow.playback_bpm(), 50u);
    // The upper limit applies to the reported tempo too: 300 at normal speed reads as 240.
    ScoreDocument fast = built(small_score(300.0f));
    EXPECT_EQ(fast.playback_bpm(), 240u);
    ScoreDocument plain = built(small_score());
    plain.speed = 1.5f;
    EXPECT_EQ(plain.playback_bpm(), 180u);
}

TEST(ScoreDocument, SecondsToCountFromTheStart) {
    ScoreDocument document = built(small_score(120.0f));
    // Tick 960 is two quarters in. From there to 1920 is 960 ticks, or two quarters of half a
    // second each, and doubling the speed halves that time. A tick before the start gives 0, not a
    // negative time.
    document.start_tick = 960;
    EXPECT_EQ(document.seconds_to(0), 0.0);
    EXPECT_DOUBLE_EQ(document.seconds_to(1920), 1.0); // two quarters at 120 BPM
    document.speed = 2.0f;
    EXPECT_DOUBLE_EQ(document.seconds_to(1920), 0.5);
}

TEST(ScoreDocument, DistinctChecksIgnoreBlanksAndRepeats) {
    ScoreDocument document = built(small_score());
    auto notice = [](uint8_t severity, std::string message, uint64_t measure) {
        model::ScoreNotice n = model::ScoreNotice::free_text(severity, 3, std::move(message));
        n.measure = measure;
        return n;
    };
    // Six notices come down to two checks and one info. Outer white space doesn't make a message
    // different, but another measure does; the blank message is dropped, and severity 0 counts as
    // info.
    document.checks = {notice(1, "bar is long", 0), notice(1, "  bar is long ", 0),
                       notice(1, "bar is long", 1), notice(2, "   ", 0),
                       notice(0, "info", 0),        notice(0, "info\n", 0)};
    EXPECT_EQ(document.count_distinct_checks(), 2u);
    const auto checks = document.distinct_checks();
    ASSERT_EQ(checks.size(), 2u);
    // The results point at the first occurrence inside document.checks rather than at copies.
    EXPECT_EQ(checks[0], &document.checks[0]);
    EXPECT_EQ(checks[1], &document.checks[2]);
    EXPECT_EQ(document.distinct_infos().size(), 1u);
}

TEST(ScoreDocument, ChangedNotesCompareWithTheirFirstValue) {
    ScoreDocument document = built(small_score());
    model::Correction first;
    first.note_id = 2;
    first.before.value = model::Pitch{2, 0, 4};
    first.after.value = model::Pitch{3, 0, 4};
    model::Correction second = first;
    second.before.value = model::Pitch{3, 0, 4};
    second.after.value = model::Pitch{4, 0, 4};
    // Two corrections take the same note from 2 to 3 and then to 4. The count compares the present
    // pitch with the earliest `before`, so 4 is one changed note, and going back to 2 makes it
    // none despite the history.
    document.history.undo = {first, second};
    document.score.parts[0].bars[0].events[1].note->pitch = model::Pitch{4, 0, 4};
    EXPECT_EQ(document.changed_note_count(0), 1u);
    document.score.parts[0].bars[0].events[1].note->pitch = model::Pitch{2, 0, 4};
    EXPECT_EQ(document.changed_note_count(0), 0u);
    EXPECT_EQ(document.changed_note_count(5), 0u);
}

TEST(ScoreDocument, NoteQueries) {
    const ScoreDocument document = built(small_score());
    // The second bar begins at tick 1920, and note 7 is its third quarter, two quarters of 480
    // further on.
    EXPECT_EQ(document.note_start_tick(0, 7, 1), 1920u + 2 * 480u);
    EXPECT_FALSE(document.note_start_tick(0, 7, 0)); // not in the first bar
    EXPECT_FALSE(document.note_start_tick(1, 7, 1));
    ASSERT_NE(document.find_note(3), nullptr);
    EXPECT_EQ(document.written_value_of_note(3), (model::NoteValue{"quarter", 0, std::nullopt}));
    EXPECT_FALSE(document.written_value_of_note(99));
}

} // namespace document_test
