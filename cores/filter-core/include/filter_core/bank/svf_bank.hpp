#pragma once

#include "filter_core/svf/svf.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

// The fourteen-band filter bank: a fourth-order lowpass band, twelve fourth-order bandpass
// bands and a fourth-order highpass band, each two binary32 state-variable stages in series.
// A pitch shift and a spacing exponent move and spread every band frequency together; the
// quality sets the bandpass width. Parameter updates compute only the bands they touch.
// Samples entering and leaving the bank are finite and within +-1e6.
namespace filter_core::bank {

inline constexpr size_t BAND_COUNT = 14;
inline constexpr float BANK_MIN_SAMPLE_RATE = 8000.0f;
inline constexpr float BANK_MAX_SAMPLE_RATE = 1536000.0f;

using BandValues = std::array<float, BAND_COUNT>;

struct SvfBankParameters {
    float center01 = 125.0f; // bandpass centres, Hz
    float center02 = 175.0f;
    float center03 = 250.0f;
    float center04 = 350.0f;
    float center05 = 500.0f;
    float center06 = 700.0f;
    float center07 = 1000.0f;
    float center08 = 1400.0f;
    float center09 = 2000.0f;
    float center10 = 2800.0f;
    float center11 = 4000.0f;
    float center12 = 5600.0f;
    float shift = 0.0f;          // semitones, every band
    float quality = 7.0f;        // bandpass quality
    float spacing = 1.0f;        // exponent spreading the bands around 1000 Hz
    float low_cutoff = 100.0f;   // corner of the lowpass band, Hz
    float high_cutoff = 7500.0f; // corner of the highpass band, Hz

    // Non-finite values take the defaults above; then centres and corners are clamped to
    // 20..=0.45 x rate, shift to -192..=192, quality to 0.5..=32, spacing to 0.25..=4.
    SvfBankParameters clamp(float sample_rate) const noexcept;

    // low_cutoff, center01..center12, high_cutoff: the frequency of each band in band order.
    BandValues band_frequencies() const noexcept;

    bool operator==(const SvfBankParameters&) const = default;
};

enum class SvfBandKind : uint8_t {
    Lowpass = 0,
    Bandpass = 1,
    Highpass = 2,
};

struct SvfBand {
    float norm = 1.0f; // scales the bandpass output of each stage (1 for the other kinds)
    svf::Svf32 stage_a;
    svf::Svf32 stage_b;
    SvfBandKind kind = SvfBandKind::Lowpass;

    float process(float x) noexcept { return tap(stage_b.process(tap(stage_a.process(x)))); }

    bool operator==(const SvfBand&) const = default;

private:
    float tap(const svf::SvfOutputs<float>& out) const noexcept {
        switch (kind) {
        case SvfBandKind::Lowpass:
            return out.low;
        case SvfBandKind::Bandpass:
            return out.band * norm;
        case SvfBandKind::Highpass:
            break;
        }
        return out.high;
    }
};

struct SvfBank {
    std::array<SvfBand, BAND_COUNT> bands; // 0 lowpass, 1..12 bandpass, 13 highpass
    float sample_rate = 48000.0f;          // 8000..=1536000
    SvfBankParameters parameters;          // the cached clamped parameters
    BandValues band_cutoffs{};             // after shift, spacing and clamping

    // Default parameters, computed bands, zero states. A non-finite rate becomes 48000,
    // others are clamped to 8000..=1536000.
    static SvfBank create(float sample_rate) noexcept;

    // Returns at once when nothing changed (raw values first, then the clamped ones);
    // otherwise computes the bands that changed.
    void update(const SvfBankParameters& incoming) noexcept;

    // `clamped` must come from `SvfBankParameters::clamp` at this bank's rate. `force`
    // computes every band.
    void compute_bands(const SvfBankParameters& clamped, bool force) noexcept;

    // One sample through every band. Input and outputs: non-finite -> 0, clamped to +-1e6.
    BandValues process(float x) noexcept;

    // Each gain (non-finite -> 0, clamped to -4..=4) times its output; returns the outputs.
    static BandValues apply_gains(BandValues outputs, const BandValues& gains) noexcept;

    // The sum in band order.
    static float sum_bands(const BandValues& values) noexcept;

    // Zeroes every stage's integrator states; coefficients and parameters stay.
    void reset() noexcept;

    void copy_state_from(const SvfBank& other) noexcept { *this = other; }

    bool operator==(const SvfBank&) const = default;
};

} // namespace filter_core::bank
