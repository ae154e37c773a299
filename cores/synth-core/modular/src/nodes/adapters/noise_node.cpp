/*
 * Produces white noise and a spectrally shaped copy of it, one sample per render call. Each call
 * retunes the shelves from parameters and inputs, reseeds on a rising trigger, draws a white
 * sample and filters it. The generator, seed and last trigger level live in the state passed in by
 * the caller.
 */
#include "synth_core/modular/nodes/adapters/noise_node.hpp"

#include "base_core/check.hpp"

#include <array>
#include <cmath>

namespace synth_core::modular::nodes {

namespace {

// 2^(clamp(semitones, +-192) / 12) in binary32; NaN stays NaN.
float semitone_factor(float semitones) noexcept {
    // NaN is tested explicitly because fmax and fmin would replace it with a limit. An input of 12
    // gives a factor of 2.
    const float c =
        std::isnan(semitones) ? semitones : std::fmin(std::fmax(semitones, -192.0f), 192.0f);
    return std::exp2(c / 12.0f);
}

} // namespace

NoiseShaping NoiseShaping::from(std::span<const float> parameters,
                                std::span<const float> inputs) noexcept {
    base_core::check(parameters.size() >= 5 && inputs.size() >= 5,
                     "noise shaping needs five values and five inputs");
    // The slope is modulated by addition, the three frequencies by semitone factors.
    return {parameters[1] + inputs[1], parameters[2] * semitone_factor(inputs[2]),
            parameters[3] * semitone_factor(inputs[3]), parameters[4] * semitone_factor(inputs[4])};
}

noise::NoiseShelfParameters NoiseShaping::shelf() const noexcept {
    return {slope, range_start, range_end, unity_frequency};
}

uint64_t NoiseNode::seed_word(uint32_t seed, float note_start_seed) noexcept {
    uint32_t low = 0;
    // The limit is the largest float below 2^32; converting anything above it to uint32_t would be
    // undefined. NaN and negative values leave the low word at 0, and seed 1 with note seed 5
    // gives 0x0000000100000005.
    if (note_start_seed > 4294967040.0f) {
        low = 0xFFFFFFFFu;
    } else if (note_start_seed > 0.0f) {
        low = static_cast<uint32_t>(note_start_seed);
    }
    return (static_cast<uint64_t>(seed) << 32) | low;
}

ShapedNoise NoiseNode::create(float sample_rate, uint8_t sections, uint32_t seed,
                              std::span<const float> parameters, bool physical) noexcept {
    base_core::check(parameters.size() >= 6, "noise needs its note-start seed");
    // Zero modulation: nothing is added to the slope and each factor is 2^0 = 1.
    constexpr std::array<float, 6> rest{};
    const NoiseShaping shaping = NoiseShaping::from(parameters, rest);
    const noise::NoiseShelves shelves =
        noise::NoiseShelves::create(sample_rate, sections, shaping.shelf(),
                                    physical ? noise::NoiseLaw::Physical : noise::NoiseLaw::Tilt);
    return {noise::NoiseGenerator::create(shelves, seed_word(seed, parameters[5])), seed, false};
}

void NoiseNode::render(ShapedNoise& state, std::span<const float> inputs,
                       std::span<const float> parameters, std::span<float> outputs) noexcept {
    base_core::check(inputs.size() >= 6 && parameters.size() >= 8 && outputs.size() >= 3,
                     "noise needs six inputs, eight values and three outputs");
    state.generator.shelves.retune(NoiseShaping::from(parameters, inputs).shelf());
    const bool high = inputs[0] >= 0.5f;
    if (high && !state.trigger_high) {
        // An unchanged seed parameter gives the same word on every trigger, so the noise sequence
        // repeats.
        state.generator.reseed(seed_word(state.seed, parameters[5]));
    }
    state.trigger_high = high;
    const float white = state.generator.draw_white();
    const float shaped = state.generator.shelves.process(white);
    outputs[0] = parameters[0] * shaped * inputs[5] + parameters[7];
    outputs[1] = shaped;
    outputs[2] = white;
}

} // namespace synth_core::modular::nodes
