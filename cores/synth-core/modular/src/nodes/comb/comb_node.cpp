/*
 * Runs a comb filter one frame per render call: a ring buffer is read at a fractional delay,
 * damped by a one-pole low-pass, scaled by the feedback and written back together with the new
 * excitation. create sizes the ring once, and its length stays fixed afterwards. Each render
 * handles the clear trigger first, then refreshes the coefficients, then reads the ring before
 * writing to it. The loop state is kept in double and narrowed to float only at the outputs.
 */
#include "synth_core/modular/nodes/comb/comb_node.hpp"

#include "base_core/check.hpp"

#include "base_core/arith.hpp"
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace synth_core::modular::nodes {

namespace {

CombContext context_of(const CombNode::Layout& layout) noexcept {
    return {layout.sample_rate, layout.minimum_frequency};
}

// Used inside the loop so that one NaN or infinity becomes silence instead of circulating through
// the history and the damping memory for good.
double finite_or_zero(double value) noexcept {
    return std::isfinite(value) ? value : 0.0;
}

// Saturated to the binary32 range; a value that is not finite gives 0.
float saturated(double value) noexcept {
    // Needed ahead of the clamp, which lets NaN through and would turn infinity into the largest
    // float. So 1e300 gives the float maximum, but infinity gives 0.
    if (!std::isfinite(value)) {
        return 0.0f;
    }
    constexpr double top = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -top, top));
}

using base_core::same_bits;

} // namespace

// Settings and coefficients start from the same defaults, so the first update has valid values to
// compare against. The capacity must be above zero, or the first render fails its check.
CombNode CombNode::create(const CombLayout& layout, patch::CombMode mode) {
    CombNode node;
    node.layout = {layout.sample_rate, layout.capacity, layout.bytes,
                   static_cast<double>(layout.minimum_frequency_hz)};
    node.mode = mode;
    const CombSettings defaults; // 440 Hz, 0.8, 0.25, 1000 ms, gains 1, mix 1
    const CombContext context = context_of(node.layout);
    node.clamped = CombParameters::clamped(defaults, context);
    node.coefficients = CombParameters::coefficients(context, mode, defaults);
    node.history.assign(layout.capacity, 0.0);
    return node;
}

void CombNode::update_parameters(std::span<const float> inputs,
                                 std::span<const float> parameters) noexcept {
    base_core::check(inputs.size() >= 8 && parameters.size() >= 8,
                     "comb needs eight inputs and eight slots");
    // 1. The pitch factor, cached by its semitone offset.
    const float semitones =
        std::clamp(parameters[2] / 100.0f + parameters[1] + inputs[2], -192.0f, 192.0f);
    // Comparing bits skips the exp2 while the offset is unchanged, even if it is a NaN, which
    // would never equal itself as a float. With parameters[1] = 7, parameters[2] = 50 and
    // inputs[2] = 4.5 the offset is 12 and the factor 2.
    if (std::bit_cast<uint32_t>(semitones) != std::bit_cast<uint32_t>(cached_semitones)) {
        cached_semitones = semitones;
        cached_factor = std::exp2(semitones / 12.0f);
    }
    // 2.-4. The requested settings.
    CombSettings requested;
    // inputs[3] is added in Hz after the pitch scaling: base 220, ratio 1, factor 2 and an offset
    // of 5 give 445 Hz.
    requested.frequency = static_cast<double>(inputs[3]) + static_cast<double>(inputs[1]) *
                                                               static_cast<double>(parameters[0]) *
                                                               static_cast<double>(cached_factor);
    // Slot 3 means feedback in this mode and decay time in the other. The setting not in use is
    // pinned to its default, so it cannot trigger a recalculation.
    if (mode == patch::CombMode::Feedback) {
        requested.feedback = static_cast<double>(inputs[4]) + static_cast<double>(parameters[3]);
        requested.decay_ms = 1000.0;
    } else {
        requested.feedback = 0.8;
        requested.decay_ms = static_cast<double>(inputs[6]) + static_cast<double>(parameters[3]);
    }
    requested.damping = static_cast<double>(inputs[5]) + static_cast<double>(parameters[4]);
    requested.excitation_gain = parameters[5];
    requested.output_gain = parameters[6];
    requested.mix = static_cast<double>(inputs[7]) + static_cast<double>(parameters[7]);
    // 5. Clamp; 6. new coefficients only when a clamped value or the request changed.
    const CombContext context = context_of(layout);
    const CombSettings next = CombParameters::clamped(requested, context);
    const double frequency = std::isfinite(requested.frequency) ? requested.frequency : 440.0;
    // The request is compared as well as the clamped value, so moving the frequency beyond its
    // limit still refreshes the coefficients. Gains and mix are left out because render reads them
    // straight from clamped.
    if (!same_bits(next.frequency, clamped.frequency) ||
        !same_bits(next.feedback, clamped.feedback) || !same_bits(next.damping, clamped.damping) ||
        !same_bits(next.decay_ms, clamped.decay_ms) ||
        !same_bits(frequency, coefficients.frequency)) {
        coefficients = CombParameters::coefficients(context, mode, requested);
    }
    clamped = next;
}

// The history is not zeroed. With filled at 0, render treats delayed samples as silence until
// enough new ones have been written, so clearing costs the same for any ring size.
void CombNode::clear() noexcept {
    memory = 0.0;
    write = 0;
    filled = 0;
}

void CombNode::render(std::span<const float> inputs, std::span<const float> parameters,
                      std::span<float> outputs) noexcept {
    base_core::check(inputs.size() >= 9, "comb needs nine inputs");
    base_core::check(outputs.size() == OUTPUTS, "comb needs ten outputs");
    // 1. Clear trigger, on its first positive frame only.
    const bool high = inputs[8] > 0.0f;
    // Fires on the rising edge only, and before the read, so the triggering frame already hears an
    // empty ring.
    if (high && !clear_high) {
        clear();
    }
    clear_high = high;
    // 2. Parameters.
    update_parameters(inputs, parameters);
    // 3. Scaled excitation.
    const double input = std::isfinite(inputs[0]) ? static_cast<double>(inputs[0]) : 0.0;
    const double e = finite_or_zero(clamped.excitation_gain * input);
    // 4. The interpolated delayed sample.
    const uint64_t capacity = history.size();
    const uint64_t h = coefficients.delay;
    const double g = coefficients.fraction;
    // Keeps h + 1 within the ring. When h + 1 equals the capacity, the second tap lands on the
    // write position, which still holds the oldest sample because the write comes later.
    base_core::check(capacity > 0 && h < capacity, "comb delay within its history");
    const auto back = [&](uint64_t frames) {
        // Wraps without going below zero in unsigned arithmetic: capacity 8, write 2 and 5 frames
        // back give index 5.
        return write >= frames ? write - frames : write + capacity - frames;
    };
    const double x1 = filled >= h ? history[back(h)] : 0.0;
    const double x2 = filled > h && h + 1 <= capacity ? history[back(h + 1)] : 0.0;
    // Linear interpolation between the two taps: x1 = 1, x2 = 0 and g = 0.25 give 0.75.
    const double t = finite_or_zero(x2 * g + (1.0 - g) * x1);
    // 5. Damping.
    const double d = coefficients.damping;
    // A larger d keeps more of the previous value and darkens the echoes; d = 0 passes t
    // unchanged.
    const double v = finite_or_zero(d * memory + (1.0 - d) * t);
    memory = v;
    // 6. Feedback and the write.
    const double a = finite_or_zero(coefficients.feedback * v);
    const double b = finite_or_zero(e + a);
    history[write] = b;
    write = write + 1 == capacity ? 0 : write + 1;
    filled = std::min(capacity, filled + 1);
    // 7. Output.
    const double mix = clamped.mix;
    // The wet part is t, taken before damping, and the dry part is the scaled excitation. Damping
    // therefore reaches the output only through later passes of the loop.
    const double out = finite_or_zero((mix * t + (1.0 - mix) * e) * clamped.output_gain);
    // 8. The ten outputs.
    outputs[0] = saturated(out);
    outputs[1] = saturated(t);
    outputs[2] = saturated(e);
    outputs[3] = saturated(b);
    outputs[4] = saturated(v);
    outputs[5] = saturated(a);
    outputs[6] = saturated(coefficients.feedback);
    outputs[7] = saturated(static_cast<double>(h) + g);
    outputs[8] = high ? 1.0f : 0.0f;
    outputs[9] = saturated(coefficients.clamped_frequency);
}

void CombNode::copy_checkpoint_from(const CombNode& other) noexcept {
    // The copy below writes into existing storage without resizing it, and the copied write index
    // is only valid for a ring of the same length.
    base_core::check(history.size() == other.history.size(), "comb history length mismatch");
    layout = other.layout;
    mode = other.mode;
    clamped = other.clamped;
    coefficients = other.coefficients;
    std::copy(other.history.begin(), other.history.end(), history.begin());
    write = other.write;
    filled = other.filled;
    memory = other.memory;
    // Offset and factor must travel together, otherwise the cache test could accept a factor
    // belonging to another offset.
    cached_semitones = other.cached_semitones;
    cached_factor = other.cached_factor;
    // Carried over so that a trigger held high across the copy does not count as a new edge and
    // clear the restored ring.
    clear_high = other.clear_high;
}

} // namespace synth_core::modular::nodes
