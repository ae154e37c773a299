#pragma once

#include "filter_core/bank/svf_bank.hpp"
#include "filter_core/ladder/ladder.hpp"
#include "filter_core/svf/svf.hpp"

#include <cstdint>
#include <span>

// The filter node kinds of a voice graph: key tracking, modulation inputs, gain laws, output
// taps and mixes around the filter cores. Every filter tracks the voice's pitch (key number
// plus bend): s = (pitch - 60) x KeyTracking + the cutoff (or tuning) offset input, held
// within +-192 semitones, and the cutoff is Cutoff x 2^(s / 12). The state-variable nodes
// step on the core's coefficients themselves. The precise forms run only on binary64 lanes.
// Renders never allocate; states are reset in place.
namespace synth_core::modular::nodes {

inline constexpr float FILTER_SEMITONE_LIMIT = 192.0f;

// A last input and its derived factor, computed again only when the input changes bit for
// bit. It starts at (0, 1): 0 semitones or 0 dB.
template <typename T> struct FactorCache {
    T input = T(0);
    T factor = T(1);

    bool operator==(const FactorCache&) const = default;
};

// 2^(s / 12) for a tracked offset s; 10^(dB / 20) for a gain.
float key_factor(FactorCache<float>& cache, float semitones) noexcept;
double key_factor(FactorCache<double>& cache, double semitones) noexcept;
float decibel_factor(FactorCache<float>& cache, float decibels) noexcept;
double decibel_factor(FactorCache<double>& cache, double decibels) noexcept;

// (pitch - 60) x tracking + offset, held within +-192 semitones.
float tracked_semitones(float pitch, float tracking, float offset) noexcept;
double tracked_semitones(double pitch, double tracking, double offset) noexcept;

// The single-response state-variable filter. Slots: 0 Cutoff, 1 Resonance, 2 KeyTracking.
// Inputs: 0 signal, 1 cutoff offset (semitones), 2 resonance offset.
struct FilterNode {
    FactorCache<float> key;
    filter_core::svf::Svf32 svf;
    uint8_t mode = 0; // 0 lowpass, 1 bandpass, 2 highpass

    static FilterNode create(float sample_rate, uint8_t mode) noexcept;
    // One frame: at least 3 inputs and 3 control values.
    float render(std::span<const float> inputs, std::span<const float> values,
                 float pitch) noexcept;
    // Clears the integrators; coefficients and caches stay.
    void reset() noexcept;

    bool operator==(const FilterNode&) const = default;
};

// The multi-response state-variable filter with physical Q and input and output gains.
// Slots: 0 Cutoff, 1 Quality, 2 KeyTracking, 3..5 lowpass, bandpass and highpass mix gains,
// 6 InputGain, 7 OutputGain (dB, each held within -96..=24, a non-finite value as 0 dB).
// Inputs: 0 signal, 1 cutoff offset, 2 Q offset, 3 input-gain offset (dB). Outputs: 0 mix,
// 1 lowpass, 2 bandpass, 3 highpass, 4 notch, 5 all-pass, 6 unity-peak bandpass.
struct StateVariableFilterNode {
    filter_core::svf::Svf64 svf;
    FactorCache<float> key;
    FactorCache<float> input_gain;
    FactorCache<float> output_gain;

    static StateVariableFilterNode create(float sample_rate) noexcept;
    // Binary32 signals through the binary64 core: 4 inputs and exactly 8 control values.
    void render(std::span<const float> inputs, std::span<const float> values, float pitch,
                std::span<float> outputs) noexcept;
    void reset() noexcept;

    bool operator==(const StateVariableFilterNode&) const = default;
};

// The same law wholly in binary64, on binary64 lanes.
struct PreciseStateVariableFilterNode {
    FactorCache<double> key;
    FactorCache<double> input_gain;
    FactorCache<double> output_gain;
    filter_core::svf::Svf64 svf;

    static PreciseStateVariableFilterNode create(float sample_rate) noexcept;
    void render(std::span<const double> inputs, std::span<const double> values, double pitch,
                std::span<double> outputs) noexcept;
    void reset() noexcept;

    bool operator==(const PreciseStateVariableFilterNode&) const = default;
};

// The four-stage ladder with a continuous output slope. Slots: 0 Cutoff, 1 Resonance,
// 2 KeyTracking, 3 Drive (dB), 4 Saturation, 5 PassbandCompensation, 6 Slope (dB per octave),
// 7 OutputGain (dB). Inputs: 0 signal, 1 cutoff offset, 2 resonance offset, 3 drive offset.
// Outputs: 0 slope output, 1..4 LP6..LP24, 5 HP24, 6 BP12, 7 BP24.
struct LadderFilterNode {
    filter_core::ladder::Ladder32 ladder;
    FactorCache<float> key;
    FactorCache<float> output_gain;
    uint8_t mode = 0; // 0 lowpass, 1 highpass

    static LadderFilterNode create(float sample_rate, uint8_t mode) noexcept;
    // At least 4 inputs and 8 control values.
    void render(std::span<const float> inputs, std::span<const float> values, float pitch,
                std::span<float> outputs) noexcept;
    // Clears the stage states s1..s4 and outputs y1..y4.
    void reset() noexcept;

    bool operator==(const LadderFilterNode&) const = default;
};

// The ladder on the binary64 path; its output gain is held within -36..=12 dB.
struct PreciseLadderNode {
    filter_core::ladder::Ladder64 ladder;
    FactorCache<double> key;
    FactorCache<double> output_gain;
    uint8_t mode = 0;

    static PreciseLadderNode create(float sample_rate, uint8_t mode) noexcept;
    void render(std::span<const double> inputs, std::span<const double> values, double pitch,
                std::span<double> outputs) noexcept;
    void reset() noexcept;

    bool operator==(const PreciseLadderNode&) const = default;
};

// The fourteen-band bank. Slots: 0 Coarse, 1 Quality, 2 Spacing, 3 LowCutoff, 4 HighCutoff,
// 5 OutputGain (dB), 6 Mix, 7 KeyTracking, 8..21 band levels, 22..33 band centres. Inputs:
// 0 signal, 1 tuning offset, 2 Q offset, 3 mix offset, 4..17 band-level offsets. Outputs:
// 0 the mix of dry and the summed bands, 1..14 the gained bands.
struct FilterBankNode {
    filter_core::bank::SvfBank bank;
    FactorCache<float> output_gain;

    static FilterBankNode create(float sample_rate) noexcept;
    // 18 inputs and exactly 34 control values.
    void render(std::span<const float> inputs, std::span<const float> values, float pitch,
                std::span<float> outputs) noexcept;
    void reset() noexcept;

    bool operator==(const FilterBankNode&) const = default;
};

} // namespace synth_core::modular::nodes
