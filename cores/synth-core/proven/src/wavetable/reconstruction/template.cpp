/*
 * Builds a wavetable template, with bounds on its size and error, from sampled frames or directly
 * from harmonics. from_frames turns samples into harmonics by a discrete Fourier sum and hands
 * them to from_harmonics, which validates them before anything else. It then prepares a Taylor
 * series per frame, cuts the cycle into cells with degree-7 polynomials, and measures how far
 * neighbouring frames and mips differ. Sums run in long double and are rounded up to binary64 at
 * the end, so the stored bounds err on the large side. A failure at any stage returns its reason
 * and no template.
 */
#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include "dsp_core/proof/spectral_proof/trig.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace synth_core::wavetable::reconstruction {

namespace {

using Real = long double;
using dsp_core::memory::Shared;
using dsp_core::periodic::CurvePiece;
using dsp_core::periodic::FrameCurve;
using dsp_core::periodic::FrameGrid;
using dsp_core::periodic::taylor::RecurrenceRow;
using dsp_core::periodic::taylor::TaylorPreparation;
using dsp_core::periodic::taylor::TaylorRowTable;

constexpr Real TAU = 6.283185307179586476925286766559005768L;
constexpr Real EPSILON = std::numeric_limits<Real>::epsilon();
// Orders 0 to 24. The recurrence rows stop at order 24 as well, so the two have to change
// together.
constexpr std::size_t TAYLOR_ORDERS = 25;
constexpr std::size_t CELL_DEGREE = 7;

// The binary64 at or above x (+inf stays, NaN stays).
double round_up(Real x) noexcept {
    auto d = static_cast<double>(x);
    // The cast may round to nearest and land below x, which would break an upper bound; one step
    // towards infinity repairs that.
    if (static_cast<Real>(d) < x) {
        d = std::nextafter(d, std::numeric_limits<double>::infinity());
    }
    return d;
}

// A bound of a non-negative long-double result of about `operations` roundings, inflated by
// their relative error and rounded up to binary64.
double upper_bound(Real x, std::size_t operations) noexcept {
    // The extra 8 keeps a margin even for a count of 0. For 8 operations the factor is 1 + 64
    // EPSILON. A sum of exactly 0 stays 0, so silent frames keep zero bounds.
    return round_up(x * (1.0L + 4.0L * static_cast<Real>(operations + 8) * EPSILON));
}

// Widening before hypot and letting hypot do the squaring avoids overflow for large finite
// coefficients.
Real modulus(ComplexPoint a) noexcept {
    return std::hypot(static_cast<Real>(a.re), static_cast<Real>(a.im));
}

// e^(i 2 pi r / n) for r = 0..n-1.
struct UnitRoots {
    std::vector<Real> cos;
    std::vector<Real> sin;

    explicit UnitRoots(uint64_t n) : cos(n), sin(n) {
        for (uint64_t r = 0; r < n; ++r) {
            const Real angle = TAU * static_cast<Real>(r) / static_cast<Real>(n);
            cos[r] = std::cos(angle);
            sin[r] = std::sin(angle);
        }
    }
};

// Sum over k of 2 |a_k - b_k|, a missing harmonic counting as 0.
Real difference_sum(std::span<const ComplexPoint> a, std::span<const ComplexPoint> b) noexcept {
    Real sum = 0.0L;
    for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
        const ComplexPoint x = k < a.size() ? a[k] : ComplexPoint{};
        const ComplexPoint y = k < b.size() ? b[k] : ComplexPoint{};
        // Harmonic k contributes 2 Re(a_k e^(i 2 pi k x)) to the waveform, so this sum bounds the
        // distance of the two waveforms at any phase. For {0.5} against {0.3, 0.1} it is 2 x 0.2 +
        // 2 x 0.1 = 0.6.
        sum += 2.0L * std::hypot(static_cast<Real>(x.re) - static_cast<Real>(y.re),
                                 static_cast<Real>(x.im) - static_cast<Real>(y.im));
    }
    return sum;
}

// v_n = sum over k of 2 |a_k| (2 pi k)^n / n!, n = 0..24, rounded up.
std::array<double, TAYLOR_ORDERS> derivative_bounds(std::span<const ComplexPoint> harmonics) {
    std::array<Real, TAYLOR_ORDERS> sums{};
    for (std::size_t k = 1; k <= harmonics.size(); ++k) {
        // Harmonics are stored from k = 1 at index 0, so there is no constant term.
        Real term = 2.0L * modulus(harmonics[k - 1]);
        const Real omega = TAU * static_cast<Real>(k);
        for (std::size_t n = 0; n < TAYLOR_ORDERS; ++n) {
            if (n > 0) {
                // Each order is derived from the one before, which avoids separate powers and
                // factorials. For k = 1 and |a| = 0.5 the terms are 1, then about 6.28, then about
                // 19.7.
                term = term * omega / static_cast<Real>(n);
            }
            sums[n] += term;
        }
    }
    std::array<double, TAYLOR_ORDERS> bounds{};
    for (std::size_t n = 0; n < TAYLOR_ORDERS; ++n) {
        bounds[n] = upper_bound(sums[n], harmonics.size() + 2 * n);
    }
    return bounds;
}

// One row per harmonic: row[0] = 2 pi k, row[n - 1] = (2 pi k)^2 / (n (n - 1)).
TaylorRowTable recurrence_rows(std::size_t harmonics) {
    const Enclosure two_pi = dsp_core::spectral_proof::trig::two_pi();
    TaylorRowTable table(harmonics);
    for (std::size_t k = 1; k <= harmonics; ++k) {
        const Enclosure rate = Enclosure::mul(Enclosure::point(static_cast<double>(k)), two_pi);
        const Enclosure square = Enclosure::mul(rate, rate);
        RecurrenceRow& row = table[k - 1];
        row[0] = rate;
        for (std::size_t n = 2; n <= 24; ++n) {
            // The second derivative of a harmonic is -(2 pi k)^2 times itself, so this factor
            // leads from its Taylor term of order n - 2 to order n, apart from the sign. The
            // divisor is at most 24 x 23 = 552 and exact in binary64.
            row[n - 1] = Enclosure::div(square, Enclosure::point(static_cast<double>(n * (n - 1))));
        }
    }
    return table;
}

// Result for one frame of one mip. When finite is false the cells must not be used.
struct FrameCells {
    FrameCurve cells;
    Real error = 0.0L; // truncation and rounding of the cells, before the final rounding up
    bool finite = true;
};

// The degree-7 Taylor polynomials of the waveform at each cell start, in the cell's local
// variable s in [0, 1] (phase (j + s) / C), with a bound of their distance to the waveform.
FrameCells cell_polynomials(std::span<const ComplexPoint> harmonics, uint64_t cell_count,
                            const UnitRoots& roots) {
    FrameCells result;
    result.cells.resize(cell_count);
    const std::size_t count = harmonics.size();
    // omega_k^n / n! with omega_k = 2 pi k / C, and the per-order magnitude sums.
    std::vector<std::array<Real, CELL_DEGREE + 2>> scale(count);
    std::array<Real, CELL_DEGREE + 2> magnitude{};
    for (std::size_t k = 1; k <= count; ++k) {
        // Phase advance of harmonic k across one cell, in radians. Working per cell lets s run
        // from 0 to 1, so no power of s exceeds 1 and coefficient errors can simply be added up.
        const Real omega = TAU * static_cast<Real>(k) / static_cast<Real>(cell_count);
        const Real a = 2.0L * modulus(harmonics[k - 1]);
        Real factor = 1.0L;
        // Runs one order past the polynomial, because order 8 supplies the truncation bound.
        for (std::size_t n = 0; n <= CELL_DEGREE + 1; ++n) {
            if (n > 0) {
                factor = factor * omega / static_cast<Real>(n);
            }
            scale[k - 1][n] = factor;
            magnitude[n] += a * factor;
        }
    }
    // Rounding of the long-double sums (and of the unit roots), per order.
    Real computed = 0.0L;
    for (std::size_t n = 0; n <= CELL_DEGREE; ++n) {
        computed += 8.0L * static_cast<Real>(count + 32) * EPSILON * magnitude[n];
    }
    Real worst_rounding = 0.0L;
    for (uint64_t j = 0; j < cell_count; ++j) {
        std::array<Real, CELL_DEGREE + 1> c{};
        for (std::size_t k = 1; k <= count; ++k) {
            // Reducing k first keeps the product below cell_count squared without changing the
            // result: with 64 cells, k = 70 and j = 20, 6 x 20 mod 64 is 56, the same as 1400 mod
            // 64.
            const uint64_t r = (k % cell_count) * j % cell_count;
            const Real re = harmonics[k - 1].re;
            const Real im = harmonics[k - 1].im;
            // Rotates the coefficient to the phase at the start of cell j, so the expansion below
            // is about s = 0.
            const Real zr = re * roots.cos[r] - im * roots.sin[r];
            const Real zi = re * roots.sin[r] + im * roots.cos[r];
            // Re(z (i omega)^n) / n! = omega^n / n! x (Re z, -Im z, -Re z, Im z)[n mod 4].
            const Real turns[4] = {zr, -zi, -zr, zi};
            for (std::size_t n = 0; n <= CELL_DEGREE; ++n) {
                c[n] += 2.0L * scale[k - 1][n] * turns[n % 4];
            }
        }
        Real rounding = 0.0L;
        CurvePiece& piece = result.cells[j];
        for (std::size_t n = 0; n <= CELL_DEGREE; ++n) {
            piece[n] = static_cast<double>(c[n]);
            result.finite = result.finite && std::isfinite(piece[n]);
            // Adds up what narrowing to binary64 loses. Since s is at most 1, the sum bounds the
            // effect on the polynomial's value, and the worst cell stands for the frame.
            rounding += std::fabs(static_cast<Real>(piece[n]) - c[n]);
        }
        worst_rounding = std::max(worst_rounding, rounding);
    }
    // The Taylor remainder of order 8 over a cell: max |f^(8)| / 8! x (1 / C)^8.
    result.error = magnitude[CELL_DEGREE + 1] + computed + worst_rounding;
    return result;
}

uint64_t default_cell_count(uint64_t top_harmonic) noexcept {
    // Tested by division, so that 16 * top_harmonic cannot overflow. The returned 0 is not a power
    // of two and is therefore refused by valid_cell_count.
    if (top_harmonic > MAX_CELLS_PER_CYCLE / 16) {
        return 0;
    }
    // At least 16 cells per period of the top harmonic, rounded up to a power of two: 20 harmonics
    // need 320 cells and get 512, unless the minimum is higher. No harmonics gives the minimum.
    return std::max(MIN_CELLS_PER_CYCLE, std::bit_ceil(16 * top_harmonic));
}

bool valid_cell_count(uint64_t c) noexcept {
    return c >= MIN_CELLS_PER_CYCLE && c <= MAX_CELLS_PER_CYCLE && std::has_single_bit(c);
}

} // namespace

std::expected<WavetableTemplate, WavetablePreparationFailure>
WavetableTemplate::from_harmonics(std::span<const MipHarmonics> mips) {
    // Harmonics: frame counts and finite values.
    std::size_t top = 0;
    for (const MipHarmonics& mip : mips) {
        // Equal frame counts across mips matter later, where frame f of one mip is compared with
        // frame f of the next. An empty list of mips skips this loop and yields a template without
        // mips.
        if (mip.frames.empty() || mip.frames.size() > MAX_TEMPLATE_FRAMES ||
            mip.frames.size() != mips.front().frames.size()) {
            return std::unexpected(WavetablePreparationFailure::HarmonicPreparation);
        }
        for (const auto& frame : mip.frames) {
            for (const ComplexPoint& a : frame) {
                if (!std::isfinite(a.re) || !std::isfinite(a.im)) {
                    return std::unexpected(WavetablePreparationFailure::HarmonicPreparation);
                }
            }
            top = std::max(top, frame.size());
        }
    }

    WavetableTemplate result;
    // One table, sized for the longest frame, serves all series through cloned handles. It needs
    // top, so it has to follow the validation loop.
    const auto rows = Shared<TaylorRowTable>::create(std::nullopt, recurrence_rows(top));
    const Enclosure rate = dsp_core::spectral_proof::trig::two_pi();
    double peak = 0.0;
    double slope = 0.0;
    for (const MipHarmonics& mip : mips) {
        MipLevel level;
        level.divisor = mip.divisor;
        level.frame_count = mip.frames.size();
        std::vector<Enclosure> hulls;
        for (const auto& frame : mip.frames) {
            TaylorPreparation series;
            series.coefficients = frame;
            series.rows = rows.clone();
            series.coefficient_bounds = derivative_bounds(frame);
            series.rate = rate;
            // An empty frame counts as silent too, because all_of is true on an empty range.
            series.silent = std::all_of(frame.begin(), frame.end(),
                                        [](ComplexPoint a) { return a.re == 0.0 && a.im == 0.0; });
            for (const double v : series.coefficient_bounds) {
                // Finite harmonics can still overflow here, since order 24 scales with the 24th
                // power of 2 pi k.
                if (!std::isfinite(v)) {
                    return std::unexpected(WavetablePreparationFailure::TaylorPreparation);
                }
            }
            // Order 0 is the sum of 2 |a_k|, which no waveform value can exceed in magnitude,
            // hence the hull [-v0, v0]. Order 1 likewise bounds the slope per cycle.
            const double v0 = series.coefficient_bounds[0];
            peak = std::max(peak, v0);
            slope = std::max(slope, series.coefficient_bounds[1]);
            hulls.push_back({-v0, v0});
            level.frames.push_back(FrameSpectrum{std::move(series)});
        }
        result.read_view.hulls.push_back(std::move(hulls));
        result.read_view.divisors.push_back(mip.divisor);
        result.frame_preparations.emplace_back(mip.frames.size());
        result.mips.push_back(std::move(level));
    }

    // Cells.
    Real cell_error = 0.0L;
    for (const MipHarmonics& mip : mips) {
        std::size_t mip_top = 0;
        for (const auto& frame : mip.frames) {
            mip_top = std::max(mip_top, frame.size());
        }
        // A count of 0 asks for the default, taken from the longest frame of this mip so that its
        // frames share one grid size and one set of roots.
        const uint64_t cells =
            mip.cells_per_cycle == 0 ? default_cell_count(mip_top) : mip.cells_per_cycle;
        if (!valid_cell_count(cells)) {
            return std::unexpected(WavetablePreparationFailure::ReaderPreparation);
        }
        // Built only after the count is checked, which caps the size of these tables.
        const UnitRoots roots(cells);
        FrameGrid grid;
        for (const auto& frame : mip.frames) {
            FrameCells built = cell_polynomials(frame, cells, roots);
            if (!built.finite) {
                return std::unexpected(WavetablePreparationFailure::ReaderPreparation);
            }
            cell_error = std::max(cell_error, built.error);
            grid.push_back(std::move(built.cells));
        }
        result.read_view.grid.push_back(std::move(grid));
    }

    // Frame steps within each mip and mip differences frame by frame.
    Real frame_step = 0.0L;
    for (const MipHarmonics& mip : mips) {
        // A mip with a single frame has no step and adds nothing to the bound.
        for (std::size_t f = 0; f + 1 < mip.frames.size(); ++f) {
            frame_step = std::max(frame_step, difference_sum(mip.frames[f], mip.frames[f + 1]));
        }
    }
    for (std::size_t m = 0; m < mips.size(); ++m) {
        Real difference = 0.0L;
        // The last mip has no successor and keeps difference 0, so mip_values still holds one
        // entry per mip.
        if (m + 1 < mips.size()) {
            for (std::size_t f = 0; f < mips[m].frames.size(); ++f) {
                difference =
                    std::max(difference, difference_sum(mips[m].frames[f], mips[m + 1].frames[f]));
            }
        }
        result.mip_values.push_back(upper_bound(difference, top + 8));
    }

    result.peak_bound = peak;
    result.phase_slope_bound = slope;
    result.frame_step_bound = upper_bound(frame_step, top + 8);
    result.base_error = 0.0;
    result.cell_error = upper_bound(cell_error, top + 8);
    // Rounding up to binary64 can itself reach infinity, so the finished bounds are checked once
    // more before the template is handed out.
    const bool finite =
        std::isfinite(result.peak_bound) && std::isfinite(result.phase_slope_bound) &&
        std::isfinite(result.frame_step_bound) && std::isfinite(result.cell_error) &&
        std::all_of(result.mip_values.begin(), result.mip_values.end(),
                    [](double v) { return std::isfinite(v); });
    if (!finite) {
        return std::unexpected(WavetablePreparationFailure::NonfiniteBounds);
    }
    return result;
}

std::expected<WavetableTemplate, WavetablePreparationFailure>
WavetableTemplate::from_frames(std::span<const WavetableLevel> levels) {
    std::vector<MipHarmonics> mips;
    for (const WavetableLevel& level : levels) {
        MipHarmonics mip;
        // The harmonic limit becomes the divisor that reads multiply by the frequency. A limit of
        // 450 at rate 48000 ends the band at 21600 / 450 = 48, where harmonic 450 reaches 0.45 of
        // the rate.
        mip.divisor = level.harmonic_limit;
        for (const auto& samples : level.frames) {
            const uint64_t n = samples.size();
            if (n < 2 || !std::has_single_bit(n)) {
                return std::unexpected(WavetablePreparationFailure::HarmonicPreparation);
            }
            for (const float x : samples) {
                if (!std::isfinite(x)) {
                    return std::unexpected(WavetablePreparationFailure::HarmonicPreparation);
                }
            }
            // Leaves out the constant term and harmonic n / 2. Eight samples give at most 3
            // harmonics; two samples give none, and the frame becomes silent. The n < 2 test above
            // keeps the subtraction from wrapping.
            const uint64_t count = std::min(level.harmonic_limit, n / 2 - 1);
            const UnitRoots roots(n);
            std::vector<ComplexPoint> harmonics(count);
            for (uint64_t k = 1; k <= count; ++k) {
                Real re = 0.0L;
                Real im = 0.0L;
                for (uint64_t i = 0; i < n; ++i) {
                    const uint64_t r = (k * i) % n;
                    re += samples[i] * roots.cos[r];
                    // The minus sign makes this the forward transform, matching the positive
                    // rotation used for the cells. Samples 1, 0, -1, 0 give a_1 = 2 / 4 = 0.5, and
                    // 2 |a_1| = 1 is the amplitude of that cosine.
                    im -= samples[i] * roots.sin[r];
                }
                harmonics[k - 1] = {static_cast<double>(re / static_cast<Real>(n)),
                                    static_cast<double>(im / static_cast<Real>(n))};
            }
            mip.frames.push_back(std::move(harmonics));
        }
        mips.push_back(std::move(mip));
    }
    return from_harmonics(mips);
}

} // namespace synth_core::wavetable::reconstruction
