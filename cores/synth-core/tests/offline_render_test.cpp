#include "synth_core/engine/engine/synth_engine.hpp"

#include "engine_support.hpp"

#include "fx_core/graph/buses.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace offline_render_test {

using namespace synth_core::engine;
using namespace engine_test;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

uint64_t frames_of(const OfflineAudio& audio) {
    return audio.samples.size() / 2;
}

// The index of the first frame whose left or right sample exceeds 1e-6, or none.
std::optional<uint64_t> onset(const OfflineAudio& audio) {
    for (uint64_t i = 0; i < audio.samples.size(); ++i) {
        if (std::fabs(audio.samples[i]) > 1e-6f) {
            return i / 2;
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> last_loud_frame(const OfflineAudio& audio) {
    for (uint64_t i = audio.samples.size(); i-- > 0;) {
        if (std::fabs(audio.samples[i]) > 1e-6f) {
            return i / 2;
        }
    }
    return std::nullopt;
}

OfflineAudio render_ok(EngineSetup setup, OfflineRenderOptions options = {}) {
    auto audio = render_offline(48000.0f, std::move(setup), options);
    EXPECT_TRUE(audio.has_value());
    return audio.value_or(OfflineAudio{});
}

} // namespace

TEST(OfflineRender, OptionsAreClamped) {
    struct Case {
        OfflineRenderOptions given;
        OfflineRenderOptions expected;
    };
    const Case cases[] = {
        {{0, NaN, NaN}, {512, 8.0f, 600.0f}},
        {{70000, 700.0f, 40000.0f}, {65536, 600.0f, 36000.0f}},
        {{256, -1.0f, 0.0f}, {256, 0.0f, 0.1f}},
        {{1024, 2.5f, 30.0f}, {1024, 2.5f, 30.0f}},
    };
    for (const Case& c : cases) {
        const OfflineRenderOptions normal = c.given.normalized();
        EXPECT_EQ(normal.block_frames, c.expected.block_frames);
        EXPECT_EQ(normal.tail_seconds, c.expected.tail_seconds);
        EXPECT_EQ(normal.longest_seconds, c.expected.longest_seconds);
    }
}

TEST(OfflineRender, NoNotesGiveOneBlockOfSilence) {
    EngineSetup setup;
    setup.tracks.push_back(track());
    const OfflineAudio audio = render_ok(std::move(setup), {0, NaN, NaN});
    EXPECT_EQ(frames_of(audio), 512u);
    EXPECT_EQ(audio.layout, pcm_core::layout::conversion::LayoutKind::Stereo);
    EXPECT_FALSE(audio.planar);
    EXPECT_EQ(audio.sample_rate, 48000u);
    EXPECT_EQ(audio.samples, std::vector<float>(1024, 0.0f));
}

TEST(OfflineRender, StopsWhenQuietAndTrimsTo50MsPastTheLastSound) {
    const auto one_note = [] {
        EngineSetup setup;
        // The modular instrument's sine patch: a 5 ms attack from phase 0, a 50 ms release.
        setup.tracks.push_back(
            track({{0, 48000, 0.0f, 0.8f, 69}}, 1.0f, engine_test::modular_spec(0)));
        return setup;
    };
    // The note ends at 48000 and its release falls below 1e-6 within 50 ms: in blocks of 512
    // the render stops at the first quiet block boundary, which is within the 50 ms pad.
    const OfflineAudio short_blocks = render_ok(one_note());
    const auto last = last_loud_frame(short_blocks);
    ASSERT_TRUE(last.has_value());
    EXPECT_GT(*last, 49000u);
    EXPECT_LE(*last, 50400u);
    EXPECT_EQ(frames_of(short_blocks), (*last / 512 + 1) * 512);
    EXPECT_LT(frames_of(short_blocks), *last + 2401);
    EXPECT_EQ(onset(short_blocks), 1u); // the sine starts at phase 0
    // In blocks of 8192 the render stops at 57344 and is trimmed to 2400 frames past the
    // last sample above 1e-6.
    const OfflineAudio long_blocks = render_ok(one_note(), {8192, 8.0f, 600.0f});
    EXPECT_EQ(last_loud_frame(long_blocks), last);
    EXPECT_EQ(frames_of(long_blocks), *last + 2401);
}

TEST(OfflineRender, TheLongestRenderBoundsEverything) {
    EngineSetup held;
    held.tracks.push_back(track({{0, 480000, 0.0f, 0.8f, 60}}));
    EXPECT_LE(frames_of(render_ok(std::move(held), {512, 8.0f, 1.0f})), 48000u);

    // A loop with notes renders exactly to the limit and is not trimmed.
    EngineSetup looping;
    looping.tracks.push_back(track({{0, 100, 0.0f, 0.8f, 60}}));
    looping.start_transport = TransportCommand::set_loop(0, 24000);
    const OfflineAudio audio = render_ok(std::move(looping), {500, 8.0f, 1.0f});
    EXPECT_EQ(frames_of(audio), 48000u);
    // The note sounds again at the loop's start.
    EXPECT_GT(std::fabs(audio.samples[2 * 24050]), 1e-4f);
    EXPECT_EQ(audio.samples.back(), 0.0f);
}

TEST(OfflineRender, AnUninstallableBusSetRendersNothing) {
    EngineSetup setup;
    setup.tracks.push_back(track({{0, 100, 0.0f, 0.8f, 60}}));
    fx_core::graph::EffectBusesDocument buses;
    buses.buses.push_back(
        {fx_core::graph::EffectBusTarget::track_bus(3), fx_core::graph::identity_graph()});
    const auto audio = render_offline_with(48000.0f, std::move(setup), buses, {});
    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(audio.error().tag(), 4u);
    EXPECT_EQ(audio.error().message(), "invalid input: invalid effect graph: unknown effect track");
}

TEST(OfflineRender, TracksAreAlignedAndTheTailCoversTheLongestDelay) {
    // Modular instruments with latencies 10 and 4 (latency counts 320 and 128).
    const auto setup_with = [](bool first, bool second, uint64_t length) {
        EngineSetup setup;
        const std::vector<SequencedNote> note = {{0, length, 0.0f, 0.8f, 69}};
        setup.tracks.push_back(
            track(first ? note : std::vector<SequencedNote>{}, 1.0f, modular_spec(0, 320)));
        setup.tracks.push_back(
            track(second ? note : std::vector<SequencedNote>{}, 1.0f, modular_spec(0, 128)));
        return setup;
    };
    const auto first = onset(render_ok(setup_with(true, false, 100)));
    const auto second = onset(render_ok(setup_with(false, true, 100)));
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*second, *first + 6);

    // A held note that outlasts the program end never lets the engine fall quiet: the render
    // runs to the end, the 1 s tail and the longest delay.
    EngineSetup never_quiet = setup_with(true, true, 10 * 48000);
    for (TrackSetup& t : never_quiet.tracks) {
        t.end_frame = 48000;
    }
    const OfflineAudio audio = render_ok(std::move(never_quiet), {512, 1.0f, 600.0f});
    EXPECT_EQ(frames_of(audio), 48000u + 48000u + 6u);
}

TEST(OfflineRender, TracksRenderSideBySideWhenThePoolLendsNoThread) {
    // Two tracks, each one long note: after the notes start, the tracks render a run of
    // pieces ahead of the mix.
    const auto setup = [] {
        EngineSetup s;
        for (const uint8_t key : {60, 67}) {
            s.tracks.push_back(track({{0, 48000, 0.0f, 0.8f, key}}));
            s.tracks.back().end_frame = 96000;
        }
        return s;
    };
    const OfflineAudio pooled = render_ok(setup());
    // Every slot of this arena is kept for threads from outside it, so no pool thread joins
    // it: the thread that renders must take the tracks' runs up itself.
    tbb::task_arena no_pool(4, 4);
    OfflineAudio alone;
    no_pool.execute([&] { alone = render_ok(setup()); });
    EXPECT_GT(frames_of(alone), 48000u);
    EXPECT_EQ(alone.samples, pooled.samples);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(OfflineRenderDeathTest, AHugeRenderReportsItsAllocation) {
    // A looping 36000 s render at 384 kHz needs 110,592,000,000 bytes of samples; with the
    // address space limited to 2 GiB the reservation fails and nothing is rendered.
    const auto child = [] {
        const rlimit limit{rlim_t{2} << 30, rlim_t{2} << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            std::exit(2);
        }
        EngineSetup setup;
        setup.tracks.push_back(track({{0, 100, 0.0f, 0.8f, 60}}));
        setup.start_transport = TransportCommand::set_loop(0, 1000);
        const auto audio = render_offline(384000.0f, std::move(setup), {512, 8.0f, 36000.0f});
        const bool refused =
            !audio.has_value() &&
            audio.error().message() ==
                "audio allocation failed for offline render samples (110592000000 bytes requested)";
        std::exit(refused ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace offline_render_test
