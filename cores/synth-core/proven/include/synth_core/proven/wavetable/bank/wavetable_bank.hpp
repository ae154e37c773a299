#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

// A patch's wavetable as the point-reading wavetable node plays it: mip levels in order of
// decreasing bandwidth, each with its harmonic limit and its frames of one cycle each. Built
// once, checked, then shared read-only by every voice.
namespace synth_core::wavetable {

struct WavetableBankLevel {
    uint64_t harmonic_limit = 0; // the highest harmonic the level holds
    std::vector<std::vector<float>> frames;

    bool operator==(const WavetableBankLevel&) const = default;
};

enum class WavetableBankError : uint8_t {
    NoLevels,
    NoFrames,
    FrameLength,   // a frame whose length is not a power of two (or is empty)
    UnequalFrames, // frames of one level with different lengths
};

std::string_view message(WavetableBankError error) noexcept;

class WavetableBank {
public:
    // At least one level, each with at least one frame; every frame a power-of-two count of
    // samples, equal within a level.
    static std::expected<WavetableBank, WavetableBankError>
    create(std::vector<WavetableBankLevel> levels);

    // The value at `phase` (cycles), frame `position` (0..1) for a frequency f (Hz) at
    // sample rate R: the first level whose band holds |f|, blended into the next level
    // towards the top of that band; frames blended linearly; samples read by Catmull-Rom.
    float read(double phase, float position, float frequency, float sample_rate) const noexcept;
    // One level's value (the level index must exist).
    float read_level(std::size_t level, double phase, float position) const noexcept;

    std::span<const WavetableBankLevel> levels() const noexcept { return levels_; }

    bool operator==(const WavetableBank&) const = default;

private:
    std::vector<WavetableBankLevel> levels_;
};

} // namespace synth_core::wavetable
