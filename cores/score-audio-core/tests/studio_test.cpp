// The studio pass: lifted and softened gains, the gain pattern and band, tails within the
// window and the plan, and lanes in the order they first occur.
#include "score_audio_core/plan/studio.hpp"

#include "score_core/timeline/render_plan.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace studio_test {

using score_audio_core::plan::studio_plan;
using score_core::timeline::PlannedNote;
using score_core::timeline::RenderPlan;

namespace {

struct In {
    uint64_t track;
    uint64_t start;
    uint64_t length;
    float velocity;
    uint8_t key;
    uint8_t voice = 0;
};

struct Out {
    uint64_t start;
    uint64_t length;
    float gain;
    uint8_t key;
};

// The pattern factor of the note at position i of the plan.
constexpr float PATTERN[7] = {0.97f, 0.99f, 1.01f, 1.03f, 0.98f, 1.00f, 1.02f};

} // namespace

TEST(StudioPass, ShapesGainsTailsAndLanes) {
    struct Case {
        const char* name;
        std::vector<In> notes;
        uint64_t plan_frames;
        uint64_t window;
        std::vector<std::vector<Out>> lanes;
    };
    const Case cases[] = {
        {"an empty plan", {}, 48000, 3428, {}},
        {"velocity 0 is lifted to the band's floor",
         {{0, 0, 100, 0.0f, 72}},
         100000,
         0,
         {{{0, 100, 0.18f, 72}}}},
        {"a lifted loud note is held to the band's ceiling",
         {{0, 0, 10, 0.1f, 40},
          {0, 5000, 10, 0.1f, 40},
          {0, 10000, 10, 0.1f, 40},
          {0, 15000, 10, 1.0f, 72}},
         100000,
         0,
         {{{0, 10, 0.18f, 40},
           {5000, 10, 0.18f, 40},
           {10000, 10, 0.18f, 40},
           {15000, 10, 0.96f, 72}}}},
        {"below middle C softened, below 52 more",
         {{0, 0, 10, 0.5f, 59}, {0, 5000, 10, 0.5f, 51}},
         100000,
         0,
         {{{0, 10, 0.88f * 0.5f * PATTERN[0], 59}, {5000, 10, 0.78f * 0.5f * PATTERN[1], 51}}}},
        {"a higher note 480 frames away in another track holds back the lift",
         {{0, 0, 10, 0.5f, 64}, {1, 480, 10, 0.5f, 65}},
         100000,
         0,
         {{{0, 10, 0.88f * 0.5f * PATTERN[0], 64}}, {{480, 10, 1.1f * 0.5f * PATTERN[1], 65}}}},
        {"481 frames away it does not",
         {{0, 0, 10, 0.5f, 64}, {1, 481, 10, 0.5f, 65}},
         100000,
         0,
         {{{0, 10, 1.1f * 0.5f * PATTERN[0], 64}}, {{481, 10, 1.1f * 0.5f * PATTERN[1], 65}}}},
        {"equal keys never hold each other back",
         {{0, 0, 10, 0.5f, 67}, {0, 0, 10, 0.5f, 67, 1}},
         100000,
         0,
         {{{0, 10, 1.1f * 0.5f * PATTERN[0], 67}}, {{0, 10, 1.1f * 0.5f * PATTERN[1], 67}}}},
        {"tails: within the window, up to the plan's end, none past it",
         {{0, 0, 1000, 0.1f, 40},
          {0, 20000, 1000, 0.1f, 40},
          {0, 40000, 1000, 0.1f, 40},
          {0, 60000, 10000, 0.1f, 40}},
         42300,
         3428,
         {{{0, 2700, 0.18f, 40},
           {20000, 2700, 0.18f, 40},
           {40000, 2300, 0.18f, 40},
           {60000, 10000, 0.18f, 40}}}},
        {"a window of 0 keeps every length",
         {{0, 0, 1000, 0.1f, 40}},
         100000,
         0,
         {{{0, 1000, 0.18f, 40}}}},
        {"two tracks on voice byte 1: two lanes, in first-occurrence order",
         {{3, 0, 10, 0.5f, 60, 1}, {1, 10, 10, 0.5f, 48, 1}, {3, 20, 10, 0.5f, 50, 1}},
         100000,
         0,
         {{{0, 10, 1.1f * 0.5f * PATTERN[0], 60}, {20, 10, 0.78f * 0.5f * PATTERN[2], 50}},
          {{10, 10, 0.78f * 0.5f * PATTERN[1], 48}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderPlan plan;
        plan.total_frames = c.plan_frames;
        for (const In& in : c.notes) {
            PlannedNote note;
            note.track_index = in.track;
            note.start_frame = in.start;
            note.length = in.length;
            note.velocity = in.velocity;
            note.key = in.key;
            note.channel = in.voice;
            plan.notes.push_back(note);
        }
        const auto lanes = studio_plan(plan, c.window);
        ASSERT_EQ(lanes.size(), c.lanes.size());
        for (std::size_t l = 0; l < lanes.size(); ++l) {
            ASSERT_EQ(lanes[l].notes.size(), c.lanes[l].size());
            uint64_t end = 0;
            for (std::size_t n = 0; n < c.lanes[l].size(); ++n) {
                const auto& got = lanes[l].notes[n];
                const Out& want = c.lanes[l][n];
                EXPECT_EQ(got.frame, want.start) << l << "/" << n;
                EXPECT_EQ(got.length, want.length) << l << "/" << n;
                EXPECT_NEAR(got.velocity, want.gain, 1e-6f) << l << "/" << n;
                EXPECT_EQ(got.key, want.key) << l << "/" << n;
                EXPECT_EQ(got.cents, 0.0f);
                end = std::max(end, want.start + want.length);
            }
            EXPECT_EQ(lanes[l].end_frame, end);
        }
    }
}

// The lift follows a higher note starting within 480 frames on either side, wherever the
// notes lie in the plan: checked against the direct comparison of every pair over dense
// chords (many notes at one instant, keys repeated) and starts just inside and outside reach.
TEST(StudioPass, HigherNeighbourMatchesEveryPairCompared) {
    RenderPlan plan;
    plan.total_frames = 1'000'000;
    uint64_t seed = 12345;
    const auto next = [&seed](uint64_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % below;
    };
    uint64_t start = 0;
    for (uint64_t i = 0; i < 600; ++i) {
        // Runs of notes at one start, and steps of 0..=960 frames between runs.
        if (next(4) == 0) {
            start += next(961);
        }
        PlannedNote note;
        note.track_index = i; // one lane a note, lanes in plan order
        note.start_frame = start;
        note.length = 10;
        note.velocity = 0.5f;
        note.key = static_cast<uint8_t>(60 + next(6));
        plan.notes.push_back(note);
    }
    const auto lanes = studio_plan(plan, 0);
    ASSERT_EQ(lanes.size(), plan.notes.size());
    for (std::size_t i = 0; i < plan.notes.size(); ++i) {
        bool higher = false;
        for (const PlannedNote& other : plan.notes) {
            const uint64_t a = other.start_frame;
            const uint64_t b = plan.notes[i].start_frame;
            higher = higher || ((a > b ? a - b : b - a) <= 480 && other.key > plan.notes[i].key);
        }
        ASSERT_EQ(lanes[i].notes.size(), 1u);
        const float want = (higher ? 0.88f : 1.1f) * 0.5f * PATTERN[i % 7];
        EXPECT_NEAR(lanes[i].notes[0].velocity, want, 1e-6f) << i;
    }
}

// One chord of 100,000 middle Cs with a single D among them: the D alone keeps its lift, and
// the pass ends promptly (it once compared every pair of notes at one instant).
TEST(StudioPass, LargeChordTakesOnePass) {
    RenderPlan plan;
    plan.total_frames = 48000;
    for (uint64_t i = 0; i < 100'000; ++i) {
        PlannedNote note;
        note.track_index = 0;
        note.channel = static_cast<uint8_t>(i == 50'000 ? 1 : 0);
        note.start_frame = 0;
        note.length = 1000;
        note.velocity = 0.5f;
        note.key = static_cast<uint8_t>(i == 50'000 ? 62 : 60);
        plan.notes.push_back(note);
    }
    const auto lanes = studio_plan(plan, 0);
    ASSERT_EQ(lanes.size(), 2u);
    ASSERT_FALSE(lanes[1].notes.empty());
    EXPECT_NEAR(lanes[1].notes[0].velocity, 1.1f * 0.5f * PATTERN[50'000 % 7], 1e-6f);
    ASSERT_FALSE(lanes[0].notes.empty());
    EXPECT_LT(lanes[0].notes[0].velocity, 1.0f * 0.5f);
}

} // namespace studio_test
