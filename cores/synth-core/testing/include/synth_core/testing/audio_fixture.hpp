#pragma once

#include "synth_core/signal/engine/offline_render_error.hpp"
#include "synth_core/voices/instruments/piano_bank/bank_records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

// Small sample files written at test time (libsndfile) and sampled-piano assets loaded from
// them with the bank loader's rules, for tests and benchmarks of the piano's streaming.
namespace synth_core::testing {

enum class AudioFixtureFormat : uint8_t { Wav16, WavFloat, Flac16 };

struct AudioFixture {
    AudioFixtureFormat format = AudioFixtureFormat::Wav16;
    uint32_t sample_rate = 8000;
    uint16_t channels = 1;
    std::vector<float> interleaved; // frames x channels

    uint64_t frames() const noexcept { return channels == 0 ? 0 : interleaved.size() / channels; }
};

// What a reader gets back for a written sample: 16-bit files store round(x x 32767),
// clamped, which reads back divided by 32768; float files store the sample itself.
float stored_sample(AudioFixtureFormat format, float sample) noexcept;

// Writes the file (its folder must exist); stops the test program when it cannot.
void write_audio_fixture(const std::filesystem::path& path, const AudioFixture& fixture);

// `frames` frames of a sine at `hz`, the same on every channel.
std::vector<float> sine_samples(uint64_t frames, uint32_t sample_rate, double hz, float amplitude,
                                uint16_t channels);

// The asset of a file as the bank loader builds it: its metadata as given, its attack
// prefix of a quarter second plus one frame within the loader's limits.
std::expected<instruments::piano::PianoAsset, engine::OfflineRenderError>
load_fixture_asset(const std::filesystem::path& path,
                   const instruments::piano::AssetMetadata& metadata);

// Writes the fixture and loads its asset, declaring the file's own length; stops the test
// program when either fails.
instruments::piano::PianoAsset write_fixture_asset(const std::filesystem::path& path,
                                                   const AudioFixture& fixture);

} // namespace synth_core::testing
