#pragma once

#include "dsp_core/sample_sinc/sample_sinc.hpp"

#include <array>
#include <vector>

// Stand-ins for the interpolation table and kernels of the windowed-sinc reads, for tests
// and benchmarks: the real table and kernels come with the prepared samples.
namespace dsp_core::testing {

// A table of zero taps (TABLE_FLOATS floats).
std::vector<float> zero_sinc_table();
// A table whose every entry is one unit tap at 31, so a dot product returns the window's
// centre frame.
std::vector<float> unit_tap_sinc_table();

// Dot-product kernels: entry (r, p)'s taps times each window, without interpolation.
sample_sinc::SincValue dot_product_kernel_1(const sample_sinc::SincKernelCoordinates& coordinates,
                                            const float* left_window, const float* right_window);
void dot_product_kernel_4(std::array<sample_sinc::SincValue, 4>& output,
                          const std::array<sample_sinc::SincKernelCoordinates, 4>& coordinates,
                          const std::array<const float*, 4>& left_windows,
                          const std::array<const float*, 4>& right_windows);
void dot_product_kernel_8(std::array<sample_sinc::SincValue, 8>& output,
                          const std::array<sample_sinc::SincKernelCoordinates, 8>& coordinates,
                          const std::array<const float*, 8>& left_windows,
                          const std::array<const float*, 8>& right_windows);

// A plan that computes the coordinates and window starts of eight reads and answers true,
// and one that always declines.
bool plan_8_computed(const float* table,
                     const std::array<sample_sinc::SincReadRequest, 8>& requests,
                     std::array<sample_sinc::SincKernelCoordinates, 8>& coordinates,
                     std::array<int64_t, 8>& window_starts);
bool plan_8_declined(const float* table,
                     const std::array<sample_sinc::SincReadRequest, 8>& requests,
                     std::array<sample_sinc::SincKernelCoordinates, 8>& coordinates,
                     std::array<int64_t, 8>& window_starts);

sample_sinc::SincReader dot_product_reader(const float* table, sample_sinc::Plan8 plan_8 = nullptr);

} // namespace dsp_core::testing
