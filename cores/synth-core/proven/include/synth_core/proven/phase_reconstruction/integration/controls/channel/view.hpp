#pragma once

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>

// One control channel of a frame: a polynomial of degree at most 19 in the centred block time
// t (in [-1/2, 1/2]) with enclosure coefficients, evaluated rigorously through one-shot cells
// that cache each coefficient's product with a binomial coefficient.
namespace synth_core::phase_reconstruction {

using dsp_core::enclosure::Enclosure;

inline constexpr std::size_t CHANNEL_COEFFICIENTS = 20;
inline constexpr std::size_t VALUE_CELLS = 20;    // cell l: row l, order 0
inline constexpr std::size_t SLOPE_CELLS = 19;    // cell l - 1: row l, order 1
inline constexpr std::size_t GENERAL_CELLS = 210; // cell l (l + 1) / 2 + k: row l, order k

using ChannelCoefficients = std::array<Enclosure, CHANNEL_COEFFICIENTS>;

// A cell caching coefficient[l] x C(l, k): unset, being filled, then set for good.
struct ChannelCell {
    static constexpr uint64_t UNSET = 0;
    static constexpr uint64_t SET = 1;
    static constexpr uint64_t FILLING = 2;

    uint64_t state = UNSET;
    Enclosure value;

    // Fills an unset cell with coefficients[l] x [C(l, k), C(l, k)] (one outward step), or
    // [0, 0] when either factor is zero. A cell being filled stops the program with
    // "reentrant init"; a set cell with "channel cell set twice".
    void fill(const Enclosure* coefficients, uint64_t l, uint64_t k) noexcept;
    // Sets an unset cell to a known value; a set cell stops the program as `fill` does.
    void set(Enclosure known) noexcept;
    bool is_set() const noexcept { return state == SET; }
};

using ValueCache = std::array<ChannelCell, VALUE_CELLS>;
using SlopeCache = std::array<ChannelCell, SLOPE_CELLS>;
using GeneralCache = std::array<ChannelCell, GENERAL_CELLS>;
using ChannelTerms = std::array<Enclosure, CHANNEL_COEFFICIENTS>;

// A channel with one cell cache; which cache shape the cells pointer holds depends on the
// operation (value: 20, slope: 19, the Taylor operations: 210). Cells fill as they are read.
struct ChannelView {
    const Enclosure* coefficients = nullptr; // 20, lowest power first
    ChannelCell* cells = nullptr;
    uint64_t degree = 0; // the highest power in use, at most 19

    // p(t), through the value cache; `order` must be 0.
    Enclosure value(uint64_t order, Enclosure t) const noexcept;
    // p'(t), through the slope cache; `order` must be 1.
    Enclosure slope(uint64_t order, Enclosure t) const noexcept;
    // T_k(t) = sum over l = k..degree of C(l, k) c_l t^(l - k), through the general cache;
    // [0, 0] without touching the cache for k above the degree.
    Enclosure taylor_coefficient(uint64_t k, Enclosure t) const noexcept;
    // T_0(t)..T_19(t): one sweep of the packed Horner step when `vector` is set and the
    // degree is at least 1, else one order at a time.
    ChannelTerms taylor_coefficients(Enclosure t, bool vector) const noexcept;
    // The coefficients E_0..E_19 of u -> p(t + H u).
    ChannelTerms expand(Enclosure t, Enclosure h, bool vector) const noexcept;
    ChannelTerms expand_each(Enclosure t, Enclosure h) const noexcept;
    // The re-expansion from the Taylor coefficients at t: E_0 = T_0 x [1, 1], then
    // E_k = T_k x H^k with the running power formed by outward products (exact zeros stay).
    static ChannelTerms scale_terms(const ChannelTerms& terms, Enclosure h) noexcept;
    // T_k(t) x scale (c_0 itself, or [0, 0], for a constant channel); then scale := scale x H.
    Enclosure scaled_coefficient(uint64_t k, Enclosure t, Enclosure& scale,
                                 Enclosure h) const noexcept;

    // The cell of row l, order k in this view's cache at `index`, filled on first read.
    Enclosure cell(std::size_t index, uint64_t l, uint64_t k) const noexcept;
};

} // namespace synth_core::phase_reconstruction
