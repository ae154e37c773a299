// Source publications riding on replacement groups: installing, replacing and stopping
// timeline programs at a block boundary, with the checks that refuse them whole.
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/output/recording/command_recording.hpp"

#include "replacement_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace source_publication_test {

using namespace synth_core;
using namespace synth_core::engine;
using namespace replacement_test;
using output::recording::CommandRecorder;
using output::recording::RecordingReader;
using replacement::post_replacement;
using source_program::SourceProgramError;
using source_program::SourcePublication;
using source_program::TimelineProgram;

namespace {

// Frames in every block these tests render; positions and recorded frames below are multiples of
// it or offsets into it.
constexpr uint64_t BLOCK = 256;

// The frame counts from the start of the timeline pass. It equals the output's frame only while
// the program was installed at frame 0 and has not wrapped.
TimedEngineCommand note_at(uint64_t frame, uint8_t track, uint8_t key) {
    return {voice_event_command(instrument::voice_event::NoteOn{0.0f, 0.8f, key}, track), frame};
}

// Events must be given in frame order, since nothing sorts them here. The first pass takes a copy
// before the list is moved into the repeat pass, and the identity 7 is set in both the timeline
// and the limits, as a cursor commit requires them to agree.
std::unique_ptr<TimelineProgram> program_for(std::vector<uint8_t> owned,
                                             std::vector<TimedEngineCommand> events,
                                             uint64_t length = 4096, uint8_t looping = 0) {
    auto program = std::make_unique<TimelineProgram>();
    program->owned_tracks = std::move(owned);
    program->timeline.first_pass = events;
    program->timeline.repeat = std::move(events);
    program->timeline.identity = 7;
    program->timeline.length = length;
    program->timeline.looping = looping;
    program->limits.maximum_block_frames = 1024;
    program->limits.timeline_identity = 7;
    return program;
}

// An output that supplies source programs: the engine, the application's handles, the
// runtime and a command recording; `block` does what the output renderer does around the
// render loop.
class Output {
public:
    explicit Output(EngineSetup setup)
        : engine(enabled(build(std::move(setup)))), handles(handles_of(engine)),
          ends(CommandRecorder::create(48000, 0, 1024).value()) {
        // publication() stamps its groups with this same stream, which ties them to this runtime.
        runtime.engine_identity = handles.shared->stream;
    }

    EngineState engine;
    ReplacementHandles handles;
    source_program::SourceProgramRuntime runtime;
    std::pair<CommandRecorder, RecordingReader> ends;
    uint64_t frame = 0;

    CommandRecorder& recorder() { return ends.first; }

    // What the last block's commit allocated and freed.
    base_core::testing::AllocationCounts commit_counts;

    // Runs one block in the order the pieces depend on: commit a waiting group, record its
    // releases, stage the timeline events, render them, then move the cursor by what the render
    // reports. It returns the commit, if there was one, so that tests can look at the release
    // commands.
    std::optional<ReplacementCommit> block() {
        std::optional<ReplacementCommit> commit;
        {
            // The counting scope closes right after the commit, so the vectors this function
            // allocates further down are not counted against it.
            base_core::testing::CountAllocations counting;
            commit = commit_replacement(engine, &runtime, BLOCK);
            commit_counts = counting.counts();
        }
        engine.replacement.state = 1; // taken here: the render loop skips its poll
        uint64_t released = 0;
        if (commit.has_value()) {
            // These commands were already applied by the commit and are not sent to the engine
            // again. They are recorded at the block's first frame, and their number takes room
            // from the events the timeline may stage.
            for (const auto& command : commit->release_commands) {
                recorder().record_command(frame, command);
                ++released;
            }
        }
        const auto staged = runtime.stage_block(BLOCK, released);
        std::vector<TimedEngineCommand> events;
        if (staged.has_value()) {
            for (const auto& event : runtime.staged_events()) {
                // The offset counts from the start of this block, which is what the render expects
                // as an event's frame; the absolute frame is passed separately for the recording.
                events.push_back({event.command, event.offset});
            }
        }
        std::vector<float> left(BLOCK), right(BLOCK);
        const auto outcome = engine.render_block(left, right, events, &recorder(), frame);
        // The cursor follows the frames and commands the render reports, not the block size. The
        // guard leaves it alone when staging was refused, when no program is installed or when the
        // render failed.
        if (staged.has_value() && runtime.installed != nullptr && outcome.has_value()) {
            runtime.commit_cursor(outcome->completed_frames, outcome->committed_commands);
        }
        // Output time advances by a full block even if staging or rendering failed, so recorded
        // frames stay aligned with the number of blocks.
        frame += BLOCK;
        return commit;
    }

    // A group carrying a publication; the entries give the tracks new stand-ins, bound to
    // their generations unless told otherwise.
    std::unique_ptr<ReplacementGroup>
    publication(uint8_t mode, std::unique_ptr<TimelineProgram> program,
                const std::vector<uint64_t>& tracks = {},
                GenerationBound bound = GenerationBound::ExpectedGeneration) {
        // Without tracks the group carries the publication alone, with no instrument entries.
        auto group = tracks.empty() ? std::make_unique<ReplacementGroup>()
                                    : group_of(*handles.shared, tracks, fm_spec(), bound, 0);
        // The expected generation is read from the runtime now, when the group is built. A group
        // kept while another publication commits would therefore be out of date.
        group->source = SourcePublication::make(mode, handles.shared->stream, runtime.status,
                                                runtime.generation, std::move(program));
        return group;
    }

    // Posts, renders one block and takes the group home.
    std::unique_ptr<ReplacementGroup> run(std::unique_ptr<ReplacementGroup> group) {
        EXPECT_EQ(post_replacement(handles.mailbox, std::move(group)).batch, nullptr);
        block();
        auto home = take_home(handles.mailbox);
        EXPECT_EQ(home.size(), 1u);
        return home.empty() ? nullptr : std::move(home[0]);
    }

    // Reading empties the recording, so calling it between blocks limits the next result to what
    // is recorded afterwards.
    std::vector<sync_core::channel::RecordedCommand> recorded() {
        std::vector<sync_core::channel::RecordedCommand> out;
        while (auto record = ends.second.pop()) {
            out.push_back(*record);
        }
        return out;
    }
};

EngineSetup tracks(std::size_t count) {
    return silent_tracks(count);
}

} // namespace

TEST(SourcePublication, InstallingReservesTheTracksAndPlaysTheirEventsAtExactFrames) {
    Output out(tracks(3));
    auto home = out.run(
        out.publication(SourcePublication::INSTALL,
                        program_for({1, 2}, {note_at(100, 1, 60), note_at(200, 2, 64)}), {1, 2}));
    ASSERT_NE(home, nullptr);
    // The commit neither allocates nor frees: what it replaces travels home inside the group and
    // is released by whoever takes it there.
    EXPECT_EQ(out.commit_counts.allocations, 0u);
    EXPECT_EQ(out.commit_counts.frees, 0u);
    EXPECT_EQ(home->source.status, SourcePublication::COMMITTED);
    EXPECT_EQ(home->source.result_generation, 1u);
    EXPECT_EQ(home->source.program, nullptr); // nothing was installed before
    // Entries of a committed group end at status 20; the refused groups further down end at 2.
    for (const ReplacementEntry& entry : home->entry_list) {
        EXPECT_EQ(entry.status(), 20u);
    }
    const auto& runtime = out.runtime;
    EXPECT_EQ(runtime.reserved[0], 0);
    EXPECT_EQ(runtime.reserved[1], 1);
    EXPECT_EQ(runtime.reserved[2], 1);
    EXPECT_EQ(runtime.generation, 1u);
    EXPECT_EQ(runtime.status->generation.load(), 1u);
    ASSERT_NE(runtime.installed, nullptr);
    // Replacing the instruments raised both tracks from generation 0 to 1, and the program holds
    // the values that apply after the replacement.
    EXPECT_EQ(runtime.installed->track_generations, (std::vector<uint64_t>{1, 1}));
    // The block that commits the program also plays it, so the position has already moved by 256.
    EXPECT_EQ(runtime.status->position.load(), BLOCK);

    const auto recorded = out.recorded();
    ASSERT_EQ(recorded.size(), 2u);
    // The first block starts at output frame 0, so the recorded frames are the timeline's own 100
    // and 200.
    EXPECT_EQ(recorded[0].frame, 100u);
    EXPECT_EQ(decode<TrackVoiceEventCommand>(recorded[0].command).track, 1);
    EXPECT_EQ(recorded[1].frame, 200u);
    EXPECT_EQ(decode<TrackVoiceEventCommand>(recorded[1].command).track, 2);
    // The notes reached the new instruments.
    EXPECT_TRUE(out.engine.tracks[1].instrument->is_key_active(60));
    EXPECT_TRUE(out.engine.tracks[2].instrument->is_key_active(64));
}

TEST(SourcePublication, BusyTracksAreStoppedAndTheReleasesRecordedAtTheCurrentFrame) {
    Output out(tracks(3));
    out.run(out.publication(SourcePublication::INSTALL,
                            program_for({1, 2}, {note_at(10, 1, 60), note_at(20, 2, 64)}), {1, 2}));
    // A second block of playing brings the output to frame 512, which is where the releases below
    // must be recorded.
    out.block();
    (void)out.recorded();
    // A publication without a program: the installed program's tracks sound, so each gets
    // a stop-all, applied at once and recorded at the block's start.
    auto group = out.publication(SourcePublication::PUBLISH, nullptr);
    EXPECT_EQ(post_replacement(out.handles.mailbox, std::move(group)).batch, nullptr);
    const auto commit = out.block();
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(out.commit_counts.allocations, 0u);
    EXPECT_EQ(out.commit_counts.frees, 0u);
    // One stop for each owned track, in ascending track order, as the comparison with i + 1 below
    // requires.
    ASSERT_EQ(commit->release_commands.size(), 2u);
    const auto recorded = out.recorded();
    ASSERT_EQ(recorded.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(recorded[i].frame, 2 * BLOCK);
        const auto stop = decode<TrackVoiceEventCommand>(recorded[i].command);
        EXPECT_EQ(stop.track, i + 1);
        EXPECT_EQ(instrument::voice_event_kind(stop.event), 11);
    }
    auto home = take_home(out.handles.mailbox);
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0]->source.status, SourcePublication::COMMITTED);
    EXPECT_NE(home[0]->source.program, nullptr); // the old program goes home
    // The publication brought no program, so the runtime is left without one, yet it still counts
    // as a change: the generation goes from 1 to 2.
    EXPECT_EQ(out.runtime.installed, nullptr);
    EXPECT_EQ(out.runtime.generation, 2u);
    EXPECT_EQ(out.runtime.status->active.load(), 0);
    EXPECT_EQ(out.runtime.reserved[1], 1); // reservations stay
    // A stop ends the keys, but the sound may take longer to die away, so silence is checked only
    // after another four blocks, or 1024 frames.
    for (int b = 0; b < 4; ++b) {
        out.block();
    }
    EXPECT_TRUE(out.engine.tracks[1].instrument->is_silent());
    EXPECT_TRUE(out.engine.tracks[2].instrument->is_silent());
}

TEST(SourcePublication, RefusalsLeaveTheRuntimeAsItWas) {
    struct Case {
        const char* name;
        // The group is built from the Output it will be posted to, because it must carry that
        // runtime's stream, status block and generation. Each case then departs from a valid
        // publication in one respect.
        std::function<std::unique_ptr<ReplacementGroup>(Output&)> group;
        uint32_t source_status;
        std::string text;
    };
    const Case cases[] = {
        {"entries out of order",
         [](Output& o) {
             // The program owns tracks 1 and 2, but the entries come as 2, 1; the right set in the
             // wrong order is refused too.
             return o.publication(SourcePublication::INSTALL, program_for({1, 2}, {}), {2, 1});
         },
         22, "source program needs distinct, generation-bound physical tracks"},
        {"unbound entries",
         [](Output& o) {
             return o.publication(SourcePublication::INSTALL, program_for({1}, {}), {1},
                                  GenerationBound::AnyGeneration);
         },
         22, "source program needs distinct, generation-bound physical tracks"},
        {"a legacy note list",
         [](Output& o) {
             // Track 0 is the only one that gets a note list in the loop below, so owning it
             // brings a legacy sequence into conflict with the program. The other cases keep away
             // from it.
             return o.publication(SourcePublication::INSTALL, program_for({0}, {}), {0});
         },
         24, "source-program tracks must have empty legacy note sequences"},
        {"an effects part",
         [](Output& o) {
             auto group = o.publication(SourcePublication::INSTALL, program_for({1}, {}), {1});
             group->effects = std::make_unique<effects::EffectsBatch>();
             return group;
         },
         33, "source programs were not enabled for this supplying output"},
        {"a stale generation",
         [](Output& o) {
             auto group = o.publication(SourcePublication::PUBLISH, nullptr);
             // The group expects generation 0 and the runtime is then moved on to 1, as if another
             // publication had been committed in between.
             group->source.expected_generation = 0;
             o.runtime.generation = 1;
             return group;
         },
         28, "source program generation differs: expected 0, actual 1"},
        {"a stop without a program",
         [](Output& o) { return o.publication(SourcePublication::STOP, nullptr); }, 33,
         "source programs were not enabled for this supplying output"},
        {"a looping pass of no frames",
         [](Output& o) {
             return o.publication(SourcePublication::INSTALL, program_for({1}, {}, 0, 1), {1});
         },
         25, "source program timeline or cursor preparation is invalid"},
        {"another runtime's status block",
         [](Output& o) {
             // The group gets a status block of its own in place of the one this runtime holds,
             // while the stream still matches.
             auto group = o.publication(SourcePublication::PUBLISH, nullptr);
             group->source.status_block = std::make_shared<source_program::SourceStatusBlock>();
             return group;
         },
         27, "source program belongs to another engine"},
        {"more events than a block may carry",
         [](Output& o) {
             // All 300 events fall on frame 5, so they cannot be spread over several blocks and
             // must be refused before the program is installed, not when the block is staged.
             std::vector<TimedEngineCommand> crowded(300, note_at(5, 1, 60));
             return o.publication(SourcePublication::INSTALL, program_for({1}, crowded), {1});
         },
         30, "source program event block exceeds the shared callback budget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSetup setup = tracks(3);
        setup.tracks[0].notes = {{0, 10, 0.0f, 0.5f, 40}};
        Output out(std::move(setup));
        auto group = c.group(out);
        // Read after the group is built, since the stale case changes the generation while
        // building it.
        const uint64_t generation = out.runtime.generation;
        auto home = out.run(std::move(group));
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(home->source.status, c.source_status);
        ASSERT_TRUE(home->source.error.has_value());
        EXPECT_EQ(home->source.error->message(), c.text);
        // The refusal covers the whole group: its instrument entries are turned down with the
        // publication, and track 1 keeps generation 0. For a group without entries this loop
        // checks nothing.
        for (const ReplacementEntry& entry : home->entry_list) {
            EXPECT_EQ(entry.status(), 2u);
        }
        EXPECT_EQ(out.runtime.generation, generation);
        EXPECT_EQ(out.runtime.installed, nullptr);
        EXPECT_EQ(out.runtime.reserved[1], 0);
        EXPECT_EQ(out.engine.tracks[1].generation, 0u);
    }

    // Without a source-program runtime (the render loop's own commit) a publication is refused;
    // with one, a group without a publication may not touch a reserved track.
    Output out(tracks(3));
    EXPECT_EQ(post_replacement(out.handles.mailbox,
                               out.publication(SourcePublication::PUBLISH, nullptr, {1}))
                  .batch,
              nullptr);
    // render_blocks commits the group inside the engine's own render, without the runtime that
    // Output::block passes in, so there is nothing to receive the publication. The entry for track
    // 1 is refused along with it.
    render_blocks(out.engine, 1);
    auto home = take_home(out.handles.mailbox);
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0]->source.status, 33u);
    EXPECT_EQ(home[0]->entry_list[0].status(), 2u);
    // The flag is set by hand with no program installed, which shows that the reservation alone
    // keeps plain groups off the track.
    out.runtime.reserved[2] = 1;
    auto plain = out.run(group_of(*out.handles.shared, {2}));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->entry_list[0].status(), 2u);
    EXPECT_EQ(plain->entry_list[0].refusal->message(),
              "source program publication or ownership preflight refused the group");
    // With no publication in the group there is no source status to set, so the refusal can be
    // read only from the entry.
    EXPECT_EQ(plain->source.status, SourcePublication::ABSENT);
}

TEST(SourcePublication, StopsAndANewPublicationRestartsTheOutput) {
    Output out(tracks(2));
    // The pass loops every 1000 frames, so the program does not run out over the few blocks of
    // this test.
    out.run(out.publication(SourcePublication::INSTALL,
                            program_for({1}, {note_at(10, 1, 60)}, 1000, 1), {1}));
    out.block();
    // Taken between blocks, as the base for counting the steps that the stop's block adds.
    const uint64_t counter = out.runtime.installed->limits.commit_counter;

    auto stopped = out.run(out.publication(SourcePublication::STOP, nullptr));
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->source.status, SourcePublication::COMMITTED);
    // Unlike an install or a publish, a stop keeps the generation at 1, and the program stays
    // installed with its cursor marked as stopping.
    EXPECT_EQ(stopped->source.result_generation, 1u);
    EXPECT_EQ(out.runtime.generation, 1u);
    const auto limits = out.runtime.installed->limits;
    EXPECT_EQ(limits.cursor.stopping, 1);
    EXPECT_EQ(limits.commit_counter, counter + 2); // the stop and the block's cursor commit

    // A second stop changes nothing but the status block.
    const auto before = out.runtime.installed->limits;
    // A deliberately wrong position: finding the cursor's value in its place afterwards proves
    // that even a repeated stop rewrites the status block.
    out.runtime.status->position.store(12345);
    auto again = SourcePublication::make(SourcePublication::STOP, out.handles.shared->stream,
                                         out.runtime.status, 1);
    std::array<sync_core::channel::EngineCommand, 64> release;
    // Commits straight on the runtime instead of through a block. A rendered block would add its
    // own cursor commit and hide whether the stop itself moved the counter.
    ASSERT_EQ(out.runtime.commit(again, {}, out.engine, release), 0u);
    EXPECT_EQ(again.status, SourcePublication::COMMITTED);
    EXPECT_EQ(out.runtime.installed->limits.cursor, before.cursor);
    EXPECT_EQ(out.runtime.installed->limits.commit_counter, before.commit_counter);
    EXPECT_EQ(out.runtime.generation, 1u);
    EXPECT_EQ(out.runtime.status->position.load(), before.cursor.position);

    // A stopped output starts again with the next publication.
    out.runtime.stop(source_program::stop_reason::EVENT_CAPACITY);
    auto fresh = out.run(out.publication(SourcePublication::PUBLISH, nullptr));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->source.status, SourcePublication::COMMITTED);
    EXPECT_EQ(out.runtime.status->stop_reason.load(), source_program::stop_reason::RUNNING);
    EXPECT_EQ(out.runtime.generation, 2u);
}

} // namespace source_publication_test
