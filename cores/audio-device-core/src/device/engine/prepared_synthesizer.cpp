/*
 * Lets the synthesizer's output play through the device layer's engine interface. Validation runs
 * without any stream facts and wraps the checked set-up; build unwraps it, adds the stream's
 * sample rate and returns an adapter that forwards each rendered block to the synthesizer. The
 * synthesizer's handoff passes through a sender that reshapes it for the caller's own.
 */
#include "audio_device_core/device/engine/prepared_synthesizer.hpp"

#include "audio_device_core/device/facts.hpp"

#include "base_core/check.hpp"

#include <utility>

namespace audio_device_core::device::engine {

namespace {

namespace output = synth_core::output;
using DeviceHandoffSender = audio_device_core::device::engine::HandoffSender;

class PreparedSetup final : public ValidatedSetup {
public:
    explicit PreparedSetup(output::OutputSetup setup) : setup(std::move(setup)) {}
    output::OutputSetup setup;
};

// Splits the synthesizer's handoff: the command rings and the telemetry go into the worker's
// handoff, everything else rides along as the application's other ends.
class SplittingSender final : public output::HandoffSender {
public:
    explicit SplittingSender(DeviceHandoffSender& next) : next(next) {}

    // False only when the handoff has no commands, which leaves it untouched. The telemetry
    // pointer is copied, not moved, so the part that rides along still holds it too.
    bool send(output::TelemetryHandoff& handoff) noexcept override {
        if (!handoff.commands.has_value()) {
            return false;
        }
        EngineHandle engine(std::move(*handoff.commands));
        // Moving out of an optional leaves it engaged; the reset is what makes the remaining
        // handoff show that its commands are gone.
        handoff.commands.reset();
        std::shared_ptr<const synth_core::engine::TelemetryBlock> telemetry = handoff.telemetry;
        auto rest = std::make_unique<PreparedEnds>(std::move(handoff));
        // A handoff nobody receives any more is dropped here; the output still plays.
        (void)next.send(TelemetryHandoff{std::move(engine), std::move(telemetry), std::move(rest)});
        return true;
    }

private:
    // Borrowed from the caller of build. The sender itself lives on build's stack, so nothing may
    // keep it past that call.
    DeviceHandoffSender& next;
};

class PreparedSynthesizer final : public PreparedOutput {
public:
    explicit PreparedSynthesizer(output::PreparedOutput prepared) : prepared(std::move(prepared)) {}

    // The callback sets this before each render; none means it could not work out a playback
    // instant.
    void set_block_anchor(std::optional<Instant> anchor) noexcept override {
        prepared.set_host_time(anchor);
    }
    void render(std::span<float> left, std::span<float> right) noexcept override {
        prepared.render(left, right);
    }
    // Null makes the callback skip the capture for that block.
    pcm_core::waveform::WaveformWriter* waveform_writer() noexcept override {
        return prepared.scope();
    }
    uint32_t sample_rate() const noexcept override { return prepared.sample_rate(); }

private:
    output::PreparedOutput prepared;
};

class PreparedSynthesizerEngine final : public OutputEngine {
public:
    PreparedSynthesizerEngine(output::OutputConfig config, dsp_core::memory::ResourcePool pool)
        : config(std::move(config)), pool(std::move(pool)) {}

    // The config argument is ignored: the one given at construction is checked instead. A failure
    // keeps only its message text, under the kind Setup.
    std::expected<std::unique_ptr<ValidatedSetup>, OutputSetupError>
    validate_setup(synth_core::engine::EngineSetup setup, const OutputConfig&,
                   uint64_t setup_value) const override {
        auto checked =
            output::PreparedOutput::validate_setup(std::move(setup), config, setup_value, pool, 0);
        if (!checked.has_value()) {
            return std::unexpected(
                OutputSetupError{OutputSetupError::Kind::Setup, checked.error().message()});
        }
        return std::make_unique<PreparedSetup>(std::move(*checked));
    }

    std::expected<std::unique_ptr<PreparedOutput>, OutputSetupError>
    build(std::unique_ptr<ValidatedSetup> setup, const StreamFacts& facts, bool waveform_capture,
          HandoffSender& handoff) const override {
        // The interface carries only the base type, so a null set-up or one from another engine
        // gives null here and fails the check.
        auto* validated = dynamic_cast<PreparedSetup*>(setup.get());
        base_core::check(validated != nullptr, "a set-up checked by this engine");
        SplittingSender sender(handoff);
        // The set-up is moved from here, so it is spent even when the build fails.
        auto built = output::PreparedOutput::build(facts.sample_rate, waveform_capture,
                                                   std::move(validated->setup), sender);
        if (!built.has_value()) {
            return std::unexpected(
                OutputSetupError{OutputSetupError::Kind::Engine, built.error().message()});
        }
        return std::make_unique<PreparedSynthesizer>(std::move(*built));
    }

private:
    output::OutputConfig config;
    dsp_core::memory::ResourcePool pool;
};

} // namespace

std::shared_ptr<const OutputEngine>
prepared_synthesizer_output_engine(synth_core::output::OutputConfig config,
                                   dsp_core::memory::ResourcePool pool) {
    return std::make_shared<PreparedSynthesizerEngine>(std::move(config), std::move(pool));
}

} // namespace audio_device_core::device::engine
