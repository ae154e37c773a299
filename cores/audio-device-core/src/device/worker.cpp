#include "audio_device_core/device/worker.hpp"

#include "audio_device_core/device/callback/render_state.hpp"
#include "audio_device_core/device/layer/device_layer.hpp"
#include "audio_device_core/device/layer/sdl/sdl_layer.hpp"
#include "audio_device_core/device/output.hpp"
#include "audio_device_core/device/request.hpp"
#include "audio_device_core/device/setup.hpp"

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"
#include "base_core/thread_name.hpp"

#include <algorithm>
#include <system_error>

namespace audio_device_core::device {

using sync_core::channel::make_bounded;
using sync_core::channel::make_unbounded;
using sync_core::channel::ReceiveError;

namespace {

using Clock = std::chrono::steady_clock;

// The build's handoff goes straight into the telemetry channel.
class ChannelHandoffSender final : public engine::HandoffSender {
public:
    explicit ChannelHandoffSender(sync_core::channel::Sender<engine::TelemetryHandoff>& channel)
        : channel(channel) {}

    bool send(engine::TelemetryHandoff handoff) override {
        return channel.send(std::move(handoff)).has_value();
    }

private:
    sync_core::channel::Sender<engine::TelemetryHandoff>& channel;
};

OutputError no_longer_awaited() {
    return AudioError::stream("output startup is no longer being awaited");
}

// Announces the build, builds the prepared output (which sends the handoff) and announces
// its end. A starter that has gone makes the result a failure; what was built is dropped.
std::expected<std::unique_ptr<engine::PreparedOutput>, OutputError>
prepare_output_engine(WorkerArgs& args, const StreamFacts& facts) {
    if (!args.startup.send(StreamReady{StreamReady::EngineBuildStarted{}}).has_value()) {
        return std::unexpected(no_longer_awaited());
    }
    ChannelHandoffSender handoff(args.telemetry);
    auto prepared =
        args.engine->build(std::move(args.setup), facts, args.waveform_capture, handoff);
    if (!prepared.has_value()) {
        return std::unexpected(OutputError(std::move(prepared.error())));
    }
    if (!args.startup.send(StreamReady{StreamReady::EngineBuilt{}}).has_value()) {
        return std::unexpected(no_longer_awaited());
    }
    return std::move(*prepared);
}

void run_worker_steps(WorkerArgs& args) {
    // On any failure the error goes to the starter (a starter that has gone is ignored), then
    // whatever was built is dropped on the way out.
    const auto fail = [&](OutputError error) {
        (void)args.startup.send(StreamReady{StreamReady::Failed{std::move(error)}});
    };

    auto device = choose_output_device(*args.layer, args.device_name);
    if (!device.has_value()) {
        return fail(device.error());
    }
    std::string label = "default";
    if (auto name = (*device)->name(); name.has_value()) {
        label = std::move(*name);
    } else if (args.device_name.has_value()) {
        label = *args.device_name;
    }
    const auto config = read_output_config(**device, args.sample_rate);
    if (!config.has_value()) {
        return fail(config.error());
    }
    const uint32_t frames = negotiate_buffer_frames(args.buffer_frames, config->buffer_size_range);
    const StreamFacts facts{std::move(label), config->sample_rate, frames,
                            std::max<uint16_t>(config->channels, 1)};

    auto prepared = prepare_output_engine(args, facts);
    if (!prepared.has_value()) {
        return fail(std::move(prepared.error()));
    }

    auto cell = std::make_shared<callback::RenderStateCell>(callback::RenderState::create(
        std::move(*prepared), frames, config->channels, args.promote_thread, config->sample_rate));
    auto stream = open_output_stream(**device, *config, frames, cell, args.status);
    if (!stream.has_value()) {
        return fail(stream.error());
    }
    if (auto started = start_output_stream(**stream); !started.has_value()) {
        stream->reset();
        return fail(started.error());
    }
    // The stream keeps its own hold on the device and the cell.
    device->reset();
    cell.reset();

    if (!args.startup.send(StreamReady{StreamReady::Ready{facts}}).has_value()) {
        stream->reset();
        return;
    }
    // A stop request or the stop channel closing ends the wait.
    (void)args.stop.receive();
    stream->reset();
}

} // namespace

uint32_t StreamReady::tag() const noexcept {
    return std::visit(base_core::Overloaded{
                          [](const Failed& failed) { return failed.error.number(); },
                          [](const Ready&) { return uint32_t{8}; },
                          [](const EngineBuildStarted&) { return uint32_t{9}; },
                          [](const EngineBuilt&) { return uint32_t{10}; },
                      },
                      message);
}

std::thread spawn_thread(std::move_only_function<void()> body) {
    return std::thread(std::move(body));
}

void run_output_worker(WorkerArgs args) noexcept {
    try {
        base_core::set_current_thread_name(OUTPUT_WORKER_THREAD_NAME);
        run_worker_steps(args);
    } catch (...) {
        // A step that threw: the worker ends without an answer, and the starter sees the
        // start-up channel close when `args` goes.
    }
}

std::expected<StreamReady, ReceiveError>
await_stream_ready(sync_core::channel::Receiver<StreamReady>& startup,
                   std::chrono::nanoseconds budget) {
    std::chrono::nanoseconds remaining = std::max(budget, std::chrono::nanoseconds{0});
    while (true) {
        const Clock::time_point began = Clock::now();
        auto message = startup.receive_for(remaining);
        if (!message.has_value()) {
            return message;
        }
        remaining = std::max(remaining - (Clock::now() - began), std::chrono::nanoseconds{0});
        // The engine build is waited for without a limit.
        while (std::holds_alternative<StreamReady::EngineBuildStarted>(message->message)) {
            message = startup.receive();
            if (!message.has_value()) {
                return message;
            }
        }
        if (!std::holds_alternative<StreamReady::EngineBuilt>(message->message)) {
            return message;
        }
    }
}

OutputWorker::OutputWorker(sync_core::channel::Sender<StopRequest> stop, StreamFacts facts,
                           std::shared_ptr<StreamStatus> status, std::thread thread) noexcept
    : stop_sender(std::move(stop)), stream_facts(std::move(facts)), status(std::move(status)),
      worker_thread(std::move(thread)) {}

OutputWorker::~OutputWorker() {
    shutdown();
}

void OutputWorker::shutdown() noexcept {
    if (stop_sender.connected()) {
        // Unbounded: never waits; a worker that has ended makes it fail, which is fine.
        (void)stop_sender.send(StopRequest{});
    }
    if (worker_thread.has_value() && worker_thread->joinable()) {
        worker_thread->join();
    }
    worker_thread.reset();
}

std::expected<StartedOutput, OutputError>
OutputWorker::start(OutputRequest request, OutputSettings settings, OutputBindings bindings) {
    // The output plays the engine it is given; there is no other.
    base_core::check(bindings.engine != nullptr, "an output engine is given");
    if (bindings.layer == nullptr) {
        bindings.layer = layer::sdl::sdl_device_layer();
    }
    auto validated = bindings.engine->validate_setup(std::move(request.engine), settings.config,
                                                     request.setup_value);
    if (!validated.has_value()) {
        return std::unexpected(OutputError(std::move(validated.error())));
    }

    auto [telemetry_sender, telemetry_receiver] = make_unbounded<engine::TelemetryHandoff>();
    auto [startup_sender, startup_receiver] = make_bounded<StreamReady>(0);
    auto [stop_sender, stop_receiver] = make_unbounded<StopRequest>();
    auto status = std::make_shared<StreamStatus>();

    WorkerArgs args{std::move(*validated),
                    std::move(telemetry_sender),
                    settings.waveform_capture,
                    std::move(startup_sender),
                    std::move(stop_receiver),
                    std::move(request.device_name),
                    request.sample_rate,
                    request.buffer_frames,
                    request.promote_thread,
                    status,
                    bindings.layer,
                    bindings.engine};
    std::thread thread;
    try {
        thread = bindings.spawn(
            [args = std::move(args)]() mutable { run_output_worker(std::move(args)); });
    } catch (const std::system_error& error) {
        return std::unexpected(
            AudioError::stream(std::string("could not spawn output worker: ") + error.what()));
    }

    auto answer = await_stream_ready(startup_receiver, bindings.start_budget);
    if (!answer.has_value()) {
        if (answer.error() == ReceiveError::TimedOut) {
            // The worker runs on, detached; it ends by itself once its next message or its
            // stop wait fails.
            thread.detach();
            return std::unexpected(AudioError::start_timed_out(
                static_cast<uint64_t>(std::max<int64_t>(bindings.start_budget.count(), 0))));
        }
        thread.join();
        return std::unexpected(
            AudioError::stream("output worker exited before the stream became ready"));
    }
    if (auto* failed = std::get_if<StreamReady::Failed>(&answer->message)) {
        thread.join();
        return std::unexpected(std::move(failed->error));
    }
    // Only Ready is left: the await loop consumes the build announcements.
    auto& ready = std::get<StreamReady::Ready>(answer->message);
    OutputWorker worker(std::move(stop_sender), std::move(ready.facts), std::move(status),
                        std::move(thread));
    { auto done = std::move(startup_receiver); }

    auto handoff = telemetry_receiver.receive_for(bindings.handoff_budget);
    if (!handoff.has_value()) {
        // Dropping `worker` on the way out stops and joins it.
        return std::unexpected(AudioError::stream(
            "output stream started but the engine telemetry handoff never arrived"));
    }
    return StartedOutput(std::move(worker), std::move(*handoff));
}

} // namespace audio_device_core::device
