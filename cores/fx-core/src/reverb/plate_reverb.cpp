#include "fx_core/reverb/plate_reverb.hpp"

#include "filter_core/silence/silence.hpp"
#include "fx_core/history/line_sizes.hpp"

#include "base_core/check.hpp"
#include "base_core/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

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

namespace plate_reverb_detail {

using Lanes = float __attribute__((vector_size(16)));

constexpr size_t CHUNK_FRAMES = 128;

Lanes splat(float value) noexcept {
    return Lanes{value, value, value, value};
}

Lanes load_lanes(const std::array<float, 4>& values) noexcept {
    return Lanes{values[0], values[1], values[2], values[3]};
}

void store_lanes(std::array<float, 4>& values, Lanes lanes) noexcept {
    for (size_t i = 0; i < 4; ++i) {
        values[i] = lanes[i];
    }
}

// The lattice allpass of `AllpassLine::step` over `count` frames of `io` in place, reading and
// writing ring positions [0, count) of `ring`. No position is read after it was written
// here, so the frames are independent and go four at a time.
void allpass_span(float* ring, float gain, float* io, size_t count) noexcept {
    const Lanes g = splat(gain);
    size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        Lanes stored;
        Lanes input;
        std::memcpy(&stored, ring + j, sizeof stored);
        std::memcpy(&input, io + j, sizeof input);
        const Lanes output = stored - g * input;
        const Lanes written = input + g * output;
        std::memcpy(ring + j, &written, sizeof written);
        std::memcpy(io + j, &output, sizeof output);
    }
    for (; j < count; ++j) {
        const float output = ring[j] - gain * io[j];
        ring[j] = io[j] + gain * output;
        io[j] = output;
    }
}

// `AllpassLine::step` on every frame of `io` in turn.
void allpass_block(AllpassLine& line, float* io, size_t frames) noexcept {
    const uint64_t length = line.ring.length();
    float* ring = line.ring.open_range(line.position, frames);
    uint64_t at = line.position;
    for (size_t done = 0; done < frames;) {
        // Up to the ring's end, which is never more than one ring length.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(frames - done, length - at));
        allpass_span(ring + at, line.gain, io + done, count);
        done += count;
        at = advance(at + count - 1, length);
    }
    line.ring.close_range(line.position, frames);
    line.position = at;
}

// The modulation offset of one tank line, as `process` computes it from the LFO phase:
// min(round((sin(phase) + 1) / 2 x excursion), excursion). Within a span of phases around
// the last phase computed exactly, the offset provably stays the same, and the sine is not
// taken again: |sin a - sin b| <= |a - b|, and the binary32 evaluation of the offset's
// argument lies within `ERROR` of its real value, so an argument that keeps clear of the
// rounding boundaries by the LFO's possible travel rounds the same.
struct ModulationOffset {
    double phase = 0.0;
    double reach = -1.0; // how far the phase may move from `phase`; negative: none
    uint64_t offset = 0;

    uint64_t at(float lfo_phase, float scale, uint64_t excursion) noexcept {
        if (std::fabs(static_cast<double>(lfo_phase) - phase) < reach) {
            return offset;
        }
        const float argument = (std::sin(lfo_phase) + 1.0f) * 0.5f * scale;
        const float rounded = std::round(argument);
        offset = std::min(history::saturate_to_u64(rounded), excursion);
        phase = static_cast<double>(lfo_phase);
        reach = -1.0;
        if (std::fabs(lfo_phase) <= 16.0f && argument >= 0.0f && rounded <= 1048576.0f) {
            // The argument rounds to `rounded` anywhere strictly between the two
            // half-way points around it.
            const double a = static_cast<double>(argument);
            const double r = static_cast<double>(rounded);
            const double clearance = std::min(a - (r - 0.5), (r + 0.5) - a);
            const double error = 1e-6 * static_cast<double>(scale) + 1e-7;
            const double slope = 0.5 * static_cast<double>(scale);
            if (clearance > 2.0 * error) {
                reach = slope > 0.0 ? (clearance - 2.0 * error) / slope : 64.0;
            }
        }
        return offset;
    }
};

} // namespace plate_reverb_detail

void PlateReverb::process_block(std::span<float> left, std::span<float> right) noexcept {
    using namespace plate_reverb_detail;
    const size_t frames = std::min(left.size(), right.size());
    const uint64_t p = predelay.length();
    const uint64_t hold =
        std::min(history::saturate_to_u64(std::trunc(predelay_ms * sample_rate / 1000.0f)), p - 1);
    const float e = static_cast<float>(excursion);
    const Lanes damping_k = splat(damping_coefficient);
    const Lanes low_cut_k = splat(low_cut_coefficient);
    const Lanes line_gains{modulated_lines[0].gain, modulated_lines[1].gain,
                           modulated_lines[2].gain, modulated_lines[3].gain};
    std::array<ModulationOffset, 4> offsets{};

    std::array<float, CHUNK_FRAMES> diffused{};
    std::array<float, CHUNK_FRAMES> left_wet{};
    std::array<float, CHUNK_FRAMES> right_wet{};
    for (size_t start = 0; start < frames; start += CHUNK_FRAMES) {
        const size_t m = std::min(CHUNK_FRAMES, frames - start);
        float* const l = left.data() + start;
        float* const r = right.data() + start;

        // Predelay, then the input diffusers over the chunk.
        float* const pre = predelay.open_range(predelay_position, m);
        const uint64_t pre_start = predelay_position;
        for (size_t j = 0; j < m; ++j) {
            const uint64_t at = predelay_position;
            pre[at] = (l[j] + r[j]) * 0.5f;
            diffused[j] = pre[at >= hold ? at - hold : at + p - hold];
            predelay_position = advance(at, p);
        }
        predelay.close_range(pre_start, m);
        for (AllpassLine& line : input_diffusers) {
            allpass_block(line, diffused.data(), m);
        }

        // The tank, frame by frame, its four lines side by side.
        std::array<float*, 4> tank{};
        std::array<float*, 4> lines{};
        std::array<uint64_t, 4> tank_starts{};
        std::array<uint64_t, 4> line_starts{};
        for (size_t i = 0; i < 4; ++i) {
            tank_starts[i] = tank_positions[i];
            line_starts[i] = modulated_lines[i].position;
            tank[i] = tank_delays[i].open_range(tank_starts[i], m);
            lines[i] = modulated_lines[i].ring.open_range(line_starts[i], m);
        }
        Lanes damped = load_lanes(damping_states);
        Lanes low = load_lanes(low_cut_states);
        for (size_t j = 0; j < m; ++j) {
            const Lanes x{tank[0][tank_positions[0]], tank[1][tank_positions[1]],
                          tank[2][tank_positions[2]], tank[3][tank_positions[3]]};
            damped = damped + (x - damped) * damping_k;
            low = low + (damped - low) * low_cut_k;
            const Lanes u = damped - low;

            // Unrolled, so that the four reads go straight into the lanes: stored one by one
            // into memory and loaded as a vector, they would wait for each other.
            Lanes stored{};
#pragma GCC unroll 4
            for (size_t i = 0; i < 4; ++i) {
                const float phase = lfo_phases[i];
                lfo_phases[i] = phase + phase_increments[i];
                if (lfo_phases[i] > base_core::TWO_PI_F) {
                    lfo_phases[i] -= base_core::TWO_PI_F;
                }
                const uint64_t k = offsets[i].at(phase, e, excursion);
                const ModulatedLine& line = modulated_lines[i];
                const uint64_t n = line.ring.length();
                const uint64_t back = line.base_delay + k;
                const uint64_t from = back <= n ? (line.position >= back ? line.position - back
                                                                         : line.position + n - back)
                                                : (n + line.position - back) % n;
                stored[i] = lines[i][from];
            }
            const Lanes y = stored - line_gains * u;
            const Lanes kept = u + line_gains * y;
            for (size_t i = 0; i < 4; ++i) {
                ModulatedLine& line = modulated_lines[i];
                lines[i][line.position] = kept[i];
                line.position = advance(line.position, line.ring.length());
            }

            const float h1 = y[0] * 0.5f;
            const float h2 = y[1] * 0.5f;
            const float h3 = y[2] * 0.5f;
            const float h4 = y[3] * 0.5f;
            const std::array<float, 4> feedback{
                (-h1 + h2 + h3 + h4) * decay + diffused[j],
                (h1 - h2 + h3 + h4) * decay,
                (h1 + h2 - h3 + h4) * decay + diffused[j],
                (h1 + h2 + h3 - h4) * decay,
            };
            for (size_t i = 0; i < 4; ++i) {
                tank[i][tank_positions[i]] = feedback[i];
                tank_positions[i] = advance(tank_positions[i], tank_delays[i].length());
            }
            left_wet[j] = (y[0] + y[1]) * 0.7f;
            right_wet[j] = (y[2] + y[3]) * 0.7f;
        }
        store_lanes(damping_states, damped);
        store_lanes(low_cut_states, low);
        for (size_t i = 0; i < 4; ++i) {
            tank_delays[i].close_range(tank_starts[i], m);
            modulated_lines[i].ring.close_range(line_starts[i], m);
        }

        // The output diffusers over the chunk, then the mix.
        allpass_block(output_diffusers[0], left_wet.data(), m);
        allpass_block(output_diffusers[1], left_wet.data(), m);
        allpass_block(output_diffusers[2], right_wet.data(), m);
        allpass_block(output_diffusers[3], right_wet.data(), m);
        const float dry = 1.0f - mix;
        for (size_t j = 0; j < m; ++j) {
            l[j] = left_wet[j] * mix + l[j] * dry;
            r[j] = right_wet[j] * mix + r[j] * dry;
        }
    }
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
