#pragma once

#include "dsp_core/memory/shared.hpp"
#include "synth_core/signal/instrument/sample_data.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The records a sampled piano bank is made of: its sample files with their resident attack
// prefixes, the layers that play notes, and the release, resonance and pedal regions around
// them. Out-of-range values are never refused: `sanitise` clamps them or puts defaults in.
namespace synth_core::instruments::piano {

// One stereo frame of a sample.
struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
};

// What a bank declares about one sample file.
struct AssetMetadata {
    uint64_t total_frames = 0;
    uint32_t sample_rate = 0; // Hz
    uint16_t channels = 0;

    bool operator==(const AssetMetadata&) const = default;
};

// One sample file of a bank: its path, the first quarter second plus one frame decoded and
// kept in memory (stereo; a mono file gives equal channels), and its declared metadata. The
// asset's index in the bank is its position in the bank's list.
struct PianoAsset {
    std::shared_ptr<const std::string> path;
    dsp_core::memory::Shared<instrument::SampleData> prefix;
    AssetMetadata metadata;

    uint64_t prefix_frames() const noexcept { return prefix.is_null() ? 0 : prefix->frames(); }
};

// One main layer: which sample plays a key-and-velocity range, at what tune (cents), gain
// (linear) and velocity tracking (percent).
struct PianoLayer {
    uint64_t asset = 0;
    float tune = 0.0f;
    float gain = 1.0f;
    float amp_veltrack = 100.0f;
    uint8_t root = 60;
    uint8_t key_low = 0;
    uint8_t key_high = 127;
    uint8_t velocity_low = 0;
    uint8_t velocity_high = 127;

    // Tune -100..=100 (NaN 0), gain 0..=4 (NaN 1), veltrack -100..=100 (NaN 100); root and
    // range bounds at most 127, each range ordered low to high.
    static void sanitise(std::span<PianoLayer> layers) noexcept;

    bool operator==(const PianoLayer&) const = default;
};

// One release or resonance layer: as a main layer, with pitch tracking (cents per key), a
// volume in dB and a release decay (dB per second of holding).
struct PianoRegion {
    uint64_t asset = 0;
    float tune = 0.0f;
    float pitch_keytrack = 100.0f;
    float volume = 0.0f;
    float amp_veltrack = 100.0f;
    float rt_decay = 0.0f;
    uint8_t root = 60;
    uint8_t key_low = 0;
    uint8_t key_high = 127;
    uint8_t velocity_low = 0;
    uint8_t velocity_high = 127;

    // The defaults over every key and velocity; a root above 127 becomes 127.
    static PianoRegion make(uint64_t asset, uint8_t root) noexcept;
    // Tune -100..=100 (NaN 0), keytrack -1200..=1200 (NaN 100), volume -144..=6 (NaN 0),
    // veltrack -100..=100 (NaN 100), rt_decay 0..=200 (NaN 0); bytes as for a main layer.
    static void sanitise(std::span<PianoRegion> regions) noexcept;

    bool operator==(const PianoRegion&) const = default;
};

// The sound of the sustain pedal going down or up.
struct PedalSample {
    uint64_t asset = 0;
    float volume = 0.0f; // dB

    // Volume -144..=6 dB, NaN 0.
    static void sanitise(std::span<PedalSample> samples) noexcept;

    bool operator==(const PedalSample&) const = default;
};

} // namespace synth_core::instruments::piano
