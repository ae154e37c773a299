#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Long-double references for the tests of the reconstructed sources: Gauss-Legendre rules,
// the degree-7 Bernstein basis and the eight Bernstein moments of a signal over an interval,
// with an error estimate that the tests use to widen the reference into enclosures.
namespace synth_core::testing {

using dsp_core::enclosure::Enclosure;

// The n-point Gauss-Legendre rule on [0, 1], nodes by Newton's method in long double.
struct GaussRule {
    std::vector<long double> nodes;
    std::vector<long double> weights;
};
GaussRule gauss_legendre(std::size_t n);

// C(7, m) u^m (1 - u)^(7 - m).
long double bernstein7(int m, long double u);

using Signal = std::function<long double(long double)>;

struct MomentReference {
    std::array<long double, 8> values{};
    // A bound of the values' error: the change from doubling the panels, plus rounding.
    long double error = 0.0L;
};

// The integrals over u in [0, 1] of B_m(u) f(a + (b - a) u), m = 0..7, by the 16-point rule
// on `panels` equal panels (compared with 2 x panels for the error estimate).
MomentReference interval_moments(const Signal& f, long double a, long double b,
                                 std::size_t panels = 1);

// Each value widened by the error (and one step more), as an enclosure.
std::array<Enclosure, 8> moment_enclosures(const MomentReference& reference);

// 5040 times the degree-7 Bernstein coefficients of the pieces of the degree-7 uniform
// B-spline: row t weighs the interval t steps before the newest, column m its m-th moment.
inline constexpr std::array<std::array<int64_t, 8>, 8> SPLINE_KERNEL = {{
    {1, 0, 0, 0, 0, 0, 0, 0},
    {120, 64, 32, 16, 8, 4, 2, 1},
    {1191, 946, 716, 520, 368, 256, 176, 120},
    {2416, 2416, 2336, 2176, 1952, 1696, 1436, 1191},
    {1191, 1436, 1696, 1952, 2176, 2336, 2416, 2416},
    {120, 176, 256, 368, 520, 716, 946, 1191},
    {1, 2, 4, 8, 16, 32, 64, 120},
    {0, 0, 0, 0, 0, 0, 0, 1},
}};

// The return path from 32 sub-steps to one output in long double over whole histories: four
// halfband stages (32 taps on the even phase, 0.5 on the odd phase's centre) and the 129-tap
// final low-pass on the doubled-rate history.
class LongReturnChain {
public:
    LongReturnChain(std::span<const double> halfband_taps, std::span<const double> final_taps);

    long double push(const std::array<long double, 32>& block);

private:
    struct Stage {
        std::vector<long double> even;
        std::vector<long double> odd;
    };
    std::vector<long double> run(Stage& stage, const std::vector<long double>& input) const;

    std::vector<long double> halfband_;
    std::vector<long double> final_taps_;
    std::array<Stage, 4> stages_;
    std::vector<long double> final_;
};

// An enclosure holding x (rounded to double outward).
Enclosure enclose(long double x);
Enclosure enclose(long double lower, long double upper);

} // namespace synth_core::testing
