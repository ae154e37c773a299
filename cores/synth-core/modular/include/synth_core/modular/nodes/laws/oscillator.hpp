#pragma once

#include "synth_core/modular/nodes/laws/tuning.hpp"
#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/modular/sync/laws/double_double.hpp"
#include "synth_core/voices/instruments/models/polyblep.hpp"

#include <cstdint>
#include <span>

// The oscillator node: a band-limited sine, saw, pulse or triangle whose frequency comes from
// the tuning law. Law code 0 runs the binary32 band-limited oscillator; codes 1 to 3 keep the
// phase as an exact double-double position in units of cycles x sample rate (so it advances
// by the frequency in Hz and wraps at the rate) and take each sample from the accurate
// waveform step; codes 2 and 3 tune in binary64, and code 3 keeps binary64 samples on
// binary64 lanes.
namespace synth_core::modular::nodes {

// The double-double phase source of the accurate laws.
struct AccurateOscillatorState {
    double sample_rate = 48000.0;
    sync::DoubleDouble position; // [0, period)
    double period = 48000.0;
    double rate = 0.0; // position advance per sample: the frequency in Hz
    double dt = 0.0;   // cycles per sample
    double pulse_width = 0.5;
    double triangle = 0.0;
    double compensation = 0.0;
    double leak = 0.0;
    uint8_t waveform = 0; // 0 sine, 1 saw, 2 pulse, 3 triangle

    bool operator==(const AccurateOscillatorState&) const = default;
};

// The frequency setters: a non-finite frequency becomes 440 Hz, then it is held within
// [0, 0.45 x rate] (that limit formed in binary32); the increment and the triangle's leak
// max(1 / (0.15 x rate), increment / 4) follow.
namespace oscillator_rate {
void set_hz_f64(AccurateOscillatorState& state, double frequency) noexcept;
void set_hz_f32(AccurateOscillatorState& state, float frequency) noexcept;
// The binary32 oscillator keeps one minus the leak.
void set_hz_binary32(instruments::models::PolyBlepOscillator& state, float frequency) noexcept;
} // namespace oscillator_rate

// The triangle value 1 - 4 |u - 0.5| of the phase u = position / period, the differences
// formed exactly before the final division.
double triangle_from_phase(sync::DoubleDouble position, double period) noexcept;

// The band-limited pulse of `width` at the state's phase.
double pulse_binary64(const AccurateOscillatorState& state, double width, double dt) noexcept;
// One sample in [-1, 1] at the current phase; then the phase steps by the rate.
double next_sample_binary64(AccurateOscillatorState& state) noexcept;

struct OscillatorNode {
    uint8_t law_code = 0;
    instruments::models::PolyBlepOscillator binary32; // law code 0
    AccurateOscillatorState accurate;                 // law codes 1 to 3
    tuning::TuningCache cache;                        // codes 0 and 1
    tuning::Binary64Tuning cache64;                   // codes 2 and 3

    // `start_phase` is the node's note start phase (slot 5); the law code is 0..=3.
    static OscillatorNode create(float sample_rate, patch::Waveform waveform, float start_phase,
                                 uint8_t law_code) noexcept;
    // Law code 3 with a binary64 start phase.
    static OscillatorNode create_binary64(float sample_rate, patch::Waveform waveform,
                                          double start_phase) noexcept;
    // The phase placed at `start_phase` cycles (not finite: 0) wrapped into [0, 1): the binary32
    // law with its triangle value, the accurate laws as the exact product with their period.
    void restart(double start_phase) noexcept;

    // One frame on binary32 signals: at least 4 inputs and 5 parameters; the output value.
    float render(std::span<const float> inputs, std::span<const float> parameters) noexcept;
    // One frame of law codes 2 and 3 on binary64 signals; `parameters64` is empty when the
    // node has only binary32 control values.
    double render_wide(std::span<const double> inputs, std::span<const float> parameters,
                       std::span<const double> parameters64) noexcept;

    bool operator==(const OscillatorNode&) const = default;
};

} // namespace synth_core::modular::nodes
