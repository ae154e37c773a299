#pragma once

#include "dsp_core/memory/resources.hpp"

#include <array>
#include <cstdint>
#include <expected>

// The line lengths and storage of the plate reverb at one sample rate. Reference lengths are
// the lengths at 48000 Hz; each is scaled to the rate.
namespace fx_core::reverb {

struct DelayLineSize {
    uint64_t length = 0; // samples
    uint64_t bytes = 0;  // 4 x length (binary32 samples)

    bool operator==(const DelayLineSize&) const = default;
};

inline constexpr std::array<uint64_t, 4> INPUT_DIFFUSER_REFERENCE{147, 112, 384, 282};
inline constexpr std::array<uint64_t, 4> MODULATED_LINE_REFERENCE{142, 107, 379, 277};
inline constexpr std::array<uint64_t, 4> TANK_DELAY_REFERENCE{672, 4453, 1800, 3720};
inline constexpr std::array<uint64_t, 2> OUTPUT_DIFFUSER_REFERENCE{677, 913};
inline constexpr uint64_t PREDELAY_REFERENCE = 3072;
inline constexpr uint64_t EXCURSION_REFERENCE = 4;

struct PlateReverbLayout {
    std::array<DelayLineSize, 4> input_diffusers;
    // Ring length = base length + excursion + 1.
    std::array<DelayLineSize, 4> modulated_lines;
    std::array<DelayLineSize, 4> tank_delays;
    // Each length serves two of the four output diffusers.
    std::array<DelayLineSize, 2> output_diffusers;
    // The fourteen scaled base lengths in reference order (modulated lines without
    // excursion).
    std::array<uint64_t, 14> base_lengths{};
    // Phase increments (radians per sample) of the four tank line modulators.
    std::array<float, 4> modulation_increments{};
    uint64_t predelay_length = 0;
    uint64_t excursion = 0;
    DelayLineSize predelay;
    dsp_core::memory::StorageSize total;
    float sample_rate = 48000.0f; // after clamping

    // A non-finite rate becomes 48000; others are clamped to 8000..=384000.
    static std::expected<PlateReverbLayout, dsp_core::memory::StorageLayoutError>
    create(float sample_rate) noexcept;

    bool operator==(const PlateReverbLayout&) const = default;
};

} // namespace fx_core::reverb
