// A full live block, with every attachment and the most commands and events a block takes,
// allocates and frees nothing once the first block has run.
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/output/engine/renderer.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include "output_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace output_alloc_test {

using namespace synth_core;
using namespace output_test;
using namespace std::chrono_literals;

TEST(OutputAudioPath, AFullRenderOutputBlockAllocatesNothingAfterTheFirst) {
    Rig rig = make_rig(tone_engine(4), 4096);
    OutputRenderer& renderer = *rig.renderer;
    coordinate(renderer, {3}, 256); // 64 program events per block, one more at its end
    auto recording = renderer.attach_command_recording(48000, 16384);
    ASSERT_TRUE(recording.has_value());
    auto take = renderer.enable_performance_recording(48000, {100000, 1000000, 64});
    ASSERT_TRUE(take.has_value());
    auto clock = renderer.attach_frame_clock(48000, {1s, 1s});
    ASSERT_TRUE(clock.has_value());
    // 1000 microseconds are 48 frames at this rate, so an observation is due in each 256-frame
    // block and its path is part of what gets counted.
    auto observation = renderer.attach_observation({48000, 4, 1000});
    ASSERT_TRUE(observation.has_value());
    auto diagnostics = renderer.open_render_diagnostics();
    ASSERT_TRUE(diagnostics.has_value());
    auto selection = std::make_unique<output::observation::ObservationSelection>();
    selection->request = instrument::ProbeRequest{};
    selection->target = output::observation::ObservationSelection::BY_TRACK;
    observation->selections.post(std::move(selection));

    std::vector<float> left(256), right(256);
    // Runs on across blocks, so no two events share a sequence number.
    uint64_t sequence = 0;
    uint64_t committed = 0;
    base_core::testing::AllocationCounts total;
    for (int block = 0; block < 12; ++block) {
        // The application's side, outside the count: a program, ring commands, events.
        SourceProgram program;
        // The note starts 10 frames into the coming block and lasts 50, ending on the program's
        // end frame at 60. Its start, its end and the program's end thus fall inside one block.
        program.tracks.push_back({0, {{renderer.current_frame() + 10, 50, 0.0f, 0.6f, 62}}, 0});
        program.tracks.back().end_frame = renderer.current_frame() + 60;
        rig.commands.push_program(std::move(program));
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(rig.commands.push(engine::track_gain_command(0.5f + 0.001f * i, 1)));
        }
        // The last event is due 198 frames in, so all 100 fall within the block, more than the 91
        // the budget has room for.
        for (int i = 0; i < 100; ++i) {
            schedule::PendingEvent event;
            event.sequence = sequence++;
            event.due_frame = renderer.current_frame() + static_cast<uint64_t>(i) * 2;
            event.command = engine::master_gain_command(1.0f);
            ASSERT_TRUE(rig.schedule.push(event));
        }
        // The three rings are emptied before each block, outside the count, so records left from
        // earlier blocks do not fill them.
        while (recording->pop().has_value()) {
        }
        while (observation->packets.pop().has_value()) {
        }
        while (diagnostics->pop().has_value()) {
        }
        // Declared outside the counted scope so that it can be checked after the counter is gone;
        // the assertion's own allocations then stay out of the totals.
        engine::render::RenderOutcome outcome;
        {
            base_core::testing::CountAllocations counter;
            rig.renderer->set_host_deadline(output::Clock::now());
            outcome = renderer.render_output_block(left, right);
            // The first block may allocate while it sets things up, so the totals cover the other
            // 11.
            if (block > 0) {
                total.allocations += counter.counts().allocations;
                total.frees += counter.counts().frees;
            }
        }
        ASSERT_TRUE(outcome.complete()) << block;
        // Overwritten by each block, so the check below sees the last one: 65 program events plus
        // 91 scheduled events make 156, without the 100 ring commands.
        committed = outcome.committed_commands;
    }
    EXPECT_EQ(total.allocations, 0u);
    EXPECT_EQ(total.frees, 0u);
    // Every block took the whole budget: 65 program events, 100 commands, 91 events.
    EXPECT_EQ(committed, 256u - 100u);
    // Programs are pushed throughout, so the installed bit is masked out; any other status bit
    // fails the test.
    EXPECT_EQ(recording->status() & ~output::recording::output_status::PROGRAM_INSTALLED, 0u);
    EXPECT_EQ(renderer.program_runtime()->status->stop_reason.load(), 0u);
}

} // namespace output_alloc_test
