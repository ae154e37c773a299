// The live output renderer: one block per device buffer, with programs, commands and
// scheduled events at their frames, refusals for reserved tracks, timing and the frame clock.
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/output/engine/renderer.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include "output_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace output_renderer_test {

using namespace synth_core;
using namespace engine_test;
using namespace output_test;
using engine::render::RenderOutcome;
using output::OutputRenderer;
namespace flags = output::recording::output_status;
namespace stop_reason = source_program::stop_reason;

namespace {

// One constant-level track (and `extra` more), playing.
EngineState constant_engine(std::size_t extra = 0) {
    // The loop bound is inclusive, so there is one track even with no extra ones;
    // constant_engine(1) gives tracks 0 and 1.
    EngineSetup setup;
    for (std::size_t i = 0; i <= extra; ++i) {
        setup.tracks.push_back(track());
    }
    EngineState engine = build(std::move(setup));
    // The instruments are replaced after the build, so a nonzero sample means a rendered frame and
    // a zero one a silenced frame.
    for (auto& track : engine.tracks) {
        track.instrument = std::make_unique<ConstantInstrument>(0.25f);
    }
    return engine;
}

// Buffers start at 9.0, a value the engine does not produce here, so a zero found afterwards must
// have been written by the renderer.
std::vector<float> filled(std::size_t n) {
    return std::vector<float>(n, 9.0f);
}

} // namespace

// With 512 left and 480 right samples the block is 480 frames long, and the 32 left samples beyond
// it are cleared instead of keeping old data.
TEST(OutputRenderer, UnequalBuffersRenderTheShorterAndZeroTheRest) {
    Rig rig = make_rig(constant_engine());
    std::vector<float> left = filled(512);
    std::vector<float> right = filled(480);
    rig.renderer->render_block(left, right);
    EXPECT_NE(left[0], 0.0f);
    EXPECT_NE(left[479], 0.0f);
    EXPECT_EQ(left[479], right[479]);
    for (std::size_t i = 480; i < 512; ++i) {
        ASSERT_EQ(left[i], 0.0f) << i;
    }
    // The frame clock moves by the frames rendered, not by the longer buffer.
    EXPECT_EQ(rig.renderer->current_frame(), 480u);
    EXPECT_EQ(rig.renderer->engine().blocks_rendered, 1u);
}

// The cases fit capacity / 64 held between 1 and 4: 128 / 64 gives 2, while 1024 / 64 = 16 is cut
// to 4 and 2 / 64 = 0 is raised to 1.
TEST(OutputRenderer, TheBatchLimitFollowsTheRingCapacity) {
    for (const auto& [capacity, limit] :
         std::vector<std::pair<uint64_t, uint64_t>>{{2, 1}, {64, 1}, {128, 2}, {1024, 4}}) {
        Rig rig = make_rig(constant_engine(), capacity);
        EXPECT_EQ(rig.renderer->batch_limit(), limit) << capacity;
    }
}

// A ring of 512 allows four batches, and 4 * 64 = 256. Of 300 waiting commands the first block
// takes 256 and the second the remaining 44.
TEST(OutputRenderer, ABlockAppliesAtMost256RingCommandsInBatchesOf64) {
    Rig rig = make_rig(constant_engine(), 512);
    auto reader = rig.renderer->attach_command_recording(48000, 1024);
    ASSERT_TRUE(reader.has_value());
    for (int i = 0; i < 300; ++i) {
        // Each command carries its own gain, so the target left in the engine tells which command
        // was applied last: number 256 has i = 255 and gain 1.0 + 0.255.
        ASSERT_TRUE(rig.commands.push(engine::master_gain_command(1.0f + 0.001f * i)));
    }
    std::vector<float> left(256);
    std::vector<float> right(256);
    rig.renderer->render_block(left, right);
    std::vector<uint64_t> frames;
    while (auto recorded = reader->pop()) {
        frames.push_back(recorded->frame);
    }
    // Comparing whole vectors checks the count and the frames together: 256 commands, each
    // recorded at the block's first frame.
    EXPECT_EQ(frames, std::vector<uint64_t>(256, 0));
    // The 256th command was the last applied.
    EXPECT_FLOAT_EQ(static_cast<float>(rig.renderer->engine().master_gain.target), 1.255f);

    rig.renderer->render_block(left, right);
    frames.clear();
    while (auto recorded = reader->pop()) {
        frames.push_back(recorded->frame);
    }
    // The 44 left over are recorded at frame 256, where the second block starts.
    EXPECT_EQ(frames, std::vector<uint64_t>(44, 256));
    // Putting commands off to the next block raises no flag; nothing was lost.
    EXPECT_EQ(reader->status(), 0u);
}

// An instrument that fails at frame 100 of 256 ends the block there: frames 0 to 99 stay, the rest
// is silence, and the recording is marked incomplete.
TEST(OutputRenderer, AStoppedBlockRaisesTheIncompleteFlagOnlyWithARecorder) {
    EngineState engine = constant_engine();
    auto staged = std::make_unique<synth_core::testing::StagedInstrument>();
    // The engine takes ownership of the instrument below; this pointer stays usable while the rig
    // lives.
    auto* stage = staged.get();
    stage->fail_at_frame = 100;
    engine.tracks[0].instrument = std::move(staged);
    Rig rig = make_rig(std::move(engine));
    auto reader = rig.renderer->attach_command_recording(48000, 64);
    ASSERT_TRUE(reader.has_value());

    std::vector<float> left = filled(256);
    std::vector<float> right = filled(256);
    rig.renderer->render_block(left, right);
    // Masked, because the status is a set of bits and the test is about this one.
    EXPECT_EQ(reader->status() & flags::INCOMPLETE, flags::INCOMPLETE);
    EXPECT_NE(left[99], 0.0f);
    EXPECT_EQ(left[100], 0.0f);
    EXPECT_EQ(right[255], 0.0f);
    // The clock stops at the last completed frame, so it agrees with the audio that was really
    // made.
    EXPECT_EQ(rig.renderer->current_frame(), 100u);

    // Complete blocks never raise it.
    stage->fail_at_frame.reset();
    // A new rig with its own recording, so that no bit from the stopped block can show here.
    Rig clean = make_rig(constant_engine());
    auto clean_reader = clean.renderer->attach_command_recording(48000, 64);
    for (int i = 0; i < 3; ++i) {
        clean.renderer->render_block(left, right);
    }
    EXPECT_EQ(clean_reader->status(), 0u);
}

// A program travels to the renderer, is installed before the block's first frame, and its record
// returns for the application to free. The rendering thread thus has no need to free memory.
TEST(OutputRenderer, APostedProgramIsInstalledAtTheBlockStartAndGivenBack) {
    Rig rig = make_rig(constant_engine(1));
    auto reader = rig.renderer->attach_command_recording(48000, 64);
    SourceProgram program;
    program.tracks.push_back({1, {{10, 20, 0.0f, 0.5f, 64}}, 500});
    program.play_request = SourceProgram::START;
    rig.commands.push_program(std::move(program));

    std::vector<float> left(128);
    std::vector<float> right(128);
    rig.renderer->render_block(left, right);
    // Compared without a mask: the installed bit is set and no other, so the block also completed.
    EXPECT_EQ(reader->status(), flags::PROGRAM_INSTALLED);
    EXPECT_EQ(rig.renderer->engine().tracks[1].sequencer.end_frame(), 500u);
    EXPECT_EQ(rig.renderer->engine().playing, 1);

    // The record came home; the application's next push frees it.
    uint64_t frees = 0;
    {
        // The counter covers just this scope, so the frees it sees come from the push.
        base_core::testing::CountAllocations counter;
        EXPECT_TRUE(rig.commands.push(engine::master_gain_command(1.0f)));
        frees = counter.counts().frees;
    }
    EXPECT_GT(frees, 0u);
    {
        base_core::testing::CountAllocations counter;
        EXPECT_TRUE(rig.commands.push(engine::master_gain_command(1.0f)));
        // A second push finds nothing to free, which shows that the first one had emptied the
        // return ring.
        EXPECT_EQ(counter.counts().frees, 0u);
    }
}

// Follows a record through a full return ring: the program is installed at once, its record is
// held by the renderer, and a newer program stays pending until the held record has gone home.
TEST(OutputRenderer, AProgramThatCannotGoHomeIsHeldAndANewerOneWaits) {
    using sync_core::channel::spsc::ReturnBlock;
    using sync_core::channel::spsc::ReturnOwner;
    using sync_core::channel::spsc::ReturnRealtime;
    // Built by hand and not with make_rig, because the test needs the shared block to fill the
    // return ring and look at the pending slot.
    auto block = std::make_shared<ReturnBlock<SourceProgram>>(2);
    ReturnOwner<SourceProgram> owner(block);
    auto [producer, consumer] =
        sync_core::channel::spsc::SpscRing<EngineCommand>::with_capacity(64);
    auto [control, queue] = schedule::ScheduleQueue::with_capacity(64);
    OutputRenderer renderer(constant_engine(1), std::move(consumer),
                            ReturnRealtime<SourceProgram>(block), std::move(queue));
    // The return ring is full of records the application has not freed yet.
    ASSERT_TRUE(block->ring.push(std::make_unique<SourceProgram>().release()));
    // Two records fill the two slots. Ownership passes to the ring with release(), and the owner's
    // drain below frees them.
    ASSERT_TRUE(block->ring.push(std::make_unique<SourceProgram>().release()));

    auto post = [&](uint64_t end) {
        auto program = std::make_unique<SourceProgram>();
        program->tracks.push_back({1, {}, end});
        // The exchange hands back whatever was still waiting, and the unique_ptr frees it. Both
        // posts expect an empty slot, since the renderer took the first program.
        std::unique_ptr<SourceProgram> displaced(block->pending.exchange(program.release()));
        EXPECT_EQ(displaced, nullptr);
    };
    std::vector<float> left(64);
    std::vector<float> right(64);
    post(100);
    renderer.render_block(left, right);
    // Installing does not wait for the return ring; only the way home is blocked.
    EXPECT_EQ(renderer.engine().tracks[1].sequencer.end_frame(), 100u); // installed
    EXPECT_TRUE(owner.realtime_holds_record());

    post(200);
    renderer.render_block(left, right); // the held record still cannot go home
    EXPECT_EQ(renderer.engine().tracks[1].sequencer.end_frame(), 100u);
    // Taking the second program now would leave two records without a place, so it is left in the
    // slot and the old end frame of 100 stands.
    EXPECT_NE(block->pending.load(), nullptr);

    EXPECT_EQ(owner.drain(), 2u); // the application frees the old records
    // With two free slots one block does the whole sequence: the held record goes home, the
    // program ending at 200 is installed, and its record follows.
    renderer.render_block(left, right);
    EXPECT_FALSE(owner.realtime_holds_record());
    EXPECT_EQ(renderer.engine().tracks[1].sequencer.end_frame(), 200u);
    EXPECT_EQ(block->pending.load(), nullptr);
    EXPECT_EQ(owner.drain(), 2u); // the held record first, then the newer one
}

// Track 1 is reserved by coordinate. Gains and tags without effect pass; other commands that touch
// it stop the program, and the block is refused as a whole.
TEST(OutputRenderer, CommandsForReservedTracksStopTheProgramButGainsPass) {
    // A gain for the reserved track applies.
    {
        Rig rig = make_rig(constant_engine(1));
        coordinate(*rig.renderer, {1});
        ASSERT_TRUE(rig.commands.push(engine::track_gain_command(2.0f, 1)));
        // Tags that do nothing are never refused either.
        for (const uint32_t tag : {13u, 21u, 200u}) {
            // Starts from a mute that would be refused and changes the tag alone, so the command
            // still names the reserved track.
            EngineCommand unused = engine::track_mute_command(true, 1);
            unused.tag = tag;
            ASSERT_TRUE(rig.commands.push(unused));
        }
        std::vector<float> left(64);
        std::vector<float> right(64);
        const RenderOutcome outcome = rig.renderer->render_output_block(left, right);
        EXPECT_TRUE(outcome.complete());
        // The gain has reached the engine although the track is reserved, and the program keeps
        // running.
        EXPECT_EQ(rig.renderer->engine().tracks[1].gain.target, 2.0);
        EXPECT_EQ(stop_reason_of(*rig.renderer), stop_reason::RUNNING);
    }
    struct Case {
        const char* what;
        EngineCommand command;
    };
    // The event keeps its default fields and its case does not depend on a track number: one
    // reserved track is enough for the refusal.
    engine::MidiEventCommand midi;
    const std::vector<Case> cases{
        {"a MIDI event while a track is reserved", engine::encode(midi)},
        {"a mute naming the reserved track", engine::track_mute_command(true, 1)},
        {"a voice event for it", engine::voice_event_command(instrument::VoiceEvent{}, 1)},
        {"parameters for it", engine::parameters_command(instrument::InstrumentParameters{}, 1)},
    };
    for (const Case& c : cases) {
        Rig rig = make_rig(constant_engine(1));
        // The generation of 4 comes back below as the fault's source.
        coordinate(*rig.renderer, {1}, 0, 4);
        auto reader = rig.renderer->attach_command_recording(48000, 64);
        std::vector<float> left = filled(256);
        std::vector<float> right = filled(256);
        // One complete block first, so that the refusal falls on frame 256 and a stopped clock can
        // be told from one that has not started.
        rig.renderer->render_block(left, right);
        ASSERT_EQ(rig.renderer->current_frame(), 256u);

        // An acceptable command goes ahead of the refused one, to show that the batch is checked
        // before any of it is applied.
        ASSERT_TRUE(rig.commands.push(engine::master_gain_command(0.5f)));
        ASSERT_TRUE(rig.commands.push(c.command));
        // Refilled with 9.0, because the refused block must overwrite the buffers with silence and
        // not leave them as they were.
        left = filled(256);
        right = filled(256);
        rig.renderer->render_block(left, right);
        EXPECT_EQ(stop_reason_of(*rig.renderer), stop_reason::EXTERNAL_COMMAND) << c.what;
        EXPECT_EQ(left, std::vector<float>(256, 0.0f)) << c.what;
        EXPECT_EQ(right, std::vector<float>(256, 0.0f)) << c.what;
        EXPECT_EQ(reader->status() & flags::INCOMPLETE, flags::INCOMPLETE) << c.what;
        // The recording's floor is set to the start of the refused block, the same frame at which
        // the clock stands still.
        EXPECT_EQ(reader->recording().floor.load(), 256u) << c.what;
        EXPECT_EQ(rig.renderer->current_frame(), 256u) << c.what;
        // Neither command of the batch was applied or recorded.
        EXPECT_EQ(rig.renderer->engine().master_gain.target, 1.0) << c.what;
        EXPECT_FALSE(reader->pop().has_value()) << c.what;
        EXPECT_EQ(rig.renderer->engine().tracks[1].muted, 0) << c.what;

        // Later blocks stay refused.
        const RenderOutcome later = rig.renderer->render_output_block(left, right);
        EXPECT_EQ(later.status, RenderOutcome::TRACK_FAULT);
        EXPECT_EQ(later.completed_frames, 0u);
        EXPECT_EQ(later.committed_commands, 0u);
        EXPECT_EQ(later.fault.cause, output::REFUSED_BLOCK_CAUSE);
        // The fault carries the stop reason less one as its error kind.
        EXPECT_EQ(later.fault.failure.error_kind, stop_reason::EXTERNAL_COMMAND - 1);
        EXPECT_EQ(later.fault_track, 1u);
        EXPECT_EQ(later.fault_source, 4u);
        EXPECT_EQ(rig.renderer->current_frame(), 256u);
    }
}

// A program for a reserved track counts as an external command: it stops the running program, the
// block is silent, and track 1 keeps end frame 0 instead of 99.
TEST(OutputRenderer, AProgramNamingAReservedTrackIsRefusedAndGivenBack) {
    Rig rig = make_rig(constant_engine(1));
    coordinate(*rig.renderer, {1});
    auto reader = rig.renderer->attach_command_recording(48000, 64);
    SourceProgram program;
    program.tracks.push_back({1, {{0, 10, 0.0f, 0.5f, 60}}, 99});
    rig.commands.push_program(std::move(program));
    std::vector<float> left = filled(64);
    std::vector<float> right = filled(64);
    rig.renderer->render_block(left, right);
    EXPECT_EQ(stop_reason_of(*rig.renderer), stop_reason::EXTERNAL_COMMAND);
    EXPECT_EQ(reader->status() & flags::PROGRAM_INSTALLED, 0u);
    EXPECT_EQ(reader->status() & flags::INCOMPLETE, flags::INCOMPLETE);
    EXPECT_EQ(rig.renderer->engine().tracks[1].sequencer.end_frame(), 0u);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    // Counts from here on, so the push below must be what frees the record.
    base_core::testing::CountAllocations counter;
    rig.commands.push(engine::master_gain_command(1.0f));
    EXPECT_GT(counter.counts().frees, 0u); // the refused record came home
}

// Events every 4 frames from 0 to 396: a 256-frame block takes those up to and including 256,
// which is 256 / 4 + 1 = 65, and the next block the other 35.
TEST(OutputRenderer, ProgramEventsPlayAtTheirFramesAndTheCursorAdvances) {
    Rig rig = make_rig(constant_engine(1));
    coordinate(*rig.renderer, {1}, 100); // frames 0, 4, ..., 396
    auto reader = rig.renderer->attach_command_recording(48000, 1024);
    std::vector<float> left(256);
    std::vector<float> right(256);
    const RenderOutcome outcome = rig.renderer->render_output_block(left, right);
    EXPECT_TRUE(outcome.complete());
    // The event on frame 256 is due at the block's end: it applies after its last frame.
    EXPECT_EQ(outcome.committed_commands, 65u);
    std::vector<uint64_t> frames;
    while (auto recorded = reader->pop()) {
        // The recording shows the frame at which each event was applied, not the start of the
        // block as with ring commands.
        frames.push_back(recorded->frame);
    }
    ASSERT_EQ(frames.size(), 65u);
    EXPECT_EQ(frames[1], 4u);
    EXPECT_EQ(frames[64], 256u);
    const auto& status = *rig.renderer->program_runtime()->status;
    // The program's position follows the rendered frames and not the last event; the timeline is
    // 1024 frames long, so neither block wraps.
    EXPECT_EQ(status.position.load(), 256u);
    EXPECT_EQ(status.frames.load(), 256u);
    EXPECT_EQ(status.active.load(), 1u);
    EXPECT_EQ(rig.renderer->render_output_block(left, right).committed_commands, 35u);
    // Frame 256 was already taken by the first block, so the second one begins with 260.
    EXPECT_EQ(reader->pop()->frame, 260u);
    EXPECT_EQ(status.position.load(), 512u);
}

// Building a refusal needs the program runtime that refused. Without one the process ends with
// this message instead of returning an outcome.
TEST(OutputRendererDeathTest, ARefusalWithoutProgramCoordinationIsABrokenInvariant) {
    EXPECT_DEATH((void)output::detail::refused_outcome(nullptr, 0), "only programs refuse preview");
}

namespace {

// A clock for timed blocks: every reading is `step` microseconds after the previous one.
std::atomic<int64_t> clock_step{0};
// Microseconds handed out so far. The clock is passed as a plain function pointer, so its state
// has to live outside the function.
std::atomic<int64_t> clock_now{0};
const output::Clock::time_point clock_base = output::Clock::now();

output::Clock::time_point stepping_clock() noexcept {
    // fetch_add returns the value before the addition, so two readings in a row lie exactly one
    // step apart.
    const int64_t now = clock_now.fetch_add(clock_step.load());
    return clock_base + std::chrono::microseconds(now);
}

} // namespace

// A block's budget is its length in real time: 256 frames at 48000 Hz last 5333.3 microseconds,
// kept as 5333. With this clock, the measured time equals one step.
TEST(OutputRenderer, BlocksAreTimedAgainstTheirRealTimeLength) {
    Rig rig = make_rig(constant_engine());
    rig.renderer->set_block_clock(&stepping_clock);
    const auto& telemetry = *rig.renderer->telemetry();
    std::vector<float> left(256);
    std::vector<float> right(256);
    clock_step = 5333;
    rig.renderer->render_block(left, right);
    EXPECT_EQ(telemetry.last_block_budget_micros.load(), 5333u);
    EXPECT_EQ(telemetry.last_block_micros.load(), 5333u);
    // Using up the whole budget is not an overrun; one microsecond more, below, is.
    EXPECT_EQ(telemetry.overruns.load(), 0u);
    clock_step = 5334;
    rig.renderer->render_block(left, right);
    EXPECT_EQ(telemetry.last_block_micros.load(), 5334u);
    EXPECT_EQ(telemetry.overruns.load(), 1u);
    clock_step = 20;
    // The shorter span sets the block length, so the budget is 48 / 48000 s = 1000 microseconds.
    rig.renderer->render_block(std::span<float>(left).first(48), right);
    EXPECT_EQ(telemetry.last_block_budget_micros.load(), 1000u);
    // The count adds up over blocks; a block in time leaves it unchanged.
    EXPECT_EQ(telemetry.overruns.load(), 1u);
}

// Observers see the latest complete block as the anchor. A refused block makes the anchor invalid,
// and attaching another clock cuts the old observer off.
TEST(OutputRenderer, ACompleteBlockAnchorsTheFrameClockAndARefusedOneInvalidatesIt) {
    using namespace std::chrono_literals;
    Rig rig = make_rig(constant_engine(1));
    coordinate(*rig.renderer, {1});
    auto observer = rig.renderer->attach_frame_clock(48000, {1s, 1s});
    ASSERT_TRUE(observer.has_value());
    std::vector<float> left(256);
    std::vector<float> right(256);
    const auto deadline = output::Clock::now() + 10ms;
    // The deadline belongs to the next block alone, so the second block below is anchored without
    // a host time.
    rig.renderer->set_host_deadline(deadline);
    rig.renderer->render_block(left, right);
    rig.renderer->render_block(left, std::span<float>(right).first(100));
    auto anchor = observer->snapshot();
    ASSERT_TRUE(anchor.has_value());
    // The anchor is the start of the second block: the first covered frames 0 to 255, and the
    // second is cut to 100 frames by its shorter right buffer.
    EXPECT_EQ(anchor->anchor_frame, 256u);
    EXPECT_EQ(anchor->anchor_block_frames, 100u);
    EXPECT_FALSE(anchor->host_time_present); // the deadline was taken by the first block

    // A mute for the reserved track is the quickest way to a refused block.
    ASSERT_TRUE(rig.commands.push(engine::track_mute_command(true, 1)));
    rig.renderer->render_block(left, right);
    EXPECT_EQ(observer->snapshot().error().code,
              pcm_core::clock::FrameClockError::Code::AnchorInvalid);
    // A second clock replaces the first, which observers then see disconnected.
    auto second = rig.renderer->attach_frame_clock(48000, {1s, 1s});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(observer->snapshot().error().code,
              pcm_core::clock::FrameClockError::Code::Disconnected);
    // A bound of zero is rejected when the clock is attached, not later at a snapshot.
    EXPECT_EQ(rig.renderer->attach_frame_clock(48000, {0s, 1s}).error().code,
              pcm_core::clock::FrameClockError::Code::InvalidBounds);
}

} // namespace output_renderer_test
