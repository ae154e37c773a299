/*
 * Records engine commands, and markers for a structural take, from the render side into bounded
 * rings. CommandRecorder::create makes the command ring with its reader, and
 * enable_performance_recording can then attach a PerformanceTake, which adds a second ring written
 * by TakeWriter. While a block renders, record_event sorts the events into commands and markers;
 * finish_block or refuse_block then moves the time floor that later events must respect. Problems
 * do not stop rendering: they are raised as status bits in the shared block, and sequence numbers
 * expose what was lost.
 */
#include "synth_core/engine/output/recording/command_recording.hpp"

#include "base_core/overloaded.hpp"

#include <limits>

namespace synth_core::output::recording {

namespace {

constexpr uint64_t MAX_U64 = std::numeric_limits<uint64_t>::max();
constexpr uint32_t MIN_RATE = 8000;
constexpr uint32_t MAX_RATE = 384000;

// Process-wide identity counters, each handing out 1, 2, ... and refusing past 2^64 - 1.
std::atomic<uint64_t> next_take_identity{1};
std::atomic<uint64_t> next_take_ring_identity{1};

std::optional<uint64_t> draw_identity(std::atomic<uint64_t>& counter) noexcept {
    // A failed exchange reloads identity, so the limit is tested again on each retry. At the limit
    // the counter stays put instead of wrapping to 0 and handing out old identities again.
    uint64_t identity = counter.load(std::memory_order_relaxed);
    do {
        if (identity == MAX_U64) {
            return std::nullopt;
        }
    } while (!counter.compare_exchange_weak(identity, identity + 1, std::memory_order_relaxed));
    return identity;
}

bool rate_in_range(uint32_t rate) noexcept {
    return rate >= MIN_RATE && rate <= MAX_RATE;
}

// Ring slots for a requested capacity: 0 gives 4096.
uint64_t slots_for(uint64_t capacity) noexcept {
    return capacity == 0 ? DEFAULT_RECORDING_CAPACITY : capacity;
}

} // namespace

std::string_view message(PerformanceError error) noexcept {
    switch (error) {
    case PerformanceError::SampleRate:
        return "recording sample rate must be8..=384kHz";
    case PerformanceError::Capacity:
        return "recording capacity exceeds16384 commands";
    case PerformanceError::WriterActive:
        return "recording writer is still active";
    case PerformanceError::UnreadCommands:
        return "recording queue has unread commands";
    case PerformanceError::InvalidTake:
        return "take metadata, frame order or execution order is invalid";
    case PerformanceError::RecordingGap:
        return "take contains an explicit recording gap";
    case PerformanceError::PortableLimit:
        return "take exceeds the portable command/byte limit";
    case PerformanceError::InvalidFile:
        return "invalid or truncated performance file";
    case PerformanceError::UnsupportedVersion:
        return "unsupported performance file version";
    case PerformanceError::ReplayRate:
        return "replay engine sample rate does not match the take";
    case PerformanceError::ReplayBlockBeyondTake:
        return "replay block extends beyond the take or exhausts its frame clock";
    case PerformanceError::ReplayCommandSlots:
        return "replay block needs more preallocated command slots";
    case PerformanceError::ReplacementRefused:
        return "a saved graph replacement was refused; project replay cannot continue";
    case PerformanceError::RenderingStopped:
        return "DSP rendering stopped after a committed frame and command prefix";
    }
    return "unknown performance error";
}

// The numbers are written out and not taken from the variant's index, so reordering the
// alternatives leaves them unchanged.
uint8_t RecordingError::code() const noexcept {
    return std::visit(base_core::Overloaded{
                          [](const Limits&) { return uint8_t{0}; },
                          [](const IdentitiesExhausted&) { return uint8_t{1}; },
                          [](const Command&) { return uint8_t{5}; },
                          [](const SampleRate&) { return uint8_t{2}; },
                          [](const Scene&) { return uint8_t{3}; },
                          [](const Effects&) { return uint8_t{4}; },
                          [](const Replacement&) { return uint8_t{6}; },
                      },
                      cause);
}

std::string RecordingError::message() const {
    return std::visit(
        base_core::Overloaded{
            [](const Limits&) {
                return std::string("replacement snapshot capacity or byte budget is exhausted");
            },
            [](const IdentitiesExhausted&) {
                return std::string("replacement recording identities are exhausted");
            },
            [](const Command& command) { return std::string(recording::message(command.error)); },
            [](const SampleRate&) {
                return std::string(
                    "replacement recording sample rate differs from the prepared engine");
            },
            [](const Scene& scene) { return scene.text; },
            [](const Effects& effects) { return effects.error.message(); },
            [](const Replacement& replaced) { return replaced.error.message(); },
        },
        cause);
}

std::expected<std::shared_ptr<const PerformanceTake>, RecordingError>
PerformanceTake::create(uint32_t sample_rate, uint64_t command_limit, uint64_t byte_limit) {
    if (!rate_in_range(sample_rate)) {
        return std::unexpected(
            RecordingError{RecordingError::Command{PerformanceError::SampleRate}});
    }
    if (command_limit < 1 || command_limit > 1000000 || byte_limit < 1 || byte_limit > 268435456) {
        return std::unexpected(RecordingError{RecordingError::Limits{}});
    }
    // Drawn after the range checks, so refused arguments use up no identity.
    const std::optional<uint64_t> identity = draw_identity(next_take_identity);
    if (!identity.has_value()) {
        return std::unexpected(RecordingError{RecordingError::IdentitiesExhausted{}});
    }
    return std::make_shared<const PerformanceTake>(
        PerformanceTake{command_limit, byte_limit, *identity, sample_rate});
}

TakeRing::TakeRing(uint64_t capacity, uint64_t ring_identity)
    : ring(slots_for(capacity)), identity(ring_identity) {}

// The floor starts at the start frame; attach_take later compares the two to tell whether a block
// has already moved it.
CommandRecording::CommandRecording(uint64_t capacity, uint32_t rate, uint64_t start)
    : ring(slots_for(capacity)), start_frame(start), floor(start), sample_rate(rate) {}

// A moved-from writer has no ring and reports nothing. The release store makes the writer's
// earlier work visible to a reader that loads the flag with acquire.
TakeWriter::~TakeWriter() {
    if (ring_ != nullptr) {
        ring_->writer_closed.store(1, std::memory_order_release);
    }
}

// Returns the status for the caller to raise, or 0 once the marker is stored. A marker for another
// take is refused before it uses up a sequence number.
uint32_t TakeWriter::push(uint64_t frame, uint64_t recorder_sequence, uint64_t take,
                          uint64_t payload) noexcept {
    if (take != take_->identity) {
        return output_status::INCOMPLETE;
    }
    if (sequence_ == MAX_U64) {
        return output_status::SEQUENCE_EXHAUSTED;
    }
    // Counted before the reader and ring tests, so skipped and lost markers still use a number. If
    // the sixth marker finds the ring full after five successes, markers_seen is 6 and
    // markers_written is 5.
    const uint64_t sequence = sequence_++;
    ring_->markers_seen.store(sequence_, std::memory_order_relaxed);
    if (ring_->reader_attached.load(std::memory_order_relaxed) == 0) {
        return output_status::RECORDING_SKIPPED;
    }
    if (!ring_->ring.push(TakeMarker{take, payload, frame, sequence, recorder_sequence})) {
        return output_status::RECORD_LOST;
    }
    ++written_;
    ring_->markers_written.store(written_, std::memory_order_relaxed);
    return 0;
}

std::expected<std::pair<CommandRecorder, RecordingReader>, PerformanceError>
CommandRecorder::create(uint32_t sample_rate, uint64_t start_frame, uint64_t capacity) {
    if (capacity > MAX_RECORDING_CAPACITY) {
        return std::unexpected(PerformanceError::Capacity);
    }
    if (!rate_in_range(sample_rate)) {
        return std::unexpected(PerformanceError::SampleRate);
    }
    auto shared = std::make_shared<CommandRecording>(capacity, sample_rate, start_frame);
    // The reader gets its share before the pointer is moved into the recorder.
    RecordingReader reader(shared);
    return std::pair<CommandRecorder, RecordingReader>{
        CommandRecorder(std::move(shared), start_frame), std::move(reader)};
}

CommandRecorder::~CommandRecorder() {
    if (shared_ != nullptr) {
        shared_->writer_closed.store(1, std::memory_order_release);
    }
}

// Returns true only if the command reached the ring. Frames may repeat but not go back, neither
// behind the previous command nor behind the floor left by the last block.
bool CommandRecorder::record_command(uint64_t frame, const EngineCommand& command) noexcept {
    CommandRecording& shared = *shared_;
    if (sequence_ == MAX_U64) {
        shared.raise(output_status::SEQUENCE_EXHAUSTED);
        return false;
    }
    // Taken before the remaining checks, so a refused command leaves a gap: if the second of three
    // is lost, the ring holds sequences 0 and 2.
    const uint64_t sequence = sequence_++;
    shared.commands_seen.store(sequence_, std::memory_order_relaxed);
    if (frame < last_ || frame < floor_) {
        shared.raise(output_status::TIME_BACKWARDS);
        return false;
    }
    // Moves even if the command is then skipped or lost, so time order is judged over all accepted
    // frames and not only the stored ones.
    last_ = frame;
    if (shared.recording_enabled.load(std::memory_order_relaxed) == 0) {
        shared.raise(output_status::RECORDING_SKIPPED);
        return false;
    }
    if (!shared.ring.push(RecordedCommand{command, frame, sequence})) {
        shared.raise(output_status::RECORD_LOST);
        return false;
    }
    ++written_;
    shared.records_written.store(written_, std::memory_order_relaxed);
    return true;
}

void CommandRecorder::record_event(uint64_t base_frame,
                                   const engine::render::RecordEvent& record) noexcept {
    using engine::render::EndMarkerRecord;
    using engine::render::TakeMarkerRecord;
    if (const auto* timed = std::get_if<sync_core::channel::TimedEngineCommand>(&record)) {
        uint64_t frame = 0;
        // Timed commands carry a frame relative to the block: base 1000 and offset 24 give 1024.
        // On overflow the status is raised and the frame is pinned to the maximum, so the command
        // still gets its sequence number.
        if (__builtin_add_overflow(base_frame, timed->frame, &frame)) {
            shared_->raise(output_status::TIME_BACKWARDS);
            frame = MAX_U64;
        }
        (void)record_command(frame, timed->command);
        return;
    }
    if (std::holds_alternative<EndMarkerRecord>(record)) {
        // An end marker matters only if no take marker came earlier in the block. It then leaves
        // an attached take incomplete, since no marker was written for it.
        if (marker_flag_ == 0) {
            shared_->raise(output_status::MARKER |
                           (take_writer_.has_value() ? output_status::INCOMPLETE : 0));
        }
        return;
    }
    const TakeMarkerRecord& marker = std::get<TakeMarkerRecord>(record);
    shared_->raise(output_status::MARKER);
    marker_flag_ = 1;
    if (!take_writer_.has_value()) {
        return;
    }
    if (base_frame < last_ || base_frame < floor_) {
        shared_->raise(output_status::TIME_BACKWARDS);
    }
    last_ = base_frame;
    // A marker that was not applied is not written to the take; it only marks the recording
    // incomplete.
    if ((marker.flags & TakeMarkerRecord::APPLIED) == 0) {
        shared_->raise(output_status::INCOMPLETE);
        return;
    }
    // Passing sequence_, the number the next command will get, fixes the marker's place among the
    // commands: those with lower numbers came before it.
    shared_->raise(take_writer_->push(base_frame, sequence_, marker.take, marker.payload));
}

// Blocks must join without gaps. With the floor at 512, a block starting at 512 that completes 256
// frames moves it to 768, and the next must start there. Commands beyond the completed end raise
// TIME_BACKWARDS.
void CommandRecorder::finish_block(uint64_t start, uint64_t completed) noexcept {
    marker_flag_ = 0;
    uint64_t end = 0;
    if (__builtin_add_overflow(start, completed, &end)) {
        shared_->raise(output_status::TIME_BACKWARDS);
        end = MAX_U64;
    }
    if (start != floor_ || last_ > end) {
        shared_->raise(output_status::TIME_BACKWARDS);
    }
    // The floor is never lowered here; the status is raised and the old floor stays in force.
    if (end < floor_) {
        shared_->raise(output_status::TIME_BACKWARDS);
        return;
    }
    floor_ = end;
    shared_->floor.store(end, std::memory_order_relaxed);
}

// For a block that did not render: the recording is marked incomplete, and the floor is set to the
// current frame so that the next block can continue from there.
void CommandRecorder::refuse_block(uint64_t current) noexcept {
    shared_->raise(output_status::INCOMPLETE);
    marker_flag_ = 0;
    if (last_ > current || floor_ != current) {
        shared_->raise(output_status::TIME_BACKWARDS);
    }
    floor_ = current;
    shared_->floor.store(current, std::memory_order_relaxed);
}

std::expected<RecordingSession, PerformanceError>
CommandRecorder::attach_take(std::shared_ptr<const PerformanceTake> take,
                             uint64_t marker_capacity) {
    CommandRecording& shared = *shared_;
    // A take must cover the recording from its very start, so it is refused once a command has
    // been counted, the floor has moved, a status bit is set or another take is attached.
    if (take_writer_.has_value() || sequence_ != 0 ||
        floor_ != shared.start_frame.load(std::memory_order_relaxed) ||
        shared.status.load(std::memory_order_relaxed) != 0) {
        return std::unexpected(PerformanceError::InvalidTake);
    }
    if (take->sample_rate != shared.sample_rate) {
        return std::unexpected(PerformanceError::ReplayRate);
    }
    if (marker_capacity > MAX_RECORDING_CAPACITY) {
        return std::unexpected(PerformanceError::Capacity);
    }
    const std::optional<uint64_t> ring_identity = draw_identity(next_take_ring_identity);
    if (!ring_identity.has_value()) {
        return std::unexpected(PerformanceError::PortableLimit);
    }
    if (shared.take_set.load(std::memory_order_acquire) != 0) {
        return std::unexpected(PerformanceError::InvalidTake);
    }
    auto ring = std::make_shared<TakeRing>(marker_capacity, *ring_identity);
    // Written before the release store of take_set, so a thread that loads the flag with acquire
    // and sees 1 also sees the take.
    shared.take = take;
    shared.take_set.store(1, std::memory_order_release);
    take_writer_.emplace(ring, take);
    return RecordingSession(std::move(ring), std::move(take));
}

// Checks the limits first and the recorder last, so a null recorder gives InvalidTake only when
// everything else is in order. On success the caller gets the take together with the session that
// reads its markers.
std::expected<std::pair<std::shared_ptr<const PerformanceTake>, RecordingSession>, RecordingError>
enable_performance_recording(CommandRecorder* recorder, uint32_t sample_rate,
                             const PerformanceLimits& limits) {
    if (limits.command_limit < 1 || limits.command_limit > 1000000 || limits.byte_limit < 1 ||
        limits.byte_limit > 268435456) {
        return std::unexpected(RecordingError{RecordingError::Limits{}});
    }
    if (limits.marker_capacity > MAX_RECORDING_CAPACITY) {
        return std::unexpected(RecordingError{RecordingError::Command{PerformanceError::Capacity}});
    }
    auto take = PerformanceTake::create(sample_rate, limits.command_limit, limits.byte_limit);
    if (!take.has_value()) {
        return std::unexpected(take.error());
    }
    if (recorder == nullptr) {
        return std::unexpected(
            RecordingError{RecordingError::Command{PerformanceError::InvalidTake}});
    }
    auto session = recorder->attach_take(*take, limits.marker_capacity);
    if (!session.has_value()) {
        return std::unexpected(RecordingError{RecordingError::Command{session.error()}});
    }
    return std::pair{std::move(*take), std::move(*session)};
}

} // namespace synth_core::output::recording
