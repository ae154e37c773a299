#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// What the Cauchy bound needs of a phase polynomial phi at a trial radius rho, memoised for
// the radii 2^0..2^30: the growth slope, the growth A(rho) = sum over k >= 1 of |phi_k| rho^k
// and the exponential bound of e^(W A(rho)) per harmonic.
namespace dsp_core::cauchy {

using enclosure::Enclosure;

enum class PhasePlanState : uint8_t {
    Empty,
    // Radius and growth set, no exponential bound yet.
    GrowthOnly,
    // The exponential bound for `harmonic` was computed and there is none.
    ExponentialAbsent,
    ExponentialPresent,
};

struct PhasePlan {
    PhasePlanState state = PhasePlanState::Empty;
    double exponential = 0.0;
    uint64_t harmonic = 0;
    double radius = 0.0;
    Enclosure growth;
};

struct PhaseMagnitudes {
    bool filled = false;
    std::array<double, 20> values{};
};

// Owned by one integration pass and used through an exclusive reference; it borrows the
// phase table, which must outlive it unchanged.
struct PhasePlanCache {
    std::span<const Enclosure> phase;
    PhaseMagnitudes magnitude_cell;
    std::array<double, 31> slopes{};
    std::array<PhasePlan, 5> plans{};
    // The slot the next new plan overwrites (0..4).
    uint64_t next_plan = 0;
    // Bit b set: slopes[b] holds the growth slope at 2^b.
    uint32_t slope_mask = 0;

    // An empty cache over the table (the length is checked by `cauchy::bounds`).
    static PhasePlanCache create(std::span<const Enclosure> phase) noexcept;

    // The magnitudes of coefficients 0..19 (0 past the table), computed on the first call.
    const std::array<double, 20>& magnitudes() noexcept;
    // sum over k >= 1 of k |phi_k| rho^k in plain binary64 (steers the radius search only).
    double growth_slope(double rho) noexcept;
    // sum over k >= 1 of |phi_k| rho^k, enclosed.
    Enclosure growth(double rho) noexcept;
    // An upper bound of e^u, u the upper end of W A, kept in the radius's plan when there is
    // one.
    std::optional<double> exponential_bound(double rho, uint64_t harmonic, Enclosure w,
                                            Enclosure a) noexcept;
};

// An upper bound of e^a; none when a is not finite, a < 0, a > 1024 or the bound overflows.
std::optional<double> exp_upper_bound(double a) noexcept;

} // namespace dsp_core::cauchy
