/*
 * Builds engines, renderers and program timelines, so that a test can act as the application on
 * one side and as the device callback on the other. A test makes an engine and gives it to
 * make_rig, which moves the rendering end of each channel into the renderer and leaves the sending
 * ends in the Rig. Reserved tracks are a further step: coordinate installs a program runtime in
 * the renderer, and stop_reason_of may be called only after it.
 */
#pragma once

#include "synth_core/engine/engine/playback/source_program.hpp"
#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/output/engine/renderer.hpp"
#include "synth_core/engine/schedule/render/receive.hpp"
#include "synth_core/testing/fake_instrument.hpp"

#include "sync_core/channel/spsc/engine_command_ring.hpp"

#include "engine_support.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A live renderer with the application's ends of its channels, for the output's tests.
namespace output_test {

using sync_core::channel::EngineCommand;
using synth_core::output::OutputRenderer;
using synth_core::playback::SourceProgram;

using CommandHandle = sync_core::channel::spsc::EngineCommandRing<SourceProgram>;

// The renderer sits behind a pointer so that a test can move it out, for example into a
// render-ahead output, while the sending ends stay here.
struct Rig {
    std::unique_ptr<OutputRenderer> renderer;
    CommandHandle commands;
    synth_core::schedule::ScheduleProducer schedule;
};

// The renderer over `engine`, its command ring and schedule queue sized from `capacity`.
inline Rig make_rig(synth_core::engine::EngineState engine, uint64_t capacity = 1024,
                    uint64_t program_slots = synth_core::output::PROGRAM_RETURN_SLOTS) {
    using namespace sync_core::channel::spsc;
    // One clamped size serves both the command ring and the schedule queue.
    const uint64_t n = ScheduleQueue::clamp_capacity(capacity);
    auto [producer, consumer] = SpscRing<EngineCommand>::with_capacity(n);
    auto [owner, realtime] = ReturnRing<SourceProgram>::with_capacity(program_slots);
    auto [control, queue] = synth_core::schedule::ScheduleQueue::with_capacity(n);
    auto renderer = std::make_unique<OutputRenderer>(std::move(engine), std::move(consumer),
                                                     std::move(realtime), std::move(queue));
    return Rig{std::move(renderer), CommandHandle(std::move(producer), std::move(owner)),
               std::move(control)};
}

// An engine of `tracks` tone instruments, each playing `notes` on key 60 + its index.
inline synth_core::engine::EngineState tone_engine(std::size_t tracks, uint64_t notes = 4,
                                                   uint64_t spacing = 300) {
    using namespace engine_test;
    EngineSetup setup;
    for (std::size_t t = 0; t < tracks; ++t) {
        std::vector<SequencedNote> list;
        for (uint64_t i = 0; i < notes; ++i) {
            // Track t starts t frames late, so tracks do not begin together: track 1 plays at 1,
            // 301, 601 and 901. The remainder keeps keys within 60 to 99.
            list.push_back(
                {i * spacing + t, spacing / 2, 0.0f, 0.7f, static_cast<uint8_t>(60 + t % 40)});
        }
        setup.tracks.push_back(track(std::move(list)));
    }
    setup.start_transport = synth_core::engine::TransportCommand::start();
    EngineState engine = build(std::move(setup));
    for (auto& track : engine.tracks) {
        track.instrument = std::make_unique<synth_core::testing::ToneInstrument>(48000.0);
    }
    return engine;
}

// Program coordination with `owned` reserved and a looping timeline program over them: the
// program's `events` master-gain commands fall on frames 0, 4, 8, ... of every 1024-frame pass.
inline void coordinate(OutputRenderer& renderer, std::vector<uint8_t> owned, uint64_t events = 0,
                       uint64_t generation = 1) {
    synth_core::source_program::SourceProgramRuntime runtime;
    runtime.generation = generation;
    auto program = std::make_unique<synth_core::source_program::TimelineProgram>();
    for (uint8_t track : owned) {
        // Indexed by track number. This loop must run before the list is moved into the program
        // below.
        runtime.reserved[track] = 1;
    }
    program->owned_tracks = std::move(owned);
    program->timeline.identity = 77;
    program->timeline.length = 1024;
    program->timeline.looping = 1;
    for (uint64_t i = 0; i < events; ++i) {
        // Past 256 events the frames start again: event 256 falls on (256 * 4) % 1024 = 0.
        program->timeline.first_pass.push_back(
            {synth_core::engine::master_gain_command(1.0f), (i * 4) % 1024});
    }
    // Wrapped events make the list unordered, so it is sorted by frame; the stable sort keeps
    // events of one frame in the order they were added.
    std::stable_sort(program->timeline.first_pass.begin(), program->timeline.first_pass.end(),
                     [](const auto& a, const auto& b) { return a.frame < b.frame; });
    // Later passes play the same events as the first.
    program->timeline.repeat = program->timeline.first_pass;
    program->limits.maximum_block_frames = 4096;
    program->limits.maximum_wraps = 8;
    program->limits.timeline_identity = 77;
    runtime.installed = std::move(program);
    renderer.enable_program_coordination(std::move(runtime));
}

// The runtime is dereferenced without a check, so coordinate must have been called first.
inline uint8_t stop_reason_of(OutputRenderer& renderer) {
    return renderer.program_runtime()->status->stop_reason.load();
}

} // namespace output_test
