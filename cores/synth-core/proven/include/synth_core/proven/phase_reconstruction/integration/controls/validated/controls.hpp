#pragma once

#include "synth_core/proven/phase_reconstruction/integration/controls/channel/view.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/cardinal.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <optional>

// A frame's four control channels (0 phase in turns, 1 amplitude, 2 frequency, 3 position)
// as enclosure polynomials in the centred block time x = t - 1/2, each with the radius within
// which the point path's binary64 controls lie around it.
namespace synth_core::phase_reconstruction {

// The controls' unit-panel basis cell, filled and read by the Taylor stages.
struct SharedUnitBasis;

inline constexpr std::size_t CONTROL_CHANNELS = 4;
inline constexpr std::size_t PHASE_CHANNEL = 0;
inline constexpr std::size_t AMPLITUDE_CHANNEL = 1;
inline constexpr std::size_t FREQUENCY_CHANNEL = 2;
inline constexpr std::size_t POSITION_CHANNEL = 3;

// One channel of the controls record: its coefficients, the first-derivative cells computed
// while validating (cell b - 1 holds b x c_b) and its degree.
struct ControlChannel {
    ChannelCoefficients coefficients{};
    SlopeCache slope_cells{};
    uint64_t degree = 0;
};

// What `ValidatedControls::build` gives: the four radii, then the four channels.
struct ControlsRecord {
    std::array<Enclosure, CONTROL_CHANNELS> radii{};
    std::array<ControlChannel, CONTROL_CHANNELS> channels{};
};

// One group of 210 one-shot cells per channel, all unset at the start of a frame.
struct ControlsTable {
    std::array<GeneralCache, CONTROL_CHANNELS> groups{};
};

using ChannelPair = std::array<Enclosure, 2>;
using PairExpansion = std::array<Enclosure, 2 * CHANNEL_COEFFICIENTS>;
using ControlsExpansion = std::array<Enclosure, CONTROL_CHANNELS * CHANNEL_COEFFICIENTS>;

// The form in which the integration stages read a frame's controls.
struct ValidatedControls {
    std::array<ChannelView, CONTROL_CHANNELS> channels{};
    std::array<Enclosure, CONTROL_CHANNELS> radii{};
    SharedUnitBasis* unit_basis = nullptr; // empty until the Taylor stages supply one

    // The view of a record's channels with the table's groups as their caches.
    static ValidatedControls over(const ControlsRecord& record, ControlsTable& table) noexcept;

    // The operations at sub-step k (0..31), fraction [x0, x1] within [0, 1] and step c > 0
    // sub-steps: t = clamp(([k, k] + [x0, x1]) / 32, [0, 1]) - 1/2 and H = c / 32. None for a
    // bad argument or a non-finite result. `vector` selects the packed AVX2 Horner sweep (the
    // mode byte: set only where the processor has AVX2); both paths give valid enclosures.
    std::optional<ChannelPair> pair_values(uint64_t k, double x0, double x1,
                                           double c) const noexcept;
    std::optional<PairExpansion> expand_pair(uint64_t k, double x0, double x1, double c,
                                             bool vector) const noexcept;
    std::optional<ControlsExpansion> expand_all(uint64_t k, double x0, double x1, double c,
                                                bool vector) const noexcept;

    // The amplitude channel at sub-step k (0..31) and fraction [x0, x1] within [0, 1], read
    // through the value cache `cells`; none for a bad argument or a non-finite value.
    static std::optional<Enclosure> amplitude_value(const ValidatedControls& controls,
                                                    ValueCache& cells, uint64_t k, double x0,
                                                    double x1) noexcept;

    // The trajectory's channels about the frame's midpoint through the midpoint basis; none
    // when a coefficient is not finite.
    static std::optional<std::array<ChannelCoefficients, CONTROL_CHANNELS>>
    expand_trajectory(const CardinalBounds& bounds) noexcept;
    // The highest power with a coefficient that is not exactly [0, 0] (0 for none).
    static uint64_t channel_degree(const ChannelCoefficients& coefficients) noexcept;
    // Per channel: the trajectory's error bound plus u = 2^-53 times the channel's largest
    // slope over the frame (the rounding of the point path's sub-step times). Fills each
    // view's slope cells. The bounds are in channel order.
    static std::array<Enclosure, CONTROL_CHANNELS>
    error_radii(const std::array<double, CONTROL_CHANNELS>& bounds,
                const std::array<ChannelView, CONTROL_CHANNELS>& channels) noexcept;
    // The controls record of a validated trajectory, or none when a coefficient or radius
    // is not finite. Allocates nothing.
    static std::optional<ControlsRecord> build(const CardinalBounds& bounds) noexcept;
};

} // namespace synth_core::phase_reconstruction
