#pragma once

#include "synth_core/voices/instruments/models/skeleton.hpp"

// The four-operator phase-modulation synth: sine operators with their own ratio, detune,
// level, velocity sensitivity and envelope; one of six fixed algorithms routes them;
// operator 3 feeds back on itself.
namespace synth_core::instruments::models {

FmParameters sanitize_for(float sample_rate, const FmParameters& raw) noexcept;

// One algorithm: for each operator the mask of the operators that modulate it, and whether
// it is heard.
struct FmAlgorithm {
    std::array<uint8_t, 4> modulator_masks{};
    std::array<bool, 4> carriers{};
};

const FmAlgorithm& fm_algorithm(uint8_t index) noexcept; // index 0..=5

class FmVoice {
public:
    FmVoice(float sample_rate, const FmParameters& parameters) noexcept;

    // While any carrier's envelope runs.
    bool sounding() const noexcept;
    // Sounding, and no carrier in attack, decay or sustain.
    bool releasing() const noexcept;
    bool gated() const noexcept { return sounding() && !releasing() && !fade.fading; }
    void start(uint8_t key, float detune_cents, float velocity) noexcept;
    void release() noexcept;
    float next_sample() noexcept;
    void clear_after_fade() noexcept;
    void apply_parameters(const FmParameters& parameters) noexcept;
    void reset() noexcept;

    std::array<double, 4> phases{};
    std::array<double, 4> increments{};
    std::array<AdsrEnvelope, 4> envelopes;
    std::array<float, 4> operator_gains{};
    std::array<float, 2> feedback_history{};
    float sample_rate = 48000.0f;
    std::array<uint8_t, 4> modulator_masks{};
    float output_scale = 1.0f;
    float feedback_radians = 0.0f;
    float pitch = 60.0f;
    float velocity = 0.0f;
    float velocity_gain = 0.0f;
    StopFade fade;
    FmParameters parameters;
    std::array<bool, 4> carriers{};

private:
    void derive_operators() noexcept;
};

class FmSynth final : public ModelSkeleton<FmVoice, FmParameters, instrument::InstrumentKind::Fm> {
public:
    FmSynth(float sample_rate, uint64_t voice_count, const FmParameters& parameters);
};

} // namespace synth_core::instruments::models
