#pragma once

#include <cstdint>
#include <span>

// The slew limiter: a value that follows its target no faster than a rise and a fall setting
// allow, either at a constant rate (linear, units per second, the running sum kept exact with
// a compensation term) or as a one-pole approach (exponential, time constants in ms). The
// value never passes its target. Shared by the slew node and the glides.
namespace synth_core::modular::nodes {

enum class SlewLaw : uint8_t { Linear = 0, Exponential = 1 };

struct SlewSettings {
    float rise = 0.0f;        // units per second, or ms
    float fall = 0.0f;        // units per second, or ms
    float reset_value = 0.0f; // the value a restart jumps to

    bool operator==(const SlewSettings&) const = default;
};

struct SlewStepInput {
    double target = 0.0;
    bool restart = false;
    bool hold = false;
    bool snap = false;
};

struct SlewStep {
    double value = 0.0;
    double change = 0.0; // from the previous value
};

struct Slew {
    SlewLaw mode = SlewLaw::Linear;
    double sample_rate = 48000.0;
    float rise = 24.0f;
    float fall = 36.0f;
    double rise_coefficient = 0.0;
    double fall_coefficient = 0.0;
    double value = 0.0;
    double compensation = 0.0; // linear mode's running rounding error
    float reset_value = 0.0f;
    bool restart_seen = false;

    // A rate that is not finite becomes 48000; any other is held within 1..=1536000.
    static Slew create(double sample_rate, SlewLaw mode, SlewSettings settings) noexcept;
    // Computes a coefficient again only when its (clamped) setting changed.
    void set_parameters(SlewSettings settings) noexcept;
    // As set_parameters under the same mode; a new mode computes both and clears the
    // compensation.
    void retune(SlewLaw new_mode, SlewSettings settings) noexcept;
    SlewStep step(SlewStepInput input) noexcept;

    static double advance_toward(double coefficient, SlewLaw mode, double previous, double target,
                                 double& compensation) noexcept;

    bool operator==(const Slew&) const = default;
};

// The slew node: inputs target, restart, snap, hold, rise offset, fall offset; slots rise,
// fall, initial value, retrigger, gain, offset; outputs gain x value + offset, value, rising,
// falling, moving.
struct SlewNode {
    Slew slew;

    static SlewNode create(float sample_rate, uint8_t mode,
                           std::span<const float> parameters) noexcept;
    // One frame in binary32 (at least 6 inputs, 6 values and 5 outputs).
    void render(std::span<const float> inputs, std::span<const float> values,
                std::span<float> outputs) noexcept;
    // The same law on binary64 signals; gain and offset from `values64` when given.
    void render_wide(std::span<const double> inputs, std::span<const float> values,
                     std::span<const double> values64, std::span<double> outputs) noexcept;

    bool operator==(const SlewNode&) const = default;
};

} // namespace synth_core::modular::nodes
