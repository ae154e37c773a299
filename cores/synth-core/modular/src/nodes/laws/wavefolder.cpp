/*
 * Folds a signal into a triangle-shaped band, averaging the fold along the line between successive
 * samples instead of reading it at one point, which reduces aliasing. WavefolderNode::render adds
 * modulation inputs to the parameter values, limits them, maps the input to a fold coordinate t
 * and averages fold from the previous t to this one. x_prev and t_prev carry that history between
 * calls, so samples must be rendered in order.
 */
#include "synth_core/modular/nodes/laws/wavefolder.hpp"

#include "base_core/check.hpp"

#include "base_core/arith.hpp"
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace synth_core::modular::nodes {

namespace {

using base_core::finite_or;

// The mean of fold over [lo, hi] for 0 < hi - lo < 2: each side of the one corner (an odd
// whole number) the interval may hold is linear, so its mean is fold at its midpoint.
double mean_fold(double lo, double hi) noexcept {
    // The first odd whole number strictly above lo: 0.5 gives 1, while 1 itself gives 3. For lo =
    // 0.5 and hi = 1.5 the result is (0.5 * 0.75 + 0.5 * 0.75) / 1 = 0.75.
    const double corner = 2.0 * (std::floor((lo - 1.0) / 2.0) + 1.0) + 1.0;
    if (!(corner < hi)) {
        return fold(0.5 * (lo + hi));
    }
    const double left = corner - lo;
    const double right = hi - corner;
    return (left * fold(0.5 * (lo + corner)) + right * fold(0.5 * (corner + hi))) / (hi - lo);
}

} // namespace

WavefolderParameters WavefolderParameters::from_values(std::span<const float> parameters,
                                                       std::span<const float> inputs) noexcept {
    base_core::check(parameters.size() >= 6, "wavefolder needs six parameter values");
    const auto input = [&](std::size_t i) { return i < inputs.size() ? inputs[i] : 0.0f; };
    return {parameters[0] + input(1),
            parameters[1] + input(2),
            parameters[2] + input(3),
            parameters[3] + input(4),
            parameters[4],
            parameters[5]};
}

// Non-finite values are replaced before clamping because std::clamp lets NaN through. The lower
// limit on threshold keeps render from dividing by zero.
WavefolderParameters WavefolderParameters::clamped(WavefolderParameters raw) noexcept {
    WavefolderParameters p;
    p.drive = std::clamp(finite_or(raw.drive, 2.0f), 0.0f, 32.0f);
    p.bias = std::clamp(finite_or(raw.bias, 0.0f), -8.0f, 8.0f);
    p.threshold = std::clamp(finite_or(raw.threshold, 1.0f), 0.01f, 4.0f);
    p.mix = std::clamp(finite_or(raw.mix, 1.0f), 0.0f, 1.0f);
    p.output_gain = std::clamp(finite_or(raw.output_gain, 1.0f), -4.0f, 4.0f);
    p.offset = std::clamp(finite_or(raw.offset, 0.0f), -4.0f, 4.0f);
    return p;
}

// A triangle wave of period 4. std::fmod keeps the sign of u, so negative remainders need their
// own branches: fold(1.5) and fold(-3.5) are both 0.5.
double fold(double u) noexcept {
    const double m = std::fmod(u, 4.0);
    if (m >= -1.0 && m < 1.0) {
        return m;
    }
    if (m >= 1.0 && m < 3.0) {
        return 2.0 - m;
    }
    if (m >= 3.0) {
        return m - 4.0;
    }
    if (m >= -3.0) {
        return -2.0 - m;
    }
    return m + 4.0;
}

// fold is odd with zero mean over a period, so its integral is even and periodic, which permits
// fabs and fmod here. The pieces meet at 0.5 for a = 1 and a = 3.
double fold_antiderivative(double u) noexcept {
    const double a = std::fabs(std::fmod(u, 4.0));
    if (a <= 1.0) {
        return a * a / 2.0;
    }
    if (a <= 3.0) {
        return 1.0 - (a - 2.0) * (a - 2.0) / 2.0;
    }
    return (a - 4.0) * (a - 4.0) / 2.0;
}

WavefolderNode WavefolderNode::create(std::span<const float> parameters) noexcept {
    WavefolderNode node;
    constexpr std::array<float, 6> NO_INPUTS{};
    node.parameters =
        WavefolderParameters::clamped(WavefolderParameters::from_values(parameters, NO_INPUTS));
    return node;
}

void WavefolderNode::render(std::span<const float> inputs, std::span<const float> values,
                            std::span<float> outputs) noexcept {
    base_core::check(inputs.size() >= 6 && outputs.size() == 4,
                     "wavefolder needs six inputs and four outputs");
    const bool reset = inputs[5] >= 0.5f;
    // Only the rising edge clears the history; a held reset input lets it build up again.
    if (reset && !reset_high) {
        x_prev = 0.0;
        t_prev = 0.0;
    }
    reset_high = reset;
    parameters = WavefolderParameters::clamped(WavefolderParameters::from_values(values, inputs));
    const WavefolderParameters& p = parameters;

    const double x = std::isfinite(inputs[0]) ? static_cast<double>(inputs[0]) : 0.0;
    const double threshold = p.threshold;
    const double t = (static_cast<double>(p.bias) + static_cast<double>(p.drive) * x) / threshold;
    double e = 0.0;
    if (t == t_prev) {
        e = std::isfinite(t) ? fold(t) : 0.0;
    } else {
        const double lo = std::min(t, t_prev);
        const double hi = std::max(t, t_prev);
        const double w = hi - lo;
        // Dividing the difference of two nearly equal integrals by a small width would lose
        // precision, so short steps go to mean_fold.
        e = w >= 2.0 ? (fold_antiderivative(hi) - fold_antiderivative(lo)) / w : mean_fold(lo, hi);
    }
    // The dry signal is averaged over the same step as e, so both carry the same half-sample delay
    // when mixed.
    const double dry = (x_prev + x) / 2.0;
    x_prev = x;
    t_prev = t;
    const double m = std::fmod(t, 4.0);
    const bool rising = std::isnan(m) || (m >= -1.0 && m < 1.0) || m < -3.0 || m >= 3.0;

    const double mix = p.mix;
    constexpr double LARGEST = std::numeric_limits<float>::max();
    const double mixed = p.offset + p.output_gain * ((1.0 - mix) * dry + mix * e * threshold);
    outputs[0] = static_cast<float>(std::clamp(mixed, -LARGEST, LARGEST));
    outputs[1] = static_cast<float>(e * threshold);
    outputs[2] = static_cast<float>(dry);
    outputs[3] = rising ? 1.0f : -1.0f;
}

} // namespace synth_core::modular::nodes
