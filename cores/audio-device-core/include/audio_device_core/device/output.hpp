#pragma once

#include "audio_device_core/device/engine/output_engine.hpp"
#include "audio_device_core/device/worker.hpp"

#include "sync_core/channel/engine_command.hpp"

#include <optional>

namespace audio_device_core::device {

// A started output: the worker, then the prepared output's application-side ends. Dropping it
// stops and joins the worker before any application end is released, so every real-time
// reader of the engine's rings has stopped by then.
class StartedOutput {
public:
    StartedOutput(OutputWorker worker, engine::TelemetryHandoff handoff) noexcept
        : output_worker(std::move(worker)), telemetry(std::move(handoff)) {}
    StartedOutput(StartedOutput&&) noexcept = default;
    StartedOutput& operator=(StartedOutput&&) noexcept = delete;
    StartedOutput(const StartedOutput&) = delete;
    StartedOutput& operator=(const StartedOutput&) = delete;
    ~StartedOutput();

    // False, and the command is lost, when the command ring is full or busy; never waits.
    bool send_command(const sync_core::channel::EngineCommand& command) noexcept;
    // Boxes the program and hands it to the engine's program ring; never waits.
    void send_program(engine::SourceProgram program) noexcept;

    const StreamFacts& facts() const noexcept { return output_worker.facts(); }
    uint8_t stream_status() const noexcept { return output_worker.stream_status(); }
    // The engine's published state (frames played, playing flag, ...).
    const synth_core::engine::TelemetryBlock& engine_telemetry() const noexcept;
    const engine::TelemetryHandoff& handoff() const noexcept { return *telemetry; }
    // The application's other ends of the output (live replacement, effects, ...), if any.
    engine::ApplicationEnds* application_ends() noexcept { return telemetry->rest.get(); }

    // Stops and joins the worker; the handoff stays until the output is dropped.
    void shutdown() noexcept { output_worker.shutdown(); }

private:
    OutputWorker output_worker;
    std::optional<engine::TelemetryHandoff> telemetry;
};

} // namespace audio_device_core::device
