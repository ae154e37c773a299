#pragma once

#include <array>
#include <cstdint>

// The parameter payloads of the subtractive, additive, FM, pluck and sampler synths: plain records
// in their stored field order, carried by an instrument descriptor and by a parameter message.
// Defaults are the sanitising defaults; sanitising replaces non-finite values by them and
// clamps every value to its range.
namespace synth_core::instruments::models {

// The oscillator shapes, stored as a byte.
enum class PolyBlepWaveform : uint8_t { Sine = 0, Saw = 1, Pulse = 2, Triangle = 3 };

struct SubtractiveOscillatorSettings {
    float detune_cents = 0.0f;                                      // -100..=100
    float level = 1.0f;                                             // 0..=1
    float pulse_width = 0.5f;                                       // 0.05..=0.95
    int8_t octave = 0;                                              // -3..=3
    uint8_t waveform = static_cast<uint8_t>(PolyBlepWaveform::Saw); // a byte above 3 plays a saw

    bool operator==(const SubtractiveOscillatorSettings&) const = default;
};

struct SubtractiveParameters {
    float filter_attack_ms = 5.0f;
    float filter_decay_ms = 150.0f;
    float filter_sustain = 0.7f;
    float filter_release_ms = 250.0f;
    float amp_attack_ms = 5.0f;
    float amp_decay_ms = 150.0f;
    float amp_sustain = 0.7f;
    float amp_release_ms = 250.0f;
    float lfo_rate_hz = 5.0f;        // 0..=12
    float vibrato_cents = 0.0f;      // 0..=100
    float noise_level = 0.0f;        // 0..=1
    float cutoff_hz = 1200.0f;       // 20..=0.45 x sample rate
    float resonance = 0.2f;          // 0..=1
    float filter_env_octaves = 2.5f; // -6..=6
    float key_tracking = 0.5f;       // 0..=1
    float velocity_to_cutoff = 0.4f; // 0..=1, in units of 2 octaves
    float gain = 1.0f;               // 0..=4
    SubtractiveOscillatorSettings oscillator_1;
    SubtractiveOscillatorSettings oscillator_2;

    // The cutoff's upper bound follows the rate. The waveform bytes are kept as given.
    static SubtractiveParameters sanitize(float sample_rate,
                                          const SubtractiveParameters& raw) noexcept;

    bool operator==(const SubtractiveParameters&) const = default;
};

struct AdditiveParameters {
    float attack_ms = 5.0f;
    float decay_ms = 150.0f;
    float sustain = 0.7f;
    float release_ms = 250.0f;
    float tilt_db_per_octave = -9.0f; // -24..=0
    float even_odd_balance = 0.0f;    // -1..=1
    float inharmonicity = 0.0006f;    // 0..=0.02
    float partial_damping = 0.5f;     // 0..=1
    float gain = 1.0f;                // 0..=4
    uint8_t partial_count = 1;        // 1..=32, 0 gives 1

    static AdditiveParameters sanitize(const AdditiveParameters& raw) noexcept;

    bool operator==(const AdditiveParameters&) const = default;
};

struct FmOperatorParameters {
    float attack_ms = 5.0f;
    float decay_ms = 150.0f;
    float sustain = 0.7f;
    float release_ms = 250.0f;
    float ratio = 1.0f;                // 0.25..=16
    float detune_cents = 0.0f;         // -100..=100
    float level = 1.0f;                // 0..=1
    float velocity_sensitivity = 0.0f; // 0..=1

    bool operator==(const FmOperatorParameters&) const = default;
};

struct FmParameters {
    static constexpr uint8_t ALGORITHMS = 6;

    std::array<FmOperatorParameters, 4> operators{};
    float feedback = 0.0f; // 0..=1
    float gain = 1.0f;     // 0..=4
    uint8_t algorithm = 0; // 0..=5; a larger byte plays algorithm 5

    static FmParameters sanitize(const FmParameters& raw) noexcept;

    bool operator==(const FmParameters&) const = default;
};

// The bare string voices' payload.
struct PluckParameters {
    float decay_seconds = 2.5f;  // 0.05..=20
    float damping = 0.35f;       // 0..=1; the loop coefficient is 0.6 x this
    float brightness = 0.8f;     // 0..=1
    float pluck_position = 0.2f; // 0..=1
    float gain = 1.0f;           // 0..=4

    static PluckParameters sanitize(const PluckParameters& raw) noexcept;

    bool operator==(const PluckParameters&) const = default;
};

// The sampler's payload. The loop points are checked against the sample's frame count.
struct SamplerParameters {
    float attack_ms = 5.0f;    // 0.5..=20000
    float decay_ms = 150.0f;   // 1..=20000
    float sustain = 0.7f;      // 0..=1
    float release_ms = 250.0f; // 2..=30000
    float tune_cents = 0.0f;   // -100..=100
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    float gain = 1.0f;     // 0..=4
    uint8_t root_key = 60; // at most 127
    uint8_t looping = 0;   // nonzero: loop between the loop points

    // Loop points stay only when loop_end <= frames and loop_start + 8 < loop_end; otherwise
    // the whole sample (0, min(frames, 2^32 - 1)).
    static SamplerParameters sanitize(uint64_t frames, const SamplerParameters& raw) noexcept;

    bool operator==(const SamplerParameters&) const = default;
};

static_assert(sizeof(SubtractiveParameters) == 100, "17 floats and two 14-byte oscillators");
static_assert(sizeof(AdditiveParameters) == 40, "nine floats and a byte, padded");
static_assert(sizeof(FmParameters) == 140, "four operators, two floats and a byte, padded");
static_assert(sizeof(PluckParameters) == 20, "five floats");
static_assert(sizeof(SamplerParameters) == 36, "five floats, two words, a float, two bytes");

} // namespace synth_core::instruments::models
