/*
 * Builds engines from small setups and checks the state they start with. Each test fills an
 * EngineSetup and moves it into build or build_engine_state, so a setup serves one engine and is
 * made again for the next. Out-of-range rates, limits, gains, tempo and loops are corrected or
 * replaced by defaults, while construction against a resource pool can refuse with a message. The
 * last tests follow latency into the delay lines that align tracks, and the pool's use through
 * build, refusal and destruction.
 */
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/modular/host/instrument/modular_kind.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace engine_construction_test {

using namespace synth_core::engine;
using namespace engine_test;

namespace {

// Serves only as an input: NaN compares unequal to itself, so it could not stand as an expected
// value.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

EngineSetup one_track() {
    EngineSetup setup;
    setup.tracks.push_back(track());
    return setup;
}

} // namespace

// NaN takes the default of 48000 Hz, while numbers are rounded to a whole rate and held to 8000 to
// 384000. So 1e6 gives 384000 and not the default.
TEST(EngineConstruction, SampleRateRule) {
    const std::pair<float, float> cases[] = {
        {NaN, 48000.0f}, {7000.0f, 8000.0f}, {44100.4f, 44100.0f}, {1e6f, 384000.0f}};
    for (const auto& [requested, expected] : cases) {
        const EngineState engine = build(one_track(), requested);
        EXPECT_EQ(engine.sample_rate, expected);
        EXPECT_EQ(engine.transport.sample_rate, static_cast<double>(expected));
    }
}

TEST(EngineConstruction, VoiceLimitAndGains) {
    // Zero selects the default of 128 and is not clamped like other small values, as 3 is raised
    // to 8. At the other end 5000 falls to 1024.
    const std::pair<uint64_t, uint64_t> limits[] = {{0, 128}, {3, 8}, {5000, 1024}, {200, 200}};
    for (const auto& [requested, expected] : limits) {
        EngineSetup setup = one_track();
        setup.voice_limit = requested;
        EXPECT_EQ(build(std::move(setup)).voice_limit, expected);
    }
    // Track and master gain follow one rule: clamp to 0 to 4, with NaN replaced by unity. NaN
    // needs its own case because ordered comparisons with it are false.
    const std::pair<float, double> gains[] = {{-1.0f, 0.0}, {9.0f, 4.0}, {NaN, 1.0}, {0.5f, 0.5}};
    for (const auto& [requested, expected] : gains) {
        EngineSetup setup;
        setup.tracks.push_back(track({}, requested));
        setup.master_gain = requested;
        const EngineState engine = build(std::move(setup));
        EXPECT_EQ(engine.tracks[0].gain.current, expected);
        // Current and target start equal, so a new track plays at its gain at once instead of
        // gliding there.
        EXPECT_EQ(engine.tracks[0].gain.target, expected);
        EXPECT_EQ(engine.master_gain.current, expected);
        // 15 ms at 48 kHz: a coefficient strictly between 0 and 1.
        EXPECT_GT(engine.tracks[0].gain.coefficient, 0.0);
        EXPECT_LT(engine.tracks[0].gain.coefficient, 0.01);
    }
}

TEST(EngineConstruction, StartTransport) {
    struct Case {
        TransportCommand start;
        LoopRegion loop;
        uint8_t playing;
        uint64_t position;
    };
    // A loop must end after it starts: 100 to 100 is empty and 100 to 50 reversed, and both leave
    // the default region. A valid loop is stored with 1 in front but changes neither position nor
    // playing state, and a seek does not start playback.
    const Case cases[] = {
        {TransportCommand::set_loop(100, 100), {}, 0, 0},
        {TransportCommand::set_loop(100, 50), {}, 0, 0},
        {TransportCommand::set_loop(100, 200), {1, 100, 200}, 0, 0},
        {TransportCommand::start(), {}, 1, 0},
        {TransportCommand::seek(4800), {}, 0, 4800},
        {TransportCommand::stop(), {}, 0, 0},
        {TransportCommand::clear_loop(), {}, 0, 0},
    };
    for (const Case& c : cases) {
        EngineSetup setup = one_track();
        setup.start_transport = c.start;
        const EngineState engine = build(std::move(setup));
        EXPECT_EQ(engine.loop, c.loop);
        EXPECT_EQ(engine.playing, c.playing);
        EXPECT_EQ(engine.position, c.position);
    }
}

TEST(EngineConstruction, StartTempo) {
    // Above 2^53 a double no longer holds every whole number, and the next one it can hold is 2^53
    // + 2. That neighbour is the first position past the limit.
    constexpr double TWO_53 = 9007199254740992.0;
    struct Case {
        const char* name;
        std::optional<TempoPosition> tempo;
        double beat;
        double bpm;
        uint8_t flag;
    };
    // One bad field discards the whole setting: with tempo 0 the valid beat 4 is dropped too,
    // giving beat 0, 120 BPM and flag 1. An absent field only takes its own default, so "position
    // only" keeps beat -8 and gets 120 BPM.
    const Case cases[] = {
        {"absent", std::nullopt, 0.0, 120.0, 1},
        {"tempo 0", TempoPosition{PositionPresence::Present, 4.0, TempoPresence::Present, 0.0, 0},
         0.0, 120.0, 1},
        {"position 2^53 + 2",
         TempoPosition{PositionPresence::Present, TWO_53 + 2.0, TempoPresence::Present, 90.0, 0},
         0.0, 120.0, 1},
        {"flag 2", TempoPosition{PositionPresence::Present, 4.0, TempoPresence::Present, 90.0, 2},
         0.0, 120.0, 1},
        {"2^53 kept",
         TempoPosition{PositionPresence::Present, TWO_53, TempoPresence::Present, 90.0, 0}, TWO_53,
         90.0, 0},
        {"tempo only",
         TempoPosition{PositionPresence::Absent, 0.0, TempoPresence::Present, 1000000.0, 0}, 0.0,
         1000000.0, 0},
        {"position only",
         TempoPosition{PositionPresence::Present, -8.0, TempoPresence::Absent, 0.0, 1}, -8.0, 120.0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSetup setup = one_track();
        setup.tempo = c.tempo;
        const EngineState engine = build(std::move(setup));
        EXPECT_EQ(engine.transport.beat_position, c.beat);
        EXPECT_EQ(engine.transport.tempo, c.bpm);
        EXPECT_EQ(engine.transport.flag, c.flag);
        EXPECT_EQ(engine.transport.frames_since_anchor, 0u);
        EXPECT_EQ(engine.telemetry->tempo.load(), c.bpm);
        EXPECT_EQ(engine.telemetry->running_flag.load(), c.flag);
    }
}

TEST(EngineConstruction, TracksNotesAndTelemetry) {
    const EngineState empty = build(EngineSetup{});
    EXPECT_TRUE(empty.tracks.empty());
    EXPECT_EQ(empty.program_end_frame, 0u);
    EXPECT_EQ(empty.render_left.size(), SUB_BLOCK_FRAMES);
    EXPECT_EQ(empty.render_right.size(), SUB_BLOCK_FRAMES);
    EXPECT_EQ(empty.last_outcome.status, 2u);
    EXPECT_EQ(empty.effects_handoff.state, 2);
    EXPECT_EQ(empty.replacement.state, 2);
    EXPECT_EQ(empty.rendering_started, 0);
    // The engine is the sole owner of its telemetry here. Installing MPE inputs depends on that
    // and stops the process if there is another holder.
    EXPECT_EQ(empty.telemetry.use_count(), 1);

    EngineSetup setup;
    // Notes begin with start and length in frames, so the second one ends at 50 + 500 = 550.
    setup.tracks.push_back(track({{0, 100, 0.0f, 0.8f, 60}, {50, 500, 0.0f, 0.8f, 64}}));
    synth_core::engine::budget::GraphWork work;
    work[synth_core::engine::budget::GraphWorkDimension::FmSteps] = 3;
    synth_core::modular::storage::ModularProgram program = synth_core::testing::small_program();
    program.work = work;
    // This note ends at 10 + 20 = 30, before the first track's 550, so the program end has to come
    // from the latest track and not from the last one added.
    setup.tracks.push_back(TrackSetup{
        synth_core::testing::modular_spec_of(synth_core::testing::share_program(program), 4),
        {{10, 20, 0.0f, 0.5f, 70}},
        30,
        1.0f});
    const EngineState engine = build(std::move(setup));
    ASSERT_EQ(engine.tracks.size(), 2u);
    EXPECT_EQ(engine.program_end_frame, 550u);
    EXPECT_EQ(engine.tracks[0].sequencer.notes().size(), 2u);
    EXPECT_EQ(engine.tracks[0].sequencer.end_frame(), 550u);
    EXPECT_EQ(engine.tracks[0].sequencer.cursor(), 0u);
    EXPECT_FALSE(engine.tracks[0].keys_sounding());
    EXPECT_FALSE(engine.tracks[0].work_model.has_value());
    // Comparing an optional with a plain value is false when the optional is empty, so this checks
    // presence and content together.
    EXPECT_EQ(engine.tracks[1].work_model, work);
    const TelemetryBlock& telemetry = *engine.telemetry;
    EXPECT_EQ(telemetry.independent_notes[0].load(), 0);
    EXPECT_EQ(telemetry.independent_notes[1].load(), 1);
    EXPECT_EQ(telemetry.global_expression[0].load(), 0);
    EXPECT_EQ(telemetry.global_expression[1].load(), 1);
    EXPECT_FALSE(telemetry.track_work_models[0].load().has_value());
    EXPECT_EQ(telemetry.track_work_models[1].load(), work);
    EXPECT_EQ(telemetry.generations[1].load(), 0u);
    for (const EngineTrack& t : engine.tracks) {
        EXPECT_EQ(t.generation, 0u);
        EXPECT_EQ(t.muted, 0);
        EXPECT_FALSE(t.retained_expression.has_value());
        EXPECT_TRUE(t.old_tails.empty());
        EXPECT_EQ(t.effects, nullptr);
    }
}

TEST(EngineConstruction, TracksAreAlignedToThePlanLatency) {
    // A quality-1 modular track (19 frames) beside a zero-latency track: plan 19.
    EngineSetup setup;
    // Each track is delayed by the plan minus its own latency: 19 - 19 = 0 here, which needs no
    // line, and 19 - 0 = 19 for the plain track.
    setup.tracks.push_back(track({}, 1.0f, modular_spec(1)));
    setup.tracks.push_back(track());
    EngineState engine = build(std::move(setup));
    EXPECT_EQ(engine.telemetry->plan_latency.load(), 19.0f);
    EXPECT_FALSE(engine.tracks[0].alignment.line.has_value());
    ASSERT_TRUE(engine.tracks[1].alignment.line.has_value());
    EXPECT_EQ(engine.tracks[1].alignment.line->length(), 19u);
    EXPECT_FALSE(engine.tracks[1].alignment.line->fractional());

    // Quality 2 (24.5 frames): plan 56.5, a whole 32-frame line and a fractional one.
    EngineSetup fractional;
    // The plan is 24.5 + 32 = 56.5. The modular track waits 56.5 - 24.5 = 32 whole frames, and the
    // plain track the full 56.5, whose half frame calls for a fractional line.
    fractional.tracks.push_back(track({}, 1.0f, modular_spec(2)));
    fractional.tracks.push_back(track());
    engine = build(std::move(fractional));
    EXPECT_EQ(engine.telemetry->plan_latency.load(), 56.5f);
    ASSERT_TRUE(engine.tracks[0].alignment.line.has_value());
    EXPECT_EQ(engine.tracks[0].alignment.delay, 32.0f);
    EXPECT_FALSE(engine.tracks[0].alignment.line->fractional());
    ASSERT_TRUE(engine.tracks[1].alignment.line.has_value());
    EXPECT_EQ(engine.tracks[1].alignment.delay, 56.5f);
    EXPECT_TRUE(engine.tracks[1].alignment.line->fractional());
}

TEST(EngineConstruction, WithAPoolOnlyModularTracksBuildAndTheirLinesAreAdmitted) {
    auto pool = dsp_core::memory::ResourcePool::create({1 << 24, 100000});
    EngineSetup refused = one_track();
    const auto failed = build_engine_state(48000.0f, std::move(refused), pool);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "this instrument has no admitted synthesis storage layout");

    EngineSetup setup;
    setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
    setup.tracks.push_back(track({}, 1.0f, modular_spec(1)));
    // Both instruments' storage.
    dsp_core::memory::StorageSize instruments;
    // Summed per track because the two programs differ in quality. This has to happen before the
    // setup is moved into the build.
    for (const TrackSetup& t : setup.tracks) {
        const auto each =
            synth_core::testing::modular_instrument_storage(*synth_core::modular::host::program_of(
                std::get<synth_core::instrument::spec::Modular>(t.instrument.model)));
        instruments = {instruments.bytes + each.bytes, instruments.allocations + each.allocations};
    }
    {
        // The inner scope destroys the engine at its end, which is why the check after it can
        // expect the pool back at zero.
        auto engine = build_engine_state(48000.0f, std::move(setup), pool);
        ASSERT_TRUE(engine.has_value());
        // Then the first track's 19-frame line: 8 bytes a frame, one allocation.
        EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{instruments.bytes + 19 * 8,
                                                              instruments.allocations + 1}));
        EXPECT_TRUE(engine->pool.is_same_pool(pool));
    }
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{0, 0}));

    // A pool with room for the instruments but too small for the line refuses, and nothing
    // stays admitted.
    auto tiny = dsp_core::memory::ResourcePool::create(
        {instruments.bytes + 100, instruments.allocations + 16});
    // The line needs 19 * 8 = 152 bytes and only 100 are spare. The 16 spare allocations make
    // bytes the limit that is hit.
    EngineSetup again;
    again.tracks.push_back(track({}, 1.0f, modular_spec(0)));
    again.tracks.push_back(track({}, 1.0f, modular_spec(1)));
    const auto too_small = build_engine_state(48000.0f, std::move(again), tiny);
    ASSERT_FALSE(too_small.has_value());
    EXPECT_EQ(too_small.error().message(), "synthesis memory budget exceeded");
    EXPECT_EQ(tiny.used(), (dsp_core::memory::StorageSize{0, 0}));
}

} // namespace engine_construction_test
