#pragma once

#include "synth_core/proven/wavetable/bank/wavetable_bank.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

// The mip levels of a patch's wavetable, made once when the patch is compiled.
//
// A wavetable asset is a list of frames, each one cycle of N samples (N a power of two).
// Level 0 keeps each frame's harmonics 1..N/2 - 1; every further level halves the harmonic
// limit (L -> floor(L / 2)) down to a level of the fundamental alone. A level's frames are the
// asset's frames band-limited to its harmonics by a binary64 FFT (the mean and the Nyquist
// term left out, as the moment source's template leaves them out) and kept at N samples, so
// the point read's cubic interpolation stays far below each level's band. The moment source
// reads the same levels as harmonic series (harmonic k of a frame is X_k / N of its FFT X).
namespace synth_core::wavetable {

inline constexpr std::size_t MAX_WAVETABLE_FRAMES = 256;
inline constexpr std::size_t MIN_WAVETABLE_FRAME = 4;
inline constexpr std::size_t MAX_WAVETABLE_FRAME = 65536;

enum class WavetableAssetError : uint8_t {
    NoFrames,       // the asset holds no frame
    TooManyFrames,  // more than MAX_WAVETABLE_FRAMES
    FrameLength,    // a length that is not a power of two in 4..=65536
    UnequalFrames,  // frames of different lengths
    NonfiniteValue, // a sample that is not finite
};

std::string_view message(WavetableAssetError error) noexcept;

struct WavetableMips {
    std::vector<WavetableBankLevel> levels;              // the point read's bank levels
    std::vector<reconstruction::MipHarmonics> harmonics; // the same levels as series
};

// Checks the frames and builds every level. Allocates; off the audio thread.
std::expected<WavetableMips, WavetableAssetError>
build_mips(std::span<const std::vector<float>> frames);

// The forward FFT of `samples` (a power-of-two count): X_k = sum of x_n e^(-2 pi i k n / N),
// k = 0..N-1, in binary64.
std::vector<dsp_core::enclosure::ComplexPoint> forward_fft(std::span<const float> samples);

} // namespace synth_core::wavetable
