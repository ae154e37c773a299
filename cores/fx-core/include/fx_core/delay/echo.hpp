#pragma once

#include "filter_core/smoothing/smoothed_parameter.hpp"
#include "fx_core/history/history_ring.hpp"

#include <cstdint>
#include <span>

// The echo: a stereo feedback delay whose fractional delay glides by at most half a sample per
// frame, with a one-pole lowpass in the feedback path, smoothed feedback and mix, and an
// optional ping-pong crossing of the feedback between the channels.
namespace fx_core::delay {

struct EchoSettings {
    double delay_ms = 350.0;
    double feedback = 0.35;
    double mix = 0.25;
    double damping_hz = 4500.0;
    double slew_ms = 80.0; // time constant of the delay glide
    bool ping_pong = false;

    bool operator==(const EchoSettings&) const = default;
};

struct EchoState {
    uint64_t write_position = 0;
    double sample_rate = 48000.0;
    // The delay in samples: where it is, where it glides to, and the glide coefficient.
    double current_delay = 1.0;
    double target_delay = 1.0;
    double delay_coefficient = 1.0;
    filter_core::smoothing::SmoothedParameter feedback; // 15 ms
    filter_core::smoothing::SmoothedParameter mix;      // 15 ms
    double damping_coefficient = 1.0;
    double damping_left = 0.0;
    double damping_right = 0.0;
    history::HistoryRing left;
    history::HistoryRing right;
    bool ping_pong = false;
    bool primed = false; // set by the first process call

    // Two rings of `ring_length` samples (at least 3; the plan gives c + 4), configured with
    // `settings` and standing exactly at them.
    static EchoState create(uint64_t ring_length, float sample_rate, EchoSettings settings);

    // Non-finite settings take the defaults of EchoSettings, the rest is clamped (delay to
    // 1..=ring length - 2 samples, damping to 200 Hz..=0.45 x rate, feedback to 0..=0.98,
    // mix to 0..=1, slew to 0..=5000 ms). Before the first process call a new delay applies
    // at once; afterwards it glides.
    void configure(const EchoSettings& settings) noexcept;

    // min(left, right) frames in place.
    void process(std::span<float> left_samples, std::span<float> right_samples) noexcept;

    // Rings, position and lowpass cleared, the delay at its target, feedback and mix at their
    // targets; settings stay.
    void reset() noexcept;

    bool is_silent() const noexcept;
};

} // namespace fx_core::delay
