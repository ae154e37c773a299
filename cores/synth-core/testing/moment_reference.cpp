/*
 * Computes high-precision reference values in long double. interval_moments integrates a signal
 * against the eight degree-7 Bernstein polynomials by Gauss-Legendre quadrature and estimates the
 * error, and moment_enclosures turns the result into double intervals. Separately, LongReturnChain
 * runs blocks of 32 samples through halving filter stages and a final symmetric filter, keeping
 * its history between calls.
 */
#include "synth_core/testing/moment_reference.hpp"

#include <cmath>
#include <limits>

namespace synth_core::testing {

// Nodes and weights are for [0, 1], so the weights sum to 1. For n = 1 the root is x = 0, giving
// node 0.5 and weight 1, the midpoint rule.
GaussRule gauss_legendre(std::size_t n) {
    GaussRule rule;
    rule.nodes.resize(n);
    rule.weights.resize(n);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (std::size_t i = 0; i < n; ++i) {
        // Newton's method on P_n from Tricomi's estimate of root i.
        long double x = std::cos(pi * (static_cast<long double>(i) + 0.75L) /
                                 (static_cast<long double>(n) + 0.5L));
        long double derivative = 1.0L;
        // The cap ends the loop where rounding keeps the step from falling below the threshold.
        for (int iteration = 0; iteration < 100; ++iteration) {
            long double p0 = 1.0L;
            long double p1 = x;
            for (std::size_t k = 2; k <= n; ++k) {
                const long double kk = static_cast<long double>(k);
                // Three-term recurrence for Legendre polynomials. When the loop ends, p1 holds
                // P_n(x) and p0 holds P_(n-1)(x), which the derivative formula needs.
                const long double p2 = ((2.0L * kk - 1.0L) * x * p1 - (kk - 1.0L) * p0) / kk;
                p0 = p1;
                p1 = p2;
            }
            derivative = static_cast<long double>(n) * (x * p1 - p0) / (x * x - 1.0L);
            const long double step = p1 / derivative;
            x -= step;
            if (std::fabs(step) < 1e-30L) {
                break;
            }
        }
        // Map [-1, 1] to [0, 1].
        rule.nodes[i] = 0.5L * (1.0L - x);
        rule.weights[i] = 1.0L / ((1.0L - x * x) * derivative * derivative);
    }
    return rule;
}

// Needs m from 0 to 7. The loop multiplies m factors of u and 7 - m of 1 - u: for m = 2 and u =
// 0.5 the result is 21 / 128 = 0.1640625.
long double bernstein7(int m, long double u) {
    static constexpr long double binomials[] = {1, 7, 21, 35, 35, 21, 7, 1};
    long double value = binomials[m];
    for (int i = 0; i < 7; ++i) {
        value *= i < m ? u : 1.0L - u;
    }
    return value;
}

namespace {

// Integrates over u in [0, 1] and does not scale by b - a, so the moments do not grow with the
// interval. The largest absolute sample is folded into magnitude, which carries over between
// calls.
std::array<long double, 8> composite(const Signal& f, long double a, long double b,
                                     std::size_t panels, const GaussRule& rule,
                                     long double& magnitude) {
    std::array<long double, 8> sums{};
    const long double h = 1.0L / static_cast<long double>(panels);
    for (std::size_t p = 0; p < panels; ++p) {
        const long double start = h * static_cast<long double>(p);
        for (std::size_t i = 0; i < rule.nodes.size(); ++i) {
            const long double u = start + h * rule.nodes[i];
            const long double value = f(a + (b - a) * u);
            magnitude = std::fmax(magnitude, std::fabs(value));
            for (int m = 0; m < 8; ++m) {
                sums[m] += h * rule.weights[i] * bernstein7(m, u) * value;
            }
        }
    }
    return sums;
}

} // namespace

MomentReference interval_moments(const Signal& f, long double a, long double b,
                                 std::size_t panels) {
    static const GaussRule rule = gauss_legendre(16);
    long double magnitude = 0.0L;
    // Doubling the panels shows how far the quadrature has settled, and the largest change over
    // the eight moments becomes part of the error. Panels must be at least 1, since the panel
    // width is 1 / panels.
    const auto coarse = composite(f, a, b, panels, rule, magnitude);
    const auto fine = composite(f, a, b, 2 * panels, rule, magnitude);
    MomentReference reference;
    long double change = 0.0L;
    for (int m = 0; m < 8; ++m) {
        reference.values[m] = fine[m];
        change = std::fmax(change, std::fabs(fine[m] - coarse[m]));
    }
    // Rounding of the sums: a generous multiple of the long-double unit per term.
    const long double rounding = 64.0L * static_cast<long double>(rule.nodes.size()) *
                                 static_cast<long double>(panels) *
                                 std::numeric_limits<long double>::epsilon() * magnitude;
    reference.error = change + rounding;
    return reference;
}

// Casting rounds to nearest and can land inside the interval, so an end that did is moved one
// double outward. Where long double is wider, 0.1L casts to a double slightly above it: down steps
// back and up stays.
Enclosure enclose(long double lower, long double upper) {
    auto down = static_cast<double>(lower);
    auto up = static_cast<double>(upper);
    if (static_cast<long double>(down) > lower) {
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
    }
    if (static_cast<long double>(up) < upper) {
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
    }
    return {down, up};
}

Enclosure enclose(long double x) {
    return enclose(x, x);
}

std::array<Enclosure, 8> moment_enclosures(const MomentReference& reference) {
    std::array<Enclosure, 8> moments{};
    for (int m = 0; m < 8; ++m) {
        moments[m] =
            enclose(reference.values[m] - reference.error, reference.values[m] + reference.error);
    }
    return moments;
}

// Copies the taps, so the spans need not outlive the constructor. push reads final_taps up to
// index 64, so it needs 65 entries.
LongReturnChain::LongReturnChain(std::span<const double> halfband_taps,
                                 std::span<const double> final_taps)
    : halfband_(halfband_taps.begin(), halfband_taps.end()),
      final_taps_(final_taps.begin(), final_taps.end()) {}

std::vector<long double> LongReturnChain::run(Stage& stage,
                                              const std::vector<long double>& input) const {
    const auto at = [](const std::vector<long double>& v, std::size_t age) {
        // Age 0 is the newest sample, and ages before the start read as silence.
        return age < v.size() ? v[v.size() - 1 - age] : 0.0L;
    };
    std::vector<long double> out;
    for (std::size_t n = 0; n < input.size() / 2; ++n) {
        stage.even.push_back(input[2 * n]);
        stage.odd.push_back(input[2 * n + 1]);
        long double sum = 0.0L;
        for (std::size_t j = 0; j < halfband_.size(); ++j) {
            // Only half of the symmetric taps are stored: tap j serves ages j and 31 - j, so tap 0
            // weighs the newest even sample and the one 31 back.
            sum += halfband_[j] * (at(stage.even, j) + at(stage.even, 31 - j));
        }
        out.push_back(sum + 0.5L * at(stage.odd, 16));
    }
    return out;
}

long double LongReturnChain::push(const std::array<long double, 32>& block) {
    std::vector<long double> input(block.begin(), block.end());
    // Each stage halves the sample count and feeds the next, keeping separate even and odd
    // histories.
    for (auto& stage : stages_) {
        input = run(stage, input);
    }
    final_.insert(final_.end(), input.begin(), input.end());
    const auto entry = [&](std::size_t age) {
        return age < final_.size() ? final_[final_.size() - 1 - age] : 0.0L;
    };
    long double sum = 0.0L;
    for (std::size_t i = 0; i < 64; ++i) {
        // Again symmetric: ages 0 to 63 pair with 128 down to 65, and the centre at age 64 is
        // added once below, making 129 taps from 65 stored values.
        sum += final_taps_[i] * (entry(i) + entry(128 - i));
    }
    return sum + final_taps_[64] * entry(64);
}

} // namespace synth_core::testing
