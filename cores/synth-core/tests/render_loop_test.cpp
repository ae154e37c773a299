/*
 * Checks how the engine splits a block into sub-blocks and what it reports about them. Most tests
 * put fake instruments on the tracks, apply commands, render a block and compare the fakes' call
 * log, turned into text, with the expected sequence. Others use instruments of constant output to
 * check sample values, or a staged instrument that fails at a chosen frame to check how a block
 * stops early. Transport commands go in before the block they are meant to affect, and state
 * carries over from one block to the next within a test.
 */
#include "synth_core/engine/engine/render/render_loop.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace render_loop_test {

using namespace synth_core::engine;
using namespace synth_core::instrument;
using namespace engine_test;
using render::HostOffsetError;
using render::RenderOutcome;
using synth_core::testing::FakeCall;
using synth_core::testing::Slot;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// `frame` is an offset into the block, not an absolute frame: the engine checks it against the
// block's frame count.
TimedEngineCommand at(uint64_t frame, const EngineCommand& command) {
    return TimedEngineCommand{command, frame};
}

// A parameter command whose payload names it, so that the log tells commands apart.
EngineCommand marked(uint8_t mark, uint8_t track = 0) {
    // The text log shows each of these as the same "P"; the mark matters where whole commands are
    // compared.
    InstrumentParameters parameters;
    parameters.kind = 3;
    parameters.payload[0] = std::byte{mark};
    return parameters_command(parameters, track);
}

// The fake's log as text: "P" for parameters, "R37" for a render of 37 frames, "+60" and
// "-60" for a note-on and note-off of key 60.
std::string trace(const synth_core::testing::FakeInstrument& fake) {
    // Each entry ends with a space, so the expected strings do too.
    std::string text;
    for (const FakeCall& call : fake.calls) {
        switch (call.slot) {
        case Slot::SetParameters:
            text += "P ";
            break;
        case Slot::Render:
            text += "R" + std::to_string(call.frames) + " ";
            break;
        case Slot::NoteOn:
            text += "+" + std::to_string(call.key) + " ";
            break;
        case Slot::NoteOff:
            text += "-" + std::to_string(call.key) + " ";
            break;
        // Calls to other slots are left out, so an empty text does not prove that the fake was
        // never called. A test that needs that looks at `calls` itself.
        default:
            break;
        }
    }
    return text;
}

// An engine of sounding fakes (so that every sub-block renders) with the given notes.
FakeEngine sounding(std::vector<std::vector<SequencedNote>> notes) {
    // Each inner list becomes one track, so `{{}}` means one track without notes.
    EngineSetup setup;
    for (auto& list : notes) {
        setup.tracks.push_back(track(std::move(list)));
    }
    FakeEngine f = with_fakes(std::move(setup));
    for (auto* fake : f.fakes) {
        fake->extra_voices = 1;
    }
    return f;
}

RenderOutcome run(EngineState& engine, uint64_t frames,
                  std::vector<TimedEngineCommand> commands = {}) {
    // The samples are thrown away; callers look at the outcome and the fakes' logs. A refused
    // block fails the test but still yields a default outcome, so the checks after it can run.
    std::vector<float> left(frames), right(frames);
    auto outcome = engine.render_block(left, right, commands);
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(RenderOutcome{});
}

} // namespace

// A block of no frames is not an error. Offset 0 equals the frame count, so both commands are due,
// the block counts as rendered, and no render call reaches the instrument.
TEST(RenderLoop, AnEmptyBlockAppliesEveryCommand) {
    FakeEngine f = sounding({{}});
    const RenderOutcome outcome = run(f.engine, 0, {at(0, marked(1)), at(0, marked(2))});
    EXPECT_EQ(outcome.status, 2u);
    EXPECT_EQ(outcome.completed_frames, 0u);
    EXPECT_EQ(outcome.committed_commands, 2u);
    EXPECT_EQ(f.engine.blocks_rendered, 1u);
    EXPECT_EQ(f.engine.rendering_started, 1);
    EXPECT_EQ(trace(*f.fakes[0]), "P P ");
    EXPECT_EQ(f.engine.last_outcome, outcome);
}

TEST(RenderLoop, SubBlocksFallOnCommandsNotesAndTheLoopEnd) {
    {
        FakeEngine f = sounding({{}});
        run(f.engine, 1000);
        // With nothing to cut at, a sub-block is at most 256 frames long: 3 x 256 + 232 = 1000.
        EXPECT_EQ(trace(*f.fakes[0]), "R256 R256 R256 R232 ");
    }
    {
        FakeEngine f = sounding({{}});
        const auto outcome =
            run(f.engine, 128, {at(0, marked(1)), at(0, marked(2)), at(37, marked(3))});
        // The two commands at offset 0 share one cut and keep their order. The third cuts at 37,
        // leaving 128 - 37 = 91 frames.
        EXPECT_EQ(trace(*f.fakes[0]), "P P R37 P R91 ");
        EXPECT_EQ(outcome.committed_commands, 3u);
    }
    {
        // A note ending 17 frames ahead cuts the sub-block there.
        FakeEngine f = sounding({{{0, 17, 0.0f, 0.8f, 60}}});
        f.engine.apply_command(transport_command(TransportCommand::start()));
        run(f.engine, 128);
        // The note-off comes between the two renders, at the exact frame where the note ends, and
        // 128 - 17 = 111 frames follow.
        EXPECT_EQ(trace(*f.fakes[0]), "+60 R17 -60 R111 ");
        EXPECT_EQ(f.engine.position, 128u);
    }
    {
        // Loop [0, 300) at 290: 10 frames, the wrap with its note-offs, then the notes at 0.
        FakeEngine f = sounding({{{0, 50, 0.0f, 0.8f, 60}, {285, 1000, 0.0f, 0.8f, 62}}});
        // The loop and the position are set before the start, so playback begins at 285, where the
        // note of key 62 starts. That note would last 1000 frames, far past the loop's end.
        f.engine.apply_command(transport_command(TransportCommand::set_loop(0, 300)));
        f.engine.apply_command(transport_command(TransportCommand::seek(285)));
        f.engine.apply_command(transport_command(TransportCommand::start()));
        // Five frames bring the position to 290 with key 62 sounding. The log is then cleared, so
        // the trace covers only the block that wraps.
        run(f.engine, 5);
        f.fakes[0]->calls.clear();
        run(f.engine, 128);
        // 10 + 50 + 68 = 128. At the wrap the held key 62 is released before key 60 starts, and
        // the position ends 118 frames after the loop's start.
        EXPECT_EQ(trace(*f.fakes[0]), "R10 -62 +60 R50 -60 R68 ");
        EXPECT_EQ(f.engine.position, 118u);
    }
    {
        // A muted track sounds on, but starts nothing and cuts nothing.
        FakeEngine f = sounding({{}, {{10, 5, 0.0f, 0.8f, 70}}});
        f.engine.apply_command(track_mute_command(true, 1));
        f.engine.apply_command(transport_command(TransportCommand::start()));
        // Clearing the log drops whatever the mute itself caused.
        f.fakes[1]->calls.clear();
        run(f.engine, 128);
        // If the muted track's note took part, both traces would be cut at frames 10 and 15,
        // because the tracks share their sub-blocks.
        EXPECT_EQ(trace(*f.fakes[0]), "R128 ");
        EXPECT_EQ(trace(*f.fakes[1]), "R128 ");
    }
}

TEST(RenderLoop, MalformedOffsetsLeaveTheEngineUntouched) {
    FakeEngine f = sounding({{}});
    std::vector<float> left(128), right(128);
    const std::vector<TimedEngineCommand> descending = {at(5, marked(1)), at(3, marked(2))};
    // All offsets are checked before the first command is applied. In both lists command 0 is
    // valid by itself, yet the fake receives no call.
    auto result = f.engine.render_block(left, right, descending);
    ASSERT_FALSE(result.has_value());
    // The error holds the index of the offending command, the offset before it and its own offset.
    EXPECT_EQ(result.error(), (HostOffsetError{HostOffsetError::DescendingOffsets{1, 5, 3}}));
    const std::vector<TimedEngineCommand> beyond = {at(0, marked(1)), at(129, marked(2))};
    result = f.engine.render_block(left, right, beyond);
    ASSERT_FALSE(result.has_value());
    // Here the error holds the index, the offset and the block's frame count.
    EXPECT_EQ(result.error(), (HostOffsetError{HostOffsetError::OffsetOutOfRange{1, 129, 128}}));
    EXPECT_TRUE(f.fakes[0]->calls.empty());
    EXPECT_EQ(f.engine.blocks_rendered, 0u);
    EXPECT_EQ(f.engine.rendering_started, 0);

    // An offset equal to the frame count applies after the last sub-block.
    const std::vector<TimedEngineCommand> last = {at(128, marked(1))};
    result = f.engine.render_block(left, right, last);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(trace(*f.fakes[0]), "R128 P ");
    EXPECT_EQ(result->committed_commands, 1u);
}

TEST(RenderLoop, UnequalBuffersRenderTheShorterLength) {
    EngineSetup setup;
    setup.tracks.push_back(track());
    EngineState engine = build(std::move(setup));
    engine.tracks[0].instrument = std::make_unique<ConstantInstrument>(0.25f);
    // The value 9 marks samples the engine has not written.
    std::vector<float> left(100, 9.0f), right(80, 9.0f);
    const auto outcome = engine.render_block(left, right, {});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->completed_frames, 80u);
    EXPECT_FLOAT_EQ(right[79], 0.25f);
    EXPECT_EQ(left[80], 9.0f); // beyond the block: the live form leaves it to the caller

    std::fill(left.begin(), left.end(), 9.0f);
    // The offline form clears the longer buffer from frame 80, where the common length ends, up to
    // its own end.
    engine.render_offline_block(left, right);
    EXPECT_FLOAT_EQ(left[79], 0.25f);
    for (std::size_t i = 80; i < 100; ++i) {
        EXPECT_EQ(left[i], 0.0f);
    }
}

TEST(RenderLoop, TheMasterGainAndClip) {
    // Up to a magnitude of 0.5 the product of gain and sample passes unchanged; above it the
    // excess is bent by tanh towards 1. Here 2 x 0.5 = 1 exceeds 0.5 by 0.5, which divided by 0.5
    // gives tanh(1), hence about 0.8808. Negative input gives the mirrored value.
    EXPECT_NEAR(render::soft_clip(2.0f, 0.5f), 0.5 + 0.5 * std::tanh(1.0), 1e-6);
    EXPECT_NEAR(render::soft_clip(2.0f, 0.5f), 0.8808f, 1e-4);
    EXPECT_EQ(render::soft_clip(1.0f, -0.3f), -0.3f);
    // 0.6 exceeds 0.5 by 0.1, and 0.1 / 0.5 = 0.2.
    EXPECT_NEAR(render::soft_clip(1.0f, 0.6f), 0.5 + 0.5 * std::tanh(0.2), 1e-6);
    EXPECT_NEAR(render::soft_clip(1.0f, -0.6f), -0.5987f, 1e-4);
    for (const float bad : {INF, -INF, NaN}) {
        EXPECT_EQ(render::soft_clip(1.0f, bad), 0.0f);
    }
    EXPECT_EQ(render::soft_clip(INF, 0.0f), 0.0f); // inf x 0 is NaN
    // The fixed seed makes a failure repeatable. Gains reach 10 and samples a million, so the
    // products lie far above the bend. The bound includes 1 itself, because tanh rounds to 1 for
    // large arguments.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
    for (int i = 0; i < 10000; ++i) {
        const float y = render::soft_clip(std::fabs(wide(random)) / 1e5f, wide(random));
        ASSERT_LE(std::fabs(y), 1.0f);
    }

    // Through the loop: a settled master gain of 2 on a constant 0.5.
    EngineSetup setup;
    setup.tracks.push_back(track());
    // Given in the setup, the gain needs no glide: 2 x 0.5 = 1.0 is clipped to about 0.8808.
    setup.master_gain = 2.0f;
    EngineState engine = build(std::move(setup));
    engine.tracks[0].instrument = std::make_unique<ConstantInstrument>(0.5f);
    std::vector<float> left(64), right(64);
    ASSERT_TRUE(engine.render_block(left, right, {}).has_value());
    EXPECT_NEAR(left[63], 0.880797f, 1e-5);
    // A gain change glides: the first frame is still close to the old gain.
    engine.apply_command(master_gain_command(1.0f));
    ASSERT_TRUE(engine.render_block(left, right, {}).has_value());
    EXPECT_GT(left[0], 0.8f);
    EXPECT_LT(left[63], left[0]);
    // After 64 frames the gain is still under way, strictly between the old 2 and the new 1.
    EXPECT_LT(engine.master_gain.current, 2.0);
    EXPECT_GT(engine.master_gain.current, 1.0);
}

TEST(RenderLoop, TransportFramesAndTelemetry) {
    FakeEngine f = sounding({{{0, 1000, 0.0f, 0.8f, 60}, {10, 1000, 0.0f, 0.8f, 61}}});
    EngineState& engine = f.engine;
    engine.apply_command(transport_command(TransportCommand::start()));
    // Set directly, only to see the count appear in the telemetry.
    engine.dropped_notes = 3;
    run(engine, 480);
    EXPECT_EQ(engine.transport.frames_since_anchor, 480u);
    const TelemetryBlock& telemetry = *engine.telemetry;
    EXPECT_EQ(telemetry.position_frames(), 480u);
    EXPECT_TRUE(telemetry.is_playing());
    EXPECT_EQ(telemetry.blocks_rendered.load(), 1u);
    EXPECT_EQ(telemetry.active_voices.load(), 3u); // two keys and the extra voice
    EXPECT_EQ(telemetry.dropped_notes.load(), 3u);
    // Frames times beats per minute, divided by the frames in a minute: 480 x 120 / 2880000 = 0.02
    // beats.
    EXPECT_DOUBLE_EQ(telemetry.beat_position.load(), 480.0 * 120.0 / (60.0 * 48000.0));
    EXPECT_EQ(telemetry.tempo.load(), 120.0);
    EXPECT_EQ(telemetry.running_flag.load(), 1);

    // Flag 0: the musical frames stand, the playback position moves on.
    engine.apply_command(tempo_position_command(
        TempoPosition{PositionPresence::Absent, 0.0, TempoPresence::Absent, 0.0, 0}));
    // Read after the command, which sets a new anchor, so the comparison below covers the block
    // alone.
    const double beat = engine.transport.beat_position;
    run(engine, 256);
    EXPECT_EQ(engine.transport.frames_since_anchor, 0u);
    EXPECT_EQ(engine.transport.beat_position, beat);
    // 480 + 256 = 736.
    EXPECT_EQ(engine.position, 736u);
    EXPECT_EQ(telemetry.running_flag.load(), 0);

    // A 128-bit overflow folds the old frames into the beat position.
    engine.apply_command(tempo_position_command(
        TempoPosition{PositionPresence::Present, 1.0, TempoPresence::Absent, 0.0, 1}));
    const auto max = ~MusicalTransport::Frames{0};
    // Only 10 more frames fit into the counter, so adding the block's 100 would overflow. The old
    // count is converted to beats and added to the position 1.0, and the counter restarts with
    // these 100 frames.
    engine.transport.frames_since_anchor = max - 10;
    run(engine, 100);
    EXPECT_EQ(engine.transport.frames_since_anchor, 100u);
    EXPECT_EQ(engine.transport.beat_position,
              1.0 + static_cast<double>(max - 10) * 120.0 / (60.0 * 48000.0));
    // Stopped: the position stands.
    engine.apply_command(transport_command(TransportCommand::stop()));
    run(engine, 100);
    // 736 + 100 = 836, reached by the block before the stop.
    EXPECT_EQ(engine.position, 836u);
    EXPECT_FALSE(telemetry.is_playing());
}

TEST(RenderLoop, AStagedSourceFailingMidBlockStopsAtItsFrame) {
    EngineSetup setup;
    setup.tracks.push_back(track());
    setup.tracks.push_back(track());
    EngineState engine = build(std::move(setup));
    auto staged_owned = std::make_unique<synth_core::testing::StagedInstrument>();
    auto* staged = staged_owned.get();
    staged->value = 0.25f;
    staged->fail_at_frame = 68;
    staged->failure.error_kind = 3;
    staged->work_per_frame.counters[1] = 2;
    engine.tracks[1].instrument = std::move(staged_owned);
    // The generation is what the outcome reports as `fault_source`, next to the track's index.
    engine.tracks[1].generation = 5;
    auto fake_owned = std::make_unique<synth_core::testing::FakeInstrument>();
    auto* fake = fake_owned.get();
    fake->extra_voices = 1;
    engine.tracks[0].instrument = std::move(fake_owned);

    std::vector<float> left(128, 9.0f), right(128, 9.0f);
    // The cuts would give 64, 36 and 28 frames. The failure at 68 comes 4 frames into the second,
    // so the command at 100 is never applied and two count as committed.
    const std::vector<TimedEngineCommand> commands = {at(0, marked(1)), at(64, marked(2)),
                                                      at(100, marked(3))};
    const auto outcome = engine.render_block(left, right, commands);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->status, 0u);
    EXPECT_EQ(outcome->completed_frames, 68u);
    EXPECT_EQ(outcome->fault_frame, 68u);
    EXPECT_EQ(outcome->fault_track, 1u);
    EXPECT_EQ(outcome->fault_source, 5u);
    EXPECT_EQ(outcome->fault.cause, 3);
    EXPECT_EQ(outcome->committed_commands, 2u);
    EXPECT_EQ(outcome->work.counters[1], 2u * 68u);
    EXPECT_EQ(engine.telemetry->fault_counter.load(), 1u);
    // The fake is on the lower track and would not fail itself, yet it is asked for only 4 frames.
    // How far the staged source gets must be settled before the other track renders, or the two
    // would drift apart.
    EXPECT_EQ(trace(*fake), "P R64 P R4 ");
    EXPECT_FLOAT_EQ(left[67], 0.25f);
    EXPECT_EQ(left[68], 9.0f);
    EXPECT_EQ(staged->plain_renders, 0u);
    EXPECT_EQ(staged->discarded, 1u);
    EXPECT_EQ(engine.last_outcome, *outcome);

    // The offline form zeroes what was not rendered.
    staged->fail_at_frame = 68 + 10;
    // The failure frame counts on across blocks: 68 frames are already done, so 78 means 10 frames
    // into this block.
    std::fill(left.begin(), left.end(), 9.0f);
    engine.render_offline_block(left, right);
    EXPECT_EQ(engine.last_outcome.completed_frames, 10u);
    EXPECT_FLOAT_EQ(left[9], 0.25f);
    EXPECT_EQ(left[10], 0.0f);
    EXPECT_EQ(right[127], 0.0f);
    EXPECT_EQ(engine.telemetry->fault_counter.load(), 2u);

    // Saturated work counters stop the block as a work overflow.
    staged->fail_at_frame.reset();
    // This is 2^63 per frame. One frame fits into the 64-bit counter, but two make 2^64 and
    // overflow it, so the block completes a single frame.
    staged->work_per_frame.counters[1] = std::numeric_limits<uint64_t>::max() / 2 + 1;
    const auto overflow = engine.render_block(left, right, {});
    ASSERT_TRUE(overflow.has_value());
    EXPECT_EQ(overflow->status, 0u);
    EXPECT_EQ(overflow->completed_frames, 1u);
    EXPECT_EQ(overflow->fault.cause, render::render_error::WORK_OVERFLOW);
    EXPECT_TRUE(overflow->work.saturated);
}

TEST(RenderLoop, TheRecordedFormRecordsEveryAppliedCommandAtItsFrame) {
    struct Log final : render::EventRecorder {
        std::vector<std::pair<uint64_t, render::RecordEvent>> records;
        void record_event(uint64_t base, const render::RecordEvent& record) noexcept override {
            records.emplace_back(base, record);
        }
    } log;
    // `record_event` is noexcept, so an allocation that throws there would end the process.
    // Reserving beforehand keeps the vector from growing while the block renders.
    log.records.reserve(8);
    FakeEngine f = sounding({{}});
    std::vector<float> left(128), right(128);
    const std::vector<TimedEngineCommand> commands = {at(0, marked(1)), at(37, marked(2)),
                                                      at(128, marked(3))};
    ASSERT_TRUE(f.engine.render_block(left, right, commands, &log, 4800).has_value());
    ASSERT_EQ(log.records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Every record comes with the base given to `render_block`, while the command keeps its
        // offset: the second was applied at 4800 + 37 = 4837. The one at 128, applied after the
        // last sub-block, is recorded too.
        EXPECT_EQ(log.records[i].first, 4800u);
        EXPECT_EQ(std::get<TimedEngineCommand>(log.records[i].second), commands[i]);
    }
    EXPECT_EQ(trace(*f.fakes[0]), "P R37 P R91 P ");
}

} // namespace render_loop_test
