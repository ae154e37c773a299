/*
 * Checks two ways of giving tracks their events: install_source_program, which swaps note lists
 * into the sequencers, and SourceProgramRuntime, which plays a timeline block by block. In the
 * runtime, stage_block collects the events due without moving the installed cursor, and
 * commit_cursor then moves it by the frames and events that were applied. A refused install leaves
 * lists and sounding keys as they were, and a refused commit leaves the cursor alone. The reason
 * for a stop is read from the shared status block.
 */
#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"
#include "synth_core/engine/engine/playback/source_program.hpp"
#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/output/recording/command_recording.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace source_program_test {

using namespace synth_core;
using namespace engine_test;
using playback::ProgramInstall;
using playback::SourceProgram;
using playback::SourceProgramTrack;
using source_program::SourceProgramRuntime;
using synth_core::testing::Slot;
namespace status = output::recording::output_status;
namespace stop_reason = source_program::stop_reason;

namespace {

// Two tracks of fakes; track 0 sounds keys 64 and 60.
FakeEngine sounding_engine() {
    EngineSetup setup;
    setup.tracks.push_back(track({{0, 1000, 0.0f, 0.8f, 64}, {0, 1000, 0.0f, 0.8f, 60}}));
    setup.tracks.push_back(track({{10, 5, 0.0f, 0.8f, 70}}));
    FakeEngine f = with_fakes(std::move(setup));
    auto wrapper = engine::budget::BudgetedInstrument::pass_through(*f.engine.tracks[0].instrument);
    // Dispatching frame 0 starts both notes of track 0, so their keys sound before the test
    // begins. The note of track 1 starts at frame 10 and is not due yet.
    f.engine.tracks[0].sequencer.dispatch_due(0, wrapper);
    // Clears the note-on calls of the setup, so that a test sees only what the install itself
    // sends.
    for (auto* fake : f.fakes) {
        fake->calls.clear();
    }
    return f;
}

// The notes at 100, 400 and 900 give each tested position its own cursor: 300 leads to index 1 and
// 401 to index 2.
SourceProgram program_for(uint8_t track) {
    SourceProgram program;
    program.tracks.push_back(SourceProgramTrack{
        track,
        {{100, 10, 0.0f, 0.5f, 50}, {400, 10, 0.0f, 0.5f, 51}, {900, 10, 0.0f, 0.5f, 52}},
        2000});
    return program;
}

} // namespace

TEST(SourceProgramInstall, SwapsListsReleasesKeysAndAppliesTheTransport) {
    FakeEngine f = sounding_engine();
    f.engine.position = 400;
    SourceProgram program = program_for(0);
    // The entry for a missing track is passed over and does not turn the install into a refusal.
    program.tracks.push_back(SourceProgramTrack{9, {{0, 1, 0.0f, 0.5f, 1}}, 99}); // no track 9
    program.seek_requested = true;
    program.seek_frame = 300;
    program.play_request = SourceProgram::START;
    std::atomic<uint32_t> word{0};
    EXPECT_EQ(playback::install_source_program(f.engine, program, nullptr, &word),
              ProgramInstall::Installed);
    // Sounding keys end in ascending order before the lists change hands.
    const auto offs = f.fakes[0]->calls_of({Slot::NoteOff});
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[0].key, 60);
    EXPECT_EQ(offs[1].key, 64);
    const auto& sequencer = f.engine.tracks[0].sequencer;
    EXPECT_EQ(sequencer.notes().size(), 3u);
    EXPECT_EQ(sequencer.end_frame(), 2000u);
    EXPECT_FALSE(f.engine.tracks[0].keys_sounding());
    // The record carries the old list home; the skipped entry is untouched.
    EXPECT_EQ(program.tracks[0].notes.size(), 2u);
    EXPECT_EQ(program.tracks[0].end_frame, 1000u);
    EXPECT_EQ(program.tracks[1].end_frame, 99u);
    // Played from the first note at or after the position, then sought to 300 and started.
    EXPECT_EQ(f.engine.position, 300u);
    // From frame 300 the next note is the one at 400, so the note at 100 is behind the cursor.
    EXPECT_EQ(sequencer.cursor(), 1u);
    EXPECT_EQ(f.engine.playing, 1);
    EXPECT_EQ(f.engine.program_end_frame, 2000u);
    EXPECT_EQ(word.load(), status::PROGRAM_INSTALLED);
    // Track 1 is not named by the program, so its instrument receives no calls, not even a
    // release.
    EXPECT_TRUE(f.fakes[1]->calls.empty());

    // The play index lands at the first note at or after the position.
    SourceProgram again = program_for(1);
    again.play_request = SourceProgram::STOP;
    // One frame past the note at 400, so the cursor must skip it and land on the note at 900,
    // index 2. No seek is requested here, and both the runtime and the status word may be null.
    f.engine.position = 401;
    playback::install_source_program(f.engine, again, nullptr, nullptr);
    EXPECT_EQ(f.engine.tracks[1].sequencer.cursor(), 2u);
    EXPECT_EQ(f.engine.playing, 0);
}

TEST(SourceProgramInstall, AProgramNamingAReservedTrackIsRefusedWhole) {
    FakeEngine f = sounding_engine();
    SourceProgramRuntime runtime;
    runtime.reserved[1] = 1;
    SourceProgram program = program_for(0);
    // The reserved track comes second, behind a free one. The checks below on track 0 show that
    // every entry is examined before any list is swapped or key released.
    program.tracks.push_back(SourceProgramTrack{1, {}, 5});
    std::atomic<uint32_t> word{0};
    EXPECT_EQ(playback::install_source_program(f.engine, program, &runtime, &word),
              ProgramInstall::Refused);
    EXPECT_EQ(runtime.status->stop_reason.load(), stop_reason::EXTERNAL_COMMAND);
    EXPECT_EQ(word.load(), status::INCOMPLETE);
    EXPECT_EQ(program.tracks[0].notes.size(), 3u);
    EXPECT_EQ(program.tracks[0].end_frame, 2000u);
    EXPECT_EQ(f.engine.tracks[0].sequencer.notes().size(), 2u);
    EXPECT_TRUE(f.engine.tracks[0].keys_sounding());
    EXPECT_TRUE(f.fakes[0]->calls.empty());
    // Free tracks install with the runtime present.
    SourceProgram free_program = program_for(0);
    EXPECT_EQ(playback::install_source_program(f.engine, free_program, &runtime, nullptr),
              ProgramInstall::Installed);
}

namespace {

// A runtime with a program installed directly, as a publication would: events at frames 0
// to 9 of a 100-frame looping pass.
SourceProgramRuntime runtime_with_program(uint64_t events, uint64_t maximum_events = 256) {
    SourceProgramRuntime runtime;
    auto program = std::make_unique<source_program::TimelineProgram>();
    program->owned_tracks = {2};
    program->timeline.identity = 42;
    program->timeline.length = 100;
    program->timeline.looping = 1;
    for (uint64_t i = 0; i < events; ++i) {
        sync_core::channel::EngineCommand command;
        command.tag = static_cast<uint32_t>(i);
        program->timeline.first_pass.push_back({command, i % 10});
        program->timeline.repeat.push_back({command, i % 10});
    }
    // The loop above produces frames 0 to 9 over and over, while the timeline needs them
    // ascending. Events on the same frame may end up in either order, so tests should not rely on
    // their tags.
    std::sort(program->timeline.first_pass.begin(), program->timeline.first_pass.end(),
              [](const auto& a, const auto& b) { return a.frame < b.frame; });
    // Replaces the unsorted repeat list with the sorted one, which makes every later pass the same
    // as the first.
    program->timeline.repeat = program->timeline.first_pass;
    program->limits.maximum_events = maximum_events;
    program->limits.maximum_block_frames = 512;
    program->limits.maximum_wraps = 4;
    program->limits.timeline_identity = 42;
    runtime.installed = std::move(program);
    runtime.reserved[2] = 1;
    return runtime;
}

} // namespace

TEST(SourceProgramRuntime, StagesABlockAndCommitsWhatWasApplied) {
    SourceProgramRuntime runtime = runtime_with_program(20);
    const auto staged = runtime.stage_block(64, 0);
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(*staged, 20u);
    EXPECT_EQ(runtime.staged_events().size(), 20u);
    EXPECT_EQ(runtime.staged_events()[19].offset, 9u);
    EXPECT_EQ(runtime.installed->limits.cursor.position, 0u); // staging walks copies
    EXPECT_TRUE(runtime.commit_cursor(64, 20));
    const auto& block = *runtime.status;
    EXPECT_EQ(block.position.load(), 64u);
    EXPECT_EQ(block.passes.load(), 0u);
    EXPECT_EQ(block.frames.load(), 64u);
    EXPECT_EQ(block.active.load(), 1);
    EXPECT_TRUE(runtime.running());
    // The next block wraps into the repeat pass.
    ASSERT_EQ(runtime.stage_block(64, 0), 20u);
    EXPECT_TRUE(runtime.commit_cursor(64, 20));
    EXPECT_EQ(block.passes.load(), 1u);
    EXPECT_EQ(block.position.load(), 28u);
    EXPECT_EQ(block.frames.load(), 128u);
}

TEST(SourceProgramRuntime, TooManyEventsStopTheOutput) {
    // 20 events due, 236 release commands leave room for 20: it fits; 237 do not.
    SourceProgramRuntime fits = runtime_with_program(20);
    EXPECT_EQ(fits.stage_block(64, 236), 20u);
    SourceProgramRuntime crowded = runtime_with_program(20);
    EXPECT_FALSE(crowded.stage_block(64, 237).has_value());
    EXPECT_EQ(crowded.status->stop_reason.load(), stop_reason::EVENT_CAPACITY);
    EXPECT_TRUE(crowded.staged_events().empty());
    EXPECT_FALSE(crowded.stage_block(64, 0).has_value()); // stays stopped
    // Here the program's own limit of 19 is what the 20 due events exceed, with no release
    // commands involved.
    SourceProgramRuntime limited = runtime_with_program(20, 19);
    EXPECT_FALSE(limited.stage_block(64, 0).has_value());
    EXPECT_EQ(limited.status->stop_reason.load(), stop_reason::EVENT_CAPACITY);
    // A block longer than the program accepts stops it too; one of 2^32 frames only skips.
    SourceProgramRuntime long_block = runtime_with_program(1);
    // The oversized block is turned away without a stop reason, so the same runtime can go on to
    // the next check, where 513 is one frame over the program's maximum of 512.
    EXPECT_FALSE(long_block.stage_block(uint64_t{1} << 32, 0).has_value());
    EXPECT_TRUE(long_block.running());
    EXPECT_FALSE(long_block.stage_block(513, 0).has_value());
    EXPECT_EQ(long_block.status->stop_reason.load(), stop_reason::EVENT_CAPACITY);
    // A looping timeline of length 0 cannot be prepared.
    SourceProgramRuntime empty_loop = runtime_with_program(0);
    // Wrapping at length 0 would never bring the walk any further through the block.
    empty_loop.installed->timeline.length = 0;
    EXPECT_FALSE(empty_loop.stage_block(64, 0).has_value());
    EXPECT_EQ(empty_loop.status->stop_reason.load(), stop_reason::EVENT_CAPACITY);
}

// Each case stages the same good block of 64 frames and 20 events, then breaks one thing the
// commit depends on: the installed limits, or the frames and events the caller reports as applied.
TEST(SourceProgramRuntime, CommitChecksInOrder) {
    struct Case {
        const char* name;
        void (*tamper)(SourceProgramRuntime&);
        uint64_t frames;
        uint64_t events;
    };
    const Case cases[] = {
        {"3: foreign limits",
         [](SourceProgramRuntime& r) { r.installed->limits.timeline_identity = 1; }, 64, 20},
        {"5: block frames",
         [](SourceProgramRuntime& r) { r.installed->limits.maximum_block_frames = 32; }, 64, 20},
        {"4: record", [](SourceProgramRuntime& r) { r.installed->limits.commit_counter = 3; }, 64,
         20},
        {"8: frames", [](SourceProgramRuntime&) {}, 65, 20},
        {"8: events", [](SourceProgramRuntime&) {}, 64, 21},
        {"9: counter",
         [](SourceProgramRuntime& r) {
             // Both counters get the same highest value, so the record still agrees with the
             // limits and only the missing room for another step can cause the refusal. The record
             // case above changes just one of them and fails on the difference.
             r.installed->limits.commit_counter = ~uint64_t{0};
             r.installed->walk_record->commit_counter = ~uint64_t{0};
         },
         64, 20},
        {"exact walk", [](SourceProgramRuntime&) {}, 64, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceProgramRuntime runtime = runtime_with_program(20);
        ASSERT_EQ(runtime.stage_block(64, 0), 20u);
        // Tampering comes after staging, so that the refusal is the commit's own. The cursor is
        // saved after that, which makes the comparison cover the commit alone.
        c.tamper(runtime);
        const auto before = runtime.installed->limits.cursor;
        EXPECT_FALSE(runtime.commit_cursor(c.frames, c.events));
        EXPECT_EQ(runtime.status->stop_reason.load(), stop_reason::CURSOR_COMMIT);
        EXPECT_EQ(runtime.installed->limits.cursor, before);
    }
    // Committing without a staged block refuses as well.
    SourceProgramRuntime unstaged = runtime_with_program(2);
    EXPECT_FALSE(unstaged.commit_cursor(64, 0));
    EXPECT_EQ(unstaged.status->stop_reason.load(), stop_reason::CURSOR_COMMIT);
}

} // namespace source_program_test
