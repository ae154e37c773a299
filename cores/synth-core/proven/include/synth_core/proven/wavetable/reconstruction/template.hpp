#pragma once

#include "synth_core/proven/wavetable/reconstruction/reads/enclosure.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"
#include "dsp_core/proof/periodic/frame_grid.hpp"
#include "dsp_core/proof/periodic/moment_tree.hpp"
#include "dsp_core/proof/periodic/taylor/preparation.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

// The prepared wavetable the proven renderer reads: per mip level its frames as harmonic
// series with Taylor bounds, their degree-7 cell polynomials over one cycle, frame hulls and
// the bounds that turn control errors into output errors. Built once, off the audio thread,
// then shared read-only.
namespace synth_core::wavetable::reconstruction {

using dsp_core::enclosure::ComplexPoint;
using dsp_core::enclosure::Enclosure;
using phase_reconstruction::WavetablePreparationFailure;

// One frame of a mip: the band-limited waveform 2 Re(sum over k of a_k e^(i 2 pi k x)), x in
// turns, as a prepared periodic Taylor series (harmonic k at entry k - 1, no constant term).
struct FrameSpectrum {
    dsp_core::periodic::taylor::TaylorPreparation series;

    std::span<const ComplexPoint> harmonics() const noexcept { return series.coefficients; }
    uint64_t harmonic_count() const noexcept { return series.coefficients.size(); }
    // v_0..v_24: bounds of the moduli of the waveform's Taylor coefficients at any phase.
    const std::array<double, 25>& derivative_bounds() const noexcept {
        return series.coefficient_bounds;
    }
    bool vanishing() const noexcept { return series.silent; }
};

// One level of the mip table, richest first.
struct MipLevel {
    std::vector<FrameSpectrum> frames;
    uint64_t frame_count = 0;
    uint64_t divisor = 0; // D_m; the band of the mip is derived from it
};

// Per cell of a frame: a bound of |p| and of |p'| over the cell (the fast moment route's
// inputs).
struct PreparedCellMoments {
    std::vector<std::array<double, 2>> cells;
};

// What the affine reader may use of a frame beyond its cells; absent makes it fall back.
struct FramePreparation {
    std::optional<dsp_core::periodic::MomentTree> moment_tree;
    std::optional<PreparedCellMoments> cell_moments;
};

// The harmonics of one mip: a list per frame (entry k - 1 is harmonic k).
struct MipHarmonics {
    uint64_t divisor = 0;
    std::vector<std::vector<ComplexPoint>> frames;
    // Cells per cycle: a power of two in 8..=65536; 0 takes the least power of two at least
    // 16 times the mip's top harmonic (and at least 8).
    uint64_t cells_per_cycle = 0;
};

// One level of a patch's wavetable: its harmonic limit and its frames of samples over one
// cycle (each a power-of-two count of at least 2).
struct WavetableLevel {
    uint64_t harmonic_limit = 0;
    std::vector<std::vector<float>> frames;
};

inline constexpr uint64_t MAX_TEMPLATE_FRAMES = 256;
inline constexpr uint64_t MIN_CELLS_PER_CYCLE = 8;
inline constexpr uint64_t MAX_CELLS_PER_CYCLE = 65536;

struct WavetableTemplate {
    std::vector<MipLevel> mips;
    std::vector<double> mip_values; // V_m: bound of |mip m - mip m + 1|, 0 for the last
    WavetableReadView read_view;    // the cell grid and frame hulls
    std::vector<std::vector<FramePreparation>> frame_preparations; // per mip, per frame
    double peak_bound = 0.0;        // P: bound of |every frame's waveform|
    double phase_slope_bound = 0.0; // Lp: bound of the slope per turn
    double frame_step_bound = 0.0;  // Lf: bound of |frame i - frame i + 1|
    double base_error = 0.0;        // E0
    double cell_error = 0.0;        // Ec: bound of |cell polynomial - waveform|

    // Builds every bound in long double, rounded up. Refusals: unequal frame counts, a mip
    // with no frames or more than 256, a non-finite harmonic (HarmonicPreparation); a
    // non-finite Taylor bound (TaylorPreparation); a bad cell count or a non-finite cell
    // coefficient (ReaderPreparation); a non-finite P, Lp, Lf, V or Ec (NonfiniteBounds).
    static std::expected<WavetableTemplate, WavetablePreparationFailure>
    from_harmonics(std::span<const MipHarmonics> mips);

    // From sampled levels: D_m = L_m and harmonics 1..=min(L_m, N/2 - 1) of each frame's DFT
    // X as a_k = X_k / N (the mean and the Nyquist term are dropped). A frame length that is
    // not a power of two of at least 2 or a non-finite sample refuses with
    // HarmonicPreparation; otherwise as `from_harmonics`.
    static std::expected<WavetableTemplate, WavetablePreparationFailure>
    from_frames(std::span<const WavetableLevel> levels);
};

} // namespace synth_core::wavetable::reconstruction
