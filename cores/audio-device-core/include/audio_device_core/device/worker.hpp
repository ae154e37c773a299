#pragma once

#include "audio_device_core/device/engine/output_engine.hpp"
#include "audio_device_core/device/errors.hpp"
#include "audio_device_core/device/facts.hpp"
#include "audio_device_core/device/status.hpp"

#include "sync_core/channel/bounded/channel.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace audio_device_core::device {

namespace layer {
class DeviceLayer;
}
struct OutputRequest;
struct OutputSettings;
class StartedOutput;

inline constexpr const char* OUTPUT_WORKER_THREAD_NAME = "audio-core output worker";
inline constexpr std::chrono::milliseconds DEFAULT_START_BUDGET{5000};

// The messages of the start-up channel, from the worker to its starter.
struct StreamReady {
    struct Failed {
        OutputError error;
        bool operator==(const Failed&) const = default;
    };
    struct Ready {
        StreamFacts facts;
        bool operator==(const Ready&) const = default;
    };
    struct EngineBuildStarted {
        bool operator==(const EngineBuildStarted&) const = default;
    };
    struct EngineBuilt {
        bool operator==(const EngineBuilt&) const = default;
    };

    std::variant<Failed, Ready, EngineBuildStarted, EngineBuilt> message;

    // 0..7 a failure (its error's number), 8 ready, 9 engine build started, 10 engine built.
    uint32_t tag() const noexcept;
    bool operator==(const StreamReady&) const = default;
};

// The request that ends the worker's wait; closing the stop channel does the same.
struct StopRequest {};

// Starts a thread running `body`; may throw std::system_error.
using SpawnThread = std::thread (*)(std::move_only_function<void()> body);
std::thread spawn_thread(std::move_only_function<void()> body);

// What an output is started with beside the request.
struct OutputBindings {
    std::shared_ptr<layer::DeviceLayer> layer;                       // none: SDL's audio devices
    std::shared_ptr<const engine::OutputEngine> engine;              // required: what plays
    std::chrono::milliseconds start_budget = DEFAULT_START_BUDGET;   // for Ready
    std::chrono::milliseconds handoff_budget = DEFAULT_START_BUDGET; // for the handoff
    SpawnThread spawn = spawn_thread;
};

// The worker's handle: it owns the worker thread, which owns the device stream.
class OutputWorker {
public:
    // Checks the set-up with the engine of `bindings` (which must be given), starts the worker
    // and waits for its stream and the engine's handoff. Blocks the calling thread through
    // the whole start-up.
    static std::expected<StartedOutput, OutputError>
    start(OutputRequest request, OutputSettings settings, OutputBindings bindings);

    OutputWorker(sync_core::channel::Sender<StopRequest> stop, StreamFacts facts,
                 std::shared_ptr<StreamStatus> status, std::thread thread) noexcept;
    OutputWorker(OutputWorker&&) noexcept = default;
    OutputWorker& operator=(OutputWorker&&) noexcept = delete;
    OutputWorker(const OutputWorker&) = delete;
    OutputWorker& operator=(const OutputWorker&) = delete;
    // Shuts the worker down.
    ~OutputWorker();

    // Sends the stop request (never waiting) and joins the worker: once it returns the
    // stream, its thread and the whole real-time side are gone. Idempotent.
    void shutdown() noexcept;

    const StreamFacts& facts() const noexcept { return stream_facts; }
    // The kind of the last stream failure (StreamStatus).
    uint8_t stream_status() const noexcept { return status->load(); }

private:
    sync_core::channel::Sender<StopRequest> stop_sender;
    StreamFacts stream_facts;
    std::shared_ptr<StreamStatus> status;
    std::optional<std::thread> worker_thread;
};

// Everything the worker thread owns when it starts.
struct WorkerArgs {
    std::unique_ptr<engine::ValidatedSetup> setup;
    sync_core::channel::Sender<engine::TelemetryHandoff> telemetry;
    bool waveform_capture = false;
    sync_core::channel::Sender<StreamReady> startup;
    sync_core::channel::Receiver<StopRequest> stop;
    std::optional<std::string> device_name;
    std::optional<uint32_t> sample_rate;
    uint32_t buffer_frames = 0;
    bool promote_thread = false;
    std::shared_ptr<StreamStatus> status;
    std::shared_ptr<layer::DeviceLayer> layer;
    std::shared_ptr<const engine::OutputEngine> engine;
};

// The worker thread's body: opens the device, builds the prepared output and the stream,
// reports to the starter, plays until stopped. Never throws: a failing step that throws
// ends the worker without an answer.
void run_output_worker(WorkerArgs args) noexcept;

// Waits for the worker's answer. `budget` covers the waits before the engine build starts
// and after it ends; the build itself is waited for without a limit.
std::expected<StreamReady, sync_core::channel::ReceiveError>
await_stream_ready(sync_core::channel::Receiver<StreamReady>& startup,
                   std::chrono::nanoseconds budget);

} // namespace audio_device_core::device
