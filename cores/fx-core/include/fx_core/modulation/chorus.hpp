#pragma once

#include "filter_core/smoothing/smoothed_parameter.hpp"
#include "fx_core/history/history_ring.hpp"

#include <array>
#include <cstdint>
#include <span>

// The chorus: the input mixed with one to four copies read from a history ring with cubic
// interpolation, their delays swinging around staggered base delays under a sine LFO.
namespace fx_core::modulation {

struct ChorusSettings {
    uint64_t voices = 3;
    float lfo_rate_hz = 0.8f;
    float depth = 0.5f;
    float spread = 0.7f; // share of a full LFO cycle the voices are spread over
    float mix = 0.35f;
    float base_delay_ms = 14.0f;
    float max_depth_ms = 6.0f;

    bool operator==(const ChorusSettings&) const = default;
};

// Voices 0 becomes 1 and above 4 becomes 4; non-finite values take the defaults above; then
// LFO rate 0.01..=16 Hz, depth, spread and mix 0..=1, base delay 1..=30 ms, maximum excursion
// 0..=12 ms.
ChorusSettings sanitize_chorus_settings(ChorusSettings raw) noexcept;

struct ChorusChannel {
    history::HistoryRing history; // past input samples, with the count of those still sounding
    uint64_t write_position = 0;
    ChorusSettings settings;
    float lfo_phase = 0.0f; // radians, 0..2 pi
    float sample_rate = 48000.0f;
    filter_core::smoothing::SmoothedParameterF32 depth_smoother; // 25 ms
    filter_core::smoothing::SmoothedParameterF32 mix_smoother;   // 15 ms

    // A silent ring of `ring_length` samples (at least 6; the plan gives 60 ms + 8) and the
    // sanitized settings, depth and mix at rest.
    static ChorusChannel create(uint64_t ring_length, float sample_rate, ChorusSettings settings);

    // Sanitizes and stores the settings; depth and mix glide to theirs.
    void configure(ChorusSettings raw) noexcept;

    // Replaces each sample by the chorus output.
    void process(std::span<float> samples) noexcept;

    // Ring, position and phase cleared; depth and mix at their targets.
    void reset() noexcept;

    bool is_silent() const noexcept { return history.is_silent(); }
};

struct StereoChorus {
    ChorusChannel left;
    ChorusChannel right;
    // The seven values last received, in slot order (voices as a float), compared bit for bit.
    std::array<float, 7> cached_values{};

    // The seven values in slot order: voices, lfo_rate_hz, depth, spread, mix, base_delay_ms,
    // max_depth_ms.
    static StereoChorus create(uint64_t ring_length, float sample_rate,
                               std::span<const double> values);

    // The per-frame refresh: both channels are configured when the values changed.
    void refresh(std::span<const double> values) noexcept;

    // Both channels over a block of equal spans, as left.process and right.process would.
    void process(std::span<float> left_samples, std::span<float> right_samples) noexcept;

    // The channels differ only in their signal: same settings, positions, phase and smoothers.
    bool in_lockstep() const noexcept;

    void reset() noexcept {
        left.reset();
        right.reset();
    }
    bool is_silent() const noexcept { return left.is_silent() && right.is_silent(); }
};

} // namespace fx_core::modulation
