// Offline rendering of a score: rates, empty plans, the length of the audio with and without
// a tail, the engine set-up, voice counts and an engine that refuses the chain.
#include "score_audio_core/plan/mix_chain.hpp"
#include "score_audio_core/plan/offline.hpp"
#include "score_audio_core/plan/studio.hpp"

#include "score_core/timeline/render_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace offline_test {

using namespace score_audio_core::plan;
using score_core::timeline::TimedNote;
using score_core::timeline::Timeline;
using synth_core::instrument::InstrumentSpec;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The piano without a bank, as the "Piano" voice builds it.
InstrumentSpec piano() {
    return InstrumentSpec{
        synth_core::instrument::spec::Piano{{},
                                            synth_core::instruments::piano::PRESET_VOICES,
                                            synth_core::instruments::piano::PIANO_PRESET}};
}

TimedNote timed(uint64_t start, uint64_t end, uint8_t key, uint8_t velocity = 90) {
    TimedNote note;
    note.start_tick = start;
    note.end_tick = end;
    note.key = key;
    note.velocity = velocity;
    return note;
}

// 480 ticks a quarter at 120 bpm: 960 ticks a second. `lanes[t][v]` are the notes of voice
// v of track t.
Timeline timeline_of(std::vector<std::vector<std::vector<TimedNote>>> tracks, uint64_t end_tick) {
    Timeline timeline;
    timeline.ticks_per_quarter = 480;
    timeline.end_tick = end_tick;
    for (auto& lanes : tracks) {
        score_core::timeline::TimelineTrack track;
        uint8_t channel = 0;
        for (auto& notes : lanes) {
            track.lanes.push_back({std::move(notes), channel++, 1});
        }
        timeline.tracks.push_back(std::move(track));
    }
    return timeline;
}

// Ten seconds: a chord held for eight, on one voice of one track.
Timeline ten_seconds() {
    return timeline_of({{{timed(0, 7680, 60), timed(0, 7680, 64), timed(960, 7680, 67)}}}, 9600);
}

std::expected<RenderedScore, RenderError>
render(const Timeline& timeline, const RenderSettings& settings,
       const fx_core::graph::EffectBusesDocument* chain = nullptr) {
    return render_score_offline(timeline, piano(), settings, chain);
}

} // namespace

TEST(OfflineScoreRender, RatesAndEmptyScoresAreRefused) {
    const Timeline short_note = timeline_of({{{timed(0, 96, 69)}}}, 96);
    for (uint32_t rate : {7999u, 384001u, 0u}) {
        RenderSettings settings;
        settings.sample_rate = rate;
        const auto refused = render(short_note, settings);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(),
                  "this sample rate is not supported for audio delivery");
    }
    for (uint32_t rate : {8000u, 384000u}) {
        RenderSettings settings;
        settings.sample_rate = rate;
        settings.tail_seconds = 0.0f;
        const auto rendered = render(short_note, settings);
        ASSERT_TRUE(rendered.has_value()) << rate;
        EXPECT_EQ(rendered->audio.sample_rate, rate);
        EXPECT_EQ(rendered->audio.samples.size(), 2u * rate / 10); // 96 ticks: 0.1 s
    }
    const auto silent = render(timeline_of({{{}}}, 9600), {});
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().message(), "there is nothing to play yet");
}

TEST(OfflineScoreRender, TheAudioCoversThePlanAndItsTail) {
    const Timeline timeline = ten_seconds();
    struct Case {
        const char* name;
        uint32_t rate;
        float tail;
        uint64_t frames;
    };
    const Case cases[] = {
        {"the default tail of 1.5 s", 48000, 1.5f, 552000},
        {"a NaN tail: exactly the plan", 48000, NaN, 480000},
        {"a negative tail: exactly the plan", 48000, -2.0f, 480000},
        {"an infinite tail stays within 600 s", 8000, INF, 80000 + 600 * 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderSettings settings;
        settings.sample_rate = c.rate;
        settings.tail_seconds = c.tail;
        const auto rendered = render(timeline, settings);
        ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
        const auto& samples = rendered->audio.samples;
        ASSERT_EQ(samples.size(), 2 * c.frames);
        EXPECT_FALSE(rendered->audio.planar);
        // It sounds, and ends in the zeros of the padding.
        float loudest = 0.0f;
        for (float x : samples) {
            ASSERT_TRUE(std::isfinite(x));
            loudest = std::max(loudest, std::abs(x));
        }
        EXPECT_GT(loudest, 0.05f);
        EXPECT_EQ(samples.back(), 0.0f);
        EXPECT_EQ(rendered->note_count, 3u);
        EXPECT_EQ(rendered->voice_count, 1u);
    }
    EXPECT_EQ(render_tail_seconds(INF), 600.0f);
    EXPECT_EQ(render_tail_seconds(-INF), 0.0f);
    EXPECT_EQ(render_tail_seconds(2.5f), 2.5f);
}

TEST(OfflineScoreRender, TheSongIsHeldInOneBufferReservedOnce) {
    // The chord ends two seconds before the plan does: the render stops early and the
    // padding brings the audio to the plan and its tail. The buffer is reserved for that
    // length before the first block, so it never grows past it or moves.
    const Timeline timeline = ten_seconds();
    const auto chain = build_mix_chain(0);
    for (const fx_core::graph::EffectBusesDocument* mix :
         {static_cast<const fx_core::graph::EffectBusesDocument*>(nullptr), &chain}) {
        SCOPED_TRACE(mix != nullptr ? "through the studio chain" : "plain");
        const auto rendered = render(timeline, RenderSettings{}, mix);
        ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
        const auto& samples = rendered->audio.samples;
        ASSERT_EQ(samples.size(), 2u * 552000u);
        EXPECT_EQ(samples.capacity(), samples.size());
    }
}

TEST(OfflineScoreRender, TheEngineSetUp) {
    const Timeline timeline = timeline_of(
        {{{timed(0, 480, 60), timed(960, 1440, 72)}, {timed(0, 480, 48)}}, {{timed(480, 960, 55)}}},
        1920);
    const auto plan = score_core::timeline::build_render_plan(timeline, 0, 48000, 1.0f);
    // Budgets and gains are bounded.
    struct Budget {
        uint64_t budget;
        uint64_t voices;
        float gain;
        float applied;
    };
    for (const Budget& b : {Budget{0, 128, INF, 1.0f}, Budget{5, 8, NaN, 1.0f},
                            Budget{5000, 1024, 7.0f, 4.0f}, Budget{64, 64, 0.5f, 0.5f}}) {
        RenderSettings settings;
        settings.voice_budget = b.budget;
        settings.master_gain = b.gain;
        const auto setup = score_engine_setup(plan, piano(), settings, false);
        EXPECT_EQ(setup.voice_limit, b.voices);
        EXPECT_EQ(setup.master_gain, b.applied);
    }
    // Without a chain every lane plays its planned velocities; with one, the studio lanes.
    const auto plain = score_engine_setup(plan, piano(), {}, false);
    ASSERT_EQ(plain.tracks.size(), 3u);
    // Lanes in the order they first occur: key 48 (voice 1) sorts before key 60 at frame 0.
    EXPECT_EQ(plain.tracks[0].notes.size(), 1u);
    EXPECT_EQ(plain.tracks[0].notes[0].key, 48);
    ASSERT_EQ(plain.tracks[1].notes.size(), 2u);
    EXPECT_EQ(plain.tracks[1].notes[0].velocity, 90.0f / 127.0f);
    EXPECT_EQ(plain.tracks[1].notes[0].length, 24000u);
    EXPECT_EQ(plain.tracks[1].notes[1].frame, 48000u);
    EXPECT_EQ(plain.tracks[2].notes[0].key, 55);
    const auto studio = score_engine_setup(plan, piano(), {}, true);
    const auto lanes = studio_plan(plan, 48000 / 14);
    ASSERT_EQ(studio.tracks.size(), lanes.size());
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        EXPECT_EQ(studio.tracks[i].notes, lanes[i].notes);
        EXPECT_EQ(studio.tracks[i].end_frame, lanes[i].end_frame);
        EXPECT_EQ(studio.tracks[i].gain, 1.0f);
        EXPECT_EQ(studio.tracks[i].instrument.tag(), 0u);
    }
    EXPECT_NE(studio.tracks[0].notes, plain.tracks[0].notes);
}

TEST(OfflineScoreRender, VoiceCountsAndFacts) {
    RenderSettings settings;
    settings.sample_rate = 8000;
    settings.tail_seconds = 0.1f;
    settings.speed = 2.0f;
    const auto one =
        render(timeline_of({{{timed(0, 240, 60), timed(240, 480, 62)}}}, 480), settings);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->voice_count, 1u);
    EXPECT_EQ(one->speed, 2.0f);
    EXPECT_EQ(one->note_count, 2u);
    const auto four = render(timeline_of({{{timed(0, 240, 60)}, {timed(0, 240, 48)}},
                                          {{timed(0, 240, 64)}, {timed(240, 480, 52)}}},
                                         480),
                             settings);
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(four->voice_count, 4u);
    // The start tick is the plan's, clamped to the score's end.
    settings.start_tick = 240;
    const auto later =
        render(timeline_of({{{timed(0, 240, 60), timed(240, 480, 62)}}}, 480), settings);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->start_tick, 240u);
    EXPECT_EQ(later->note_count, 1u);
}

TEST(OfflineScoreRender, ThroughEachStudioChainOrARefusedOne) {
    const Timeline timeline = timeline_of({{{timed(0, 480, 60), timed(0, 480, 67)}}}, 960);
    RenderSettings settings;
    settings.sample_rate = 8000;
    for (uint8_t profile = 0; profile < 4; ++profile) {
        const auto chain = build_mix_chain(profile);
        const auto rendered = render(timeline, settings, &chain);
        ASSERT_TRUE(rendered.has_value()) << int{profile} << rendered.error().message();
        EXPECT_GE(rendered->audio.samples.size(), 2u * (8000 + 12000));
    }
    fx_core::graph::EffectBusesDocument broken = build_mix_chain(0);
    broken.buses[0].graph.output = 42; // no such node
    const auto refused = render(timeline, settings, &broken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().tag(), 2u);
    EXPECT_TRUE(
        refused.error().message().starts_with("the score could not be rendered: invalid input: "))
        << refused.error().message();
}

// The render's memory grows with its lanes, so a score of more part voices than one render
// takes is refused before anything is set up; at the bound it renders, one voice each.
TEST(OfflineScoreRender, MoreLanesThanTheBoundAreRefused) {
    for (const uint64_t parts : {MAX_RENDER_LANES, MAX_RENDER_LANES + 1, uint64_t{20'000}}) {
        std::vector<std::vector<std::vector<TimedNote>>> tracks(parts);
        for (auto& track : tracks) {
            track.push_back({timed(0, 96, 60)});
        }
        RenderSettings settings;
        settings.sample_rate = 8000;
        settings.tail_seconds = 0.0f;
        const auto rendered = render(timeline_of(std::move(tracks), 96), settings);
        if (parts <= MAX_RENDER_LANES) {
            ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
            EXPECT_EQ(rendered->voice_count, parts);
            continue;
        }
        ASSERT_FALSE(rendered.has_value()) << parts;
        EXPECT_EQ(rendered.error(), (RenderError{RenderError::TooManyLanes{parts}}));
        EXPECT_EQ(rendered.error().message(),
                  "this score is too large to render as one audio file: it has " +
                      std::to_string(parts) + " voices in its parts, at most 256 are rendered");
    }
}

} // namespace offline_test
