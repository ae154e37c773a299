#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// Rigorous remainders of Taylor series over a disc |x| <= a: the tail from degree 24 of a
// composite r(g(x)) p_1(x)...p_n(x) (Cauchy's estimate at a few power-of-two radii, with a
// cache of 24th powers shared with `cauchy::bounds`), and the re-expansion of a degree-7
// polynomial over a cell.
namespace dsp_core::periodic::cell_taylor {

using enclosure::Enclosure;

using OuterPolynomial = std::array<Enclosure, 8>;
using SeriesPolynomial = std::array<Enclosure, 20>;
using OuterMajorant = std::array<double, 8>;
using SeriesMajorant = std::array<double, 20>;

// The largest trial radius, 2^30.
inline constexpr double MAX_TRIAL_RADIUS = 1073741824.0;

// One slot of the power cache: state 0 empty, 1 filled.
struct PowerSlot {
    uint64_t state = 0;
    Enclosure power;
};

// 24th powers of a / 2^k (k = 0..30) for one disc radius a, filled lazily. Owned by the
// caller; keyed once to the first cacheable disc radius and never rekeyed or emptied.
struct TailPowerCache {
    uint64_t keyed = 0;
    double disc_radius = 0.0;
    std::array<PowerSlot, 31> powers{};

    // Stores power24(q) in an empty slot, marks it filled and returns it.
    static Enclosure fill(PowerSlot& slot, Enclosure q) noexcept;
};

// k when x is exactly 2^k with 0 <= k <= 30 (tested on the bit pattern), else none.
std::optional<int> power_of_two_exponent(double x) noexcept;

// q^24 by 24 zero-exact products from [1, 1]; [0, 0] for an exact-zero q.
Enclosure power24(Enclosure q) noexcept;

// q^n for q = a / rho. With a cache, n = 24, a positive and finite, rho exactly 2^k
// (k in 0..30) and a < rho, the power comes from slot k of the cache (keyed to a on first
// use, filled once); a cache keyed to another disc radius is bypassed and left unchanged.
Enclosure tail_power(TailPowerCache* cache, double a, double rho, Enclosure q, uint64_t n) noexcept;

struct TailAnswer {
    bool ok = false;
    double value = 0.0;
};

// An upper bound of |r|(|g|(rho)) |p_1|(rho)...|p_n|(rho) q^24 / (1 - q), q = a / rho, in
// outward-rounded arithmetic.
TailAnswer tail_bound_at_radius(const OuterMajorant& outer, const SeriesMajorant& inner,
                                std::span<const SeriesMajorant> factors, double disc_radius,
                                double rho, TailPowerCache* cache) noexcept;

// The magnitudes of the coefficients, in order.
OuterMajorant majorant(const OuterPolynomial& coefficients) noexcept;
SeriesMajorant majorant(const SeriesPolynomial& coefficients) noexcept;

struct AmplitudeTailBound {
    uint64_t found = 0;
    // Kept as it was when nothing is found.
    double bound = 0.0;
    uint32_t evaluations = 0;
};

// The tail from degree 24 of r(g(x)) p_1(x)...p_n(x) over |x| <= disc_radius, n = the
// number of factors (1 to 3); g's constant term must be exactly zero.
void solve_amplitude_bounds_from(AmplitudeTailBound& result, const OuterPolynomial& outer,
                                 const SeriesPolynomial& inner,
                                 std::span<const SeriesPolynomial> factors, double disc_radius,
                                 TailPowerCache* cache) noexcept;
void solve_amplitude_bounds(AmplitudeTailBound& result, const OuterPolynomial& outer,
                            const SeriesPolynomial& inner,
                            std::span<const SeriesPolynomial> factors, double disc_radius) noexcept;

// Q_0..Q_7 with p^(k)(x) / k! in Q_k for every x in [a, b] (p has the coefficients c_0..c_7);
// none for a non-finite input, a < 0, b > 1 or a non-finite result.
std::optional<std::array<Enclosure, 8>> bound_polynomial(const std::array<double, 8>& c, double a,
                                                         double b) noexcept;

} // namespace dsp_core::periodic::cell_taylor
