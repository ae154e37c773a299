#pragma once

#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"
#include "synth_core/proven/phase_reconstruction/integration/taylor/accumulation/convolution.hpp"

#include <array>
#include <cstdint>
#include <expected>

// The moment basis of a panel [lo, hi] of the interval's parameter s: for each degree-7
// Bernstein function B_r and each power of u = (s - m) / c, the integral of B_r(s) u(s)^j.
namespace synth_core::phase_reconstruction {

// What the Taylor stages know of one panel; built once per panel and only read afterwards.
struct AmplitudeContext {
    // The controls' channels and radii, for later re-expansion.
    std::array<ChannelView, CONTROL_CHANNELS> channels{};
    std::array<Enclosure, CONTROL_CHANNELS> radii{};
    SharedUnitBasis* unit_basis = nullptr;
    uint64_t interval = 0; // below 32
    double lo = 0.0;
    double hi = 1.0;
    double m = 0.5; // 0.5 hi + 0.5 lo
    double c = 0.5; // (hi - lo) x 0.5
    // Per channel (phase in turns, amplitude, frequency, position): the coefficient of u^j
    // about m with step c.
    std::array<ChannelTerms, CONTROL_CHANNELS> polynomials{};
    Enclosure x; // ([lo, lo] - [m, m]) / [c, c], close to -1
    Enclosure y; // ([hi, hi] - [m, m]) / [c, c], close to +1
    std::array<Enclosure, 8> masses{};
    bool vector = false; // the packed AVX2 kernels

    // Sets the panel [lo, hi] and what follows from it: m, c and the normalized ends.
    void set_panel(double begin, double end) noexcept;
    // The controls this context was built from, as a view.
    ValidatedControls controls() const noexcept { return {channels, radii, unit_basis}; }
};

// The unit panel's table, filled once per set of controls by the first preparation that
// needs it.
struct SharedUnitBasis {
    enum class State : uint8_t { Empty, Filling, Built, Failed };

    State state = State::Empty;
    uint8_t code = 0; // when failed
    MomentBasisTable table{};
};

inline constexpr std::size_t POWER_MOMENTS = 31;

namespace basis {

inline constexpr uint8_t TABLE_FAILED = 2;

using PowerMoments = std::array<Enclosure, POWER_MOMENTS>;
// T[r][k]: the coefficient of u^k of B_r(m + c u).
using BernsteinRows = std::array<std::array<Enclosure, 8>, BASIS_ROWS>;

// mu_i = w x (Y^(i+1) - X^(i+1)) / (i + 1), i = 0..30: the integral of u^i over the panel.
PowerMoments power_moments(Enclosure x, Enclosure y, Enclosure w) noexcept;
// out[j] = acc + sum over k < 8 of T[r][k] x mu[j + k]; r above 7 stops the program.
std::array<Enclosure, BASIS_COLUMNS> table_row(const BernsteinRows& t, const PowerMoments& mu,
                                               Enclosure acc, std::size_t r) noexcept;
// The context's panel table, or TABLE_FAILED when a Bernstein expansion is refused.
std::expected<MomentBasisTable, uint8_t> build_table(const AmplitudeContext& context) noexcept;
// Builds the cell's table (or records the failure) when the cell is empty; a cell being
// filled stops the program with "reentrant init".
void init_shared_unit_table(SharedUnitBasis& cell, const AmplitudeContext& context) noexcept;

} // namespace basis

} // namespace synth_core::phase_reconstruction
