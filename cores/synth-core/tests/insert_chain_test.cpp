/*
 * Exercises how a set of effect graphs is compiled, reserved and attached to an engine, and then
 * how audio passes through it. Small graph builders feed bus sets that go either to
 * EffectBusPlan::compile, for byte and allocation sums alone, or to EffectsChain::install, which
 * takes the engine by move and hands it back with its runtimes in place or an error. Installing
 * has to come before rendering, so the audio tests install first, swap constant instruments in
 * afterwards, and then render the tracks and run the master by hand. Sums and limits are checked
 * to the exact byte, so a change in storage layout shows up here.
 */
#include "synth_core/engine/engine/effects/insert_chain.hpp"

#include "engine_support.hpp"

#include "fx_core/graph/runtime.hpp"

#include <gtest/gtest.h>

namespace insert_chain_test {

using namespace synth_core::engine;
using namespace synth_core::engine::effects;
using namespace fx_core::graph;
using namespace engine_test;

namespace {

// Input 0 into a hard clipper at [-1, 1].
EffectGraphDocument clip_graph() {
    EffectGraphDocument graph;
    graph.nodes.push_back(input_node());
    graph.nodes.push_back(EffectNodeDocument::create(
                              1, EffectNodeKind{EffectNodeKind::SoftClipper{SoftClipperMode::Hard}})
                              .with_input(0, 1.0));
    // The output is named by node id: node 1 is the clipper, which reads node 0 at gain 1.
    graph.output = 1;
    return graph;
}

// A chain of echo nodes whose capacities are given in frames at 8000 Hz (history 8 c + 32
// bytes each).
EffectGraphDocument echo_graph(const std::vector<uint64_t>& capacities) {
    EffectGraphDocument graph;
    graph.nodes.push_back(input_node());
    uint32_t id = 0;
    // Each echo reads the id before it, so the first reads input node 0 and the last id becomes
    // the output; with an empty list the input itself would be the output. Eight frames last one
    // millisecond at 8000 Hz, hence the division: 40000 frames become 5000 ms.
    for (const uint64_t frames : capacities) {
        ++id;
        graph.nodes.push_back(
            EffectNodeDocument::create(
                id, EffectNodeKind{EffectNodeKind::Echo{static_cast<float>(frames) / 8.0f}})
                .with_input(id - 1, 1.0));
    }
    graph.output = id;
    return graph;
}

EffectBusesDocument buses(std::vector<EffectBus> list) {
    return EffectBusesDocument{std::move(list)};
}

EngineState cold_engine(std::size_t tracks, float rate = 48000.0f) {
    EngineSetup setup;
    for (std::size_t i = 0; i < tracks; ++i) {
        setup.tracks.push_back(track());
    }
    return build(std::move(setup), rate);
}

} // namespace

TEST(InsertChain, BusSetsPlaceTrackInsertsAndTheMaster) {
    auto empty = EffectsChain::install(cold_engine(2), buses({}));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->effects, nullptr);
    // With nothing to run there is no effects block, so nothing is claimed for one either.
    EXPECT_FALSE(empty->effects_reservation.holds_claim());
    EXPECT_EQ(empty->tracks[0].effects, nullptr);
    // An empty install does not count: a later one is still accepted.
    auto track_only = EffectsChain::install(
        std::move(*empty), buses({{EffectBusTarget::track_bus(1), gain_graph(0.5)}}));
    ASSERT_TRUE(track_only.has_value());
    ASSERT_NE(track_only->effects, nullptr);
    EXPECT_EQ(track_only->effects->master, nullptr);
    // The scratch buffers are there for a track insert alone, even though no master runtime
    // exists.
    EXPECT_EQ(track_only->effects->scratch_left.size(), EFFECT_SCRATCH_FRAMES);
    EXPECT_EQ(track_only->tracks[0].effects, nullptr);
    EXPECT_NE(track_only->tracks[1].effects, nullptr);

    auto master_only =
        EffectsChain::install(cold_engine(2), buses({{EffectBusTarget::master(), clip_graph()}}));
    ASSERT_TRUE(master_only.has_value());
    ASSERT_NE(master_only->effects, nullptr);
    EXPECT_NE(master_only->effects->master, nullptr);
    EXPECT_EQ(master_only->tracks[0].effects, nullptr);
    EXPECT_EQ(master_only->tracks[1].effects, nullptr);
}

TEST(InsertChain, InstallingTwiceOrAfterRenderingIsRefused) {
    const std::string refused =
        "invalid effect graph: effects must be installed once during cold construction";
    auto once =
        EffectsChain::install(cold_engine(1), buses({{EffectBusTarget::master(), clip_graph()}}));
    ASSERT_TRUE(once.has_value());
    // The second set is empty and still refused: what counts is that effects are already
    // installed, not what the new set holds.
    const auto twice = EffectsChain::install(std::move(*once), buses({}));
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message(), refused);

    EngineState rendered = cold_engine(1);
    // Setting the flag by hand stands in for a first render. The set passed next is empty, so the
    // refusal can come only from this flag.
    rendered.rendering_started = 1;
    const auto late = EffectsChain::install(std::move(rendered), buses({}));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message(), refused);

    // Track indices start at 0, so index 1 is the first one outside an engine of one track.
    const auto unknown = EffectsChain::install(
        cold_engine(1), buses({{EffectBusTarget::track_bus(1), gain_graph(1.0)}}));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "invalid effect graph: unknown effect track");
}

TEST(InsertChain, TheHistoryOfABusSetIsLimitedTo128MiB) {
    // At 8000 Hz an echo of c frames keeps 8 c + 32 bytes. Six graphs of 63 echoes of 40000
    // frames and a seventh of 42 echoes make exactly 134,217,728 bytes.
    const std::vector<uint64_t> full(63, 40000);
    std::vector<uint64_t> last(41, 40000);
    // 6 x 63 + 41 = 419 echoes of 320,032 bytes take 134,093,408 bytes. The 124,320 left are 8 x
    // 15536 + 32, so this last echo fills the limit exactly.
    last.push_back(15536);
    std::vector<EffectBus> list{{EffectBusTarget::master(), echo_graph(full)}};
    // Together with the master's graph these five tracks make the six full graphs; track 5 takes
    // the shorter one.
    for (uint8_t track = 0; track < 5; ++track) {
        list.push_back({EffectBusTarget::track_bus(track), echo_graph(full)});
    }
    list.push_back({EffectBusTarget::track_bus(5), echo_graph(last)});
    // The rate must be the 8000 Hz that echo_graph assumes, or the frame counts and the byte sum
    // no longer hold.
    const auto plan = EffectBusPlan::compile(buses(list), 8000.0f, 6);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->history_bytes, 134217728u);

    // Histories grow in steps of 8 bytes: one step more is over the limit.
    list.back().graph = echo_graph([&] {
        // 15537 frames are 1942.125 ms, which a float holds exactly, so rounding cannot swallow
        // the single extra frame.
        auto more = last;
        more.back() += 1;
        return more;
    }());
    const auto over = EffectBusPlan::compile(buses(list), 8000.0f, 6);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(),
              "effect graph exceeds its document/node/connection/history limit");
}

TEST(InsertChain, ThePlanIsReservedFromThePool) {
    const auto set = buses({{EffectBusTarget::master(), clip_graph()},
                            {EffectBusTarget::track_bus(0), gain_graph(0.5)},
                            {EffectBusTarget::track_bus(1), gain_graph(0.25)}});
    const auto plan = EffectBusPlan::compile(set, 48000.0f, 2);
    ASSERT_TRUE(plan.has_value());
    uint64_t graphs_bytes = 0, graphs_allocations = 0;
    for (const auto& bus : plan->buses) {
        graphs_bytes += bus.plan.total.bytes;
        graphs_allocations += bus.plan.total.allocations;
    }
    // The plan's total is the sum of the graphs' own totals plus a share for the chain that holds
    // them, in bytes and in allocations alike.
    EXPECT_EQ(plan->planned.bytes, 2192 + 2 * 104 + graphs_bytes);
    EXPECT_EQ(plan->planned.allocations, 3 + 2 + graphs_allocations);
    EXPECT_EQ(plan->scratch_frames, 256u);
    // 256 frames of 4-byte floats per channel.
    EXPECT_EQ(plan->scratch_bytes_per_channel, 1024u);

    // The instruments claim from the same pool that the effects are later charged to, so both
    // shares have to fit into one limit.
    const auto modular_engine = [](const dsp_core::memory::ResourcePool& pool) {
        EngineSetup setup;
        setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
        setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
        return std::move(*build_engine_state(48000.0f, std::move(setup), pool));
    };
    // The two instruments' storage comes first.
    const auto each =
        synth_core::testing::modular_instrument_storage(synth_core::testing::small_program());
    const dsp_core::memory::StorageSize needed{2 * each.bytes + plan->planned.bytes,
                                               2 * each.allocations + plan->planned.allocations};
    // One byte short, with the allocation count exact, so only the byte limit can cause the
    // refusal. The two instruments still fit; it is the effect plan that does not.
    auto tight = dsp_core::memory::ResourcePool::create({needed.bytes - 1, needed.allocations});
    const auto refused = EffectsChain::install(modular_engine(tight), set);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "synthesis memory budget exceeded");
    // The engine was moved into the failed install, so the instruments' claims are given back too,
    // not just those of the effects.
    EXPECT_EQ(tight.used(), (dsp_core::memory::StorageSize{0, 0}));

    auto enough = dsp_core::memory::ResourcePool::create({needed.bytes, needed.allocations});
    {
        // The inner scope ends the installed engine's life, which must bring the pool back to
        // zero.
        const auto installed = EffectsChain::install(modular_engine(enough), set);
        ASSERT_TRUE(installed.has_value());
        EXPECT_EQ(enough.used(), needed);
        EXPECT_EQ(installed->effects_reservation.size(), plan->planned);
    }
    EXPECT_EQ(enough.used(), (dsp_core::memory::StorageSize{0, 0}));
}

TEST(InsertChain, TheInsertRunsOnTheTrackBeforeTheMasterSeesTheMix) {
    auto installed = EffectsChain::install(
        cold_engine(2), buses({{EffectBusTarget::master(), clip_graph()},
                               {EffectBusTarget::track_bus(0), gain_graph(0.5)}}));
    ASSERT_TRUE(installed.has_value());
    EngineState engine = std::move(*installed);
    engine.tracks[0].instrument = std::make_unique<ConstantInstrument>(1.5f);
    engine.tracks[1].instrument = std::make_unique<ConstantInstrument>(0.75f);
    // The buffers start at zero because render_track adds each track to what is already there:
    // 0.75 + 0.75 = 1.5 in the end.
    std::vector<float> left(32, 0.0f), right(32, 0.0f);
    for (EngineTrack& track : engine.tracks) {
        render_track(track, engine.effects.get(), engine.render_left, engine.render_right, left,
                     right);
    }
    // Track 0 is halved by its insert (0.75); track 1 passes straight (0.75).
    EXPECT_FLOAT_EQ(left[31], 1.5f);
    // The master runs once over the finished mix. Clipping each track alone would change nothing,
    // as both are at 0.75, and the sum would stay at 1.5.
    ASSERT_TRUE(engine.effects->master->process_block(left, right).has_value());
    // The master clips the sum.
    EXPECT_FLOAT_EQ(left[31], 1.0f);
    EXPECT_FLOAT_EQ(right[31], 1.0f);
}

TEST(InsertChain, EffectCommandsReachTheirRuntimes) {
    auto installed = EffectsChain::install(
        cold_engine(1), buses({{EffectBusTarget::master(), gain_graph(1.0)},
                               {EffectBusTarget::track_bus(0), gain_graph(1.0)}}));
    ASSERT_TRUE(installed.has_value());
    EngineState engine = std::move(*installed);
    const auto level = static_cast<uint8_t>(EffectParameterKey::Level);
    // The last two arguments address the bus: 1 with a track index for a track insert, 0 for the
    // master.
    engine.apply_command(effect_parameter_command(1, level, 0.25, 1, 0));
    engine.apply_command(effect_parameter_command(1, level, 3.0, 0, 0));
    // A command for an absent track must be dropped. Had it reached track 0, the result would be 1
    // x 2 x 3 = 6 instead of 0.75.
    engine.apply_command(effect_parameter_command(1, level, 2.0, 1, 4)); // no such track
    engine.tracks[0].instrument = std::make_unique<ConstantInstrument>(1.0f);
    std::vector<float> left(4, 0.0f), right(4, 0.0f);
    render_track(engine.tracks[0], engine.effects.get(), engine.render_left, engine.render_right,
                 left, right);
    ASSERT_TRUE(engine.effects->master->process_block(left, right).has_value());
    // Set at once, without a glide: 1 x 0.25 x 3.
    EXPECT_FLOAT_EQ(left[0], 0.75f);
    // Resets use the same addressing, with the kind of bus first and the track index second.
    engine.apply_command(effect_reset_command(1, 0));
    engine.apply_command(effect_reset_command(0, 0));
}

} // namespace insert_chain_test
