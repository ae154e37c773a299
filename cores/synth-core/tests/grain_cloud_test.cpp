/*
 * Checks grain playback in layers: window shapes, the memo and value cache that save window work,
 * the motion of single voices, and the whole cloud that launches, drops and restarts grains. Most
 * samples here are constant or read without interpolation, so the expected output can be computed
 * directly from window, gain and pan. Window lookups hand out stamps, and a stamp together with an
 * age names a cached value, so several tests depend on the order of lookups. The cloud tests
 * compare runs frame by frame, which works because equal seeds and equal controls give equal
 * draws. The last test writes a long run to files for a separate script to check.
 */
#include "sample_test_support.hpp"
#include "signal_test_support.hpp"

#include "synth_core/signal/sample/grain/voices/cloud.hpp"
#include "synth_core/signal/sample/grain/voices/render.hpp"
#include "synth_core/signal/sample/grain/window/cache/memo.hpp"
#include "synth_core/signal/sample/grain/window/prepared/values.hpp"
#include "synth_core/testing/counting_sinc_reader.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace grain_cloud_test {

using namespace synth_core::sample;
using namespace sample_test_support;
using synth_core::testing::counting_sinc_reader;
using synth_core::testing::reset_sinc_read_counts;
using synth_core::testing::sinc_read_counts;

namespace {

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

// Fills in a window by hand, without a cache lookup. The edge is derived from the width, but the
// key and the stamp keep their defaults whatever width and skew are passed.
GrainWindowSpec window(uint64_t length, uint8_t shape, double width = 0.5, double skew = 0.5) {
    GrainWindowSpec spec;
    spec.length = length;
    spec.shape = shape;
    spec.width = width;
    spec.skew = skew;
    spec.edge = gaussian_edge(width);
    return spec;
}

// Evaluates the window formula at each age from 0 to length - 1. These direct values are the
// reference for tables and caches; a length of 0 gives an empty list.
std::vector<double> values_of(const GrainWindowSpec& spec) {
    std::vector<double> out;
    for (uint64_t k = 0; k < spec.length; ++k) {
        out.push_back(spec.value_at(k));
    }
    return out;
}

// A prepared sample read by the counting reader (every read returns the frame at the
// position's integer part).
PlanHandle<PreparedSample> counted_sample(std::vector<float> left, std::vector<float> right,
                                          uint32_t rate = 48000) {
    // The reader's tallies are not tied to one sample, so a test that reads them resets them
    // first.
    return share(PreparedSample::create(base_data(std::move(left), std::move(right), rate),
                                        SampleEdge::Clamp, {}, counting_sinc_reader()));
}

// With both sides at 1, a grain's output is just window times pan times gain. The default of 4096
// frames is why hand-made voices use 4095, the last frame, as their bound.
PlanHandle<PreparedSample> constant_sample(std::size_t frames = 4096) {
    return counted_sample(std::vector<float>(frames, 1.0f), std::vector<float>(frames, 1.0f));
}

// Packs the window's direct values with the attributes a lookup compares, so that the cloud or
// cache can recognise the table as belonging to that window.
PlanHandle<GrainWindow> shared_table(const GrainWindowSpec& spec) {
    GrainWindow table{values_of(spec), spec.length, spec.width, spec.skew, spec.key, spec.shape};
    return PlanHandle<GrainWindow>(std::make_shared<const GrainWindow>(std::move(table)));
}

// The fields are voices, memo entries, value cache entries and the cache's index mask. The mask is
// the size minus one with a power of two as size, so age AND mask stays inside the cache.
constexpr GrainStoragePlan PLAN{8, 4, 1024, 1023};

// Compares each shape with values known in advance: 0 is Hann, 1 triangle, 2 Gaussian and 3 Tukey.
// Ages run from 0 to length - 1, so a window of 5 frames has its centre at age 2.
TEST(GrainWindows, ShapesOverOneGrain) {
    const double hann[] = {0.0, 0.5, 1.0, 0.5, 0.0};
    const std::vector<double> triangle = values_of(window(5, 1));
    const std::vector<double> hann5 = values_of(window(5, 0));
    // At 5 frames Hann and triangle share the same values. Hann gets a small tolerance for the
    // rounding of its trigonometry, while the triangle must match exactly.
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_NEAR(hann5[k], hann[k], 1e-15) << k;
        EXPECT_EQ(triangle[k], hann[k]) << k;
    }
    const GrainWindowSpec gaussian = window(5, 2, 1.0);
    // Both ends are exactly 0, which a bare Gaussian does not reach, and the centre is exactly 1.
    EXPECT_EQ(gaussian.value_at(0), 0.0);
    EXPECT_EQ(gaussian.value_at(4), 0.0);
    EXPECT_EQ(gaussian.value_at(2), 1.0);
    EXPECT_GT(gaussian.value_at(1), 0.0);
    // Tukey of width 1 is the Hann window; of width 0.05, flat but for 2.5 % each side.
    const std::vector<double> tukey = values_of(window(101, 3, 1.0));
    const std::vector<double> hann101 = values_of(window(101, 0));
    for (std::size_t k = 0; k < 101; ++k) {
        EXPECT_NEAR(tukey[k], hann101[k], 1e-15) << k;
    }
    const GrainWindowSpec narrow = window(1001, 3, 0.05);
    for (uint64_t k = 1; k < 1000; ++k) {
        // 1001 frames make 1000 steps, and 2.5 % of them is 25, so ages 25 to 975 are exactly 1
        // and their neighbours are not. The two end frames are left out of the loop.
        const bool inner = k >= 25 && k <= 975;
        EXPECT_EQ(narrow.value_at(k) == 1.0, inner) << k;
    }
    // Shape bytes above 3 read as Tukey.
    EXPECT_EQ(values_of(window(1001, 200, 0.05)), values_of(narrow));
    // Skew 0.25 puts the peak a quarter of the way in.
    for (const uint8_t shape : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        // 101 frames make 100 steps, so skew 0.25 puts the peak at age 25. Tukey is not in the
        // list, as its flat top has no single peak.
        const std::vector<double> skewed = values_of(window(101, shape, 0.5, 0.25));
        EXPECT_EQ(std::max_element(skewed.begin(), skewed.end()) - skewed.begin(), 25)
            << int(shape);
        EXPECT_EQ(skewed[25], 1.0);
    }
}

// An idle voice has neutral factors, with rate multiplier, pans and gain all 1. The tests that
// switch one on by hand therefore set only what they need, such as position, bound and window.
TEST(GrainWindows, IdleVoicesAndLayout) {
    const std::vector<GrainVoice> voices = GrainVoice::idle_list(3);
    ASSERT_EQ(voices.size(), 3u);
    const GrainVoice& v = voices[0];
    EXPECT_FALSE(v.active);
    EXPECT_EQ(v.window.length, 2u);
    EXPECT_EQ(v.window.edge, std::exp(-2.0));
    EXPECT_EQ(v.window.key, GrainWindowKey::of(0.5f, 0.5f));
    EXPECT_EQ(v.rate_multiplier, 1.0);
    EXPECT_EQ(v.pan_left, 1.0);
    EXPECT_EQ(v.pan_right, 1.0);
    EXPECT_EQ(v.gain, 1.0);
}

// Both frames of a two-frame window are end frames with value 0, so the grain is silent although
// the sample is 1 throughout. The voice still runs its full course.
TEST(GrainWindows, LengthTwoGrainSoundsTwoSilentFrames) {
    const PlanHandle<PreparedSample> sample = constant_sample();
    std::vector<GrainVoice> voices = GrainVoice::idle_list(1);
    voices[0].active = true;
    voices[0].bound = 4095.0;
    voices[0].position = 10.0;
    // The voice was activated by hand, so the counters must already say that one grain is active;
    // rendering takes it off the count when the grain ends.
    GrainCounters counters{1, 0, 0, 0, 1};
    GrainWindowCache cache = GrainWindowCache::create(PLAN, std::nullopt);
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(GrainVoice::render_memo(*sample, voices, 1.0, counters, cache), (StereoFrame{}));
        // Still active after the first frame and idle after the second, which is its last.
        EXPECT_EQ(voices[0].active, frame == 0);
    }
    EXPECT_EQ(counters.active, 0u);
    EXPECT_EQ(counters.finished, 1u);
    // Two frames at rate 1 move the position from 10 to 12, so the voice also advances on the
    // frame that ends it.
    EXPECT_EQ(voices[0].position, 12.0);
}

// Derives edge and key from the same width and skew, so the request is consistent within itself.
// Unlike window(), it sets the key to match.
GrainWindowRequest request(float width, float skew, uint8_t shape) {
    return {width, skew, gaussian_edge(width), GrainWindowKey::of(width, skew), shape};
}

// A memo of three entries gives each new window the next stamp and stores it in the next slot,
// going round. The lookups build on one another, so the expected stamps hold only in this order.
TEST(GrainWindowMemo, StampsFromOneOverwritingSlotsInTurn) {
    GrainWindowCache cache = GrainWindowCache::create({1, 3, 64, 63}, std::nullopt);
    const uint32_t first = cache.lookup(request(0.5f, 0.5f, 0), 100, 1.0).stamp;
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(cache.lookup(request(0.5f, 0.5f, 0), 100, 1.0).stamp, 1u); // a hit
    EXPECT_EQ(cache.lookup(request(0.5f, 0.5f, 0), 101, 1.0).stamp, 2u); // length differs
    EXPECT_EQ(cache.lookup(request(0.5f, 0.5f, 2), 100, 1.0).stamp, 3u); // shape differs
    // Three new windows filled slots 0 to 2, and the next slot has come round to 0.
    EXPECT_EQ(cache.next_slot, 0u);
    EXPECT_EQ(cache.lookup(request(0.25f, 0.5f, 0), 100, 1.0).stamp, 4u); // over slot 0
    EXPECT_EQ(cache.memo[0], (GrainMemoEntry{100, GrainWindowKey::of(0.25f, 0.5f), 0, 4}));
    EXPECT_EQ(cache.lookup(request(0.5f, 0.5f, 0), 100, 1.0).stamp, 5u); // forgotten: anew
    // The window first stored under stamp 1 was overwritten, so it came back with stamp 5 in slot
    // 1, pushing out the one of length 101.
    EXPECT_EQ(cache.next_slot, 2u);
    // Triangles are never memoised.
    const GrainWindowSpec triangle = cache.lookup(request(0.5f, 0.5f, 1), 100, 1.0);
    // Stamp 0 means not registered. The counter still stands at 6, so the triangle used up no
    // stamp.
    EXPECT_EQ(triangle.stamp, 0u);
    EXPECT_EQ(cache.stamp_counter, 6u);
    // The last stamp, then none for good.
    cache.stamp_counter = std::numeric_limits<uint32_t>::max();
    EXPECT_EQ(cache.lookup(request(0.75f, 0.5f, 0), 100, 1.0).stamp, 0xFFFFFFFFu);
    // The counter wraps to 0 and stays there. Counting on from 1 would repeat old stamps, and
    // values cached under those stamps would match windows they were not computed for.
    EXPECT_EQ(cache.stamp_counter, 0u);
    EXPECT_EQ(cache.lookup(request(0.8f, 0.5f, 0), 100, 1.0).stamp, 0u);
    EXPECT_EQ(cache.lookup(request(0.75f, 0.5f, 0), 100, 1.0).stamp, 0xFFFFFFFFu); // still a hit
}

// With no memo entries there is nowhere to register a window. The lookup still returns a usable
// description, the counter stays at its starting 1, and each value equals the direct formula.
TEST(GrainWindowMemo, EmptyMemoRegistersNothing) {
    GrainWindowCache cache = GrainWindowCache::create({1, 0, 0, 0}, std::nullopt);
    const GrainWindowSpec spec = cache.lookup(request(0.5f, 0.5f, 0), 100, 1200.0);
    EXPECT_EQ(spec.stamp, 0u);
    EXPECT_EQ(cache.stamp_counter, 1u);
    EXPECT_EQ(cache.next_slot, 0u);
    for (uint64_t k = 0; k < 100; ++k) {
        EXPECT_EQ(cache.value(spec, k, true), spec.value_at(k));
    }
}

// The cache index may wrap when the cache covers four launch intervals. Otherwise ages serve as
// indexes directly.
TEST(GrainWindowMemo, WrapIndexComparesCacheAndLaunchInterval) {
    GrainWindowCache cache = GrainWindowCache::create({1, 4, 1024, 1023}, std::nullopt);
    EXPECT_TRUE(cache.lookup(request(0.5f, 0.5f, 0), 100, 256.0).wrap_index); // 1024 >= 1024
    // Four intervals of 256.5 frames are 1026, just over the 1024 entries. An infinite interval
    // does not fit either.
    EXPECT_FALSE(cache.lookup(request(0.5f, 0.5f, 0), 100, 256.5).wrap_index);
    EXPECT_FALSE(cache.lookup(request(0.5f, 0.5f, 0), 100, INFINITY).wrap_index);
}

// A prepared table is used only for the exact window it was built for; a difference in any
// compared attribute sends the lookup back to the ordinary path.
TEST(GrainWindowMemo, PreparedTableMatchesItsWindowOnly) {
    const GrainWindowSpec built = window(480, 2, 0.5, 0.5);
    GrainWindowCache cache = GrainWindowCache::create(PLAN, shared_table(built));
    const GrainWindowSpec same = cache.lookup(request(0.5f, 0.5f, 2), 480, 1200.0);
    EXPECT_TRUE(same.prepared);
    // A prepared window takes no stamp, as its values come from the table and not from the value
    // cache.
    EXPECT_EQ(same.stamp, 0u);
    EXPECT_FALSE(same.wrap_index);
    // Adding 1 to the bit pattern gives the next float above 0.5. Even this smallest step must
    // fail to match, so the comparison allows no tolerance.
    const float off = std::bit_cast<float>(std::bit_cast<uint32_t>(0.5f) + 1);
    EXPECT_FALSE(cache.lookup(request(off, 0.5f, 2), 480, 1200.0).prepared);
    EXPECT_FALSE(cache.lookup(request(0.5f, off, 2), 480, 1200.0).prepared);
    EXPECT_FALSE(cache.lookup(request(0.5f, 0.5f, 2), 479, 1200.0).prepared);
    EXPECT_FALSE(cache.lookup(request(0.5f, 0.5f, 3), 480, 1200.0).prepared);
    // Prepared values come from the table, even where it differs from the formula.
    GrainWindow marked{std::vector<double>(480, 0.25), 480, 0.5, 0.5, built.key, 2};
    GrainWindowCache marked_cache = GrainWindowCache::create(
        PLAN, PlanHandle<GrainWindow>(std::make_shared<const GrainWindow>(std::move(marked))));
    const GrainWindowSpec from_table = marked_cache.lookup(request(0.5f, 0.5f, 2), 480, 1200.0);
    EXPECT_EQ(marked_cache.value(from_table, 7, false), 0.25);
    // The last frame is 0 although the table holds 0.25 there, so the end of a grain is silent
    // whatever the table says.
    EXPECT_EQ(marked_cache.value(from_table, 479, false), 0.0);
    // A prepared descriptor without a table is a broken invariant.
    GrainWindowCache bare = GrainWindowCache::create(PLAN, std::nullopt);
    // The description comes from a cache that had a table and is given to one that has none. The
    // process must stop there, with this text in its error output.
    EXPECT_DEATH((void)bare.value(same, 7, false), "birth bound table");
}

// Voices all sharing one memoised Hann window, over a constant sample: the output is the sum
// of the window values, which the test computes directly.
struct SharedWindowVoices {
    PlanHandle<PreparedSample> sample = constant_sample();
    GrainWindowCache cache;
    std::vector<GrainVoice> voices;
    GrainCounters counters;
    GrainWindowSpec spec;

    // Looks the window up once and copies the result to each voice, so they all carry the same
    // stamp. count may be at most 8, the number of voices created.
    SharedWindowVoices(const GrainStoragePlan& plan, std::size_t count, uint64_t length,
                       double launch_interval)
        : cache(GrainWindowCache::create(plan, std::nullopt)), voices(GrainVoice::idle_list(8)) {
        spec = cache.lookup(request(0.5f, 0.5f, 0), length, launch_interval);
        for (std::size_t k = 0; k < count; ++k) {
            GrainVoice& v = voices[k];
            v.active = true;
            v.bound = 4095.0;
            v.window = spec;
            // The ages start at 0, 3, 6 and 9, so a value computed for one voice is needed again
            // three frames later by the voice behind it. That gives the cache hits to serve.
            v.age = 3 * k; // different ages: different cache entries
            // The gains 0.5, 0.625, 0.75 and 0.875 are exact in binary and all different, so a
            // voice given another's value changes the sum.
            v.gain = 0.5 + 0.125 * static_cast<double>(k);
        }
        // Rendering counts this down as grains end, and render_all relies on it to finish.
        counters.active = count;
    }

    // Renders until every voice is idle, checking each frame against direct values.
    void render_all() {
        while (counters.active > 0) {
            // The expected sum is taken before the render call, because rendering advances the
            // ages and may end voices.
            double left = 0.0;
            for (const GrainVoice& v : voices) {
                if (v.active) {
                    // The final 1.0 is the constant sample's value.
                    left += v.pan_left * v.window.value_at(v.age) * v.gain * 1.0;
                }
            }
            const StereoFrame frame =
                GrainVoice::render_memo(*sample, voices, 1.0, counters, cache);
            // The comparison is exact: a cached value must be the same number that the formula
            // gives, not merely close to it.
            ASSERT_EQ(frame.left, static_cast<float>(left));
        }
    }
};

// Below four active grains nothing is cached. From four on, each filled entry must carry the right
// stamp, age and value at the right index, and the sound must match direct computation either way.
TEST(GrainWindowMemo, ValueCacheServesFourOrMoreGrains) {
    {
        // Three voices render to the end and leave each cache entry in its empty default state.
        SharedWindowVoices three({8, 4, 1024, 1023}, 3, 300, 2000.0);
        three.render_all();
        EXPECT_TRUE(std::all_of(three.cache.values.begin(), three.cache.values.end(),
                                [](const GrainValueEntry& e) { return e == GrainValueEntry{}; }));
    }
    struct Case {
        GrainStoragePlan plan;
        uint64_t length;
        double launch_interval;
        bool wrap;
    };
    // Four intervals of 100 frames fit into 1024 entries, so the second row wraps: age 2999 AND
    // 1023 is 951. Four intervals of 2000 do not fit. In the last row four intervals of 0.25 make
    // 1, and wrapping is expected although there are no entries.
    const Case cases[] = {
        {{8, 4, 1024, 1023}, 300, 2000.0, false}, // indexed by age
        {{8, 4, 1024, 1023}, 3000, 100.0, true},  // indexed by age AND mask
        {{8, 4, 256, 255}, 600, 2000.0, false},   // ages past the cache computed directly
        {{8, 0, 1024, 1023}, 300, 2000.0, true},  // no memo: no stamps, nothing cached
        {{8, 4, 0, 0}, 300, 0.25, true},          // no value cache, even to wrap into
    };
    for (const Case& c : cases) {
        SharedWindowVoices four(c.plan, 4, c.length, c.launch_interval);
        EXPECT_EQ(four.spec.wrap_index, c.wrap);
        four.render_all();
        const uint64_t stamp = four.spec.stamp;
        // The first window registered in a fresh cache gets stamp 1. Without a memo it stays at 0,
        // which marks it as not cacheable.
        EXPECT_EQ(stamp, c.plan.memo_capacity == 0 ? 0u : 1u);
        std::size_t filled = 0;
        for (std::size_t i = 0; i < four.cache.values.size(); ++i) {
            const GrainValueEntry& e = four.cache.values[i];
            if (e == GrainValueEntry{}) {
                continue;
            }
            ++filled;
            // The low 32 bits of a key hold the age and the high 32 the stamp, so stamp 1 at age 5
            // is 0x100000005.
            const uint64_t age = e.key & 0xFFFFFFFFu;
            EXPECT_EQ(e.key >> 32, stamp);
            // The entry's index must follow from its age, through the mask when wrapping and
            // directly otherwise.
            EXPECT_EQ(c.wrap ? (age & c.plan.value_cache_mask) : age, i);
            EXPECT_EQ(e.value, four.spec.value_at(age));
        }
        // Entries are filled only when the window has a stamp and the cache has room, so neither a
        // missing memo nor a missing cache may leave traces.
        EXPECT_EQ(filled > 0, stamp != 0 && c.plan.value_cache_size > 0) << c.length;
    }
}

// The output rate is fixed at 48000, so frame counts in the tests follow directly from it. The
// identity feeds the random generator and differs only where a test is about the draws.
GrainCloud cloud_of(PlanHandle<PreparedSample> sample, const GrainStoragePlan& plan = PLAN,
                    uint32_t identity = 1234,
                    std::optional<PlanHandle<GrainWindow>> table = std::nullopt) {
    return GrainCloud::create(std::move(sample), 48000.0f, plan, identity, std::move(table));
}

// The frames at which grains were launched over `frames` frames.
std::vector<int> launch_frames(GrainCloud& cloud, const GrainCloudParameters& p, int frames,
                               bool gate, int trigger_at = -1) {
    std::vector<int> launches;
    for (int f = 0; f < frames; ++f) {
        // Adding launched and dropped counts each attempt, whether or not a voice was free. The
        // default trigger_at of -1 matches no frame, so no trigger is sent.
        const uint64_t before = cloud.counters().launched + cloud.counters().dropped;
        (void)cloud.render(p, 1.0, gate, f == trigger_at);
        if (cloud.counters().launched + cloud.counters().dropped != before) {
            launches.push_back(f);
        }
    }
    return launches;
}

// While the gate is high, launches follow the density at an even pace starting with the first
// frame. Density 0 turns this clock off and leaves only triggers.
TEST(GrainCloud, DensityPacesLaunchesWhileTheGateIsHigh) {
    GrainCloud cloud = cloud_of(constant_sample(), {64, 4, 1024, 1023});
    GrainCloudParameters p;
    // Grains of 1 ms last 48 frames, far less than the 1200 between launches, so voices do not run
    // out.
    p.duration = 1.0f;
    // One launch each 1200 frames at 48000 Hz is 40 a second. The run has 6001 frames so that it
    // includes the launch at 6000.
    const std::vector<int> launches = launch_frames(cloud, p, 6001, true);
    EXPECT_EQ(launches, (std::vector<int>{0, 1200, 2400, 3600, 4800, 6000}));
    // Gate low: nothing more.
    EXPECT_EQ(launch_frames(cloud, p, 3000, false), std::vector<int>{});
    // Density 0: no launch on a note, one on a rising trigger.
    GrainCloud silent = cloud_of(constant_sample());
    p.density = 0.0f;
    EXPECT_EQ(launch_frames(silent, p, 3000, true), std::vector<int>{});
    EXPECT_EQ(launch_frames(silent, p, 3000, true, 17), std::vector<int>{17});
    // The gated run without a trigger launched nothing, so the trigger at frame 17 accounts for
    // the only grain.
    EXPECT_EQ(silent.counters().launched, 1u);
}

// When both voices are taken, a launch is counted as dropped and no sounding grain is replaced.
TEST(GrainCloud, FullVoicesDropTheLaunch) {
    GrainCloud cloud = cloud_of(constant_sample(), {2, 4, 1024, 1023});
    GrainCloudParameters p;
    p.density = 0.0f;
    // 2000 ms are 96000 frames, so neither grain can end and free a voice during the test.
    p.duration = 2000.0f;
    std::vector<GrainCloudFrame> frames;
    for (int f = 0; f < 30; ++f) {
        frames.push_back(cloud.render(p, 1.0, false, f % 10 == 0));
        if (f == 19) {
            const std::vector<GrainVoice> before = cloud.voices();
            // An extra frame with a rising trigger: the triggers at 0 and 10 have filled both
            // voices, so this one has to be dropped.
            frames.push_back(cloud.render(p, 1.0, false, true));
            EXPECT_TRUE(frames.back().dropped);
            // The voices went on as they would have.
            for (std::size_t k = 0; k < 2; ++k) {
                EXPECT_EQ(cloud.voices()[k].age, before[k].age + 1);
                EXPECT_EQ(cloud.voices()[k].window, before[k].window);
            }
        }
    }
    EXPECT_EQ(cloud.counters().launched, 2u);
    // Frame 20 also sends a trigger, but the extra frame just before it had the trigger high too.
    // There is no new rise, so it makes no second drop.
    EXPECT_EQ(cloud.counters().dropped, 1u);
    EXPECT_EQ(cloud.counters().active, 2u);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](auto& f) { return f.dropped; }), 1);
}

// All the spreads and the reverse chance are non-zero, so two runs agree only if their draws
// agree. 300 grains a second of 40 ms overlap about 12 deep on average, which leaves room in
// clouds of 16 voices.
GrainCloudParameters spread_parameters() {
    GrainCloudParameters p;
    p.density = 300.0f;
    p.interval_spread = 0.8f;
    p.duration = 40.0f;
    p.duration_spread = 0.7f;
    p.position_spread = 0.3f;
    p.pitch_spread = 1200.0f;
    p.reverse_probability = 0.4f;
    p.pan_spread = 0.9f;
    p.gain_spread = 12.0f;
    p.seed = 99;
    return p;
}

std::vector<GrainCloudFrame> run(GrainCloud& cloud, const GrainCloudParameters& p, int frames,
                                 bool gate = true) {
    // Keeps the trigger low throughout, so launches come from the gate and the density alone.
    std::vector<GrainCloudFrame> out;
    for (int f = 0; f < frames; ++f) {
        out.push_back(cloud.render(p, 1.3, gate, false));
    }
    return out;
}

// A note with restart on repeats the same grains and cuts those still sounding. With restart off
// the generator runs on, and a new seed changes the draws without ending any grain.
TEST(GrainCloud, RestartsRepeatTheGrainsAndSeedsReseed) {
    const PlanHandle<PreparedSample> sample =
        counted_sample(noise(4096, 5).first, noise(4096, 6).first);
    GrainCloud cloud = cloud_of(sample.clone(), {16, 4, 1024, 1023}, 4321);
    const GrainCloudParameters p = spread_parameters();
    const std::vector<GrainCloudFrame> first = run(cloud, p, 3000);
    EXPECT_GT(cloud.counters().active, 0u);
    (void)run(cloud, p, 100, false);
    // The gate was just low for 100 frames, so the next run begins with a rising gate. The grains
    // still sounding at that point are the ones the restart cuts.
    const uint64_t sounding = cloud.counters().active;
    const std::vector<GrainCloudFrame> again = run(cloud, p, 3000); // a note: restart
    EXPECT_EQ(again, first);
    EXPECT_EQ(cloud.counters().cut_by_restarts, sounding);
    // Without restart-on-note the generator runs on.
    GrainCloudParameters held = p;
    held.restart_on_note = false;
    (void)run(cloud, held, 100, false);
    EXPECT_NE(run(cloud, held, 3000), first);
    // A seed change reseeds without silencing.
    GrainCloudParameters reseeded = held;
    reseeded.seed = 7;
    // More than one grain must be sounding, so that some remain even if one ends on the very frame
    // being checked.
    ASSERT_GT(cloud.counters().active, 1u);
    const uint64_t cut = cloud.counters().cut_by_restarts;
    const GrainCloudFrame frame = cloud.render(reseeded, 1.3, true, false);
    EXPECT_GT(frame.active, 0u);
    EXPECT_EQ(cloud.counters().cut_by_restarts, cut);
    GrainCloud fresh = cloud_of(sample.clone(), {16, 4, 1024, 1023}, 4321);
    (void)fresh.render(reseeded, 1.3, false, false);
    // With gate and trigger low nothing is launched and nothing drawn, so the generator still
    // holds the plain seed, identity XOR seed.
    EXPECT_EQ(fresh.generator(), 4321u ^ 7u);
}

// The start value is identity XOR seed, with 0 replaced by 1, because a xorshift generator that
// holds 0 stays at 0.
TEST(GrainCloud, GeneratorSeeds) {
    EXPECT_EQ(cloud_of(constant_sample(), PLAN, 0).generator(), 1u);
    EXPECT_EQ(cloud_of(constant_sample(), PLAN, 77).generator(), 77u);
    GrainCloud cloud = cloud_of(constant_sample(), PLAN, 77);
    GrainCloudParameters p;
    p.seed = 77;
    (void)cloud.render(p, 1.0, false, false);
    EXPECT_EQ(cloud.generator(), 1u); // identity XOR seed = 0
    // A draw is xorshift32 (13, 17, 5).
    p.density = 0.0f;
    (void)cloud.render(p, 1.0, false, true);
    uint32_t x = 1;
    // One launch here moves the generator seven steps, so a draw added or removed shows up as a
    // different state. The first step takes 1 to 8193 and then to 270369.
    for (int k = 0; k < 7; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    EXPECT_EQ(cloud.generator(), x);
}

// Both clouds share the same history. One then starts over through a rising gate, the other
// through clear followed by a trigger, and both must launch the same grain and leave the generator
// in the same state.
TEST(GrainCloud, ClearThenLaunchDrawsWhatARestartWould) {
    const GrainCloudParameters p = spread_parameters();
    GrainCloud restarted = cloud_of(constant_sample(), {16, 4, 1024, 1023}, 11);
    GrainCloud cleared = cloud_of(constant_sample(), {16, 4, 1024, 1023}, 11);
    (void)run(restarted, p, 2000);
    (void)run(cleared, p, 2000);
    (void)run(restarted, p, 10, false);
    (void)run(cleared, p, 10, false);
    cleared.clear();
    EXPECT_EQ(cleared.counters().active, 0u);
    const GrainCloudFrame from_restart = restarted.render(p, 1.3, true, false);
    const GrainCloudFrame from_clear = cleared.render(p, 1.3, false, true);
    EXPECT_EQ(from_restart.active, 1u);
    EXPECT_EQ(from_clear.active, 1u);
    // Each cloud has just one grain, and after the voices are emptied it sits in the first slot.
    const GrainVoice& a = restarted.voices()[0];
    const GrainVoice& b = cleared.voices()[0];
    EXPECT_EQ(a.window, b.window);
    EXPECT_EQ(a.rate_multiplier, b.rate_multiplier);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(a.pan_left, b.pan_left);
    EXPECT_EQ(restarted.generator(), cleared.generator());
}

// The scan offset is a fraction that grows by the scan rate each second and goes round at 1. The
// reported position adds it to the scan position.
TEST(GrainCloud, ScanMovesFreezesAndHolds) {
    GrainCloud cloud = cloud_of(constant_sample());
    GrainCloudParameters p;
    p.density = 0.0f;
    p.scan_position = 0.25f;
    p.scan_rate = 1.0f;
    (void)cloud.render(p, 1.0, true, false);
    for (int f = 1; f < 12000; ++f) {
        (void)cloud.render(p, 1.0, true, false);
    }
    // One frame before the loop and 11999 in it make 12000, a quarter of a second, so at rate 1
    // the offset is 0.25.
    EXPECT_NEAR(cloud.scan_offset(), 0.25, 1e-12);
    const double position = cloud.render(p, 1.0, true, false).scan_position;
    EXPECT_NEAR(position, 0.5, 1e-12);
    p.freeze = true;
    const double offset = cloud.scan_offset();
    for (int f = 0; f < 100; ++f) {
        // A frozen scan repeats the position of the last frame before the freeze, exactly. The
        // offset, which had already moved on by that frame's step, also stays where it is.
        EXPECT_EQ(cloud.render(p, 1.0, true, false).scan_position, position);
    }
    EXPECT_EQ(cloud.scan_offset(), offset);
    p.freeze = false;
    // 12000 frames, one more to read the position and these 35999 make 48000 steps; the frozen
    // frames do not count.
    for (int f = 0; f < 36000 - 1; ++f) {
        (void)cloud.render(p, 1.0, true, false);
    }
    const double back = cloud.scan_offset();
    // Rounding may leave the offset just above 0 or just below 1, so the distance to the nearer
    // end is compared.
    EXPECT_LT(std::min(back, 1.0 - back), 1e-9); // a whole second at rate 1: back to 0
    // Scan position 1.0 with no offset stays exactly 1.0.
    GrainCloud still = cloud_of(constant_sample());
    p.scan_position = 1.0f;
    p.scan_rate = 0.0f;
    for (int f = 0; f < 1000; ++f) {
        // Position 1 must not be folded round to 0, which is where a plain wrap would put it.
        ASSERT_EQ(still.render(p, 1.0, true, false).scan_position, 1.0);
    }
}

// Out-of-range values go to the nearest limit, and NaN is replaced by a value fixed for each
// field. Here that is 0.5 for the scan position, 100 for the duration and 0 for the gain spread.
TEST(GrainCloud, ParametersClampAndReplace) {
    GrainCloudParameters raw;
    raw.region_start = NaNf;
    raw.region_end = 3.0f;
    raw.scan_position = NaNf;
    raw.scan_rate = -9.0f;
    raw.density = 5000.0f;
    raw.duration = NaNf;
    raw.pitch_spread = 9000.0f;
    raw.pan = -3.0f;
    raw.gain_spread = NaNf;
    raw.window_width = 0.0f;
    raw.window_skew = 1.0f;
    raw.window_shape = 9;
    raw.boundary_mode = 255;
    raw.seed = 123;
    // Scan rate -9 becomes -4, density 5000 becomes 1000 and shape 9 becomes 3. The seed may be
    // any number and passes through unchanged.
    const GrainCloudParameters c = GrainCloudParameters::clamped(raw);
    EXPECT_EQ(c.region_start, 0.0f);
    EXPECT_EQ(c.region_end, 1.0f);
    EXPECT_EQ(c.scan_position, 0.5f);
    EXPECT_EQ(c.scan_rate, -4.0f);
    EXPECT_EQ(c.density, 1000.0f);
    EXPECT_EQ(c.duration, 100.0f);
    EXPECT_EQ(c.pitch_spread, 2400.0f);
    EXPECT_EQ(c.pan, -1.0f);
    EXPECT_EQ(c.gain_spread, 0.0f);
    EXPECT_EQ(c.window_width, 0.05f);
    EXPECT_EQ(c.window_skew, 0.95f);
    EXPECT_EQ(c.window_shape, 3);
    EXPECT_EQ(c.boundary_mode, 2);
    EXPECT_EQ(c.seed, 123u);
    // A NaN in the incoming record is replaced every frame.
    GrainCloud cloud = cloud_of(constant_sample());
    (void)cloud.render(raw, 1.0, false, false);
    // This equality also shows that no NaN remains in the stored parameters, since a NaN field
    // would compare unequal.
    EXPECT_EQ(cloud.parameters(), c);
}

// Capacities from 1 to 64 are valid, and the process stops for the neighbours 0 and 65. The
// capacity of 64 is tried without memo and value cache, which are optional.
TEST(GrainCloud, CapacityOutsideTheRangeStops) {
    EXPECT_DEATH((void)cloud_of(constant_sample(), {0, 4, 16, 15}),
                 "compiled grain capacity is valid");
    EXPECT_DEATH((void)cloud_of(constant_sample(), {65, 4, 16, 15}),
                 "compiled grain capacity is valid");
    EXPECT_EQ(cloud_of(constant_sample(), {64, 0, 0, 0}).voices().size(), 64u);
}

TEST(GrainVoices, BoundariesClampWrapOrReflect) {
    GrainVoice wrap;
    wrap.boundary_mode = 1;
    wrap.region_start = 100.0;
    // The meaning of bound depends on the mode. For wrapping it is the region's length, for
    // reflecting the distance from the first to the last frame, and for clamping the last position
    // itself.
    wrap.bound = 10.0;
    wrap.position = 108.0;
    wrap.advance(3.0);
    // 108 + 3 is 11 past the start; less the length of 10 that leaves 1, so 101. Going back 3
    // gives -2, which wraps to 8, so 108.
    EXPECT_EQ(wrap.position, 101.0);
    wrap.advance(-3.0);
    EXPECT_EQ(wrap.position, 108.0);

    GrainVoice reflect;
    reflect.boundary_mode = 2;
    reflect.region_start = 50.0;
    reflect.bound = 0.0; // a one-frame region
    reflect.position = 50.0;
    // With a distance of 0 there is no period to fold by, and steps either way must leave the
    // position on the one frame.
    for (const double d : {1.0, -2.5, 7.0}) {
        reflect.advance(d);
        EXPECT_EQ(reflect.position, 50.0);
    }
    reflect.bound = 4.0;
    // The period is twice the bound, once there and once back. Travel counts along this path: 3 +
    // 1.5 is 4.5, past the far end at 4, and folds back to 8 - 4.5 = 3.5.
    reflect.reflect_period = 8.0;
    reflect.travel = 3.0;
    std::vector<double> seen;
    for (int k = 0; k < 6; ++k) {
        reflect.advance(1.5);
        seen.push_back(reflect.position - 50.0);
    }
    EXPECT_EQ(seen, (std::vector<double>{3.5, 2.0, 0.5, 1.0, 2.5, 4.0}));

    GrainVoice clamp;
    clamp.region_start = 10.0;
    clamp.bound = 19.0;
    clamp.position = 17.0;
    clamp.advance(1.5);
    clamp.advance(1.5);
    // 17 + 1.5 + 1.5 is 20 and is held at 19. The large step back is then held at the region's
    // start, 10.
    EXPECT_EQ(clamp.position, 19.0);
    clamp.advance(-100.0);
    EXPECT_EQ(clamp.position, 10.0);
}

// Voices are taken in chunks of eight. A full chunk is read in one go, a full half of a chunk as
// four, and the remaining voices one by one, without changing what each contributes.
TEST(GrainVoices, ChunksOfActiveVoicesReadTogether) {
    auto [left, right] = ramp(4096);
    const PlanHandle<PreparedSample> sample = counted_sample(left, right);
    std::vector<GrainVoice> voices = GrainVoice::idle_list(20);
    const auto activate = [&](std::size_t k) {
        voices[k].active = true;
        voices[k].bound = 4095.0;
        // Positions 100 frames apart on a ramp give each voice its own sample value, 100 times its
        // index, so a mixed-up read changes the sum. Age 10 of 1000 keeps the window above 0.
        voices[k].position = 100.0 * static_cast<double>(k);
        voices[k].window.length = 1000;
        voices[k].age = 10;
    };
    for (std::size_t k = 0; k < 8; ++k) {
        activate(k); // chunk 0: all eight
    }
    for (std::size_t k = 12; k < 16; ++k) {
        activate(k); // chunk 1: its second four
    }
    activate(8);
    activate(10);
    activate(17);
    activate(19); // chunk 2: four voices, not together
    GrainCounters counters{15, 0, 0, 0, 15};
    GrainWindowCache cache = GrainWindowCache::create(PLAN, std::nullopt);
    // Clears the tallies immediately before the one render call they are to describe.
    reset_sinc_read_counts();
    const StereoFrame frame = GrainVoice::render_memo(*sample, voices, 1.0, counters, cache);
    EXPECT_EQ(sinc_read_counts().eight, 1u);
    EXPECT_EQ(sinc_read_counts().four, 1u);
    // The single reads are voices 8, 10, 17 and 19, which belong to no full group of four.
    EXPECT_EQ(sinc_read_counts().one, 4u);
    // Each voice read its own frame: the sum of the frames, weighted by the windows.
    double expected = 0.0;
    for (const std::size_t k : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 8, 10, 17, 19}) {
        expected += voices[k].window.value_at(10) * 100.0 * static_cast<double>(k);
    }
    EXPECT_NEAR(frame.left, expected, 1e-3);
    // Voice 3 started at 300 and moved on one frame at rate 1.
    EXPECT_EQ(voices[3].position, 301.0);
}

// Once built, a cloud must render without touching the heap, with and without a prepared table.
// The loop varies seed, gate, trigger, direction and modes to take in many paths; this sample uses
// the ordinary reader and not the counting one.
TEST(GrainCloud, RenderLaunchesRestartsAndDropsAllocateNothing) {
    const PlanHandle<PreparedSample> sample = share(PreparedSample::create(
        base_data(noise(8000, 1).first, noise(8000, 2).first), SampleEdge::Periodic, {}));
    // 1920 frames are 40 ms at 48000 Hz, the grain duration in spread_parameters before any
    // spread.
    GrainWindowSpec fixed = window(1920, 0, 0.5, 0.5);
    fixed.key = GrainWindowKey::of(0.5f, 0.5f);
    for (const bool prepared : {false, true}) {
        GrainCloud cloud = cloud_of(sample.clone(), {12, 4, 512, 511}, 9,
                                    prepared ? std::optional(shared_table(fixed)) : std::nullopt);
        GrainCloudParameters p = spread_parameters();
        // 600 grains a second of 40 ms would need about 24 voices, twice the twelve there are.
        p.density = 600.0f; // more than twelve voices hold: drops
        uint64_t sum = 0;
        // Counting starts only here, because building the cloud and its table may allocate.
        base_core::testing::CountAllocations counter;
        for (int f = 0; f < 20000; ++f) {
            p.seed = static_cast<uint32_t>(f / 5000);
            // Reaches 4, and the shape on the next line reaches 6. Values beyond the valid range
            // are clamped inside render, so that path runs too.
            p.boundary_mode = static_cast<uint8_t>(f / 4000);
            p.window_shape = static_cast<uint8_t>(f / 3000);
            // The gate is low for the last 1000 frames of each 6000, and its return at 6000, 12000
            // and 18000 starts a note.
            const bool gate = f % 6000 < 5000;
            const GrainCloudFrame frame =
                cloud.render(p, f < 10000 ? 1.3 : -2.1, gate, f % 2500 == 7);
            sum += frame.active + (frame.dropped ? 1 : 0);
        }
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().frees, 0u);
        EXPECT_GT(cloud.counters().dropped, 0u);
        EXPECT_GT(cloud.counters().cut_by_restarts, 0u);
        EXPECT_GT(sum, 0u);
    }
}

// One end-to-end run, written out for the independent check: parameters, controls, the
// sample and every frame's output.
struct Segment {
    // The first frame this segment applies to; it stays in force until the next one begins.
    int from;
    GrainCloudParameters parameters;
    double rate;
};

// Flattens a segment into 23 numbers. The order of the columns is what gives them meaning in the
// written file, so the script reading it has to follow any change here. Doubles hold the float
// fields and the 32-bit seed exactly.
std::vector<double> segment_row(const Segment& s) {
    const GrainCloudParameters& p = s.parameters;
    return {static_cast<double>(s.from),
            p.region_start,
            p.region_end,
            p.scan_position,
            p.scan_rate,
            p.density,
            p.interval_spread,
            p.duration,
            p.duration_spread,
            p.position_spread,
            p.pitch_spread,
            p.reverse_probability,
            p.pan,
            p.pan_spread,
            p.gain_spread,
            p.window_width,
            p.window_skew,
            static_cast<double>(p.seed),
            static_cast<double>(p.window_shape),
            static_cast<double>(p.boundary_mode),
            p.restart_on_note ? 1.0 : 0.0,
            p.freeze ? 1.0 : 0.0,
            s.rate};
}

// Plays three seconds through four parameter segments and records controls and output for a script
// to check on its own. It is skipped where Python lacks numpy.
TEST(GrainCloud, IndependentCheckEndToEnd) {
    if (!signal_test_support::python_has("numpy")) {
        GTEST_SKIP() << "python3-numpy is not installed";
    }
    const signal_test_support::TempFolder folder;
    constexpr int FRAMES = 3 * 48000;
    // Differs from the output rate of 48000, so the conversion between the two rates is part of
    // what gets checked.
    constexpr uint32_t SAMPLE_RATE = 44100;
    constexpr uint32_t IDENTITY = 0x5EED;
    constexpr GrainStoragePlan plan{16, 4, 2048, 2047};
    auto [left, right] = noise(4096, 21);
    GrainCloud cloud =
        GrainCloud::create(counted_sample(left, right, SAMPLE_RATE), 48000.0f, plan, IDENTITY);

    GrainCloudParameters a;
    a.region_start = 0.1f;
    a.region_end = 0.9f;
    a.scan_position = 0.3f;
    a.scan_rate = 0.2f;
    a.density = 120.0f;
    a.interval_spread = 0.5f;
    a.duration = 60.0f;
    a.duration_spread = 0.6f;
    a.position_spread = 0.2f;
    a.pitch_spread = 700.0f;
    a.reverse_probability = 0.3f;
    a.pan = 0.2f;
    a.pan_spread = 0.8f;
    a.gain_spread = 9.0f;
    a.window_width = 0.4f;
    a.window_skew = 0.35f;
    a.seed = 77;
    GrainCloudParameters b = a; // Gaussian windows wrapping backwards, reseeded
    b.window_shape = 2;
    b.boundary_mode = 1;
    b.seed = 78;
    GrainCloudParameters c = b; // Tukey windows reflecting, the scan frozen
    c.window_shape = 3;
    c.boundary_mode = 2;
    c.freeze = true;
    GrainCloudParameters d = c; // triangles, dense enough to drop, no restarts
    d.window_shape = 1;
    d.boundary_mode = 0;
    d.freeze = false;
    d.scan_rate = -1.5f;
    d.restart_on_note = false;
    d.density = 300.0f;
    d.duration = 150.0f;
    const std::vector<Segment> segments{
        {0, a, 1.25}, {40000, b, -0.8}, {70000, c, 2.3}, {100000, d, 1.0}};

    std::vector<uint64_t> controls;
    std::vector<float> out;
    std::vector<uint64_t> active;
    std::vector<uint64_t> dropped;
    std::vector<double> scan;
    std::size_t segment = 0;
    for (int f = 0; f < FRAMES; ++f) {
        // Moves on to the last segment whose start has been reached; the first test keeps the
        // index inside the list.
        while (segment + 1 < segments.size() && segments[segment + 1].from <= f) {
            ++segment;
        }
        // The gate falls three times and rises again at 35000, 95000 and 121000. The last rise
        // lies in the segment with restarts off, so both kinds of note start occur.
        const bool gate = !(f >= 30000 && f < 35000) && !(f >= 90000 && f < 95000) &&
                          !(f >= 120000 && f < 121000);
        // The first trigger stays high for two frames, which makes one rise and not two. It falls
        // while the gate is low; the other two come while it is high.
        const bool trigger = (f >= 32000 && f < 32002) || f == 36000 || f == 130000;
        const bool note_request = f == 60000;
        if (note_request) {
            // Asks for a note while the gate stays high. The request is made before the render
            // call of the frame it is recorded under.
            cloud.request_note_start();
        }
        // Three numbers a frame, stored exactly as the cloud received them, so the run can be
        // replayed.
        controls.insert(controls.end(),
                        {uint64_t{gate}, uint64_t{trigger}, uint64_t{note_request}});
        const GrainCloudFrame frame =
            cloud.render(segments[segment].parameters, segments[segment].rate, gate, trigger);
        out.push_back(frame.left);
        out.push_back(frame.right);
        active.push_back(frame.active);
        dropped.push_back(frame.dropped ? 1 : 0);
        scan.push_back(frame.scan_position);
    }
    // Without any drop or cut grain the run would leave those paths unchecked, so both are
    // required before anything is written.
    EXPECT_GT(cloud.counters().dropped, 0u);
    EXPECT_GT(cloud.counters().cut_by_restarts, 0u);

    // Real reads: grains at rate 1.5 over a 1 kHz sine.
    std::vector<float> sine(48000);
    for (std::size_t k = 0; k < sine.size(); ++k) {
        sine[k] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * 1000.0 * k / 48000.0));
    }
    GrainCloud real = GrainCloud::create(
        share(PreparedSample::create(base_data(sine, sine), SampleEdge::Periodic, {})), 48000.0f,
        plan, 3);
    GrainCloudParameters tone;
    tone.position_spread = 0.5f;
    std::vector<float> grains;
    for (int f = 0; f < 48000; ++f) {
        grains.push_back(real.render(tone, 1.5, true, false).left);
    }

    // Output rate, sample rate, identity, the four plan fields and the frames per side of the
    // sample, in this fixed order.
    const std::vector<double> setup{48000.0, SAMPLE_RATE, IDENTITY, 16, 4, 2048, 2047, 4096};
    std::vector<double> rows;
    for (const Segment& s : segments) {
        const std::vector<double> row = segment_row(s);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    // The sample is stored as the whole left side followed by the whole right, while the output
    // above alternates left and right on each frame.
    std::vector<float> sample = left;
    sample.insert(sample.end(), right.begin(), right.end());
    signal_test_support::write_f64(folder / "setup.f64", setup);
    signal_test_support::write_f64(folder / "segments.f64", rows);
    signal_test_support::write_u64(folder / "controls.u64", controls);
    signal_test_support::write_f32(folder / "sample.f32", sample);
    signal_test_support::write_f32(folder / "out.f32", out);
    signal_test_support::write_u64(folder / "active.u64", active);
    signal_test_support::write_u64(folder / "dropped.u64", dropped);
    signal_test_support::write_f64(folder / "scan.f64", scan);
    signal_test_support::write_f32(folder / "sine_grains.f32", grains);
    // Comes last, as the script needs all the files in place; the folder object is still alive at
    // this point.
    signal_test_support::expect_script_passes("check_grain_cloud.py", folder);
}

} // namespace

} // namespace grain_cloud_test
