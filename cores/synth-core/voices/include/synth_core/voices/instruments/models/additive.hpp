#pragma once

#include "synth_core/voices/instruments/models/skeleton.hpp"

#include <span>

// The additive synth: up to 32 sine partials at whole multiples of the note frequency
// (stretched by an inharmonicity), levels from a spectral tilt and an even/odd balance,
// normalised to a sum of 1; upper partials die away faster; one envelope shapes the sum.
namespace synth_core::instruments::models {

AdditiveParameters sanitize_for(float sample_rate, const AdditiveParameters& raw) noexcept;

inline constexpr std::size_t MAX_PARTIALS = 32;

class AdditiveVoice {
public:
    AdditiveVoice(float sample_rate, const AdditiveParameters& parameters) noexcept;

    bool sounding() const noexcept { return envelope.stage() != AdsrStage::Idle; }
    bool releasing() const noexcept { return envelope.stage() == AdsrStage::Release; }
    bool gated() const noexcept { return sounding() && !releasing() && !fade.fading; }
    void start(uint8_t key, float detune_cents, float velocity) noexcept;
    void release() noexcept;
    float next_sample() noexcept;
    // Adds the voice's samples to `mono` while it sounds, under its stop fade, cleared when
    // the fade ends: the same samples as next_sample and the fade one at a time, bit for
    // bit, with each partial stepped through a run of samples at once.
    void add_run(std::span<float> mono) noexcept;
    void clear_after_fade() noexcept;
    void apply_parameters(const AdditiveParameters& parameters) noexcept;
    void reset() noexcept;
    // The partials from the pitch and the parameters; phases stay.
    void retune() noexcept;

    AdsrEnvelope envelope;
    AdditiveParameters parameters;
    std::array<float, MAX_PARTIALS> partial_phases{};
    std::array<float, MAX_PARTIALS> partial_increments{};
    std::array<float, MAX_PARTIALS> partial_levels{};
    std::array<float, MAX_PARTIALS> partial_decay_levels{};
    std::array<float, MAX_PARTIALS> partial_decay_factors{};
    uint64_t active_partials = 1;
    float sample_rate = 48000.0f;
    float pitch = 60.0f;
    float velocity_gain = 0.0f;
    StopFade fade;
};

class AdditiveSynth final : public ModelSkeleton<AdditiveVoice, AdditiveParameters,
                                                 instrument::InstrumentKind::Additive> {
public:
    AdditiveSynth(float sample_rate, uint64_t voice_count, const AdditiveParameters& parameters);
};

} // namespace synth_core::instruments::models
