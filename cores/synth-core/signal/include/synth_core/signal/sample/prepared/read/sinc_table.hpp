#pragma once

#include "dsp_core/sample_sinc/sample_sinc.hpp"

#include <array>
#include <span>

// The windowed-sinc interpolation table and kernels that prepared samples are read through.
//
// Entry (row r, phase p), tap j, is a Kaiser-windowed sinc centred at d = j - 31 - p/512
// frames with cut-off fc = 0.5 / (1 + r/32) cycles per frame: 2 fc sin(2 pi fc d) /
// (2 pi fc d) (2 fc at d = 0, exactly 0 at the other whole d of row 0) times the Kaiser
// window of beta 8.6 and half-width 32 frames centred on the sinc, each entry divided by its
// own binary64 sum and rounded to binary32. So row r suits read steps from 1 + r/32 and row 0
// phase 0 is the unit tap at 31.
//
// The kernels blend the taps in binary64 between phases p and p + 1 by the phase fraction and
// between rows r and min(r + 1, 31) by the row fraction (a zero fraction skips its blend,
// giving the same bits), then form both dot products in binary64 over ascending taps. The four-
// and eight-read kernels give the one-read kernel's bits for every read, and the AVX2 forms
// (chosen once, when the reader is made) give the portable forms' bits. The kernels read the
// process table only.
namespace synth_core::sample {

inline constexpr double SINC_KAISER_BETA = 8.6;
inline constexpr double SINC_WINDOW_HALF_WIDTH = 32.0;

// Fills `table` (TABLE_FLOATS floats) with the entries above. Takes tens of milliseconds and
// allocates: never on the audio thread.
void build_sinc_table(std::span<float, dsp_core::sample_sinc::TABLE_FLOATS> table);

// The process's table and its reader: built on the first call (thread-safe), read-only
// afterwards. The first prepared sample makes this call, off the audio thread.
std::span<const float, dsp_core::sample_sinc::TABLE_FLOATS> sinc_table();
const dsp_core::sample_sinc::SincReader& sinc_reader();

// The kernels themselves, for tests and benchmarks: `coordinates.entry` must lie in the
// process table. The AVX2 forms may only be called when `dsp_core::avx2_available()`.
namespace sinc_kernels {

using dsp_core::sample_sinc::SincKernelCoordinates;
using dsp_core::sample_sinc::SincValue;

SincValue kernel_1(const SincKernelCoordinates& coordinates, const float* left_window,
                   const float* right_window);
void kernel_4(std::array<SincValue, 4>& output,
              const std::array<SincKernelCoordinates, 4>& coordinates,
              const std::array<const float*, 4>& left_windows,
              const std::array<const float*, 4>& right_windows);
void kernel_8(std::array<SincValue, 8>& output,
              const std::array<SincKernelCoordinates, 8>& coordinates,
              const std::array<const float*, 8>& left_windows,
              const std::array<const float*, 8>& right_windows);
SincValue kernel_1_avx2(const SincKernelCoordinates& coordinates, const float* left_window,
                        const float* right_window);
void kernel_4_avx2(std::array<SincValue, 4>& output,
                   const std::array<SincKernelCoordinates, 4>& coordinates,
                   const std::array<const float*, 4>& left_windows,
                   const std::array<const float*, 4>& right_windows);
void kernel_8_avx2(std::array<SincValue, 8>& output,
                   const std::array<SincKernelCoordinates, 8>& coordinates,
                   const std::array<const float*, 8>& left_windows,
                   const std::array<const float*, 8>& right_windows);

} // namespace sinc_kernels

} // namespace synth_core::sample
