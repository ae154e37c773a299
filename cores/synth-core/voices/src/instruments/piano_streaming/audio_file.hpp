#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

struct sf_private_tag;

// The audio file decoder under the piano's sample streaming: a file opened for reading,
// probed by libsndfile through a 16384-byte read-ahead buffer, read in packets of up to 4096
// interleaved frames, from its start or from a frame it was moved to. Reading and decoding
// are one step here: a failed read is told apart from a failed decode by the buffer, which
// keeps the system's error.
namespace synth_core::instruments::piano_streaming {

class AudioFile {
public:
    static constexpr uint64_t PACKET_FRAMES = 4096;

    struct OpenError {
        enum class Kind : uint8_t { Io, Probe };
        Kind kind = Kind::Io;
        std::string text; // the system's or libsndfile's text
    };

    struct ReadError {
        enum class Kind : uint8_t { Io, Decode };
        Kind kind = Kind::Decode;
        std::string text;
    };

    // open(2) first (a failure is Io), then libsndfile's probe (a failure is Probe).
    static std::expected<AudioFile, OpenError> open(const std::string& path);

    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;
    ~AudioFile();

    uint32_t sample_rate() const noexcept { return rate_; }
    uint16_t channels() const noexcept { return channels_; }

    // Whether `seek_frame` can move this file's reading: where its samples are stored whole
    // (PCM, floating point, FLAC), the frames read from any frame on are the frames read
    // through to it; lossy formats decode differently after a seek, and are read through.
    bool seeks_exactly() const noexcept { return exact_seek_; }

    // Moves the reading to `frame`, within the frames the file's header declares; false when
    // the file cannot seek exactly, declares fewer frames, or the seek failed (the file is
    // then in no known state: a caller opens it again).
    bool seek_frame(uint64_t frame);

    // Whether the file stores 16-bit PCM: read as `int16_t`, its samples are the stored ones,
    // and each read as `float` is that value x 2^-15.
    bool pcm16() const noexcept { return pcm16_; }

    // Reads the next packet into `interleaved`, which holds PACKET_FRAMES x channels samples;
    // returns its frames, 0 at the end of the file. Samples read as `float` are scaled into
    // -1..1; as `int16_t`, they are 16-bit PCM (other formats converted by libsndfile).
    std::expected<uint64_t, ReadError> read_packet(std::span<float> interleaved);
    std::expected<uint64_t, ReadError> read_packet(std::span<int16_t> interleaved);

    // The open file and its read-ahead buffer, as libsndfile reads them.
    struct Source;

private:
    AudioFile(std::unique_ptr<Source> source, sf_private_tag* file, uint32_t rate,
              uint16_t channels, uint64_t frames, bool exact_seek, bool pcm16) noexcept;
    void close() noexcept;
    // The frames a packet read asks for, for a buffer of `samples`.
    uint64_t packet_room(std::size_t samples) const noexcept;
    // The outcome of a packet read that gave `frames`.
    std::expected<uint64_t, ReadError> packet_read(int64_t frames) const;

    std::unique_ptr<Source> source_;
    sf_private_tag* file_ = nullptr;
    uint32_t rate_ = 0;
    uint16_t channels_ = 0;
    uint64_t frames_ = 0; // as the header declares them
    bool exact_seek_ = false;
    bool pcm16_ = false;
};

} // namespace synth_core::instruments::piano_streaming
