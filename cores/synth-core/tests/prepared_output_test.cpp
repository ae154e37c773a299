// Preparing an output: the engine, its channels and attachments built at the device rate,
// the application's ends handed over in one handoff, and what a failed build leaves behind.
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/replacement/preparation.hpp"
#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/output/prepared_output.hpp"
#include "synth_core/modular/host/instrument/modular_kind.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "base_core/testing/threads.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace prepared_output_test {

using namespace synth_core;
using namespace engine_test;
using namespace std::chrono_literals;
using output::OutputConfig;
using output::OutputSetup;
using output::PreparedOutput;
using output::TelemetryHandoff;
using pcm_core::render_ahead::RenderAheadMode;

namespace {

// Keeps the handoff it is given, or refuses it.
class CatchingSender final : public output::HandoffSender {
public:
    // A sender made with false stands for an application that turns the handoff down; it still
    // counts the call, so a test can see that the build got as far as offering it.
    explicit CatchingSender(bool accept = true) : accept_(accept) {}

    // The count goes up before the decision, so refused sends are counted too. On refusal the
    // handoff is not moved from and stays with the caller; on acceptance it is moved into
    // `received`, replacing one kept earlier.
    bool send(TelemetryHandoff& handoff) noexcept override {
        ++sends;
        if (!accept_) {
            return false;
        }
        received.emplace(std::move(handoff));
        return true;
    }

    // Empty until a send is accepted. It then owns the application's ends, so references that
    // tests take into it hold for as long as the sender lives. Tests declare the sender before the
    // output, and the output is therefore destroyed first.
    std::optional<TelemetryHandoff> received;
    int sends = 0;

private:
    bool accept_;
};

// A set-up of `count` equal modular tracks whose transport is already started, so the engine's
// position advances from the first render without a command.
EngineSetup modelled_tracks(std::size_t count) {
    EngineSetup setup;
    for (std::size_t i = 0; i < count; ++i) {
        setup.tracks.push_back(track({}, 1.0f, modelled_modular_spec()));
    }
    setup.start_transport = engine::TransportCommand::start();
    return setup;
}

// The same tracks, their compiled programs carrying no patch document.
EngineSetup without_documents(EngineSetup setup) {
    // Each track must hold a modular instrument, since std::get throws for another kind. The
    // program is copied into a local object, stripped of its document and shared anew, so the
    // program the track held before is not altered.
    for (TrackSetup& t : setup.tracks) {
        auto& modular = std::get<synth_core::instrument::spec::Modular>(t.instrument.model);
        synth_core::modular::storage::ModularProgram program =
            *synth_core::modular::host::program_of(modular);
        program.document.reset();
        modular.program = synth_core::testing::share_program(std::move(program));
    }
    return setup;
}

// Validation is given no sample rate; that is first passed to build. A set-up can therefore pass
// here and still be refused by build for its rate, which the failed-build cases rely on. The zero
// defaults ask for the default command capacity and for no scene.
OutputSetup checked(EngineSetup setup, OutputConfig config, uint64_t capacity = 0,
                    uint8_t scene = 0) {
    auto valid =
        PreparedOutput::validate_setup(std::move(setup), std::move(config), capacity, {}, scene);
    EXPECT_TRUE(valid.has_value()) << valid.error().message();
    return std::move(*valid);
}

// Every option on: replacements, source programs, both recordings, observation, render-ahead
// (mode 0), effect buses with the handoff, a work budget, an MPE input and a frame clock.
OutputConfig full_config(RenderAheadMode ahead = RenderAheadMode::On) {
    OutputConfig config;
    config.track_replacements = {1, 4, 64.0f};
    config.source_programs = {1, 256, 4096, 4};
    config.command_recording = {1, 1024};
    config.structural_recording = {1, 1000, 1 << 20, 64};
    config.observation = {1, 8, 10000};
    // The fields are mode, block frames and blocks ahead. 256 frames times 4 blocks lets the
    // producer lead by 1024 frames, which leaves room for the 480 frames that the tests wait for
    // before each callback.
    config.render_ahead = {ahead, 256, 4};
    config.engine.work_budget = engine::budget::WorkBudget{};
    config.engine.effect_buses.buses.push_back(
        {fx_core::graph::EffectBusTarget::master(), gain_graph(0.5)});
    // With three tracks this input covers tracks 0 and 1, as the `mpe_tracks` expectation of {1,
    // 1, 0} shows. Track 2 stays outside it, and the tests aim their replacements there.
    config.engine.mpe_inputs = {mpe::MpeInputConfig{0, 0, 1, {4, 4}}};
    config.frame_clock = pcm_core::clock::FrameClockBounds{1s, 1s};
    config.effects_handoff = 1;
    return config;
}

// A program that starts the transport and plays four notes on track 0 from frame 2000.
playback::SourceProgram four_notes() {
    playback::SourceProgram program;
    playback::SourceProgramTrack notes{0, {}, 0};
    // The notes start at frames 2000, 2700, 3400 and 4100, and the program ends at 4800. That is
    // exactly ten callbacks of 480 frames, the length that the cross-thread test plays.
    for (uint64_t i = 0; i < 4; ++i) {
        notes.notes.push_back({2000 + i * 700, 400, 0.0f, 0.8f, 69});
    }
    notes.end_frame = 2000 + 4 * 700;
    program.tracks.push_back(std::move(notes));
    program.play_request = playback::SourceProgram::START;
    return program;
}

// Waits until the producer has rendered `frames` beyond what the callback has read.
void wait_for_lead(pcm_core::render_ahead::RenderAheadWorker& worker, uint64_t frames) {
    // Only the callback moves the consumer frame, so while its thread waits here the lead can only
    // grow. The loop has no deadline: the worker must be running and `frames` must fit in what it
    // may render ahead, 1024 frames with the full configuration.
    while (worker.stats().producer_frame < worker.stats().consumer_frame + frames) {
        std::this_thread::yield();
    }
}

// Gives the text for a failed expectation; a group whose publication carries no error yields an
// empty string.
std::string refusal_of(const replacement::ReplacementGroup& group) {
    return group.source.error.has_value() ? group.source.error->message() : std::string();
}

// The largest absolute sample, so negative swings count as well. An empty span gives 0, the same
// as silence.
float peak_of(std::span<const float> samples) {
    float peak = 0.0f;
    for (const float s : samples) {
        peak = std::max(peak, std::fabs(s));
    }
    return peak;
}

} // namespace

// The command ring and the schedule queue must come out with the same number of slots. The cases
// cover no request, one above the upper bound and one that is raised: 0 gives 1024, 20000 gives
// 16384 and 3 gives 4. An engine without tracks is enough for this.
TEST(PreparedOutput, TheCommandCapacityIsClampedForTheRingAndTheScheduleQueue) {
    const std::vector<std::pair<uint64_t, uint64_t>> cases{{0, 1024}, {20000, 16384}, {3, 4}};
    for (const auto& [requested, slots] : cases) {
        CatchingSender sender;
        auto output = PreparedOutput::build(48000, false, checked({}, {}, requested), sender);
        ASSERT_TRUE(output.has_value()) << output.error().message();
        ASSERT_TRUE(sender.received.has_value());
        EXPECT_EQ(sender.received->commands->command_capacity(), slots) << requested;
        EXPECT_EQ(sender.received->schedule->capacity(), slots) << requested;
    }
}

// An option that is not configured must show up as an empty optional or a null pointer in the
// handoff, so the application can tell from the handoff alone which sessions it has. The channels,
// telemetry and diagnostics are there without being asked for.
TEST(PreparedOutput, AMinimalSetUpHandsOverOnlyTheChannelsTheTelemetryAndDiagnostics) {
    CatchingSender sender;
    auto output = PreparedOutput::build(48000, false, checked(modelled_tracks(1), {}), sender);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_NE(output->live(), nullptr);
    EXPECT_EQ(output->ahead(), nullptr);
    EXPECT_EQ(output->scope(), nullptr);
    EXPECT_EQ(output->sample_rate(), 48000u);
    // All ends arrive in a single send, so the application never holds just a part of them.
    EXPECT_EQ(sender.sends, 1);
    ASSERT_TRUE(sender.received.has_value());
    const TelemetryHandoff& handoff = *sender.received;
    EXPECT_TRUE(handoff.schedule.has_value());
    EXPECT_NE(handoff.schedule_shared, nullptr);
    EXPECT_TRUE(handoff.commands.has_value());
    EXPECT_NE(handoff.telemetry, nullptr);
    EXPECT_TRUE(handoff.diagnostics.has_value());
    EXPECT_NE(handoff.diagnostics_counters, nullptr);
    EXPECT_FALSE(handoff.frame_clock.has_value());
    EXPECT_EQ(handoff.render_ahead, nullptr);
    EXPECT_FALSE(handoff.replacement.has_value());
    EXPECT_FALSE(handoff.effects.has_value());
    EXPECT_FALSE(handoff.source_programs.has_value());
    EXPECT_FALSE(handoff.command_recording.has_value());
    EXPECT_FALSE(handoff.structural_recording.has_value());
    EXPECT_FALSE(handoff.observation.has_value());
    EXPECT_FALSE(handoff.waveform.has_value());
    // Without limits the engine has no effects, inputs or replacement, whatever the set-up.
    EXPECT_TRUE(output->live()->engine().mpe_inputs.empty());
}

// The configuration does name an MPE input, but the ordinary choice given to validation leaves it
// out of the engine. The build itself must still succeed and hand over its ends.
TEST(PreparedOutput, TheOrdinaryChoiceBuildsWithoutAnyLimitedInstallation) {
    OutputConfig config;
    config.engine.mpe_inputs = {mpe::MpeInputConfig{0, 0, 1, {4, 4}}};
    auto valid = PreparedOutput::validate_setup(modelled_tracks(2), config, 0, {}, 0,
                                                output::EngineChoice::Ordinary);
    ASSERT_TRUE(valid.has_value());
    CatchingSender sender;
    auto output = PreparedOutput::build(44100, false, std::move(*valid), sender);
    ASSERT_TRUE(output.has_value());
    EXPECT_TRUE(output->live()->engine().mpe_inputs.empty());
    // The rate is given only to build, so 44100 here shows that the engine was made at the device
    // rate and not at a default one.
    EXPECT_EQ(output->live()->engine().sample_rate, 44100.0f);
    EXPECT_TRUE(sender.received.has_value());
}

// The application's MIDI commands go through the command ring and reach the MPE input at the
// next render; its mirror entry shows the zones and bend ranges they set.
TEST(PreparedOutput, MpeCommandsThroughTheCommandRingReachTheInputsMirror) {
    OutputConfig config;
    config.engine.mpe_inputs = {mpe::MpeInputConfig{0, 0, 1, {7, 7}}};
    CatchingSender sender;
    auto output = PreparedOutput::build(48000, false, checked(modelled_tracks(2), config), sender);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    ASSERT_TRUE(sender.received.has_value());
    TelemetryHandoff& handoff = *sender.received;
    // This refers into the telemetry that the handoff owns, so the values below are read from the
    // live mirror and change with each render, with no need to fetch the entry again.
    const engine::MpeMirrorEntry& entry = handoff.telemetry->mpe_mirror.at(0);
    // The two zone counts are packed one per byte with the lower zone in the low byte: {7, 7}
    // becomes 0x0707 before any command has been sent.
    EXPECT_EQ(entry.live_counts.load(), 0x0707u);
    // The event is packed from the low byte up: 3, channel, number, value. Channel 15, number 101
    // and value 0 give 0x00650F03. Nothing is masked, so each part must be below 256 or it would
    // spill into the next one.
    const auto send_midi = [&](uint32_t channel, uint32_t number, uint32_t value) {
        return handoff.commands->push(engine::encode(engine::MidiEventCommand{
            engine::command_tag::MIDI_EVENT, 3 | channel << 8 | number << 16 | value << 24, 0}));
    };
    // An MPE configuration message of 3 members on channel 15, then member bend range 24 on
    // channel 1 (registered parameter 0).
    for (const auto& [channel, number, value] : {std::tuple{15u, 101u, 0u},
                                                 {15u, 100u, 6u},
                                                 {15u, 6u, 3u},
                                                 {1u, 101u, 0u},
                                                 {1u, 100u, 0u},
                                                 {1u, 6u, 24u}}) {
        // The order of the messages matters. Controllers 101 and 100 first select a registered
        // parameter on the channel, and controller 6 then writes its value; sent earlier, the
        // value would go to whatever parameter was selected before.
        ASSERT_TRUE(send_midi(channel, number, value));
    }
    std::vector<float> left(480), right(480);
    output->render(left, right);
    // Channels count from 0 here, so channel 15 is the manager channel of the upper zone. Only the
    // high byte falls from 7 to 3; 7 and 3 members fit side by side, so the lower zone keeps its
    // count.
    EXPECT_EQ(entry.live_counts.load(), 0x0307u);            // (7, 3)
    // Channel 1 is a member of the lower zone, so its new range of 24 (0x18) lands in the lowest
    // byte. The upper zone's members keep 48 (0x30), and both manager channels keep 2.
    EXPECT_EQ(entry.bend_ranges.load(), 0x02023018u);        // 24, 48, 2, 2 from the low byte
    // Only the low 16 bits hold the counts being compared; the rest of the word is masked off and
    // left unchecked.
    EXPECT_EQ(entry.configuration.load() & 0xFFFF, 0x0707u); // the configured counts stay

    // The control command undoes what the MIDI messages set: the live counts go back to the
    // configured 7 and 7, and the lower zone's member range goes from 24 back to 48. Like the MIDI
    // events, it takes effect at the next render.
    ASSERT_TRUE(handoff.commands->push(
        engine::encode(engine::MpeControlCommand{engine::command_tag::MPE_CONTROL, 0})));
    output->render(left, right);
    EXPECT_EQ(entry.live_counts.load(), 0x0707u);
    EXPECT_EQ(entry.bend_ranges.load(), 0x02023030u); // 48, 48, 2, 2
}

// Each case passes validation and is refused only by build. Where several options could fail, the
// expected text also fixes which error is reported, so changing the order of the build's steps can
// break this test even if it still fails.
TEST(PreparedOutput, AFailedBuildSendsNothingAndLeavesNothingRunning) {
    struct Case {
        const char* what;
        uint32_t rate;
        bool capture;
        OutputConfig config;
        uint8_t scene;
        std::string text;
    };
    // With a frame clock and an observation both set at rate 0, the text reported must be the
    // observation's.
    OutputConfig clock_and_observation;
    clock_and_observation.frame_clock = pcm_core::clock::FrameClockBounds{1s, 1s};
    clock_and_observation.observation = {1, 8, 1000};
    OutputConfig recording;
    recording.command_recording = {1, 64};
    // Rendering ahead has started, and a remembered clock and recording failure lose to the
    // scope's.
    OutputConfig ahead_and_clock;
    ahead_and_clock.render_ahead = {RenderAheadMode::On, 256, 4};
    ahead_and_clock.frame_clock = pcm_core::clock::FrameClockBounds{1s, 1s};
    ahead_and_clock.command_recording = {1, 64};
    ahead_and_clock.effects_handoff = 1;
    ahead_and_clock.track_replacements = {1, 4, 64.0f};
    const std::vector<Case> cases{
        {"capture at 400000", 400000, true, ahead_and_clock, 0,
         "output scope requires an 8..=384 kHz sample rate"},
        {"rate 0 with a clock and observation", 0, false, clock_and_observation, 0,
         "observation sample rate must be 8..=384kHz"},
        {"rate 7999 with command recording", 7999, false, recording, 0,
         "recording sample rate must be8..=384kHz"},
        // A scene writes each modular track's patch document; these programs carry none.
        {"a scene without patch documents",
         48000,
         false,
         {},
         1,
         "invalid or noncanonical scene file"},
        {"a scene at 7999", 7999, false, {}, 1, "scene sample rate must be 8..=384kHz"},
    };
    // A sanitizer runtime may start its own thread with the first one; let it do so first.
    const std::size_t threads = base_core::testing::baseline_thread_count();
    // The thread count is taken once, before the first build, and compared after every case. A
    // thread left behind by one case would therefore make that case and the later ones fail.
    for (const Case& c : cases) {
        EngineSetup tracks = modelled_tracks(2);
        // Both scene cases lose their patch documents. At 48000 this is what makes the scene fail;
        // at 7999 the expected text is about the rate, so the rate is refused before the absent
        // documents are reported.
        if (c.scene == 1) {
            tracks = without_documents(std::move(tracks));
        }
        OutputSetup setup = checked(std::move(tracks), c.config, 0, c.scene);
        CatchingSender sender;
        auto output = PreparedOutput::build(c.rate, c.capture, std::move(setup), sender, 5s);
        ASSERT_FALSE(output.has_value()) << c.what;
        // The whole text is compared, spacing included, so a change to the wording of a message
        // has to be made in the table as well.
        EXPECT_EQ(output.error().message(), c.text) << c.what;
        // The handoff may be offered only once nothing else can fail. Otherwise the application
        // would hold ends of an output that does not exist.
        EXPECT_EQ(sender.sends, 0) << c.what;
        // The first case had started rendering ahead: its thread has been joined.
        EXPECT_TRUE(
            base_core::testing::wait_for_thread_count(threads, std::chrono::milliseconds(500)))
            << c.what;
    }
}

// A refusal by the application is not a build error. The send is tried once, and the output is
// returned although the other side of its channels is gone.
TEST(PreparedOutput, ARefusedHandoffStillGivesTheOutput) {
    CatchingSender sender(false);
    auto output = PreparedOutput::build(
        48000, false, checked(modelled_tracks(2), full_config(RenderAheadMode::Off)), sender);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_EQ(sender.sends, 1);
    EXPECT_FALSE(sender.received.has_value());
    std::vector<float> left(480), right(480);
    output->render(left, right); // the dropped ends leave the output playing
    // Rendering ahead is off, so the engine runs inside render and stands at exactly the 480
    // frames asked for. With a producer thread it would be further on, and `live()` would not be
    // the way to reach it.
    EXPECT_EQ(output->live()->engine().position, 480u);
}

// The live output commits replacement groups with its source program runtime: a publication
// riding on a group is taken (not refused as if programs were off), and a program installed
// on a replaced track plays its note.
TEST(PreparedOutput, SourcePublicationsOnGroupsReachTheOutputsProgramRuntime) {
    using source_program::SourcePublication;
    CatchingSender sender;
    auto output = PreparedOutput::build(
        48000, false, checked(modelled_tracks(3), full_config(RenderAheadMode::Off)), sender);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    ASSERT_TRUE(sender.received.has_value());
    output::SourceProgramSession& programs = *sender.received->source_programs;
    const replacement::ReplacementShared& shared = *programs.replacement.shared;
    std::vector<float> left(480), right(480);
    // Takes a group through its whole round trip: it is posted to the mailbox, one render takes it
    // and commits or refuses it, and the group then comes back through reclaim. Its outcome can be
    // read only after that, and the group is destroyed by the test and not inside render.
    const auto post_and_render = [&](std::unique_ptr<replacement::ReplacementGroup> group) {
        EXPECT_FALSE(
            replacement::post_replacement(programs.replacement.mailbox, std::move(group)).refused);
        output->render(left, right);
        std::vector<std::unique_ptr<replacement::ReplacementGroup>> home;
        programs.replacement.mailbox.reclaim(
            [&](std::unique_ptr<replacement::ReplacementGroup> back) noexcept {
                home.push_back(std::move(back));
            });
        return home;
    };

    // This group replaces no track and only carries a publication. It is made with 0, and the
    // generation reads 1 once it has been committed; the install further down is made with that 1.
    auto publish = std::make_unique<replacement::ReplacementGroup>();
    publish->source = SourcePublication::make(SourcePublication::PUBLISH, shared.stream,
                                              programs.status, 0, nullptr);
    auto home = post_and_render(std::move(publish));
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0]->source.status, SourcePublication::COMMITTED) << refusal_of(*home[0]);
    EXPECT_EQ(programs.status->generation.load(), 1u);

    auto program = std::make_unique<source_program::TimelineProgram>();
    // The program owns the track that the same group replaces, so the new instrument and the
    // program that plays it arrive in one commit.
    program->owned_tracks = {2};
    // Frame 100 lies inside the 480-frame block that commits the group, which leaves 380 frames of
    // that same render for the note to be heard.
    const sync_core::channel::TimedEngineCommand note{
        engine::voice_event_command(instrument::voice_event::NoteOn{0.0f, 0.8f, 69}, 2), 100};
    // The note is given for the first pass and for the repeats. With a length of 48000 frames the
    // timeline lasts one second at this rate, so the single render here never reaches a repeat.
    program->timeline.first_pass = {note};
    program->timeline.repeat = {note};
    program->timeline.identity = 7;
    program->timeline.length = 48000;
    program->limits.maximum_block_frames = 4096;
    // Must be the same as the timeline's own identity, 7, set above; the block limit of 4096
    // leaves ample room for the 480 frames rendered.
    program->limits.timeline_identity = 7;
    const InstrumentSpec modelled = modelled_modular_spec();
    // Track 2 has not been replaced yet, so the request expects generation 0. The commit raises it
    // to 1, which the telemetry shows below.
    const std::vector<replacement::ReplacementRequest> onto_two{
        {replacement::GenerationBound::ExpectedGeneration, 0, modelled, 2}};
    auto install = replacement::prepare_replacement(shared, 3, onto_two);
    ASSERT_TRUE(install.has_value()) << install.error().message();
    (*install)->source = SourcePublication::make(SourcePublication::INSTALL, shared.stream,
                                                 programs.status, 1, std::move(program));
    home = post_and_render(std::move(*install));
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0]->source.status, SourcePublication::COMMITTED) << refusal_of(*home[0]);
    EXPECT_EQ(programs.status->active.load(), 1u);
    EXPECT_EQ(sender.received->telemetry->generations[2].load(), 1u);
    // `left` holds the render that committed the install, so sound in it shows that the note was
    // played at once and not in a later block.
    EXPECT_GT(peak_of(left), 0.0f);
}

// Walks through the life of a full output: the ends it hands over, changes sent while the producer
// thread renders, and what each session reports once the output is gone.
TEST(PreparedOutputCrossThread, AFullSetUpPlaysAheadAndTakesChangesThroughTheSessions) {
    CatchingSender sender;
    auto built =
        PreparedOutput::build(48000, true, checked(modelled_tracks(3), full_config()), sender, 5s);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    // Held in an optional so that the output can be destroyed in the middle of the test while the
    // application's ends in `handoff` live on.
    std::optional<PreparedOutput> output(std::move(*built));
    ASSERT_NE(output->ahead(), nullptr);
    ASSERT_NE(output->scope(), nullptr);
    ASSERT_TRUE(sender.received.has_value());
    TelemetryHandoff& handoff = *sender.received;
    ASSERT_TRUE(handoff.frame_clock.has_value());
    ASSERT_NE(handoff.render_ahead, nullptr);
    ASSERT_TRUE(handoff.replacement.has_value());
    ASSERT_TRUE(handoff.effects.has_value());
    ASSERT_TRUE(handoff.source_programs.has_value());
    ASSERT_TRUE(handoff.command_recording.has_value());
    ASSERT_TRUE(handoff.structural_recording.has_value());
    ASSERT_TRUE(handoff.observation.has_value());
    ASSERT_TRUE(handoff.waveform.has_value());
    EXPECT_EQ(handoff.source_programs->status->active.load(), 0u);
    // Both sessions must prepare groups against the same shared state; otherwise each would have
    // its own view of the tracks and their generations.
    EXPECT_EQ(handoff.source_programs->replacement.shared, handoff.replacement->shared);
    // The MPE input's tracks are marked for replacement preparation; an FM instrument can't
    // take one of them over.
    EXPECT_EQ(handoff.replacement->shared->mpe_tracks, (std::vector<uint8_t>{1, 1, 0}));
    const InstrumentSpec fm = fm_spec();
    const std::vector<replacement::ReplacementRequest> onto_mpe{
        {replacement::GenerationBound::AnyGeneration, 0, fm, 1}};
    // The refusal comes while the group is being prepared on the application's side, so nothing
    // reaches the mailbox or the render thread.
    auto refused = replacement::prepare_replacement(*handoff.replacement->shared, 1, onto_mpe);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "prepared instrument does not support this track's MPE input");

    // The application's side: a program, an effects batch and a replacement of track 2.
    handoff.commands->push_program(four_notes());
    fx_core::graph::EffectBusesDocument quieter;
    quieter.buses.push_back({fx_core::graph::EffectBusTarget::master(), gain_graph(0.25)});
    auto batch = handoff.effects->submit_graph(5, quieter);
    ASSERT_TRUE(batch.has_value()) << batch.error().message();
    EXPECT_FALSE(handoff.effects->post(std::move(*batch)).refused);
    const InstrumentSpec modelled = modelled_modular_spec();
    const std::vector<replacement::ReplacementRequest> onto_two{
        {replacement::GenerationBound::AnyGeneration, 0, modelled, 2}};
    auto group = replacement::prepare_replacement(*handoff.replacement->shared, 7, onto_two);
    ASSERT_TRUE(group.has_value()) << group.error().message();
    EXPECT_FALSE(
        replacement::post_replacement(handoff.replacement->mailbox, std::move(*group)).refused);

    std::vector<float> played;
    std::vector<float> left(480), right(480);
    for (int callback = 0; callback < 10; ++callback) {
        // Waiting for a full callback's worth of frames rules out an underrun, which would put a
        // gap into `played` and shift the positions checked below.
        wait_for_lead(*output->ahead(), 480); // no underrun: frames are played in order
        output->render(left, right);
        played.insert(played.end(), left.begin(), left.end());
    }
    EXPECT_EQ(output->ahead()->stats().underrun_frames, 0u);
    // Until the program's first note the tracks are silent; its notes sound.
    EXPECT_EQ(peak_of(std::span<const float>(played).first(1900)), 0.0f);
    // `played` holds 4800 frames. The silent part ends at 1900, 100 frames short of the first
    // note, and the remaining 2800 frames from 2000 on must contain sound.
    EXPECT_GT(peak_of(std::span<const float>(played).subspan(2000)), 0.01f);
    const output::TransportStatus status(handoff.telemetry);
    // A lower bound and not an equality, since the engine has rendered past the 4800 frames that
    // the callbacks have read.
    EXPECT_GE(status.position_frames(), 4800u);
    EXPECT_TRUE(status.is_playing());
    // Both changes were taken at a block boundary on the render-ahead thread.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The callbacks have to go on while waiting: the producer stops at its full lead, and only
    // reading makes room for the next block, where a change can be taken. After five seconds the
    // loop gives up and the expectations below fail.
    while ((handoff.effects->current_generation() == 0 ||
            handoff.telemetry->generations[2].load() == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        wait_for_lead(*output->ahead(), 480);
        output->render(left, right);
    }
    EXPECT_EQ(handoff.effects->current_generation(), 1u);
    EXPECT_EQ(handoff.telemetry->generations[2].load(), 1u);

    // Destroying the output stops the producer before it returns, so the stopped state can be read
    // at once without waiting.
    output.reset();
    EXPECT_EQ(handoff.render_ahead->worker_state.load(),
              pcm_core::render_ahead::worker_state::STOPPED);
    auto late_batch = handoff.effects->submit_graph(6, quieter);
    EXPECT_FALSE(late_batch.has_value());
    // Preparing a group needs only the shared state, which the handoff keeps alive, so it still
    // succeeds. It is the closed mailbox that refuses the group, whereas the effects session
    // already refuses to prepare its batch.
    auto late_group = replacement::prepare_replacement(*handoff.replacement->shared, 8, onto_two);
    ASSERT_TRUE(late_group.has_value());
    EXPECT_TRUE(replacement::post_replacement(handoff.replacement->mailbox, std::move(*late_group))
                    .refused);
    EXPECT_EQ(handoff.command_recording->recording().writer_closed.load(), 1u);
    EXPECT_EQ(handoff.frame_clock->snapshot().error().message(),
              "frame clock publisher is disconnected");
    EXPECT_FALSE(handoff.waveform->active());
}

// The first callback is left uncounted and may still set things up. The other eleven cover 5280
// frames, more than the program's 4800, so starting and ending notes are part of what is measured.
TEST(PreparedOutputAudioPath, RenderAllocatesNothingAfterTheFirstCallbackLiveOrAhead) {
    for (const RenderAheadMode mode : {RenderAheadMode::Off, RenderAheadMode::On}) {
        CatchingSender sender;
        auto output = PreparedOutput::build(
            48000, false, checked(modelled_tracks(3), full_config(mode)), sender, 5s);
        ASSERT_TRUE(output.has_value()) << output.error().message();
        ASSERT_TRUE(sender.received.has_value());
        TelemetryHandoff& handoff = *sender.received;
        std::vector<float> left(480), right(480);
        base_core::testing::AllocationCounts total;
        for (int callback = 0; callback < 12; ++callback) {
            if (callback == 1) {
                // The commands are sent before the counter is made, so what the sending side
                // allocates is not charged to render.
                handoff.commands->push_program(four_notes());
                ASSERT_TRUE(handoff.commands->push(engine::master_gain_command(0.8f)));
            }
            base_core::testing::CountAllocations counting;
            output->render(left, right);
            if (callback > 0) {
                total.allocations += counting.counts().allocations;
                // Frees are counted as well as allocations: a render that released a finished
                // program's memory itself would fail here even if it allocated nothing.
                total.frees += counting.counts().frees;
            }
        }
        EXPECT_EQ(total.allocations, 0u) << static_cast<int>(mode);
        EXPECT_EQ(total.frees, 0u) << static_cast<int>(mode);
    }
}

} // namespace prepared_output_test
