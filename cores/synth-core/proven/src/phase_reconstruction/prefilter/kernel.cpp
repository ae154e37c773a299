/*
 * Builds the 8 by 8 prefilter weights first as exact integers over PREFILTER_SCALE, then in two
 * floating-point forms. prefilter::kernel::build fills the integers and checks them before
 * anything is divided. MomentPrefilterKernel::build turns them into plain doubles and, through
 * EnclosureTable, into intervals, both laid out by tap and then moment.
 */
#include "synth_core/proven/phase_reconstruction/prefilter/kernel.hpp"

#include "dsp_core/cpu_features.hpp"

#include "base_core/check.hpp"

#include <cinttypes>
#include <cstdio>

namespace synth_core::phase_reconstruction {

namespace {

// After step j the value is C(n - k + j, j), a whole number, so the integer division never drops a
// remainder. For k = 0 the loop is skipped and the result is 1.
constexpr int64_t binomial(int64_t n, int64_t k) noexcept {
    int64_t value = 1;
    for (int64_t j = 1; j <= k; ++j) {
        value = value * (n - k + j) / j;
    }
    return value;
}

// An exponent of 0 gives 1.
constexpr int64_t power(int64_t base, int64_t exponent) noexcept {
    int64_t value = 1;
    for (int64_t j = 0; j < exponent; ++j) {
        value *= base;
    }
    return value;
}

// E(i, n) = sum over j = 0..i of (-1)^j C(8, j) (i + 1 - j)^n.
constexpr int64_t spline_sum(int64_t i, int64_t n) noexcept {
    int64_t sum = 0;
    for (int64_t j = 0; j <= i; ++j) {
        const int64_t term = binomial(8, j) * power(i + 1 - j, n);
        sum += j % 2 == 0 ? term : -term;
    }
    return sum;
}

// The text is cut to 160 bytes if `what` is long; snprintf still ends it with a null.
[[noreturn]] void fail_equality(const char* what, int64_t left, int64_t right) noexcept {
    char text[160];
    std::snprintf(text, sizeof text,
                  "assertion `left == right` failed: %s\n  left: %" PRId64 "\n right: %" PRId64,
                  what, left, right);
    base_core::fail_check(text);
}

} // namespace

namespace prefilter::kernel {

PrefilterKernelMatrix build() noexcept {
    PrefilterKernelMatrix matrix{};
    for (int64_t i = 0; i < 8; ++i) {
        for (int64_t m = 0; m < 8; ++m) {
            int64_t entry = 0;
            for (int64_t k = 0; k <= m; ++k) {
                // For m = 0 the only term is spline_sum(i, 7), which gives 1, 120, 1191, 2416,
                // 1191, 120, 1, 0 for i = 0 to 7. For i = 1 that is 2^7 - 8 = 120.
                const int64_t term = binomial(m, k) * spline_sum(i, 7 - k);
                entry += k % 2 == 0 ? term : -term;
            }
            matrix[i][m] = entry;
        }
    }
    check(matrix);
    return matrix;
}

// Tests three properties of the integers: no entry is negative, turning the matrix by 180 degrees
// leaves it the same, and every column adds up to PREFILTER_SCALE. The first column adds up to
// 5040, so the scale must be 5040. A broken rule ends in a failed check and not in a returned
// error.
void check(const PrefilterKernelMatrix& matrix) noexcept {
    for (const auto& row : matrix) {
        for (const int64_t entry : row) {
            base_core::check(entry >= 0, "assertion failed: *numerator >= 0");
        }
    }
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t m = 0; m < 8; ++m) {
            if (matrix[i][m] != matrix[7 - i][7 - m]) {
                fail_equality("prefilter kernel central symmetry", matrix[i][m],
                              matrix[7 - i][7 - m]);
            }
        }
    }
    for (std::size_t m = 0; m < 8; ++m) {
        int64_t sum = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            sum += matrix[i][m];
        }
        if (sum != PREFILTER_SCALE) {
            fail_equality("prefilter kernel column sum", sum, PREFILTER_SCALE);
        }
    }
}

} // namespace prefilter::kernel

PrefilterEnclosures EnclosureTable::from_integers(const PrefilterKernelMatrix& matrix) noexcept {
    // Equal ends make the scale a single point, as the conversion of this integer is exact.
    const Enclosure scale{static_cast<double>(PREFILTER_SCALE),
                          static_cast<double>(PREFILTER_SCALE)};
    PrefilterEnclosures table{};
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t m = 0; m < 8; ++m) {
            const int64_t n = matrix[i][m];
            // A zero weight stays the exact point zero and does not pass through the interval
            // division.
            if (n == 0) {
                table[i][m] = {0.0, 0.0};
                continue;
            }
            // Entries stay far below 2^53, so the conversion is exact.
            const double value = static_cast<double>(n);
            table[i][m] = Enclosure::div({value, value}, scale);
        }
    }
    return table;
}

MomentPrefilterKernel MomentPrefilterKernel::build(bool avx2) noexcept {
    MomentPrefilterKernel kernel;
    const PrefilterKernelMatrix point_form = prefilter::kernel::build();
    for (std::size_t t = 0; t < 8; ++t) {
        for (std::size_t m = 0; m < 8; ++m) {
            // Index 8 * t + m puts the eight moments of one tap together, with t = 0 for the
            // current interval; MomentPrefilter reads the same layout.
            kernel.point[8 * t + m] =
                static_cast<double>(point_form[t][m]) / static_cast<double>(PREFILTER_SCALE);
        }
    }
    const PrefilterEnclosures enclosure_form =
        EnclosureTable::from_integers(prefilter::kernel::build());
    for (std::size_t t = 0; t < 8; ++t) {
        for (std::size_t m = 0; m < 8; ++m) {
            kernel.enclosures[8 * t + m] = enclosure_form[t][m];
        }
    }
    kernel.avx2_flag = avx2 ? 1 : 0;
    return kernel;
}

MomentPrefilterKernel MomentPrefilterKernel::build() noexcept {
    return build(dsp_core::avx2_available());
}

} // namespace synth_core::phase_reconstruction
