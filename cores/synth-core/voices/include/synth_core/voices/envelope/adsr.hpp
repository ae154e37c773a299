#pragma once

#include <algorithm>
#include <cstdint>
#include <variant>

// The four-stage attack, decay, sustain, release envelope, advanced one sample at a time by
// its one owner on the audio thread. It comes in two numeric forms fixed when it is built:
// `legacy_f32` (binary32) and `accurate` (binary64 with a compensated level update).
namespace synth_core::envelope {

enum class AdsrStage : uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

// Times in milliseconds, sustain as a level.
struct AdsrSettings {
    float attack = 5.0f;
    float decay = 150.0f;
    float sustain = 0.7f;
    float release = 250.0f;

    // Non-finite values become 5, 150, 0.7, 250; then attack 0.5..=20000, decay 1..=20000,
    // sustain 0..=1, release 2..=30000.
    AdsrSettings sanitised() const noexcept;

    bool operator==(const AdsrSettings&) const = default;
};

class AdsrEnvelope {
public:
    struct LegacyF32 {
        float sample_rate = 48000.0f;
        AdsrSettings settings;
        float level = 0.0f;
        float attack_coefficient = 1.0f;
        float decay_coefficient = 1.0f; // decay and sustain
        float release_coefficient = 1.0f;
        AdsrStage stage = AdsrStage::Idle;
    };
    struct Accurate {
        double sample_rate = 48000.0;
        AdsrSettings settings;
        double level = 0.0;
        double compensation = 0.0;
        double attack_coefficient = 1.0;
        double decay_coefficient = 1.0;
        double sustain_coefficient = 1.0;
        double release_coefficient = 1.0;
        AdsrStage stage = AdsrStage::Idle;
    };

    AdsrEnvelope() noexcept : AdsrEnvelope(create(48000.0f, {}, false)) {}

    // A non-finite rate becomes 48000, a lower one 8000; idle at level 0.
    static AdsrEnvelope create(float sample_rate, AdsrSettings settings, bool accurate) noexcept;

    // New settings, derived in the envelope's own form (binary32 arithmetic for the legacy
    // form, binary64 for the accurate one); rate, level, compensation and stage stay.
    void reconfigure(AdsrSettings settings) noexcept;
    // The same, writing the sanitised settings back into the caller's record.
    void configure(AdsrSettings& settings) noexcept;

    // One step; the level clamped to 0..=1. Kept in the header, with the binary32 step:
    // every voice takes one a sample.
    float next_sample() noexcept {
        if (LegacyF32* legacy = std::get_if<LegacyF32>(&form_)) {
            return step_legacy(*legacy);
        }
        return step_accurate(*std::get_if<Accurate>(&form_));
    }

    // A rising gate restarts the attack from the present level; a falling one releases
    // unless idle.
    void gate_on() noexcept;
    void gate_off() noexcept;
    // Idle at level 0 at once.
    void reset() noexcept;
    // Checkpoint copy of a twin envelope of the same law (binary32 or binary64); another law
    // ends the program ("checkpoint envelope law is bound by its Program").
    void copy_state_from(const AdsrEnvelope& other) noexcept;

    // Asked once or twice a sample by every voice, so kept in the header.
    AdsrStage stage() const noexcept {
        if (const LegacyF32* legacy = std::get_if<LegacyF32>(&form_)) {
            return legacy->stage;
        }
        return std::get_if<Accurate>(&form_)->stage;
    }
    double level() const noexcept;
    bool accurate() const noexcept { return std::holds_alternative<Accurate>(form_); }
    const AdsrSettings& settings() const noexcept;
    const std::variant<LegacyF32, Accurate>& form() const noexcept { return form_; }

    // The legacy form's state, for a frame loop that steps a copy of it in registers with
    // `step_legacy` and stores it back; null for the accurate form.
    LegacyF32* legacy() noexcept { return std::get_if<LegacyF32>(&form_); }

    // The legacy form aims in binary32, the accurate one in binary64.
    static constexpr float ATTACK_AIM = 1.3f;
    static constexpr float RELEASE_FLOOR = -0.0001f;
    static constexpr float RELEASE_END = 0.0001f;

    // One sample of the legacy form; the level it gives is within [0, 1] (NaN stays NaN).
    static float step_legacy(LegacyF32& e) noexcept {
        switch (e.stage) {
        case AdsrStage::Idle:
            break;
        case AdsrStage::Attack:
            e.level += (ATTACK_AIM - e.level) * e.attack_coefficient;
            if (e.level >= 1.0f) {
                e.level = 1.0f;
                e.stage = AdsrStage::Decay;
                return 1.0f;
            }
            break;
        case AdsrStage::Decay:
            e.level += (e.settings.sustain - 0.001f - e.level) * e.decay_coefficient;
            if (e.settings.sustain >= e.level) {
                e.stage = AdsrStage::Sustain;
            }
            break;
        case AdsrStage::Sustain:
            e.level += (e.settings.sustain - e.level) * e.decay_coefficient;
            break;
        case AdsrStage::Release:
            e.level += (RELEASE_FLOOR - e.level) * e.release_coefficient;
            if (e.level <= RELEASE_END) {
                e.level = 0.0f;
                e.stage = AdsrStage::Idle;
                return 0.0f;
            }
            break;
        }
        return std::clamp(e.level, 0.0f, 1.0f);
    }

private:
    static float step_accurate(Accurate& e) noexcept;

    explicit AdsrEnvelope(std::variant<LegacyF32, Accurate> form) noexcept
        : form_(std::move(form)) {}

    std::variant<LegacyF32, Accurate> form_;
};

} // namespace synth_core::envelope
