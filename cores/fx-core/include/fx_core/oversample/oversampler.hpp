#pragma once

#include "fx_core/oversample/kernels.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Returns a voice rendered at one, two or four times the output rate to the output rate,
// one output sample per frame of oversampled samples. x2 runs the decimator kernel once per
// output sample over a 128-sample ring; x4 first halves the frame through the halfband
// filter. Decimation, reset and state copies never allocate.
namespace fx_core::oversample {

enum class OversampleFactor : uint8_t {
    X1 = 0,
    X2 = 1,
    X4 = 2,
};

// 0 x1, 1 x2, any other byte x4.
OversampleFactor oversample_factor_from_byte(uint8_t byte) noexcept;

// Oversampled samples per output frame: 1, 2 or 4.
size_t samples_per_frame(OversampleFactor factor) noexcept;

inline constexpr size_t DECIMATOR_HISTORY = 128;
inline constexpr size_t MAX_DECIMATOR_TAPS = DECIMATOR_HISTORY;

struct Oversampler {
    std::vector<float> kernel; // the decimator taps, sized once by `create`
    std::array<float, DECIMATOR_HISTORY> history{};
    uint64_t history_position = 0; // index of the newest sample, below 128
    std::array<float, HALFBAND_TAPS> halfband_taps{};
    std::array<float, HALFBAND_HISTORY> halfband_history{};
    uint64_t halfband_position = 0; // index of the newest sample, below 64
    OversampleFactor factor = OversampleFactor::X1;

    // Both kernels built, both histories zero. Stops the program above 128 taps, which
    // the history ring could not hold; a failed allocation ends the program.
    static Oversampler create(OversampleFactor factor, size_t tap_count) noexcept;

    // `frame` holds at least `samples_per_frame(factor)` samples; x1 returns the first.
    float decimate(std::span<const float> frame) noexcept;

    // Zeroes both histories and both positions; kernels and factor stay.
    void reset() noexcept;

    // Copies the other's kernels, histories and positions when the factors are equal and
    // returns true; otherwise copies nothing and returns false. Equal factors with kernels
    // of different lengths stop the program.
    bool copy_state_from(const Oversampler& other) noexcept;

    bool operator==(const Oversampler&) const = default;

private:
    float decimate_pair(float first, float second) noexcept;
};

} // namespace fx_core::oversample
