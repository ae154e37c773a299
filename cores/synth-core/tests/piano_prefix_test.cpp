// The resident attack prefix of a sampled piano's files: its length, the declared metadata's
// checks, the loader's limits and the decoding of real WAV and FLAC files.
#include "synth_core/testing/audio_fixture.hpp"
#include "synth_core/voices/instruments/piano_streaming/prefix.hpp"

#include "base_core/testing/temporary_folder.hpp"

#include "piano_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace piano_prefix_test {

using namespace synth_core::instruments;
using namespace synth_core::instruments::piano_streaming;
using piano_test::error_of;
using synth_core::testing::AudioFixture;
using synth_core::testing::AudioFixtureFormat;

namespace {

// The refusal expected for the rate one below the lowest accepted, 8000. The loader must give this
// same text before it looks at the request, the limits or the path.
constexpr const char* RATE_7999 = "invalid input: streamed piano source rate 7999 is outside "
                                  "8000..=384000";

// Frames 0..n-1 of a mono ramp that every 16-bit file stores exactly.
std::vector<float> ramp(uint64_t frames, uint16_t channels) {
    // The samples are interleaved frame by frame, so frame i of channel c ends up at index i *
    // channels + c. The tests below index the ramp that way.
    std::vector<float> samples;
    for (uint64_t i = 0; i < frames; ++i) {
        // The index is cast to int before 10000 is taken off, because the unsigned difference
        // would wrap for the first 10000 frames. Frame 0 gives -10000/32767, frame 10000 gives 0,
        // and the ramp starts over at frame 20000. Dividing by 32767 makes each value a whole
        // 16-bit step.
        const float value = static_cast<float>(static_cast<int>(i % 20000) - 10000) / 32767.0f;
        for (uint16_t c = 0; c < channels; ++c) {
            // The second channel is the first one negated, so swapped channels or one channel
            // played twice show up as a wrong sign.
            samples.push_back(c == 0 ? value : -value);
        }
    }
    return samples;
}

} // namespace

// The attack lasts a quarter of a second of source frames, rounded up: 44100 Hz gives 11025, while
// 44101 / 4 = 11025.25 gives 11026. Both ends of the accepted range, 8000 and 384000, are tried
// together with the rates just outside them.
TEST(PianoPrefix, AttackFramesAndAssetChecks) {
    struct Case {
        uint32_t rate;
        std::optional<uint64_t> frames; // none: refused with the rate text
    };
    const Case cases[] = {{8000, 2000},           {44100, 11025},   {44101, 11026},
                          {48000, 12000},         {384000, 96000},  {7999, std::nullopt},
                          {384001, std::nullopt}, {0, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto frames = attack_prefix_frames(c.rate);
        // The metadata is given as total frames, rate and channels. Frames and channels are both
        // zero here, so which error comes back shows the order of the checks: a bad rate hides the
        // two others, and a good rate brings up the channels.
        const auto checked = check_asset({0, c.rate, 0}); // the rate is checked first
        if (c.frames.has_value()) {
            ASSERT_TRUE(frames.has_value());
            EXPECT_EQ(*frames, *c.frames);
            EXPECT_EQ(error_of(checked), "invalid input: streamed piano asset has zero channels");
        } else {
            const std::string text = "invalid input: streamed piano source rate " +
                                     std::to_string(c.rate) + " is outside 8000..=384000";
            EXPECT_EQ(error_of(frames), text);
            EXPECT_EQ(error_of(checked), text);
        }
    }
    // With a good rate and two channels the zero frame count is finally reported, which makes it
    // the last of the three checks.
    EXPECT_EQ(error_of(check_asset({0, 8000, 2})),
              "invalid input: streamed piano asset has zero total frames");
    // A single frame passes. Whether the file is long enough for its attack is not decided here
    // but by the loader, through its guard check.
    EXPECT_TRUE(check_asset({1, 8000, 2}).has_value());
}

TEST(PianoPrefix, LoaderRefusalsComeInStepOrderBeforeTheFileIsOpened) {
    // Nothing exists at this path, so trying to open it gives an io error. A row that expects
    // another message therefore proves that its check ran before the file was touched.
    const std::string missing = "/nonexistent/folder/piano.wav";
    struct Case {
        const char* name;
        piano::AssetMetadata metadata;
        uint64_t requested, frame_limit, byte_limit;
        std::string message;
    };
    // Rows often break several rules at once, and the message shows which rule is checked first.
    // The loader wants the request plus one guard frame, at 8 bytes a frame even for a mono asset:
    // 2000 + 1 = 2001 frames and 2001 * 8 = 16008 bytes. In the byte overflow row the guard brings
    // the count to 2^62 frames, which fits 64 bits until it is multiplied by 8. Both limits are
    // inclusive, as the last row shows.
    const Case cases[] = {
        {"rate before the request", {10, 7999, 1}, 1, 0, 0, RATE_7999},
        {"request below the attack",
         {48000, 48000, 2},
         11999,
         12000,
         96000,
         "invalid input: piano attack request has 11999 frames; at 48000 Hz at least 12000 "
         "frames are required"},
        {"guard beyond the declared frames",
         {11025, 44100, 1},
         11025,
         20000,
         200000,
         "invalid input: piano attack prefix plus interpolation guard needs 11026 frames but "
         "metadata declares 11025"},
        {"frame overflow",
         {std::numeric_limits<uint64_t>::max(), 8000, 1},
         std::numeric_limits<uint64_t>::max(),
         0,
         0,
         "invalid input: piano attack-prefix frame count overflow"},
        {"byte overflow",
         {std::numeric_limits<uint64_t>::max(), 8000, 1},
         std::numeric_limits<uint64_t>::max() / 4,
         0,
         0,
         "invalid input: piano attack-prefix byte count overflow"},
        {"frame limit one short",
         {5000, 8000, 1},
         2000,
         2000,
         16008,
         "invalid input: piano attack prefix needs 2001 frames/16008 bytes but limits are "
         "2000/16008"},
        {"byte limit one short",
         {5000, 8000, 1},
         2000,
         2001,
         16007,
         "invalid input: piano attack prefix needs 2001 frames/16008 bytes but limits are "
         "2001/16007"},
        {"limits met: the file is opened",
         {5000, 8000, 1},
         2000,
         2001,
         16008,
         "io error: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(prefix::load_attack_prefix(missing, c.metadata, c.requested,
                                                      c.frame_limit, c.byte_limit)),
                  c.message);
    }
}

TEST(PianoPrefix, FilesThatDoNotMatchTheirMetadataAreRefused) {
    base_core::testing::TemporaryFolder folder;
    synth_core::testing::write_audio_fixture(
        folder / "stereo.wav", AudioFixture{AudioFixtureFormat::Wav16, 8000, 2, ramp(3000, 2)});
    // 1500 frames are fewer than the 2001 that an 8000 Hz prefix needs, so the decoder runs out
    // before the prefix is full.
    synth_core::testing::write_audio_fixture(
        folder / "short.flac", AudioFixture{AudioFixtureFormat::Flac16, 8000, 1, ramp(1500, 1)});
    const auto text = folder.write("notes.wav", "these are not samples\n");
    struct Case {
        const char* name;
        std::string path;
        piano::AssetMetadata metadata;
        std::string message;
    };
    // The declared lengths are chosen to pass the checks made before opening: at 16000 Hz the
    // prefix needs 4001 frames, hence 5000 declared. An empty message means that the case has to
    // fail but its text is left open.
    const Case cases[] = {
        {"stereo file, mono asset",
         (folder / "stereo.wav").string(),
         {3000, 8000, 1},
         "decode failed: piano asset metadata mismatch: expected 8000 Hz/1 channels, container "
         "reports Some(8000) Hz/Some(2) channels"},
        {"another rate",
         (folder / "stereo.wav").string(),
         {5000, 16000, 2},
         "decode failed: piano asset metadata mismatch: expected 16000 Hz/2 channels, container "
         "reports Some(8000) Hz/Some(2) channels"},
        {"shorter than the prefix",
         (folder / "short.flac").string(),
         {3000, 8000, 1},
         "decode failed: piano prefix truncated at 1500 of 2001 frames"},
        {"a folder", folder.path().string(), {3000, 8000, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t attack = *attack_prefix_frames(c.metadata.sample_rate);
        // The limits are set to exactly what the prefix needs, so they cannot be the cause of a
        // refusal.
        const auto loaded =
            prefix::load_attack_prefix(c.path, c.metadata, attack, attack + 1, (attack + 1) * 8);
        ASSERT_FALSE(loaded.has_value());
        if (!c.message.empty()) {
            EXPECT_EQ(loaded.error().message(), c.message);
        }
    }
    // The name ends in .wav but the content is plain text, so the refusal has to come from probing
    // the content.
    const auto probed =
        prefix::load_attack_prefix(text.string(), {3000, 8000, 1}, 2000, 2001, 16008);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error().tag(), 1u); // DecodeError
    EXPECT_TRUE(probed.error().message().starts_with("decode failed: prefix probe failed: "))
        << probed.error().message();
    // Something must follow the fixed opening of the message. The reason itself is not compared,
    // only that it is not empty.
    EXPECT_GT(probed.error().message().size(),
              std::string("decode failed: prefix probe failed: ").size());
}

TEST(PianoPrefix, ThePrefixIsTheFileStartInBothChannels) {
    base_core::testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        AudioFixtureFormat format;
        uint32_t rate;
        uint16_t channels;
    };
    const Case cases[] = {{"mono wav", AudioFixtureFormat::Wav16, 8000, 1},
                          {"stereo wav", AudioFixtureFormat::Wav16, 11025, 2},
                          {"mono flac", AudioFixtureFormat::Flac16, 8000, 1},
                          {"stereo flac", AudioFixtureFormat::Flac16, 44100, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The attack rounded up, plus 700 frames, so that the file goes on after the prefix and
        // the loader has to stop by itself. At 11025 Hz this is 11028 / 4 + 700 = 3457 frames.
        const uint64_t frames = (uint64_t{c.rate} + 3) / 4 + 700;
        const AudioFixture fixture{c.format, c.rate, c.channels, ramp(frames, c.channels)};
        // The extension says nothing about the format, so the loader cannot pick its decoder by
        // it.
        const auto path = folder / (std::string(c.name) + ".sample");
        synth_core::testing::write_audio_fixture(path, fixture);
        const uint64_t attack = *attack_prefix_frames(c.rate);
        const auto loaded = prefix::load_attack_prefix(path.string(), {frames, c.rate, c.channels},
                                                       attack, attack + 1, (attack + 1) * 8);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
        const auto& data = **loaded;
        EXPECT_EQ(data.sample_rate, c.rate);
        // One frame more than the attack is kept: the guard that interpolation needs after the
        // last attack frame.
        ASSERT_EQ(data.frames(), attack + 1);
        for (uint64_t i = 0; i < attack + 1; ++i) {
            const float left =
                synth_core::testing::stored_sample(c.format, fixture.interleaved[i * c.channels]);
            // For a mono file channels - 1 is 0, so the right channel is expected to repeat the
            // left one. For stereo it picks the second sample of the frame.
            const float right = synth_core::testing::stored_sample(
                c.format, fixture.interleaved[i * c.channels + (c.channels - 1)]);
            ASSERT_EQ(data.left[i], left) << i;
            ASSERT_EQ(data.right[i], right) << i;
        }
    }
}

TEST(PianoPrefix, NonFiniteSamplesBecomeZero) {
    base_core::testing::TemporaryFolder folder;
    std::vector<float> samples = ramp(2100, 2);
    // Indices 10 and 11 are the left and right samples of frame 5. Index 4000 is the left sample
    // of frame 2000, the guard frame, which must be cleaned like the attack before it.
    samples[10] = std::numeric_limits<float>::quiet_NaN();
    samples[11] = std::numeric_limits<float>::infinity();
    samples[2000 * 2] = -std::numeric_limits<float>::infinity();
    synth_core::testing::write_audio_fixture(
        folder / "float.wav", AudioFixture{AudioFixtureFormat::WavFloat, 8000, 2, samples});
    const auto loaded = prefix::load_attack_prefix((folder / "float.wav").string(), {2100, 8000, 2},
                                                   2000, 2001, 16008);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    const auto& data = **loaded;
    EXPECT_EQ(data.left[5], 0.0f);
    EXPECT_EQ(data.right[5], 0.0f);
    EXPECT_EQ(data.left[2000], 0.0f);
    // The neighbours of the replaced samples keep their values, so only the bad samples are
    // cleared and not the frame or block around them.
    EXPECT_EQ(data.left[6], samples[12]);
    EXPECT_EQ(data.right[1999], samples[1999 * 2 + 1]);
}

} // namespace piano_prefix_test
