#pragma once

#include "synth_core/signal/noise/coefficients/physical.hpp"
#include "synth_core/signal/noise/coefficients/tilt.hpp"
#include "synth_core/signal/noise/spectrum/geometry.hpp"

#include <array>
#include <cstdint>
#include <variant>

// The spectral shaping of white noise: a cascade of sections whose magnitude falls or rises
// by the slope in dB per octave over the approximation range, with magnitude 1 at the unity
// frequency. Fixed arrays only: nothing here allocates.
namespace synth_core::noise {

struct TiltShelves {
    std::array<TiltSection, NOISE_SECTION_CAPACITY> sections{};
    NoiseShelfParameters parameters;
    double rate = 48000.0;
    uint64_t count = 1;
    std::array<double, NOISE_SECTION_CAPACITY> corners{}; // prewarped rad/s
    double step = 0.0;
};

struct PhysicalShelves {
    PhysicalKernel kernel = PhysicalKernel::Scalar;
    double rate = 48000.0;
    uint64_t count = 1;
    NoiseShelfParameters parameters;
    std::array<double, NOISE_SECTION_CAPACITY> corners{}; // Hz
    double step = 0.0;
    PoleCache poles{};
    PhysicalSections sections{};
};

struct NoiseShelves {
    std::variant<TiltShelves, PhysicalShelves> cascade;

    // The cascade at rest (all states zero) for the rate (non-finite -> 48000, clamped to
    // 8000..=1536000), the section count (at most 32, 0 -> 1), the raw shaping values and
    // the law. The physical kernel is chosen from the processor's features.
    static NoiseShelves create(float rate, uint8_t count, const NoiseShelfParameters& raw,
                               NoiseLaw law) noexcept;
    // The same with the features given.
    static NoiseShelves create_for(float rate, uint8_t count, const NoiseShelfParameters& raw,
                                   NoiseLaw law, const dsp_core::CpuFeatures& features) noexcept;

    // Adopts new shaping values keeping the states: nothing changes when the clamped values
    // equal the ones in force; the corners and the pole cache are rebuilt only when a range
    // end changed.
    void retune(const NoiseShelfParameters& raw) noexcept;

    // Shapes one sample. A non-finite input counts as 0; inputs and outputs are clamped to
    // +-1e6. A non-finite result zeroes every state and gives 0.
    float process(float input) noexcept;

    // Zeroes every section state; coefficients, parameters and poles stay.
    void clear_states() noexcept;

    // Checkpoint copy from a cascade of the same law: everything but the kernel choice.
    // Different laws stop the program with "checkpoint construction law".
    void copy_state_from(const NoiseShelves& other) noexcept;

    NoiseLaw law() const noexcept;
    const NoiseShelfParameters& parameters() const noexcept;
    uint64_t count() const noexcept;
    double rate() const noexcept;
};

} // namespace synth_core::noise
