/*
 * Renders voice filters one sample per call. A render turns control values and modulation inputs
 * into settings, hands them to the filter core, advances the core by one sample and writes the
 * outputs with their gain. Pitch, tracking and an input offset become a semitone shift, whose
 * frequency ratio multiplies the base cutoff; the bank passes its shift on in semitones instead.
 * Settings must reach the core before the sample does, because the step works from coefficients
 * held there. Filter states and the factor caches persist between calls, and a reset clears the
 * filter states while leaving the caches valid.
 */
#include "synth_core/modular/nodes/filters/filter_nodes.hpp"

#include "filter_core/ladder/response/slope.hpp"

#include "base_core/check.hpp"

#include "base_core/arith.hpp"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace synth_core::modular::nodes {

namespace {

using filter_core::ladder::LadderOutputs;
using filter_core::ladder::LadderParameters;

using base_core::same_bits;

// A NaN or an infinity of either sign gives 0 dB, which is unity gain, rather than the nearer
// bound. With bounds of -96 and 24, a value of 30 gives 24 and positive infinity gives 0.
template <typename T> T clamp_decibels(T decibels, T low, T high) noexcept {
    return std::isfinite(decibels) ? std::clamp(decibels, low, high) : T(0);
}

template <typename T> struct Taps {
    T low;
    T band;
    T high;
};

// One trapezoidal step on the filter's coefficients and states, in the filter's precision.
template <typename T, typename Filter> Taps<T> svf_step(Filter& f, T x) noexcept {
    // All three results are formed from the old states, so both state writes have to stay below
    // the lines for b and l. Writing ic1eq any earlier would feed the new state into l and change
    // the filter. The coefficients must already match the wanted cutoff, since nothing here
    // computes them.
    const T d = x - f.ic2eq;
    const T b = f.a1 * f.ic1eq + f.a2 * d;
    const T l = f.ic2eq + f.a2 * f.ic1eq + f.a3 * d;
    f.ic1eq = T(2) * b - f.ic1eq;
    f.ic2eq = T(2) * l - f.ic2eq;
    return {l, b, x - f.k * b - l};
}

// The seven state-variable outputs, each times the output gain.
template <typename T, typename Out>
void write_svf_outputs(const Taps<T>& t, T k, std::span<const Out> mix, T gain,
                       std::span<Out> outputs) noexcept {
    // Needs at least three mix weights. Because high is x - k * band - low, the sum low + high
    // equals x - k * band, a notch, and taking off k * band once more gives x - 2k * band, the
    // allpass. The last entry is the band output scaled by k, so that its peak does not grow with
    // resonance.
    const std::array<T, 7> values{static_cast<T>(mix[0]) * t.low + static_cast<T>(mix[1]) * t.band +
                                      static_cast<T>(mix[2]) * t.high,
                                  t.low,
                                  t.band,
                                  t.high,
                                  t.low + t.high,
                                  t.low + t.high - k * t.band,
                                  k * t.band};
    // A shorter output span receives the leading values, and elements past the seventh are left as
    // they were.
    const std::size_t n = std::min(outputs.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        outputs[i] = static_cast<Out>(values[i] * gain);
    }
}

template <typename T>
void write_ladder_outputs(const LadderOutputs<T>& taps, uint8_t mode, T slope, T gain,
                          std::span<T> outputs) noexcept {
    const std::array<std::array<T, 4>, 2> families{
        std::array<T, 4>{taps.lp1, taps.lp2, taps.lp3, taps.lp4},
        std::array<T, 4>{taps.hp1, taps.hp2, taps.hp3, taps.hp4}};
    // Mode 0 takes the lowpass row, and any other mode takes the highpass row.
    const uint8_t row = mode == 0 ? 0 : 1;
    T sloped;
    // The element size picks the slope function at compile time, so the float ladder stays in
    // float and the double ladder does not lose precision here.
    if constexpr (sizeof(T) == 4) {
        sloped = filter_core::ladder::response::slope_gain(families, row, slope);
    } else {
        sloped = filter_core::ladder::response::slope_gain_f64(families, row, slope);
    }
    // The order is the output numbering that callers see. The mode affects the first entry alone;
    // the other seven are fixed taps.
    const std::array<T, 8> values{sloped,   taps.lp1, taps.lp2, taps.lp3,
                                  taps.lp4, taps.hp4, taps.bp2, taps.bp4};
    const std::size_t n = std::min(outputs.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        outputs[i] = values[i] * gain;
    }
}

} // namespace

// The heap states match their planned blocks.
static_assert(sizeof(StateVariableFilterNode) == 96);
// These sizes change with the fields of the nodes, so a field that enlarges a node stops the build
// until its planned size is updated too.
static_assert(sizeof(PreciseStateVariableFilterNode) == 120);
static_assert(sizeof(FilterBankNode) == 1368);

// Converts semitones to a frequency ratio: 12 gives 2 and -12 gives 0.5. The exponential is
// skipped while the input stays the same, which is the usual case for a held note. Input and
// factor must be changed as a pair, or a later match would return a factor belonging to another
// input.
float key_factor(FactorCache<float>& cache, float semitones) noexcept {
    if (!same_bits(cache.input, semitones)) {
        cache.input = semitones;
        cache.factor = std::exp2(semitones / 12.0f);
    }
    return cache.factor;
}

double key_factor(FactorCache<double>& cache, double semitones) noexcept {
    if (!same_bits(cache.input, semitones)) {
        cache.input = semitones;
        cache.factor = std::exp2(semitones / 12.0);
    }
    return cache.factor;
}

// Amplitude ratio for a level in decibels: 20 gives 10, 0 gives 1 and -20 gives 0.1. It caches
// like key_factor, so a gain needs a cache of its own; two gains sharing one would keep evicting
// each other.
float decibel_factor(FactorCache<float>& cache, float decibels) noexcept {
    if (!same_bits(cache.input, decibels)) {
        cache.input = decibels;
        cache.factor = std::pow(10.0f, decibels / 20.0f);
    }
    return cache.factor;
}

double decibel_factor(FactorCache<double>& cache, double decibels) noexcept {
    if (!same_bits(cache.input, decibels)) {
        cache.input = decibels;
        cache.factor = std::pow(10.0, decibels / 20.0);
    }
    return cache.factor;
}

// Pitch 60 is the neutral point, where tracking has no effect. Pitch 72 with tracking 0.5 and
// offset 1 gives 12 * 0.5 + 1 = 7 semitones. The limit applies after the offset is added, so
// modulation cannot push the exponent in key_factor past it.
float tracked_semitones(float pitch, float tracking, float offset) noexcept {
    return std::clamp((pitch - 60.0f) * tracking + offset, -FILTER_SEMITONE_LIMIT,
                      FILTER_SEMITONE_LIMIT);
}

double tracked_semitones(double pitch, double tracking, double offset) noexcept {
    constexpr double limit = FILTER_SEMITONE_LIMIT;
    return std::clamp((pitch - 60.0) * tracking + offset, -limit, limit);
}

// -- Filter

FilterNode FilterNode::create(float sample_rate, uint8_t mode) noexcept {
    FilterNode node;
    node.svf = filter_core::svf::Svf32::create(sample_rate);
    node.mode = mode;
    return node;
}

float FilterNode::render(std::span<const float> inputs, std::span<const float> values,
                         float pitch) noexcept {
    base_core::check(inputs.size() >= 3 && values.size() >= 3,
                     "filter needs three inputs and three control values");
    // Control 2 is the tracking amount, and input 1 shifts the cutoff in semitones.
    const float s = tracked_semitones(pitch, values[2], inputs[1]);
    // Coefficients are refreshed for this sample before svf_step reads them. Input 2 adds to the
    // resonance control, while the key ratio multiplies the cutoff control.
    svf.set_cutoff_resonance(values[0] * key_factor(key, s), values[1] + inputs[2]);
    const float x = inputs[0];
    const Taps<float> t = svf_step<float>(svf, x);
    switch (mode) {
    case 0:
        return t.low;
    case 1:
        return t.band;
    default:
        return t.high;
    }
}

// Clears the memory of past samples but keeps coefficients and mode, so the node can go on
// rendering without a new create.
void FilterNode::reset() noexcept {
    svf.ic1eq = 0.0f;
    svf.ic2eq = 0.0f;
}

// -- State-variable filter

StateVariableFilterNode StateVariableFilterNode::create(float sample_rate) noexcept {
    StateVariableFilterNode node;
    node.svf = filter_core::svf::Svf64::create(sample_rate);
    return node;
}

void StateVariableFilterNode::render(std::span<const float> inputs, std::span<const float> values,
                                     float pitch, std::span<float> outputs) noexcept {
    base_core::check(inputs.size() >= 4, "state-variable filter needs four inputs");
    base_core::check(values.size() == 8, "state-variable filter needs eight control values");
    // Controls 0 to 2 are cutoff, resonance and tracking, 3 to 5 the mix weights, 6 the input gain
    // and 7 the output gain, both gains in decibels.
    const float s = tracked_semitones(pitch, values[2], inputs[1]);
    svf.set_cutoff_q_f32(values[0] * key_factor(key, s), values[1] + inputs[2]);
    // The modulation is added in decibels before the limit, so a control of 20 with an input of 10
    // gives 24, not 30.
    const float g_in =
        decibel_factor(input_gain, clamp_decibels(values[6] + inputs[3], -96.0f, 24.0f));
    const float g_out = decibel_factor(output_gain, clamp_decibels(values[7], -96.0f, 24.0f));
    // Widening both factors first makes the product of two floats exact, so rounding starts in the
    // double-precision step and not before it.
    const double x = static_cast<double>(g_in) * static_cast<double>(inputs[0]);
    const Taps<double> t = svf_step<double>(svf, x);
    write_svf_outputs<double, float>(t, svf.k, values.subspan(3, 3), g_out, outputs);
}

void StateVariableFilterNode::reset() noexcept {
    svf.ic1eq = 0.0;
    svf.ic2eq = 0.0;
}

PreciseStateVariableFilterNode PreciseStateVariableFilterNode::create(float sample_rate) noexcept {
    PreciseStateVariableFilterNode node;
    node.svf = filter_core::svf::Svf64::create(sample_rate);
    return node;
}

void PreciseStateVariableFilterNode::render(std::span<const double> inputs,
                                            std::span<const double> values, double pitch,
                                            std::span<double> outputs) noexcept {
    base_core::check(inputs.size() >= 4, "state-variable filter needs four inputs");
    base_core::check(values.size() >= 8, "state-variable filter needs eight control values");
    // Same layout of inputs and controls as the float node, with cutoff, gains and outputs kept in
    // double throughout.
    const double s = tracked_semitones(pitch, values[2], inputs[1]);
    svf.set_cutoff_q(values[0] * key_factor(key, s), values[1] + inputs[2]);
    const double g_in =
        decibel_factor(input_gain, clamp_decibels(values[6] + inputs[3], -96.0, 24.0));
    const double g_out = decibel_factor(output_gain, clamp_decibels(values[7], -96.0, 24.0));
    const Taps<double> t = svf_step<double>(svf, g_in * inputs[0]);
    write_svf_outputs<double, double>(t, svf.k, values.subspan(3, 3), g_out, outputs);
}

void PreciseStateVariableFilterNode::reset() noexcept {
    svf.ic1eq = 0.0;
    svf.ic2eq = 0.0;
}

// -- Ladder

namespace {
// Serves both ladder nodes. Whatever else the ladder holds stays as the last update left it.
void clear_ladder(filter_core::ladder::Ladder32& ladder) noexcept {
    ladder.s1 = ladder.s2 = ladder.s3 = ladder.s4 = 0.0;
    ladder.y1 = ladder.y2 = ladder.y3 = ladder.y4 = 0.0;
}
} // namespace

LadderFilterNode LadderFilterNode::create(float sample_rate, uint8_t mode) noexcept {
    LadderFilterNode node;
    node.ladder = filter_core::ladder::Ladder32::create(sample_rate);
    node.mode = mode;
    return node;
}

void LadderFilterNode::render(std::span<const float> inputs, std::span<const float> values,
                              float pitch, std::span<float> outputs) noexcept {
    base_core::check(inputs.size() >= 4 && values.size() >= 8,
                     "ladder filter needs four inputs and eight control values");
    const float s = tracked_semitones(pitch, values[2], inputs[1]);
    // The parameters go in before the sample is processed, so modulation acts on the current
    // sample. Inputs 2 and 3 are added to controls 1 and 3, while controls 4 and 5 pass through
    // unmodulated.
    ladder.update_f32(LadderParameters<float>{values[0] * key_factor(key, s), values[1] + inputs[2],
                                              values[3] + inputs[3], values[4], values[5]});
    const LadderOutputs<float> taps = ladder.process_f32(inputs[0]);
    write_ladder_outputs<float>(taps, mode, values[6], decibel_factor(output_gain, values[7]),
                                outputs);
}

void LadderFilterNode::reset() noexcept {
    clear_ladder(ladder);
}

PreciseLadderNode PreciseLadderNode::create(float sample_rate, uint8_t mode) noexcept {
    PreciseLadderNode node;
    node.ladder = filter_core::ladder::Ladder64::create(sample_rate);
    node.mode = mode;
    return node;
}

void PreciseLadderNode::render(std::span<const double> inputs, std::span<const double> values,
                               double pitch, std::span<double> outputs) noexcept {
    base_core::check(inputs.size() >= 4 && values.size() >= 8,
                     "ladder filter needs four inputs and eight control values");
    const double s = tracked_semitones(pitch, values[2], inputs[1]);
    ladder.update_f64(LadderParameters<double>{values[0] * key_factor(key, s),
                                               values[1] + inputs[2], values[3] + inputs[3],
                                               values[4], values[5]});
    const LadderOutputs<double> taps = ladder.process_f64(inputs[0]);
    // A non-finite control gives unity gain, and finite ones are held between -36 and 12 dB before
    // the conversion.
    const double gain = decibel_factor(output_gain, clamp_decibels(values[7], -36.0, 12.0));
    write_ladder_outputs<double>(taps, mode, values[6], gain, outputs);
}

void PreciseLadderNode::reset() noexcept {
    clear_ladder(ladder);
}

// -- Filter bank

FilterBankNode FilterBankNode::create(float sample_rate) noexcept {
    FilterBankNode node;
    node.bank = filter_core::bank::SvfBank::create(sample_rate);
    return node;
}

void FilterBankNode::render(std::span<const float> inputs, std::span<const float> values,
                            float pitch, std::span<float> outputs) noexcept {
    using filter_core::bank::BAND_COUNT;
    base_core::check(inputs.size() >= 4 + BAND_COUNT, "filter bank needs eighteen inputs");
    // The layout is eight general controls, then fourteen band levels from index 8, then twelve
    // centres from index 22, which makes 34.
    base_core::check(values.size() == 22 + 12, "filter bank needs thirty-four control values");
    filter_core::bank::SvfBankParameters p;
    // The shift stays in semitones here, so no key ratio is cached in this node. Pitch 72 with
    // tracking 1 adds 12.
    p.shift = values[0] + inputs[1] + (pitch - 60.0f) * values[7];
    p.quality = values[1] + inputs[2];
    p.spacing = values[2];
    p.low_cutoff = values[3];
    p.high_cutoff = values[4];
    // Pointers let the loop fill separately named fields. Their order must follow the controls, or
    // centres would land on the wrong bands.
    float* centres[] = {&p.center01, &p.center02, &p.center03, &p.center04,
                        &p.center05, &p.center06, &p.center07, &p.center08,
                        &p.center09, &p.center10, &p.center11, &p.center12};
    for (std::size_t i = 0; i < 12; ++i) {
        *centres[i] = values[22 + i];
    }
    bank.update(p);
    const float gain = decibel_factor(output_gain, values[5]);
    filter_core::bank::BandValues levels{};
    for (std::size_t k = 0; k < BAND_COUNT; ++k) {
        levels[k] = values[8 + k] + inputs[4 + k];
    }
    const float dry = inputs[0];
    const filter_core::bank::BandValues bands =
        filter_core::bank::SvfBank::apply_gains(bank.process(dry), levels);
    const float wet = filter_core::bank::SvfBank::sum_bands(bands);
    // Limiting the sum keeps the blend between dry and wet. With dry 1, wet 0.5 and m 0.5 the
    // result is 0.75 before gain.
    const float m = std::clamp(values[6] + inputs[3], 0.0f, 1.0f);
    if (!outputs.empty()) {
        outputs[0] = (dry + (wet - dry) * m) * gain;
    }
    // Output 0 holds the blend, so band i - 1 goes to output i. The bands take the output gain but
    // not the blend. With an empty span n is 0 and the loop does not run.
    const std::size_t n = std::min(outputs.size(), BAND_COUNT + 1);
    for (std::size_t i = 1; i < n; ++i) {
        outputs[i] = bands[i - 1] * gain;
    }
}

void FilterBankNode::reset() noexcept {
    bank.reset();
}

} // namespace synth_core::modular::nodes
