#pragma once

#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/playback/source_program.hpp"
#include "synth_core/engine/engine/preparation.hpp"
#include "synth_core/engine/engine/replacement/setup.hpp"
#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/output/engine/renderer.hpp"
#include "synth_core/engine/output/observation/observation.hpp"
#include "synth_core/engine/output/observation/render_diagnostics.hpp"
#include "synth_core/engine/output/recording/command_recording.hpp"
#include "synth_core/engine/scene/scene.hpp"
#include "synth_core/engine/schedule/render/receive.hpp"

#include "dsp_core/memory/resources.hpp"
#include "fx_core/graph/error.hpp"
#include "pcm_core/clock/frame_clock.hpp"
#include "pcm_core/render_ahead/consumer/submission.hpp"
#include "pcm_core/render_ahead/shared.hpp"
#include "pcm_core/waveform/capture.hpp"
#include "sync_core/channel/spsc/engine_command_ring.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

// A prepared output: an engine made ready to play through an audio device. The audio
// output checks its options before its worker starts (`validate_setup`), then, once the
// device rate is known, builds the engine, its channels and attachments on the worker thread
// (`build`). The output itself stays with the device callback; the application's ends of
// every channel travel to it in one handoff.
namespace synth_core::output {

struct SourceProgramOptions {
    bool enabled = false;
    uint64_t events_per_block = 0;
    uint32_t block_frames = 0;
    uint32_t passes_per_block = 0;
};

struct CommandRecordingOptions {
    bool enabled = false;
    uint64_t capacity = 0; // commands
};

struct StructuralRecordingOptions {
    bool enabled = false;
    uint64_t command_limit = 0;
    uint64_t byte_limit = 0;
    uint64_t capacity = 0; // markers
};

struct ObservationOptions {
    bool enabled = false;
    uint64_t packets = 0;
    uint32_t interval_micros = 0;
};

// The engine's own configuration beside its set-up.
struct EngineConfig {
    std::optional<engine::budget::WorkBudget> work_budget;
    fx_core::graph::EffectBusesDocument effect_buses;
    std::vector<mpe::MpeInputConfig> mpe_inputs;
};

// The application's output options.
struct OutputConfig {
    engine::TrackReplacementOptions track_replacements;
    SourceProgramOptions source_programs;
    CommandRecordingOptions command_recording;
    StructuralRecordingOptions structural_recording;
    ObservationOptions observation;
    pcm_core::render_ahead::RenderAheadConfig render_ahead; // mode 0 on, 1 voice workers, 2 off
    EngineConfig engine;
    std::optional<pcm_core::clock::FrameClockBounds> frame_clock;
    uint8_t effects_handoff = 0;

    // The options of limited engine construction.
    engine::EngineOptions engine_options() const;
};

// Ordinary: no resource limits and no optional installations. Limited: the checked set-up,
// built within its limits with its MPE inputs, work budget and effects.
enum class EngineChoice : uint8_t { Ordinary = 0, Limited = 1 };

// The checked set-up the worker builds from.
struct OutputSetup {
    CommandRecordingOptions command_recording;
    StructuralRecordingOptions structural_recording;
    ObservationOptions observation;
    SourceProgramOptions source_programs;
    pcm_core::render_ahead::RenderAheadConfig render_ahead;
    std::optional<pcm_core::clock::FrameClockBounds> frame_clock;
    uint8_t effects_handoff = 0;
    EngineChoice choice = EngineChoice::Limited;
    engine::EngineSetup engine_setup;
    OutputConfig config;
    dsp_core::memory::ResourcePool pool; // null: none
    uint8_t scene = 0;                   // 1: prepare the engine as a scene (limited only)
    uint64_t command_capacity = 0;       // before clamping
};

// Why an output could not be prepared. Each cause keeps its own kind; `message()` is the
// text the audio output reports.
struct PreparedOutputError {
    enum class Setup : uint8_t {
        SourceProgramLimits,
        SourceProgramsNeedReplacements,
        StructuralNeedsRecording,
    };

    std::variant<Setup, engine::EnginePreparationError, instrument::AdmissionError,
                 scene::SceneError, fx_core::graph::EffectGraphError,
                 pcm_core::render_ahead::RenderAheadError, pcm_core::clock::FrameClockError,
                 recording::PerformanceError, recording::RecordingError,
                 observation::ObservationError, observation::RenderDiagnosticsError,
                 pcm_core::waveform::OutputScopeError>
        cause;

    std::string message() const;
};

// The application's source-program session: the track-replacement handles its groups are
// posted through, the status block the output's program runtime publishes and the limits
// it was validated with.
struct SourceProgramSession {
    engine::ReplacementHandles replacement;
    std::shared_ptr<const source_program::SourceStatusBlock> status;
    SourceProgramOptions limits;
};

// Everything the application receives; an entry is absent when its part was not asked for.
struct TelemetryHandoff {
    std::optional<schedule::ScheduleProducer> schedule;
    std::optional<pcm_core::clock::FrameClockObserver> frame_clock;
    std::shared_ptr<const schedule::ScheduleShared> schedule_shared;
    std::optional<sync_core::channel::spsc::EngineCommandRing<playback::SourceProgram>> commands;
    std::shared_ptr<const engine::TelemetryBlock> telemetry;
    std::shared_ptr<const observation::DiagnosticsCounters> diagnostics_counters;
    std::shared_ptr<const pcm_core::render_ahead::RenderAheadShared> render_ahead;
    std::optional<engine::ReplacementHandles> replacement;
    std::optional<engine::effects::EffectsSession> effects;
    std::optional<SourceProgramSession> source_programs;
    std::optional<recording::RecordingReader> command_recording;
    std::optional<
        std::pair<std::shared_ptr<const recording::PerformanceTake>, recording::RecordingSession>>
        structural_recording;
    std::optional<observation::ObservationHandles> observation;
    std::optional<observation::RenderDiagnosticsReader> diagnostics;
    std::optional<pcm_core::waveform::WaveformReader> waveform;
    std::shared_ptr<const scene::Scene> scene; // the prepared scene, when built as one
};

// Where the handoff goes: the audio output's channel to the application. A refused send
// leaves the handoff to the builder, which drops it (closing every end in it).
class HandoffSender {
public:
    virtual ~HandoffSender() = default;
    // Takes the handoff (true) or leaves it untouched (false).
    virtual bool send(TelemetryHandoff& handoff) noexcept = 0;
};

class PreparedOutput {
public:
    explicit PreparedOutput(std::unique_ptr<OutputRenderer> live) noexcept;
    explicit PreparedOutput(
        std::unique_ptr<pcm_core::render_ahead::RenderAheadWorker> ahead) noexcept;
    PreparedOutput(PreparedOutput&&) noexcept;
    PreparedOutput& operator=(PreparedOutput&&) noexcept;
    // Stops and joins a render-ahead thread and disconnects the frame clock (through the
    // render source), then closes the scope.
    ~PreparedOutput();

    // The checks of the application's options, first failure wins; the checked set-up.
    static std::expected<OutputSetup, PreparedOutputError>
    validate_setup(engine::EngineSetup setup, OutputConfig config, uint64_t command_capacity,
                   dsp_core::memory::ResourcePool pool, uint8_t scene,
                   EngineChoice choice = EngineChoice::Limited);

    // Builds the engine at the device rate, its channels and attachments, starts rendering
    // ahead when asked, opens the scope when `capture` is set, and sends the application its
    // ends through `sender`. A failure releases everything built so far and sends nothing.
    static std::expected<PreparedOutput, PreparedOutputError>
    build(uint32_t sample_rate, bool capture, OutputSetup setup, HandoffSender& sender,
          std::chrono::nanoseconds ready_wait = pcm_core::render_ahead::DEFAULT_READY_WAIT);

    // Ordinary construction without a pool, which cannot fail.
    static engine::EngineState build_unlimited_engine(float sample_rate, engine::EngineSetup setup);
    // Limited construction without a pool.
    static std::expected<engine::EngineState, PreparedOutputError>
    build_limited_engine(const OutputConfig& config, float sample_rate, engine::EngineSetup setup);
    // Limited construction within `pool`, after the option checks with the pool (none for the
    // null pool).
    static std::expected<engine::EngineState, PreparedOutputError>
    build_admitted_engine(const OutputConfig& config, float sample_rate, engine::EngineSetup setup,
                          const dsp_core::memory::ResourcePool& pool);

    // With render-ahead off the renderer stays live. Otherwise its frame clock and host
    // deadline move to the callback side and the renderer moves to the "audio-render-ahead"
    // thread, which must prepare its initial audio within `ready_wait`; a failure gives the
    // render-ahead error (the frame clock disconnected, nothing left running).
    static std::expected<PreparedOutput, pcm_core::render_ahead::RenderAheadError>
    start_render_ahead(
        std::unique_ptr<OutputRenderer> renderer,
        const pcm_core::render_ahead::RenderAheadConfig& config,
        std::chrono::nanoseconds ready_wait = pcm_core::render_ahead::DEFAULT_READY_WAIT);

    // One device chunk into both buffers, filled completely. Never blocks, allocates or frees.
    void render(std::span<float> left, std::span<float> right) noexcept;
    // The device's playback instant of the next chunk, when it reports one.
    void set_host_time(std::optional<Clock::time_point> instant) noexcept;

    OutputRenderer* live() noexcept;
    pcm_core::render_ahead::RenderAheadWorker* ahead() noexcept;
    // The output scope's writer, when the output captures.
    pcm_core::waveform::WaveformWriter* scope() noexcept {
        return scope_.has_value() ? &*scope_ : nullptr;
    }
    uint32_t sample_rate() const noexcept { return sample_rate_; }

private:
    // Declared first so that it goes last, after the render source.
    std::optional<pcm_core::waveform::WaveformWriter> scope_;
    std::variant<std::unique_ptr<OutputRenderer>,
                 std::unique_ptr<pcm_core::render_ahead::RenderAheadWorker>>
        source_;
    uint32_t sample_rate_ = 0;
};

} // namespace synth_core::output
