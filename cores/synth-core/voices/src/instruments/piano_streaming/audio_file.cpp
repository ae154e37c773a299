/*
 * Decodes audio files through libsndfile while doing the file reads itself, through a set of
 * callbacks over one descriptor. A read request passes from read_packet into libsndfile, back
 * through the callbacks into the read-ahead buffer, and from there to pread. A system error on
 * that path is kept beside the buffer, because the callback can only return a short count;
 * packet_read looks there before it asks libsndfile for its own error. The decoder handle holds a
 * raw pointer to this source, so the source lives on the heap and is released after the handle.
 */
#include "audio_file.hpp"

#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace synth_core::instruments::piano_streaming {

// Keeps its own read position and uses pread, so the descriptor's file offset plays no part.
// libsndfile receives the address of this object as user data; moving an AudioFile moves only the
// owning pointer and leaves that address valid.
struct AudioFile::Source {
    static constexpr std::size_t READ_AHEAD = 16384;

    base_core::input_file::InputFd descriptor;
    uint64_t size = 0; // at the time of opening
    uint64_t position = 0;
    // Bytes [buffer_start, buffer_start + buffer_length) of the file.
    std::unique_ptr<std::byte[]> buffer;
    uint64_t buffer_start = 0;
    std::size_t buffer_length = 0;
    // Nothing here clears it: after one failed read, each later packet read and seek on this file
    // fails too. Opening the file again is the way to recover.
    int read_error = 0; // the errno of a failed read, kept until the packet read reports it

    explicit Source(base_core::input_file::OpenedInput opened)
        : descriptor(std::move(opened.fd)), size(opened.size),
          buffer(std::make_unique<std::byte[]>(READ_AHEAD)) {}

    // pread from `offset` until `count` bytes, the end of the file or an error.
    std::size_t read_at(std::byte* out, std::size_t count, uint64_t offset) noexcept {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(descriptor.get(), out + done, count - done,
                                      static_cast<off_t>(offset + done));
            // pread may return fewer bytes than asked, so the loop goes on from where it stopped;
            // an interrupted call is simply repeated.
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                // Bytes read before the failure still count in the result; the error is reported
                // later, by packet_read or seek_frame.
                read_error = errno;
                break;
            }
        }
        return done;
    }

    // Copies what the buffer holds at the current position, then refills it there and goes on.
    // With 400 buffered bytes left, a read of 1000 copies 400, refills and copies 600. A short
    // result means the end of the file or a failed read.
    std::size_t read(std::byte* out, std::size_t count) noexcept {
        std::size_t done = 0;
        while (done < count) {
            if (position >= buffer_start && position < buffer_start + buffer_length) {
                const auto at = static_cast<std::size_t>(position - buffer_start);
                const std::size_t n = std::min(buffer_length - at, count - done);
                std::memcpy(out + done, buffer.get() + at, n);
                done += n;
                position += n;
                continue;
            }
            // The buffer keeps its old range, which stays correct for a later seek back. Leaving
            // the loop is right even after a short count, since read_at has already gone on to the
            // end or an error.
            if (count - done >= READ_AHEAD) { // a large read goes straight to the caller
                const std::size_t n = read_at(out + done, count - done, position);
                done += n;
                position += n;
                break;
            }
            buffer_start = position;
            buffer_length = read_at(buffer.get(), READ_AHEAD, position);
            // An empty buffer can serve no position, so without this exit the loop would refill
            // forever at the end of the file.
            if (buffer_length == 0) {
                break;
            }
        }
        return done;
    }

    static Source& of(void* user) noexcept { return *static_cast<Source*>(user); }
};

namespace {

sf_count_t source_length(void* user) {
    return static_cast<sf_count_t>(AudioFile::Source::of(user).size);
}

// Only moves the position. The buffer stays, so a seek within its range costs no new read. A
// position past the end is accepted, and reading there gives 0 bytes.
sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
    AudioFile::Source& source = AudioFile::Source::of(user);
    const auto base = static_cast<sf_count_t>(whence == SEEK_CUR   ? source.position
                                              : whence == SEEK_END ? source.size
                                                                   : 0);
    // Refuses a target before the start. Written without adding first, so that a negative sum
    // never reaches the unsigned position.
    if (offset < -base) {
        return -1;
    }
    source.position = static_cast<uint64_t>(base + offset);
    return static_cast<sf_count_t>(source.position);
}

sf_count_t source_read(void* out, sf_count_t count, void* user) {
    // A negative count would turn into a huge unsigned size in the cast below.
    if (count <= 0) {
        return 0;
    }
    return static_cast<sf_count_t>(AudioFile::Source::of(user).read(
        static_cast<std::byte*>(out), static_cast<std::size_t>(count)));
}

// Fills the write slot of the callback table; files are opened with SFM_READ only.
sf_count_t source_write(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t source_tell(void* user) {
    return static_cast<sf_count_t>(AudioFile::Source::of(user).position);
}

SF_VIRTUAL_IO SOURCE_IO{source_length, source_seek, source_read, source_write, source_tell};

// Formats whose samples are stored whole, so that reading from any frame gives the frames
// that reading through to it gives: PCM of every width, floating point and the companded
// PCM of a-law and mu-law, in any container, FLAC among them.
bool stores_samples_whole(const SF_INFO& info) noexcept {
    // The subtype decides, not the container: libsndfile reports FLAC with a PCM subtype, so it
    // matches here, while Vorbis or ADPCM falls to the default.
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return info.seekable != 0;
    default:
        return false;
    }
}

} // namespace

std::expected<AudioFile, AudioFile::OpenError> AudioFile::open(const std::string& path) {
    // Opened without waiting, and only as a regular file within a sample's size limit.
    auto opened =
        base_core::input_file::open_input(path, base_core::input_limits::BANK_SAMPLE_BYTES);
    if (!opened) {
        return std::unexpected(OpenError{OpenError::Kind::Io, opened.error().message()});
    }
    auto source = std::make_unique<Source>(std::move(*opened));
    SF_INFO info{};
    SNDFILE* file = nullptr;
    {
        // A failed open leaves its text in libsndfile's one global error: threads that open
        // files side by side take turns, so that each reads its own.
        static std::mutex probe_mutex;
        const std::lock_guard lock(probe_mutex);
        file = sf_open_virtual(&SOURCE_IO, SFM_READ, &info, source.get());
        // The text is copied into the returned error before the lock is released, so another
        // thread's failed open cannot replace it.
        if (file == nullptr) {
            return std::unexpected(OpenError{OpenError::Kind::Probe, sf_strerror(nullptr)});
        }
    }
    // Limits the count before narrowing it: 65537 channels would otherwise wrap to 1.
    const auto channels = static_cast<uint16_t>(info.channels < 0       ? 0
                                                : info.channels > 65535 ? 65535
                                                                        : info.channels);
    return AudioFile(
        std::move(source), file, static_cast<uint32_t>(info.samplerate < 0 ? 0 : info.samplerate),
        channels, info.frames < 0 ? 0 : static_cast<uint64_t>(info.frames),
        stores_samples_whole(info), (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16);
}

AudioFile::AudioFile(std::unique_ptr<Source> source, sf_private_tag* file, uint32_t rate,
                     uint16_t channels, uint64_t frames, bool exact_seek, bool pcm16) noexcept
    : source_(std::move(source)), file_(file), rate_(rate), channels_(channels), frames_(frames),
      exact_seek_(exact_seek), pcm16_(pcm16) {}

// Taking the handle and leaving null means that only one object closes it. The moved-from object
// may be destroyed, assigned to or asked to seek, which it refuses; it must not be read from, as
// its source is gone.
AudioFile::AudioFile(AudioFile&& other) noexcept
    : source_(std::move(other.source_)), file_(std::exchange(other.file_, nullptr)),
      rate_(other.rate_), channels_(other.channels_), frames_(other.frames_),
      exact_seek_(other.exact_seek_), pcm16_(other.pcm16_) {}

AudioFile& AudioFile::operator=(AudioFile&& other) noexcept {
    // Without this test, self-assignment would close the very file it is about to take over.
    if (this != &other) {
        close();
        source_ = std::move(other.source_);
        file_ = std::exchange(other.file_, nullptr);
        rate_ = other.rate_;
        channels_ = other.channels_;
        frames_ = other.frames_;
        exact_seek_ = other.exact_seek_;
        pcm16_ = other.pcm16_;
    }
    return *this;
}

AudioFile::~AudioFile() {
    close();
}

// The handle goes first, since libsndfile may still call back into the source while closing. A
// second call does nothing.
void AudioFile::close() noexcept {
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    source_.reset(); // closes the descriptor
}

// A frame equal to the declared count is allowed and puts the reading at the end. A refusal by the
// first test leaves the position as it was; a failure after it does not promise that.
bool AudioFile::seek_frame(uint64_t frame) {
    if (!exact_seek_ || frame > frames_ || file_ == nullptr) {
        return false;
    }
    const auto to = static_cast<sf_count_t>(frame);
    return sf_seek(file_, to, SEEK_SET) == to && source_->read_error == 0 &&
           sf_error(file_) == SF_ERR_NO_ERROR;
}

// Whole frames only, at most 4096: 10000 stereo samples have room for 5000 frames and give 4096,
// while 3 samples give 1. Zero channels gives 0 instead of a division by zero.
uint64_t AudioFile::packet_room(std::size_t samples) const noexcept {
    const uint64_t room = channels_ == 0 ? 0 : samples / channels_;
    return room < PACKET_FRAMES ? room : PACKET_FRAMES;
}

// Must follow the libsndfile read whose count it receives, as it inspects the state that read left
// behind. An error wins over the count, so frames decoded before a failure in the same packet are
// not reported.
std::expected<uint64_t, AudioFile::ReadError> AudioFile::packet_read(int64_t frames) const {
    if (source_->read_error != 0) {
        // libsndfile sees a failed read as the file's end: the source kept the failure.
        return std::unexpected(
            ReadError{ReadError::Kind::Io,
                      std::error_code(source_->read_error, std::system_category()).message()});
    }
    const int error = sf_error(file_);
    if (error != SF_ERR_NO_ERROR) {
        return std::unexpected(
            ReadError{error == SF_ERR_SYSTEM ? ReadError::Kind::Io : ReadError::Kind::Decode,
                      sf_strerror(file_)});
    }
    return frames < 0 ? 0 : static_cast<uint64_t>(frames);
}

std::expected<uint64_t, AudioFile::ReadError> AudioFile::read_packet(std::span<float> interleaved) {
    const auto wanted = static_cast<sf_count_t>(packet_room(interleaved.size()));
    return packet_read(sf_readf_float(file_, interleaved.data(), wanted));
}

std::expected<uint64_t, AudioFile::ReadError>
AudioFile::read_packet(std::span<int16_t> interleaved) {
    const auto wanted = static_cast<sf_count_t>(packet_room(interleaved.size()));
    return packet_read(sf_readf_short(file_, interleaved.data(), wanted));
}

} // namespace synth_core::instruments::piano_streaming
