// The playback session on a fake output: the program it loads, the transport commands it
// sends, the clock with its end of play, and what dropping it does.
#include "app/playback/session.hpp"

#include "tavrin_app/testing/fake_output.hpp"

#include "tavrin_engine/domain/playback.hpp"

#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/preparation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace playback_session_test {

using namespace tavrin::app;
using namespace tavrin::app_testing;
using synth_core::engine::TransportCommand;
using synth_core::playback::NormalizedNotes;
using synth_core::playback::SourceProgram;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// `count` sequences; sequence i holds i + 1 notes and ends at frame 1000 * (i + 1).
std::vector<NormalizedNotes> sequences(std::size_t count) {
    // Each sequence differs from the others in both note count and end frame, so a swapped or
    // shifted track shows up in the checks. For a count of 3, index 2 holds 3 notes and ends at
    // frame 3000.
    std::vector<NormalizedNotes> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i].notes.resize(i + 1);
        out[i].end_frame = 1000 * (i + 1);
    }
    return out;
}

// The bounds-checked at() throws for a track outside the engine's table, which fails the test
// instead of reading a stray value.
uint64_t track_generation(const synth_core::engine::EngineState& engine, std::size_t track) {
    return engine.telemetry->generations.at(track).load();
}

} // namespace

TEST(PlaybackSession, TheTrackTableHoldsEightEntriesFromThePlan) {
    // Three sequences have to be padded with empty tracks up to PLAYBACK_TRACKS; with ten, only
    // the first PLAYBACK_TRACKS are looked for and the table must not grow.
    for (const std::size_t count : {std::size_t{3}, std::size_t{10}}) {
        FakeSession fake = fake_session();
        fake.session->load_program(sequences(count), false, 0.0, 2.0, std::nullopt);
        ASSERT_EQ(fake.record->programs.size(), 1u);
        const SourceProgram& program = fake.record->programs[0];
        ASSERT_EQ(program.tracks.size(), PLAYBACK_TRACKS) << count;
        for (std::size_t i = 0; i < PLAYBACK_TRACKS; ++i) {
            EXPECT_EQ(program.tracks[i].track, i);
            // One number gives both expectations, since sequence i ends at 1000 * (i + 1). With
            // three sequences, track 2 expects 3 notes and frame 3000, while track 3 expects no
            // notes and frame 0.
            const std::size_t notes = i < count ? i + 1 : 0;
            EXPECT_EQ(program.tracks[i].notes.size(), notes) << count << " track " << i;
            EXPECT_EQ(program.tracks[i].end_frame, notes * 1000);
        }
        EXPECT_FALSE(program.seek_requested);
        // Loading hands over a program and nothing else; the transport commands stay a separate
        // channel.
        EXPECT_TRUE(fake.record->commands.empty());
    }
}

TEST(PlaybackSession, StartFramesAreClampedToTheProgramAndRounded) {
    struct Case {
        double start;
        double duration;
        uint32_t rate;
        uint64_t frame;
    };
    // A start past the end lands on the end: 5 s of a 2 s program gives 2 * 48000 = 96000. A NaN,
    // negative or infinite duration counts as no length, so every start becomes frame 0. The rows
    // at a rate of 3 pin the rounding: 0.5 s is 1.5 frames and becomes 2, and a third of a second
    // must give 1. The 1e300 row needs the clamp before the conversion, because a double that
    // large does not fit an integer frame.
    const Case cases[] = {
        {5.0, 2.0, 48000, 96000},   {-1.0, 2.0, 48000, 0}, {NaN, 2.0, 48000, 0},
        {1e300, 2.0, 48000, 96000}, {1.0, NaN, 48000, 0},  {1.0, -1.0, 48000, 0},
        {1.0, INF, 48000, 0},       {0.5, 2.0, 3, 2},      {1.0 / 3.0, 2.0, 3, 1},
        {1.0, 2.0, 0, 1}, // a reported rate of 0 counts as 1
    };
    for (const Case& c : cases) {
        FakeSession fake = fake_session(c.rate);
        fake.session->load_program(sequences(1), true, c.start, c.duration, std::nullopt);
        ASSERT_EQ(fake.record->programs.size(), 1u);
        EXPECT_TRUE(fake.record->programs[0].seek_requested);
        EXPECT_EQ(fake.record->programs[0].seek_frame, c.frame)
            << c.start << " s of " << c.duration << " s at " << c.rate;
        // A seek to the same time lands on the same frame.
        fake.session->seek(c.start);
        // A count of one also shows that the load sent no seek command of its own; its seek
        // travelled inside the program.
        ASSERT_EQ(fake.record->commands.size(), 1u);
        EXPECT_EQ(fake.record->commands[0], TransportCommand::seek(c.frame));
    }
}

TEST(PlaybackSession, TheRequestSetsTheTransportAndTheActivity) {
    struct Case {
        PlayRequest request;
        uint8_t play_request;
        bool active_after;
    };
    // Keep must reach the output as UNCHANGED, not as a start or stop, so that a program can be
    // swapped under a transport that is running or paused.
    const Case cases[] = {
        {PlayRequest::Keep, SourceProgram::UNCHANGED, true},
        {PlayRequest::Paused, SourceProgram::STOP, false},
        {PlayRequest::Playing, SourceProgram::START, true},
    };
    for (const Case& c : cases) {
        FakeSession fake = fake_session();
        fake.activity->active.store(true); // Keep leaves it as it was
        // transport_request_of turns the request into the optional argument that other tests fill
        // directly with std::nullopt or true.
        fake.session->load_program(sequences(2), false, 0.0, 2.0, transport_request_of(c.request));
        EXPECT_EQ(fake.record->programs.at(0).play_request, c.play_request);
        EXPECT_EQ(fake.activity->active.load(), c.active_after);
    }
}

TEST(PlaybackSession, SeekLeavesTheActivityStopClearsItAndRewinds) {
    FakeSession fake = fake_session();
    // Ten seconds make the last seek below clamp to 10 * 48000 = 480000, so the fake's default
    // rate has to be 48000.
    fake.session->load_program(sequences(1), false, 0.0, 10.0, true);
    fake.session->seek(-1.0);
    fake.session->seek(NaN);
    fake.session->seek(1e300);
    EXPECT_TRUE(fake.activity->active.load());
    fake.session->stop();
    EXPECT_FALSE(fake.activity->active.load());
    // The order matters here: stop comes before the rewind to frame 0. The start asked for in
    // load_program is absent from the list because it went out with the program.
    const std::vector<TransportCommand> expected = {
        TransportCommand::seek(0), TransportCommand::seek(0), TransportCommand::seek(480000),
        TransportCommand::stop(), TransportCommand::seek(0)};
    EXPECT_EQ(fake.record->commands, expected);
}

TEST(PlaybackSession, TheClockStopsTheTransportOnlyPastTheEndAndItsTail) {
    FakeSession fake = fake_session();
    fake.session->load_program(sequences(1), false, 0.0, 10.0, true);
    fake.record->playing = true;
    // The clock is worked out from the frame count the fake reports, so a test moves time by
    // setting it: 144000 frames at 48000 are 3.0 s.
    fake.record->frames_played = 48000 * 3;
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{3.0, 10.0, true}));
    // Integer arithmetic keeps the count exact at 508800 frames. The position is held at the
    // duration of 10.0 while the transport goes on, so the sound can ring out; together with the
    // step below this places the tail's end between 0.6 s and 0.7 s past the duration.
    fake.record->frames_played = 48000 * 106 / 10; // 10.6 s: still within the tail
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{10.0, 10.0, true}));
    EXPECT_TRUE(fake.record->commands.empty());
    EXPECT_TRUE(fake.activity->active.load());

    fake.record->frames_played = 48000 * 107 / 10; // 10.7 s: past it
    // Reading the clock has a side effect: this one call sees the end, sends stop and a seek to 0,
    // clears the activity and already returns the rewound state.
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{0.0, 10.0, false}));
    EXPECT_EQ(fake.record->commands,
              (std::vector<TransportCommand>{TransportCommand::stop(), TransportCommand::seek(0)}));
    EXPECT_FALSE(fake.activity->active.load());

    // Paused past the end: the position is the duration and nothing is sent.
    fake.record->commands.clear();
    // With the transport paused, the same kind of overrun must not trigger the end of play, or a
    // paused session would rewind by itself when its clock is read.
    fake.record->playing = false;
    fake.record->frames_played = 48000 * 11;
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{10.0, 10.0, false}));
    EXPECT_TRUE(fake.record->commands.empty());
}

TEST(PlaybackSession, WithoutALengthTheEndOfPlayIsNeverReached) {
    FakeSession fake = fake_session();
    // A NaN duration is stored as 0. Were that taken for a real length, 100 s played would be far
    // past the end and the clock would stop the transport at once.
    fake.session->load_program(sequences(1), false, 0.0, NaN, true);
    fake.record->playing = true;
    fake.record->frames_played = 48000 * 100;
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{0.0, 0.0, true}));
    EXPECT_TRUE(fake.record->commands.empty());
}

TEST(PlaybackSession, DroppingStopsWithoutASeekAndShutsTheOutputDown) {
    FakeSession fake = fake_session();
    fake.session->load_program(sequences(1), false, 0.0, 10.0, true);
    // A weak pointer watches the activity without keeping it alive, so the last check can tell
    // whether anyone still holds it.
    std::weak_ptr<PlaybackActivity> activity = fake.activity;
    fake.activity.reset(); // the wake thread's reference is gone too
    // The record outlives the session, which is why the commands sent during destruction can still
    // be read below.
    fake.session.reset();
    EXPECT_TRUE(fake.record->dropped);
    EXPECT_EQ(fake.record->commands, (std::vector<TransportCommand>{TransportCommand::stop()}));
    EXPECT_TRUE(activity.expired());
}

TEST(PlaybackSessionVoice, ReVoicingReplacesEveryTrackAndTheChainWhileTheOutputRuns) {
    auto engine = live_engine(8, true, true);
    FakeSession fake = fake_session_on(engine);
    // This handle is taken from the engine itself, so the chain's generation is read independently
    // of what the session reports.
    const auto effects = *synth_core::engine::effects::EffectsSession::of(engine);
    const tavrin_engine::domain::PianoBank empty;

    fake.session->set_voice(tavrin_engine::domain::PlaybackVoice::Flute, empty);
    // Nothing was waiting when this first pair was posted, so nothing was displaced and both
    // retired counts stay at zero.
    EXPECT_EQ(fake.session->retired_counts(), (std::pair<std::size_t, std::size_t>{0, 0}));
    render_engine_block(engine); // the audio side takes both at a block boundary
    for (std::size_t track = 0; track < 8; ++track) {
        // The generation moves from 0 to 1 only through the rendered block; set_voice posts the
        // replacement and does not touch the tracks directly.
        EXPECT_EQ(track_generation(engine, track), 1u) << track;
    }
    EXPECT_EQ(effects.current_generation(), 1u);
    EXPECT_TRUE(fake.record->commands.empty()); // the transport is untouched

    // Two re-voicings before the audio side looks: the first pair is displaced and listed,
    // then freed by the next re-voicing.
    fake.session->set_voice(tavrin_engine::domain::PlaybackVoice::Guitar, empty);
    fake.session->set_voice(tavrin_engine::domain::PlaybackVoice::Plucked, empty);
    // Guitar was still waiting when Plucked came, so one track replacement and one chain are held
    // back as retired.
    EXPECT_EQ(fake.session->retired_counts(), (std::pair<std::size_t, std::size_t>{1, 1}));
    render_engine_block(engine);
    for (std::size_t track = 0; track < 8; ++track) {
        // The generation is 2 and not 3 although three voices were asked for: the displaced Guitar
        // pair never reached the engine.
        EXPECT_EQ(track_generation(engine, track), 2u) << track;
    }
    EXPECT_EQ(effects.current_generation(), 2u);
    // The audio side has taken Plucked by now, so posting Synth displaces nothing, and the counts
    // fall to zero as the older pair is freed.
    fake.session->set_voice(tavrin_engine::domain::PlaybackVoice::Synth, empty);
    EXPECT_EQ(fake.session->retired_counts(), (std::pair<std::size_t, std::size_t>{0, 0}));
    render_engine_block(engine);
    EXPECT_EQ(track_generation(engine, 7), 3u);
}

TEST(PlaybackSessionVoice, WithoutAReplacementHandleOnlyTheChainIsReplaced) {
    auto engine = live_engine(8, false, true);
    FakeSession fake = fake_session_on(engine);
    const auto effects = *synth_core::engine::effects::EffectsSession::of(engine);
    fake.session->set_voice(tavrin_engine::domain::PlaybackVoice::SoftPiano,
                            tavrin_engine::domain::PianoBank{});
    render_engine_block(engine);
    // The two replacements are independent: a missing track handle must not hold back the chain,
    // while the tracks keep generation 0.
    EXPECT_EQ(effects.current_generation(), 1u);
    EXPECT_EQ(track_generation(engine, 0), 0u);
}

TEST(PlaybackSessionVoice, ARequestThatCannotBePreparedPostsNothing) {
    // Four tracks: a request for track 4 names a track that does not exist.
    auto engine = live_engine(4, true, false);
    FakeSession fake = fake_session_on(engine);
    fake.session->set_voice(tavrin_engine::domain::PlaybackVoice::Guitar,
                            tavrin_engine::domain::PianoBank{});
    EXPECT_EQ(fake.session->retired_counts(), (std::pair<std::size_t, std::size_t>{0, 0}));
    render_engine_block(engine);
    // Tracks 0 to 3 do exist, yet they stay at generation 0 as well: one track that cannot be
    // prepared cancels the request for all of them.
    for (std::size_t track = 0; track < 4; ++track) {
        EXPECT_EQ(track_generation(engine, track), 0u) << track;
    }
}

TEST(PlaybackSessionVoice, AfterTheEngineHasGoneAPostIsRefusedAndNothingIsListed) {
    // The optional lets the engine be destroyed in mid-test while the session built on it lives
    // on.
    std::optional<synth_core::engine::EngineState> engine(live_engine(8, true, true));
    FakeSession fake = fake_session_on(*engine);
    engine.reset();
    fake.session->set_voice(tavrin_engine::domain::PlaybackVoice::Guitar,
                            tavrin_engine::domain::PianoBank{});
    // A refused post must not be counted as retired, since the audio side never held it and
    // nothing is left to free later.
    EXPECT_EQ(fake.session->retired_counts(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

} // namespace playback_session_test
