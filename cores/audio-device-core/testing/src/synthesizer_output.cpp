// A small synthesizer output for tests: the engine is built from the set-up at the device's
// rate, commands and programs reach it through the two rings, and each device block renders
// through the engine's own block render. The set-up check accepts every set-up.
#include "audio_device_core/testing/synthesizer_output.hpp"

#include "audio_device_core/device/facts.hpp"

#include "base_core/check.hpp"
#include "pcm_core/waveform/capture.hpp"
#include "sync_core/channel/spsc/return_ring.hpp"
#include "sync_core/channel/spsc/ring.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"

#include <algorithm>
#include <array>

namespace audio_device_core::testing {

// Named, so that its names and using-directives stay its own in a unity build.
namespace synthesizer_output_detail {

using namespace audio_device_core::device;
using namespace audio_device_core::device::engine;

using sync_core::channel::EngineCommand;
using sync_core::channel::TimedEngineCommand;
using sync_core::channel::spsc::ReturnRing;
using sync_core::channel::spsc::RingConsumer;
using sync_core::channel::spsc::ScheduleQueue;
using sync_core::channel::spsc::SpscRing;

// Commands applied at the start of one block, at most.
constexpr std::size_t COMMANDS_PER_BLOCK = 256;
// Handed to the program ring in build; the command ring is sized on its own, so a backlog of
// commands takes no room from programs.
constexpr uint64_t PROGRAM_RING_CAPACITY = 8;

// Carries the set-up from validate_setup to build behind the base type. build gets the concrete
// type back with a cast and moves the set-up out, so one object serves one build.
class SynthesizerSetup final : public ValidatedSetup {
public:
    explicit SynthesizerSetup(synth_core::engine::EngineSetup setup) : setup(std::move(setup)) {}
    synth_core::engine::EngineSetup setup;
};

// The output scope's reader, kept with the application's ends.
class ScopeEnds final : public ApplicationEnds {
public:
    explicit ScopeEnds(pcm_core::waveform::WaveformReader reader) : reader(std::move(reader)) {}
    pcm_core::waveform::WaveformReader reader;
};

// Owns the engine and the consuming ends of both rings, while the opposite ends leave through the
// handoff in build. The command buffer is allocated in the constructor, so render only has to fill
// storage that already exists.
class SynthesizerOutput final : public PreparedOutput {
public:
    SynthesizerOutput(synth_core::engine::EngineState engine, RingConsumer<EngineCommand> commands,
                      ReturnRing<SourceProgram>::Realtime programs,
                      std::optional<pcm_core::waveform::WaveformWriter> writer, uint32_t rate)
        : engine(std::move(engine)), commands(std::move(commands)), programs(std::move(programs)),
          pending(std::make_unique<std::array<TimedEngineCommand, COMMANDS_PER_BLOCK>>()),
          writer(std::move(writer)), rate(rate) {}

    void set_block_anchor(std::optional<Instant> instant) noexcept override { anchor = instant; }

    // The order is programs, then commands, then the engine's block, so a command popped here
    // meets a program installed in the same block.
    void render(std::span<float> left, std::span<float> right) noexcept override {
        // A posted program is installed at the block's start and goes back for freeing.
        programs.exchange_block([&](SourceProgram& program) {
            (void)synth_core::playback::install_source_program(engine, program, nullptr, nullptr);
        });
        // Counts the entries filled for this block; it also bounds the span handed to the engine
        // below.
        std::size_t count = 0;
        // The bound keeps the work of one block finite and the index inside the array. With 300
        // commands waiting, 256 are taken now and the other 44 stay in the ring for the next
        // block.
        while (count < COMMANDS_PER_BLOCK) {
            const std::optional<EngineCommand> command = commands.pop();
            if (!command.has_value()) {
                break;
            }
            (*pending)[count++] = TimedEngineCommand{*command, 0};
        }
        anchor.reset(); // taken by this block
        // Only the first count entries are passed, because the array is reused and the rest may
        // still hold commands from earlier blocks.
        const auto outcome = engine.render_block(left, right, std::span(pending->data(), count));
        // render returns nothing and must not throw, so a failed block becomes silence on both
        // sides instead of an error.
        if (!outcome.has_value()) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
        }
    }

    // The pointer refers to a member, so it must not outlive this output. It is null when the
    // output was built without waveform capture.
    pcm_core::waveform::WaveformWriter* waveform_writer() noexcept override {
        return writer.has_value() ? &*writer : nullptr;
    }

    uint32_t sample_rate() const noexcept override { return rate; }

private:
    synth_core::engine::EngineState engine;
    RingConsumer<EngineCommand> commands;
    ReturnRing<SourceProgram>::Realtime programs;
    std::unique_ptr<std::array<TimedEngineCommand, COMMANDS_PER_BLOCK>> pending;
    std::optional<pcm_core::waveform::WaveformWriter> writer;
    std::optional<Instant> anchor;
    uint32_t rate = 0;
};

class SynthesizerOutputEngine final : public OutputEngine {
public:
    std::expected<std::unique_ptr<ValidatedSetup>, OutputSetupError>
    validate_setup(synth_core::engine::EngineSetup setup, const OutputConfig&,
                   uint64_t) const override {
        return std::make_unique<SynthesizerSetup>(std::move(setup));
    }

    // Both failure returns come before the handoff is sent, so a failed build hands nothing to the
    // application.
    std::expected<std::unique_ptr<PreparedOutput>, OutputSetupError>
    build(std::unique_ptr<ValidatedSetup> setup, const StreamFacts& facts, bool waveform_capture,
          HandoffSender& handoff) const override {
        // The cast gives null for a set-up made by another engine and for an empty pointer alike,
        // so the check has to come before the set-up is moved out.
        auto* validated = dynamic_cast<SynthesizerSetup*>(setup.get());
        base_core::check(validated != nullptr, "a set-up checked by this engine");
        auto engine = synth_core::engine::build_engine_state(static_cast<float>(facts.sample_rate),
                                                             std::move(validated->setup));
        if (!engine.has_value()) {
            return std::unexpected(OutputSetupError{OutputSetupError::Kind::Engine,
                                                    std::string(engine.error().message())});
        }
        std::optional<pcm_core::waveform::WaveformWriter> writer;
        std::unique_ptr<ApplicationEnds> rest;
        // Without capture both the writer and the application's ends stay empty, and the handoff
        // then carries a null pointer in their place.
        if (waveform_capture) {
            auto scope = pcm_core::waveform::WaveformWriter::create(facts.sample_rate);
            if (!scope.has_value()) {
                return std::unexpected(OutputSetupError{OutputSetupError::Kind::ScopeRate, {}});
            }
            // The pair is split here: the writer goes to the output that renders, the reader to
            // the application through the handoff.
            writer.emplace(std::move(scope->first));
            rest = std::make_unique<ScopeEnds>(std::move(scope->second));
        }
        auto [command_producer, command_consumer] = SpscRing<EngineCommand>::with_capacity(
            ScheduleQueue::clamp_capacity(ScheduleQueue::DEFAULT_COMMAND_CAPACITY));
        auto [program_owner, program_realtime] =
            ReturnRing<SourceProgram>::with_capacity(PROGRAM_RING_CAPACITY);
        // Must be taken before the engine is moved into the output below. The shared pointer lets
        // the application keep the telemetry block even after the output is gone.
        std::shared_ptr<const synth_core::engine::TelemetryBlock> telemetry = engine->telemetry;

        auto output = std::make_unique<SynthesizerOutput>(
            std::move(*engine), std::move(command_consumer), std::move(program_realtime),
            std::move(writer), facts.sample_rate);
        // A handoff nobody receives is dropped; the output still plays.
        (void)handoff.send(TelemetryHandoff{
            EngineHandle(sync_core::channel::spsc::EngineCommandRing<SourceProgram>(
                std::move(command_producer), std::move(program_owner))),
            std::move(telemetry), std::move(rest)});
        return output;
    }
};

} // namespace synthesizer_output_detail

std::shared_ptr<const device::engine::OutputEngine> synthesizer_output_engine() {
    // A function-local static is initialised once, even when several threads call at the same
    // time. The engine has no fields and its methods are const, so sharing one object between
    // callers shares no state.
    static const std::shared_ptr<const device::engine::OutputEngine> engine =
        std::make_shared<synthesizer_output_detail::SynthesizerOutputEngine>();
    return engine;
}

} // namespace audio_device_core::testing
