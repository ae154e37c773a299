#include "fx_core/reverb/plate_reverb.hpp"

#include "filter_core/silence/silence.hpp"
#include "fx_core/history/line_sizes.hpp"

#include "base_core/check.hpp"
#include "base_core/lane_math.hpp"
#include "base_core/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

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
    damping_coefficient = 1.0f - std::exp(((1.0f - damping) * 9500.0f + 1500.0f) *
                                          (-base_core::TWO_PI_F) / sample_rate);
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

// The position `back` frames before `position` in a ring of `length`, as `process` reads
// it.
uint64_t read_position(uint64_t position, uint64_t back, uint64_t length) noexcept {
    if (back <= length) {
        return position >= back ? position - back : position + length - back;
    }
    return (length + position - back) % length;
}

// The tank's Householder feedback, the diffused input into lines 1 and 3.
[[gnu::always_inline]] inline std::array<float, 4> tank_feedback(Lanes y, float decay,
                                                                 float diffused) noexcept {
    const float h1 = y[0] * 0.5f;
    const float h2 = y[1] * 0.5f;
    const float h3 = y[2] * 0.5f;
    const float h4 = y[3] * 0.5f;
    return {
        (-h1 + h2 + h3 + h4) * decay + diffused,
        (h1 - h2 + h3 + h4) * decay,
        (h1 + h2 - h3 + h4) * decay + diffused,
        (h1 + h2 + h3 - h4) * decay,
    };
}

// How many tank frames from now on line `i` reads at one modulation offset and its LFO phase
// does not wrap; 0 when the next frame needs the checks.
//
// The offset is taken for the phase now (`ModulationOffset::at`, as the next frame would
// take it). It is the rounding of the argument A = (sin(phase) + 1) x 0.5 x scale in
// binary32, which lies within `error` of the real argument a; while a keeps clear of the
// rounding boundaries around the offset by more than `error`, A rounds to the same offset.
// Up to the next extremum of the sine, a only rises (or only falls), so only the boundary
// ahead matters; a moves at 0.5 x scale x |cos q| per radian, and |cos q| <= |cos phase| + w
// within w of the phase, so over w radians it moves at most 0.5 x scale x (|cos phase| w +
// w^2 / 2), which must stay below the clearance ahead. The phase grows by its increment
// each frame, each sum rounded by at most 2^-22 (it stays below 8): frame t reads within
// t x step of it. A decreasing or non-finite increment always needs the checks.
size_t steady_frames(PlateReverb& reverb, size_t i, float e, ModulationOffset& offset) noexcept {
    constexpr double ROUNDING = 1e-6; // above 2^-22 a frame, with room
    constexpr double PI = std::numbers::pi;
    const float phase = reverb.lfo_phases[i];
    const uint64_t k = offset.at(phase, e, reverb.excursion);
    const double increment = reverb.phase_increments[i];
    if (!(increment >= 0.0) || !std::isfinite(increment) || !(phase >= 0.0f) ||
        !(phase <= base_core::TWO_PI_F)) {
        return 0;
    }
    const double p = static_cast<double>(phase);
    const double scale = static_cast<double>(e);
    const double argument = (std::sin(p) + 1.0) * 0.5 * scale;
    const double error = 1e-6 * scale + 1e-7;
    const double offset_value = static_cast<double>(k);
    // The lowest and the highest offsets hold beyond their outer boundary.
    constexpr double NONE = std::numeric_limits<double>::infinity();
    const double below = k > 0 ? argument - (offset_value - 0.5) - error : NONE;
    const double above = k < reverb.excursion ? (offset_value + 0.5) - argument - error : NONE;
    if (!(below > 0.0) || !(above > 0.0)) {
        return 0;
    }
    // The next extremum: the next zero of the cosine past the phase.
    const double extremum = PI / 2.0 + PI * (std::floor((p - PI / 2.0) / PI) + 1.0);
    double w = std::min(extremum - p, static_cast<double>(base_core::TWO_PI_F) - p);
    // The cosine keeps its sign up to there: the argument rises where it is positive.
    const double c = std::cos(p);
    const double ahead = c > 0.0 ? above : below;
    if (scale > 0.0 && ahead < NONE) {
        const double slope = std::fabs(c);
        w = std::min(w, std::sqrt(slope * slope + 2.0 * ahead / (0.5 * scale)) - slope);
    }
    const double frames = std::floor(w / (increment + ROUNDING)) - 1.0;
    return frames >= 1.0 ? static_cast<size_t>(std::min(frames, 1048576.0)) : 0;
}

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
        // One frame of the tank with every check in place.
        const auto tank_frame = [&](size_t j) {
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
                stored[i] = lines[i][read_position(line.position, line.base_delay + k, n)];
            }
            const Lanes y = stored - line_gains * u;
            const Lanes kept = u + line_gains * y;
            for (size_t i = 0; i < 4; ++i) {
                ModulatedLine& line = modulated_lines[i];
                lines[i][line.position] = kept[i];
                line.position = advance(line.position, line.ring.length());
            }
            const std::array<float, 4> feedback = tank_feedback(y, decay, diffused[j]);
            for (size_t i = 0; i < 4; ++i) {
                tank[i][tank_positions[i]] = feedback[i];
                tank_positions[i] = advance(tank_positions[i], tank_delays[i].length());
            }
            left_wet[j] = (y[0] + y[1]) * 0.7f;
            right_wet[j] = (y[2] + y[3]) * 0.7f;
        };
        // A run of frames in which no ring position wraps and no line's modulation offset
        // moves (`steady_frames`, kept for each line until its frames are used) goes without
        // those checks; otherwise one frame goes with them.
        std::array<size_t, 4> steady{};
        for (size_t j = 0; j < m;) {
            size_t run = m - j;
            for (size_t i = 0; i < 4; ++i) {
                if (steady[i] == 0) {
                    steady[i] = steady_frames(*this, i, e, offsets[i]);
                }
                // Up to the first wrap of the line's write and read positions and of the
                // tank delay's position; a read reaching back beyond its ring has the checks.
                const ModulatedLine& line = modulated_lines[i];
                const uint64_t n = line.ring.length();
                const uint64_t back = line.base_delay + offsets[i].offset;
                const uint64_t from = read_position(line.position, back, n);
                const uint64_t unwrapped =
                    back > n ? 0
                             : std::min({n - line.position, n - from,
                                         tank_delays[i].length() - tank_positions[i]});
                run = std::min({run, steady[i], static_cast<size_t>(unwrapped)});
            }
            if (run == 0) {
                tank_frame(j);
                for (size_t& frames : steady) {
                    frames -= std::min<size_t>(frames, 1);
                }
                ++j;
                continue;
            }
            std::array<float*, 4> tank_at{};
            std::array<float*, 4> write_at{};
            std::array<const float*, 4> read_at{};
            for (size_t i = 0; i < 4; ++i) {
                const ModulatedLine& line = modulated_lines[i];
                tank_at[i] = tank[i] + tank_positions[i];
                write_at[i] = lines[i] + line.position;
                read_at[i] =
                    lines[i] + read_position(line.position, line.base_delay + offsets[i].offset,
                                             line.ring.length());
            }
            Lanes phases = load_lanes(lfo_phases);
            const Lanes increments = load_lanes(phase_increments);
            for (size_t t = 0; t < run; ++t) {
                const Lanes x{tank_at[0][t], tank_at[1][t], tank_at[2][t], tank_at[3][t]};
                damped = damped + (x - damped) * damping_k;
                low = low + (damped - low) * low_cut_k;
                const Lanes u = damped - low;
                const Lanes stored{read_at[0][t], read_at[1][t], read_at[2][t], read_at[3][t]};
                phases = phases + increments;
                const Lanes y = stored - line_gains * u;
                const Lanes kept = u + line_gains * y;
                // Each lane to its own line, by constant lanes: a lane picked by a loop's index
                // goes through memory.
                write_at[0][t] = kept[0];
                write_at[1][t] = kept[1];
                write_at[2][t] = kept[2];
                write_at[3][t] = kept[3];
                const std::array<float, 4> feedback = tank_feedback(y, decay, diffused[j + t]);
                tank_at[0][t] = feedback[0];
                tank_at[1][t] = feedback[1];
                tank_at[2][t] = feedback[2];
                tank_at[3][t] = feedback[3];
                left_wet[j + t] = (y[0] + y[1]) * 0.7f;
                right_wet[j + t] = (y[2] + y[3]) * 0.7f;
            }
            store_lanes(lfo_phases, phases);
            for (size_t i = 0; i < 4; ++i) {
                ModulatedLine& line = modulated_lines[i];
                line.position = advance(line.position + run - 1, line.ring.length());
                tank_positions[i] = advance(tank_positions[i] + run - 1, tank_delays[i].length());
                steady[i] -= run;
            }
            j += run;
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
        size_t j = 0;
        for (; j + 4 <= m; j += 4) { // four frames at a time, each lane a frame's operations
            using base_core::lane_math::load4;
            using base_core::lane_math::store4;
            store4(l + j, load4(left_wet.data() + j) * mix + load4(l + j) * dry);
            store4(r + j, load4(right_wet.data() + j) * mix + load4(r + j) * dry);
        }
        for (; j < m; ++j) {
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
