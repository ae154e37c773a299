// WAV export: sample conversion, the 44-byte header read back field by field, frame order,
// refusals that write nothing, and a folder where the file should be.
#include "score_audio_core/plan/wav_export.hpp"

#include "base_core/testing/python_check.hpp"
#include "base_core/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace wav_export_test {

using namespace score_audio_core::plan;
using pcm_core::layout::conversion::LayoutKind;

namespace {

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators copy the raw bytes, whitespace included. A file that cannot be
    // opened yields an empty vector rather than an error, so check the size before indexing into
    // the result.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t u32_at(const std::vector<uint8_t>& b, std::size_t at) {
    // Little-endian: the bytes 44 AC 00 00 in hex give 0xAC44, or 44100. The top byte is widened
    // first because shifting it as a signed int could overflow from 0x80 up. There is no bounds
    // check; four bytes must exist from `at`.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t u16_at(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
std::string tag_at(const std::vector<uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
}

// The samples after the header, as signed 16-bit values.
std::vector<int16_t> samples_of(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out;
    // Testing `at + 1` keeps the pair read in range: a lone last byte is dropped, and a file no
    // longer than the header gives no samples.
    for (std::size_t at = WAV_HEADER_BYTES; at + 1 < bytes.size(); at += 2) {
        // The cast restores the sign: the bytes 01 80 in hex read as 0x8001, which becomes -32767.
        out.push_back(static_cast<int16_t>(u16_at(bytes, at)));
    }
    return out;
}

// The mono and stereo cases leave `channels` at 0 and still get 1 or 2 in the header, so the count
// matters just for LayoutKind::Channels.
RenderedAudio audio_of(LayoutKind layout, std::vector<float> samples, uint32_t rate = 48000,
                       bool planar = false, uint32_t channels = 0) {
    RenderedAudio audio;
    audio.layout = layout;
    audio.channel_count = channels;
    audio.samples = std::move(samples);
    audio.sample_rate = rate;
    audio.planar = planar;
    return audio;
}

} // namespace

// Four at a time and one by one (the last values), the same conversion.
TEST(WavExport, SamplesBecomeSixteenBitIntegers) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Fourteen values make three groups of four and two left over, so -0.5 and the last NaN take
    // the one-by-one path. Keep the length off a multiple of four, or that path goes untested.
    const std::vector<float> in{1.0f,      -1.0f, 0.5f,  2.0f,     -3.0f,     0.0f,  0.00002f,
                                -0.00004f, NaN,   -0.0f, infinity, -infinity, -0.5f, NaN};
    // Values are held to -1..1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and so
    // 16383, and -0.00004 gives about -1.3 and so -1. NaN becomes 0, and -1.0 becomes -32767, not
    // -32768.
    const std::vector<int16_t> out{32767, -32767, 16383, 32767, -32767, 0,      0,
                                   -1,    0,      0,     32767, -32767, -16383, 0};
    base_core::testing::TemporaryFolder folder;
    const auto path = folder / "values.wav";
    ASSERT_TRUE(export_wav(audio_of(LayoutKind::Mono, in), path).has_value());
    EXPECT_EQ(samples_of(read_bytes(path)), out);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // The single-sample function must agree with the written file, because the tests below use
        // it to work out their expected samples.
        EXPECT_EQ(wav_sample(in[i]), out[i]) << i;
    }
}

TEST(WavExport, HeaderAndDataOfElevenAndAHalfSeconds) {
    base_core::testing::TemporaryFolder folder;
    const auto path = folder / "long.wav";
    // 1104000 stereo samples are 552000 frames, which at 48000 a second last 11.5 seconds and take
    // 2208000 bytes.
    std::vector<float> samples(1104000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.001)) * 0.5f;
    }
    ASSERT_TRUE(export_wav(audio_of(LayoutKind::Stereo, samples), path).has_value());
    const auto bytes = read_bytes(path);
    // Must hold before the fields are read, as the readers index without checking.
    ASSERT_EQ(bytes.size(), 44u + 2208000u);
    EXPECT_EQ(tag_at(bytes, 0), "RIFF");
    // The RIFF size leaves out its own tag and size field, eight bytes: 44 - 8 = 36 header bytes
    // plus the data.
    EXPECT_EQ(u32_at(bytes, 4), 36u + 2208000u);
    EXPECT_EQ(tag_at(bytes, 8), "WAVE");
    EXPECT_EQ(tag_at(bytes, 12), "fmt ");
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u16_at(bytes, 20), 1u); // integer PCM
    EXPECT_EQ(u16_at(bytes, 22), 2u);
    EXPECT_EQ(u32_at(bytes, 24), 48000u);
    // Bytes per second: 48000 frames of 4 bytes, where a frame is two channels of two bytes.
    EXPECT_EQ(u32_at(bytes, 28), 192000u);
    EXPECT_EQ(u16_at(bytes, 32), 4u);
    EXPECT_EQ(u16_at(bytes, 34), 16u);
    EXPECT_EQ(tag_at(bytes, 36), "data");
    EXPECT_EQ(u32_at(bytes, 40), 2208000u);
    // Every sample, through the chunks the writer converts one after another.
    const std::vector<int16_t> written = samples_of(bytes);
    ASSERT_EQ(written.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // ASSERT rather than EXPECT, so that a broken conversion reports one sample and not a
        // million.
        ASSERT_EQ(written[i], wav_sample(samples[i])) << i;
    }
    // Python's own reader agrees: 552000 frames, 11.5 s, and the same samples.
    if (!base_core::testing::python_imports("wave")) {
        // Skipping returns from the test, so the checks that need no Python have to stay above
        // this point.
        GTEST_SKIP() << "python3 is not available";
    }
    // Python's int() also cuts toward zero, which is why the two sides can be compared exactly:
    // sample 2 scales to about 32.77 and both give 32, where rounding would give 33.
    const auto run = base_core::testing::run_python(folder.path(), R"(
import math, struct, sys, wave
with wave.open(sys.argv[1], 'rb') as w:
    assert w.getnchannels() == 2 and w.getsampwidth() == 2 and w.getframerate() == 48000
    assert w.getnframes() == 552000, w.getnframes()
    first = struct.unpack('<4h', w.readframes(2))
expected = tuple(int(math.sin(i * 0.001) * 0.5 * 32767) for i in range(4))
assert first == expected, (first, expected)
print('ok')
)",
                                                    {path.string()});
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(WavExport, FramesInterleaveAndMonoIsMono) {
    base_core::testing::TemporaryFolder folder;
    const auto planar = folder / "planar.wav";
    ASSERT_TRUE(
        export_wav(audio_of(LayoutKind::Stereo, {0.1f, 0.2f, 0.3f, 0.4f}, 44100, true), planar)
            .has_value());
    // Planar input holds one whole channel after the other, 0.1 and 0.2 then 0.3 and 0.4; the file
    // must alternate them frame by frame.
    EXPECT_EQ(samples_of(read_bytes(planar)),
              (std::vector<int16_t>{wav_sample(0.1f), wav_sample(0.3f), wav_sample(0.2f),
                                    wav_sample(0.4f)}));
    const auto mono = folder / "mono.wav";
    ASSERT_TRUE(export_wav(audio_of(LayoutKind::Mono, {0.1f, 0.2f, 0.3f}, 8000), mono).has_value());
    const auto bytes = read_bytes(mono);
    EXPECT_EQ(u16_at(bytes, 22), 1u);
    EXPECT_EQ(u32_at(bytes, 40), 6u);
    EXPECT_EQ(samples_of(bytes).size(), 3u);
}

TEST(WavExport, RefusalsWriteNothing) {
    base_core::testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        RenderedAudio audio;
        std::string message;
    };
    // A single stereo sample holds no whole frame and counts as nothing to play, while three
    // samples hold one frame and a remainder and count as invalid input. A channel count of 0 also
    // ends as nothing to play.
    const Case cases[] = {
        {"a partial frame", audio_of(LayoutKind::Stereo, {0.1f, 0.2f, 0.3f}),
         "the audio file could not be written: invalid input: WAV export needs a nonzero sample "
         "rate and complete channel frames"},
        {"rate 0", audio_of(LayoutKind::Stereo, {0.1f, 0.2f}, 0),
         "the audio file could not be written: invalid input: WAV export needs a nonzero sample "
         "rate and complete channel frames"},
        {"three channels", audio_of(LayoutKind::Channels, {0.1f, 0.2f, 0.3f}, 48000, false, 3),
         "the audio file could not be written: unsupported channel layout: Only mono and stereo "
         "are supported for WAV export"},
        {"no whole frame", audio_of(LayoutKind::Stereo, {0.1f}), "there is nothing to play yet"},
        {"no channels", audio_of(LayoutKind::Channels, {0.1f}, 48000, false, 0),
         "there is nothing to play yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so a file left behind by one would fail the existence check of
        // those after it too.
        const auto path = folder / "refused.wav";
        const auto refused = export_wav(c.audio, path);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), c.message);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The RIFF sizes have a limit; beyond it the writer says so rather than wrap.
    EXPECT_EQ(MAX_WAV_DATA_BYTES, 4294967259u);
    // The limit is the largest 32-bit value less the 36 header bytes that the RIFF size also
    // counts: 4294967295 - 36 = 4294967259. The error is built by hand, which spares the test
    // several gigabytes of audio.
    EXPECT_EQ((WavError{WavError::Limit{"data bytes", 5000000000, MAX_WAV_DATA_BYTES}}.message()),
              "audio data bytes exceeds its limit (5000000000 > 4294967259)");
}

TEST(WavExport, AFolderWhereTheFileShouldBeKeepsItsKind) {
    base_core::testing::TemporaryFolder folder;
    const auto path = folder / "taken.wav";
    std::filesystem::create_directory(path);
    const auto failed = export_wav(audio_of(LayoutKind::Stereo, {0.1f, 0.2f}), path);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "the audio file could not be written");
    // The message above is general; the reason is kept in the cause. get_if gives null if the
    // cause is of another kind, hence the check before it is used.
    const auto* io = std::get_if<RenderError::WriteFailedIo>(&failed.error().cause);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error, std::errc::is_a_directory);
    // The failed export must leave the folder in place, neither removed nor replaced by a file.
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // The lower-level writer takes the path first, the reverse of export_wav, and its message
    // names the I/O failure itself.
    const auto direct = write_wav_pcm16(path, audio_of(LayoutKind::Stereo, {0.1f, 0.2f}));
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().tag(), 0u);
    EXPECT_TRUE(direct.error().message().starts_with("io error: ")) << direct.error().message();
}

} // namespace wav_export_test
