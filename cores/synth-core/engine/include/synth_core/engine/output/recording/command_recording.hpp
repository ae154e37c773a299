#pragma once

#include "synth_core/engine/engine/render/recorder.hpp"
#include "synth_core/engine/replacement/error.hpp"

#include "fx_core/graph/error.hpp"

#include "sync_core/channel/engine_command.hpp"
#include "sync_core/channel/spsc/ring.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// Command recording: every command the engine applies, copied with its absolute frame and a
// sequence number into a ring that the application drains; on top of it a performance take,
// a second ring of markers for the structural changes bound to that take. The recording's
// shared block also carries the output's status word. Every record step runs on the
// rendering thread and never waits, allocates or frees.
namespace synth_core::output::recording {

using sync_core::channel::EngineCommand;
using sync_core::channel::RecordedCommand;

// Bits of the output status word, set by atomic OR and never cleared.
namespace output_status {
inline constexpr uint32_t RECORD_LOST = 1;       // a ring was full or its lock busy
inline constexpr uint32_t PROGRAM_INSTALLED = 2; // a playback program was installed
inline constexpr uint32_t MARKER = 4;            // a take marker, or an unmatched end marker
inline constexpr uint32_t TIME_BACKWARDS = 8;    // a record dated before the last or the floor
inline constexpr uint32_t SEQUENCE_EXHAUSTED = 16;
inline constexpr uint32_t RECORDING_SKIPPED = 32; // disabled, or the take's reader is gone
inline constexpr uint32_t INCOMPLETE = 64;        // short or refused block, refused input or marker
} // namespace output_status

inline constexpr uint64_t MAX_RECORDING_CAPACITY = 16384;
inline constexpr uint64_t DEFAULT_RECORDING_CAPACITY = 4096;

enum class PerformanceError : uint8_t {
    SampleRate = 0,
    Capacity = 1,
    WriterActive = 2,
    UnreadCommands = 3,
    InvalidTake = 4,
    RecordingGap = 5,
    PortableLimit = 6,
    InvalidFile = 7,
    UnsupportedVersion = 8,
    ReplayRate = 9,
    ReplayBlockBeyondTake = 10,
    ReplayCommandSlots = 11,
    ReplacementRefused = 12,
    RenderingStopped = 13,
};

std::string_view message(PerformanceError error) noexcept;

// The errors of structural recording: out-of-range limits (0), exhausted take identities
// (1), a sample rate other than the engine's (2), a scene error (3, its text), an effect
// graph error (4), a command-recording error (5) or a replacement error (6).
struct RecordingError {
    struct Limits {
        bool operator==(const Limits&) const = default;
    };
    struct IdentitiesExhausted {
        bool operator==(const IdentitiesExhausted&) const = default;
    };
    struct Command {
        PerformanceError error = PerformanceError::InvalidTake;
        bool operator==(const Command&) const = default;
    };
    struct SampleRate {
        bool operator==(const SampleRate&) const = default;
    };
    struct Scene {
        std::string text;
        bool operator==(const Scene&) const = default;
    };
    struct Effects {
        fx_core::graph::EffectGraphError error;
        bool operator==(const Effects&) const = default;
    };
    struct Replacement {
        replacement::ReplacementError error;
        bool operator==(const Replacement&) const = default;
    };

    std::variant<Limits, IdentitiesExhausted, Command, SampleRate, Scene, Effects, Replacement>
        cause;

    uint8_t code() const noexcept;
    std::string message() const;
    bool operator==(const RecordingError&) const = default;
};

// A performance take: its limits, a process-wide identity and its sample rate.
struct PerformanceTake {
    uint64_t command_limit = 0; // 1..=1000000
    uint64_t byte_limit = 0;    // 1..=268435456
    uint64_t identity = 0;
    uint32_t sample_rate = 0;

    static std::expected<std::shared_ptr<const PerformanceTake>, RecordingError>
    create(uint32_t sample_rate, uint64_t command_limit, uint64_t byte_limit);
};

// One marker of a take: a structural change that took effect at `frame`.
struct TakeMarker {
    uint64_t take = 0;
    uint64_t payload = 0;
    uint64_t frame = 0;
    uint64_t take_sequence = 0;
    uint64_t recorder_sequence = 0;

    bool operator==(const TakeMarker&) const = default;
};

// The take's marker ring and its published counters.
struct TakeRing {
    TakeRing(uint64_t capacity, uint64_t identity);

    sync_core::channel::spsc::RingBlock<TakeMarker> ring;
    const uint64_t identity;
    std::atomic<uint64_t> markers_seen{0};
    std::atomic<uint64_t> markers_written{0};
    std::atomic<uint8_t> writer_closed{0};
    std::atomic<uint8_t> reader_attached{1};
};

// The shared block of one recording.
struct CommandRecording {
    CommandRecording(uint64_t capacity, uint32_t sample_rate, uint64_t start_frame);

    sync_core::channel::spsc::RingBlock<RecordedCommand> ring;
    std::atomic<uint64_t> start_frame;
    std::atomic<uint64_t> floor;
    std::atomic<uint64_t> commands_seen{0};
    std::atomic<uint64_t> records_written{0};
    // Set once: the attached take (the flag goes up after the pointer is in place).
    std::shared_ptr<const PerformanceTake> take;
    std::atomic<uint8_t> take_set{0};
    const uint32_t sample_rate;
    std::atomic<uint32_t> status{0};
    std::atomic<uint8_t> writer_closed{0};
    std::atomic<uint8_t> recording_enabled{1};

    void raise(uint32_t flags) noexcept { status.fetch_or(flags, std::memory_order_relaxed); }
};

// The engine's writer into a take's marker ring.
class TakeWriter {
public:
    TakeWriter(std::shared_ptr<TakeRing> ring, std::shared_ptr<const PerformanceTake> take) noexcept
        : ring_(std::move(ring)), take_(std::move(take)) {}
    TakeWriter(TakeWriter&&) noexcept = default;
    TakeWriter& operator=(TakeWriter&&) noexcept = default;
    ~TakeWriter();

    // Writes one marker; gives the status bits of what went wrong (0 = written).
    uint32_t push(uint64_t frame, uint64_t recorder_sequence, uint64_t take,
                  uint64_t payload) noexcept;

private:
    std::shared_ptr<TakeRing> ring_;
    std::shared_ptr<const PerformanceTake> take_;
    uint64_t sequence_ = 0;
    uint64_t written_ = 0;
};

// The application's end of a take: its markers.
class RecordingSession {
public:
    RecordingSession(std::shared_ptr<TakeRing> ring,
                     std::shared_ptr<const PerformanceTake> take) noexcept
        : ring_(std::move(ring)), take_(std::move(take)) {}

    std::optional<TakeMarker> pop() noexcept { return ring_->ring.pop(); }
    // The engine writes no more markers once the reader has gone.
    void release_reader() noexcept { ring_->reader_attached.store(0, std::memory_order_relaxed); }
    const TakeRing& ring() const noexcept { return *ring_; }
    const PerformanceTake& take() const noexcept { return *take_; }

private:
    std::shared_ptr<TakeRing> ring_;
    std::shared_ptr<const PerformanceTake> take_;
};

// The application's end of a recording: the recorded commands, the published counters and
// the status word.
class RecordingReader {
public:
    explicit RecordingReader(std::shared_ptr<CommandRecording> shared) noexcept
        : shared_(std::move(shared)) {}

    std::optional<RecordedCommand> pop() noexcept { return shared_->ring.pop(); }
    uint32_t status() const noexcept { return shared_->status.load(std::memory_order_relaxed); }
    // Recording stops for good: commands are still counted, but not recorded.
    void disable() noexcept { shared_->recording_enabled.store(0, std::memory_order_relaxed); }
    const CommandRecording& recording() const noexcept { return *shared_; }

private:
    std::shared_ptr<CommandRecording> shared_;
};

// The engine's end of a recording.
class CommandRecorder final : public engine::render::EventRecorder {
public:
    // Refuses a capacity above 16384 (Capacity) and then a rate outside 8000..=384000
    // (SampleRate). Capacity 0 gives 4096 slots, 1 and 2 give 2, others the next power of two.
    static std::expected<std::pair<CommandRecorder, RecordingReader>, PerformanceError>
    create(uint32_t sample_rate, uint64_t start_frame, uint64_t capacity);

    CommandRecorder(CommandRecorder&&) noexcept = default;
    CommandRecorder& operator=(CommandRecorder&&) noexcept = delete;
    // Marks the writer closed and the take's writer ended.
    ~CommandRecorder() override;

    // Records one applied command at absolute frame `frame`; false when it was not written.
    bool record_command(uint64_t frame, const EngineCommand& command) noexcept;
    // A timed command (at base + offset) or a marker of a structural change.
    void record_event(uint64_t base_frame,
                      const engine::render::RecordEvent& record) noexcept override;

    // Attaches a take to a fresh recorder (no command seen, floor unmoved, status 0) once.
    std::expected<RecordingSession, PerformanceError>
    attach_take(std::shared_ptr<const PerformanceTake> take, uint64_t marker_capacity);

    // Cleared at the end of every block.
    void clear_marker_flag() noexcept { marker_flag_ = 0; }
    // After a rendered block that began at `start` and completed `completed` frames: clears
    // the marker flag and moves the floor to the block's end, so that nothing recorded later
    // can be dated inside it. A block that did not begin at the floor, a record after the
    // end, an end that would lower the floor, or an overflowing end raise flag 8.
    void finish_block(uint64_t start, uint64_t completed) noexcept;
    // After a refused block at frame `current`: flag 64, the marker flag cleared and the
    // floor moved to `current` (flag 8 when the last record lies after it or the floor was
    // elsewhere).
    void refuse_block(uint64_t current) noexcept;
    void raise(uint32_t flags) noexcept { shared_->raise(flags); }
    uint64_t floor() const noexcept { return floor_; }
    uint64_t last() const noexcept { return last_; }
    uint64_t sequence() const noexcept { return sequence_; }
    CommandRecording& shared() noexcept { return *shared_; }

private:
    explicit CommandRecorder(std::shared_ptr<CommandRecording> shared,
                             uint64_t start_frame) noexcept
        : shared_(std::move(shared)), floor_(start_frame), last_(start_frame) {}

    std::shared_ptr<CommandRecording> shared_;
    uint64_t sequence_ = 0;
    uint64_t written_ = 0;
    uint64_t floor_ = 0;
    uint64_t last_ = 0;
    std::optional<TakeWriter> take_writer_;
    uint8_t marker_flag_ = 0;
};

struct PerformanceLimits {
    uint64_t command_limit = 0;
    uint64_t byte_limit = 0;
    uint64_t marker_capacity = 0;
};

// Checks the limits, creates a take and attaches it to the recorder (which must exist).
std::expected<std::pair<std::shared_ptr<const PerformanceTake>, RecordingSession>, RecordingError>
enable_performance_recording(CommandRecorder* recorder, uint32_t sample_rate,
                             const PerformanceLimits& limits);

} // namespace synth_core::output::recording
