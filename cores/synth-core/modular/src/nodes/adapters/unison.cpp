/*
 * Renders a stack of detuned, panned oscillators to a stereo pair plus one output per oscillator.
 * UnisonNode::create builds the voice records and their start phases; render then resolves the
 * shared pitch and global controls, combines them with per-voice controls, steps each oscillator
 * and sums the results. Voice records carry oscillator state and cached pitch and pan factors from
 * sample to sample. A restart through SmootherStorage uses the same set_unison_phase law as
 * creation, but reads its controls from the smoothers' targets.
 */
#include "synth_core/modular/nodes/adapters/unison.hpp"

#include "synth_core/modular/nodes/controls/smoothers.hpp"
#include "synth_core/modular/nodes/laws/oscillator.hpp"
#include "synth_core/voices/instruments/models/polyblep.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::modular::nodes {

namespace {

using instruments::models::PolyBlepOscillator;
using instruments::models::PolyBlepWaveform;

// An infinite value takes the fallback as well, not the nearer limit, so a broken control lands on
// a neutral setting.
float clamped_or(float value, float low, float high, float fallback) noexcept {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// The oscillator record's band-limited oscillator, stepped once.
float step_oscillator(UnisonVoice& voice, float frequency, float pulse_width) noexcept {
    PolyBlepOscillator oscillator;
    oscillator.sample_rate = voice.sample_rate;
    oscillator.phase = voice.phase;
    oscillator.pulse_width = pulse_width;
    oscillator.triangle_state = voice.previous;
    // The mask keeps the stored waveform number within 0..3 before the cast.
    oscillator.waveform = static_cast<PolyBlepWaveform>(voice.waveform & 3u);
    oscillator_rate::set_hz_binary32(oscillator, frequency);
    const float x = oscillator.next_sample();
    voice.phase = oscillator.phase;
    voice.normalised_rate = oscillator.increment;
    voice.smoothing = oscillator.leak;
    voice.half = oscillator.pulse_width;
    voice.previous = oscillator.triangle_state;
    return x;
}

} // namespace

// Adds the voice's own phase, the common phase and half the spread-weighted phase spread, then
// wraps into [0, 1). With u = 0.1, t = 0.2, spread = -1 and m = 1 the sum is -0.2, which wraps to
// 0.8.
void set_unison_phase(UnisonVoice& voice, float t, float m, float u) noexcept {
    auto phase = static_cast<float>(static_cast<double>(u) + static_cast<double>(t) +
                                    voice.spread * static_cast<double>(m) * 0.5);
    if (!std::isfinite(phase)) {
        phase = 0.0f;
    }
    phase = std::fmod(phase, 1.0f);
    if (phase < 0.0f) {
        phase += 1.0f;
    }
    // Adding 1 to a tiny negative remainder can round to exactly 1.0f, which would lie outside the
    // range, so it becomes 0.
    if (!(phase < 1.0f)) {
        phase = 0.0f;
    }
    voice.phase = phase;
    // Seeds the triangle state with the triangle's value at this phase, from -1 at phase 0 to 1 at
    // phase 0.5, so the two agree from the first sample. Phase 0.8 gives -0.2.
    voice.previous = 1.0f - 4.0f * std::fabs(phase - 0.5f);
}

UnisonNode UnisonNode::create(uint32_t count, uint8_t waveform, float sample_rate,
                              std::span<const float> values) {
    base_core::check(count >= 1 && count <= UNISON_MAX_OSCILLATORS, "unison oscillator count");
    base_core::check(values.size() >= UNISON_NODE_SLOTS, "unison needs its node-wide slots");
    // The bounded rate feeds both the voice records and the frequency ceiling, so they stay
    // consistent; 48000 gives a ceiling of 21600 Hz.
    const float rate = std::isfinite(sample_rate)
                           ? std::min(std::max(sample_rate, 8000.0f), 1536000.0f)
                           : 48000.0f;
    UnisonNode node;
    node.voices = UnisonVoices::build(count, rate, waveform);
    node.voices.resize(count);
    node.count = count;
    const float m = clamped_or(values[9], 0.0f, 1.0f, 0.0f);
    const float t = clamped_or(values[5], 0.0f, 1.0f, 0.0f);
    const auto groups = voice_parameters(values);
    for (std::size_t k = 0; k < node.voices.size(); ++k) {
        set_unison_phase(node.voices[k], t, m, clamped_or(groups[k].phase, -1.0f, 1.0f, 0.0f));
    }
    node.ceiling = 0.45f * rate;
    return node;
}

// Only names the slots; modulation and range limits are applied later in render.
UnisonGlobals UnisonNode::global_parameters(std::span<const float> values) noexcept {
    base_core::check(values.size() >= UNISON_NODE_SLOTS, "unison needs its node-wide slots");
    return UnisonGlobals{.detune = values[7],
                         .spread = values[8],
                         .normalisation = values[10],
                         .level = values[3],
                         .pulse_width = values[4],
                         .phase = values[5],
                         .phase_spread = values[9]};
}

std::array<UnisonVoiceControls, UNISON_MAX_OSCILLATORS>
UnisonNode::voice_parameters(std::span<const float> values) noexcept {
    std::array<UnisonVoiceControls, UNISON_MAX_OSCILLATORS> table{};
    // An incomplete trailing group is dropped by the integer division, and voices without a group
    // keep the table's initial values.
    const std::size_t groups =
        values.size() > UNISON_NODE_SLOTS
            ? std::min((values.size() - UNISON_NODE_SLOTS) / UNISON_GROUP_SLOTS,
                       UNISON_MAX_OSCILLATORS)
            : 0;
    for (std::size_t k = 0; k < groups; ++k) {
        const float* g = values.data() + UNISON_NODE_SLOTS + UNISON_GROUP_SLOTS * k;
        table[k] = {g[0], g[1], g[2], g[3], g[4], g[5]};
    }
    return table;
}

void UnisonNode::render(std::span<const float> inputs, std::span<const float> values,
                        std::span<float> outputs) noexcept {
    base_core::check(outputs.size() == static_cast<std::size_t>(count) + 2,
                     "unison outputs match its oscillators");
    base_core::check(inputs.size() >= 6 && values.size() >= UNISON_NODE_SLOTS,
                     "unison needs six inputs and its node-wide slots");
    // Cents and semitones are summed before limiting: 50 cents plus 12 semitones gives 12.5. A NaN
    // gets through both comparisons and is caught by the finite test on base.
    float s = values[2] / 100.0f + values[1] + inputs[1];
    s = std::min(std::max(s, -tuning::SEMITONE_LIMIT), tuning::SEMITONE_LIMIT);
    const uint32_t bits = std::bit_cast<uint32_t>(s);
    // Comparing bit patterns means a steady NaN also hits the cache, which a floating-point
    // comparison would miss on every sample.
    if (bits != cache.last_semitones) {
        cache.last_semitones = bits;
        cache.last_ratio = std::exp2(s / 12.0f);
    }
    float base = inputs[0] * values[0] * cache.last_ratio;

    UnisonGlobals g = global_parameters(values);
    g.detune = clamped_or(g.detune + inputs[4], 0.0f, 2400.0f, 15.0f);
    g.spread = clamped_or(g.spread + inputs[5], 0.0f, 1.0f, 0.6f);
    g.normalisation = clamped_or(g.normalisation, 0.0f, 1.0f, 1.0f);
    g.level = clamped_or(g.level, 0.0f, 4.0f, 1.0f);
    g.pulse_width = clamped_or(g.pulse_width, 0.05f, 0.95f, 0.5f);
    const float modulation = std::isfinite(inputs[3]) ? inputs[3] : 0.0f;
    if (!std::isfinite(base)) {
        base = 440.0f;
    }
    const float offset = std::isfinite(inputs[2]) ? inputs[2] : 0.0f;

    const uint32_t exponent_bits = std::bit_cast<uint32_t>(g.normalisation);
    if (exponent_bits != normalisation_bits) {
        normalisation_bits = exponent_bits;
        // The gain is count to the power of minus the normalisation. Four voices give 1 at 0, 0.5
        // at 0.5 and 0.25 at 1.
        normalisation_gain =
            std::pow(static_cast<double>(count), -static_cast<double>(g.normalisation));
    }
    const double gain = static_cast<double>(g.level) * normalisation_gain;

    const auto groups = voice_parameters(values);
    double left = 0.0;
    double right = 0.0;
    const std::size_t n = std::min<std::size_t>(count, UNISON_MAX_OSCILLATORS);
    base_core::check(voices.size() >= n, "unison oscillator records");
    for (std::size_t k = 0; k < n; ++k) {
        UnisonVoice& voice = voices[k];
        const UnisonVoiceControls& c = groups[k];
        const float ratio = clamped_or(c.ratio, 0.0f, 64.0f, 1.0f);
        const float fine = clamped_or(c.fine, -2400.0f, 2400.0f, 0.0f);
        const float level = clamped_or(c.level, -4.0f, 4.0f, 1.0f);
        const float pan_offset = clamped_or(c.pan, -1.0f, 1.0f, 0.0f);
        const float width_offset = clamped_or(c.pulse_width, -0.45f, 0.45f, 0.0f);

        const auto spread = static_cast<float>(voice.spread);
        const float cents = fine + g.detune * spread;
        const uint64_t cents_bits = std::bit_cast<uint32_t>(cents);
        // voice.index holds the bits of the last detune in cents, and voice.level the pitch ratio
        // derived from them, not a loudness. At 1200 cents the ratio is 2.
        if (cents_bits != voice.index) {
            voice.index = cents_bits;
            voice.level = std::exp2(static_cast<double>(cents) / 1200.0);
        }
        const float pan = std::clamp(pan_offset + spread * g.spread, -1.0f, 1.0f);
        const uint64_t pan_bits = std::bit_cast<uint32_t>(pan);
        // Caches the pan gains under second_index. Their squares add up to 2, so power stays
        // constant: the centre gives 1 and 1, hard right gives 0 and about 1.414. The clamp above
        // keeps both square roots real.
        if (pan_bits != voice.second_index) {
            voice.second_index = pan_bits;
            voice.left_gain = std::sqrt(1.0 - static_cast<double>(pan));
            voice.right_gain = std::sqrt(1.0 + static_cast<double>(pan));
        }
        // The offset is added in hertz after the ratios, so it shifts all voices by the same
        // amount instead of transposing them. A negative result stops at 0.
        float f = std::max(0.0f, base * ratio * static_cast<float>(voice.level) + offset);
        f = std::min(f, ceiling);
        if (!std::isfinite(f)) {
            f = 440.0f;
        }
        float width = width_offset + g.pulse_width + modulation;
        width = clamped_or(width, 0.05f, 0.95f, 0.5f);

        const float x = step_oscillator(voice, f, width);
        const double v = static_cast<double>(level) * static_cast<double>(x) * gain;
        // The individual output carries level and gain but no pan; outputs 0 and 1 are reserved
        // for the stereo sum.
        outputs[2 + k] = static_cast<float>(v);
        left += v * voice.left_gain;
        right += v * voice.right_gain;
    }
    outputs[0] = static_cast<float>(left);
    outputs[1] = static_cast<float>(right);
}

// Reads a smoother's destination, not its current value, narrowed to float whatever the storage
// precision.
float SmootherStorage::target_binary32(std::size_t index) const noexcept {
    switch (precision) {
    case SmootherPrecision::Binary32:
        base_core::check(index < binary32.size(), "smoother index");
        return binary32[index].target;
    case SmootherPrecision::Binary64:
        base_core::check(index < binary64.size(), "smoother index");
        return static_cast<float>(binary64[index].target);
    case SmootherPrecision::Wide:
        base_core::check(index < wide.size(), "smoother index");
        return static_cast<float>(wide[index].target);
    }
    return 0.0f;
}

void SmootherStorage::unison_restart_phases(std::span<UnisonVoice> voices,
                                            std::size_t count) const noexcept {
    const std::size_t n = std::min(count, UNISON_MAX_OSCILLATORS);
    // One more than the highest index read below: index 9 without voices, otherwise 15 + 6 * (n -
    // 1). Three voices need 28 smoothers, the last read being 27. A change to the slot layout must
    // update both expressions.
    const std::size_t needed = n == 0 ? 10 : 16 + 6 * (n - 1);
    base_core::check(smoother_count() >= needed, "unison restart needs its smoothers");
    base_core::check(voices.size() >= n, "unison oscillator records");
    const float t = clamped_or(target_binary32(5), 0.0f, 1.0f, 0.0f);
    const float m = clamped_or(target_binary32(9), 0.0f, 1.0f, 0.0f);
    for (std::size_t k = 0; k < n; ++k) {
        const float u = clamped_or(target_binary32(15 + 6 * k), -1.0f, 1.0f, 0.0f);
        set_unison_phase(voices[k], t, m, u);
    }
}

} // namespace synth_core::modular::nodes
