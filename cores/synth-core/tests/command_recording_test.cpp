/*
 * Exercises a command recorder and its reader, two ends of one bounded recording. The recorder
 * dates commands and events in frames, and the reader pops them in order and sees the shared
 * counters and status flags. Input that cannot be recorded sets a flag, and the recorder goes on
 * working. A take attached to a fresh recorder adds a second ring for markers, which the returned
 * session pops; earlier commands, earlier flags or an attached take rule that out.
 */
#include "synth_core/engine/output/recording/command_recording.hpp"

#include <gtest/gtest.h>

namespace command_recording_test {

using namespace synth_core::output::recording;
using sync_core::channel::TimedEngineCommand;
using synth_core::engine::render::EndMarkerRecord;
using synth_core::engine::render::TakeMarkerRecord;
namespace status = output_status;

namespace {

// The tag tells commands apart, so a popped record can be compared with the one that was written.
EngineCommand named(uint32_t name) {
    EngineCommand command;
    command.tag = name;
    return command;
}

// Both ends look at the same recording: the tests drive the first and read flags and counters
// through the second.
std::pair<CommandRecorder, RecordingReader> recorder_at(uint64_t start, uint64_t capacity = 16) {
    auto created = CommandRecorder::create(48000, start, capacity);
    EXPECT_TRUE(created.has_value());
    return std::move(*created);
}

} // namespace

TEST(CommandRecording, CapacitiesAndRates) {
    struct Case {
        uint32_t rate;
        uint64_t capacity;
        std::optional<PerformanceError> error;
        uint64_t slots;
    };
    // Both rate bounds, 8000 and 384000, are accepted. Capacity 0 selects 4096 slots, and other
    // sizes round up to a power of two of at least 2: 1 becomes 2 and 100 becomes 128. The slots
    // of a refused row are not read.
    const Case cases[] = {
        {48000, 16384, std::nullopt, 16384},
        {48000, 16385, PerformanceError::Capacity, 0},
        {7999, 16385, PerformanceError::Capacity, 0}, // the capacity is checked first
        {7999, 16, PerformanceError::SampleRate, 0},
        {384001, 16, PerformanceError::SampleRate, 0},
        {8000, 0, std::nullopt, 4096},
        {384000, 1, std::nullopt, 2},
        {48000, 2, std::nullopt, 2},
        {48000, 100, std::nullopt, 128},
    };
    for (const Case& c : cases) {
        const auto created = CommandRecorder::create(c.rate, 0, c.capacity);
        ASSERT_EQ(created.has_value(), !c.error.has_value());
        if (c.error.has_value()) {
            EXPECT_EQ(created.error(), *c.error);
        } else {
            EXPECT_EQ(created->second.recording().ring.capacity, c.slots);
        }
    }
    EXPECT_EQ(message(PerformanceError::Capacity), "recording capacity exceeds16384 commands");
    EXPECT_EQ(message(PerformanceError::SampleRate), "recording sample rate must be8..=384kHz");
    EXPECT_EQ(message(PerformanceError::InvalidTake),
              "take metadata, frame order or execution order is invalid");
}

TEST(CommandRecording, RecordsInFrameOrderAndFlagsWhatItCannot) {
    // Two slots, so that the ring can be filled further down, and a floor at frame 48000.
    auto [recorder, reader] = recorder_at(48000, 2);
    EXPECT_FALSE(recorder.record_command(47999, named(1))); // before the floor
    EXPECT_EQ(reader.status(), status::TIME_BACKWARDS);
    EXPECT_TRUE(recorder.record_command(48000, named(2)));
    // The event's offset is added to the block's frame: 48000 + 10 = 48010. That makes 48005 too
    // early on the next call.
    recorder.record_event(48000, TimedEngineCommand{named(3), 10});
    EXPECT_FALSE(recorder.record_command(48005, named(4))); // before the last record
    const auto first = reader.pop();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (RecordedCommand{named(2), 48000, 1})); // the sequence still advanced
    EXPECT_EQ(*reader.pop(), (RecordedCommand{named(3), 48010, 2}));
    EXPECT_FALSE(reader.pop().has_value());
    // Refused commands count as seen: four calls, of which two left a record.
    EXPECT_EQ(reader.recording().commands_seen.load(), 4u);
    EXPECT_EQ(reader.recording().records_written.load(), 2u);

    // A full ring loses the record.
    EXPECT_TRUE(recorder.record_command(48020, named(5)));
    // An equal frame is still in order. The two pops emptied the ring, so this record takes the
    // second slot and the next one finds none.
    EXPECT_TRUE(recorder.record_command(48020, named(6)));
    EXPECT_FALSE(recorder.record_command(48021, named(7)));
    // Masked, because the earlier TIME_BACKWARDS flag stays set; flags add up and are not cleared
    // by later successes.
    EXPECT_EQ(reader.status() & status::RECORD_LOST, status::RECORD_LOST);
    // Disabled: counted, not recorded.
    reader.disable();
    EXPECT_FALSE(recorder.record_command(48030, named(8)));
    EXPECT_EQ(reader.status() & status::RECORDING_SKIPPED, status::RECORDING_SKIPPED);
    // Four calls at first, three around the full ring and one while disabled make eight.
    EXPECT_EQ(reader.recording().commands_seen.load(), 8u);

    // A frame sum that overflows is dated at the end of time and flagged.
    auto [late, late_reader] = recorder_at(0);
    // The frame is one below the highest value, so adding 5 would wrap round to 3. The record is
    // still written, with its frame held at the maximum.
    late.record_event(~uint64_t{0} - 1, TimedEngineCommand{named(1), 5});
    EXPECT_EQ(late_reader.status(), status::TIME_BACKWARDS);
    EXPECT_EQ(late_reader.pop()->frame, ~uint64_t{0});
    // Dropping the engine end closes the writer.
    { CommandRecorder gone = std::move(late); }
    // The reader keeps the recording reachable after the recorder has gone, which is how it learns
    // that no more will come.
    EXPECT_EQ(late_reader.recording().writer_closed.load(), 1);
}

TEST(CommandRecording, TakesAndMarkers) {
    auto [recorder, reader] = recorder_at(100);
    // An end marker without a take marker in the block: flag 4 only.
    recorder.record_event(100, EndMarkerRecord{});
    EXPECT_EQ(reader.status(), status::MARKER);
    // The status word is no longer 0: a take cannot attach any more.
    const auto refused = enable_performance_recording(&recorder, 48000, {10, 100, 8});
    ASSERT_FALSE(refused.has_value());
    // Code 5 wraps a PerformanceError, whose message passes through unchanged. A null recorder
    // gives the same code further down.
    EXPECT_EQ(refused.error().code(), 5);
    EXPECT_EQ(refused.error().message(), message(PerformanceError::InvalidTake));

    auto [fresh, fresh_reader] = recorder_at(100);
    auto enabled = enable_performance_recording(&fresh, 48000, {10, 100, 8});
    ASSERT_TRUE(enabled.has_value());
    // The take is returned beside the session because the markers below must carry its identity to
    // be accepted.
    auto& [take, session] = *enabled;
    EXPECT_GE(take->identity, 1u);
    EXPECT_EQ(fresh_reader.recording().take_set.load(), 1);
    // Once per recording.
    EXPECT_EQ(fresh.attach_take(take, 8).error(), PerformanceError::InvalidTake);

    fresh.record_event(150, TakeMarkerRecord{TakeMarkerRecord::APPLIED, take->identity, 77});
    // MARKER alone is no failure here: the marker was written, and the flag records that one was
    // met.
    EXPECT_EQ(fresh_reader.status(), status::MARKER);
    auto marker = session.pop();
    ASSERT_TRUE(marker.has_value());
    // The 77 comes through as given, and 150 is the frame of the event.
    EXPECT_EQ(*marker, (TakeMarker{take->identity, 77, 150, 0, 0}));
    // The marker flag is set: an end marker is expected now.
    fresh.record_event(150, EndMarkerRecord{});
    EXPECT_EQ(fresh_reader.status(), status::MARKER);
    // A change that was not applied, or another take's marker, writes nothing and flags 64.
    fresh.record_event(160, TakeMarkerRecord{0, take->identity, 1});
    EXPECT_EQ(fresh_reader.status() & status::INCOMPLETE, status::INCOMPLETE);
    auto [other, other_reader] = recorder_at(0);
    // A separate take with its own identity, so the marker below, though applied, names a
    // stranger.
    const auto other_take = PerformanceTake::create(48000, 1, 1);
    ASSERT_TRUE(other.attach_take(*other_take, 0).has_value());
    other.record_event(5, TakeMarkerRecord{TakeMarkerRecord::APPLIED, take->identity, 1});
    EXPECT_EQ(other_reader.status(), status::MARKER | status::INCOMPLETE);
    // With a take, an end marker outside a marked block flags 64 as well.
    auto [third, third_reader] = recorder_at(0);
    ASSERT_TRUE(third.attach_take(*PerformanceTake::create(48000, 1, 1), 0).has_value());
    third.record_event(0, EndMarkerRecord{});
    // Compare the start of the test, where the same event without a take set MARKER alone.
    EXPECT_EQ(third_reader.status(), status::MARKER | status::INCOMPLETE);
    // The one accepted marker was popped above; the refused ones left nothing in the ring.
    EXPECT_FALSE(session.pop().has_value());
}

TEST(CommandRecording, AttachingATakeNeedsAFreshRecorder) {
    // After one command.
    auto [used, used_reader] = recorder_at(0);
    EXPECT_TRUE(used.record_command(0, named(1)));
    EXPECT_EQ(enable_performance_recording(&used, 48000, {10, 100, 8}).error(),
              (RecordingError{RecordingError::Command{PerformanceError::InvalidTake}}));
    // Without a recorder.
    EXPECT_EQ(enable_performance_recording(nullptr, 48000, {10, 100, 8}).error().code(), 5);
    // Limits, marker capacity, rate.
    auto [fresh, fresh_reader] = recorder_at(0);
    // The nonzero offenders are each one too many: 1000001, 268435457 (2^28 + 1) and 16385. All
    // refusals use the same recorder, and it can still take a session at the end of the test, so a
    // refused attempt leaves it fresh.
    const std::pair<PerformanceLimits, RecordingError> refusals[] = {
        {{0, 100, 8}, RecordingError{RecordingError::Limits{}}},
        {{1000001, 100, 8}, RecordingError{RecordingError::Limits{}}},
        {{10, 268435457, 8}, RecordingError{RecordingError::Limits{}}},
        {{10, 100, 16385}, RecordingError{RecordingError::Command{PerformanceError::Capacity}}},
    };
    for (const auto& [limits, error] : refusals) {
        EXPECT_EQ(enable_performance_recording(&fresh, 48000, limits).error(), error);
    }
    // Both rates differ from the recorder's 48000. 7999 is out of range and reported as such, so
    // the range is checked before the match; 44100 is in range and fails for the mismatch.
    EXPECT_EQ(enable_performance_recording(&fresh, 7999, {10, 100, 8}).error(),
              (RecordingError{RecordingError::Command{PerformanceError::SampleRate}}));
    EXPECT_EQ(enable_performance_recording(&fresh, 44100, {10, 100, 8}).error(),
              (RecordingError{RecordingError::Command{PerformanceError::ReplayRate}}));
    EXPECT_EQ((RecordingError{RecordingError::Limits{}}).message(),
              "replacement snapshot capacity or byte budget is exhausted");
    EXPECT_EQ((RecordingError{RecordingError::IdentitiesExhausted{}}).message(),
              "replacement recording identities are exhausted");
    // Take identities are unique within the process.
    const auto a = PerformanceTake::create(48000, 1, 1);
    const auto b = PerformanceTake::create(48000, 1, 1);
    EXPECT_NE((*a)->identity, (*b)->identity);
    // A released reader: markers are counted but not written.
    auto session = fresh.attach_take(*a, 2);
    ASSERT_TRUE(session.has_value());
    session->release_reader();
    fresh.record_event(0, TakeMarkerRecord{TakeMarkerRecord::APPLIED, (*a)->identity, 1});
    EXPECT_EQ(fresh_reader.status() & status::RECORDING_SKIPPED, status::RECORDING_SKIPPED);
    // The session still reaches its ring after giving up the reader, so the counters can show a
    // marker that was seen and dropped.
    EXPECT_EQ(session->ring().markers_seen.load(), 1u);
    EXPECT_EQ(session->ring().markers_written.load(), 0u);
}

} // namespace command_recording_test
