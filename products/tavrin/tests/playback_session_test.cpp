// The playback session on a fake output: the program it loads, the transport commands it
// sends, the clock with its end of play, and what dropping it does.
#include "app/playback/session.hpp"

#include "tavrin_app/testing/fake_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace tavrin::app;
using namespace tavrin::app::testing;
using synth_core::engine::TransportCommand;
using synth_core::playback::NormalizedNotes;
using synth_core::playback::SourceProgram;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// `count` sequences; sequence i holds i + 1 notes and ends at frame 1000 * (i + 1).
std::vector<NormalizedNotes> sequences(std::size_t count) {
    std::vector<NormalizedNotes> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i].notes.resize(i + 1);
        out[i].end_frame = 1000 * (i + 1);
    }
    return out;
}

} // namespace

TEST(PlaybackSession, TheTrackTableHoldsEightEntriesFromThePlan) {
    for (const std::size_t count : {std::size_t{3}, std::size_t{10}}) {
        FakeSession fake = fake_session();
        fake.session->load_program(sequences(count), false, 0.0, 2.0, std::nullopt);
        ASSERT_EQ(fake.record->programs.size(), 1u);
        const SourceProgram& program = fake.record->programs[0];
        ASSERT_EQ(program.tracks.size(), PLAYBACK_TRACKS) << count;
        for (std::size_t i = 0; i < PLAYBACK_TRACKS; ++i) {
            EXPECT_EQ(program.tracks[i].track, i);
            const std::size_t notes = i < count ? i + 1 : 0;
            EXPECT_EQ(program.tracks[i].notes.size(), notes) << count << " track " << i;
            EXPECT_EQ(program.tracks[i].end_frame, notes * 1000);
        }
        EXPECT_EQ(program.seek_requested, 0);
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
        EXPECT_EQ(fake.record->programs[0].seek_requested, 1);
        EXPECT_EQ(fake.record->programs[0].seek_frame, c.frame)
            << c.start << " s of " << c.duration << " s at " << c.rate;
        // A seek to the same time lands on the same frame.
        fake.session->seek(c.start);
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
    const Case cases[] = {
        {PlayRequest::Keep, SourceProgram::UNCHANGED, true},
        {PlayRequest::Paused, SourceProgram::STOP, false},
        {PlayRequest::Playing, SourceProgram::START, true},
    };
    for (const Case& c : cases) {
        FakeSession fake = fake_session();
        fake.activity->active.store(true); // Keep leaves it as it was
        fake.session->load_program(sequences(2), false, 0.0, 2.0, transport_request_of(c.request));
        EXPECT_EQ(fake.record->programs.at(0).play_request, c.play_request);
        EXPECT_EQ(fake.activity->active.load(), c.active_after);
    }
}

TEST(PlaybackSession, SeekLeavesTheActivityStopClearsItAndRewinds) {
    FakeSession fake = fake_session();
    fake.session->load_program(sequences(1), false, 0.0, 10.0, true);
    fake.session->seek(-1.0);
    fake.session->seek(NaN);
    fake.session->seek(1e300);
    EXPECT_TRUE(fake.activity->active.load());
    fake.session->stop();
    EXPECT_FALSE(fake.activity->active.load());
    const std::vector<TransportCommand> expected = {
        TransportCommand::seek(0), TransportCommand::seek(0), TransportCommand::seek(480000),
        TransportCommand::stop(), TransportCommand::seek(0)};
    EXPECT_EQ(fake.record->commands, expected);
}

TEST(PlaybackSession, TheClockStopsTheTransportOnlyPastTheEndAndItsTail) {
    FakeSession fake = fake_session();
    fake.session->load_program(sequences(1), false, 0.0, 10.0, true);
    fake.record->playing = true;
    fake.record->frames_played = 48000 * 3;
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{3.0, 10.0, true}));
    fake.record->frames_played = 48000 * 106 / 10; // 10.6 s: still within the tail
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{10.0, 10.0, true}));
    EXPECT_TRUE(fake.record->commands.empty());
    EXPECT_TRUE(fake.activity->active.load());

    fake.record->frames_played = 48000 * 107 / 10; // 10.7 s: past it
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{0.0, 10.0, false}));
    EXPECT_EQ(fake.record->commands,
              (std::vector<TransportCommand>{TransportCommand::stop(), TransportCommand::seek(0)}));
    EXPECT_FALSE(fake.activity->active.load());

    // Paused past the end: the position is the duration and nothing is sent.
    fake.record->commands.clear();
    fake.record->playing = false;
    fake.record->frames_played = 48000 * 11;
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{10.0, 10.0, false}));
    EXPECT_TRUE(fake.record->commands.empty());
}

TEST(PlaybackSession, WithoutALengthTheEndOfPlayIsNeverReached) {
    FakeSession fake = fake_session();
    fake.session->load_program(sequences(1), false, 0.0, NaN, true);
    fake.record->playing = true;
    fake.record->frames_played = 48000 * 100;
    EXPECT_EQ(fake.session->clock(), (PlaybackClock{0.0, 0.0, true}));
    EXPECT_TRUE(fake.record->commands.empty());
}

TEST(PlaybackSession, DroppingStopsWithoutASeekAndShutsTheOutputDown) {
    FakeSession fake = fake_session();
    fake.session->load_program(sequences(1), false, 0.0, 10.0, true);
    std::weak_ptr<PlaybackActivity> activity = fake.activity;
    fake.activity.reset(); // the wake thread's reference is gone too
    fake.session.reset();
    EXPECT_TRUE(fake.record->dropped);
    EXPECT_EQ(fake.record->commands, (std::vector<TransportCommand>{TransportCommand::stop()}));
    EXPECT_TRUE(activity.expired());
}
