#pragma once

#include "synth_core/proven/phase_reconstruction/integration/taylor/workspace.hpp"

#include "dsp_core/proof/periodic/taylor/batch.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace dsp_core::cauchy {
struct PhasePlanCache;
}
namespace dsp_core::periodic::cell_taylor {
struct TailPowerCache;
}
namespace synth_core::wavetable::reconstruction {
struct FrameSpectrum;
}

// One mixture component on one stable panel as a Taylor model in the panel's normalized
// coordinate: the amplitude product's midpoint coefficients, a bound of the order-24
// remainder, and the eight Bernstein moments of amplitude x waveform at the running phase.
namespace synth_core::phase_reconstruction {

inline constexpr std::size_t PRODUCT_TERMS = 25;
inline constexpr std::size_t TAYLOR_TERMS = 24;

using ProductCoefficients = std::array<Enclosure, PRODUCT_TERMS>;

// slope x channel + offset; source 0 the amplitude channel, 1 the position channel, any
// other value the frequency channel.
struct AffineFactor {
    Enclosure slope;
    Enclosure offset;
    uint8_t source = 0;

    bool operator==(const AffineFactor&) const = default;
};

struct ComponentSpec {
    std::array<AffineFactor, 2> factors{};
};

// The factor polynomials of one component: slot 0 the amplitude channel, slots 1 and 2 the
// affine factors ([0, 0] past the count).
struct FactorSet {
    std::array<ChannelTerms, 3> factors{};
    std::array<uint64_t, 3> degrees{};
    uint64_t count = 1; // 1..=3
};

struct ComponentTaylor {
    const AmplitudeContext* context = nullptr;
    const wavetable::reconstruction::FrameSpectrum* row = nullptr;
    ProductCoefficients coefficients{}; // C_0..C_24 about the panel midpoint
    std::array<double, 8> remainders{}; // u_r = up(w_r x M)
    double remainder = 0.0;             // M
};

struct ComponentMoments {
    std::array<Enclosure, 8> moments{};     // E_r
    std::array<Enclosure, 8> widened{};     // E'_r = E_r + [-0, 0], one step wider
    std::array<double, 8> midpoints{};      // of E_r
    std::array<double, 8> radii{};          // of E_r
    std::array<double, 8> wide_midpoints{}; // of E'_r
    std::array<double, 8> wide_radii{};     // of E'_r
    std::array<double, 8> zeros{};
    double remainder = 0.0; // M
};

// One component whose waveform is a degree-7 cell polynomial P_k(N phi - k).
struct CellComponent {
    const AmplitudeContext* context = nullptr;
    const std::array<double, 8>* cell = nullptr; // a_0..a_7 of P_k
    Enclosure local;                             // D_0: N p_0 - k clamped into [0, 1]
    Enclosure cells;                             // [N, N]
    ChannelTerms deviation{};                    // [0, 0], N p_1, ..., N p_19
    FactorSet factors;
    ProductCoefficients coefficients{}; // C_0..C_24
};

struct CellMoments {
    uint64_t ok = 0;
    std::array<Enclosure, 8> moments{};
    uint32_t work = 0; // the remainder kernel's evaluations
};

// Why no context: the interval is 32 or more, the panel is not within [0, 1] and ordered,
// the channels' re-expansion failed, or the panel is too narrow to normalise.
enum class ContextFailure : uint8_t {
    IntervalOutOfRange = 0,
    InvalidPanel = 1,
    ExpansionFailed = 2,
    DegeneratePanel = 3,
};

// Why a component was not prepared: the controls, count or plan cache are not this
// context's (1), or the component cannot be prepared (2).
enum class ComponentFailure : uint8_t {
    Foreign = 1,
    Unprepared = 2,
};

namespace amplitude {

using dsp_core::cauchy::PhasePlanCache;
using dsp_core::periodic::cell_taylor::TailPowerCache;
using dsp_core::periodic::taylor::TaylorRow;
using wavetable::reconstruction::FrameSpectrum;

// The context of panel [lo, hi] of interval a: the channels re-expanded about the midpoint.
// `vector` is the budget's mode byte (the packed AVX2 kernels).
std::expected<AmplitudeContext, ContextFailure> new_context(const ValidatedControls& controls,
                                                            uint64_t a, double lo, double hi,
                                                            const std::array<Enclosure, 8>& masses,
                                                            bool vector) noexcept;

// The amplitude product and the remainder bound of one component. `count` is the number of
// affine factors in `spec` (0..=2); the whole-interval cache only for the panel [0, 1]; the
// plan cache over the context's own phase polynomial.
std::expected<ComponentTaylor, ComponentFailure>
prepare_component(const ValidatedControls& controls, const AmplitudeContext& context,
                  const FrameSpectrum& row, const ComponentSpec& spec, uint64_t count,
                  TailPowerCache* whole_interval, PhasePlanCache& plans) noexcept;

// The component's moments from its series G_0..G_24 about the panel's centre phase; none
// when the inputs do not belong together or a result is not finite.
std::optional<ComponentMoments> component_moments(const ValidatedControls& controls,
                                                  const ComponentTaylor& prepared,
                                                  const FrameSpectrum& row, const TaylorView& view,
                                                  const TaylorRow& series) noexcept;

// The local coordinate and amplitude product of a component at cell position k of N cells
// per cycle; none for N not a power of two, a non-finite local coefficient or factors that
// cannot be built.
std::optional<CellComponent> prepare_cell_component(const AmplitudeContext& context,
                                                    const std::array<double, 8>& cell, uint64_t n,
                                                    int64_t k, const ComponentSpec& spec,
                                                    uint64_t count) noexcept;
// The cell component's moments over the panel (view from `TaylorWorkspace::prepare_cell`);
// ok = 0 marks a failure, the work count stands either way.
CellMoments cell_component_moments(const AmplitudeContext& context, const CellComponent& prepared,
                                   const TaylorView& view, TailPowerCache* whole_interval) noexcept;

// Whether the controls are the ones the context was built from.
bool same_controls(const ValidatedControls& controls, const AmplitudeContext& context) noexcept;

std::optional<FactorSet> build_factors(const ChannelTerms& amplitude, const ChannelTerms& position,
                                       const ChannelTerms& frequency,
                                       std::span<const AffineFactor> factors,
                                       uint64_t count) noexcept;
// The truncated product of the used slots; a count outside 1..=3 stops the program.
std::optional<ProductCoefficients> multiply_factors(const FactorSet& set) noexcept;
ChannelTerms scale_coefficients(const ChannelTerms& coefficients, Enclosure s) noexcept;

struct RemainderBound {
    bool ok = false;
    double value = 0.0;
};
RemainderBound remainder_bound(const AmplitudeContext& context, const FrameSpectrum& row,
                               const FactorSet& midpoint_factors, const ComponentSpec& spec,
                               uint64_t count, TailPowerCache* whole_interval,
                               PhasePlanCache& plans) noexcept;
std::array<double, 8> channel_remainders(const std::array<Enclosure, 8>& masses, double m) noexcept;
ProductCoefficients compose_majorant(const ProductCoefficients& v, const ChannelTerms& q) noexcept;
ProductCoefficients point_enclosures(const std::array<double, 25>& values) noexcept;
// [l, h] for l >= 0, [-h, -l] for h <= 0, else [0, max(-l, h)].
Enclosure absolute(Enclosure x) noexcept;

} // namespace amplitude

} // namespace synth_core::phase_reconstruction
