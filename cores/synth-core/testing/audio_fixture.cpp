/*
 * Writes generated audio to WAV or FLAC files through libsndfile and loads them back as piano
 * assets. write_fixture_asset joins the two steps, while stored_sample predicts the value a sample
 * has after storage, using the same rounding as the writer. Failed writes abort the process;
 * load_fixture_asset returns its errors instead.
 */
#include "synth_core/testing/audio_fixture.hpp"

#include "synth_core/voices/instruments/piano_streaming/prefix.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace synth_core::testing {

namespace {

[[noreturn]] void stop(const std::string& text) {
    std::fprintf(stderr, "audio fixture: %s\n", text.c_str());
    std::abort();
}

int16_t pcm16(float sample) noexcept {
    // Clamping first keeps the cast in range. Full scale is 32767 on both sides, so -1 becomes
    // -32767, and 0.5 becomes 16383.5, rounded away from zero to 16384.
    const float scaled = std::round(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
    return static_cast<int16_t>(scaled);
}

} // namespace

float stored_sample(AudioFixtureFormat format, float sample) noexcept {
    if (format == AudioFixtureFormat::WavFloat) {
        return sample;
    }
    // Scaling up uses 32767 but scaling down 32768, so 1.0 comes back as about 0.99997.
    // Comparisons with a 16-bit file need this value, not the original sample.
    return static_cast<float>(pcm16(sample)) / 32768.0f;
}

void write_audio_fixture(const std::filesystem::path& path, const AudioFixture& fixture) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(fixture.sample_rate);
    info.channels = fixture.channels;
    switch (fixture.format) {
    case AudioFixtureFormat::Wav16:
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        break;
    case AudioFixtureFormat::WavFloat:
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        break;
    case AudioFixtureFormat::Flac16:
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        break;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // No handle exists after a failed open, so the error text is asked for with a null one.
        stop(path.string() + ": " + sf_strerror(nullptr));
    }
    // The sf_writef calls count frames, not single values: 100 stereo frames are 200 entries in
    // interleaved.
    const auto frames = static_cast<sf_count_t>(fixture.frames());
    sf_count_t written = 0;
    if (fixture.format == AudioFixtureFormat::WavFloat) {
        written = sf_writef_float(file, fixture.interleaved.data(), frames);
    } else {
        // Converts with pcm16 here and hands over finished shorts, so that the file holds the very
        // values stored_sample is based on.
        std::vector<int16_t> samples(fixture.interleaved.size());
        std::transform(fixture.interleaved.begin(), fixture.interleaved.end(), samples.begin(),
                       pcm16);
        written = sf_writef_short(file, samples.data(), frames);
    }
    // A short write counts as a failure, since a truncated fixture would no longer match its
    // metadata.
    if (written != frames) {
        stop(path.string() + ": " + sf_strerror(file));
    }
    if (sf_close(file) != 0) {
        stop(path.string() + ": cannot be closed");
    }
}

std::vector<float> sine_samples(uint64_t frames, uint32_t sample_rate, double hz, float amplitude,
                                uint16_t channels) {
    std::vector<float> samples;
    samples.reserve(frames * channels);
    for (uint64_t i = 0; i < frames; ++i) {
        // The phase comes from the frame index each time, so rounding errors do not add up over a
        // long signal.
        const auto value = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) /
                                 static_cast<double>(sample_rate)));
        // One value per channel, side by side: all channels carry the same signal in interleaved
        // order.
        samples.insert(samples.end(), channels, value);
    }
    return samples;
}

std::expected<instruments::piano::PianoAsset, engine::OfflineRenderError>
load_fixture_asset(const std::filesystem::path& path,
                   const instruments::piano::AssetMetadata& metadata) {
    namespace streaming = instruments::piano_streaming;
    // These two steps look at the metadata only, so unusable metadata is reported before the path
    // is used.
    const auto attack = streaming::attack_prefix_frames(metadata.sample_rate);
    if (!attack) {
        return std::unexpected(attack.error());
    }
    if (auto checked = streaming::check_asset(metadata); !checked) {
        return std::unexpected(checked.error());
    }
    auto prefix = streaming::prefix::load_attack_prefix(path.string(), metadata, *attack,
                                                        *attack + 1, (*attack + 1) * 8);
    if (!prefix) {
        return std::unexpected(prefix.error());
    }
    return instruments::piano::PianoAsset{std::make_shared<const std::string>(path.string()),
                                          std::move(*prefix), metadata};
}

// The metadata is taken from the fixture itself, so it describes the file just written. A load
// error aborts here.
instruments::piano::PianoAsset write_fixture_asset(const std::filesystem::path& path,
                                                   const AudioFixture& fixture) {
    write_audio_fixture(path, fixture);
    auto asset =
        load_fixture_asset(path, {fixture.frames(), fixture.sample_rate, fixture.channels});
    if (!asset) {
        stop(path.string() + ": " + asset.error().message());
    }
    // The move is needed to take the asset out of the expected without copying it.
    return std::move(*asset);
}

} // namespace synth_core::testing
