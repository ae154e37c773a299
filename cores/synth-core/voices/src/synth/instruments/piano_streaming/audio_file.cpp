/*
 * Decodes an audio file through libsndfile into interleaved floats, one packet at a time. Each
 * AudioFile owns a descriptor and a decoder handle together; moving hands over both, and closing
 * releases the handle first. Reads run forward from the current position, and skip_to moves it
 * only where a seek is exact.
 */
#include "audio_file.hpp"

#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"

#include <sndfile.h>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace synth_core::instruments::piano_streaming {

namespace {

// Codings whose frames stand alone: a seek lands on the very values a read from the start
// would have given.
bool exact_seek_coding(int format) noexcept {
    // The mask drops the container type, so the same coding is accepted whichever container holds
    // it.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return true;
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
    // From here no guard owns the descriptor: each way out must close it or pass it to an
    // AudioFile.
    const int descriptor = opened->fd.release();
    SF_INFO info{};
    // The descriptor stays ours: libsndfile neither closes it on a failed probe nor later.
    SNDFILE* file = sf_open_fd(descriptor, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        // With no handle, libsndfile reports the error of the last failed open. The text is copied
        // before anything else runs.
        std::string text = sf_strerror(nullptr);
        ::close(descriptor);
        return std::unexpected(OpenError{OpenError::Kind::Probe, std::move(text)});
    }
    // Clamped before narrowing: 70000 channels would otherwise wrap to 4464.
    const auto channels = static_cast<uint16_t>(info.channels < 0       ? 0
                                                : info.channels > 65535 ? 65535
                                                                        : info.channels);
    return AudioFile(descriptor, file,
                     static_cast<uint32_t>(info.samplerate < 0 ? 0 : info.samplerate), channels,
                     static_cast<uint64_t>(info.frames < 0 ? 0 : info.frames),
                     info.seekable != 0 && exact_seek_coding(info.format));
}

AudioFile::AudioFile(int descriptor, sf_private_tag* file, uint32_t rate, uint16_t channels,
                     uint64_t frames, bool exact_seek) noexcept
    : descriptor_(descriptor), file_(file), rate_(rate), channels_(channels), frames_(frames),
      exact_seek_(exact_seek) {}

// The source is left with -1 and null, so its destructor releases nothing.
AudioFile::AudioFile(AudioFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), file_(std::exchange(other.file_, nullptr)),
      rate_(other.rate_), channels_(other.channels_), frames_(other.frames_),
      exact_seek_(other.exact_seek_) {}

AudioFile& AudioFile::operator=(AudioFile&& other) noexcept {
    // Without this test, self-assignment would close the very handles it is about to take.
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        file_ = std::exchange(other.file_, nullptr);
        rate_ = other.rate_;
        channels_ = other.channels_;
        frames_ = other.frames_;
        exact_seek_ = other.exact_seek_;
    }
    return *this;
}

AudioFile::~AudioFile() {
    close();
}

void AudioFile::close() noexcept {
    // The decoder goes first, while its descriptor is still open. Resetting both fields makes a
    // second call do nothing.
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

bool AudioFile::skip_to(uint64_t frame) noexcept {
    // A refusal here leaves the read position where it was.
    if (!exact_seek_ || frame >= frames_) {
        return false;
    }
    // sf_seek returns -1 on failure, which can never equal the requested frame.
    return sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) ==
           static_cast<sf_count_t>(frame);
}

std::expected<uint64_t, AudioFile::ReadError> AudioFile::read_packet(std::span<float> interleaved) {
    // Counts whole frames only: 4097 floats hold 2048 stereo frames. Zero channels give no room
    // instead of a division by zero.
    const uint64_t room = channels_ == 0 ? 0 : interleaved.size() / channels_;
    const auto wanted = static_cast<sf_count_t>(room < PACKET_FRAMES ? room : PACKET_FRAMES);
    const sf_count_t frames = sf_readf_float(file_, interleaved.data(), wanted);
    // Checked before the count is used, since a short read alone does not tell the end of the file
    // from a failure.
    const int error = sf_error(file_);
    if (error != SF_ERR_NO_ERROR) {
        return std::unexpected(
            ReadError{error == SF_ERR_SYSTEM ? ReadError::Kind::Io : ReadError::Kind::Decode,
                      sf_strerror(file_)});
    }
    // Zero means the end of the file, or a buffer without room for one frame.
    return frames < 0 ? 0 : static_cast<uint64_t>(frames);
}

} // namespace synth_core::instruments::piano_streaming
