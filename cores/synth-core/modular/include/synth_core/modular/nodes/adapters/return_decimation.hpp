#pragma once

#include "synth_core/signal/generator_return/plan.hpp"

#include "fx_core/oversample/oversampler.hpp"

#include "dsp_core/memory/shared.hpp"

#include <array>
#include <cstdint>
#include <span>

// Bringing an oversampled voice back to the output rate: the mono return decimator of the
// graph return (binary64 rings over the generator-return plan's coefficients) and the stereo
// output stage, which runs one decimator while both channels stay identical.
namespace synth_core::modular::nodes {

using generator_return::GeneratorReturnPlan;
using generator_return::RETURN_DECIMATOR_TAPS;
using generator_return::RETURN_HALFBAND_TAPS;
inline constexpr std::size_t RETURN_RING = 128;         // the 2x stream
inline constexpr std::size_t RETURN_HALFBAND_RING = 64; // the 4x stream

struct ReturnDecimator {
    std::array<double, RETURN_RING> ring{};
    uint64_t position = 0; // the next write, modulo 128
    std::array<double, RETURN_HALFBAND_RING> halfband_ring{};
    uint64_t halfband_position = 0; // the next write, modulo 64

    // One host-rate sample from 1, 2 or 4 frames (factor code 0, 1, 2). A code above 2 ends
    // the program.
    double decimate(const GeneratorReturnPlan& plan, uint8_t factor_code,
                    std::span<const double> frames) noexcept;
    // One 2x sample from two 4x frames.
    double halfband(const GeneratorReturnPlan& plan, double older, double newer) noexcept;

    bool operator==(const ReturnDecimator&) const = default;
};

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
    bool operator==(const StereoFrame&) const = default;
};

struct StereoDecimator {
    fx_core::oversample::Oversampler left;
    fx_core::oversample::Oversampler right;
    uint8_t factor = 1; // 1, 2 or 4
    bool mirrored = true;

    // Both decimators with the 79-tap kernel (two kernel allocations). A factor other than
    // 1, 2 or 4 ends the program.
    static StereoDecimator create(uint8_t factor);
    // One output frame from `factor` samples of each channel, times `gain`.
    StereoFrame render(std::span<const float> left_frame, std::span<const float> right_frame,
                       float gain) noexcept;
};

} // namespace synth_core::modular::nodes
