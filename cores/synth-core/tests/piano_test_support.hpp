#pragma once

#include "synth_core/signal/instrument/sample_data.hpp"
#include "synth_core/voices/instruments/piano/piano_bank.hpp"
#include "synth_core/voices/instruments/piano_bank/streamed_bank.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Banks for the piano tests, built in memory: assets whose prefixes hold a ramp (so every
// frame is told apart) and layers over ranges.
namespace piano_test {

using synth_core::instrument::SampleData;
using namespace synth_core::instruments::piano;

// A prefix of `frames` frames at `rate` whose left sample of frame i is i / 65536 and whose
// right sample is its negation.
inline dsp_core::memory::Shared<SampleData> ramp_prefix(uint32_t rate, uint64_t frames) {
    std::vector<float> left(frames), right(frames);
    for (uint64_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(i) / 65536.0f;
        right[i] = -left[i];
    }
    return *SampleData::from_channels(std::move(left), std::move(right), rate);
}

// An asset with a ramp prefix of a quarter second plus one frame (or `prefix_frames`), not
// backed by a file.
inline PianoAsset memory_asset(uint32_t rate, uint64_t prefix_frames = 0,
                               uint64_t total_frames = 0) {
    const uint64_t frames = prefix_frames != 0 ? prefix_frames : (uint64_t{rate} + 3) / 4 + 1;
    return PianoAsset{std::make_shared<const std::string>("/nonexistent/piano.wav"),
                      ramp_prefix(rate, frames),
                      {total_frames != 0 ? total_frames : frames, rate, 1}};
}

// The refusal's text of a result, or "(accepted)".
inline std::string error_of(const auto& result) {
    return result.has_value() ? std::string("(accepted)") : result.error().message();
}

inline PianoLayer layer(uint64_t asset, uint8_t root, uint8_t key_low, uint8_t key_high,
                        uint8_t velocity_low = 0, uint8_t velocity_high = 127) {
    PianoLayer result;
    result.asset = asset;
    result.root = root;
    result.key_low = key_low;
    result.key_high = key_high;
    result.velocity_low = velocity_low;
    result.velocity_high = velocity_high;
    return result;
}

inline StreamedPianoConfig small_config() {
    StreamedPianoConfig config;
    config.max_voices = 8;
    config.tail_ring_frames_per_voice = 4096;
    config.command_capacity = 16;
    return config;
}

// The bank or a failed test.
inline std::shared_ptr<const StreamedPianoBank>
streamed_bank(std::vector<PianoAsset> assets, std::vector<PianoLayer> layers,
              std::optional<AuxiliaryBanks> auxiliary = std::nullopt,
              StreamedPianoConfig config = small_config()) {
    auto bank = StreamedPianoBank::create(std::move(assets), std::move(layers),
                                          std::move(auxiliary), config);
    EXPECT_TRUE(bank.has_value()) << (bank ? "" : bank.error().message());
    if (!bank) {
        return nullptr;
    }
    return std::make_shared<const StreamedPianoBank>(std::move(*bank));
}

} // namespace piano_test
