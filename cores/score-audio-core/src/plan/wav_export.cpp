/*
 * Writes rendered float audio to disk as a 16-bit PCM WAV file. export_wav turns away audio
 * without one whole frame, calls write_wav_pcm16 and translates its error into a RenderError.
 * write_wav_pcm16 makes all its format checks before it opens the path, because opening truncates
 * whatever is there. The header goes out first with its final sizes, then the samples in converted
 * chunks, and an explicit close reports the last error.
 */
#include "score_audio_core/plan/wav_export.hpp"

#include "pcm_core/layout/conversion.hpp"

#include "base_core/lane_math.hpp"
#include "base_core/overloaded.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace score_audio_core::plan {

namespace {

// Counted in samples, not frames or bytes: a full chunk is 65536 bytes of PCM. Being even, it
// never splits a stereo frame between two writes.
constexpr std::size_t CHUNK_SAMPLES = 32768;

// Stores the low byte first by shifting, so the result doesn't depend on the host's byte order:
// 0x1234 becomes 34 12.
void put_u16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Must run straight after the failed call, before anything else can overwrite errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// A file opened for writing, closed when it goes out of scope.
class OutputFile {
public:
    // Takes ownership of the descriptor; copying is deleted so that two objects never close the
    // same one.
    explicit OutputFile(int fd) : fd_(fd) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Covers the early returns after a failed write. The result of this close is dropped, so the
    // success path has to call close() itself.
    ~OutputFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // Returns only when all the bytes are written or an error occurs. The system may accept fewer
    // bytes than offered, so the span shrinks by what was taken and the rest is offered again.
    std::expected<void, WavError> write(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                // A signal interrupted the call before anything was written, so the same span is
                // retried.
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected(WavError{WavError::Io{last_error()}});
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    std::expected<void, WavError> close() {
        // The descriptor is given up before the call, even if closing fails; otherwise the
        // destructor would close the same number a second time.
        const int fd = std::exchange(fd_, -1);
        // Some file systems report a delayed write error only here, so success isn't known until
        // this returns 0.
        if (::close(fd) != 0) {
            return std::unexpected(WavError{WavError::Io{last_error()}});
        }
        return {};
    }

private:
    int fd_;
};

} // namespace

// Each alternative of the cause has its own lambda; a new alternative without one fails to
// compile. A Limit reads like "audio data bytes exceeds its limit (12 > 10)".
std::string WavError::message() const {
    return std::visit(
        base_core::Overloaded{
            [](const Io& io) { return "io error: " + io.error.message(); },
            [](const Decode& e) { return "decode failed: " + e.text; },
            [](const Encode& e) { return "encode failed: " + e.text; },
            [](const UnsupportedChannelLayout& e) {
                return "unsupported channel layout: " + e.text;
            },
            [](const InvalidInput& e) { return "invalid input: " + e.text; },
            [](const Limit& e) {
                return "audio " + e.what + " exceeds its limit (" + std::to_string(e.value) +
                       " > " + std::to_string(e.limit) + ")";
            },
            [](const AllocationFailed& e) {
                return "audio allocation failed for " + e.what + " (" +
                       std::to_string(e.requested_bytes) + " bytes requested)";
            },
            [](const BackendUnavailable& e) { return "backend unavailable: " + e.text; },
        },
        cause);
}

namespace {

// Kept inline so the writer's conversion loop has no call in it.
[[gnu::always_inline]] inline int16_t pcm16_of(float x) noexcept {
    // std::clamp passes a NaN through, and converting NaN to an integer is undefined, so it is
    // caught first.
    if (std::isnan(x)) {
        return 0;
    }
    // The inner clamp bounds the product to -32767..32767, so -32768 is never produced: -1.0 gives
    // -32767, 2.0 gives 32767 and 0.5 gives 16383.5, cut to 16383.
    const float scaled = std::clamp(std::clamp(x, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(scaled); // truncates toward zero
}

using base_core::lane_math::clamp4;
using base_core::lane_math::F4;
using base_core::lane_math::I4;
using ShortLanes = int16_t __attribute__((vector_size(8)));

// The samples as 16-bit little-endian PCM, each pcm16_of's value: four at a time, each lane
// taking pcm16_of's steps (a NaN lane gives 0, the clamps pass the others through as
// std::clamp does, the conversion truncates toward zero), then the rest one by one.
void pcm16_le_of(std::span<const float> in, uint8_t* out) noexcept {
    const std::size_t n = in.size();
    std::size_t i = 0;
    // The lanes are copied out in host byte order, which is the file's order only on a
    // little-endian host. Elsewhere the loop below converts every sample.
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= n; i += 4) {
            const F4 x = base_core::lane_math::load4(in.data() + i);
            const F4 scaled = clamp4(clamp4(x, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
            // x != x holds only in NaN lanes, which take 0 in place of their converted value.
            const I4 whole = x != x ? I4{} : __builtin_convertvector(scaled, I4);
            const ShortLanes pcm = __builtin_convertvector(whole, ShortLanes);
            std::memcpy(out + 2 * i, &pcm, sizeof pcm);
        }
    }
    // Takes the up to three samples left by the lanes: of 10 samples, 8 go above and 2 here.
    for (; i < n; ++i) {
        // Going through the unsigned type keeps the two's complement bits for the byte split: -2
        // becomes 0xFFFE, stored as FE FF.
        const auto value = static_cast<uint16_t>(pcm16_of(in[i]));
        out[2 * i] = static_cast<uint8_t>(value);
        out[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
}

} // namespace

int16_t wav_sample(float x) noexcept {
    return pcm16_of(x);
}

std::array<uint8_t, WAV_HEADER_BYTES> wav_header(uint16_t channels, uint32_t sample_rate,
                                                 uint32_t data_bytes) noexcept {
    std::array<uint8_t, WAV_HEADER_BYTES> header{};
    uint8_t* h = header.data();
    std::copy_n("RIFF", 4, h);
    // The RIFF size leaves out the first eight bytes, the tag and this field itself. The sum is
    // 32-bit, so the caller must have bounded data_bytes.
    put_u32(h + 4, static_cast<uint32_t>(WAV_HEADER_BYTES - 8) + data_bytes);
    std::copy_n("WAVEfmt ", 8, h + 8);
    // Length of the format fields that follow, offsets 20 to 35.
    put_u32(h + 16, 16);
    put_u16(h + 20, 1); // integer PCM
    put_u16(h + 22, channels);
    put_u32(h + 24, sample_rate);
    // Bytes per second, with two bytes a sample: 48000 Hz stereo gives 192000, and the frame size
    // below is 4.
    put_u32(h + 28, sample_rate * channels * 2u);
    put_u16(h + 32, static_cast<uint16_t>(channels * 2u));
    put_u16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    put_u32(h + 40, data_bytes);
    return header;
}

std::expected<void, WavError> write_wav_pcm16(const std::filesystem::path& path,
                                              const RenderedAudio& audio) {
    const uint32_t channels = channel_count_of(audio);
    if (channels != 1 && channels != 2) {
        return std::unexpected(WavError{WavError::UnsupportedChannelLayout{
            "Only mono and stereo are supported for WAV export"}});
    }
    // The modulo relies on the channel check above having ruled out zero. Five samples in stereo
    // are refused here, as the last frame would be half empty.
    if (audio.sample_rate == 0 || audio.samples.size() % channels != 0) {
        return std::unexpected(WavError{WavError::InvalidInput{
            "WAV export needs a nonzero sample rate and complete channel frames"}});
    }
    // Widened before the checks, so the later narrowing to the header's 32-bit field loses
    // nothing.
    const uint64_t data_bytes = uint64_t{audio.samples.size()} * 2;
    if (data_bytes > MAX_WAV_DATA_BYTES) {
        // The RIFF size fields cannot describe more; a wrapped size would be a broken file.
        return std::unexpected(
            WavError{WavError::Limit{"data bytes", data_bytes, MAX_WAV_DATA_BYTES}});
    }
    // Planar audio is written frame by frame.
    const RenderedAudio interleaved =
        audio.planar ? pcm_core::layout::conversion::interleave_planar(audio) : RenderedAudio{};
    // A reference, so audio that is already interleaved isn't copied; the interleaved object must
    // stay alive until the last chunk is written.
    const std::vector<float>& samples = audio.planar ? interleaved.samples : audio.samples;

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(WavError{WavError::Io{last_error()}});
    }
    OutputFile file(fd);
    const auto header = wav_header(static_cast<uint16_t>(channels), audio.sample_rate,
                                   static_cast<uint32_t>(data_bytes));
    if (auto written = file.write(header); !written) {
        return written;
    }
    // Each chunk is converted into a buffer sized once, in a loop without size checks.
    std::vector<uint8_t> chunk(std::min(samples.size(), CHUNK_SAMPLES) * 2);
    // The last chunk may be shorter: 70000 samples go out as 32768, 32768 and 4464. Empty audio
    // skips the loop and leaves a header alone.
    for (std::size_t at = 0; at < samples.size(); at += CHUNK_SAMPLES) {
        const std::size_t count = std::min(samples.size() - at, CHUNK_SAMPLES);
        pcm16_le_of(std::span<const float>(samples.data() + at, count), chunk.data());
        if (auto written = file.write(std::span<const uint8_t>(chunk.data(), 2 * count));
            !written) {
            return written;
        }
    }
    return file.close();
}

std::expected<void, RenderError> export_wav(const RenderedAudio& audio,
                                            const std::filesystem::path& path) {
    const uint32_t channels = channel_count_of(audio);
    // Catches empty audio and a lone sample in stereo. Three stereo samples pass here and come
    // back from the writer as invalid input.
    if (channels == 0 || audio.samples.size() < channels) {
        return std::unexpected(RenderError{RenderError::NothingToPlay{}});
    }
    auto written = write_wav_pcm16(path, audio);
    if (written) {
        return {};
    }
    // An I/O failure keeps its error code for the caller; the other causes survive only as message
    // text.
    if (const auto* io = std::get_if<WavError::Io>(&written.error().cause)) {
        return std::unexpected(RenderError{RenderError::WriteFailedIo{io->error}});
    }
    return std::unexpected(RenderError{RenderError::WriteFailed{written.error().message()}});
}

} // namespace score_audio_core::plan
