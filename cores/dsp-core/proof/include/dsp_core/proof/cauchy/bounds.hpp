#pragma once

#include "dsp_core/proof/cauchy/phase_plan.hpp"
#include "dsp_core/proof/periodic/cell_taylor.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// An upper bound T >= x sum over k >= n of |c_k| r^k for the Taylor coefficients c_k of
// g(z) = h_1(z)...h_m(z) e^(i 2 pi d phi(z)), by Cauchy's estimate on circles |z| = rho at
// up to five power-of-two radii, keeping the least.
namespace dsp_core::cauchy {

using periodic::cell_taylor::TailPowerCache;

using FactorMagnitudes = std::array<std::array<double, 20>, 3>;

// The caches and integers a bound at one radius works with.
struct BoundContext {
    PhasePlanCache& plans;
    uint64_t harmonic = 0;
    uint64_t order = 0;
    TailPowerCache* powers = nullptr;
};

// None for invalid input (a phase table or factor of 1..20 finite coefficients, 1 to 3
// factors, a finite non-negative scale and disc radius, a harmonic up to 2^53 and an order
// in 1..64 are required), for a disc radius of 2^30 or more, or when no radius gives a
// bound. Exact zeros (scale, radius, a zero factor, a polynomial of degree below n) give 0.
std::optional<double> bounds(PhasePlanCache& cache,
                             std::span<const std::span<const Enclosure>> factors, double scale,
                             uint64_t harmonic, double disc_radius, uint64_t order,
                             TailPowerCache* power_cache) noexcept;

// The bound at one trial radius rho > disc radius.
std::optional<double> bound_at_radius(const FactorMagnitudes& factor_magnitudes,
                                      std::size_t factor_count, double scale, Enclosure w,
                                      double disc_radius, double rho,
                                      BoundContext& context) noexcept;

// The magnitudes of each factor's coefficients, 0 past its length and for absent factors.
FactorMagnitudes factor_magnitudes(std::span<const std::span<const Enclosure>> factors) noexcept;

} // namespace dsp_core::cauchy
