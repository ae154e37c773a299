/*
 * Builds a table of windowed sinc filters and applies it to stereo windows with portable kernels.
 * Rows differ in cutoff and phases in fractional offset, and each kernel blends neighbouring
 * phases and rows into the taps of one read. sinc_reader fills the shared storage through
 * sinc_table before it hands out a reader, and make_reader picks the AVX2 or portable kernels. The
 * kernels find rows by an entry's distance from the start of that storage, so entries must point
 * into it.
 */
#include "synth_core/signal/sample/prepared/read/sinc_table.hpp"

#include "sinc_storage.hpp"

#include "dsp_core/cpu_features.hpp"
#include "dsp_core/delay/fractional.hpp"

#include <algorithm>
#include <cmath>
#include <vector>
#include "base_core/numbers.hpp"

namespace synth_core::sample {

namespace detail {
// Holds zeros until sinc_table has run; a kernel called earlier would blend zero taps and return
// silence.
alignas(64) float sinc_table_storage[dsp_core::sample_sinc::TABLE_FLOATS];
} // namespace detail

namespace {

using dsp_core::sample_sinc::ADDRESSED_PHASES;
using dsp_core::sample_sinc::SincKernelCoordinates;
using dsp_core::sample_sinc::SincReader;
using dsp_core::sample_sinc::SincValue;
using dsp_core::sample_sinc::TABLE_PHASES;
using dsp_core::sample_sinc::TABLE_ROWS;
using dsp_core::sample_sinc::TAPS;

using base_core::PI;
constexpr double CENTRE_TAP = 31.0;

// The sinc's offset from tap j at phase p.
double tap_offset(std::size_t j, std::size_t p) {
    // At phase 0 tap 31 has offset 0. Halfway to the next frame, tap 31 has offset -0.5 and tap 32
    // has 0.5.
    return static_cast<double>(j) - CENTRE_TAP -
           static_cast<double>(p) / static_cast<double>(ADDRESSED_PHASES);
}

// The taps of one read blended between phases (and rows) in binary64.
struct Blend {
    const float* entry;
    const float* next_row;
    double phase_fraction;
    double row_fraction;
    bool phase_blend;
    bool row_blend;

    explicit Blend(const SincKernelCoordinates& c)
        : entry(c.entry), next_row(detail::next_row_entry(c.entry)),
          phase_fraction(c.phase_fraction), row_fraction(c.row_fraction),
          phase_blend(c.phase_fraction != 0.0),
          row_blend(c.row_fraction != 0.0 && next_row != c.entry) {}

    double along_phase(const float* e, std::size_t j) const {
        const auto a = static_cast<double>(e[j]);
        if (!phase_blend) {
            return a;
        }
        // The next phase lies TAPS floats further on, so an entry with a non-zero phase fraction
        // needs another phase stored after it. Values 0.5 and 0.7 with fraction 0.25 give 0.55.
        return a + phase_fraction * (static_cast<double>(e[j + TAPS]) - a);
    }

    double tap(std::size_t j) const {
        const double h = along_phase(entry, j);
        if (!row_blend) {
            return h;
        }
        // Each row is blended along phase first and then the two rows together. The AVX2 kernels
        // use the same order of operations, and changing it here alone would make the results
        // differ in their last bits.
        return h + row_fraction * (along_phase(next_row, j) - h);
    }
};

SincReader make_reader() {
    // One test decides all three kernels, so single and batched reads come from the same family.
    const bool avx2 = dsp_core::avx2_available();
    SincReader reader;
    reader.tables = detail::sinc_table_storage;
    reader.kernel_1 = avx2 ? sinc_kernels::kernel_1_avx2 : sinc_kernels::kernel_1;
    reader.kernel_4 = avx2 ? sinc_kernels::kernel_4_avx2 : sinc_kernels::kernel_4;
    reader.kernel_8 = avx2 ? sinc_kernels::kernel_8_avx2 : sinc_kernels::kernel_8;
    return reader;
}

} // namespace

void build_sinc_table(std::span<float, dsp_core::sample_sinc::TABLE_FLOATS> table) {
    // The window depends on the offset only, which every row shares.
    const double window_scale =
        dsp_core::delay::fractional::bessel_series(SINC_KAISER_BETA * 0.5).sum;
    std::vector<double> window(TABLE_PHASES * TAPS);
    for (std::size_t p = 0; p < TABLE_PHASES; ++p) {
        for (std::size_t j = 0; j < TAPS; ++j) {
            const double ratio = tap_offset(j, p) / SINC_WINDOW_HALF_WIDTH;
            // Past the half width the term under the root would be negative; the maximum holds it
            // at 0 and prevents a NaN. At offset 0 the argument matches the one in window_scale,
            // so the window is 1 there.
            const double y = std::sqrt(std::max(1.0 - ratio * ratio, 0.0)) * SINC_KAISER_BETA * 0.5;
            window[p * TAPS + j] = dsp_core::delay::fractional::bessel_series(y).sum / window_scale;
        }
    }
    std::array<double, TAPS> taps{};
    for (std::size_t r = 0; r < TABLE_ROWS; ++r) {
        // Row 0 has cutoff 0.5, and later rows are narrower: r = 8 gives 0.5 / 1.25 = 0.4.
        const double cutoff = 0.5 / (1.0 + static_cast<double>(r) / 32.0);
        for (std::size_t p = 0; p < TABLE_PHASES; ++p) {
            double sum = 0.0;
            for (std::size_t j = 0; j < TAPS; ++j) {
                const double d = tap_offset(j, p);
                double sinc = 2.0 * cutoff;
                if (d != 0.0) {
                    // At cutoff 0.5 the sinc is zero at whole offsets, but sin of a rounded
                    // multiple of pi is not. Forcing 0 makes phase 0 of row 0 exactly one tap of
                    // 1, which returns the centre frame unchanged.
                    const bool zero_crossing = r == 0 && d == std::floor(d);
                    const double x = 2.0 * PI * cutoff * d;
                    sinc = zero_crossing ? 0.0 : 2.0 * cutoff * std::sin(x) / x;
                }
                taps[j] = sinc * window[p * TAPS + j];
                sum += taps[j];
            }
            float* entry = table.data() + r * detail::SINC_ROW_FLOATS + p * TAPS;
            for (std::size_t j = 0; j < TAPS; ++j) {
                // Dividing by the sum gives each filter unit gain, up to binary32 rounding, so a
                // constant signal keeps its level in every row and phase.
                entry[j] = static_cast<float>(taps[j] / sum);
            }
        }
    }
}

std::span<const float, dsp_core::sample_sinc::TABLE_FLOATS> sinc_table() {
    // A function-local static runs the build once, even when several threads arrive together; the
    // others wait until it is done.
    static const bool built = [] {
        build_sinc_table(detail::sinc_table_storage);
        return true;
    }();
    (void)built;
    return std::span<const float, dsp_core::sample_sinc::TABLE_FLOATS>(detail::sinc_table_storage);
}

const SincReader& sinc_reader() {
    static const SincReader reader = [] {
        (void)sinc_table();
        return make_reader();
    }();
    return reader;
}

namespace sinc_kernels {

SincValue kernel_1(const SincKernelCoordinates& coordinates, const float* left_window,
                   const float* right_window) {
    const Blend blend(coordinates);
    double left = 0.0;
    double right = 0.0;
    for (std::size_t j = 0; j < TAPS; ++j) {
        const double h = blend.tap(j);
        // Products are added in ascending tap order, as in the AVX2 kernels. Reordering the sum
        // would change its rounding.
        left = left + h * static_cast<double>(left_window[j]);
        right = right + h * static_cast<double>(right_window[j]);
    }
    return {left, right};
}

void kernel_4(std::array<SincValue, 4>& output,
              const std::array<SincKernelCoordinates, 4>& coordinates,
              const std::array<const float*, 4>& left_windows,
              const std::array<const float*, 4>& right_windows) {
    for (std::size_t k = 0; k < 4; ++k) {
        output[k] = kernel_1(coordinates[k], left_windows[k], right_windows[k]);
    }
}

void kernel_8(std::array<SincValue, 8>& output,
              const std::array<SincKernelCoordinates, 8>& coordinates,
              const std::array<const float*, 8>& left_windows,
              const std::array<const float*, 8>& right_windows) {
    for (std::size_t k = 0; k < 8; ++k) {
        output[k] = kernel_1(coordinates[k], left_windows[k], right_windows[k]);
    }
}

} // namespace sinc_kernels

} // namespace synth_core::sample
