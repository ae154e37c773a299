#pragma once

#include "filter_core/smoothing/smoothed_parameter.hpp"
#include "synth_core/signal/generation/string_loop.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/instruments/guitar/body.hpp"
#include "synth_core/voices/instruments/guitar/parameters.hpp"

#include <vector>

// One monophonic guitar string: the guitar's string loop and body, notes from the open key
// (plus the capo) up to 24 frets, the fret shaping decay, damping and attack, a 4 ms
// crossfade tail when a sounding string changes note, and its own sustain pedal.
namespace synth_core::instruments::guitar_string {

using guitar::GuitarParameters;

// The payload: the guitar's parameters, then the open key, the capo and the string number.
struct GuitarStringParameters {
    GuitarParameters guitar;
    uint8_t open_key = 40;     // notes play only when it lies in 24..=96
    uint8_t capo = 0;          // 0..=12; above 12 no note plays
    uint8_t string_number = 0; // seeds the string's noise

    bool operator==(const GuitarStringParameters&) const = default;
};

static_assert(sizeof(GuitarStringParameters) == 48, "the guitar's 44 bytes, three, padded");

// The articulation kinds: 0 open string, 1 open behind a capo, 2 fretted, 3 none yet.
inline constexpr uint8_t ARTICULATION_NONE = 3;

struct ArticulationFactors {
    float decay = 1.0f;
    float damping_offset = 0.0f;
    float attack = 1.0f;
    bool operator==(const ArticulationFactors&) const = default;
};

// The factors of an articulation; fretted notes interpolate the fret table at fret + capo.
ArticulationFactors articulation_factors(uint8_t articulation, uint8_t fret, uint8_t capo) noexcept;

class GuitarStringSynth final : public instrument::Instrument {
public:
    GuitarStringSynth(float sample_rate, const GuitarStringParameters& payload);

    void apply_articulation(uint8_t articulation, uint8_t fret) noexcept;
    // Moves the old note's next 4 ms (and any unplayed tail) into the crossfade buffer,
    // already faded out, and resets the string.
    void capture_crossfade() noexcept;

    void note_on(uint8_t key, float cents, float velocity) override;
    void note_off(uint8_t key) override;
    void set_sustain(bool down) override;
    bool has_native_sustain() const override { return true; }
    bool reuses_sounding_voice() const override { return sounding_; }
    void release_all() override;
    void stop_all() override;
    void set_parameters(const instrument::InstrumentParameters& message) override;
    void render(std::span<float> left, std::span<float> right) override;
    bool is_silent() const override { return !sounding_; }
    uint64_t active_voice_count() const override { return sounding_ ? 1 : 0; }
    bool is_key_active(uint8_t key) const override;
    void reset() override;

    const GuitarParameters& parameters() const noexcept { return parameters_; }
    const generation::StringLoop& string() const noexcept { return string_; }
    float sample_rate() const noexcept { return sample_rate_; }
    std::size_t crossfade_length() const noexcept { return crossfade_.size(); }
    uint64_t crossfade_remaining() const noexcept { return crossfade_remaining_; }
    uint64_t mute_count() const noexcept { return mute_count_; }
    float mute_level() const noexcept { return mute_level_; }
    float attack_increment() const noexcept { return attack_increment_; }
    uint8_t articulation() const noexcept { return articulation_; }
    uint8_t fret() const noexcept { return fret_; }
    bool released() const noexcept { return released_; }
    bool release_pending() const noexcept { return release_pending_; }
    bool sounding() const noexcept { return sounding_; }

private:
    void release() noexcept;
    void start_mute_ramp(float target) noexcept;
    // Render step 8 and reset: the string, body and tail cleared, every note flag down.
    void fall_silent() noexcept;
    void reseed() noexcept;

    GuitarParameters parameters_;
    uint8_t open_key_ = 40;
    uint8_t capo_ = 0;
    uint8_t string_number_ = 0;
    std::vector<float> crossfade_;
    uint64_t crossfade_position_ = 0;
    uint64_t crossfade_remaining_ = 0;
    uint64_t mute_count_ = 0;
    generation::StringLoop string_;
    guitar::GuitarBody body_;
    float sample_rate_ = 48000.0f;
    float detune_cents_ = 0.0f;
    float attack_position_ = 0.0f;
    float attack_increment_ = 1.0f;
    float body_energy_ = 0.0f;
    float body_energy_coefficient_ = 0.0f;
    float mute_level_ = 1.0f;
    float mute_target_ = 1.0f;
    float mute_step_ = 0.0f;
    filter_core::smoothing::SmoothedParameterF32 gain_;
    filter_core::smoothing::SmoothedParameterF32 pan_left_;
    filter_core::smoothing::SmoothedParameterF32 pan_right_;
    filter_core::smoothing::SmoothedParameterF32 body_mix_;
    uint8_t articulation_ = ARTICULATION_NONE;
    uint8_t fret_ = 0;
    bool active_ = false;
    uint8_t key_ = 0;
    bool sounding_ = false;
    bool released_ = false;
    bool pedal_down_ = false;
    bool release_pending_ = false;
};

} // namespace synth_core::instruments::guitar_string
