/*
 * Builds band-limited versions of a set of equal-length frames. build_mips validates the frames,
 * takes each spectrum once with forward_fft, then for each harmonic limit keeps the bins up to
 * that limit and transforms them back. Every level stores its samples and, in parallel, the scaled
 * coefficients they came from. The transform is unscaled in both directions, so build_mips applies
 * the factor 1 / n itself.
 */
#include "synth_core/proven/wavetable/bank/mip_levels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace synth_core::wavetable {

namespace mip_detail {

using Complex = std::complex<double>;

// In place, radix 2, decimation in time; `sign` -1 forward, +1 inverse (unscaled).
void transform(std::vector<Complex>& data, double sign) {
    const std::size_t n = data.size();
    // Bit-reversal order: j counts in reversed binary alongside i, and i < j swaps each pair once.
    // For n = 8, index 1 trades with 4 and 3 with 6. This needs n to be a power of two.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::size_t half = length / 2;
        for (std::size_t k = 0; k < half; ++k) {
            // Each twiddle from its own angle, so no rounding accumulates along a stage.
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>(k) /
                                 static_cast<double>(length);
            const Complex w(std::cos(angle), std::sin(angle));
            // With the blocks as the inner loop, one twiddle serves every block of the stage.
            for (std::size_t start = 0; start < n; start += length) {
                const Complex odd = w * data[start + k + half];
                // The upper entry goes first because it needs data[start + k] before the next line
                // changes it.
                data[start + k + half] = data[start + k] - odd;
                data[start + k] += odd;
            }
        }
    }
}

} // namespace mip_detail

// The phrases have no subject, so they read on from the name of an asset. The limits they quote
// repeat the constants tested in build_mips and must change with them.
std::string_view message(WavetableAssetError error) noexcept {
    switch (error) {
    case WavetableAssetError::NoFrames:
        return "holds no frame";
    case WavetableAssetError::TooManyFrames:
        return "holds more than 256 frames";
    case WavetableAssetError::FrameLength:
        return "has a frame whose length is not a power of two from 4 to 65536 samples";
    case WavetableAssetError::UnequalFrames:
        return "has frames of different lengths";
    case WavetableAssetError::NonfiniteValue:
        return "holds a sample that is not a finite number";
    }
    return "is malformed";
}

// The caller must pass a power-of-two length, as build_mips does after its checks. All n bins are
// returned, unscaled.
std::vector<dsp_core::enclosure::ComplexPoint> forward_fft(std::span<const float> samples) {
    std::vector<mip_detail::Complex> data(samples.begin(), samples.end());
    mip_detail::transform(data, -1.0);
    std::vector<dsp_core::enclosure::ComplexPoint> spectrum(data.size());
    for (std::size_t k = 0; k < data.size(); ++k) {
        spectrum[k] = {data[k].real(), data[k].imag()};
    }
    return spectrum;
}

std::expected<WavetableMips, WavetableAssetError>
build_mips(std::span<const std::vector<float>> frames) {
    if (frames.empty()) {
        return std::unexpected(WavetableAssetError::NoFrames);
    }
    if (frames.size() > MAX_WAVETABLE_FRAMES) {
        return std::unexpected(WavetableAssetError::TooManyFrames);
    }
    const std::size_t n = frames.front().size();
    // Length is tested before equality and equality before the samples, so a frame with several
    // problems reports the first of these.
    for (const std::vector<float>& frame : frames) {
        if (frame.size() < MIN_WAVETABLE_FRAME || frame.size() > MAX_WAVETABLE_FRAME ||
            !std::has_single_bit(frame.size())) {
            return std::unexpected(WavetableAssetError::FrameLength);
        }
        if (frame.size() != n) {
            return std::unexpected(WavetableAssetError::UnequalFrames);
        }
        for (const float x : frame) {
            if (!std::isfinite(x)) {
                return std::unexpected(WavetableAssetError::NonfiniteValue);
            }
        }
    }
    std::vector<std::vector<dsp_core::enclosure::ComplexPoint>> spectra;
    spectra.reserve(frames.size());
    for (const std::vector<float>& frame : frames) {
        spectra.push_back(forward_fft(frame));
    }
    WavetableMips mips;
    const double scale = 1.0 / static_cast<double>(n);
    std::vector<mip_detail::Complex> data(n);
    // For n = 8 the limits are 3 and 1; halving 1 gives 0 and ends the loop. Starting at n / 2 - 1
    // leaves out the Nyquist bin, and a length of 4 still gives one level.
    for (uint64_t limit = n / 2 - 1; limit >= 1; limit /= 2) {
        WavetableBankLevel level;
        level.harmonic_limit = limit;
        reconstruction::MipHarmonics series;
        series.divisor = limit;
        for (const auto& spectrum : spectra) {
            // The buffer still holds the previous inverse transform. Clearing it also leaves bin 0
            // at zero, so no level carries a constant offset.
            std::fill(data.begin(), data.end(), mip_detail::Complex{});
            std::vector<dsp_core::enclosure::ComplexPoint> harmonics(limit);
            for (uint64_t k = 1; k <= limit; ++k) {
                const mip_detail::Complex x(spectrum[k].re, spectrum[k].im);
                data[k] = x;
                // The mirrored conjugate makes the inverse real up to rounding, which is why only
                // the real part is kept below.
                data[n - k] = std::conj(x);
                // Harmonic k is stored at index k - 1, with the same scale as the samples.
                harmonics[k - 1] = {spectrum[k].re * scale, spectrum[k].im * scale};
            }
            mip_detail::transform(data, 1.0);
            std::vector<float> samples(n);
            for (std::size_t i = 0; i < n; ++i) {
                samples[i] = static_cast<float>(data[i].real() * scale);
            }
            level.frames.push_back(std::move(samples));
            series.frames.push_back(std::move(harmonics));
        }
        mips.levels.push_back(std::move(level));
        mips.harmonics.push_back(std::move(series));
    }
    return mips;
}

} // namespace synth_core::wavetable
