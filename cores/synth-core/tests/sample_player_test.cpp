/*
 * Checks the sample player frame by frame, largely on ramp samples, where the value heard tells
 * which position was read. A render reports the cursor before moving it, so a list of expected
 * positions opens with the start position. The player remembers the gate and trigger of the
 * previous render and starts on their rising edges, which makes the order of calls within a test
 * part of what it checks. Noise samples then serve for bit-exact playback and allocation counts,
 * and a harmonic tone swept through several rates is written to a folder for a Python script to
 * judge.
 */
#include "sample_test_support.hpp"
#include "signal_test_support.hpp"

#include "synth_core/signal/sample/playback/player.hpp"
#include "synth_core/signal/sample/prepared/read/sinc_table.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sample_player_test {

using namespace synth_core::sample;
using namespace sample_test_support;

namespace {

// Fed in as a region bound, note start, overlap curve, displacement, output rate and playback
// rate: each has a defined fallback, so a NaN must not reach the cursor.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double PI = 3.141592653589793;

// A ramp sample (frame k holds k, -k) at `rate`, read by the real reader: whole positions at
// rates up to 1 read their frames exactly.
PlanHandle<PreparedSample> ramp_sample(std::size_t frames, uint32_t rate) {
    // The empty level list leaves the base frames as the one source of every read, so a ramp value
    // maps straight back to a position.
    auto [left, right] = ramp(frames);
    return share(PreparedSample::create(base_data(std::move(left), std::move(right), rate),
                                        SampleEdge::Clamp, {}));
}

// A player of a ramp sample at the sample's own rate.
struct RampPlayer {
    // Output rate and sample rate are the same number here, so a rate of 1 moves the cursor by
    // exactly one frame and the expected cursors need no scaling.
    SamplePlayer player;

    explicit RampPlayer(std::size_t frames, uint32_t rate = 48000)
        : player(SamplePlayer::create(ramp_sample(frames, rate), static_cast<float>(rate))) {}
};

// Start and end are fractions of the whole sample, not frames: 0.1 to 0.2 of 1000 frames is [100,
// 200). The end is exclusive.
SamplePlayerParameters region(float start, float end, uint8_t mode) {
    SamplePlayerParameters p;
    p.region_start = start;
    p.region_end = end;
    p.loop_mode = mode;
    return p;
}

// The cursors of `count` frames at `rate`, the first with a rising trigger.
std::vector<double> positions(SamplePlayer& player, const SamplePlayerParameters& parameters,
                              double rate, std::size_t count) {
    // The trigger is high for the first frame and low afterwards. A later render with the trigger
    // low therefore carries on from where this run stopped, which the region change test relies
    // on.
    std::vector<double> out;
    for (std::size_t k = 0; k < count; ++k) {
        out.push_back(player.render(parameters, rate, 0.0f, false, k == 0).position);
    }
    return out;
}

TEST(SampleRegion, FractionsSelectFrames) {
    struct Case {
        uint64_t frames;
        float start;
        float end;
        SampleRegion region;
    };
    // A region keeps at least one frame and stays inside the sample. With 1000 frames, an end
    // before the start (0.3, 0.1) gives [300, 301), and a start of 1.0 is pulled back to 999.
    // Out-of-range fractions are clamped, a NaN start counts as 0 and a NaN end as 1.
    const Case cases[] = {
        {1000, 0.5f, 0.5f, {500, 501}},  {1000, 0.0f, 1.0f, {0, 1000}},
        {1000, NaNf, NaNf, {0, 1000}},   {1000, -3.0f, 7.0f, {0, 1000}},
        {1000, 0.3f, 0.1f, {300, 301}},  {1000, 1.0f, 1.0f, {999, 1000}},
        {1000, 0.25f, 0.5f, {250, 500}}, {1, 0.7f, 0.2f, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sample_region(c.frames, c.start, c.end), c.region) << c.start << " " << c.end;
    }
    // Zero frames cannot satisfy the one-frame minimum, so this is a precondition that aborts, not
    // a value that gets clamped.
    EXPECT_DEATH((void)sample_region(0, 0.0f, 1.0f), "prepared sample has frames");
}

TEST(SamplePlayer, StartsWhereTheNoteStartAndDirectionSay) {
    struct Case {
        float note_start;
        double rate;
        double cursor;
    };
    // The note start is a fraction of the distance between first and last frame, 999 here,
    // measured from the end where playback begins. So 0.25 starts at 0.25 * 999 = 249.75 forwards
    // and at 999 - 249.75 = 749.25 backwards. NaN counts as 0, and 5 is held at 1.
    for (const Case c :
         {Case{0.0f, 1.0, 0.0}, Case{0.0f, -1.0, 999.0}, Case{0.25f, -1.0, 749.25},
          Case{0.25f, 1.0, 249.75}, Case{NaNf, -1.0, 999.0}, Case{5.0f, 1.0, 999.0}}) {
        RampPlayer ramp(1000);
        SamplePlayerParameters p;
        p.note_start = c.note_start;
        EXPECT_EQ(ramp.player.render(p, c.rate, 0.0f, false, true).position, c.cursor)
            << c.note_start << " " << c.rate;
    }
    // Region 0.5..0.5: the one frame 500.
    RampPlayer ramp(1000);
    // With a single frame the distance from first to last is 0, so any note start lands on frame
    // 500.
    const SamplePlayerFrame frame =
        ramp.player.render(region(0.5f, 0.5f, 0), 1.0, 0.0f, false, true);
    EXPECT_EQ(ramp.player.region(), (SampleRegion{500, 501}));
    EXPECT_EQ(frame, (SamplePlayerFrame{500.0, 500.0f, -500.0f, false}));
}

TEST(SamplePlayer, OneShotPlaysOnceThenEndsSilent) {
    RampPlayer ramp(1000);
    const SamplePlayerParameters p = region(0.0f, 0.004f, 0); // [0, 4)
    std::vector<SamplePlayerFrame> frames;
    for (int k = 0; k < 6; ++k) {
        frames.push_back(ramp.player.render(p, 1.0, 0.0f, false, k == 0));
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(frames[k], (SamplePlayerFrame{double(k), float(k), -float(k), false})) << k;
    }
    // Cursor 4 is the first one outside [0, 4): it is reported with silence and the ended flag,
    // and further renders leave it there.
    EXPECT_EQ(frames[4], (SamplePlayerFrame{4.0, 0.0f, 0.0f, true}));
    EXPECT_EQ(frames[5], (SamplePlayerFrame{4.0, 0.0f, 0.0f, true}));
    // Ended is not the same as never started: the player stops playing but stays active until it
    // is cleared.
    EXPECT_FALSE(ramp.player.playing());
    EXPECT_TRUE(ramp.player.active());
    // Backwards out of the region's start ends too.
    RampPlayer backwards(1000);
    // A negative rate starts on the last frame, 3, and ends at the first cursor below the region's
    // start, which is reported as -1.
    EXPECT_EQ(positions(backwards.player, p, -1.0, 5), (std::vector<double>{3, 2, 1, 0, -1}));
    EXPECT_TRUE(backwards.player.ended());
}

TEST(SamplePlayer, LoopsVisitTheirFrames) {
    struct Case {
        float end; // frames of a 1024-frame sample
        uint8_t mode;
        double rate;
        std::vector<double> cursors;
    };
    // Ping pong reflects at the first and last frame without repeating either, so [0, 5) has a
    // period of 8: at rate 1.5, 3 + 1.5 = 4.5 turns back to 3.5. A forward loop wraps by its
    // length: in [0, 4) at rate 3, 3 + 3 = 6 becomes 2. Mode 7 shows that modes above 2 act as
    // ping pong.
    const Case cases[] = {
        // Ping pong over [0, 5).
        {5, 2, 1.0, {0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2}},
        {5, 7, 1.0, {0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2}},
        {5, 2, 1.5, {0, 1.5, 3, 3.5, 2, 0.5, 1, 2.5, 4, 2.5}},
        {5, 2, -1.0, {4, 3, 2, 1, 0, 1, 2, 3, 4, 3}},
        // Forward over [0, 4) without overlap: end jumps back to start.
        {4, 1, 1.0, {0, 1, 2, 3, 0, 1, 2, 3, 0}},
        {4, 1, 3.0, {0, 3, 2, 1, 0, 3}},
        {4, 1, -1.0, {3, 2, 1, 0, 3, 2, 1, 0, 3}},
        {4, 1, -3.0, {3, 0, 1, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        RampPlayer ramp(1024);
        // Dividing by 1024 gives exact binary fractions, so region ends land on whole frames and
        // cursors can be compared for equality.
        EXPECT_EQ(
            positions(ramp.player, region(0.0f, c.end / 1024.0f, c.mode), c.rate, c.cursors.size()),
            c.cursors)
            << "mode " << int(c.mode) << " rate " << c.rate;
    }
    // A one-frame region stays on its frame in every looping mode.
    for (const uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
        // The ping pong period, twice the distance between first and last frame, is 0 here, so the
        // wrap must cope without dividing by it.
        RampPlayer ramp(1000);
        EXPECT_EQ(positions(ramp.player, region(0.5f, 0.5f, mode), 1.0, 4),
                  (std::vector<double>(4, 500.0)));
    }
}

// Forward loop over [0, 100) of a ramp at 8 kHz, cross-fading its last 10 frames into the
// first 10 (overlap 1.25 ms).
TEST(SamplePlayer, ForwardLoopCrossFadesItsOverlap) {
    // Curve 0 fades linearly, 1 follows a raised cosine and 0.5 is an even mix of both. NaN is
    // expected to behave as 1.
    for (const float curve : {0.0f, 1.0f, 0.5f, NaNf}) {
        for (const double rate : {1.0, -1.0}) {
            RampPlayer ramp(1000, 8000);
            SamplePlayerParameters p = region(0.0f, 0.1f, 1);
            p.overlap = 1.25f;
            p.overlap_curve = curve;
            const double c = std::isnan(curve) ? 1.0 : curve;
            for (int k = 0; k < 200; ++k) {
                const SamplePlayerFrame frame = ramp.player.render(p, rate, 0.0f, false, k == 0);
                const double x = frame.position;
                double a = x;
                double b = x;
                double t = -1.0;
                // Forwards, the last 10 frames fade towards the first 10. At x = 95 the partner is
                // frame 5 and t = 0.5, so the output is 0.5 * 95 + 0.5 * 5 = 50.
                if (rate > 0.0 && x >= 90.0) {
                    b = x - 90.0;
                    t = (x - 90.0) / 10.0;
                } else if (rate < 0.0 && x < 10.0) {
                    // Backwards the roles swap: the first 10 frames fade towards the last 10. At x
                    // = 0 the partner is frame 90 and t = 1, so the jump to 89 that follows is
                    // continuous.
                    b = 90.0 + x;
                    t = (10.0 - x) / 10.0;
                }
                if (t >= 0.0) {
                    // The two weights add up to 1 whatever the curve, so identical material on
                    // both sides keeps its level through the fade.
                    const double g = c * (0.5 - 0.5 * std::cos(PI * t)) + (1.0 - c) * t;
                    a = (1.0 - g) * a + g * b;
                }
                ASSERT_EQ(frame.left, static_cast<float>(a)) << "frame " << k << " at " << x;
                // The loop continues where the partner read had arrived: start + 10 forwards,
                // end - 10 backwards; the region's first 10 frames (last, backwards) are only
                // heard through the cross-fade.
                if (rate > 0.0) {
                    // The first 10 renders are exempt because the note itself starts at the
                    // region's edge; the loop is 90 frames long from then on.
                    ASSERT_TRUE(k < 10 || x >= 10.0) << x;
                } else {
                    ASSERT_TRUE(k < 10 || x < 90.0) << x;
                }
            }
        }
    }
    // An overlap beyond half the region is half the region: [0, 8) continues at 4.
    RampPlayer ramp(1000, 8000);
    SamplePlayerParameters p = region(0.0f, 0.008f, 1);
    p.overlap = 1000.0f;
    EXPECT_EQ(positions(ramp.player, p, 1.0, 13),
              (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4}));
}

TEST(SamplePlayer, FreezeHoldsTheCursorWhileDisplacementScans) {
    RampPlayer ramp(1000);
    // The note starts at 100 + 0.5 * 99 = 149.5, and the render that starts it moves the cursor on
    // to 150.5, where freeze then catches it.
    SamplePlayerParameters p = region(0.1f, 0.2f, 1); // [100, 200), span 99
    p.note_start = 0.5f;
    (void)ramp.player.render(p, 1.0, 0.0f, false, true);
    p.freeze = true;
    for (const float displacement : {0.0f, 0.5f, -0.5f, 1.0f / 99.0f, 10.0f, NaNf}) {
        const SamplePlayerFrame frame = ramp.player.render(p, 1.0, displacement, false, false);
        // Displacement is counted in spans of 99 frames and held at 4, so 10 reads 396 frames
        // ahead, at 546.5. That lies outside the region: displacement moves the read, not the
        // cursor, and is not folded back into the loop.
        const double d = std::isnan(displacement) ? 0.0 : std::fmin(displacement, 4.0) * 99.0;
        EXPECT_EQ(frame.position, 150.5) << displacement;
        // Compared with a tolerance because 150.5 lies between two frames and its value is
        // interpolated.
        EXPECT_NEAR(frame.left, 150.5 + d, 1e-3) << displacement;
    }
    p.freeze = false;
    // Frozen renders did not advance, so the first one after release still reports 150.5 and
    // movement shows one frame later.
    EXPECT_EQ(ramp.player.render(p, 1.0, 0.0f, false, false).position, 150.5);
    EXPECT_EQ(ramp.player.render(p, 1.0, 0.0f, false, false).position, 151.5);
}

TEST(SamplePlayer, GatesTriggersAndNoteStartsDecideRestarts) {
    RampPlayer ramp(1000);
    SamplePlayerParameters p = region(0.0f, 1.0f, 1);
    p.note_start = 0.25f; // starts at 249.75
    // Each call is one frame and leaves its gate and trigger behind as the previous state, so
    // inserting or reordering steps changes the later expectations.
    auto step = [&](bool gate, bool trigger) {
        return ramp.player.render(p, 1.0, 0.0f, gate, trigger).position;
    };
    EXPECT_EQ(step(false, false), 0.0); // not active
    EXPECT_FALSE(ramp.player.active());
    EXPECT_EQ(step(true, false), 249.75); // rising gate starts
    EXPECT_EQ(step(true, false), 250.75);
    EXPECT_EQ(step(true, false), 251.75); // held gate: no restart
    EXPECT_EQ(step(true, true), 249.75);  // rising trigger with the gate high
    EXPECT_EQ(step(true, true), 250.75);  // held trigger
    // A falling gate neither stops nor restarts the player; it just arms the next rising edge.
    EXPECT_EQ(step(false, false), 251.75);
    EXPECT_EQ(step(false, true), 249.75); // rising trigger with the gate low
    EXPECT_EQ(step(false, false), 250.75);
    EXPECT_EQ(step(true, false), 249.75); // a new note
    p.restart_on_note = false;
    EXPECT_EQ(step(false, false), 250.75);
    EXPECT_EQ(step(true, false), 251.75); // a new note without restart continues
    EXPECT_EQ(step(false, true), 249.75); // triggers still restart
    // The note-start flag acts as a rising gate, whatever the gate.
    p.restart_on_note = true;
    ramp.player.request_note_start();
    EXPECT_EQ(step(true, false), 249.75);
    // The request is used up by one render, and it does not leave a second rising edge behind for
    // the gate that came with it.
    EXPECT_EQ(step(true, false), 250.75); // its gate counts as held
    ramp.player.request_note_start();
    EXPECT_EQ(step(false, false), 249.75);
    p.restart_on_note = false;
    ramp.player.request_note_start();
    // A requested note start obeys restart_on_note like a gate does, so a player already running
    // carries on.
    EXPECT_EQ(step(false, false), 250.75);
    // A fresh player starts on a note even without restart-on-note.
    RampPlayer fresh(1000);
    fresh.player.request_note_start();
    EXPECT_EQ(fresh.player.render(p, 1.0, 0.0f, false, false).position, 249.75);
}

TEST(SamplePlayer, RegionChangesClampTheCursor) {
    // Ping pong over [0, 10), the cursor at 3 on its way back; in [2, 8) it keeps going down
    // to 2 and turns there.
    RampPlayer ramp(1024);
    (void)positions(ramp.player, region(0.0f, 10 / 1024.0f, 2), 1.0, 15);
    // The cursor 3 is already inside the new region, so neither its place nor its downward
    // direction may change.
    const SamplePlayerParameters narrow = region(2 / 1024.0f, 8 / 1024.0f, 2);
    std::vector<double> seen;
    for (int k = 0; k < 4; ++k) {
        seen.push_back(ramp.player.render(narrow, 1.0, 0.0f, false, false).position);
    }
    EXPECT_EQ(seen, (std::vector<double>{3, 2, 3, 4}));
    EXPECT_EQ(ramp.player.region(), (SampleRegion{2, 8}));
    // Forward at 8 in [0, 10), then [0, 5): held at its last frame, then round to the start.
    RampPlayer forward(1024);
    (void)positions(forward.player, region(0.0f, 10 / 1024.0f, 1), 1.0, 8);
    const SamplePlayerParameters shorter = region(0.0f, 5 / 1024.0f, 1);
    EXPECT_EQ(forward.player.render(shorter, 1.0, 0.0f, false, false).position, 4.0);
    EXPECT_EQ(forward.player.render(shorter, 1.0, 0.0f, false, false).position, 0.0);
}

TEST(SamplePlayer, ClearThenTriggerIsAFreshPlayer) {
    RampPlayer used(1000);
    RampPlayer fresh(1000);
    SamplePlayerParameters p = region(0.2f, 0.6f, 2);
    p.note_start = 0.3f;
    for (int k = 0; k < 50; ++k) {
        (void)used.player.render(p, 1.7, 0.1f, true, k % 7 == 0);
    }
    // Leaves a note start pending on purpose: if clear kept it, the used player would start at k =
    // 0 while the fresh one waits for the trigger at k = 3.
    used.player.request_note_start();
    used.player.clear();
    EXPECT_FALSE(used.player.active());
    EXPECT_EQ(used.player.cursor(), 0.0);
    EXPECT_EQ(used.player.region(), (SampleRegion{0, 1000}));
    p.loop_mode = 1;
    for (int k = 0; k < 30; ++k) {
        const bool trigger = k == 3;
        // Compares whole frames, so position, both channels and the ended flag must agree,
        // including the silent frames before the trigger.
        EXPECT_EQ(used.player.render(p, 1.3, 0.0f, false, trigger),
                  fresh.player.render(p, 1.3, 0.0f, false, trigger))
            << k;
    }
}

TEST(SamplePlayer, RatesAreScaledAndSanitised) {
    // A 24 kHz sample at 48 kHz output moves half a frame per output frame.
    SamplePlayer player = SamplePlayer::create(ramp_sample(1000, 24000), 48000.0f);
    EXPECT_EQ(player.rate_scale(), 0.5);
    EXPECT_EQ(positions(player, region(0.0f, 1.0f, 0), 1.0, 3), (std::vector<double>{0, 0.5, 1}));
    struct Case {
        float output_rate;
        double scale;
    };
    // A NaN output rate falls back to 48000, and others are held between 8000 and 1536000: 1000
    // becomes 8000, giving 24000 / 8000 = 3.
    for (const Case c : {Case{NaNf, 0.5}, Case{1000.0f, 3.0}, Case{1e9f, 24000.0 / 1536000.0}}) {
        EXPECT_EQ(SamplePlayer::create(ramp_sample(10, 24000), c.output_rate).rate_scale(), c.scale)
            << c.output_rate;
    }
    // A non-finite rate stands still; huge rates are held at 1e6 frames per frame (ping pong
    // over [0, 1000): travel 1e6 mod 1998 = 1000, cursor 998).
    RampPlayer still(1000);
    const SamplePlayerParameters loop = region(0.0f, 1.0f, 2);
    EXPECT_EQ(positions(still.player, loop, std::numeric_limits<double>::quiet_NaN(), 3),
              (std::vector<double>{0, 0, 0}));
    RampPlayer fast(1000);
    EXPECT_EQ(positions(fast.player, loop, 1e300, 2), (std::vector<double>{0, 998}));
}

TEST(SamplePlayer, OneShotAtItsOwnRateReturnsTheSampleBitForBit) {
    auto [left, right] = noise(5000, 3);
    // The level is filled with a constant 9, so a read that mixed in any of it at rate 1 would
    // break the equality with the base.
    SamplePlayer player =
        SamplePlayer::create(share(PreparedSample::create(base_data(left, right), SampleEdge::Clamp,
                                                          {{std::vector<float>(2500, 9.0f),
                                                            std::vector<float>(2500, 9.0f), 2.0}})),
                             48000.0f);
    for (std::size_t k = 0; k < 5000; ++k) {
        const SamplePlayerFrame frame = player.render({}, 1.0, 0.0f, false, k == 0);
        ASSERT_EQ(frame.left, left[k]) << k;
        ASSERT_EQ(frame.right, right[k]) << k;
    }
    EXPECT_TRUE(player.render({}, 1.0, 0.0f, false, false).ended);
}

TEST(SamplePlayer, ReadsAndRenderAllocateNothing) {
    auto [left, right] = noise(3000, 11);
    // These levels are just cut from the noise, not filtered; their lengths and factors suffice to
    // send reads through the level code.
    std::vector<SampleLevel> levels{{std::vector<float>(left.begin(), left.begin() + 1500),
                                     std::vector<float>(right.begin(), right.begin() + 1500), 2.0},
                                    {std::vector<float>(left.begin(), left.begin() + 750),
                                     std::vector<float>(right.begin(), right.begin() + 750), 4.0}};
    for (const SampleEdge edge : {SampleEdge::Clamp, SampleEdge::Periodic}) {
        SamplePlayer player = SamplePlayer::create(
            share(PreparedSample::create(base_data(left, right), edge, levels)), 44100.0f);
        const PreparedSample& sample = player.sample();
        SamplePlayerParameters p = region(0.1f, 0.9f, 1);
        p.overlap = 30.0f;
        double sum = 0.0;
        // Counting begins after the player and its sample are built, since their construction may
        // allocate.
        base_core::testing::CountAllocations counter;
        for (int k = 0; k < 4000; ++k) {
            // The run covers modes 0 to 3 for 1000 frames each while the rate climbs from -5 to
            // just under 5, crossing zero at k = 2000. Gates and triggers add restarts along the
            // way.
            p.loop_mode = static_cast<uint8_t>(k / 1000);
            const double rate = -5.0 + 0.0025 * k;
            const SamplePlayerFrame frame =
                player.render(p, rate, 0.001f * (k % 50), k % 300 < 200, k % 900 == 0);
            sum += frame.left;
            // The positions include some before the first frame and, below, past the last of the
            // 3000, so the edge handling is counted too.
            const auto four =
                sample.read_four({-30.0, 10.5, 2990.25, 1500.0}, {rate, 1.5, 3.0, 0.7});
            const auto eight = sample.read_eight({0, 5, 10, 2995, 3100, -4, 7.5, 8.25},
                                                 {1, 2, 3, 4, 5, 6, 7, rate});
            sum += four[1].left + eight[7].right;
        }
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().frees, 0u);
        EXPECT_TRUE(std::isfinite(sum));
    }
}

} // namespace

namespace {

constexpr uint32_t TONE_RATE = 48000;
constexpr double TONE_HZ = 1011.0;
constexpr double TOP_HZ = 21000.0;

// One second of a tone of equal harmonics up to 21 kHz; at `factor` > 1 base frames per
// frame, an analytic level that keeps the harmonics below 0.4 of its own rate.
std::vector<float> tone(double factor) {
    // Each factor used, 1, 2, 4 and 8, divides 48000, so a level covers exactly one second. That
    // second holds 1011 whole cycles, which lets the periodic edge join without a jump.
    const auto frames = static_cast<std::size_t>(TONE_RATE / factor);
    const double level_rate = TONE_RATE / factor;
    std::vector<float> out(frames);
    for (std::size_t m = 0; m < frames; ++m) {
        double sum = 0.0;
        // The base gets 20 harmonics, up to 20220 Hz. At factor 2 the limit is 0.4 * 24000 = 9600
        // Hz, leaving 9; factor 4 leaves 4 and factor 8 leaves 2.
        for (int k = 1; k * TONE_HZ <= TOP_HZ && (factor == 1.0 || k * TONE_HZ < 0.4 * level_rate);
             ++k) {
            // Level frame m sits at base frame m * factor, so levels line up with the base. Taking
            // the remainder in integers keeps the phase exact over the whole second.
            const double phase = static_cast<double>((static_cast<uint64_t>(k) * 1011 *
                                                      static_cast<uint64_t>(m * factor)) %
                                                     TONE_RATE) /
                                 TONE_RATE;
            sum += 0.04 * std::sin(2.0 * PI * phase + 0.3 * k);
        }
        out[m] = static_cast<float>(sum);
    }
    return out;
}

} // namespace

// The table's design and its responses, and a looped tone swept through rates, checked with
// numpy and scipy.
TEST(SamplePlayer, IndependentCheckOfTableAndAliasing) {
    if (!signal_test_support::python_has("numpy scipy.signal")) {
        GTEST_SKIP() << "python3-numpy or python3-scipy is not installed";
    }
    const signal_test_support::TempFolder folder;
    signal_test_support::write_f32(folder / "table.f32", sinc_table());

    const std::vector<float> base = tone(1.0);
    std::vector<SampleLevel> levels;
    for (const double factor : {2.0, 4.0, 8.0}) {
        std::vector<float> level = tone(factor);
        levels.push_back({level, level, factor});
    }
    SamplePlayer player = SamplePlayer::create(
        share(PreparedSample::create(base_data(base, base), SampleEdge::Periodic, levels)),
        static_cast<float>(TONE_RATE));
    // The rates fall below 1, between the level factors and, with 9.0, beyond the coarsest level.
    const std::vector<double> rates{0.5, 1.5, 1.9, 2.5, 3.7, 6.0, 9.0};
    const SamplePlayerParameters loop = region(0.0f, 1.0f, 1);
    std::vector<float> sweep;
    for (const double rate : rates) {
        for (uint32_t k = 0; k < TONE_RATE; ++k) {
            // Only the very first frame triggers. The cursor runs on from one rate to the next,
            // and the output is consecutive blocks of 48000 frames in the order of the rates.
            sweep.push_back(player.render(loop, rate, 0.0f, false, sweep.empty()).left);
        }
    }
    // The base read at step 1 whatever the rate: no band limit.
    std::vector<float> plain;
    const std::vector<double> plain_rates{1.5, 1.9};
    for (const double rate : plain_rates) {
        for (uint32_t k = 0; k < TONE_RATE; ++k) {
            // Computed afresh from k instead of accumulated, so rounding does not build up over
            // the second.
            const double position = std::fmod(rate * k, static_cast<double>(TONE_RATE));
            plain.push_back(static_cast<float>(
                dsp_core::sample_sinc::read_at(sinc_reader(), base, base, position, 1.0, true)
                    .left));
        }
    }
    signal_test_support::write_f64(folder / "rates.f64", rates);
    signal_test_support::write_f32(folder / "sweep.f32", sweep);
    signal_test_support::write_f64(folder / "plain_rates.f64", plain_rates);
    signal_test_support::write_f32(folder / "plain.f32", plain);
    signal_test_support::expect_script_passes("check_sample_player.py", folder);
}

} // namespace sample_player_test
