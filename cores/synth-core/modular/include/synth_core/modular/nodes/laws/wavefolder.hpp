#pragma once

#include <span>

// The wavefolder: the input, driven, biased and scaled by a threshold, folds back and forth
// between -1 and +1; the fold is anti-aliased by averaging it over the step of its argument
// (its first antiderivative), which delays it by half a sample, so the dry signal is averaged
// over the same step before the two are mixed.
namespace synth_core::modular::nodes {

struct WavefolderParameters {
    float drive = 2.0f;
    float bias = 0.0f;
    float threshold = 1.0f;
    float mix = 1.0f;
    float output_gain = 1.0f;
    float offset = 0.0f;

    // Slots 0..=3 plus inputs 1..=4, slots 4 and 5 as they are (at least 6 values).
    static WavefolderParameters from_values(std::span<const float> parameters,
                                            std::span<const float> inputs) noexcept;
    static WavefolderParameters clamped(WavefolderParameters raw) noexcept;

    bool operator==(const WavefolderParameters&) const = default;
};

// fold(u), period 4, and its even antiderivative.
double fold(double u) noexcept;
double fold_antiderivative(double u) noexcept;

struct WavefolderNode {
    WavefolderParameters parameters;
    double x_prev = 0.0;
    double t_prev = 0.0;
    bool reset_high = false;

    static WavefolderNode create(std::span<const float> parameters) noexcept;
    // One frame: at least 6 inputs and exactly 4 outputs (mixed, folded, aligned dry, slope).
    void render(std::span<const float> inputs, std::span<const float> values,
                std::span<float> outputs) noexcept;

    bool operator==(const WavefolderNode&) const = default;
};

} // namespace synth_core::modular::nodes
