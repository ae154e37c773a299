/*
 * Drives the output worker from start to teardown against a scripted layer and a scripted engine,
 * so each failure can be provoked without audio hardware. Both fakes write into one shared event
 * log, which lets a test compare the order in which things are dropped across threads. A typical
 * test fills in the scripts, builds a harness from them, notes the thread count, starts an output,
 * then checks the returned facts or error and waits for the count to return. Scripts must be
 * complete before the harness is built, because it takes its own copies.
 */
#include "audio_device_core/device/output.hpp"
#include "audio_device_core/device/request.hpp"
#include "audio_device_core/device/worker.hpp"
#include "audio_device_core/testing/fakes.hpp"

#include "base_core/testing/temporary_folder.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace worker_test {

using namespace audio_device_core;
using namespace audio_device_core::device;
using namespace audio_device_core::testing;
using namespace std::chrono_literals;

namespace {

using Kind = engine::OutputSetupError::Kind;

// A layer, an engine and the bindings that start outputs with them.
struct Harness {
    explicit Harness(FakeLayerScript layer_script = {}, FakeEngineScript engine_script = {})
        : log(std::make_shared<EventLog>()),
          layer(std::make_shared<FakeLayer>(std::move(layer_script), log)),
          engine(std::make_shared<FakeEngine>(std::move(engine_script), log)) {}

    // The fakes are shared with the result, not duplicated, so the harness still sees the streams,
    // builds and log entries of an output started through these bindings. Two seconds per budget
    // keeps a busy machine from causing timeouts; the tests about time narrow just the budget they
    // exercise.
    OutputBindings bindings(std::chrono::milliseconds start_budget = 2000ms,
                            std::chrono::milliseconds handoff_budget = 2000ms) const {
        OutputBindings result;
        result.layer = layer;
        result.engine = engine;
        result.start_budget = start_budget;
        result.handoff_budget = handoff_budget;
        return result;
    }

    // Uses the default budgets throughout. A test that needs a narrower budget or altered bindings
    // calls OutputWorker::start itself.
    std::expected<StartedOutput, OutputError> start(OutputRequest request = default_request(),
                                                    OutputSettings settings = {}) const {
        return OutputWorker::start(std::move(request), settings, bindings());
    }

    // Names no device, so the default one is used unless a test sets device_name. The numbers are
    // checked again further on: 2048 comes back in the stream facts and stream configuration, 1024
    // as the engine's last setup value.
    static OutputRequest default_request() {
        OutputRequest request;
        request.buffer_frames = 2048;
        request.promote_thread = true;
        request.setup_value = 1024;
        return request;
    }

    // Has to stay declared before the two fakes: members are initialised in declaration order, and
    // both fakes receive this log in their constructors.
    std::shared_ptr<EventLog> log;
    std::shared_ptr<FakeLayer> layer;
    std::shared_ptr<FakeEngine> engine;
};

// Returns what was logged strictly after the first occurrence of the marker. A marker that is
// missing gives an empty list, the same as one that is the last entry, so comparing with a
// non-empty list fails in both cases.
std::vector<std::string> events_after(const EventLog& log, const std::string& marker) {
    // Searched and sliced through one local copy, so both iterators belong to the same vector even
    // if a thread adds entries meanwhile.
    const std::vector<std::string> all = log.events();
    const auto at = std::find(all.begin(), all.end(), marker);
    return at == all.end() ? std::vector<std::string>{}
                           : std::vector<std::string>(std::next(at), all.end());
}

// Asks Linux for the name of one thread of this process. The thread must still be running, since
// its entry under /proc goes away with it.
std::string system_name_of(int thread_id) {
    std::string name =
        base_core::testing::read_file("/proc/self/task/" + std::to_string(thread_id) + "/comm");
    // The kernel ends the name with a newline, which would make the comparison with a plain
    // literal fail.
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

} // namespace

TEST(OutputWorker, StartReturnsTheStreamFactsAndPumpedBuffersPlay) {
    struct Case {
        std::optional<std::string> device_name; // the device's, none when unreadable
        // How often the fake gives out the name before it becomes unreadable; UINT32_MAX is as
        // good as unlimited here.
        uint32_t name_reads;
        std::optional<std::string> requested;
        // The expected label: the device's own name if it can still be read, otherwise the
        // requested name, otherwise "default".
        std::string label;
    };
    const std::vector<Case> cases{
        {"Speakers", UINT32_MAX, std::nullopt, "Speakers"},
        {std::nullopt, UINT32_MAX, std::nullopt, "default"},
        {"Speakers", UINT32_MAX, "Speakers", "Speakers"},
        // Readable while the device is chosen, no longer when it is named.
        {"Speakers", 1, "Speakers", "Speakers"},
    };
    for (const Case& c : cases) {
        FakeLayerScript script;
        script.devices[0].name = c.device_name;
        script.devices[0].name_reads = c.name_reads;
        // Zero channels is the edge case here: the facts below end in 1, while the stream's own
        // configuration keeps the 0.
        script.devices[0].default_config =
            layer::DeviceConfig{44100, 0, layer::SampleFormat::F32, std::nullopt};
        Harness harness(script);
        OutputRequest request = Harness::default_request();
        request.device_name = c.requested;
        auto output = harness.start(std::move(request), OutputSettings{{}, true});
        ASSERT_TRUE(output.has_value()) << output.error().message();
        EXPECT_EQ(output->facts(), (StreamFacts{c.label, 44100, 2048, 1}));
        EXPECT_EQ(harness.engine->last_setup_value(), 1024u);
        EXPECT_TRUE(harness.engine->last_capture_flag());
        // Linux keeps at most 15 bytes of a thread name, and this text is exactly 15 long, so it
        // is the cut-off form. The check has to come before the shutdown, while the worker is
        // alive.
        EXPECT_EQ(system_name_of(harness.engine->worker_thread()), "audio-core outp");
        EXPECT_EQ(output->stream_status(), StreamStatus::NONE);

        // The layer's channel count goes to the stream as reported.
        const auto stream = harness.layer->last_stream();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->config(), (layer::StreamConfig{2048, 44100, 0}));
        EXPECT_EQ(output->engine_telemetry().position_frames(), 0u);
        // Three callbacks of 512 frames move the position from 0 to 3 x 512 = 1536.
        EXPECT_TRUE(stream->pump(3, 512).ran);
        EXPECT_EQ(output->engine_telemetry().position_frames(), 1536u);
        output->shutdown();
        // The test's own pointer keeps the stream reachable after the shutdown, which shows that a
        // late callback no longer runs.
        EXPECT_FALSE(stream->pump(1, 512).ran);
    }
}

TEST(OutputWorker, TwentyStartStopCyclesLeaveNoThread) {
    Harness harness;
    // Taken before the first start, so it counts just the threads that are not the worker's.
    const std::size_t threads = baseline_thread_count();
    for (int cycle = 0; cycle < 20; ++cycle) {
        // Goes out of scope at the end of each turn with no shutdown() call, so it is the
        // destructor that must end the worker twenty times.
        auto output = harness.start();
        ASSERT_TRUE(output.has_value()) << output.error().message();
        ASSERT_TRUE(harness.layer->last_stream()->pump(1, 256).ran);
        EXPECT_GT(output->engine_telemetry().position_frames(), 0u);
    }
    EXPECT_TRUE(wait_for_thread_count(threads, 500ms));
}

TEST(OutputWorker, TheEngineBuildIsNotCountedAgainstTheBudget) {
    // The wait itself: a build of ten budgets between its two announcements.
    {
        auto [sender, receiver] = sync_core::channel::make_bounded<StreamReady>(0);
        std::thread worker([sender = std::move(sender)]() mutable {
            (void)sender.send(StreamReady{StreamReady::EngineBuildStarted{}});
            // Sleeps for 1000 ms against a budget of 100 ms. If the clock kept running between the
            // two announcements, the wait would time out here.
            std::this_thread::sleep_for(1000ms);
            (void)sender.send(StreamReady{StreamReady::EngineBuilt{}});
            (void)sender.send(StreamReady{StreamReady::Ready{StreamFacts{"x", 1, 2, 3}}});
        });
        const auto answer = await_stream_ready(receiver, 100ms);
        // Joined before the assertions: a failed ASSERT returns from the test, and destroying a
        // thread that is still joinable ends the process.
        worker.join();
        ASSERT_TRUE(answer.has_value());
        // 8 is the tag of Ready, so the wait consumed both build announcements and went on to the
        // message that settles the start.
        EXPECT_EQ(answer->tag(), 8u);
    }
    // Through the worker (a wider budget: the device steps must fit into it on a busy machine).
    FakeEngineScript slow;
    slow.build_time = 5000ms; // ten times the budget
    Harness harness({}, slow);
    auto output = OutputWorker::start(Harness::default_request(), {}, harness.bindings(500ms));
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_EQ(harness.engine->builds(), 1u);
}

TEST(OutputWorker, ADeviceStepPastTheBudgetTimesOutAndTheWorkerEndsByItself) {
    // Blocks one of two device steps: finding the default device, or reading its configuration.
    for (const bool hold_config : {false, true}) {
        // Shared with the fake, so the test can release the blocked worker after start() has
        // already returned. Each turn needs a new, closed gate.
        auto gate = std::make_shared<Gate>();
        FakeLayerScript script;
        (hold_config ? script.devices[0].hold_config : script.hold_default_device) = gate;
        Harness harness(script);
        const std::size_t threads = baseline_thread_count();

        auto output = OutputWorker::start(Harness::default_request(), {}, harness.bindings(50ms));
        ASSERT_FALSE(output.has_value());
        // The error carries the budget that ran out, in milliseconds, hence 50.
        EXPECT_EQ(output.error(), OutputError(AudioError::start_timed_out(50)));
        EXPECT_EQ(output.error().message(), "audio stream start timed out after 50 ms");
        // Not joined: the worker still waits in the device step.
        EXPECT_EQ(thread_count(), threads + 1);

        // Lets the held step finish. The worker then finds nobody waiting for it, drops the device
        // and ends before it builds an engine or opens a stream, which the checks below confirm.
        gate->open();
        // Nobody joins this worker, so its end can only be observed by polling, with a generous
        // limit.
        EXPECT_TRUE(wait_for_thread_count(threads, 5000ms));
        EXPECT_TRUE(harness.log->contains("device dropped"));
        EXPECT_EQ(harness.engine->builds(), 0u);
        EXPECT_TRUE(harness.layer->streams().empty());
    }
}

TEST(OutputWorker, ReadyWithoutAHandoffFailsWithTheWorkerJoined) {
    FakeEngineScript no_handoff;
    // The stream starts and reports ready, but the telemetry handoff is withheld, so the second
    // budget, 50 ms here, is the one that runs out.
    no_handoff.send_handoff = false;
    Harness harness({}, no_handoff);
    const std::size_t threads = baseline_thread_count();
    auto output =
        OutputWorker::start(Harness::default_request(), {}, harness.bindings(2000ms, 50ms));
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().number(), 7u);
    EXPECT_EQ(output.error().message(), "audio stream error: output stream started but the engine "
                                        "telemetry handoff never arrived");
    EXPECT_TRUE(wait_for_thread_count(threads, 500ms));
    // Even on this failure the prepared output goes before the stream. No handoff was sent, so the
    // "handoff released" entry of an ordinary drop is absent.
    EXPECT_EQ(
        events_after(*harness.log, "stream started"),
        (std::vector<std::string>{"device dropped", "prepared output dropped", "stream dropped"}));
}

TEST(AudioError, Texts) {
    struct Case {
        OutputError error;
        uint32_t number;
        std::string message;
    };
    // Device, stream and timeout errors share number 7, while a setup error's number is its kind,
    // 0 to 6. Io puts a prefix before its text, ScopeRate and Diagnostics have fixed texts and
    // need none, and the other kinds pass theirs through unchanged.
    const std::vector<Case> cases{
        {AudioError::device("no default output device available"), 7,
         "audio device error: no default output device available"},
        {AudioError::stream("could not start the output stream: busy"), 7,
         "audio stream error: could not start the output stream: busy"},
        {AudioError::start_timed_out(5000), 7, "audio stream start timed out after 5000 ms"},
        {AudioError::start_timed_out(DEFAULT_START_BUDGET.count()), 7,
         "audio stream start timed out after 5000 ms"},
        {engine::OutputSetupError{Kind::Io, "disk gone"}, 0, "io error: disk gone"},
        {engine::OutputSetupError{Kind::Setup, "invalid source-program callback limits"}, 1,
         "invalid source-program callback limits"},
        {engine::OutputSetupError{Kind::Engine, "MPE input 16 is outside 0..16"}, 2,
         "MPE input 16 is outside 0..16"},
        {engine::OutputSetupError{Kind::ScopeRate, {}}, 3,
         "output scope requires an 8..=384 kHz sample rate"},
        {engine::OutputSetupError{Kind::Performance, "recording sample rate must be8..=384kHz"}, 4,
         "recording sample rate must be8..=384kHz"},
        {engine::OutputSetupError{Kind::Diagnostics, {}}, 5,
         "render diagnostics require a capacity in 1..=64"},
        {engine::OutputSetupError{Kind::Attachment, "frame clock bounds must be positive"}, 6,
         "frame clock bounds must be positive"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.number(), c.number) << c.message;
        EXPECT_EQ(c.error.message(), c.message);
    }
    // The start-up messages' tags: a failure carries its error's number.
    EXPECT_EQ(StreamReady{StreamReady::Failed{AudioError::stream("x")}}.tag(), 7u);
    const StreamReady setup_failure{StreamReady::Failed{engine::OutputSetupError{Kind::Io, "x"}}};
    EXPECT_EQ(setup_failure.tag(), 0u);
    // The messages that are not failures continue the numbering at 8, after the error numbers 0 to
    // 7, so a tag alone tells a failure from progress.
    EXPECT_EQ(StreamReady{StreamReady::Ready{}}.tag(), 8u);
    EXPECT_EQ(StreamReady{StreamReady::EngineBuildStarted{}}.tag(), 9u);
    EXPECT_EQ(StreamReady{StreamReady::EngineBuilt{}}.tag(), 10u);
}

TEST(OutputWorker, ASetUpRefusalPassesThroughWithNothingStarted) {
    // Covers each setup error kind, 0 to 6, by casting the loop counter.
    for (uint32_t variant = 0; variant <= 6; ++variant) {
        const engine::OutputSetupError refusal{static_cast<Kind>(variant),
                                               "refused " + std::to_string(variant)};
        FakeEngineScript script;
        script.refuse_setup = refusal;
        Harness harness({}, script);
        const std::size_t threads = baseline_thread_count();
        auto output = harness.start();
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error(), OutputError(refusal));
        EXPECT_EQ(output.error().number(), variant);
        // Compared with the refusal's own message, not with the text given above, because some
        // kinds replace that text with a fixed one.
        EXPECT_EQ(output.error().message(), refusal.message());
        // The setup is validated before the layer is touched, so a refusal leaves no call behind.
        EXPECT_TRUE(harness.layer->calls().empty());
        EXPECT_EQ(harness.engine->builds(), 0u);
        EXPECT_TRUE(wait_for_thread_count(threads, 500ms));
    }
}

TEST(OutputWorker, WorkerFailuresComeBackWithTheWorkerJoined) {
    struct Case {
        std::string name;
        FakeLayerScript layer;
        FakeEngineScript engine;
        std::optional<std::string> requested;
        uint32_t number;
        std::string message;
    };
    std::vector<Case> cases;
    {
        Case c{"no default device", {}, {},
               std::nullopt,        7,  "audio device error: no default output device available"};
        // Without a requested name the worker depends on the default device, so removing it is
        // enough to fail.
        c.layer.default_device.reset();
        cases.push_back(c);
    }
    {
        // A name is requested so that the worker has to search the device list, which is the step
        // that fails.
        Case c{"listing fails",
               {},
               {},
               "Studio",
               7,
               "audio device error: could not enumerate output devices: no devices today"};
        c.layer.listing_error = "no devices today";
        cases.push_back(c);
    }
    // Needs no scripted fault: the fake's one device is called "Fake Speakers", so "Studio" is not
    // found and the message lists what is there.
    cases.push_back({"no such device",
                     {},
                     {},
                     "Studio",
                     7,
                     "audio device error: output device not found: Studio; available output "
                     "devices: Fake Speakers"});
    {
        Case c{"configuration unreadable",
               {},
               {},
               std::nullopt,
               7,
               "audio device error: could not read the default output format: format lost"};
        c.layer.devices[0].default_config = std::unexpected(std::string("format lost"));
        cases.push_back(c);
    }
    {
        Case c{"stream refused",
               {},
               {},
               std::nullopt,
               7,
               "audio stream error: output stream failed with fixed buffer (audio stream error: "
               "no buffers); default buffer also failed: audio stream error: no stream"};
        // Both attempts must be refused to get this message: the worker tries the fixed buffer
        // size first and then the default one, and the text reports both errors.
        c.layer.devices[0].refuse_fixed = "no buffers";
        c.layer.devices[0].refuse_default = "no stream";
        cases.push_back(c);
    }
    {
        Case c{"start refused",
               {},
               {},
               std::nullopt,
               7,
               "audio stream error: could not start the output stream: device busy"};
        c.layer.devices[0].refuse_start = "device busy";
        cases.push_back(c);
    }
    {
        Case c{"build fails", {}, {}, std::nullopt, 4, "recording sample rate must be8..=384kHz"};
        // An engine error raised on the worker reaches the caller with its own number, 4, and its
        // text, not wrapped as a stream error.
        c.engine.fail_build =
            engine::OutputSetupError{Kind::Performance, "recording sample rate must be8..=384kHz"};
        cases.push_back(c);
    }
    {
        Case c{"build throws",
               {},
               {},
               std::nullopt,
               7,
               "audio stream error: output worker exited before the stream became ready"};
        // The exception ends the worker before it reports ready. The starter learns only that the
        // worker is gone, so the message is a general one.
        c.engine.throw_in_build = true;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        Harness harness(c.layer, c.engine);
        const std::size_t threads = baseline_thread_count();
        OutputRequest request = Harness::default_request();
        request.device_name = c.requested;
        auto output = harness.start(std::move(request));
        ASSERT_FALSE(output.has_value()) << c.name;
        EXPECT_EQ(output.error().number(), c.number) << c.name;
        EXPECT_EQ(output.error().message(), c.message) << c.name;
        EXPECT_TRUE(wait_for_thread_count(threads, 500ms)) << c.name;
    }
}

TEST(OutputWorker, ASpawnFailureIsAStreamErrorWithTheSystemText) {
    Harness harness;
    OutputBindings bindings = harness.bindings();
    // Stands in for the system running out of threads, the error std::thread itself throws then.
    // The work passed in is never run, which is why the layer sees no call.
    bindings.spawn = [](std::move_only_function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto output = OutputWorker::start(Harness::default_request(), {}, bindings);
    ASSERT_FALSE(output.has_value());
    // The expected text is built from the same error code because its wording depends on the
    // platform.
    EXPECT_EQ(output.error().message(),
              "audio stream error: could not spawn output worker: " +
                  std::make_error_code(std::errc::resource_unavailable_try_again).message());
    EXPECT_TRUE(harness.layer->calls().empty());
}

TEST(OutputWorker, AWorkerWhoseStarterIsGoneEndsOnItsOwn) {
    Harness harness;
    // Builds by hand the channels that start() would otherwise provide. Only the startup receiver
    // is dropped; the telemetry receiver and the stop sender live until the test ends, so the lost
    // startup channel is the one reason for the worker to stop.
    auto [telemetry_sender, telemetry_receiver] =
        sync_core::channel::make_unbounded<engine::TelemetryHandoff>();
    auto [startup_sender, startup_receiver] = sync_core::channel::make_bounded<StreamReady>(0);
    auto [stop_sender, stop_receiver] = sync_core::channel::make_unbounded<StopRequest>();
    { auto starter_gone = std::move(startup_receiver); }
    // The worker expects a setup that was already validated, so the engine's validation is called
    // here first.
    WorkerArgs args{harness.engine->validate_setup({}, {}, 0).value(),
                    std::move(telemetry_sender),
                    false,
                    std::move(startup_sender),
                    std::move(stop_receiver),
                    std::nullopt,
                    std::nullopt,
                    2048,
                    false,
                    std::make_shared<StreamStatus>(),
                    harness.layer,
                    harness.engine};
    const std::size_t threads = baseline_thread_count();
    // The arguments are moved twice, into the closure and then into the worker; the closure must
    // be mutable for the second move.
    std::thread worker([args = std::move(args)]() mutable { run_output_worker(std::move(args)); });
    worker.join();
    EXPECT_TRUE(wait_for_thread_count(threads, 500ms));
    // It stopped at the build announcement: nothing was built, the device went.
    EXPECT_EQ(harness.engine->builds(), 0u);
    EXPECT_TRUE(harness.layer->streams().empty());
    EXPECT_EQ(harness.log->events(), (std::vector<std::string>{"device dropped"}));
}

TEST(OutputWorker, DroppingTheOutputStopsAndJoinsBeforeTheHandoffIsReleased) {
    // Runs once with the callback never called and once after it has run, since the render state
    // is held in a different place in each case.
    for (const bool pumped : {false, true}) {
        Harness harness;
        auto output = harness.start();
        ASSERT_TRUE(output.has_value()) << output.error().message();
        if (pumped) {
            ASSERT_TRUE(harness.layer->last_stream()->pump(1, 64).ran);
        }
        // A marker of the test's own, so that start-up entries are left out of the comparison. The
        // output is then moved into an inner scope, so its destructor has finished before the log
        // is read.
        harness.log->add("drop output");
        { auto dropped = std::move(*output); }
        // Whether the callback took the render state or it still sat in its cell, the real-time
        // side goes with the stream, the worker is gone, and only then the handoff.
        EXPECT_EQ(events_after(*harness.log, "drop output"),
                  (std::vector<std::string>{"prepared output dropped", "stream dropped",
                                            "worker gone", "handoff released"}));
    }
}

TEST(StartedOutput, CommandsAndProgramsReachTheRenderSide) {
    FakeEngineScript script;
    // A small queue that can be filled by hand: tags 0 to 3 take the four places, and the next
    // command is refused.
    script.prepared.command_capacity = 4;
    Harness harness({}, script);
    auto output = harness.start();
    ASSERT_TRUE(output.has_value()) << output.error().message();

    sync_core::channel::EngineCommand command;
    for (uint32_t tag = 0; tag < 4; ++tag) {
        command.tag = tag;
        EXPECT_TRUE(output->send_command(command));
    }
    command.tag = 20;
    EXPECT_FALSE(output->send_command(command)); // full: not queued
    // One callback empties the queue. The render side has then seen 4 commands, the last with tag
    // 3, so the refused 20 left no trace and there is room to send it again.
    ASSERT_TRUE(harness.layer->last_stream()->pump(1, 128).ran);
    // Points at live counters, so the checks after the second callback read new values without
    // asking the engine again.
    const auto seen = harness.engine->observations();
    EXPECT_EQ(seen->commands.load(), 4u);
    EXPECT_EQ(seen->last_command_tag.load(), 3u);
    EXPECT_TRUE(output->send_command(command));

    engine::SourceProgram program;
    program.seek_requested = true;
    program.seek_frame = 777;
    output->send_program(std::move(program));
    // The second callback picks up both the resent command, the fifth in all, and the program with
    // its seek to frame 777.
    ASSERT_TRUE(harness.layer->last_stream()->pump(1, 128).ran);
    EXPECT_EQ(seen->commands.load(), 5u);
    EXPECT_EQ(seen->last_command_tag.load(), 20u);
    EXPECT_EQ(seen->programs.load(), 1u);
    EXPECT_EQ(seen->last_program_seek.load(), 777u);
}

// The worker plays the engine it is given and nothing else: without one it stops before
// anything starts (no device is opened, no thread is left).
TEST(OutputWorkerDeathTest, StartingWithoutAnEngineIsABrokenInvariant) {
    // Runs the dying statement in a freshly started copy of the test program instead of a bare
    // fork, which suits code that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Harness harness;
    OutputBindings bindings = harness.bindings();
    bindings.engine = nullptr;
    // The pattern is matched against what the dying child process writes to its error stream.
    EXPECT_DEATH((void)OutputWorker::start(Harness::default_request(), {}, bindings),
                 "an output engine is given");
    EXPECT_TRUE(harness.log->events().empty());
}

} // namespace worker_test
