#pragma once

#include "synth_core/engine/engine/playback/source_program.hpp"
#include "synth_core/engine/engine/source_program/runtime.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/output/observation/observation.hpp"
#include "synth_core/engine/output/observation/render_diagnostics.hpp"
#include "synth_core/engine/output/recording/command_recording.hpp"
#include "synth_core/engine/schedule/render/receive.hpp"
#include "synth_core/voices/engine/render/outcome.hpp"

#include "pcm_core/clock/frame_clock.hpp"
#include "pcm_core/render_ahead/shared.hpp"
#include "sync_core/channel/engine_command.hpp"
#include "sync_core/channel/spsc/return_ring.hpp"
#include "sync_core/channel/spsc/ring.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The engine as the audio device sees it: once per device buffer the renderer takes what the
// application sent since the last one (a playback program, commands, scheduled events), turns
// it into engine changes at exact frames, renders the block and publishes what happened.
namespace synth_core::output {

using Clock = pcm_core::clock::Clock;

// The most commands and events one block applies, and the ring batch size.
inline constexpr uint64_t BLOCK_COMMAND_BUDGET = 256;
inline constexpr uint64_t COMMAND_BATCH = 64;
// The fault cause of a block that a source program refused (nothing rendered); the failure's
// error kind byte carries the verdict (the stop reason less one).
inline constexpr uint8_t REFUSED_BLOCK_CAUSE = 19;
// The program return ring's slots.
inline constexpr uint64_t PROGRAM_RETURN_SLOTS = 8;

// The monotonic clock a block is timed with.
using BlockClock = Clock::time_point (*)() noexcept;

// The application's read-only view of the transport.
class TransportStatus {
public:
    explicit TransportStatus(std::shared_ptr<const engine::TelemetryBlock> telemetry) noexcept
        : telemetry_(std::move(telemetry)) {}

    // Frames played: the engine position, which moves back on a seek and at a loop's end.
    uint64_t position_frames() const noexcept { return telemetry_->position_frames(); }
    bool is_playing() const noexcept { return telemetry_->is_playing(); }

private:
    std::shared_ptr<const engine::TelemetryBlock> telemetry_;
};

struct ObservationSetup {
    uint32_t sample_rate = 48000;
    uint64_t packets = 8;
    uint32_t interval_micros = 10000;
};

namespace detail {
// The outcome of a block that a source program refused: nothing rendered or committed, the
// fault naming the program's first owned track and the runtime's generation. Only program
// coordination refuses blocks; without it (`runtime` null) this is a broken invariant.
engine::render::RenderOutcome refused_outcome(const source_program::SourceProgramRuntime* runtime,
                                              uint8_t verdict) noexcept;
} // namespace detail

class OutputRenderer {
public:
    using CommandEnd = sync_core::channel::spsc::RingConsumer<sync_core::channel::EngineCommand>;
    using ProgramEnd = sync_core::channel::spsc::ReturnRealtime<playback::SourceProgram>;

    // Takes the engine, the consumer end of the command ring, the real-time end of the program
    // return ring and the schedule queue's consumer; no attachment yet.
    OutputRenderer(engine::EngineState engine, CommandEnd commands, ProgramEnd programs,
                   schedule::ScheduleConsumer schedule);
    OutputRenderer(OutputRenderer&&) noexcept;
    ~OutputRenderer();

    // Attachments, made before the output starts. Each replaces what it replaces.
    // A frame clock whose bounds lie in (0 s, 60 s]; a previous publisher is disconnected.
    std::expected<pcm_core::clock::FrameClockObserver, pcm_core::clock::FrameClockError>
    attach_frame_clock(uint32_t sample_rate, pcm_core::clock::FrameClockBounds bounds);
    // A command recording starting at the current frame.
    std::expected<recording::RecordingReader, recording::PerformanceError>
    attach_command_recording(uint32_t sample_rate, uint64_t capacity);
    std::expected<
        std::pair<std::shared_ptr<const recording::PerformanceTake>, recording::RecordingSession>,
        recording::RecordingError>
    enable_performance_recording(uint32_t sample_rate, const recording::PerformanceLimits& limits);
    // An observation stream starting at the current frame.
    std::expected<observation::ObservationHandles, observation::ObservationError>
    attach_observation(const ObservationSetup& setup);
    // A render diagnostics stream of 8 records; none when it cannot be built.
    std::optional<observation::RenderDiagnosticsReader> open_render_diagnostics();
    // Program coordination: the source programs of an output that supplies them.
    void enable_program_coordination(source_program::SourceProgramRuntime runtime);
    // The monotonic clock the blocks are timed and anchored with.
    void set_block_clock(BlockClock clock) noexcept { block_clock_ = clock; }

    // Written by the audio callback before each render call: the device's playback instant of
    // the block, when it reports one. Taken by the next block.
    void set_host_deadline(std::optional<Clock::time_point> deadline) noexcept {
        host_deadline_ = deadline;
    }

    // One block of min(left, right) frames. Never blocks, waits, allocates or frees.
    engine::render::RenderOutcome render_output_block(std::span<float> left,
                                                      std::span<float> right) noexcept;
    // One device buffer: a block, and both buffers zero beyond what it rendered.
    void render_block(std::span<float> left, std::span<float> right) noexcept;

    // What rendering ahead moves to the callback side: the frame clock and the host deadline.
    std::optional<pcm_core::clock::FrameClockPublisher> take_frame_clock() noexcept;
    std::optional<Clock::time_point> take_host_deadline() noexcept {
        return std::exchange(host_deadline_, std::nullopt);
    }
    // The render-ahead counters as the thread's renderer sees them: underruns or a failed
    // worker raise the incomplete flag.
    void observe_ahead(const pcm_core::render_ahead::RenderAheadStats& stats) noexcept;

    engine::EngineState& engine() noexcept { return engine_; }
    schedule::ScheduleConsumer& schedule() noexcept { return schedule_; }
    source_program::SourceProgramRuntime* program_runtime() noexcept {
        return runtime_.has_value() ? &*runtime_ : nullptr;
    }
    recording::CommandRecorder* recorder() noexcept {
        return recorder_.has_value() ? &*recorder_ : nullptr;
    }
    const std::shared_ptr<engine::TelemetryBlock>& telemetry() const noexcept { return telemetry_; }
    TransportStatus transport_status() const noexcept { return TransportStatus(telemetry_); }
    uint64_t batch_limit() const noexcept { return batch_limit_; }
    uint64_t current_frame() const noexcept { return schedule_.current_frame; }

private:
    void exchange_program() noexcept;
    uint64_t take_structural_changes(uint64_t start, uint64_t frames) noexcept;
    std::expected<uint64_t, uint8_t> take_ring_commands(uint64_t start, uint64_t released,
                                                        uint64_t program_events) noexcept;
    std::expected<engine::render::RenderOutcome, uint8_t>
    render_and_commit(std::span<float> left, std::span<float> right, uint64_t start,
                      uint64_t released) noexcept;
    engine::render::RenderOutcome refuse(uint64_t start, uint8_t verdict) noexcept;
    uint8_t stopped_verdict() const noexcept;

    // Declared in the reverse of the teardown order: the engine goes first, then the command
    // ring, the program ring, the telemetry reference, the schedule consumer (which closes the
    // queue), the source program state, the frame clock, the observation stream and the rest.
    std::optional<recording::CommandRecorder> recorder_;
    std::optional<observation::RenderDiagnostics> diagnostics_;
    std::optional<observation::ObservationStream> observation_;
    std::optional<pcm_core::clock::FrameClockPublisher> frame_clock_;
    std::optional<source_program::SourceProgramRuntime> runtime_;
    schedule::ScheduleConsumer schedule_;
    std::shared_ptr<engine::TelemetryBlock> telemetry_;
    ProgramEnd programs_;
    CommandEnd commands_;
    engine::EngineState engine_;
    std::optional<Clock::time_point> host_deadline_;
    uint64_t batch_limit_ = 1;
    BlockClock block_clock_ = &Clock::now;
    std::array<sync_core::channel::EngineCommand, COMMAND_BATCH> batch_{};
    std::vector<sync_core::channel::TimedEngineCommand> merged_; // BLOCK_COMMAND_BUDGET slots
};

} // namespace synth_core::output
