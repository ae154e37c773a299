/*
 * An exponential ADSR envelope in two numeric forms, binary32 and compensated binary64, held in a
 * variant whose form is picked at creation. Settings are sanitised and turned into per-sample
 * coefficients; each accurate step then covers that fraction of the distance to an aim. Attack,
 * decay and release aim slightly past their end level, so they cross it in finite time. Gates
 * switch only the stage and keep the level, so a retrigger or release continues from where the
 * envelope stands.
 */
#include "synth_core/voices/envelope/adsr.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace synth_core::envelope {

namespace {

// The legacy form aims in binary32, the accurate one in binary64.
constexpr double ATTACK_AIM_64 = 1.3;
// Below zero, so that a release crosses 0 instead of creeping toward it; the crossing is what ends
// the stage.
constexpr double RELEASE_FLOOR_64 = -0.0001;

void derive(AdsrEnvelope::LegacyF32& form, const AdsrSettings& raw) noexcept {
    const AdsrSettings s = raw.sanitised();
    form.settings = s;
    const float per_ms = form.sample_rate / 1000.0f;
    const auto samples = [per_ms](float ms) { return std::max(ms * per_ms, 1.0f); };
    // With a coefficient of 1 - exp(-k / n), the distance to the aim shrinks by exp(-k) in n
    // steps. Here k is ln(1.3 / 0.3): 5 ms at 48 kHz is 240 samples, after which the distance has
    // gone from 1.3 to 0.3 and the level from 0 to 1.
    form.attack_coefficient = 1.0f - std::exp(-1.466337f / samples(s.attack));
    const float g = std::max(std::log((1.0f - s.sustain + 0.001f) / 0.001f), 1.1920929e-7f);
    form.decay_coefficient = 1.0f - std::exp(-g / samples(s.decay));
    form.release_coefficient = 1.0f - std::exp(-9.210441f / samples(s.release));
}

void derive(AdsrEnvelope::Accurate& form, const AdsrSettings& raw) noexcept {
    const AdsrSettings s = raw.sanitised();
    form.settings = s;
    const double per_ms = form.sample_rate / 1000.0;
    const auto samples = [per_ms](float ms) { return std::max(double{ms} * per_ms, 1.0); };
    // expm1 keeps the digits that 1 - exp(-x) loses for tiny x; a 20 s attack at 48 kHz has x of
    // about 1.5e-6.
    const auto one_minus_exp = [](double x) { return -std::expm1(-x); };
    form.attack_coefficient = one_minus_exp(1.4663370687934272 / samples(s.attack));
    // The fall from 1 to sustain with the aim 0.001 below it: sustain 0.7 gives ln(301), about
    // 5.7. At sustain 1 the logarithm is 0, and the floor keeps the coefficient above zero.
    const double g = std::max(std::log((1.0 - double{s.sustain} + 0.001) / 0.001), 0x1p-52);
    form.decay_coefficient = one_minus_exp(g / samples(s.decay));
    // Closes all but a thousandth of a gap to the sustain level within one decay time.
    form.sustain_coefficient = one_minus_exp(6.907755278982137 / samples(s.decay));
    form.release_coefficient = one_minus_exp(9.210440366976517 / samples(s.release));
}

// One compensated step toward `aim`; returns the new level.
double move(AdsrEnvelope::Accurate& e, double aim, double coefficient) noexcept {
    // Compensated summation: the rounding error of the previous addition is taken off this step,
    // so the tiny steps of long stages are not lost. Code that assigns the level directly must
    // also clear the compensation.
    const double d = (aim - e.level) * coefficient - e.compensation;
    const double next = e.level + d;
    e.compensation = (next - e.level) - d;
    e.level = next;
    return next;
}

} // namespace

float AdsrEnvelope::step_accurate(Accurate& e) noexcept {
    const double sustain = e.settings.sustain;
    switch (e.stage) {
    case AdsrStage::Idle:
        break;
    case AdsrStage::Attack:
        if (move(e, ATTACK_AIM_64, e.attack_coefficient) >= 1.0) {
            e.level = 1.0;
            e.compensation = 0.0;
            e.stage = AdsrStage::Decay;
            return 1.0f;
        }
        break;
    case AdsrStage::Decay: {
        const double before = e.level;
        if (sustain >= move(e, sustain - 0.001, e.decay_coefficient)) {
            // A decay from above lands exactly on sustain. If sustain was raised past the level in
            // mid-decay, say to 0.8 at level 0.6, the level is kept and the sustain stage glides
            // up to it instead of jumping.
            if (before >= sustain) {
                e.level = sustain;
                e.compensation = 0.0;
            }
            e.stage = AdsrStage::Sustain;
        }
        break;
    }
    case AdsrStage::Sustain:
        move(e, sustain, e.sustain_coefficient);
        break;
    case AdsrStage::Release: {
        const double next = move(e, RELEASE_FLOOR_64, e.release_coefficient);
        // Written as a negation so that a NaN level also ends in Idle.
        if (!(next > 0.0)) {
            e.level = 0.0;
            e.compensation = 0.0;
            e.stage = AdsrStage::Idle;
        }
        break;
    }
    }
    return static_cast<float>(std::clamp(e.level, 0.0, 1.0));
}

AdsrSettings AdsrSettings::sanitised() const noexcept {
    // Non-finite values are replaced first because clamp would let a NaN through; an infinity thus
    // becomes the default, not the upper bound.
    return {std::clamp(base_core::finite_or(attack, 5.0f), 0.5f, 20000.0f),
            std::clamp(base_core::finite_or(decay, 150.0f), 1.0f, 20000.0f),
            std::clamp(base_core::finite_or(sustain, 0.7f), 0.0f, 1.0f),
            std::clamp(base_core::finite_or(release, 250.0f), 2.0f, 30000.0f)};
}

AdsrEnvelope AdsrEnvelope::create(float sample_rate, AdsrSettings settings,
                                  bool accurate) noexcept {
    // Zero and negative rates are raised to 8000 as well, so the coefficients never see a
    // non-positive rate.
    const float rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 48000.0f;
    if (accurate) {
        Accurate form;
        form.sample_rate = rate;
        derive(form, settings);
        return AdsrEnvelope(form);
    }
    LegacyF32 form;
    form.sample_rate = rate;
    derive(form, settings);
    return AdsrEnvelope(form);
}

void AdsrEnvelope::reconfigure(AdsrSettings settings) noexcept {
    // Deriving touches only settings and coefficients, so a running envelope keeps its stage and
    // level.
    std::visit([&settings](auto& form) { derive(form, settings); }, form_);
}

void AdsrEnvelope::configure(AdsrSettings& settings) noexcept {
    // Written back so that the caller holds the values in force.
    settings = settings.sanitised();
    reconfigure(settings);
}

void AdsrEnvelope::gate_on() noexcept {
    std::visit([](auto& form) { form.stage = AdsrStage::Attack; }, form_);
}

void AdsrEnvelope::gate_off() noexcept {
    std::visit(
        [](auto& form) {
            // An idle envelope stays idle, so a stray gate-off starts no release.
            if (form.stage != AdsrStage::Idle) {
                form.stage = AdsrStage::Release;
            }
        },
        form_);
}

void AdsrEnvelope::reset() noexcept {
    std::visit(
        [](auto& form) {
            form.stage = AdsrStage::Idle;
            form.level = 0;
            if constexpr (std::is_same_v<std::decay_t<decltype(form)>, Accurate>) {
                form.compensation = 0.0;
            }
        },
        form_);
}

double AdsrEnvelope::level() const noexcept {
    return std::visit([](const auto& form) { return double{form.level}; }, form_);
}

const AdsrSettings& AdsrEnvelope::settings() const noexcept {
    return std::visit([](const auto& form) -> const AdsrSettings& { return form.settings; }, form_);
}

void AdsrEnvelope::copy_state_from(const AdsrEnvelope& other) noexcept {
    // The assignment below would otherwise switch this envelope to the other numeric form.
    base_core::check(form_.index() == other.form_.index(),
                     "checkpoint envelope law is bound by its Program");
    form_ = other.form_;
}

} // namespace synth_core::envelope
