/*
 * Turns an engine setup and output options into a playable output plus a bundle of control handles
 * for the other side. validate_setup checks the options and packs them into an OutputSetup; build
 * then makes the engine, its queues and the renderer, attaches the optional recorders and
 * observers, and sends the filled TelemetryHandoff through the sender as its last act. The
 * finished PreparedOutput holds either the renderer itself or a render-ahead worker that owns it,
 * and render and set_host_time go to whichever is present. Handles must be taken from the engine
 * and renderer before each is moved onward.
 */
#include "synth_core/engine/output/prepared_output.hpp"

#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/replacement/setup.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"

#include <utility>

namespace synth_core::output {

namespace render_ahead = pcm_core::render_ahead;

namespace {

// The renderer as the render-ahead thread's chunk source: it lives and dies on that thread.
class AheadRenderer final : public render_ahead::ChunkSource {
public:
    explicit AheadRenderer(std::unique_ptr<OutputRenderer> renderer) noexcept
        : renderer_(std::move(renderer)) {}

    // The second field tells the worker that rendering stopped short; the frames completed before
    // the stop are still reported.
    Chunk render_chunk(std::span<float> left, std::span<float> right) noexcept override {
        const engine::render::RenderOutcome outcome = renderer_->render_output_block(left, right);
        return Chunk{outcome.completed_frames, !outcome.complete()};
    }
    void observe(const render_ahead::RenderAheadStats& stats) noexcept override {
        renderer_->observe_ahead(stats);
    }

private:
    std::unique_ptr<OutputRenderer> renderer_;
};

using Error = PreparedOutputError;

constexpr uint64_t MAX_SOURCE_EVENTS = 256;
constexpr uint32_t MAX_SOURCE_BLOCK_FRAMES = 1048576;
constexpr uint32_t MAX_SOURCE_PASSES = 1024;
constexpr uint64_t MAX_TAKE_COMMANDS = 1000000;
constexpr uint64_t MAX_TAKE_BYTES = 268435456;

// Accepts any type the error's cause can hold, so each check can return its own error kind
// unchanged.
std::unexpected<Error> fail(auto cause) {
    return std::unexpected(Error{std::move(cause)});
}

bool in_range(uint64_t value, uint64_t low, uint64_t high) noexcept {
    return value >= low && value <= high;
}

// The checks of an output's options, in their order; the pool's check only with a pool.
std::expected<void, Error> check_options(const engine::EngineSetup& setup,
                                         const OutputConfig& config,
                                         const dsp_core::memory::ResourcePool& pool) {
    namespace render_ahead = pcm_core::render_ahead;
    const SourceProgramOptions& programs = config.source_programs;
    // Read early because both source programs and structural recording depend on track
    // replacements being enabled.
    const bool replacements = config.track_replacements.enabled;
    if (programs.enabled) {
        if (!in_range(programs.events_per_block, 1, MAX_SOURCE_EVENTS) ||
            !in_range(programs.block_frames, 1, MAX_SOURCE_BLOCK_FRAMES) ||
            !in_range(programs.passes_per_block, 1, MAX_SOURCE_PASSES)) {
            return fail(Error::Setup::SourceProgramLimits);
        }
        if (!replacements) {
            return fail(Error::Setup::SourceProgramsNeedReplacements);
        }
    }
    const ObservationOptions& observation = config.observation;
    if (observation.enabled &&
        (!in_range(observation.packets, 1, observation::MAX_PACKETS) ||
         !in_range(observation.interval_micros, 1, observation::MAX_INTERVAL_MICROS))) {
        return fail(observation::ObservationError(observation::ObservationError::Code::Policy));
    }
    // Validated here whatever the mode is, while build repeats the check only when render-ahead is
    // not Off.
    if (auto ahead = config.render_ahead.validate(); !ahead.has_value()) {
        return fail(ahead.error());
    }
    const StructuralRecordingOptions& structural = config.structural_recording;
    const bool commands = config.command_recording.enabled;
    if (structural.enabled) {
        if (!in_range(structural.command_limit, 1, MAX_TAKE_COMMANDS) ||
            !in_range(structural.byte_limit, 1, MAX_TAKE_BYTES)) {
            return fail(recording::RecordingError{recording::RecordingError::Limits{}});
        }
        // Only the upper bound is tested: a capacity of 0 passes and later selects the default
        // ring size.
        if (structural.capacity > recording::MAX_RECORDING_CAPACITY) {
            return fail(recording::PerformanceError::Capacity);
        }
        // The limits above are tested first, so a setup with both faults reports the limits and
        // not this dependency.
        if (!commands || !replacements) {
            return fail(Error::Setup::StructuralNeedsRecording);
        }
    }
    if (commands && config.command_recording.capacity > recording::MAX_RECORDING_CAPACITY) {
        return fail(recording::PerformanceError::Capacity);
    }
    if (config.frame_clock.has_value()) {
        if (auto bounds = pcm_core::clock::validate_bounds(*config.frame_clock); !bounds) {
            return fail(bounds.error());
        }
    }
    if (auto valid = setup.validate(config.engine_options()); !valid.has_value()) {
        return fail(valid.error());
    }
    // A null pool means no shared budget to be admitted to. This check comes last, after the setup
    // itself has been found valid.
    if (!pool.is_null()) {
        if (auto admitted = scene::Scene::check_pool_admission(setup, pool);
            !admitted.has_value()) {
            return fail(admitted.error());
        }
    }
    return {};
}

} // namespace

// Both validation and engine construction go through this one mapping, so the engine is built with
// the same options that were checked.
engine::EngineOptions OutputConfig::engine_options() const {
    return engine::EngineOptions{track_replacements, engine.work_budget, engine.effect_buses,
                                 engine.mpe_inputs};
}

// PerformanceError is a plain enum without a message member, so it needs its own overload; the
// generic one serves the causes that have a message() of their own.
std::string PreparedOutputError::message() const {
    return std::visit(
        base_core::Overloaded{
            [](Setup setup) -> std::string {
                switch (setup) {
                case Setup::SourceProgramLimits:
                    return "invalid source-program callback limits";
                case Setup::SourceProgramsNeedReplacements:
                    return "source programs require track replacements";
                case Setup::StructuralNeedsRecording:
                    return "structural recording requires command recording and track "
                           "replacements";
                }
                return "output preparation failed";
            },
            [](recording::PerformanceError error) {
                return std::string(recording::message(error));
            },
            [](const auto& error) { return std::string(error.message()); },
        },
        cause);
}

// For callers that treat failure as a broken invariant: a failed build trips the check instead of
// returning an error.
engine::EngineState PreparedOutput::build_unlimited_engine(float sample_rate,
                                                           engine::EngineSetup setup) {
    auto built = engine::build_engine_state(sample_rate, std::move(setup));
    base_core::check(built.has_value(), "ordinary engine construction has no resource limit");
    return std::move(*built);
}

std::expected<engine::EngineState, PreparedOutputError>
PreparedOutput::build_limited_engine(const OutputConfig& config, float sample_rate,
                                     engine::EngineSetup setup) {
    return build_admitted_engine(config, sample_rate, std::move(setup), {});
}

// With a pool the whole option check is repeated against that pool before anything is built.
// Without one it goes straight to the limited build, relying on the caller's earlier validation,
// as when build passes on a checked setup.
std::expected<engine::EngineState, PreparedOutputError>
PreparedOutput::build_admitted_engine(const OutputConfig& config, float sample_rate,
                                      engine::EngineSetup setup,
                                      const dsp_core::memory::ResourcePool& pool) {
    if (!pool.is_null()) {
        if (auto checked = check_options(setup, config, pool); !checked.has_value()) {
            return std::unexpected(checked.error());
        }
    }
    auto built =
        engine::build_engine_limited(config.engine_options(), sample_rate, std::move(setup), pool);
    if (!built.has_value()) {
        return fail(built.error());
    }
    return std::move(*built);
}

std::expected<OutputSetup, PreparedOutputError>
PreparedOutput::validate_setup(engine::EngineSetup setup, OutputConfig config,
                               uint64_t command_capacity, dsp_core::memory::ResourcePool pool,
                               uint8_t scene, EngineChoice choice) {
    // Runs while setup and config are still intact; both are moved into the result further down.
    if (auto checked = check_options(setup, config, pool); !checked.has_value()) {
        return std::unexpected(checked.error());
    }
    OutputSetup checked;
    checked.command_recording = config.command_recording;
    checked.structural_recording = config.structural_recording;
    checked.observation = config.observation;
    checked.source_programs = config.source_programs;
    checked.render_ahead = config.render_ahead;
    checked.frame_clock = config.frame_clock;
    checked.effects_handoff = config.effects_handoff;
    checked.choice = choice;
    checked.engine_setup = std::move(setup);
    // Moved only after the single options have been copied out. The whole config is kept as well,
    // because build still needs its engine options.
    checked.config = std::move(config);
    checked.pool = std::move(pool);
    checked.scene = scene;
    checked.command_capacity = command_capacity;
    return checked;
}

// Expects a setup that came from validate_setup. A failure returns before the handoff is sent, so
// the receiver gets either a full set of handles or none from this call.
std::expected<PreparedOutput, PreparedOutputError>
PreparedOutput::build(uint32_t sample_rate, bool capture, OutputSetup setup, HandoffSender& sender,
                      std::chrono::nanoseconds ready_wait) {
    using namespace sync_core::channel::spsc;
    const auto rate = static_cast<float>(sample_rate);
    std::expected<engine::EngineState, PreparedOutputError> engine;
    std::shared_ptr<const scene::Scene> prepared_scene;
    // The ordinary choice ignores both the scene flag and the pool. Otherwise a scene value of 1
    // prepares a reusable scene first and builds the engine from it, and other values build
    // directly within the limits.
    if (setup.choice == EngineChoice::Ordinary) {
        engine = build_unlimited_engine(rate, std::move(setup.engine_setup));
    } else if (setup.scene == 1) {
        auto prepared = scene::Scene::prepare(
            sample_rate, std::move(setup.engine_setup),
            scene::OutputSettings{setup.config.engine_options(), std::nullopt});
        if (!prepared.has_value()) {
            return fail(std::move(prepared.error()));
        }
        // Kept in shared ownership so that the handoff can carry the scene on after this engine
        // has been made from it.
        prepared_scene = std::make_shared<const scene::Scene>(std::move(*prepared));
        auto built = setup.pool.is_null() ? prepared_scene->prepare_engine()
                                          : prepared_scene->prepare_engine_in_pool(setup.pool);
        if (!built.has_value()) {
            return fail(std::move(built.error()));
        }
        engine = std::move(*built);
    } else {
        engine =
            build_admitted_engine(setup.config, rate, std::move(setup.engine_setup), setup.pool);
    }
    if (!engine.has_value()) {
        return std::unexpected(engine.error());
    }

    // One clamped capacity sizes both the command ring and the schedule queue, so the two accept
    // the same requested depth.
    const uint64_t capacity = ScheduleQueue::clamp_capacity(setup.command_capacity);
    auto [command_producer, command_consumer] =
        SpscRing<sync_core::channel::EngineCommand>::with_capacity(capacity);
    auto [program_owner, program_realtime] =
        ReturnRing<playback::SourceProgram>::with_capacity(PROGRAM_RETURN_SLOTS);
    auto [schedule_producer, schedule_consumer] = schedule::ScheduleQueue::with_capacity(capacity);

    // Must come before EffectsSession::of below, which reads the session from the engine as it is
    // after the handoff has been enabled.
    if (setup.effects_handoff == 1) {
        auto enabled = engine::effects::enable_handoff(std::move(*engine),
                                                       engine::effects::EFFECTS_MAILBOX_SLOTS);
        if (!enabled.has_value()) {
            return fail(enabled.error());
        }
        *engine = std::move(*enabled);
    }
    if (setup.render_ahead.mode != pcm_core::render_ahead::RenderAheadMode::Off) {
        if (auto ahead = setup.render_ahead.validate(); !ahead.has_value()) {
            return fail(ahead.error());
        }
    }

    // From here handles are gathered while the engine is still owned locally; the renderer's
    // construction moves it away.
    TelemetryHandoff handoff;
    handoff.telemetry = engine->telemetry;
    handoff.scene = std::move(prepared_scene);
    handoff.replacement = engine::replacement_handles(*engine);
    handoff.effects = engine::effects::EffectsSession::of(*engine);
    std::optional<source_program::SourceProgramRuntime> runtime;
    if (setup.source_programs.enabled) {
        // validate_setup refuses source programs without replacements, so a missing handle here
        // means that build was given an unchecked setup.
        base_core::check(handoff.replacement.has_value(),
                         "source programs validated with replacement policy");
        runtime.emplace();
        runtime->engine_identity = handoff.replacement->shared->stream;
        // The source-program session gets its own share of the replacement mailbox, leaving the
        // original handles in the handoff usable.
        engine::ReplacementHandles session{handoff.replacement->shared,
                                           handoff.replacement->mailbox.share(),
                                           handoff.replacement->telemetry};
        handoff.source_programs =
            SourceProgramSession{std::move(session), runtime->status, setup.source_programs};
    }

    auto renderer =
        std::make_unique<OutputRenderer>(std::move(*engine), std::move(command_consumer),
                                         std::move(program_realtime), std::move(schedule_consumer));
    // The session above has already copied the runtime's status, so both sides keep a way to it
    // once the runtime moves into the renderer.
    if (runtime.has_value()) {
        renderer->enable_program_coordination(std::move(*runtime));
    }
    // A clock failure is held back and returned only near the end. If a later step fails too, that
    // later error is the one the caller sees.
    std::optional<pcm_core::clock::FrameClockError> clock_failure;
    if (setup.frame_clock.has_value()) {
        auto observer = renderer->attach_frame_clock(sample_rate, *setup.frame_clock);
        if (observer.has_value()) {
            handoff.frame_clock = std::move(*observer);
        } else {
            clock_failure = observer.error();
        }
    }
    // Held back in the same way, and reported after a clock failure: if both are set, the caller
    // gets the clock error.
    std::optional<recording::PerformanceError> recording_failure;
    if (setup.command_recording.enabled) {
        auto reader =
            renderer->attach_command_recording(sample_rate, setup.command_recording.capacity);
        if (reader.has_value()) {
            handoff.command_recording = std::move(*reader);
        } else {
            recording_failure = reader.error();
        }
    }
    if (setup.structural_recording.enabled) {
        const StructuralRecordingOptions& structural = setup.structural_recording;
        auto take = renderer->enable_performance_recording(
            sample_rate, {structural.command_limit, structural.byte_limit, structural.capacity});
        if (!take.has_value()) {
            return fail(take.error());
        }
        handoff.structural_recording = std::move(*take);
    }
    if (setup.observation.enabled) {
        auto handles = renderer->attach_observation(
            {sample_rate, setup.observation.packets, setup.observation.interval_micros});
        if (!handles.has_value()) {
            return fail(handles.error());
        }
        handoff.observation = std::move(*handles);
    }
    // Diagnostics are not optional, and they are opened while the renderer is still reachable; the
    // next step may move it into the worker.
    handoff.diagnostics = renderer->open_render_diagnostics();
    if (!handoff.diagnostics.has_value()) {
        return fail(observation::RenderDiagnosticsError{});
    }
    handoff.diagnostics_counters = handoff.diagnostics->counters();

    auto output = start_render_ahead(std::move(renderer), setup.render_ahead, ready_wait);
    if (!output.has_value()) {
        return fail(output.error());
    }
    // Only a render-ahead output has this shared state; a live output leaves the field unset.
    if (output->ahead() != nullptr) {
        handoff.render_ahead = output->ahead()->shared();
    }
    if (capture) {
        auto scope = pcm_core::waveform::WaveformWriter::create(sample_rate);
        if (!scope.has_value()) {
            return fail(pcm_core::waveform::OutputScopeError{});
        }
        // The writing half stays with the output and the reading half goes into the handoff.
        output->scope_.emplace(std::move(scope->first));
        handoff.waveform = std::move(scope->second);
    }
    if (clock_failure.has_value()) {
        return fail(*clock_failure);
    }
    if (recording_failure.has_value()) {
        return fail(*recording_failure);
    }
    output->sample_rate_ = sample_rate;

    // The shared block is read before the producer is moved on the next line; the reverse order
    // would ask a moved-from producer for it.
    handoff.schedule_shared = schedule_producer.shared_block();
    handoff.schedule = std::move(schedule_producer);
    handoff.commands.emplace(std::move(command_producer), std::move(program_owner));
    (void)sender.send(handoff);
    return std::move(*output);
}

PreparedOutput::PreparedOutput(std::unique_ptr<OutputRenderer> live) noexcept
    : source_(std::move(live)) {}
PreparedOutput::PreparedOutput(std::unique_ptr<render_ahead::RenderAheadWorker> ahead) noexcept
    : source_(std::move(ahead)) {}
PreparedOutput::PreparedOutput(PreparedOutput&&) noexcept = default;
PreparedOutput& PreparedOutput::operator=(PreparedOutput&&) noexcept = default;
PreparedOutput::~PreparedOutput() = default;

// With the mode Off the renderer is returned untouched and plays live. Otherwise it ends up inside
// the worker, and the caller can no longer reach it through live().
std::expected<PreparedOutput, render_ahead::RenderAheadError>
PreparedOutput::start_render_ahead(std::unique_ptr<OutputRenderer> renderer,
                                   const render_ahead::RenderAheadConfig& config,
                                   std::chrono::nanoseconds ready_wait) {
    if (config.mode == render_ahead::RenderAheadMode::Off) {
        return PreparedOutput(std::move(renderer));
    }
    // The clock publisher and host deadline leave the renderer before it is wrapped, because the
    // worker takes them as separate arguments.
    std::optional<pcm_core::clock::FrameClockPublisher> publisher = renderer->take_frame_clock();
    const std::optional<Clock::time_point> host_time = renderer->take_host_deadline();
    if (auto valid = config.validate(); !valid.has_value()) {
        if (publisher.has_value()) {
            // The publisher is already out of the renderer at this point, so it is disconnected
            // explicitly before the error return drops it.
            publisher->disconnect();
        }
        return std::unexpected(valid.error());
    }
    auto worker =
        render_ahead::start_render_ahead(std::make_unique<AheadRenderer>(std::move(renderer)),
                                         config, std::move(publisher), host_time, ready_wait);
    if (!worker.has_value()) {
        return std::unexpected(worker.error());
    }
    return PreparedOutput(std::move(*worker));
}

// A live output renders inside this call, on the calling thread. A render-ahead output only reads
// what its worker has produced.
void PreparedOutput::render(std::span<float> left, std::span<float> right) noexcept {
    std::visit(
        base_core::Overloaded{
            [&](const std::unique_ptr<OutputRenderer>& live) { live->render_block(left, right); },
            [&](const std::unique_ptr<render_ahead::RenderAheadWorker>& ahead) {
                ahead->read(left, right);
            },
        },
        source_);
}

// The live renderer takes the instant as its deadline directly, while the worker stores it as
// pending.
void PreparedOutput::set_host_time(std::optional<Clock::time_point> instant) noexcept {
    std::visit(
        base_core::Overloaded{
            [&](const std::unique_ptr<OutputRenderer>& live) { live->set_host_deadline(instant); },
            [&](const std::unique_ptr<render_ahead::RenderAheadWorker>& ahead) {
                ahead->set_pending_host_time(instant);
            },
        },
        source_);
}

// Gives a borrowed pointer that is null for a render-ahead output; ahead() is the mirror case. The
// pointer is good only while this output keeps its source.
OutputRenderer* PreparedOutput::live() noexcept {
    auto* live = std::get_if<std::unique_ptr<OutputRenderer>>(&source_);
    return live != nullptr ? live->get() : nullptr;
}

render_ahead::RenderAheadWorker* PreparedOutput::ahead() noexcept {
    auto* ahead = std::get_if<std::unique_ptr<render_ahead::RenderAheadWorker>>(&source_);
    return ahead != nullptr ? ahead->get() : nullptr;
}

} // namespace synth_core::output
