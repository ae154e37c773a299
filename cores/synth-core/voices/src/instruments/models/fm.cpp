/*
 * Renders four-operator FM voices, in which sine operators bend each other's phase as a table of
 * algorithms lays down. apply_parameters copies the chosen routing and reconfigures the envelopes,
 * and derive_operators turns pitch and velocity into increments and gains. next_sample then runs
 * the operators from the highest index to the lowest and mixes the carriers.
 */
#include "synth_core/voices/instruments/models/fm.hpp"

#include <cmath>
#include <numbers>

namespace synth_core::instruments::models {

namespace {

// Each row holds one mask per operator, then the carrier flags. Bit j of a mask lets operator j
// modulate that operator: {2, 4, 8, 0} is the chain 3 to 2 to 1 to 0, and 14 sends 1, 2 and 3 into
// 0. Masks may name only higher operators, because next_sample computes those first.
constexpr std::array<FmAlgorithm, FmParameters::ALGORITHMS> ALGORITHMS = {{
    {{2, 4, 8, 0}, {true, false, false, false}},
    {{6, 0, 8, 0}, {true, false, false, false}},
    {{2, 0, 8, 0}, {true, false, true, false}},
    {{14, 0, 0, 0}, {true, false, false, false}},
    {{0, 0, 8, 0}, {true, true, true, false}},
    {{0, 0, 0, 0}, {true, true, true, true}},
}};

AdsrSettings settings_of(const FmOperatorParameters& o) noexcept {
    return {o.attack_ms, o.decay_ms, o.sustain, o.release_ms};
}

bool running(const AdsrEnvelope& e) noexcept {
    return e.stage() != AdsrStage::Idle;
}

bool gate_held(const AdsrEnvelope& e) noexcept {
    const AdsrStage stage = e.stage();
    return stage == AdsrStage::Attack || stage == AdsrStage::Decay || stage == AdsrStage::Sustain;
}

} // namespace

// An index past the table picks the last row.
const FmAlgorithm& fm_algorithm(uint8_t index) noexcept {
    return ALGORITHMS[std::min<std::size_t>(index, ALGORITHMS.size() - 1)];
}

FmVoice::FmVoice(float rate, const FmParameters& p) noexcept
    : sample_rate(rate), fade(StopFade::create(rate)), parameters(p) {
    for (std::size_t i = 0; i < 4; ++i) {
        envelopes[i] = AdsrEnvelope::create(rate, settings_of(p.operators[i]), false);
    }
    apply_parameters(p);
}

void FmVoice::derive_operators() noexcept {
    const float f0 = pitch_frequency(pitch);
    for (std::size_t i = 0; i < 4; ++i) {
        const FmOperatorParameters& o = parameters.operators[i];
        const float f = o.ratio * f0 * std::exp2(o.detune_cents / 1200.0f);
        // The cap holds increments below 0.45, so a single subtraction wraps the phase in
        // next_sample.
        increments[i] = static_cast<double>(std::min(f, 0.45f * sample_rate)) /
                        static_cast<double>(sample_rate);
        // Sensitivity blends between the plain level at 0 and level times velocity at 1: with both
        // sensitivity and velocity at 0.5 the gain is 0.75 of the level.
        operator_gains[i] =
            o.level * (1.0f - o.velocity_sensitivity + o.velocity_sensitivity * velocity);
    }
}

void FmVoice::apply_parameters(const FmParameters& p) noexcept {
    parameters = p;
    for (std::size_t i = 0; i < 4; ++i) {
        envelopes[i].reconfigure(settings_of(p.operators[i]));
    }
    const FmAlgorithm& algorithm = fm_algorithm(p.algorithm);
    modulator_masks = algorithm.modulator_masks;
    carriers = algorithm.carriers;
    int count = 0;
    for (const bool carrier : carriers) {
        count += carrier ? 1 : 0;
    }
    // Each row of the table has at least one carrier, so count is not zero. Three carriers are
    // scaled by a third each.
    output_scale = 1.0f / static_cast<float>(count);
    feedback_radians = p.feedback * std::numbers::pi_v<float>;
    derive_operators();
}

// Only carriers are heard, so a modulator with a long release does not keep the voice alive.
bool FmVoice::sounding() const noexcept {
    for (std::size_t i = 0; i < 4; ++i) {
        if (carriers[i] && running(envelopes[i])) {
            return true;
        }
    }
    return false;
}

// True once no sounding carrier is still in attack, decay or sustain.
bool FmVoice::releasing() const noexcept {
    if (!sounding()) {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (carriers[i] && gate_held(envelopes[i])) {
            return false;
        }
    }
    return true;
}

void FmVoice::start(uint8_t key, float detune_cents, float note_velocity) noexcept {
    if (fade.fading) {
        clear_after_fade();
    }
    pitch = note_pitch(key, detune_cents);
    velocity = unit_velocity(note_velocity);
    velocity_gain = velocity * velocity;
    // Needs the new pitch and velocity, so it follows both. Phases and feedback history run on
    // from the previous note.
    derive_operators();
    for (AdsrEnvelope& e : envelopes) {
        e.gate_on();
    }
}

void FmVoice::release() noexcept {
    for (AdsrEnvelope& e : envelopes) {
        e.gate_off();
    }
}

float FmVoice::next_sample() noexcept {
    std::array<float, 4> out{};
    // Counts down so that out[j] is ready for every modulator j above op.
    for (int i = 3; i >= 0; --i) {
        const auto op = static_cast<std::size_t>(i);
        float m = 0.0f;
        for (std::size_t j = op + 1; j < 4; ++j) {
            if ((modulator_masks[op] >> j) & 1u) {
                m += out[j];
            }
        }
        // A modulator output of 1 shifts the phase by 8 radians.
        m *= 8.0f;
        if (op == 3) {
            // Operator 3 modulates itself with the mean of its last two outputs, which damps
            // sample-to-sample flutter. At feedback 1 the shift reaches at most pi radians.
            m += feedback_radians * 0.5f * (feedback_history[0] + feedback_history[1]);
        }
        // Every envelope steps once per sample, carrier or not, to keep the four in time.
        const float e = envelopes[op].next_sample();
        float y = static_cast<float>(std::sin(2.0 * std::numbers::pi * phases[op] + m));
        y = y * e * operator_gains[op];
        if (op == 3) {
            feedback_history = {y, feedback_history[0]};
        }
        phases[op] += increments[op];
        if (phases[op] >= 1.0) {
            phases[op] -= 1.0;
        }
        out[op] = y;
    }
    float s = 0.0f;
    for (std::size_t i = 0; i < 4; ++i) {
        if (carriers[i]) {
            s += out[i];
        }
    }
    return s * output_scale * velocity_gain;
}

// The phases are kept here; reset clears them as well.
void FmVoice::clear_after_fade() noexcept {
    for (AdsrEnvelope& e : envelopes) {
        e.reset();
    }
    feedback_history = {};
    fade.clear();
}

void FmVoice::reset() noexcept {
    clear_after_fade();
    phases = {};
    pitch = 60.0f;
    velocity = 0.0f;
    velocity_gain = 0.0f;
    derive_operators();
}

FmSynth::FmSynth(float sample_rate, uint64_t voice_count, const FmParameters& parameters)
    : ModelSkeleton(sample_rate, voice_count, parameters,
                    [](float rate, const FmParameters& p, uint32_t) { return FmVoice(rate, p); }) {}

} // namespace synth_core::instruments::models
