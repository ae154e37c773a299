// The engine's audio-thread steps allocate and free nothing once the engine is built.
#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/tracks/source.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"

#include "engine_support.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "fx_core/graph/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace engine_alloc_test {

using namespace synth_core::engine;
using namespace synth_core::instrument;
using namespace engine_test;
using base_core::testing::CountAllocations;
using namespace fx_core::graph;

namespace {

// Stand-in tracks with notes, a modular track so that the other is delayed, effects on a
// track and the master.
EngineState sounding_engine() {
    EngineSetup setup;
    std::vector<SequencedNote> notes;
    // Notes start at frames 0, 16 and so on up to 496, and each lasts 40, so neighbours overlap
    // and several keys can sound at once. Keys run from 48 to 71 and then repeat: i = 24 gives key
    // 48 again, 384 frames after its first use.
    for (uint64_t i = 0; i < 32; ++i) {
        notes.push_back({i * 16, 40, 0.0f, 0.7f, static_cast<uint8_t>(48 + i % 24)});
    }
    setup.tracks.push_back(track(notes, 0.8f));
    setup.tracks.push_back(track(notes, 1.0f, modular_spec(2)));
    auto installed = effects::EffectsChain::install(
        build(std::move(setup)),
        EffectBusesDocument{{{EffectBusTarget::master(), gain_graph(0.5)},
                             {EffectBusTarget::track_bus(1), gain_graph(0.5)}}});
    return std::move(*installed);
}

std::vector<EngineCommand> every_tag() {
    InstrumentParameters parameters;
    const uint32_t seven = 7;
    std::memcpy(parameters.payload.data(), &seven, 4);
    std::vector<EngineCommand> commands;
    // Kinds alternate between the two tracks, so track 0 gets the even ones and track 1 the odd
    // ones. They share 7 as the first payload word; with kind 0 that makes an expression message,
    // which a capable track also retains.
    for (uint32_t kind = 0; kind <= 8; ++kind) {
        parameters.kind = kind;
        commands.push_back(parameters_command(parameters, static_cast<uint8_t>(kind % 2)));
    }
    EngineCommand empty;
    commands.push_back(empty);
    commands.push_back(encode(MidiEventCommand{command_tag::MIDI_EVENT, 0x903c7f, 0}));
    commands.push_back(encode(MpeControlCommand{command_tag::MPE_CONTROL, 0}));
    commands.push_back(voice_event_command(voice_event::NoteOn{0.0f, 0.9f, 61}, 0));
    commands.push_back(voice_event_command(voice_event::Start{{{}, 3, 0.0f, 0.9f, 62}}, 1));
    commands.push_back(voice_event_command(voice_event::Sustain{1}, 0));
    commands.push_back(voice_event_command(voice_event::StopAll{}, 1));
    EngineCommand thirteen;
    // Tag 13 changes no engine state, so this counts the path where a command is ignored.
    thirteen.tag = 13;
    commands.push_back(thirteen);
    commands.push_back(track_gain_command(0.5f, 1));
    commands.push_back(master_gain_command(0.9f));
    commands.push_back(track_mute_command(true, 0));
    commands.push_back(track_mute_command(false, 0));
    // In this order the transport ends each pass over the list stopped at frame 100 with no loop
    // set.
    commands.push_back(transport_command(TransportCommand::start()));
    commands.push_back(transport_command(TransportCommand::set_loop(0, 400)));
    commands.push_back(transport_command(TransportCommand::seek(100)));
    commands.push_back(transport_command(TransportCommand::stop()));
    commands.push_back(transport_command(TransportCommand::clear_loop()));
    // One command gives only a tempo and the next only a beat position, so both halves of the
    // update run.
    commands.push_back(tempo_position_command(
        TempoPosition{PositionPresence::Absent, 0.0, TempoPresence::Present, 90.0, 1}));
    commands.push_back(tempo_position_command(
        TempoPosition{PositionPresence::Present, 4.0, TempoPresence::Absent, 0.0, 1}));
    const auto level = static_cast<uint8_t>(EffectParameterKey::Level);
    // The last two arguments pick the bus: 1, 1 is track 1 and 0, 0 is the master, the two places
    // where sounding_engine installs a graph. Without a graph on the bus the command would change
    // nothing.
    commands.push_back(effect_parameter_command(1, level, 0.7, 1, 1));
    commands.push_back(effect_parameter_command(1, level, 0.7, 0, 0));
    commands.push_back(effect_reset_command(1, 1));
    commands.push_back(effect_reset_command(0, 0));
    return commands;
}

} // namespace

TEST(EngineAudioPath, CommandsMixAndTrackRenderAllocateNothing) {
    EngineState engine = sounding_engine();
    const std::vector<EngineCommand> commands = every_tag();
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    // Sound some notes first, so that mutes, stops and seeks have keys to release.
    engine.apply_command(transport_command(TransportCommand::start()));

    // Counting starts only now, because building the engine, the command list and the buffers
    // allocates.
    CountAllocations counter;
    for (int round = 0; round < 4; ++round) {
        for (EngineTrack& track : engine.tracks) {
            auto wrapper = budget::BudgetedInstrument::pass_through(*track.instrument);
            track.sequencer.dispatch_due(static_cast<uint64_t>(round) * 16, wrapper);
        }
        for (const EngineCommand& command : commands) {
            engine.apply_command(command);
        }
        for (EngineTrack& track : engine.tracks) {
            // The stop in the command list released the sounding keys, so each track gets a fresh
            // note; without it the peak check below could meet silence.
            track.instrument->note_on(60, 0.0f, 0.8f);
            effects::render_track(track, engine.effects.get(), engine.render_left,
                                  engine.render_right, std::span<float>(left).first(200),
                                  std::span<float>(right).first(200));
        }
        (void)engine.effects->master->process_block(left, right);
        // Both values of the leading flag run, so that neither form of the mix escapes the count.
        render::mix_source(false, engine.tracks[0].alignment, engine.tracks[0].gain,
                           engine.render_left, engine.render_right, left, right);
        render::mix_source(true, engine.tracks[0].alignment, engine.tracks[0].gain,
                           engine.render_left, engine.render_right, left, right);
    }
    // Taken before the checks, since a failing check allocates its message.
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    float peak = 0.0f;
    for (const float sample : left) {
        peak = std::max(peak, std::fabs(sample));
    }
    // An engine that did nothing would also allocate nothing, so the output must be more than
    // silence.
    EXPECT_GT(peak, 0.0f);
}

TEST(EngineAudioPath, RenderBlocksAllocateNothing) {
    EngineState engine = sounding_engine();
    engine.apply_command(transport_command(TransportCommand::set_loop(0, 700)));
    engine.apply_command(transport_command(TransportCommand::start()));
    const std::vector<EngineCommand> commands = every_tag();
    std::vector<TimedEngineCommand> timed;
    // The offsets spread the commands over the 300 frames rendered below: index 8 gives 296, while
    // index 9 gives 333 - 300 = 33.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // Keep the transport playing and looping: skip stop, seek, clear loop and mutes.
        const uint32_t tag = commands[i].tag;
        if (tag == command_tag::TRANSPORT || tag == command_tag::TRACK_MUTE) {
            continue;
        }
        timed.push_back(TimedEngineCommand{commands[i], (i * 37) % 300});
    }
    // The wrapped offsets are out of order, so they are sorted by frame. As 37 and 300 share no
    // factor, fewer than 300 commands get distinct offsets, and the unstable sort has no ties to
    // shuffle.
    std::sort(timed.begin(), timed.end(),
              [](const auto& a, const auto& b) { return a.frame < b.frame; });
    std::vector<float> left(512, 0.0f), right(512, 0.0f);
    float peak = 0.0f;

    CountAllocations counter;
    for (int block = 0; block < 40; ++block) {
        const auto outcome = engine.render_block(std::span<float>(left).first(300),
                                                 std::span<float>(right).first(300), timed);
        EXPECT_TRUE(outcome.has_value() && outcome->complete());
        engine.render_offline_block(left, right);
        for (const float sample : left) {
            peak = std::max(peak, std::fabs(sample));
        }
    }
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_GT(peak, 0.01f);
    // Each pass renders a block of 300 frames and one of 512, so 40 passes make 80 blocks and
    // 32480 frames, far beyond the 700-frame loop.
    EXPECT_EQ(engine.blocks_rendered, 80u);
    EXPECT_LT(engine.position, 700u); // the loop wrapped
}

} // namespace engine_alloc_test
