#pragma once

#include "audio_device_core/device/engine/output_engine.hpp"

#include "synth_core/engine/output/prepared_output.hpp"

#include <memory>

// The synthesizer's full prepared output behind the output worker: the set-up is checked
// with the output options given here and built within them at the device's rate, so a live
// output can carry track replacement, an effects handoff, a master chain and the rest of
// the synthesizer's attachments. The application's ends beyond the command rings and the
// telemetry arrive as `PreparedEnds`.
namespace audio_device_core::device::engine {

// The synthesizer's handoff without the command rings and the telemetry, which the
// `TelemetryHandoff` carries itself.
class PreparedEnds final : public ApplicationEnds {
public:
    explicit PreparedEnds(synth_core::output::TelemetryHandoff handoff) noexcept
        : handoff(std::move(handoff)) {}
    synth_core::output::TelemetryHandoff handoff;
};

// An output engine that checks every set-up with `config` (limited construction; the
// request's set-up value is the command capacity) and builds the synthesizer's prepared
// output. With a `pool` the engine is admitted to it and built within it, and what the live
// output takes later (replacement instruments, effects chains) is reserved in it too; the null
// pool builds without one.
std::shared_ptr<const OutputEngine>
prepared_synthesizer_output_engine(synth_core::output::OutputConfig config,
                                   dsp_core::memory::ResourcePool pool = {});

} // namespace audio_device_core::device::engine
