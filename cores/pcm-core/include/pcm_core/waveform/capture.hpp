#pragma once

#include "sync_core/channel/spsc/ring.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

// The output scope: the audio callback copies the rendered output in fixed chunks of 256
// stereo frames into a two-slot ring for a display on another thread. The writer never
// waits: a chunk that finds the ring full or its lock busy is dropped and counted.
namespace pcm_core::waveform {

inline constexpr uint64_t WAVEFORM_CHUNK_FRAMES = 256;
inline constexpr uint32_t WAVEFORM_FORMAT = 1;
inline constexpr uint32_t SCOPE_MIN_SAMPLE_RATE = 8000;
inline constexpr uint32_t SCOPE_MAX_SAMPLE_RATE = 384000;

struct WaveformChunk {
    std::array<float, WAVEFORM_CHUNK_FRAMES> left{};
    std::array<float, WAVEFORM_CHUNK_FRAMES> right{};
    uint64_t run = 0;          // 1 for the first sample rate, +1 at every change
    uint64_t chunk_number = 0; // 1 for the writer's first completed chunk, across runs
    uint64_t first_frame = 0;  // counted from the start of its run
    uint32_t sample_rate = 0;
    uint32_t format = WAVEFORM_FORMAT;

    bool operator==(const WaveformChunk&) const = default;
};

struct OutputScopeError {
    enum class Code : uint8_t {
        UnsupportedSampleRate = 0,
        UnequalBlockLengths = 1,
    };

    Code code = Code::UnsupportedSampleRate;

    std::string_view message() const noexcept;
    bool operator==(const OutputScopeError&) const = default;
};

// The block shared by the writer and the reader: the two-slot ring and the scope fields.
struct WaveformShared {
    WaveformShared() : ring(2) {}

    sync_core::channel::spsc::RingBlock<WaveformChunk> ring;
    std::atomic<uint64_t> current_run{1};
    std::atomic<uint64_t> dropped_chunks{0}; // saturating
    std::atomic<uint8_t> active{1};
};

// The display's end: takes chunks in order.
class WaveformReader {
public:
    WaveformReader() = default;
    explicit WaveformReader(std::shared_ptr<WaveformShared> shared) noexcept
        : shared(std::move(shared)) {}

    std::optional<WaveformChunk> pop() noexcept;
    uint64_t current_run() const noexcept;
    uint64_t dropped_chunks() const noexcept;
    bool active() const noexcept;

private:
    WaveformShared& live() const noexcept;

    std::shared_ptr<WaveformShared> shared;
};

// The audio callback's end. Dropping it closes the scope.
class WaveformWriter {
public:
    // Nothing when the rate is outside 8000..=384000 Hz.
    static std::optional<std::pair<WaveformWriter, WaveformReader>>
    create(uint32_t sample_rate) noexcept;

    WaveformWriter(WaveformWriter&&) noexcept;
    WaveformWriter& operator=(WaveformWriter&&) noexcept;
    WaveformWriter(const WaveformWriter&) = delete;
    WaveformWriter& operator=(const WaveformWriter&) = delete;
    ~WaveformWriter();

    // Appends one rendered block. A change of sample rate drops the partial chunk and
    // starts a new run.
    std::expected<void, OutputScopeError> capture(std::span<const float> left,
                                                  std::span<const float> right,
                                                  uint32_t sample_rate) noexcept;

    // Clears the shared active flag; the writer captures nothing afterwards.
    void close() noexcept;

private:
    WaveformWriter(std::shared_ptr<WaveformShared> shared, uint32_t sample_rate) noexcept;

    std::shared_ptr<WaveformShared> shared;
    std::unique_ptr<WaveformChunk> chunk; // the chunk being filled
    uint64_t frames_in_chunk = 0;
    uint64_t frames_in_run = 0;
    uint64_t chunks_completed = 0;
    uint64_t run = 1;
    uint32_t sample_rate = 0;
};

} // namespace pcm_core::waveform
