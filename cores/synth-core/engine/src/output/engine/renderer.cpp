/*
 * Renders output blocks from an engine and reports on them. For each block, render_output_block
 * takes a posted source program, then structural changes, then commands from the ring, and only
 * then renders, because each step uses up part of one command budget and sets what the next may
 * do. With program coordination, a block can be refused, which becomes a fault outcome with no
 * completed frames. Recorder, frame clock, observation and diagnostics are optional and are
 * skipped when not attached. render_block wraps this for callers that need full buffers and fills
 * what was not rendered with silence.
 */
#include "synth_core/engine/output/engine/renderer.hpp"

#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/replacement/commit.hpp"
#include "synth_core/engine/engine/source_program/reservation.hpp"
#include "synth_core/engine/schedule/render/budget.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace synth_core::output {

namespace {

using engine::render::RenderOutcome;
namespace flags = recording::output_status;
namespace stop_reason = source_program::stop_reason;

constexpr uint64_t DIAGNOSTICS_RECORDS = 8;

// The most ring batches of one block: ceil(min(capacity, 256) / 64), 1 to 4.
uint64_t batch_limit_for(uint64_t capacity) noexcept {
    // A capacity of 100 gives (100 + 63) / 64 = 2 batches. A capacity of 0 gives 63 / 64 = 0,
    // which the lower bound raises to 1.
    const uint64_t counted = std::min(capacity, BLOCK_COMMAND_BUDGET);
    return std::max<uint64_t>(1, (counted + COMMAND_BATCH - 1) / COMMAND_BATCH);
}

// Returns 0 when the clock did not move forward, which also keeps the cast to unsigned from seeing
// a negative count. Part microseconds are dropped, so 1999 ns gives 1, and long spans stop at the
// 32-bit maximum.
uint32_t micros_between(Clock::time_point start, Clock::time_point end) noexcept {
    if (end <= start) {
        return 0;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    const uint64_t micros = static_cast<uint64_t>(elapsed) / 1000;
    return static_cast<uint32_t>(std::min<uint64_t>(micros, std::numeric_limits<uint32_t>::max()));
}

// The real-time length of `frames` at `sample_rate`, in microseconds.
uint32_t budget_micros(uint64_t frames, float sample_rate) noexcept {
    // 480 frames at 48000 Hz give 10000 microseconds. The product is formed in double, so a large
    // frame count cannot overflow an integer.
    return base_core::round_to_u32(static_cast<double>(frames) * 1000000.0 /
                                   static_cast<double>(sample_rate));
}

// The track a refused block's fault names: the installed program's first owned track.
uint64_t first_owned_track(const source_program::SourceProgramRuntime& runtime) noexcept {
    const auto& program = runtime.installed;
    return program != nullptr && !program->owned_tracks.empty() ? program->owned_tracks.front() : 0;
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here.
// telemetry_ must be read from the engine parameter before that is moved into engine_, and
// batch_limit_ reads the member commands_, since the parameter of that kind has been moved from.
OutputRenderer::OutputRenderer(engine::EngineState engine, CommandEnd commands, ProgramEnd programs,
                               schedule::ScheduleConsumer schedule)
    : schedule_(std::move(schedule)), telemetry_(engine.telemetry), programs_(std::move(programs)),
      commands_(std::move(commands)), engine_(std::move(engine)),
      batch_limit_(batch_limit_for(commands_.capacity())), merged_(BLOCK_COMMAND_BUDGET) {}

OutputRenderer::OutputRenderer(OutputRenderer&&) noexcept = default;
OutputRenderer::~OutputRenderer() = default;

// The new clock is created first, so a failure leaves the attached one running. On success the old
// clock is disconnected before it is replaced. The renderer keeps the publishing half and the
// caller gets the observer.
std::expected<pcm_core::clock::FrameClockObserver, pcm_core::clock::FrameClockError>
OutputRenderer::attach_frame_clock(uint32_t sample_rate, pcm_core::clock::FrameClockBounds bounds) {
    auto clock = pcm_core::clock::FrameClock::create(sample_rate, bounds);
    if (!clock.has_value()) {
        return std::unexpected(clock.error());
    }
    if (frame_clock_.has_value()) {
        frame_clock_->disconnect();
    }
    frame_clock_.emplace(std::move(clock->first));
    return std::move(clock->second);
}

// The recording starts at the engine's current frame. A failed create leaves an earlier recorder
// attached; a successful one replaces it, and the caller gets the new reader.
std::expected<recording::RecordingReader, recording::PerformanceError>
OutputRenderer::attach_command_recording(uint32_t sample_rate, uint64_t capacity) {
    auto created = recording::CommandRecorder::create(sample_rate, current_frame(), capacity);
    if (!created.has_value()) {
        return std::unexpected(created.error());
    }
    recorder_.reset();
    recorder_.emplace(std::move(created->first));
    return std::move(created->second);
}

std::expected<
    std::pair<std::shared_ptr<const recording::PerformanceTake>, recording::RecordingSession>,
    recording::RecordingError>
OutputRenderer::enable_performance_recording(uint32_t sample_rate,
                                             const recording::PerformanceLimits& limits) {
    return recording::enable_performance_recording(recorder(), sample_rate, limits);
}

std::expected<observation::ObservationHandles, observation::ObservationError>
OutputRenderer::attach_observation(const ObservationSetup& setup) {
    auto created = observation::ObservationStream::create(setup.sample_rate, current_frame(),
                                                          setup.packets, setup.interval_micros);
    if (!created.has_value()) {
        return std::unexpected(created.error());
    }
    observation_.reset();
    observation_.emplace(std::move(created->first));
    return std::move(created->second);
}

// Here the old diagnostics are dropped before the new ones are created, so after a failure none
// are attached, unlike the attach methods above.
std::optional<observation::RenderDiagnosticsReader> OutputRenderer::open_render_diagnostics() {
    diagnostics_.reset();
    auto created = observation::RenderDiagnostics::create(DIAGNOSTICS_RECORDS);
    if (!created.has_value()) {
        return std::nullopt;
    }
    diagnostics_.emplace(std::move(created->first));
    return std::move(created->second);
}

void OutputRenderer::enable_program_coordination(source_program::SourceProgramRuntime runtime) {
    runtime_.reset();
    runtime_.emplace(std::move(runtime));
}

// Hands the publisher to the caller and leaves none behind, so later blocks publish no anchors
// from here until a clock is attached again.
std::optional<pcm_core::clock::FrameClockPublisher> OutputRenderer::take_frame_clock() noexcept {
    return std::exchange(frame_clock_, std::nullopt);
}

// Marks the recording incomplete when the render-ahead stage ran short of frames or its worker
// failed, as what was heard then no longer matches what was rendered.
void OutputRenderer::observe_ahead(const pcm_core::render_ahead::RenderAheadStats& stats) noexcept {
    if (recorder_.has_value() &&
        (stats.underrun_frames != 0 ||
         stats.worker_state == pcm_core::render_ahead::worker_state::FAILED)) {
        recorder_->raise(flags::INCOMPLETE);
    }
}

// Gives back the record that could not go home last time; only when nothing is held any
// more, takes a posted program, installs it (or refuses it, with program coordination, when
// it names a reserved track) and gives it straight back.
void OutputRenderer::exchange_program() noexcept {
    // Null without a recorder. With one, the install gets direct access to the recording's status
    // word.
    std::atomic<uint32_t>* status = recorder_.has_value() ? &recorder_->shared().status : nullptr;
    (void)programs_.exchange_block([&](playback::SourceProgram& program) {
        (void)playback::install_source_program(engine_, program, program_runtime(), status);
    });
}

// The effects handoff and the track-replacement commit, taken here with the source program
// runtime (when the output supplies programs) rather than by the render loop, whose polls are
// then skipped for this block. Returns how many release commands the commit applied: they
// count against the block's command budget.
uint64_t OutputRenderer::take_structural_changes(uint64_t start, uint64_t frames) noexcept {
    using engine::render::TakeMarkerRecord;
    recording::CommandRecorder* recorder = this->recorder();
    const auto installed = engine::effects::consume_effects(engine_);
    // State 2 is left alone; any other state becomes 1, which keeps the render loop from polling
    // again in this block. The replacement state below follows the same rule.
    if (engine_.effects_handoff.state != 2) {
        engine_.effects_handoff.state = 1;
    }
    if (installed.has_value() && recorder != nullptr) {
        recorder->record_event(start, TakeMarkerRecord{TakeMarkerRecord::APPLIED,
                                                       installed->request_identity,
                                                       installed->generation});
    }
    const auto commit = engine::commit_replacement(engine_, program_runtime(), frames);
    if (engine_.replacement.state != 2) {
        engine_.replacement.state = 1;
    }
    if (!commit.has_value()) {
        return 0;
    }
    const uint64_t released = commit->release_commands.size();
    // The bound matters for the budget: with at most 64 of 256 used here, the later subtractions
    // from BLOCK_COMMAND_BUDGET cannot wrap below zero.
    base_core::check(released <= COMMAND_BATCH, "at most 64 release commands per commit");
    if (recorder != nullptr) {
        // The commit has already applied these commands. They are only written to the recording
        // here, at the block's first frame and ahead of the markers for the same commit.
        for (const sync_core::channel::EngineCommand& command : commit->release_commands) {
            (void)recorder->record_command(start, command);
        }
        if (commit->refused) {
            recorder->raise(flags::INCOMPLETE);
        }
        const std::array<uint64_t, 3> summary = commit->summary();
        if (commit->effects_applied) {
            recorder->record_event(start, TakeMarkerRecord{TakeMarkerRecord::APPLIED, summary[1],
                                                           commit->effects_generation});
        }
        if (commit->track_count != 0) {
            recorder->record_event(start, TakeMarkerRecord{summary[0], summary[1], summary[2]});
        }
    }
    return released;
}

// Turns the runtime's stop reason into a verdict one lower, with 0 when it is still running. It
// reads runtime_ without a test, so it may be called only when program coordination is enabled.
uint8_t OutputRenderer::stopped_verdict() const noexcept {
    const uint8_t reason = runtime_->status->stop_reason.load(std::memory_order_relaxed);
    return reason == stop_reason::RUNNING ? 0 : static_cast<uint8_t>(reason - 1);
}

// Pops commands in batches until the ring runs short, the batch limit is reached or the block
// budget is spent, then returns how many were applied. Commands left in the ring wait for a later
// block. An error carries the verdict for refusing the block.
std::expected<uint64_t, uint8_t>
OutputRenderer::take_ring_commands(uint64_t start, uint64_t released,
                                   uint64_t program_events) noexcept {
    source_program::SourceProgramRuntime* runtime = program_runtime();
    std::optional<source_program::ReservedTracks> reserved;
    if (runtime != nullptr) {
        reserved.emplace(*runtime);
    }
    uint64_t taken = 0;
    for (uint64_t batch = 0; batch < batch_limit_; ++batch) {
        const uint64_t used = released + program_events + taken;
        if (used >= BLOCK_COMMAND_BUDGET) {
            break;
        }
        // With 10 released commands and 200 program events, the first room is min(64, 256 - 210) =
        // 46. If 46 are popped, the next pass finds 256 used and stops.
        const uint64_t room = std::min(COMMAND_BATCH, BLOCK_COMMAND_BUDGET - used);
        const uint64_t n = commands_.pop_batch(batch_, room);
        const std::span<const sync_core::channel::EngineCommand> popped =
            std::span<const sync_core::channel::EngineCommand>(batch_).first(n);
        // The whole batch is tested before any of it is applied, so one command on a reserved
        // track keeps the rest of its batch out too. Batches from earlier passes have already been
        // applied.
        if (reserved.has_value() &&
            std::any_of(popped.begin(), popped.end(),
                        [&](const auto& command) { return reserved->refuses(command); })) {
            runtime->stop(stop_reason::EXTERNAL_COMMAND);
            return std::unexpected(stopped_verdict());
        }
        for (const sync_core::channel::EngineCommand& command : popped) {
            engine_.apply_command(command);
            if (recorder_.has_value()) {
                (void)recorder_->record_command(start, command);
            }
        }
        taken += n;
        // Fewer commands than asked for means the ring had run empty, so another pass would gain
        // nothing.
        if (n < room) {
            break;
        }
    }
    return taken;
}

// Runs the block after structural changes: stages the program's events, takes ring commands in the
// budget that is left, and renders. Without a runtime nothing here can refuse, so an error result
// implies that one is present.
std::expected<RenderOutcome, uint8_t>
OutputRenderer::render_and_commit(std::span<float> left, std::span<float> right, uint64_t start,
                                  uint64_t released) noexcept {
    const uint64_t frames = left.size();
    source_program::SourceProgramRuntime* runtime = program_runtime();
    uint64_t program_events = 0;
    bool staged = false;
    if (runtime != nullptr) {
        if (!runtime->running()) {
            return std::unexpected(stopped_verdict());
        }
        // Staging comes before the ring is read, because the number of program events decides how
        // many ring commands still fit.
        const std::optional<uint64_t> events = runtime->stage_block(frames, released);
        if (!events.has_value()) {
            return std::unexpected(stopped_verdict());
        }
        program_events = *events;
        // Staging can succeed with no program installed; then there is no cursor to commit after
        // rendering.
        staged = runtime->installed != nullptr;
    }
    const auto taken = take_ring_commands(start, released, program_events);
    if (!taken.has_value()) {
        return std::unexpected(taken.error());
    }
    // What remains for scheduled commands. Program events are not subtracted: the coordinated
    // render gets them separately through staged_events(). With 4 released, 50 program events and
    // 30 taken, room is 222. take_ring_commands stays within the budget, so this cannot go below
    // zero.
    const uint64_t room = BLOCK_COMMAND_BUDGET - released - *taken;
    recording::CommandRecorder* recorder = this->recorder();
    if (runtime == nullptr) {
        return schedule::budget::render_within_budget(engine_, left, right, schedule_, room,
                                                      recorder);
    }
    const auto block = schedule::budget::render_coordinated(
        engine_, left, right, schedule_, room, recorder, source_program::ReservedTracks(*runtime),
        runtime->staged_events(), merged_);
    using Refusal = schedule::budget::CoordinatedBlock::Refusal;
    if (block.refusal == Refusal::Room) {
        // The same encoding as stopped_verdict(), one below the stop reason, but written out
        // because this branch does not stop the runtime and so has no stored reason to read.
        return std::unexpected(uint8_t{stop_reason::EVENT_CAPACITY - 1});
    }
    if (block.refusal == Refusal::ReservedTrack) {
        runtime->stop(stop_reason::EXTERNAL_COMMAND);
        return std::unexpected(stopped_verdict());
    }
    RenderOutcome outcome = block.outcome;
    // The cursor moves only by the frames that were really completed, so it is committed after the
    // render. On failure completed_frames keeps its value and only the status and fault fields
    // change.
    if (staged && !runtime->commit_cursor(outcome.completed_frames, block.program_events)) {
        // The block's audio stands; later blocks are refused.
        outcome.status = RenderOutcome::TRACK_FAULT;
        outcome.fault = engine::render::RenderFault{};
        outcome.fault.cause = REFUSED_BLOCK_CAUSE;
        outcome.fault.failure.error_kind = stopped_verdict();
        outcome.fault_frame = outcome.completed_frames;
        outcome.fault_track = first_owned_track(*runtime);
        outcome.fault_source = runtime->generation;
    }
    return outcome;
}

// Builds the outcome of a block that was turned away before it rendered. completed_frames of 0 is
// what makes render_block silence the full buffers. The runtime must not be null, as the fault
// names its generation and first owned track.
RenderOutcome detail::refused_outcome(const source_program::SourceProgramRuntime* runtime,
                                      uint8_t verdict) noexcept {
    base_core::check(runtime != nullptr, "only programs refuse preview");
    RenderOutcome outcome;
    outcome.status = RenderOutcome::TRACK_FAULT;
    outcome.fault.cause = REFUSED_BLOCK_CAUSE;
    outcome.fault.failure.error_kind = verdict;
    outcome.fault_track = first_owned_track(*runtime);
    outcome.fault_source = runtime->generation;
    outcome.completed_frames = 0;
    outcome.committed_commands = 0;
    return outcome;
}

// Reached only with a runtime attached, since render_and_commit returns an error in no other case.
// The recorder is told as well, so that the recording knows of the refused block.
RenderOutcome OutputRenderer::refuse(uint64_t start, uint8_t verdict) noexcept {
    const RenderOutcome outcome = detail::refused_outcome(program_runtime(), verdict);
    if (recorder_.has_value()) {
        recorder_->refuse_block(start);
    }
    return outcome;
}

// Renders as many frames as the shorter span holds and returns the outcome. Samples beyond the
// completed frames are not cleared here; render_block does that.
RenderOutcome OutputRenderer::render_output_block(std::span<float> left,
                                                  std::span<float> right) noexcept {
    const uint64_t frames = std::min(left.size(), right.size());
    left = left.first(frames);
    right = right.first(frames);
    const Clock::time_point started = block_clock_();
    const std::optional<Clock::time_point> deadline = take_host_deadline();
    // Read before rendering, which moves the engine's frame on. The recorder, diagnostics and
    // frame clock all refer to the block by this first frame.
    const uint64_t start = current_frame();

    // The program exchange comes first, so that the structural changes and the staging that follow
    // work with the program now installed.
    exchange_program();
    const uint64_t released = take_structural_changes(start, frames);
    const auto rendered = render_and_commit(left, right, start, released);
    const RenderOutcome outcome =
        rendered.has_value() ? *rendered : refuse(start, rendered.error());

    // Published for refused and faulted blocks too, not just for complete ones.
    if (diagnostics_.has_value()) {
        diagnostics_->publish(start, frames,
                              observation::DiagnosticsRecord::of(outcome, start, frames));
    }
    if (frame_clock_.has_value()) {
        // Only a complete block gives a valid link between frames and time; after a partial one
        // the clock is invalidated so that observers do not reckon from a wrong anchor.
        if (outcome.complete()) {
            (void)frame_clock_->publish_anchor(start, outcome.completed_frames, started, deadline);
        } else {
            (void)frame_clock_->invalidate();
        }
    }
    if (observation_.has_value()) {
        // current_frame() is read again on purpose: observation follows the engine's position
        // after the block, not its start.
        observation_->step(engine_, current_frame());
    }
    // The time includes the exchange, the structural changes and the reporting above, not just the
    // rendering.
    const uint32_t elapsed = micros_between(started, block_clock_());
    const uint32_t budget = budget_micros(frames, engine_.sample_rate);
    engine::TelemetryBlock& telemetry = *telemetry_;
    engine::publish(telemetry.last_block_micros, elapsed);
    engine::publish(telemetry.last_block_budget_micros, budget);
    // Only a block that takes longer than its own playing time counts: with a budget of 10000
    // microseconds, 10000 is no overrun and 10001 is one.
    if (budget < elapsed) {
        telemetry.overruns.fetch_add(1, std::memory_order_relaxed);
    }
    return outcome;
}

// Leaves no stale samples in either buffer: whatever was not rendered becomes silence. The
// recording is marked incomplete only if frames are missing, so a fault raised after the last
// frame does not mark it here.
void OutputRenderer::render_block(std::span<float> left, std::span<float> right) noexcept {
    const RenderOutcome outcome = render_output_block(left, right);
    const uint64_t frames = std::min(left.size(), right.size());
    if (!outcome.complete() && outcome.completed_frames < frames && recorder_.has_value()) {
        recorder_->raise(flags::INCOMPLETE);
    }
    const auto completed = static_cast<std::ptrdiff_t>(outcome.completed_frames);
    // Each span is filled from its own bound, so unequal lengths work. With 512 left, 480 right
    // and 480 completed, left is zeroed from 480 to 511 and right is untouched. The minimum keeps
    // the start iterator inside the span.
    std::fill(left.begin() + std::min<std::ptrdiff_t>(completed, std::ssize(left)), left.end(),
              0.0f);
    std::fill(right.begin() + std::min<std::ptrdiff_t>(completed, std::ssize(right)), right.end(),
              0.0f);
}

} // namespace synth_core::output
