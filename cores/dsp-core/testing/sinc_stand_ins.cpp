/*
 * Supplies simple tables, dot-product kernels and plans that can take the place of the prepared
 * ones in a `SincReader`. The wide kernels loop over the single one, so the same coordinates and
 * windows give the same value at each width.
 */
#include "dsp_core/testing/sinc_stand_ins.hpp"

namespace dsp_core::testing {

using namespace dsp_core::sample_sinc;

std::vector<float> zero_sinc_table() {
    return std::vector<float>(TABLE_FLOATS, 0.0f);
}

std::vector<float> unit_tap_sinc_table() {
    std::vector<float> table(TABLE_FLOATS, 0.0f);
    for (std::size_t entry = 0; entry < TABLE_ROWS * TABLE_PHASES; ++entry) {
        // The table is flat, with `TAPS` floats per entry, so entry 2 has its unit tap at `2 *
        // TAPS + WINDOW_CENTRE_TAP`.
        table[entry * TAPS + WINDOW_CENTRE_TAP] = 1.0f;
    }
    return table;
}

SincValue dot_product_kernel_1(const SincKernelCoordinates& coordinates, const float* left_window,
                               const float* right_window) {
    // Sums in double, with one set of taps for both channels. `entry` and both windows must each
    // have `TAPS` readable floats.
    double left = 0.0;
    double right = 0.0;
    for (std::size_t k = 0; k < TAPS; ++k) {
        left += static_cast<double>(coordinates.entry[k]) * left_window[k];
        right += static_cast<double>(coordinates.entry[k]) * right_window[k];
    }
    return {left, right};
}

void dot_product_kernel_4(std::array<SincValue, 4>& output,
                          const std::array<SincKernelCoordinates, 4>& coordinates,
                          const std::array<const float*, 4>& left_windows,
                          const std::array<const float*, 4>& right_windows) {
    for (std::size_t k = 0; k < 4; ++k) {
        output[k] = dot_product_kernel_1(coordinates[k], left_windows[k], right_windows[k]);
    }
}

void dot_product_kernel_8(std::array<SincValue, 8>& output,
                          const std::array<SincKernelCoordinates, 8>& coordinates,
                          const std::array<const float*, 8>& left_windows,
                          const std::array<const float*, 8>& right_windows) {
    for (std::size_t k = 0; k < 8; ++k) {
        output[k] = dot_product_kernel_1(coordinates[k], left_windows[k], right_windows[k]);
    }
}

bool plan_8_computed(const float* table, const std::array<SincReadRequest, 8>& requests,
                     std::array<SincKernelCoordinates, 8>& coordinates,
                     std::array<int64_t, 8>& window_starts) {
    // The fraction and the step select the table entry, while the integer part alone fixes where
    // the window starts.
    for (std::size_t k = 0; k < 8; ++k) {
        const SplitPosition split = split_position(requests[k].position);
        coordinates[k] = table_coordinates(table, split.fraction, requests[k].step);
        window_starts[k] = window_start(split.integer);
    }
    return true;
}

bool plan_8_declined(const float*, const std::array<SincReadRequest, 8>&,
                     std::array<SincKernelCoordinates, 8>&, std::array<int64_t, 8>&) {
    // Leaves both output arrays untouched, so a caller must not use them after a false answer.
    return false;
}

SincReader dot_product_reader(const float* table, Plan8 plan_8) {
    // `plan_8` goes in as given, including the null default.
    return {table, dot_product_kernel_1, dot_product_kernel_4, dot_product_kernel_8, plan_8};
}

} // namespace dsp_core::testing
