#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/render/side_by_side.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"

#include "engine_support.hpp"

#include "fx_core/graph/buses.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <string>
#include <vector>

namespace side_by_side_render_test {

using namespace synth_core::engine;
using namespace engine_test;
namespace spec = synth_core::instrument::spec;
using fx_core::graph::EffectBusesDocument;
using fx_core::graph::EffectBusTarget;
using fx_core::graph::EffectGraphDocument;
using fx_core::graph::EffectNodeDocument;
using fx_core::graph::EffectNodeKind;

namespace {

// Input 0 through one node of the kind, its defaults, as the output.
EffectGraphDocument one_node_graph(EffectNodeKind kind) {
    EffectGraphDocument graph;
    graph.nodes.push_back(input_node());
    graph.nodes.push_back(EffectNodeDocument::create(1, std::move(kind)).with_input(0, 1.0));
    graph.output = 1;
    return graph;
}

// Notes every `step` frames from `first` (odd places, so they fall inside blocks), `count` of
// them, each `length` long, keys walking from `key` by `key_step`, velocities varied.
std::vector<SequencedNote> walk(uint64_t first, uint64_t step, uint64_t count, uint64_t length,
                                uint8_t key, uint8_t key_step) {
    std::vector<SequencedNote> notes;
    for (uint64_t i = 0; i < count; ++i) {
        const auto k = static_cast<uint8_t>(key + (i * key_step) % 24);
        notes.push_back(
            {first + i * step, length, 0.0f, 0.45f + 0.05f * static_cast<float>(i % 9), k});
    }
    return notes;
}

// `voices` notes at once, every `step` frames, `count` times.
std::vector<SequencedNote> chords(uint64_t first, uint64_t step, uint64_t count, uint64_t length,
                                  uint8_t root, uint64_t voices) {
    std::vector<SequencedNote> notes;
    for (uint64_t i = 0; i < count; ++i) {
        for (uint64_t v = 0; v < voices; ++v) {
            notes.push_back(
                {first + i * step, length, 0.0f, 0.7f, static_cast<uint8_t>(root + 4 * v + i % 3)});
        }
    }
    return notes;
}

struct Case {
    std::string name;
    EngineSetup setup;
    EffectBusesDocument buses;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    {
        // Every model voice on a track of its own, notes overlapping at shared and separate
        // places, a track insert and a master reverb.
        Case c{"models", {}, {}};
        c.setup.voice_limit = 128;
        c.setup.tracks.push_back(
            track(walk(101, 12000, 14, 9000, 60, 5), 0.8f, InstrumentSpec{spec::Guitar{8, {}}}));
        c.setup.tracks.push_back(
            track(walk(101, 6000, 30, 11000, 48, 7), 0.7f, InstrumentSpec{spec::Pluck{8, {}}}));
        c.setup.tracks.push_back(
            track(walk(777, 24000, 7, 20000, 67, 2), 0.6f, InstrumentSpec{spec::Additive{{}, 8}}));
        c.setup.tracks.push_back(track(walk(5000, 9001, 18, 7000, 55, 3), 0.5f,
                                       InstrumentSpec{spec::Subtractive{8, {}}}));
        c.setup.tracks.push_back(track(walk(300, 16000, 10, 15000, 40, 1), 0.5f,
                                       InstrumentSpec{spec::Piano{{}, 8, {}}}));
        c.buses.buses.push_back({EffectBusTarget::track_bus(1),
                                 one_node_graph(EffectNodeKind{EffectNodeKind::Chorus{}})});
        c.buses.buses.push_back(
            {EffectBusTarget::master(), one_node_graph(EffectNodeKind{EffectNodeKind::Reverb{}})});
        all.push_back(std::move(c));
    }
    {
        // A master chain of several nodes, which the render cuts into parts that run on
        // threads of their own a piece apart: in two, equalizer and chorus in front, reverb
        // and width behind; in four, the chorus and the reverb each alone in the middle.
        Case c{"master chain in parts", {}, {}};
        c.setup.voice_limit = 64;
        c.setup.tracks.push_back(
            track(walk(11, 7000, 30, 6000, 50, 5), 0.8f, InstrumentSpec{spec::Pluck{6, {}}}));
        c.setup.tracks.push_back(track(walk(2000, 5000, 40, 9000, 62, 3), 0.6f, fm_spec(6)));
        EffectGraphDocument chain;
        chain.nodes.push_back(input_node());
        chain.nodes.push_back(
            EffectNodeDocument::create(
                1, EffectNodeKind{EffectNodeKind::Equalizer{fx_core::graph::EqBandType::Highpass}})
                .with_input(0, 1.0));
        chain.nodes.push_back(
            EffectNodeDocument::create(2, EffectNodeKind{EffectNodeKind::Chorus{}})
                .with_input(1, 1.0));
        chain.nodes.push_back(
            EffectNodeDocument::create(3, EffectNodeKind{EffectNodeKind::Reverb{}})
                .with_input(2, 0.9));
        chain.nodes.push_back(
            EffectNodeDocument::create(4, EffectNodeKind{EffectNodeKind::StereoWidth{}})
                .with_input(3, 1.0));
        chain.output = 4;
        c.buses.buses.push_back({EffectBusTarget::master(), std::move(chain)});
        all.push_back(std::move(c));
    }
    {
        // Chords of four on four tracks under a budget of eight voices: the budget refuses notes
        // by the voices every track holds at each start.
        Case c{"tight budget", {}, {}};
        c.setup.voice_limit = 8;
        for (uint8_t t = 0; t < 4; ++t) {
            c.setup.tracks.push_back(track(chords(64 + 1000 * t, 7000, 24, 5000 + 3000 * t,
                                                  static_cast<uint8_t>(40 + 7 * t), 4),
                                           1.0f, fm_spec(6)));
        }
        all.push_back(std::move(c));
    }
    {
        // Two tracks of one key retriggered before its release, and a track with no notes.
        Case c{"retriggers", {}, {}};
        c.setup.voice_limit = 64;
        std::vector<SequencedNote> same_key;
        for (uint64_t i = 0; i < 40; ++i) {
            same_key.push_back({33 + 2500 * i, 4000, 0.0f, 0.8f, 64});
        }
        c.setup.tracks.push_back(track(same_key, 1.0f, InstrumentSpec{spec::Pluck{4, {}}}));
        c.setup.tracks.push_back(track({}, 1.0f, fm_spec(4)));
        c.setup.tracks.push_back(track(same_key, 0.5f, fm_spec(4)));
        c.buses.buses.push_back(
            {EffectBusTarget::master(), one_node_graph(EffectNodeKind{EffectNodeKind::Chorus{}})});
        all.push_back(std::move(c));
    }
    return all;
}

EngineState started(EngineSetup setup, const EffectBusesDocument& buses) {
    EngineState engine = build(std::move(setup));
    if (!buses.buses.empty()) {
        auto installed = effects::EffectsChain::install(std::move(engine), buses);
        if (!installed.has_value()) {
            std::abort();
        }
        engine = std::move(*installed);
    }
    engine.apply_command(transport_command(TransportCommand::start()));
    return engine;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

// Side by side, in steps of several blocks, the tracks give the render loop's samples bit for
// bit, and leave the engine where the loop leaves it.
TEST(SideBySideRender, MatchesTheRenderLoopBitForBit) {
    constexpr uint64_t BLOCK = 512;
    constexpr uint64_t STEP_BLOCKS = 11;
    constexpr uint64_t STEPS = 60;
    // Threads enough for every track, the caller and the master chain's back part, or for
    // every part the chain is cut into, whatever the machine has: the tracks run ahead of the
    // mix.
    for (const int parts : {2, 4}) {
        for (Case& c : cases()) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(parts);
            EngineState alone = started(c.setup, c.buses);
            EngineState beside = started(c.setup, c.buses);
            ASSERT_TRUE(render::tracks_render_independently(beside));
            render::SideBySideRenderer renderer(beside, STEP_BLOCKS * BLOCK);
            const int threads = static_cast<int>(c.setup.tracks.size()) + parts;
            const tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(threads));
            tbb::task_arena arena(threads);

            std::vector<float> expected;
            std::vector<float> got;
            std::vector<float> left(STEP_BLOCKS * BLOCK);
            std::vector<float> right(STEP_BLOCKS * BLOCK);
            for (uint64_t step = 0; step < STEPS; ++step) {
                for (uint64_t b = 0; b < STEP_BLOCKS; ++b) {
                    std::vector<float> l(BLOCK);
                    std::vector<float> r(BLOCK);
                    alone.render_offline_block(l, r);
                    expected.insert(expected.end(), l.begin(), l.end());
                    expected.insert(expected.end(), r.begin(), r.end());
                }
                arena.execute([&] {
                    renderer.render(beside, left, right, BLOCK,
                                    static_cast<std::size_t>(parts - 1));
                });
                for (uint64_t b = 0; b < STEP_BLOCKS; ++b) {
                    got.insert(got.end(), left.begin() + b * BLOCK, left.begin() + (b + 1) * BLOCK);
                    got.insert(got.end(), right.begin() + b * BLOCK,
                               right.begin() + (b + 1) * BLOCK);
                }
                ASSERT_EQ(beside.position, alone.position);
            }
            EXPECT_TRUE(same_bits(got, expected));
            EXPECT_EQ(beside.dropped_notes, alone.dropped_notes);
            EXPECT_EQ(beside.blocks_rendered, alone.blocks_rendered);
            EXPECT_EQ(total_active_voices(beside.tracks), total_active_voices(alone.tracks));
            EXPECT_EQ(beside.master_gain.current, alone.master_gain.current);
            if (c.name == "tight budget") {
                EXPECT_GT(alone.dropped_notes, 0u); // the budget did refuse notes
            }
            // Something sounded.
            EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                    [](float s) { return std::fabs(s) > 1e-4f; }));
        }
    }
}

// A whole offline render, its tracks side by side or one after another, gives the same
// samples: side by side on two threads (a piece at a time), and with a thread for every track
// and for two or more parts of the master chain (the tracks running ahead).
TEST(SideBySideRender, OfflineRenderIsTheSameEitherWay) {
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        OfflineRenderOptions options;
        options.tail_seconds = 1.0f;
        options.parallel_tracks = false;
        auto alone = render_offline_with(48000.0f, c.setup, c.buses, options);
        ASSERT_TRUE(alone.has_value());
        EXPECT_GT(alone->samples.size(), 48000u * 2);
        options.parallel_tracks = true;
        const int tracks = static_cast<int>(c.setup.tracks.size());
        for (const int threads : {2, tracks + 2, tracks + 4}) {
            SCOPED_TRACE(threads);
            const tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(threads));
            tbb::task_arena arena(threads);
            std::expected<OfflineAudio, OfflineRenderError> beside =
                std::unexpected(OfflineRenderError::invalid_input("not rendered"));
            arena.execute(
                [&] { beside = render_offline_with(48000.0f, c.setup, c.buses, options); });
            ASSERT_TRUE(beside.has_value());
            EXPECT_TRUE(same_bits(beside->samples, alone->samples));
        }
    }
}

} // namespace side_by_side_render_test
