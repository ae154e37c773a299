#pragma once

#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"
#include "dsp_core/proof/enclosure/enclosure.hpp"
#include "dsp_core/proof/periodic/frame_grid.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>

// A prepared wavetable bound to the sub-step rate R of the sources that read it: per mip the
// band of fundamental frequencies in which it plays and crossfades into the next, and the
// resolution of a position and frequency into at most four weighted (mip, frame) terms with
// the bounds that turn control errors into output errors.
namespace synth_core::wavetable::reconstruction {

using dsp_core::memory::Reservation;
using dsp_core::memory::Shared;

// Whether the floating-point control state is the default one the proven renderer needs:
// all exceptions masked, round to nearest, no flush-to-zero, no denormals-are-zero.
bool default_float_control() noexcept;

// The band of one mip: [lower, lower + width] = [lower, K / D_m], and V_m.
struct MipBand {
    uint64_t divisor = 0;
    double lower = 0.0; // K / D_(m-1), or (K / D_0) x 0.5 for the first mip
    double width = 0.0; // K / D_m - lower
    double value = 0.0; // the template's V_m

    bool operator==(const MipBand&) const = default;
};
static_assert(sizeof(MipBand) == 32, "a mip band is 32 bytes");

// What the runtime asks of one wavetable slot.
struct MipGeometryRequest {
    bool present = false;
    // The planned template, or why planning failed.
    std::variant<Shared<WavetableTemplate>, WavetablePreparationFailure> slot;
    double rate = 0.0; // R: the patch's rate times its quality factor, times 32
    uint64_t mip_count = 0;
    uint64_t band_bytes = 0; // the band list's storage: mip_count x 32 bytes
};

struct WavetableGeometry {
    Shared<WavetableTemplate> wavetable; // one strong reference taken at binding
    std::unique_ptr<MipBand[]> bands;    // band_count records, covered by the lease
    uint64_t band_count = 0;
    double rate = 0.0;      // R
    double band_edge = 0.0; // K = 0.45 R
    Reservation lease;      // holds no claim when the runtime gave none

    std::span<const MipBand> band_list() const noexcept { return {bands.get(), band_count}; }
    const WavetableTemplate& wavetable_template() const noexcept { return wavetable.get(); }

    // Binds the request's template to its rate. The lease, when given, must cover exactly the
    // band list (its bytes and one allocation, none for an empty list): anything else stops
    // the program with "rate binding geometry lease mismatch". A non-default control state
    // fails with UnsupportedArithmetic; a band edge, band bound, width or value that is not
    // finite and not negative (a zero divisor, a divisor larger than the one before, a bad
    // V_m) fails with NonfiniteBounds. A failure releases the lease; a slot that failed
    // planning passes its failure on.
    static std::expected<WavetableGeometry, WavetablePreparationFailure>
    bind_rate(const MipGeometryRequest& request, std::optional<Reservation> lease) noexcept;

    // The first m_count bands of the template at band edge K (plain binary64 arithmetic).
    // A mip beyond the template's tables stops the program.
    static std::unique_ptr<MipBand[]>
    build_bands(uint64_t m_count, const WavetableTemplate& wavetable, double k) noexcept;

    // The cells of frame f of mip m, or none for a rate that is not finite and positive or
    // an index beyond the grid.
    static const dsp_core::periodic::FrameCurve* frame_cells(const WavetableGeometry& geometry,
                                                             uint64_t m, uint64_t f) noexcept;
};
static_assert(sizeof(WavetableGeometry) == 64, "a wavetable geometry is 64 bytes");
static_assert(Shared<WavetableGeometry>::BLOCK_BYTES == 96,
              "a shared wavetable geometry block is 96 bytes");

// --- mixture components ------------------------------------------------------------------

inline constexpr uint8_t SELECT_POSITION = 0;
inline constexpr uint8_t SELECT_FREQUENCY = 1;
inline constexpr uint8_t SELECT_NONE = 2;

// weight(v) = slope x v + offset of one selector variable; a zero slope makes a constant.
struct AffineWeight {
    Enclosure slope;
    Enclosure offset;
    uint8_t selector = SELECT_NONE;

    // 1 - w: slope [-hi, -lo], offset [1, 1] - offset ([1, 1] for a zero offset). The slope
    // must be finite and ordered (a broken invariant otherwise).
    static AffineWeight complement(const AffineWeight& w) noexcept;

    bool operator==(const AffineWeight&) const = default;
};

// One (mip, frame) term; its weight is frame_weight(position) x mip_weight(frequency).
struct MixtureTerm {
    uint64_t mip = 0;
    uint64_t frame = 0;
    AffineWeight frame_weight;
    AffineWeight mip_weight;

    bool operator==(const MixtureTerm&) const = default;
};

struct SignalErrorBound {
    bool valid = false;
    double bound = 0.0;
};

struct ResolvedMixture {
    Enclosure frequency_magnitude; // |[e0, e1]|
    uint64_t count = 0;            // valid terms, 0..=4
    uint64_t band = 0;             // the band w in which the frequency was found
    const WavetableGeometry* geometry = nullptr;
    std::array<MixtureTerm, 4> terms{};
    uint8_t position_point = 0;  // 1 when a point position was given
    uint8_t frequency_point = 0; // 1 when a point frequency was given

    std::span<const MixtureTerm> valid_terms() const noexcept { return {terms.data(), count}; }

    // The blend at position [a0, a1] and frequency [c0, c1] (with [e0, e1] for the reported
    // magnitude), each optionally with its point value; none when the box cannot be resolved
    // into one frame cell and one band crossfade. Allocates nothing.
    static std::optional<ResolvedMixture> resolve(const WavetableGeometry& geometry,
                                                  Enclosure position, Enclosure frequency,
                                                  Enclosure reported_frequency,
                                                  std::optional<double> position_point,
                                                  std::optional<double> frequency_point) noexcept;

    // A bound h >= 0 of the output error caused by control errors of the phase (turns), the
    // position and the frequency; none for another geometry or a bad error.
    static std::optional<double> control_error_bound(const WavetableGeometry& geometry,
                                                     const ResolvedMixture& mixture, double e_phase,
                                                     double e_position,
                                                     double e_frequency) noexcept;

    // s bounding c (P + h) + |m| (h + l a) plus rounding, for an amplitude error c and an
    // amplitude value m.
    static SignalErrorBound signal_error_bound(Enclosure a, Enclosure amplitude_error,
                                               Enclosure amplitude, double peak,
                                               double control_error, double scale) noexcept;
};

} // namespace synth_core::wavetable::reconstruction
