#include "synth_core/voices/instruments/models/subtractive.hpp"

#include "base_core/lane_math.hpp"
#include "dsp_core/cpu_features.hpp"
#include "synth_core/voices/instruments/models/oscillator_tuning.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace synth_core::instruments::models {

namespace lane_math = base_core::lane_math;

namespace {

// The white noise: the next state of the xorshift generator, as a value in [-1, 1).
float noise_step(uint32_t& state) noexcept {
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return static_cast<float>(x >> 8) * 0x1p-23f - 1.0f;
}

AdsrSettings filter_settings(const SubtractiveParameters& p) noexcept {
    return {p.filter_attack_ms, p.filter_decay_ms, p.filter_sustain, p.filter_release_ms};
}

AdsrSettings amp_settings(const SubtractiveParameters& p) noexcept {
    return {p.amp_attack_ms, p.amp_decay_ms, p.amp_sustain, p.amp_release_ms};
}

// The stored byte as a waveform; a byte outside the four shapes plays the saw.
PolyBlepWaveform waveform_of(uint8_t byte) noexcept {
    return byte <= static_cast<uint8_t>(PolyBlepWaveform::Triangle)
               ? static_cast<PolyBlepWaveform>(byte)
               : PolyBlepWaveform::Saw;
}

void configure(PolyBlepOscillator& oscillator, const SubtractiveOscillatorSettings& s) noexcept {
    oscillator.set_waveform(waveform_of(s.waveform));
    oscillator.pulse_width =
        std::isfinite(s.pulse_width) ? std::clamp(s.pulse_width, 0.05f, 0.95f) : 0.5f;
}

float lfo_increment(float rate_hz, float sample_rate) noexcept {
    return std::clamp(rate_hz, 0.0f, 40.0f) / sample_rate;
}

// An oscillator's frequency at a pitch, as pitch_frequency takes it, with the voice's own
// exponential.
float oscillator_frequency(float pitch) noexcept {
    const float p = std::isfinite(pitch) ? std::clamp(pitch, -150.0f, 150.0f) : 69.0f;
    return 440.0f * lane_math::exp2_lanes((p - 69.0f) / 12.0f);
}

} // namespace

SubtractiveVoice::SubtractiveVoice(float sample_rate, const SubtractiveParameters& p,
                                   uint32_t seed) noexcept
    : filter_envelope(AdsrEnvelope::create(sample_rate, filter_settings(p), false)),
      amp_envelope(AdsrEnvelope::create(sample_rate, amp_settings(p), false)),
      filter(filter_core::svf::Svf32::create(sample_rate)), noise_seed(seed), noise_state(seed),
      fade(StopFade::create(sample_rate)), oscillator_1(PolyBlepOscillator::create(sample_rate)),
      oscillator_2(PolyBlepOscillator::create(sample_rate)),
      parameters(p), lfo{sample_rate, 0.0f, lfo_increment(p.lfo_rate_hz, sample_rate)},
      wide_tuning_(dsp_core::avx2_available()) {
    apply_parameters(p);
}

void SubtractiveVoice::apply_parameters(const SubtractiveParameters& p) noexcept {
    parameters = p;
    configure(oscillator_1, p.oscillator_1);
    configure(oscillator_2, p.oscillator_2);
    filter_envelope.reconfigure(filter_settings(p));
    amp_envelope.reconfigure(amp_settings(p));
    lfo.increment = lfo_increment(p.lfo_rate_hz, lfo.sample_rate);
}

void SubtractiveVoice::start(uint8_t key, float detune_cents, float note_velocity) noexcept {
    if (fade.fading) {
        clear_after_fade();
    }
    pitch = note_pitch(key, detune_cents);
    velocity = unit_velocity(note_velocity);
    velocity_gain = velocity * velocity;
    filter_envelope.gate_on();
    amp_envelope.gate_on();
}

void SubtractiveVoice::release() noexcept {
    filter_envelope.gate_off();
    amp_envelope.gate_off();
}

void SubtractiveVoice::clear_after_fade() noexcept {
    filter_envelope.reset();
    amp_envelope.reset();
    filter.ic1eq = 0.0f;
    filter.ic2eq = 0.0f;
    fade.clear();
}

float SubtractiveVoice::next_noise() noexcept {
    return noise_step(noise_state);
}

float SubtractiveVoice::cutoff_power(float exponent) noexcept {
    if (std::bit_cast<uint32_t>(exponent) == cutoff_exponent_bits_) {
        return cutoff_power_;
    }
    return cutoff_power(exponent, lane_math::exp2_lanes(exponent));
}

float SubtractiveVoice::cutoff_power(float exponent, float power) noexcept {
    const auto bits = std::bit_cast<uint32_t>(exponent);
    if (bits != cutoff_exponent_bits_) {
        cutoff_exponent_bits_ = bits;
        cutoff_power_ = power;
    }
    return cutoff_power_;
}

float SubtractiveVoice::next_sample() noexcept {
    const float l = lane_math::sine_of_turns_lanes(lfo.phase);
    lfo.phase += lfo.increment;
    if (lfo.phase >= 1.0f) {
        lfo.phase -= 1.0f;
    }
    oscillator_1.set_frequency(oscillator_frequency(vibrato_pitch(parameters.oscillator_1, l)));
    oscillator_2.set_frequency(oscillator_frequency(vibrato_pitch(parameters.oscillator_2, l)));
    const float noise = next_noise();
    const float first = oscillator_1.next_sample() * parameters.oscillator_1.level;
    const float mixed = first + oscillator_2.next_sample() * parameters.oscillator_2.level +
                        noise * parameters.noise_level;
    const float fe = filter_envelope.next_sample();
    const float cutoff = parameters.cutoff_hz * cutoff_power(cutoff_exponent(fe));
    filter.set_cutoff_resonance(cutoff, parameters.resonance,
                                [](float x) { return lane_math::tangent_lanes(x); });
    const float y = filter.process(mixed).low;
    const float a = amp_envelope.next_sample();
    return a * y * velocity_gain;
}

namespace {

// Four lanes of binary32, one SSE register: each lane takes the scalar operations of
// next_sample's arithmetic (no contraction), so a lane's value is the scalar value.
using lane_math::clamp4;
using lane_math::F4;
using lane_math::finite4;
using lane_math::load4;
using lane_math::splat;
using lane_math::store4;

constexpr std::size_t RUN = 64;

// `body` given the step of an oscillator playing `waveform` (a sample of that waveform), and
// its result; false for a value that is no waveform.
template <typename Body> bool with_waveform_step(PolyBlepWaveform waveform, Body body) {
    const auto step = [&](auto shape) {
        return body([](PolyBlepOscillator& oscillator) {
            return oscillator.next_sample_as<decltype(shape)::value>();
        });
    };
    switch (waveform) {
    case PolyBlepWaveform::Sine:
        return step(std::integral_constant<PolyBlepWaveform, PolyBlepWaveform::Sine>{});
    case PolyBlepWaveform::Saw:
        return step(std::integral_constant<PolyBlepWaveform, PolyBlepWaveform::Saw>{});
    case PolyBlepWaveform::Pulse:
        return step(std::integral_constant<PolyBlepWaveform, PolyBlepWaveform::Pulse>{});
    case PolyBlepWaveform::Triangle:
        return step(std::integral_constant<PolyBlepWaveform, PolyBlepWaveform::Triangle>{});
    }
    return false;
}

} // namespace

// The parts of the voice do not hear each other until the filter: each is stepped through the
// run on its own, with next_sample's arithmetic; what is the same for every sample of a run
// is worked out once, and the LFO's sines, the exponentials, the tangents and the arithmetic
// between them four samples at a time.
__attribute__((flatten)) void SubtractiveVoice::add_run(std::span<float> mono) noexcept {
    for (std::size_t start = 0; start < mono.size() && sounding(); start += RUN) {
        const std::size_t want = std::min(RUN, mono.size() - start);
        // The amplitude envelope and the fade decide how many samples sound; the filter
        // envelope and the LFO's phase, which also carry from sample to sample, step beside
        // them. The fade's factor is 1 while it is not fading; when it ends, the voice is
        // cleared after the run's last sample.
        std::array<float, RUN> amplitude;
        std::array<float, RUN> faded;
        std::array<float, RUN> filter_level;
        std::array<float, RUN> lfo_value;
        std::size_t n = 0;
        bool ended = false;
        AdsrEnvelope::LegacyF32* const amp_form = amp_envelope.legacy();
        AdsrEnvelope::LegacyF32* const filter_form = filter_envelope.legacy();
        if (amp_form != nullptr && filter_form != nullptr) {
            // The same steps on copies held in registers.
            AdsrEnvelope::LegacyF32 amp = *amp_form;
            AdsrEnvelope::LegacyF32 cutoff = *filter_form;
            StopFade run_fade = fade;
            float phase = lfo.phase;
            const float increment = lfo.increment;
            while (n < want && amp.stage != AdsrStage::Idle && !ended) {
                amplitude[n] = AdsrEnvelope::step_legacy(amp);
                float unit = 1.0f;
                ended = run_fade.apply(unit);
                faded[n] = unit;
                filter_level[n] = AdsrEnvelope::step_legacy(cutoff);
                lfo_value[n] = phase;
                phase += increment;
                if (phase >= 1.0f) {
                    phase -= 1.0f;
                }
                ++n;
            }
            *amp_form = amp;
            *filter_form = cutoff;
            fade = run_fade;
            lfo.phase = phase;
        } else {
            while (n < want && sounding() && !ended) {
                amplitude[n] = amp_envelope.next_sample();
                float unit = 1.0f;
                ended = fade.apply(unit);
                faded[n] = unit;
                filter_level[n] = filter_envelope.next_sample();
                lfo_value[n] = lfo.phase;
                lfo.phase += lfo.increment;
                if (lfo.phase >= 1.0f) {
                    lfo.phase -= 1.0f;
                }
                ++n;
            }
        }
        const std::size_t lanes = (n + 3) & ~std::size_t{3};
        // The oscillators' tuning takes whole eights where it runs eight lanes at a time.
        const std::size_t tuned = wide_tuning_ ? (n + 7) & ~std::size_t{7} : lanes;
        std::fill(lfo_value.begin() + n, lfo_value.begin() + tuned, 0.0f);
        for (std::size_t i = 0; i < tuned; i += 4) {
            store4(&lfo_value[i], lane_math::sine_of_turns_lanes(load4(&lfo_value[i])));
        }
        std::array<float, RUN> increment_1;
        std::array<float, RUN> leak_1;
        std::array<float, RUN> increment_2;
        std::array<float, RUN> leak_2;
        const auto tune = wide_tuning_ ? oscillator_tuning::tune_avx2 : oscillator_tuning::tune;
        const std::span<const float> lfo_run = std::span<const float>(lfo_value).first(tuned);
        tune(oscillator_tuning::Tuning::of(oscillator_1, parameters.oscillator_1, pitch,
                                           parameters.vibrato_cents),
             lfo_run, std::span(increment_1).first(tuned), std::span(leak_1).first(tuned));
        tune(oscillator_tuning::Tuning::of(oscillator_2, parameters.oscillator_2, pitch,
                                           parameters.vibrato_cents),
             lfo_run, std::span(increment_2).first(tuned), std::span(leak_2).first(tuned));
        // The filter's tuning: the cutoff from the envelope (its power of two kept while the
        // exponent stays), its tangent when it moves, the coefficients from the tangent and
        // the damping; the exponentials, tangents and coefficients four samples at a time.
        const float k = filter_core::svf::Svf32::resonance_damping(parameters.resonance);
        std::array<float, RUN> exponent;
        for (std::size_t i = 0; i < n; ++i) {
            exponent[i] = cutoff_exponent(filter_level[i]);
        }
        std::fill(exponent.begin() + n, exponent.begin() + lanes, 0.0f);
        std::array<float, RUN> g;
        if (tuning_stays(std::span<const float>(exponent).first(n))) {
            std::fill(g.begin(), g.begin() + n, filter.g);
        } else {
            tune_filter(std::span<float>(exponent).first(lanes), n, g);
        }
        std::fill(g.begin() + n, g.begin() + lanes, 0.0f);
        std::array<float, RUN> a1;
        std::array<float, RUN> a2;
        std::array<float, RUN> a3;
        for (std::size_t i = 0; i < lanes; i += 4) {
            const auto c = filter_core::svf::svf_coefficients(load4(&g[i]), k);
            store4(&a1[i], c.a1);
            store4(&a2[i], c.a2);
            store4(&a3[i], c.a3);
        }
        filter.k = k;
        // The states that carry from sample to sample, side by side, in locals: kept in the
        // voice, every sample would store and load them again around the write into `mono`,
        // which might alias them.
        PolyBlepOscillator first_oscillator = oscillator_1;
        PolyBlepOscillator second_oscillator = oscillator_2;
        filter_core::svf::Svf32 svf = filter;
        uint32_t noise_bits = noise_state;
        const float first_level = parameters.oscillator_1.level;
        const float second_level = parameters.oscillator_2.level;
        const float noise_level = parameters.noise_level;
        const float gain = velocity_gain;
        // Within `mono`: n <= want <= its size past `start`.
        float* const out = mono.data() + start;
        // The samples, with each oscillator's waveform chosen once for the run.
        const auto samples = [&](auto first_step, auto second_step) {
            for (std::size_t i = 0; i < n; ++i) {
                first_oscillator.increment = increment_1[i];
                first_oscillator.leak = leak_1[i];
                second_oscillator.increment = increment_2[i];
                second_oscillator.leak = leak_2[i];
                const float first = first_step(first_oscillator) * first_level;
                const float second = second_step(second_oscillator) * second_level;
                const float noise = noise_step(noise_bits);
                const float mixed = first + second + noise * noise_level;
                svf.a1 = a1[i];
                svf.a2 = a2[i];
                svf.a3 = a3[i];
                const float y = svf.process(mixed).low;
                float s = amplitude[i] * y * gain;
                s *= faded[i];
                out[i] += s;
            }
        };
        const bool chosen = with_waveform_step(first_oscillator.waveform, [&](auto first_step) {
            return with_waveform_step(second_oscillator.waveform, [&](auto second_step) {
                samples(first_step, second_step);
                return true;
            });
        });
        if (!chosen) {
            const auto any = [](PolyBlepOscillator& oscillator) { return oscillator.next_sample(); };
            samples(any, any);
        }
        oscillator_1 = first_oscillator;
        oscillator_2 = second_oscillator;
        filter = svf;
        noise_state = noise_bits;
        if (ended) {
            clear_after_fade();
        }
    }
}

bool SubtractiveVoice::tuning_stays(std::span<const float> exponents) const noexcept {
    const bool same_exponent = std::all_of(exponents.begin(), exponents.end(), [&](float e) {
        return std::bit_cast<uint32_t>(e) == cutoff_exponent_bits_;
    });
    return same_exponent &&
           filter.clamped_cutoff(parameters.cutoff_hz * cutoff_power_) == filter.cutoff;
}

void SubtractiveVoice::tune_filter(std::span<float> exponents, std::size_t n,
                                   std::span<float> g) noexcept {
    // The kept power is always 2^x of its own exponent, so each sample's cutoff takes its own
    // power; the kept one moves to the last exponent's. The clamp and the tangent's argument
    // are clamped_cutoff's and tangent_argument's operations.
    const std::size_t lanes = exponents.size();
    const float rate = filter.sample_rate;
    const float highest = 0.45f * rate;
    std::array<float, RUN> cutoff;
    std::array<float, RUN> tangent;
    for (std::size_t i = 0; i < lanes; i += 4) {
        const F4 p = lane_math::exp2_lanes(load4(&exponents[i]));
        const F4 c = parameters.cutoff_hz * p;
        const F4 clamped = clamp4(finite4(c) ? c : splat(filter_core::svf::detail::DEFAULT_CUTOFF),
                                  20.0f, highest);
        store4(&cutoff[i], c);
        store4(&tangent[i],
               lane_math::tangent_lanes(clamped * filter_core::svf::detail::PI_F32 / rate));
    }
    cutoff_power(exponents[n - 1]);
    for (std::size_t i = 0; i < n; ++i) {
        g[i] = filter.retune_tangent(cutoff[i], [&](float) { return tangent[i]; });
    }
}

void SubtractiveVoice::reset() noexcept {
    filter_envelope.reset();
    amp_envelope.reset();
    filter.ic1eq = 0.0f;
    filter.ic2eq = 0.0f;
    fade.clear();
    for (PolyBlepOscillator* oscillator : {&oscillator_1, &oscillator_2}) {
        oscillator->phase = 0.0f;
        oscillator->triangle_state = -1.0f;
    }
    lfo.phase = 0.0f;
    noise_state = noise_seed;
    pitch = 60.0f;
    velocity = 0.0f;
    velocity_gain = 0.0f;
}

SubtractiveSynth::SubtractiveSynth(float sample_rate, uint64_t voice_count,
                                   const SubtractiveParameters& parameters)
    : ModelSkeleton(sample_rate, voice_count, parameters,
                    [](float rate, const SubtractiveParameters& p, uint32_t i) {
                        const uint32_t seed = ((i + 1u) * 0x9E3779B9u) | 1u;
                        return SubtractiveVoice(rate, p, seed);
                    }) {}

} // namespace synth_core::instruments::models
