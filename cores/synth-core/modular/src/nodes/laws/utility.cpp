/*
 * Runs small stateless-looking signal nodes: performance pass-through, four-way mixer,
 * voltage-controlled gain, arithmetic, constant and stereo output. Creation decodes the kind from
 * a packed word, and one shared template renders it for float or double signals. Beyond its kind a
 * node keeps only the math operation and the gain curve with its precomputed divisor, which
 * rendering refreshes when the curve slot changes.
 */
#include "synth_core/modular/nodes/laws/utility.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::modular::nodes {

namespace {

void need(bool holds) noexcept {
    base_core::check(holds, "utility node needs its inputs, values and outputs");
}

// The vca's gain for a control c: silent at or below 0 (or not finite), full from 1, else c
// or expm1(k c) / expm1(k) for the curve k.
template <class T> T vca_gain(T c, float curve, double curve_expm1) noexcept {
    if (!std::isfinite(c) || c <= T{0}) {
        return T{0};
    }
    if (c >= T{1}) {
        return T{1};
    }
    if (curve == 0.0f) {
        return c;
    }
    // For c 0.5 and curve 2 this is expm1(1) / expm1(2), about 0.27, against 0.5 for the linear
    // case. The divisor must belong to the same curve, which update_curve ensures.
    return static_cast<T>(std::expm1(static_cast<double>(c) * static_cast<double>(curve)) /
                          curve_expm1);
}

template <class T> T math(uint8_t operation, T a, T b) noexcept {
    switch (operation) {
    case 0:
        return a + b;
    case 1:
        return a - b;
    case 2:
        return a * b;
    case 3:
        // If one operand is NaN the other is returned: a NaN a is caught by the test, and a NaN b
        // fails the comparison. The maximum below works alike.
        return std::isnan(a) || b < a ? b : a;
    case 4:
        return std::isnan(a) || b > a ? b : a;
    case 5:
        return std::fabs(a);
    // Operation 6 limits a to the range from -|b| to |b|, so the sign of b does not matter: a 3
    // with b -2 gives 2.
    default: {
        // Plain comparisons: a NaN bound leaves a as it is.
        const T bound = std::fabs(b);
        T r = a;
        if (r < -bound) {
            r = -bound;
        }
        if (r > bound) {
            r = bound;
        }
        return r;
    }
    }
}

} // namespace

// The low byte selects the kind and the next byte the math operation: 0x0212 is kind 18 with
// operation 2, a product. An unlisted kind fails the check.
UtilityNode UtilityNode::create(uint32_t kind_word, std::span<const float> parameters) noexcept {
    UtilityNode node;
    switch (kind_word & 0xFFu) {
    case 0:
        node.kind = Kind::Performance;
        break;
    case 16:
        node.kind = Kind::Mixer;
        break;
    case 17:
        node.kind = Kind::Vca;
        need(parameters.size() >= 3);
        // Prepares the divisor at creation; render repeats the call but then finds the curve
        // unchanged.
        node.update_curve(parameters[2]);
        break;
    case 18:
        node.kind = Kind::Math;
        // Larger operation bytes collapse to 6, the symmetric limit.
        node.operation = static_cast<uint8_t>(std::min((kind_word >> 8) & 0xFFu, 6u));
        break;
    case 31:
        node.kind = Kind::Constant;
        break;
    case 32:
        node.kind = Kind::Output;
        break;
    default:
        base_core::fail_check("construction bound an ordinary utility node");
    }
    return node;
}

// Keeps curve and curve_expm1 in step, and spares the expm1 call while the slot is steady. A
// non-finite request means the linear curve.
void UtilityNode::update_curve(float requested) noexcept {
    if (!std::isfinite(requested)) {
        if (curve != 0.0f) {
            curve = 0.0f;
            curve_expm1 = 0.0;
        }
        return;
    }
    const float next = std::clamp(requested, 0.0f, 8.0f);
    if (std::bit_cast<uint32_t>(next) != std::bit_cast<uint32_t>(curve)) {
        curve = next;
        // The zero divisor is harmless, because vca_gain returns for curve 0 before it divides.
        curve_expm1 = next == 0.0f ? 0.0 : std::expm1(static_cast<double>(next));
    }
}

void UtilityNode::render(std::span<const float> inputs, std::span<const float> parameters,
                         std::span<const float> runtime, std::span<float> outputs) noexcept {
    render_frame(inputs, parameters, runtime, outputs);
}

template <class Signal, class Parameter>
void UtilityNode::render_frame(std::span<const Signal> inputs,
                               std::span<const Parameter> parameters,
                               std::span<const Signal> runtime,
                               std::span<Signal> outputs) noexcept {
    // Converts a slot to the signal type, so double signals with double parameters keep full
    // precision.
    const auto p = [&](std::size_t slot) { return static_cast<Signal>(parameters[slot]); };
    switch (kind) {
    case Kind::Performance:
        need(outputs.size() >= 8 && runtime.size() >= 8);
        std::copy_n(runtime.begin(), 8, outputs.begin());
        return;
    case Kind::Mixer:
        need(inputs.size() >= 4 && parameters.size() >= 4 && !outputs.empty());
        outputs[0] = ((inputs[0] * p(0) + inputs[1] * p(1)) + inputs[2] * p(2)) + inputs[3] * p(3);
        return;
    case Kind::Vca: {
        need(inputs.size() >= 2 && parameters.size() >= 3 && !outputs.empty());
        // Must come before vca_gain, which reads the stored curve. The curve is narrowed to float
        // even in the double paths.
        update_curve(static_cast<float>(parameters[2]));
        // The control is input plus slot, and the sum is limited: 0.7 plus 0.6 gives full gain.
        const Signal gain = vca_gain(inputs[1] + p(1), curve, curve_expm1);
        outputs[0] = (inputs[0] * gain) * p(0);
        return;
    }
    case Kind::Math: {
        // The absolute value takes one input, so the second is neither required nor read.
        const bool unary = operation == 5;
        need(inputs.size() >= (unary ? 1u : 2u) && parameters.size() >= 2 && !outputs.empty());
        const Signal result = math<Signal>(operation, inputs[0], unary ? Signal{0} : inputs[1]);
        outputs[0] = result * p(0) + p(1);
        return;
    }
    case Kind::Constant:
        need(!parameters.empty() && !outputs.empty());
        outputs[0] = p(0);
        return;
    case Kind::Output: {
        need(inputs.size() >= 2 && parameters.size() >= 2 && outputs.size() >= 2);
        const Signal balance = p(1);
        // Equal-power balance: the squares of the two factors add up to 2. Balance 0 leaves both
        // sides at 1, and balance 1 silences the first and raises the second to about 1.414. The
        // roots are real only for a balance from -1 to 1.
        outputs[0] = p(0) * inputs[0] * std::sqrt(Signal{1} - balance);
        outputs[1] = p(0) * inputs[1] * std::sqrt(Signal{1} + balance);
        return;
    }
    }
}

void UtilityNode::render_binary32_params(std::span<const double> inputs,
                                         std::span<const float> parameters,
                                         std::span<const double> runtime,
                                         std::span<double> outputs) noexcept {
    render_frame(inputs, parameters, runtime, outputs);
}

void UtilityNode::render_binary64_params(std::span<const double> inputs,
                                         std::span<const double> parameters,
                                         std::span<const double> runtime,
                                         std::span<double> outputs) noexcept {
    render_frame(inputs, parameters, runtime, outputs);
}

// Both nodes must be of one kind. Only the gain and math kinds hold anything further to copy; the
// curve and its divisor travel together so that they still match.
void UtilityNode::copy_from(const UtilityNode& twin) noexcept {
    base_core::check(kind == twin.kind, "checkpoint utility kind");
    if (kind == Kind::Vca) {
        curve = twin.curve;
        curve_expm1 = twin.curve_expm1;
    } else if (kind == Kind::Math) {
        operation = twin.operation;
    }
}

} // namespace synth_core::modular::nodes
