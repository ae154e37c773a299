/*
 * Collects stereo output into fixed-size chunks and passes them through a ring to a reader. The
 * writer fills one private chunk across calls and pushes it when full; a push that fails costs
 * that chunk and raises a counter rather than waiting. A change of sample rate starts a new run,
 * so a chunk never mixes rates. Closing, destroying or overwriting the writer clears the active
 * flag that the reader polls.
 */
#include "pcm_core/waveform/capture.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <limits>

namespace pcm_core::waveform {

namespace {

bool supported_rate(uint32_t rate) noexcept {
    return rate >= SCOPE_MIN_SAMPLE_RATE && rate <= SCOPE_MAX_SAMPLE_RATE;
}

} // namespace

std::string_view OutputScopeError::message() const noexcept {
    switch (code) {
    case Code::UnsupportedSampleRate:
        return "output scope requires an 8..=384 kHz sample rate";
    case Code::UnequalBlockLengths:
        return "output scope requires equal stereo block lengths";
    }
    return "output scope error";
}

// Reader calls go through here, so using a reader without shared state, such as a moved-from one,
// trips the check before the pointer is dereferenced.
WaveformShared& WaveformReader::live() const noexcept {
    base_core::check(shared != nullptr, "live scope end");
    return *shared;
}

std::optional<WaveformChunk> WaveformReader::pop() noexcept {
    return live().ring.pop();
}

uint64_t WaveformReader::current_run() const noexcept {
    return live().current_run.load(std::memory_order_relaxed);
}

uint64_t WaveformReader::dropped_chunks() const noexcept {
    return live().dropped_chunks.load(std::memory_order_relaxed);
}

bool WaveformReader::active() const noexcept {
    return live().active.load(std::memory_order_relaxed) != 0;
}

std::optional<std::pair<WaveformWriter, WaveformReader>>
WaveformWriter::create(uint32_t sample_rate) noexcept {
    if (!supported_rate(sample_rate)) {
        return std::nullopt;
    }
    auto shared = std::make_shared<WaveformShared>();
    // The reader must copy the pointer before the next line moves it into the writer.
    WaveformReader reader(shared);
    return std::pair{WaveformWriter(std::move(shared), sample_rate), std::move(reader)};
}

WaveformWriter::WaveformWriter(std::shared_ptr<WaveformShared> shared,
                               uint32_t sample_rate) noexcept
    : shared(std::move(shared)), chunk(std::make_unique<WaveformChunk>()),
      sample_rate(sample_rate) {}

WaveformWriter::WaveformWriter(WaveformWriter&&) noexcept = default;

WaveformWriter& WaveformWriter::operator=(WaveformWriter&& other) noexcept {
    if (this != &other) {
        // Closing first tells the reader of the old stream that it has ended. The source is left
        // with a null pointer, so its destructor does not mark the stream it gave away as
        // inactive.
        close();
        shared = std::move(other.shared);
        chunk = std::move(other.chunk);
        frames_in_chunk = other.frames_in_chunk;
        frames_in_run = other.frames_in_run;
        chunks_completed = other.chunks_completed;
        run = other.run;
        sample_rate = other.sample_rate;
    }
    return *this;
}

WaveformWriter::~WaveformWriter() {
    close();
}

void WaveformWriter::close() noexcept {
    if (shared != nullptr) {
        shared->active.store(0, std::memory_order_relaxed);
        shared.reset();
    }
}

std::expected<void, OutputScopeError> WaveformWriter::capture(std::span<const float> left,
                                                              std::span<const float> right,
                                                              uint32_t rate) noexcept {
    // Arguments are checked before the closed test, so even a closed writer reports bad input.
    if (left.size() != right.size()) {
        return std::unexpected(OutputScopeError{OutputScopeError::Code::UnequalBlockLengths});
    }
    if (!supported_rate(rate)) {
        return std::unexpected(OutputScopeError{OutputScopeError::Code::UnsupportedSampleRate});
    }
    if (shared == nullptr) {
        return {}; // closed: nothing is captured any more
    }
    // The partly filled chunk is discarded and frame counting restarts at zero, because its
    // samples belong to the old rate.
    if (rate != sample_rate) {
        frames_in_chunk = 0;
        frames_in_run = 0;
        // Run numbers are not reused: at the maximum the stream is marked inactive instead of
        // wrapping to zero.
        if (run == std::numeric_limits<uint64_t>::max()) {
            shared->active.store(0, std::memory_order_relaxed);
        } else {
            ++run;
            shared->current_run.store(run, std::memory_order_relaxed);
        }
        sample_rate = rate;
    }
    WaveformChunk& filling = *chunk;
    for (size_t i = 0; i < left.size(); ++i) {
        // The header is stamped with the first sample, so first_frame is the position of that
        // sample in the run even when the chunk completes in a later call.
        if (frames_in_chunk == 0) {
            filling.first_frame = frames_in_run;
            filling.run = run;
            filling.sample_rate = sample_rate;
            filling.format = WAVEFORM_FORMAT;
        }
        filling.left[frames_in_chunk] = left[i];
        filling.right[frames_in_chunk] = right[i];
        ++frames_in_chunk;
        if (frames_in_chunk == WAVEFORM_CHUNK_FRAMES) {
            // Numbered before the push, so a dropped chunk uses up its number: if chunk 3 is
            // dropped, the reader sees 2 and then 4.
            chunks_completed = base_core::saturating_add(chunks_completed, uint64_t{1});
            filling.chunk_number = chunks_completed;
            if (!shared->ring.push(filling)) {
                // The separate load and store allow saturation, and are correct only while a
                // single writer updates this counter.
                const uint64_t dropped = shared->dropped_chunks.load(std::memory_order_relaxed);
                shared->dropped_chunks.store(base_core::saturating_add(dropped, uint64_t{1}),
                                             std::memory_order_relaxed);
            }
            frames_in_chunk = 0;
        }
        // Counts dropped frames too, so first_frame in later chunks still gives the true position
        // in the run.
        frames_in_run = base_core::saturating_add(frames_in_run, uint64_t{1});
    }
    return {};
}

} // namespace pcm_core::waveform
