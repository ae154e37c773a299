#include "fx_core/reverb/plate_reverb.hpp"

#include "filter_core/silence/silence.hpp"
#include "fx_core/history/line_sizes.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include "base_core/numbers.hpp"

namespace fx_core::reverb {

namespace {

using history::HistoryRing;

constexpr std::array<float, 4> INPUT_DIFFUSION{0.75f, 0.75f, 0.625f, 0.625f};
constexpr float MODULATED_GAIN = 0.618f;
constexpr float OUTPUT_DIFFUSION = 0.5f;

AllpassLine allpass(uint64_t length, float gain) {
    return AllpassLine{HistoryRing::create(length), 0, gain};
}

uint64_t advance(uint64_t position, uint64_t length) noexcept {
    return position + 1 == length ? 0 : position + 1;
}

} // namespace

PlateReverb PlateReverb::create(PlateReverbLayout layout) {
    PlateReverb reverb;
    reverb.predelay = HistoryRing::create(layout.predelay.length);
    for (size_t i = 0; i < 4; ++i) {
        reverb.input_diffusers[i] = allpass(layout.input_diffusers[i].length, INPUT_DIFFUSION[i]);
        reverb.modulated_lines[i] =
            ModulatedLine{HistoryRing::create(layout.modulated_lines[i].length), 0,
                          layout.base_lengths[4 + i], MODULATED_GAIN};
        reverb.tank_delays[i] = HistoryRing::create(layout.tank_delays[i].length);
    }
    for (size_t i = 0; i < 4; ++i) {
        reverb.output_diffusers[i] =
            allpass(layout.output_diffusers[i % 2].length, OUTPUT_DIFFUSION);
    }
    reverb.lfo_phases = PLATE_LFO_START_PHASES;
    reverb.phase_increments = layout.modulation_increments;
    reverb.excursion = layout.excursion;
    reverb.sample_rate = layout.sample_rate;
    const float rate = layout.sample_rate;
    reverb.damping_coefficient = 1.0f - std::exp(-45238.934f / rate); // 2 pi x 7200 Hz
    reverb.low_cut_coefficient = 1.0f - std::exp(-157.07964f / rate); // 2 pi x 25 Hz
    return reverb;
}

void PlateReverb::apply_settings(double decay_value, double damping_value, double mix_value,
                                 double predelay_value) noexcept {
    if (const float d = static_cast<float>(decay_value); std::isfinite(d)) {
        decay = std::clamp(d, 0.0f, 0.999f);
    }
    if (const float p = static_cast<float>(damping_value); std::isfinite(p)) {
        damping = std::clamp(p, 0.0f, 0.999f);
    }
    // 11000 Hz at damping 0 down to 1509.5 Hz at 0.999.
    damping_coefficient =
        1.0f - std::exp(((1.0f - damping) * 9500.0f + 1500.0f) * (-base_core::TWO_PI_F) / sample_rate);
    if (const float x = static_cast<float>(mix_value); std::isfinite(x)) {
        mix = std::clamp(x, 0.0f, 1.0f);
    }
    if (const float q = static_cast<float>(predelay_value); std::isfinite(q)) {
        predelay_ms = std::clamp(q, 0.0f, 200.0f);
    }
}

std::pair<float, float> PlateReverb::process(float left, float right) noexcept {
    const float mono = (left + right) * 0.5f;

    const uint64_t p = predelay.length();
    predelay.write(predelay_position, mono);
    const uint64_t hold =
        std::min(history::saturate_to_u64(std::trunc(predelay_ms * sample_rate / 1000.0f)), p - 1);
    const float delayed = predelay.read((p + predelay_position - hold) % p);
    predelay_position = advance(predelay_position, p);

    float diffused = delayed;
    for (AllpassLine& line : input_diffusers) {
        diffused = line.step(diffused);
    }

    std::array<float, 4> y{};
    const float e = static_cast<float>(excursion);
    for (size_t i = 0; i < 4; ++i) {
        const float x = tank_delays[i].read(tank_positions[i]);
        damping_states[i] = damping_states[i] + (x - damping_states[i]) * damping_coefficient;
        low_cut_states[i] =
            low_cut_states[i] + (damping_states[i] - low_cut_states[i]) * low_cut_coefficient;
        const float u = damping_states[i] - low_cut_states[i];

        const float phase = lfo_phases[i];
        lfo_phases[i] = phase + phase_increments[i];
        if (lfo_phases[i] > base_core::TWO_PI_F) {
            lfo_phases[i] -= base_core::TWO_PI_F;
        }
        const uint64_t k = std::min(
            history::saturate_to_u64(std::round((std::sin(phase) + 1.0f) * 0.5f * e)), excursion);

        ModulatedLine& line = modulated_lines[i];
        const uint64_t n = line.ring.length();
        const float stored = line.ring.read((n + line.position - (line.base_delay + k)) % n);
        y[i] = stored - line.gain * u;
        line.ring.write(line.position, u + line.gain * y[i]);
        line.position = advance(line.position, n);
    }

    const float h1 = y[0] * 0.5f;
    const float h2 = y[1] * 0.5f;
    const float h3 = y[2] * 0.5f;
    const float h4 = y[3] * 0.5f;
    const std::array<float, 4> feedback{
        (-h1 + h2 + h3 + h4) * decay + diffused,
        (h1 - h2 + h3 + h4) * decay,
        (h1 + h2 - h3 + h4) * decay + diffused,
        (h1 + h2 + h3 - h4) * decay,
    };
    for (size_t i = 0; i < 4; ++i) {
        tank_delays[i].write(tank_positions[i], feedback[i]);
        tank_positions[i] = advance(tank_positions[i], tank_delays[i].length());
    }

    float left_wet = (y[0] + y[1]) * 0.7f;
    left_wet = output_diffusers[1].step(output_diffusers[0].step(left_wet));
    float right_wet = (y[2] + y[3]) * 0.7f;
    right_wet = output_diffusers[3].step(output_diffusers[2].step(right_wet));

    return {left_wet * mix + left * (1.0f - mix), right_wet * mix + right * (1.0f - mix)};
}

void PlateReverb::reset() noexcept {
    predelay.clear();
    predelay_position = 0;
    for (AllpassLine& line : input_diffusers) {
        line.ring.clear();
        line.position = 0;
    }
    for (ModulatedLine& line : modulated_lines) {
        line.ring.clear();
        line.position = 0;
    }
    for (HistoryRing& ring : tank_delays) {
        ring.clear();
    }
    for (AllpassLine& line : output_diffusers) {
        line.ring.clear();
        line.position = 0;
    }
    tank_positions = {};
    damping_states = {};
    low_cut_states = {};
    lfo_phases = PLATE_LFO_START_PHASES;
}

bool PlateReverb::is_silent() const noexcept {
    using filter_core::silence::is_silent_value;
    const auto line_silent = [](const auto& line) { return line.ring.is_silent(); };
    const auto value_silent = [](float v) { return is_silent_value(v); };
    return predelay.is_silent() &&
           std::all_of(input_diffusers.begin(), input_diffusers.end(), line_silent) &&
           std::all_of(modulated_lines.begin(), modulated_lines.end(), line_silent) &&
           std::all_of(tank_delays.begin(), tank_delays.end(),
                       [](const HistoryRing& ring) { return ring.is_silent(); }) &&
           std::all_of(output_diffusers.begin(), output_diffusers.end(), line_silent) &&
           std::all_of(damping_states.begin(), damping_states.end(), value_silent) &&
           std::all_of(low_cut_states.begin(), low_cut_states.end(), value_silent);
}

static_assert(sizeof(PlateReverb) <= 776, "the plate reverb fits its planned block");

} // namespace fx_core::reverb
