/*
 * Forwards commands and programs to the engine handle inside the telemetry handoff, and fixes the
 * order in which the worker and the handoff are released.
 */
#include "audio_device_core/device/output.hpp"

#include "base_core/check.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"

namespace audio_device_core::device {

StartedOutput::~StartedOutput() {
    // The worker is joined first, so its stream has been dropped before the handoff goes.
    output_worker.shutdown();
    telemetry.reset();
}

bool StartedOutput::send_command(const sync_core::channel::EngineCommand& command) noexcept {
    return telemetry->engine.send_command(command);
}

void StartedOutput::send_program(engine::SourceProgram program) noexcept {
    telemetry->engine.send_program(std::move(program));
}

const synth_core::engine::TelemetryBlock& StartedOutput::engine_telemetry() const noexcept {
    base_core::check(telemetry->telemetry != nullptr, "a handoff carries the engine telemetry");
    return *telemetry->telemetry;
}

} // namespace audio_device_core::device
