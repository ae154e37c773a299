#pragma once

#include "synth_core/modular/patch/node_kind.hpp"

#include <cstdint>

// The comb resonator's coefficient law: a feedback comb with a one-pole damping filter in its
// loop, tuned so that the loop's phase at the resonance is exactly a whole turn (a half turn
// for negative feedback) through an integer delay and a linearly interpolated fraction, and
// with its feedback either fixed or chosen so that the resonance decays by 60 dB over a
// target time.
namespace synth_core::modular::nodes {

struct CombSettings {
    double frequency = 440.0; // Hz
    double feedback = 0.8;
    double damping = 0.25;
    double decay_ms = 1000.0; // the 60 dB decay target
    double excitation_gain = 1.0;
    double output_gain = 1.0;
    double mix = 1.0;

    bool operator==(const CombSettings&) const = default;
};

struct CombContext {
    double sample_rate = 48000.0;
    double minimum_frequency = 20.0; // the node document's minimum_frequency_hz

    bool operator==(const CombContext&) const = default;
};

struct CombCoefficients {
    double sample_rate = 48000.0;
    double frequency = 440.0;         // as set (not finite -> 440)
    double clamped_frequency = 440.0; // within [minimum frequency, rate / 8]
    uint64_t delay = 0;               // N, whole samples
    double fraction = 0.0;            // J, between the taps N and N + 1
    double feedback = 0.0;            // g, within +-0.999999
    double damping = 0.0;             // d
    double decay_ms = 1000.0;
    double decay_factor = 1.0; // exp(-f) per sample
    double unclamped_feedback = 0.0;
    bool saturated = false; // a decay mode needed |g| > 0.999999

    bool operator==(const CombCoefficients&) const = default;
};

inline constexpr double COMB_FEEDBACK_LIMIT = 0.999999;

struct CombParameters {
    // Defaults for values that are not finite, then the ranges; rate / 8 below the minimum
    // frequency is a broken invariant of the node's construction.
    static CombSettings clamped(const CombSettings& settings, const CombContext& context) noexcept;
    static CombCoefficients coefficients(const CombContext& context, patch::CombMode mode,
                                         const CombSettings& settings) noexcept;
};

} // namespace synth_core::modular::nodes
