#pragma once

#include "dsp_core/enclosure/enclosure.hpp"

#include <array>
#include <cstddef>
#include <functional>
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

// An enclosure holding x (rounded to double outward).
Enclosure enclose(long double x);
Enclosure enclose(long double lower, long double upper);

} // namespace synth_core::testing
