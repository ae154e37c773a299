// Limited engine construction, the MPE inputs' construction side and the output option checks.
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/midi/input_host.hpp"
#include "synth_core/engine/engine/preparation.hpp"
#include "synth_core/engine/output/prepared_output.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace engine_preparation_test {

using namespace synth_core;
using namespace engine_test;
using namespace std::chrono_literals;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::StorageSize;
using engine::EngineOptions;
using engine::EnginePreparationError;
using mpe::MpeInputConfig;
using output::OutputConfig;
using output::PreparedOutput;

namespace {

// `count` modular tracks of quality 0 (no latency).
EngineSetup modular_setup(std::size_t count = 2) {
    // The default of two tracks is enough for one MPE input, whose lower and upper zones must each
    // have a track of their own.
    EngineSetup setup;
    for (std::size_t i = 0; i < count; ++i) {
        setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
    }
    return setup;
}

// A modular descriptor whose program block is admitted to `pool`.
InstrumentSpec admitted_modular(const ResourcePool& pool, uint8_t quality = 0) {
    // Sharing the program through the pool is what admits it. A descriptor from modular_spec skips
    // that step and is refused when a pool is given to the output checks.
    return synth_core::testing::modular_spec_of(
        synth_core::testing::share_program(synth_core::testing::small_program({quality}), pool));
}

// What the modular instrument of `modular_setup`'s tracks admits to a pool.
StorageSize modular_storage() {
    // Tests multiply this by the number of tracks, which holds because every track of
    // modular_setup runs the same quality 0 program and is charged separately.
    return synth_core::testing::modular_instrument_storage(synth_core::testing::small_program());
}

// Turns the outcome into text so that passes and refusals go through one comparison. The error is
// read only on the failing branch, as an expected that holds a value has no error to read.
std::string validation_text(EngineSetup setup, const OutputConfig& config,
                            const ResourcePool& pool = {}) {
    auto checked = PreparedOutput::validate_setup(std::move(setup), config, 0, pool, 0);
    return checked.has_value() ? "" : checked.error().message();
}

} // namespace

// Each case starts from a default config and two valid modular tracks and changes just what it
// names, so the text that comes back belongs to that change. Limits are tried at the last accepted
// value and one step past it, such as 256 and 257 events.
TEST(OutputSetupChecks, TheTwelveChecksRunInOrderAndTheFirstFailureWins) {
    const std::string limits = "invalid source-program callback limits";
    const std::string capacity = "recording capacity exceeds16384 commands";
    struct Case {
        const char* what;
        std::function<void(OutputConfig&, EngineSetup&)> change;
        std::string text; // empty: passes
    };
    // Also turns track replacements on, since source programs are refused without them. The limit
    // cases then fail on their numbers and not on the missing dependency.
    auto programs = [](OutputConfig& c, uint64_t events, uint32_t frames, uint32_t passes) {
        c.source_programs = {1, events, frames, passes};
        c.track_replacements = {1, 4, 64.0f};
    };
    // Enables both things structural recording depends on, command recording and track
    // replacements, so that a case can spoil a single number or switch one dependency off again.
    auto structural = [](OutputConfig& c, uint64_t commands, uint64_t bytes, uint64_t cap) {
        c.structural_recording = {1, commands, bytes, cap};
        c.command_recording = {1, 64};
        c.track_replacements = {1, 4, 64.0f};
    };
    const std::vector<Case> cases{
        {"nothing asked", [](OutputConfig&, EngineSetup&) {}, ""},
        {"257 events", [&](OutputConfig& c, EngineSetup&) { programs(c, 257, 256, 1); }, limits},
        {"0 events", [&](OutputConfig& c, EngineSetup&) { programs(c, 0, 256, 1); }, limits},
        {"1048577 frames", [&](OutputConfig& c, EngineSetup&) { programs(c, 256, 1048577, 1); },
         limits},
        {"1025 passes", [&](OutputConfig& c, EngineSetup&) { programs(c, 256, 256, 1025); },
         limits},
        {"valid programs", [&](OutputConfig& c, EngineSetup&) { programs(c, 256, 1048576, 1024); },
         ""},
        {"programs without replacements",
         [&](OutputConfig& c, EngineSetup&) {
             // The helper enables replacements, so it has to run before the next line disables
             // them. In the other order the case would pass.
             programs(c, 256, 256, 1);
             c.track_replacements.enabled = false;
         },
         "source programs require track replacements"},
        {"65 packets",
         [](OutputConfig& c, EngineSetup&) {
             // Only the packet count is out of range, by one. The next cases take the interval to
             // 0 and then put both values at their upper limits, which are accepted.
             c.observation = {1, 65, 1000};
         },
         "observation policy requires 1..=64 packets and 1..=1000000 interval microseconds"},
        {"interval 0",
         [](OutputConfig& c, EngineSetup&) {
             c.observation = {1, 8, 0};
         },
         "observation policy requires 1..=64 packets and 1..=1000000 interval microseconds"},
        {"64 packets, 1000000 us",
         [](OutputConfig& c, EngineSetup&) {
             c.observation = {1, 64, 1000000};
         },
         ""},
        {"render-ahead block 0",
         [](OutputConfig& c, EngineSetup&) {
             // The frames per block are 0 while the 4 blocks ahead are in range, so the block size
             // alone causes the refusal.
             c.render_ahead = {pcm_core::render_ahead::RenderAheadMode::On, 0, 4};
         },
         "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks"},
        {"voice workers",
         [](OutputConfig& c, EngineSetup&) {
             // Both sizes are valid here, so it is the mode that is refused.
             c.render_ahead = {pcm_core::render_ahead::RenderAheadMode::VoiceWorkers, 256, 4};
         },
         "render-ahead voice workers require offline-parallel"},
        {"render-ahead mode 0",
         [](OutputConfig& c, EngineSetup&) {
             c.render_ahead = {pcm_core::render_ahead::RenderAheadMode::On, 256, 4};
         },
         ""},
        {"take of 0 commands", [&](OutputConfig& c, EngineSetup&) { structural(c, 0, 100, 64); },
         "replacement snapshot capacity or byte budget is exhausted"},
        {"take of 268435457 bytes",
         [&](OutputConfig& c, EngineSetup&) { structural(c, 10, 268435457, 64); },
         "replacement snapshot capacity or byte budget is exhausted"},
        {"structural capacity 16385",
         [&](OutputConfig& c, EngineSetup&) { structural(c, 10, 100, 16385); }, capacity},
        {"structural without replacements",
         [&](OutputConfig& c, EngineSetup&) {
             // 16384 is the largest capacity allowed, so the refusal comes from the disabled
             // replacements. The next case disables command recording instead and expects the same
             // text.
             structural(c, 10, 100, 16384);
             c.track_replacements.enabled = false;
         },
         "structural recording requires command recording and track replacements"},
        {"structural without command recording",
         [&](OutputConfig& c, EngineSetup&) {
             structural(c, 10, 100, 16384);
             c.command_recording.enabled = false;
         },
         "structural recording requires command recording and track replacements"},
        {"structural 16384", [&](OutputConfig& c, EngineSetup&) { structural(c, 10, 100, 16384); },
         ""},
        {"command capacity 16385",
         [](OutputConfig& c, EngineSetup&) {
             // Plain command recording has the same ceiling of 16384 as structural recording and
             // shares its message, but is tested here without the structural part.
             c.command_recording = {1, 16385};
         },
         capacity},
        {"clock bound 60 s + 1 ns",
         [](OutputConfig& c, EngineSetup&) {
             // The limit is inclusive: one nanosecond over 60 seconds fails, while exactly 60
             // seconds for both bounds passes below.
             c.frame_clock = pcm_core::clock::FrameClockBounds{60s + 1ns, 1s};
         },
         "frame clock bounds must be positive and at most 60 seconds"},
        {"clock bound 0",
         [](OutputConfig& c, EngineSetup&) {
             // Spoils the second bound where the case before spoiled the first, which shows that
             // both are checked.
             c.frame_clock = pcm_core::clock::FrameClockBounds{1s, 0s};
         },
         "frame clock bounds must be positive and at most 60 seconds"},
        {"clock bounds 60 s",
         [](OutputConfig& c, EngineSetup&) {
             c.frame_clock = pcm_core::clock::FrameClockBounds{60s, 60s};
         },
         ""},
        {"tempo 0",
         [](OutputConfig&, EngineSetup& s) {
             // Zero is excluded from the tempo range although it is finite. The position is marked
             // absent, so the tempo is the only value given.
             s.tempo = engine::TempoPosition{engine::PositionPresence::Absent, 0.0,
                                             engine::TempoPresence::Present, 0.0, 1};
         },
         "invalid musical time: tempo must be finite and in (0, 1000000] BPM"},
        {"infinite position",
         [](OutputConfig&, EngineSetup& s) {
             s.tempo = engine::TempoPosition{engine::PositionPresence::Present,
                                             std::numeric_limits<double>::infinity(),
                                             engine::TempoPresence::Absent, 120.0, 1};
         },
         "invalid musical time: quarter-note position outside the supported finite range"},
        {"old-tail capacity 65",
         [](OutputConfig& c, EngineSetup&) {
             // Each old-tail capacity used in the passing cases is 4, and 65 is refused. The same
             // text also covers a bad latency ceiling, so it does not tell which of the two values
             // was wrong.
             c.track_replacements = {1, 65, 64.0f};
         },
         "invalid replacement latency reservation or tail capacity"},
        {"a modular latency above the ceiling",
         [](OutputConfig& c, EngineSetup& s) {
             // The two default tracks have no latency and fit under the ceiling of 10. The quality
             // 1 track added as a third one brings 19 frames and is the one reported.
             c.track_replacements = {1, 4, 10.0f};
             s.tracks.push_back(track({}, 1.0f, modular_spec(1)));
         },
         "instrument latency 19 exceeds reserved native ceiling 10"},
        {"observation and command capacity both wrong: the earlier check wins",
         [](OutputConfig& c, EngineSetup&) {
             // Zero packets and 20000 commands are both outside their ranges. Getting the
             // observation text proves that its check runs before the one for command capacity, so
             // reordering the checks would break this case.
             c.observation = {1, 0, 1000};
             c.command_recording = {1, 20000};
         },
         "observation policy requires 1..=64 packets and 1..=1000000 interval microseconds"},
    };
    for (const Case& c : cases) {
        OutputConfig config;
        EngineSetup setup = modular_setup();
        c.change(config, setup);
        EXPECT_EQ(validation_text(std::move(setup), config), c.text) << c.what;
    }
}

TEST(OutputSetupChecks, WithAPoolOnlyAdmittedProgramsAndNoSamplePayloadsPass) {
    const ResourcePool pool = ResourcePool::create({1 << 20, 100});
    EngineSetup admitted;
    // The program is admitted to the same pool that is passed to the check. The refusal expected
    // next comes from the same kind of track whose program was shared without a pool.
    admitted.tracks.push_back(track({}, 1.0f, admitted_modular(pool)));
    EXPECT_EQ(validation_text(std::move(admitted), {}, pool), "");
    EXPECT_EQ(validation_text(modular_setup(), {}, pool),
              "compiled patch and document have not been admitted to this resource pool");
    EXPECT_EQ(validation_text(modular_setup(), {}), ""); // without a pool nothing is checked
    EngineSetup sampled;
    // One frame per channel at 8000 Hz is enough for valid sample data. It is refused for not
    // being admitted to the pool, and the piano bank below is refused with the same text.
    sampled.tracks.push_back(track(
        {}, 1.0f,
        InstrumentSpec{synth_core::instrument::spec::Sampler{
            *synth_core::instrument::SampleData::from_channels({1.0f}, {1.0f}, 8000), 0, {}}}));
    EXPECT_EQ(validation_text(std::move(sampled), {}, pool),
              "prepared source payloads have not been admitted to this resource pool");
    EngineSetup banked;
    banked.tracks.push_back(track({}, 1.0f,
                                  InstrumentSpec{synth_core::instrument::spec::Piano{
                                      synth_core::instruments::piano::PianoBank{
                                          synth_core::instruments::piano::ResidentPianoBank{}},
                                      0,
                                      {}}}));
    EXPECT_EQ(validation_text(std::move(banked), {}, pool),
              "prepared source payloads have not been admitted to this resource pool");
}

// Each refusal has a numeric tag for its kind and a text for the details. Different faults of one
// kind share a tag: the five MPE cases all give 22, and only the text tells them apart.
TEST(LimitedConstruction, RefusalsCarryTheirTagsAndTexts) {
    struct Case {
        const char* what;
        std::function<void(EngineOptions&, EngineSetup&)> change;
        uint32_t tag;
        std::string text;
    };
    // Takes the input index, the lower and upper zone tracks, and one member count used for both
    // zones.
    auto input = [](uint8_t index, uint8_t lower, uint8_t upper, uint8_t members = 4) {
        return MpeInputConfig{index, lower, upper, {members, members}};
    };
    const std::vector<Case> cases{
        {"input 16", [&](EngineOptions& o, EngineSetup&) { o.mpe_inputs = {input(16, 0, 1)}; }, 22,
         "MPE input 16 is outside 0..16"},
        {"a repeated input",
         [&](EngineOptions& o, EngineSetup& s) {
             // Two more modular tracks give the second input tracks 2 and 3 of its own. Without
             // them it could be refused for its tracks instead of its repeated index.
             s.tracks.push_back(track({}, 1.0f, modular_spec(0)));
             s.tracks.push_back(track({}, 1.0f, modular_spec(0)));
             o.mpe_inputs = {input(3, 0, 1), input(3, 2, 3)};
         },
         22, "MPE input 3 is configured more than once"},
        {"one track for both zones",
         [&](EngineOptions& o, EngineSetup&) { o.mpe_inputs = {input(0, 1, 1)}; }, 22,
         "MPE track 1 is shared by multiple zones or inputs"},
        {"a zone on a track that is not modular, with no members",
         [&](EngineOptions& o, EngineSetup& s) {
             // Tracks 0 and 1 are modular, so this one gets index 2. A zone with no members still
             // needs a capable track, and the refusal holds with a count of 0.
             s.tracks.push_back(track());
             o.mpe_inputs = {input(4, 0, 2, 0)};
         },
         22, "MPE input 4 track 2 does not support independent notes and global expression"},
        {"a zone track beyond the tracks",
         [&](EngineOptions& o, EngineSetup&) { o.mpe_inputs = {input(4, 9, 1)}; }, 22,
         "MPE input 4 track 9 does not support independent notes and global expression"},
        {"a work budget over a track that is not modular",
         [](EngineOptions& o, EngineSetup& s) {
             // Replaces the second modular track instead of adding one, which is why the text
             // names track 1.
             s.tracks[1] = track();
             o.work_budget = engine::budget::WorkBudget{};
         },
         23, "track 1 has no immutable graph work model"},
        {"old-tail capacity 65",
         [](EngineOptions& o, EngineSetup&) {
             // Here only the capacity is wrong, and in the next case only the ceiling of 70000.
             // Both give tag 6 and the same text.
             o.replacement = {1, 65, 16.0f};
         },
         6, "invalid replacement latency reservation or tail capacity"},
        {"a ceiling of 70000",
         [](EngineOptions& o, EngineSetup&) {
             o.replacement = {1, 4, 70000.0f};
         },
         6, "invalid replacement latency reservation or tail capacity"},
        {"tempo 0",
         [](EngineOptions&, EngineSetup& s) {
             // Limited construction refuses a bad tempo. The plain build behaves differently: it
             // drops the setting and starts at 120 BPM.
             s.tempo = engine::TempoPosition{engine::PositionPresence::Absent, 0.0,
                                             engine::TempoPresence::Present, 0.0, 1};
         },
         20, "invalid musical time: tempo must be finite and in (0, 1000000] BPM"},
        {"a bus for a missing track",
         [](EngineOptions& o, EngineSetup&) {
             // The setup has tracks 0 and 1, so a bus for track 5 has no target.
             o.effect_buses.buses.push_back(
                 {fx_core::graph::EffectBusTarget::track_bus(5), gain_graph(0.5)});
         },
         21, "invalid effect graph: unknown effect track"},
    };
    for (const Case& c : cases) {
        EngineOptions options;
        EngineSetup setup = modular_setup();
        c.change(options, setup);
        auto built = engine::build_engine_limited(options, 48000.0f, std::move(setup));
        // Reading the error of an expected that holds a value is undefined, so a case that builds
        // by mistake has to end the test here.
        ASSERT_FALSE(built.has_value()) << c.what;
        EXPECT_EQ(built.error().tag(), c.tag) << c.what;
        EXPECT_EQ(built.error().message(), c.text) << c.what;
    }
}

TEST(LimitedConstruction, BuildsWithEffectsAndABudgetAndWithoutAPoolAnyInstrument) {
    EngineOptions options;
    options.effect_buses.buses.push_back(
        {fx_core::graph::EffectBusTarget::master(), gain_graph(0.5)});
    options.work_budget = engine::budget::WorkBudget{};
    EngineSetup modelled;
    // A work budget needs a work model on every track, otherwise the build is refused with tag 23,
    // so this test takes a spec that carries one.
    modelled.tracks.push_back(track({}, 1.0f, modelled_modular_spec()));
    auto built = engine::build_engine_limited(options, 44100.4f, std::move(modelled));
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_EQ(built->sample_rate, 44100.0f);
    // Stops the test when there are no effects, as the next line reads through the pointer.
    ASSERT_NE(built->effects, nullptr);
    EXPECT_NE(built->effects->master, nullptr);
    EXPECT_TRUE(built->work_budget.has_value());
    EXPECT_EQ(built->telemetry->work_totals.present.load(), 1u);

    EngineSetup piano;
    piano.tracks.push_back(track({}, 1.0f, InstrumentSpec{synth_core::instrument::spec::Piano{}}));
    const ResourcePool pool = ResourcePool::create({1 << 20, 100});
    // The setup is passed as a copy because the last line builds from it again. That second build
    // has no pool and succeeds, so the piano is refused for its missing storage layout and not for
    // its settings.
    auto refused = engine::build_engine_limited({}, 48000.0f, piano, pool);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().tag(), 25u);
    EXPECT_EQ(refused.error().message(),
              "this instrument has no admitted synthesis storage layout");
    EXPECT_TRUE(engine::build_engine_limited({}, 48000.0f, std::move(piano)).has_value());
}

TEST(LimitedConstruction, APoolRefusalAtAnyStepLeavesThePoolAsItWas) {
    // Track 0 has no latency and track 1 nineteen frames: track 0's delay line takes storage.
    auto latency_setup = [] {
        // Made anew for each attempt, since every build consumes its setup. The quality 0 track
        // needs a delay line of 19 frames to match its neighbour.
        EngineSetup setup;
        setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
        setup.tracks.push_back(track({}, 1.0f, modular_spec(1)));
        return setup;
    };
    const ResourcePool roomy = ResourcePool::create({1 << 28, 1000000});
    StorageSize engine_use;
    {
        auto built = engine::build_engine_limited({}, 48000.0f, latency_setup(), roomy);
        ASSERT_TRUE(built.has_value());
        // Has to be read while the engine is alive, as its destruction returns everything. The
        // figure covers both instruments and the delay line, and sizes the pools of the later
        // steps.
        engine_use = roomy.used();
        ASSERT_GT(engine_use.bytes, 0u);
    }
    EXPECT_EQ(roomy.used(), (StorageSize{0, 0}));

    // Each track's instrument reserves its recipe's storage: the second does not fit, and
    // the first is destroyed again.
    const StorageSize each = modular_storage();
    const ResourcePool one_track =
        ResourcePool::create({each.bytes + each.bytes / 2, 2 * each.allocations + 10});
    // One and a half times one instrument's bytes lets the first track in and leaves half of what
    // the second needs. Allocations have room for both, so bytes are what runs out.
    EngineSetup two_stored = modular_setup(2);
    auto second = engine::build_engine_limited({}, 48000.0f, std::move(two_stored), one_track);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().tag(), 25u);
    EXPECT_EQ(second.error().message(), "synthesis memory budget exceeded");
    EXPECT_EQ(one_track.used(), (StorageSize{0, 0}));

    // One byte less than the whole engine used, with plenty of allocations, so the build fails at
    // the point where the last bytes are needed.
    const ResourcePool tight =
        ResourcePool::create({engine_use.bytes - 1, engine_use.allocations + 1000});
    auto refused = engine::build_engine_limited({}, 48000.0f, latency_setup(), tight);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().tag(), 25u);
    EXPECT_EQ(refused.error().message(), "synthesis memory budget exceeded");
    EXPECT_EQ(tight.used(), (StorageSize{0, 0}));

    // Room for the engine but not for its inputs: the built engine goes again.
    EngineOptions options;
    // One input reserves thousands of bytes, far more than the 100 this pool has beyond the
    // engine, so the failure falls after the engine itself is complete.
    options.mpe_inputs = {MpeInputConfig{0, 0, 1, {3, 3}}};
    const ResourcePool no_inputs =
        ResourcePool::create({engine_use.bytes + 100, engine_use.allocations + 1000});
    auto later = engine::build_engine_limited(options, 48000.0f, latency_setup(), no_inputs);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().tag(), 25u);
    EXPECT_EQ(no_inputs.used(), (StorageSize{0, 0}));
    // And for effects that do not fit.
    EngineOptions effects;
    effects.effect_buses.buses.push_back(
        {fx_core::graph::EffectBusTarget::master(), gain_graph(0.5)});
    // The 10 spare bytes cannot hold even a single gain bus. The pool must come back to zero here
    // too, although the engine had already been built.
    const ResourcePool no_effects =
        ResourcePool::create({engine_use.bytes + 10, engine_use.allocations + 1000});
    auto last = engine::build_engine_limited(effects, 48000.0f, latency_setup(), no_effects);
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error().message(), "synthesis memory budget exceeded");
    EXPECT_EQ(no_effects.used(), (StorageSize{0, 0}));
}

TEST(MpeInputs, WithoutInputsNothingIsReservedOrMirrored) {
    const ResourcePool pool = ResourcePool::create({1 << 28, 1000000});
    auto built = engine::build_engine_limited({}, 48000.0f, modular_setup(), pool);
    ASSERT_TRUE(built.has_value());
    EXPECT_TRUE(built->mpe_inputs.empty());
    EXPECT_TRUE(built->telemetry->mpe_mirror.empty());
    // Only the two instruments' storage.
    const StorageSize each = modular_storage();
    // An exact match, not an upper bound: reserving anything for inputs that were not asked for
    // would make this fail.
    EXPECT_EQ(pool.used(), (StorageSize{2 * each.bytes, 2 * each.allocations}));
    const auto plan = engine::midi::input_host::storage_plan({});
    EXPECT_EQ(*plan, engine::midi::MpeStoragePlan{});
}

TEST(MpeInputs, InputsTwoAndFiveTakeSixSlotsAndTheirStorage) {
    EngineOptions options;
    // Slots are indexed by input number, so the highest input, 5, makes six slots and leaves 0, 1,
    // 3 and 4 empty. The first input routes to tracks 0 and 1, the second to 2 and 3.
    options.mpe_inputs = {MpeInputConfig{2, 0, 1, {5, 3}}, MpeInputConfig{5, 2, 3, {0, 15}}};
    // The inputs' storage beside the four instruments'.
    const StorageSize each = modular_storage();
    // 19656 bytes for each configured input and 56 for each slot give 39312 + 336 = 39648, before
    // the instruments. The 56 are split below into 48 for the mirror and 8 for the receiver slot.
    const uint64_t bytes = 2 * 19656 + 6 * 56 + 4 * each.bytes;
    const uint64_t allocations = 6 + 4 * each.allocations;
    // The pool has exactly this much, so the build passes only if it needs nothing beyond the
    // computed total.
    const ResourcePool pool = ResourcePool::create({bytes, allocations});
    auto built = engine::build_engine_limited(options, 48000.0f, modular_setup(4), pool);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(pool.used(), (StorageSize{bytes, allocations}));
    EXPECT_EQ(built->telemetry->mpe_mirror_reservation.size(), (StorageSize{6 * 48, 1}));
    // 39312 + 48 = 39360 bytes in 5 allocations. With the mirror's 288 bytes and one allocation
    // this makes the 39648 bytes and 6 allocations counted above.
    EXPECT_EQ(built->mpe_reservation.size(), (StorageSize{2 * 19656 + 6 * 8, 5}));
    ASSERT_EQ(built->mpe_inputs.size(), 6u);
    const auto& mirror = built->telemetry->mpe_mirror;
    ASSERT_EQ(mirror.size(), 6u);
    for (const std::size_t empty : {0u, 1u, 3u, 4u}) {
        EXPECT_FALSE(built->mpe_inputs[empty].present()) << empty;
        EXPECT_EQ(mirror[empty].present.load(), 0u) << empty;
    }
    const auto& entry = mirror[2];
    EXPECT_EQ(entry.present.load(), 1u);
    // The low byte is the lower zone's 5 members and the next byte the upper zone's 3.
    EXPECT_EQ(entry.live_counts.load(), 0x0305u);
    EXPECT_EQ(entry.bend_ranges.load(), 0x02023030u); // 48, 48, 2, 2 from the low byte
    EXPECT_EQ(entry.routed_notes.load(), 0u);
    EXPECT_EQ(entry.configuration.load(), 0x00020305u); // counts 5 and 3, input 2, track 0
    EXPECT_EQ(entry.upper_track.load(), 1u);
    // From the low byte: 0 lower members, 0x0F = 15 upper members, input 5 and lower track 2. The
    // upper track does not fit in the word and has its own field.
    EXPECT_EQ(mirror[5].configuration.load(), 0x02050F00u);
    EXPECT_EQ(mirror[5].upper_track.load(), 3u);
    const mpe::MpeReceiver& receiver = *built->mpe_inputs[2].receiver;
    EXPECT_EQ(receiver.next_identity(), 1u);
    EXPECT_EQ(receiver.routing().history.size(), 2048u);
    EXPECT_EQ(receiver.routing().active_count(), 0u);
    // Channels count from 0. With 5 lower members the lower zone is manager 0 and channels 1 to 5,
    // and with 3 upper members the upper zone is manager 15 and channels 12 to 14, so 8 lies
    // between them. Only member channels start with timbre at its centre of 64.
    EXPECT_EQ(receiver.controls()[1].timbre, 64);  // a lower member channel
    EXPECT_EQ(receiver.controls()[0].timbre, 0);   // the lower manager
    EXPECT_EQ(receiver.controls()[14].timbre, 64); // an upper member channel
    EXPECT_EQ(receiver.controls()[8].timbre, 0);   // outside both zones
    EXPECT_EQ(receiver.rpn()[7], mpe::RpnState{});
    // Assigning an error destroys the engine held in built, and with it the reservations. Which
    // error is used does not matter.
    built = std::unexpected(EnginePreparationError{EnginePreparationError::MusicalTime{}});
    EXPECT_EQ(pool.used(), (StorageSize{0, 0}));

    const ResourcePool short_pool = ResourcePool::create({bytes - 1, allocations});
    auto refused = engine::build_engine_limited(options, 48000.0f, modular_setup(4), short_pool);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "synthesis memory budget exceeded");
    EXPECT_EQ(short_pool.used(), (StorageSize{0, 0}));
}

TEST(MpeInputsDeathTest, InstallingWhileTheTelemetryIsSharedStops) {
    EngineState engine = build(modular_setup());
    // This copy is a second owner of the telemetry, which is the condition that install must stop
    // on. The input itself is valid, so nothing else can cause the exit.
    const auto shared = engine.telemetry;
    const std::vector<MpeInputConfig> inputs{MpeInputConfig{0, 0, 1, {4, 4}}};
    EXPECT_DEATH((void)engine::midi::input_host::install(engine, inputs),
                 "constructor telemetry has not been published");
}

TEST(MpeInputs, TheHostChecksTheTracksCapabilitiesInOrder) {
    EngineSetup setup = modular_setup(3);
    setup.tracks.push_back(track()); // track 3: FM, without MPE support
    EngineState engine = build(std::move(setup));
    // In the second case track 1 already belongs to input 0. In the third, track 0 is used twice
    // as well, yet the repeated input is reported, so that check comes before the one for shared
    // tracks.
    const std::vector<std::pair<std::vector<MpeInputConfig>, std::string>> cases{
        {{{0, 0, 3, {1, 1}}},
         "MPE input 0 track 3 does not support independent notes and global expression"},
        {{{0, 0, 1, {1, 1}}, {1, 1, 2, {1, 1}}},
         "MPE track 1 is shared by multiple zones or inputs"},
        {{{7, 0, 1, {1, 1}}, {7, 2, 0, {1, 1}}}, "MPE input 7 is configured more than once"},
    };
    // One engine serves all cases. That works because a refused install leaves the list of inputs
    // empty for the next attempt.
    for (const auto& [inputs, text] : cases) {
        auto installed = engine::midi::input_host::install(engine, inputs);
        ASSERT_FALSE(installed.has_value()) << text;
        EXPECT_EQ(installed.error().message(), text);
        EXPECT_TRUE(engine.mpe_inputs.empty());
    }
    // Checks the text alone, with an error made by hand. The counts 7 and 9 add up to 16, which
    // would take all MIDI channels and leave none for the zone managers.
    const engine::midi::MpeConfigError counts{engine::midi::MpeConfigError::MemberCounts{7, 9}};
    EXPECT_EQ(counts.message(), "invalid MPE member counts: lower 7, upper 9");
}

} // namespace engine_preparation_test
