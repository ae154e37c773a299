/*
 * Builds each voice from up to MAX_PARTIALS sine partials under one shared envelope. retune turns
 * the pitch and the parameters into a level, a phase increment and a decay factor for each
 * partial, and both next_sample and add_run read those tables. The phases and decay levels are
 * running state that both paths step in the same way, so either can carry on where the other
 * stopped. start, release and the fade act mainly through the envelope, whose stage decides how
 * long add_run keeps rendering.
 */
#include "synth_core/voices/instruments/models/additive.hpp"

#include "base_core/lane_math.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace synth_core::instruments::models {

namespace lane_math = base_core::lane_math;

namespace {

AdsrSettings settings_of(const AdditiveParameters& p) noexcept {
    return {p.attack_ms, p.decay_ms, p.sustain, p.release_ms};
}

} // namespace

AdditiveVoice::AdditiveVoice(float rate, const AdditiveParameters& p) noexcept
    : envelope(AdsrEnvelope::create(rate, settings_of(p), false)), parameters(p), sample_rate(rate),
      fade(StopFade::create(rate)) {
    partial_decay_levels.fill(1.0f);
    partial_decay_factors.fill(1.0f);
    retune();
}

// Must run after any change of pitch or parameters. It leaves the phases and the running decay
// levels alone, so a sounding note goes on without a restart.
void AdditiveVoice::retune() noexcept {
    const float f0 = pitch_frequency(pitch);
    active_partials = std::min<uint64_t>(parameters.partial_count, MAX_PARTIALS);
    // Partials stay below the Nyquist limit of half the rate, above which they would alias: at
    // 48000 Hz the limit is 21600 Hz.
    const float limit = 0.45f * sample_rate;
    float sum = 0.0f;
    for (std::size_t k = 0; k < MAX_PARTIALS; ++k) {
        const auto h = static_cast<float>(k + 1);
        if (k >= active_partials) {
            // A level of exactly zero is the mark by which both render loops skip a partial.
            partial_levels[k] = 0.0f;
            partial_increments[k] = 0.0f;
            partial_decay_factors[k] = 1.0f;
            continue;
        }
        // After one second partial h has fallen to exp(-3 * damping * (h - 1)). With damping 0.5
        // the second partial is then at about 0.22, while the first has factor 1 and does not
        // decay here.
        partial_decay_factors[k] =
            std::exp(-3.0f * parameters.partial_damping * (h - 1.0f) / sample_rate);
        // Stretches the upper partials as in a stiff string: with inharmonicity 0.0006 the tenth
        // lies near 10.3 * f0 instead of 10 * f0.
        const float f = f0 * h * std::sqrt(1.0f + parameters.inharmonicity * h * h);
        if (f >= limit) {
            partial_levels[k] = 0.0f;
            partial_increments[k] = 0.0f;
            continue;
        }
        const float balance = parameters.even_odd_balance;
        // k + 1 is the harmonic number. Balance -1 removes the even harmonics and leaves the odd
        // ones whole; balance 1 doubles the even and halves the odd.
        const float w = (k + 1) % 2 == 0 ? 1.0f + balance : 1.0f - 0.5f * std::max(balance, 0.0f);
        // The tilt is in decibels per doubling of h: at -9 the second partial gets about 0.355 and
        // the fourth about 0.126, before w.
        partial_levels[k] =
            std::pow(10.0f, parameters.tilt_db_per_octave * std::log2(h) / 20.0f) * w;
        partial_increments[k] = f / sample_rate;
        sum += partial_levels[k];
    }
    // Makes the levels add up to 1, so the partial count does not change the possible peak. The
    // sum stays zero when even the first partial is over the limit, and dividing would then give
    // NaN.
    if (sum > 1.1920929e-7f) {
        for (float& level : partial_levels) {
            level /= sum;
        }
    }
}

void AdditiveVoice::apply_parameters(const AdditiveParameters& p) noexcept {
    parameters = p;
    envelope.reconfigure(settings_of(p));
    retune();
}

void AdditiveVoice::start(uint8_t key, float detune_cents, float velocity) noexcept {
    // A fade still under way belongs to the old note; left running, its end would reset the
    // envelope of the new one.
    if (fade.fading) {
        clear_after_fade();
    }
    pitch = note_pitch(key, detune_cents);
    const float v = unit_velocity(velocity);
    // Squaring makes soft notes softer: velocity 0.5 gives a gain of 0.25.
    velocity_gain = v * v;
    retune();
    // The upper partials ring anew with each note, but the phases run on from where they stood.
    partial_decay_levels.fill(1.0f);
    envelope.gate_on();
}

void AdditiveVoice::release() noexcept {
    envelope.gate_off();
}

// Steps every audible partial and the envelope by one sample. The fade is not applied here;
// add_run does that itself.
float AdditiveVoice::next_sample() noexcept {
    float s = 0.0f;
    for (std::size_t k = 0; k < active_partials; ++k) {
        if (partial_levels[k] == 0.0f) {
            continue;
        }
        s += lane_math::sine_of_turns_lanes(partial_phases[k]) * partial_levels[k] *
             partial_decay_levels[k];
        partial_phases[k] += partial_increments[k];
        // One subtraction is enough, because retune keeps every increment below 0.45.
        if (partial_phases[k] >= 1.0f) {
            partial_phases[k] -= 1.0f;
        }
        partial_decay_levels[k] *= partial_decay_factors[k];
        // Cuts the tail to exact zero before it shrinks into denormal numbers, which are slow on
        // many processors.
        if (partial_decay_levels[k] < 1e-9f) {
            partial_decay_levels[k] = 0.0f;
        }
    }
    return s * envelope.next_sample() * velocity_gain;
}

namespace {

// Must stay a multiple of four, so that a sample count rounded up to whole lanes still fits the
// arrays.
constexpr std::size_t ADDITIVE_RUN = 64;

} // namespace

// The envelope and the fade first decide how many samples of the run sound; then each
// partial in turn steps its phase and decay through them, with next_sample's arithmetic, and
// adds its sines, four samples at a time, to the run's sums in the partials' order.
__attribute__((flatten)) void AdditiveVoice::add_run(std::span<float> mono) noexcept {
    using lane_math::load4;
    using lane_math::store4;
    for (std::size_t start = 0; start < mono.size() && sounding(); start += ADDITIVE_RUN) {
        const std::size_t want = std::min(ADDITIVE_RUN, mono.size() - start);
        std::array<float, ADDITIVE_RUN> amplitude;
        std::array<float, ADDITIVE_RUN> faded;
        std::size_t n = 0;
        bool ended = false;
        if (AdsrEnvelope::LegacyF32* const form = envelope.legacy(); form != nullptr) {
            // The same steps on copies held in registers.
            AdsrEnvelope::LegacyF32 amp = *form;
            StopFade run_fade = fade;
            while (n < want && amp.stage != AdsrStage::Idle && !ended) {
                amplitude[n] = AdsrEnvelope::step_legacy(amp);
                // Sending 1 through the fade leaves its bare gain in unit, to be applied once the
                // partials are summed. The sample on which the fade ends still counts towards n.
                float unit = 1.0f;
                ended = run_fade.apply(unit);
                faded[n] = unit;
                ++n;
            }
            *form = amp;
            // The copies must go back before the end of the run, where clear_after_fade works on
            // the members.
            fade = run_fade;
        } else {
            while (n < want && sounding() && !ended) {
                amplitude[n] = envelope.next_sample();
                float unit = 1.0f;
                ended = fade.apply(unit);
                faded[n] = unit;
                ++n;
            }
        }
        // Rounds up to whole fours, so 22 samples use 24 lanes. The surplus lanes reach only sum
        // and are not mixed into mono.
        const std::size_t lanes = (n + 3) & ~std::size_t{3};
        std::array<float, ADDITIVE_RUN> sum{};
        std::array<float, ADDITIVE_RUN> turns{};
        std::array<float, ADDITIVE_RUN> weight{};
        for (std::size_t k = 0; k < active_partials; ++k) {
            const float level = partial_levels[k];
            if (level == 0.0f) {
                continue;
            }
            float phase = partial_phases[k];
            float decay = partial_decay_levels[k];
            const float increment = partial_increments[k];
            const float factor = partial_decay_factors[k];
            for (std::size_t i = 0; i < n; ++i) {
                // Phase and decay are stored before they step, as next_sample uses them before
                // advancing.
                turns[i] = phase;
                weight[i] = decay;
                phase += increment;
                if (phase >= 1.0f) {
                    phase -= 1.0f;
                }
                decay *= factor;
                if (decay < 1e-9f) {
                    decay = 0.0f;
                }
            }
            partial_phases[k] = phase;
            partial_decay_levels[k] = decay;
            for (std::size_t i = 0; i < lanes; i += 4) {
                store4(&sum[i], load4(&sum[i]) + lane_math::sine_of_turns_lanes(load4(&turns[i])) *
                                                     level * load4(&weight[i]));
            }
        }
        const float gain = velocity_gain;
        for (std::size_t i = 0; i < n; ++i) {
            // Keeps the multiplication order of next_sample, since another order could round
            // differently.
            float s = sum[i] * amplitude[i] * gain;
            s *= faded[i];
            mono[start + i] += s;
        }
        if (ended) {
            clear_after_fade();
        }
    }
}

// Keeps the phases and decay levels; start refills the latter.
void AdditiveVoice::clear_after_fade() noexcept {
    envelope.reset();
    fade.clear();
}

void AdditiveVoice::reset() noexcept {
    envelope.reset();
    fade.clear();
    partial_phases.fill(0.0f);
    partial_decay_levels.fill(1.0f);
    pitch = 60.0f;
    velocity_gain = 0.0f;
    // Comes last so that the tables match the pitch just restored.
    retune();
}

AdditiveSynth::AdditiveSynth(float sample_rate, uint64_t voice_count,
                             const AdditiveParameters& parameters)
    : ModelSkeleton(sample_rate, voice_count, parameters,
                    [](float rate, const AdditiveParameters& p, uint32_t) {
                        return AdditiveVoice(rate, p);
                    }) {}

} // namespace synth_core::instruments::models
