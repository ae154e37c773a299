#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Windowed-sinc reads of a stereo sample buffer at a fractional frame position. This module
// does the addressing: it turns a position and a read step into an entry of the interpolation
// table, two interpolation fractions and two 64-frame windows (looping or holding the
// buffer's edges), and hands them to the reader's kernel, which forms the dot products.
// Reads are pure functions of their arguments and the read-only table; they allocate nothing
// and may run on any number of threads at once.
namespace dsp_core::sample_sinc {

// The interpolation table: 32 rows ordered by read step (row 0 for steps up to 1, row 31 for
// the narrowest band), 513 phases per row, 64 binary32 taps per phase. Reads address phases
// 0 to 511; phase 512 follows phase 511 so that a kernel may interpolate towards p + 1.
inline constexpr std::size_t TABLE_ROWS = 32;
inline constexpr std::size_t TABLE_PHASES = 513;
inline constexpr std::size_t ADDRESSED_PHASES = 512;
inline constexpr std::size_t TAPS = 64;
inline constexpr std::size_t PHASE_BYTES = TAPS * sizeof(float);
inline constexpr std::size_t ROW_BYTES = TABLE_PHASES * PHASE_BYTES;
inline constexpr std::size_t TABLE_BYTES = TABLE_ROWS * ROW_BYTES;
inline constexpr std::size_t TABLE_FLOATS = TABLE_BYTES / sizeof(float);
static_assert(PHASE_BYTES == 256 && ROW_BYTES == 131328 && TABLE_BYTES == 4202496);

// A window is frames i - 31 to i + 32 of one channel, where i is the position's integer part.
inline constexpr std::size_t WINDOW_FRAMES = TAPS;
inline constexpr int64_t WINDOW_CENTRE_TAP = 31;

// The two results of one read.
struct SincValue {
    double left = 0.0;
    double right = 0.0;

    bool operator==(const SincValue&) const = default;
};

// What a kernel receives per read: the address of table entry (row, phase), the phase
// fraction (normally in [0, 1), NaN for a non-finite position) and the row fraction (in
// [0, 1]).
struct SincKernelCoordinates {
    const float* entry = nullptr;
    double phase_fraction = 0.0;
    double row_fraction = 0.0;

    bool operator==(const SincKernelCoordinates&) const = default;
};

// One read of a batch. Both channels are expected to hold the same number of frames; the
// left channel's count is the buffer length used for all addressing.
struct SincReadRequest {
    std::span<const float> left;
    std::span<const float> right;
    double position = 0.0; // in frames of this buffer
    double step = 1.0;
};

using Kernel1 = SincValue (*)(const SincKernelCoordinates& coordinates, const float* left_window,
                              const float* right_window);
using Kernel4 = void (*)(std::array<SincValue, 4>& output,
                         const std::array<SincKernelCoordinates, 4>& coordinates,
                         const std::array<const float*, 4>& left_windows,
                         const std::array<const float*, 4>& right_windows);
using Kernel8 = void (*)(std::array<SincValue, 8>& output,
                         const std::array<SincKernelCoordinates, 8>& coordinates,
                         const std::array<const float*, 8>& left_windows,
                         const std::array<const float*, 8>& right_windows);
// Computes the coordinates and window starts of eight reads at once and answers true, or
// answers false to let the reads compute them one by one.
using Plan8 = bool (*)(const float* table, const std::array<SincReadRequest, 8>& requests,
                       std::array<SincKernelCoordinates, 8>& coordinates,
                       std::array<int64_t, 8>& window_starts);

// The read descriptor. The table (TABLE_FLOATS floats) stays valid and unchanged while any
// read runs. A null `plan_8` means there is none.
struct SincReader {
    const float* tables = nullptr;
    Kernel1 kernel_1 = nullptr;
    Kernel4 kernel_4 = nullptr;
    Kernel8 kernel_8 = nullptr;
    Plan8 plan_8 = nullptr;
};

// The position's integer part (saturating) and the fraction x - floor(x).
struct SplitPosition {
    int64_t integer = 0;
    double fraction = 0.0;

    bool operator==(const SplitPosition&) const = default;
};

// Moves a finite position of magnitude 2^63 or more back near the buffer: by floating-point
// remainder when looping, else just outside the buffer on its side (-64 or n + 64). Other
// positions are returned unchanged.
double adjust_far_position(double position, std::size_t frame_count, bool looping) noexcept;
bool needs_far_adjustment(double position) noexcept;

SplitPosition split_position(double position) noexcept;

// Table coordinates for a position fraction and a read step.
SincKernelCoordinates table_coordinates(const float* table, double fraction, double step) noexcept;

// The window start i - 31, saturating at the smallest 64-bit integer.
int64_t window_start(int64_t integer) noexcept;

// The frame a non-looping read takes for window frame index `index`: 0 below the buffer,
// the last frame above it.
std::size_t clamp_frame_index(int64_t index, std::size_t frame_count) noexcept;

// Fills the scratch with the two windows starting at `start` (left in floats 0-63, right in
// 64-127), wrapping around the buffer when looping and holding the edge frames otherwise.
// The left channel's length is the buffer length; an empty buffer gives zero windows. A
// right-channel index at or past `right.size()` is a broken invariant and stops the program.
void gather_window(std::span<const float> left, std::span<const float> right, int64_t start,
                   bool looping, std::array<float, 2 * WINDOW_FRAMES>& scratch) noexcept;
void gather_clamped_window(std::span<const float> left, std::span<const float> right, int64_t start,
                           std::array<float, 2 * WINDOW_FRAMES>& scratch) noexcept;

// The addressing of up to eight reads, as the batch forms compute it.
struct SincBatch {
    std::array<SincReadRequest, 8> requests{};
    std::array<SincKernelCoordinates, 8> coordinates{};
    std::array<int64_t, 8> window_starts{};
};

// The two window addresses of read k when its window lies wholly inside its buffer.
struct WindowPair {
    const float* left = nullptr;
    const float* right = nullptr;
};
std::optional<WindowPair> direct_window(const SincBatch& batch, std::size_t k) noexcept;

// One read. An empty buffer reads as (0, 0) without calling the kernel.
SincValue read_at(const SincReader& reader, std::span<const float> left,
                  std::span<const float> right, double position, double step,
                  bool looping) noexcept;

// Four or eight reads through the reader's batch kernels, results in request order. A read
// of an empty buffer gets zero windows and the result (0, 0).
void read_four(std::array<SincValue, 4>& output, const SincReader& reader,
               const std::array<SincReadRequest, 4>& requests, bool looping) noexcept;
void read_batch(std::array<SincValue, 8>& output, const SincReader& reader,
                const std::array<SincReadRequest, 8>& requests, bool looping) noexcept;

} // namespace dsp_core::sample_sinc
