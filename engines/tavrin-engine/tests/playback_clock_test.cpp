/*
 * Checks how a session turns a target tempo into a speed factor, and how the playhead, caption and
 * playing bar follow from it. The clock counts seconds as heard, so multiplying by the factor
 * gives seconds of score; changing the tempo must rescale the clock to keep the same musical
 * place. Most tests install a small two-bar document through session_with and then set the clock
 * by hand, so no real time passes. The later tests cover tempo changes inside the score, the start
 * of playback after a render, and repeated bars.
 */
#include "tavrin_engine/domain/session.hpp"

#include "engine_test_scores.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace playback_clock_test {

namespace {

using namespace tavrin_engine::domain;
using namespace engine_test;
namespace model = score_core::model;

DocumentSession session_with(model::Score score) {
    auto built = ScoreDocument::build(std::move(score), "song.musicxml", std::nullopt,
                                      PlaybackVoice::Piano, 0);
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a session does not allow.
    EXPECT_TRUE(built);
    DocumentSession session;
    // begin_open comes first, as its result is what install_document needs to match the document
    // to the open it belongs to.
    session.install_document(session.begin_open("song.musicxml"),
                             std::make_unique<ScoreDocument>(std::move(*built)));
    EXPECT_TRUE(session.document);
    return session;
}

TEST(PlaybackClock, TargetTempoAndSpeedFactorAgree) {
    DocumentSession empty;
    empty.set_target_bpm(300);
    // The target is held between 40 and 240 even with no document, so 300 becomes 240 and 0
    // becomes 40.
    EXPECT_EQ(empty.target_bpm, 240u);
    empty.set_target_bpm(0);
    EXPECT_EQ(empty.target_bpm, 40u);
    EXPECT_FALSE(empty.cursor_position());
    EXPECT_FALSE(empty.bpm_for_target(100));

    struct Case {
        float score_bpm;
        uint32_t target;
        float factor;
        uint32_t percent;
    };
    // The factor is target over score tempo, and the percentage is rounded: 40/60 is 66.67 percent
    // and gives 67. For 300 BPM the factor stops at 0.25, yet the target still reads 40, so the
    // two need not agree at the limits.
    const Case cases[] = {
        {60.0f, 240, 4.0f, 400},
        {60.0f, 40, 40.0f / 60.0f, 67},
        {300.0f, 40, 0.25f, 25}, // 40/300 is below the slowest factor
        {120.0f, 180, 1.5f, 150},
    };
    for (const Case& c : cases) {
        DocumentSession session = session_with(small_score(c.score_bpm));
        session.set_target_bpm(c.target);
        EXPECT_EQ(session.target_bpm, c.target);
        EXPECT_FLOAT_EQ(session.document->speed, c.factor) << c.score_bpm << " " << c.target;
        EXPECT_EQ(session.speed_percent, c.percent) << c.score_bpm << " " << c.target;
        // Total time is in heard seconds: at factor 4 the piece takes a quarter of its written
        // duration.
        EXPECT_DOUBLE_EQ(session.clock.total_seconds,
                         session.document->timeline.duration_seconds() / c.factor);
    }
    // The starting tempo follows the score but stays in the control's range, so 300 starts at 240.
    EXPECT_EQ(session_with(small_score(300.0f)).start_bpm(), 240u);
    EXPECT_EQ(session_with(small_score(60.0f)).start_bpm(), 60u);
    EXPECT_EQ(session_with(small_score(60.0f)).target_bpm, 60u);
}

TEST(PlaybackClock, ChangingTheTempoKeepsThePlayheadInPlace) {
    DocumentSession session = session_with(small_score(120.0f)); // 4 s of score
    session.clock.elapsed_seconds = 2.0;
    const auto cursor = session.cursor_position();
    session.set_target_bpm(240);
    // Going from 120 to 240 doubles the speed, so the 2 s already heard become 1 s at the same
    // tick.
    EXPECT_DOUBLE_EQ(session.clock.elapsed_seconds, 1.0);
    EXPECT_EQ(session.cursor_position(), cursor);
    EXPECT_EQ(session.playing_bar_number(), "2");
    // playing_bar counts from 0, while playing_bar_number gives the printed number, hence 1 beside
    // "2".
    EXPECT_EQ(session.playing_bar(), 1u);

    session.document->speed = 0.01f; // counts as 0.05
    session.clock.elapsed_seconds = 10.0;
    session.set_target_bpm(120);
    // 10 s at factor 0.05 is 0.5 s of score, and at the new factor of 1 that is again 0.5 s. The
    // tolerance allows for 0.05 not being exact in binary.
    EXPECT_NEAR(session.clock.elapsed_seconds, 0.5, 1e-6);

    session.clock.elapsed_seconds = 1000.0; // past the end
    // The cursor stops at the end tick, but no bar is playing there, so both bar queries give
    // nothing.
    EXPECT_EQ(session.cursor_position(), session.document->timeline.end_tick);
    EXPECT_FALSE(session.playing_bar_number());
    EXPECT_FALSE(session.playing_bar());
}

TEST(PlaybackClock, ClockAndCaptionFollowThePreparedDocument) {
    DocumentSession session = session_with(small_score());
    session.set_target_bpm(240);
    // Spoils the stored total on purpose, to show that playback_clock works it out from the
    // document again.
    session.clock.total_seconds = 0.0;
    EXPECT_DOUBLE_EQ(session.playback_clock().total_seconds,
                     session.document->timeline.duration_seconds() / 2.0);
    EXPECT_EQ(session.clock.total_seconds, 0.0); // the copy only
    EXPECT_EQ(session.tempo_caption("Piano"), "Piano \u00b7 240 BPM");
    session.set_target_bpm(120);
    EXPECT_EQ(session.tempo_caption("Piano"), "Piano \u00b7 120 BPM");
    EXPECT_TRUE(session.has_tempo_at_cursor());
    // Without prepared playback there is no caption, and the stored total is handed back unchanged
    // instead of being computed.
    session.document->playback_prepared = 0;
    EXPECT_FALSE(session.tempo_caption("Piano"));
    session.clock.total_seconds = 0.0;
    EXPECT_EQ(session.playback_clock().total_seconds, 0.0);
}

TEST(PlaybackClock, ProspectiveTempoIsThatOfTheSectionPlaying) {
    model::Score score = small_score(120.0f);
    // Only the second bar gets its own tempo, so the result now depends on where the playhead
    // stands.
    score.parts[0].bars[1].tempo_mark = 200.0f;
    DocumentSession session = session_with(std::move(score));
    session.set_target_bpm(180); // factor 1.5
    EXPECT_EQ(session.bpm_for_target(180), 180u);
    EXPECT_EQ(session.bpm_for_target(60), 60u);
    session.clock.elapsed_seconds = 1.5; // 2.25 s of score: the second bar
    EXPECT_EQ(session.playing_bar_number(), "2");
    // The factor still comes from the opening tempo: 180/120 is 1.5, and the section's 200 times
    // 1.5 is 300.
    EXPECT_EQ(session.bpm_for_target(180), 300u); // above the control's range
    EXPECT_EQ(session.bpm_for_target(500), 400u); // target 240: factor 2
}

TEST(PlaybackClock, BeginningPlaybackTakesTheRendersNumbers) {
    struct Case {
        uint32_t percent;
        float factor;
        uint32_t kept_percent;
        uint32_t target;
    };
    // The percentage is limited first and the target worked out afterwards: 0 becomes 25 percent,
    // 120 times 0.25 is 30, and that is raised to 40. At the other end 1000 becomes 400 percent,
    // 480 BPM, held to 240.
    const Case cases[] = {{0, 0.25f, 25, 40}, {1000, 4.0f, 400, 240}, {150, 1.5f, 150, 180}};
    for (const Case& c : cases) {
        DocumentSession session = session_with(small_score(120.0f));
        // Values other than the defaults, so the reset checked further down can be seen.
        session.clock = {3.0, 8.0, 1};
        session.show_notice(Notice{Notice::Corrected{}});
        session.begin_playback(99, c.percent, PlaybackVoice::Synth, 4); // not awaited: nothing
        EXPECT_EQ(session.voice, PlaybackVoice::Piano);
        const std::optional<uint64_t> render = session.begin_job(JobKind::PreparePlayback);
        ASSERT_TRUE(render.has_value());
        EXPECT_EQ(session.job_kind, JobKind::PreparePlayback);
        // The id returned by begin_job matches the wait, so this call takes effect where the one
        // with 99 did not.
        session.begin_playback(*render, c.percent, PlaybackVoice::Synth, 4);
        EXPECT_FALSE(session.wait);
        // Only the wait ends, and the kind with it: an idle session names no job.
        EXPECT_EQ(session.job_kind, JobKind::None);
        EXPECT_FLOAT_EQ(session.document->speed, c.factor);
        EXPECT_EQ(session.speed_percent, c.kept_percent);
        EXPECT_EQ(session.target_bpm, c.target);
        EXPECT_EQ(session.voice, PlaybackVoice::Synth);
        EXPECT_EQ(session.document->voice, PlaybackVoice::Synth);
        EXPECT_EQ(session.document->start_tick, 4u);
        // Playback begins from a fresh clock, while the notice shown earlier stays in place.
        EXPECT_EQ(session.clock, PlaybackClock{});
        EXPECT_EQ(session.notice, Notice{Notice::Corrected{}});
        // The document's time arithmetic stays finite.
        EXPECT_TRUE(
            std::isfinite(session.document->seconds_to(session.document->timeline.end_tick)));
    }
}

TEST(PlaybackClock, ThePlayingBarIsThePassUnderThePlayhead) {
    // The first bar repeats: passes bar 1, bar 1, bar 2, 2 s each at 120 BPM.
    model::Score score = small_score(120.0f);
    score.parts[0].bars[0].backward_repeat = 2;
    DocumentSession session = session_with(std::move(score));
    // Two written bars give three spans, because the repeated bar has one for each pass.
    ASSERT_EQ(session.document->timeline.bar_spans.size(), 3u);
    // Each time falls 0.5 s into a pass of 2 s, away from the boundaries at 2 and 4 s.
    const std::pair<double, uint64_t> table[] = {{0.5, 0}, {2.5, 1}, {4.5, 2}};
    for (const auto& [seconds, pass] : table) {
        session.clock.elapsed_seconds = seconds;
        EXPECT_EQ(session.playing_bar(), pass) << seconds;
    }
    session.clock.elapsed_seconds = 2.5;
    // The same moment is pass 1 counted from 0, but the printed bar is still "1", as the second
    // pass replays the first bar.
    EXPECT_EQ(session.playing_bar_number(), "1");
}

} // namespace

} // namespace playback_clock_test
