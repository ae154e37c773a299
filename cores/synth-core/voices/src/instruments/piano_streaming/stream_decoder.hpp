#pragma once

#include "audio_file.hpp"

#include "synth_core/voices/instruments/piano_bank/bank_records.hpp"
#include "synth_core/voices/instruments/piano_bank/streamed_bank.hpp"
#include "synth_core/voices/instruments/piano_streaming/worker.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

// The open stream of one voice slot: a sample file read from its resident prefix's end, or
// from a tail frame further on (from its start, the frames before passed over, where the file
// cannot seek exactly), nothing delivered past the bank's declared total.
namespace synth_core::instruments::piano_streaming {

using piano::StereoFrame;

// Whether the calling thread is a piano stream worker (set while its loop runs).
bool on_stream_worker_thread() noexcept;

class PianoStreamDecoder {
public:
    // A decoder's packet buffers, handed from a closed stream to the next one opened so that
    // the worker does not allocate (and fault in) fresh ones for every note.
    struct Buffers {
        std::vector<float> samples;
        std::vector<int16_t> pcm;
    };

    // Opens the asset's file and checks its rate and channels against the asset, reading
    // from tail frame `from` (0: the prefix's end); the buffer given is reused.
    static std::expected<PianoStreamDecoder, PianoStreamFailure>
    open(const piano::PianoAsset& asset, Buffers buffers = {}, uint64_t from = 0);

    // The packet buffer, for the next stream; the decoder is left without it.
    Buffers take_buffers() noexcept;

    // Starts the stream again from tail frame `from` (0: the prefix's end), for another note
    // of the same asset, without opening the file again. False when the file cannot be moved
    // there exactly or a read of this stream failed: the decoder is then dropped and the file
    // opened anew.
    bool restart(uint64_t from = 0);
    bool restartable() const noexcept { return !failed_ && file_.seeks_exactly(); }
    // Whether the file stores 16-bit PCM, each frame delivered being its samples x 2^-15.
    bool pcm16() const noexcept { return file_.pcm16(); }

    // Writes up to `wanted` frames (1..=256) into `out`; 0 once the stream has ended. A
    // failure discards what this call had gathered.
    std::expected<uint64_t, PianoStreamFailure>
    read_frames(std::span<StereoFrame> out, uint64_t wanted, piano::PianoStreamCounters& counters);

private:
    explicit PianoStreamDecoder(AudioFile file) noexcept : file_(std::move(file)) {}

    AudioFile file_;
    uint64_t total_frames_ = 0;
    uint32_t sample_rate_ = 0;
    uint16_t channels_ = 0;
    uint64_t prefix_frames_ = 0;
    uint64_t skip_frames_ = 0; // the frames before the first one delivered
    uint64_t position_ = 0;    // the file's frame the next packet starts at
    // One packet, interleaved: 16-bit PCM as the file stores it, other formats as floats.
    std::vector<float> samples_;
    std::vector<int16_t> pcm_;
    // The packet's frames not yet delivered: [cursor_, end_), past the prefix and within
    // the sample.
    uint64_t cursor_ = 0;
    uint64_t end_ = 0;
    bool ended_ = false;
    bool failed_ = false; // a read failed: the file is in no known state
};

} // namespace synth_core::instruments::piano_streaming
