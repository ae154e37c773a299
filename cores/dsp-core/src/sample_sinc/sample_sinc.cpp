/*
 * Reads stereo samples at fractional positions by table-driven interpolation. Positions too large
 * for a 64-bit frame index are first brought near the buffer; each is then split into frame and
 * fraction, the fraction and step select the kernel coordinates, and the frame fixes where the
 * window starts. Windows inside the buffer are used in place, others are gathered into scratch by
 * wrapping or by holding the edge frames, and the reader's kernel turns both into a value. Single
 * and batched reads follow the same path, and an empty buffer yields a default value.
 */
#include "dsp_core/sample_sinc/sample_sinc.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dsp_core::sample_sinc {

namespace {

constexpr const char* INDEX_OUT_OF_RANGE = "sample read index out of range";
// The largest int64_t has no exact double, so range tests use 2^63, the first double too large to
// convert.
constexpr double TWO_POW_63 = 9223372036854775808.0;
constexpr double TWO_POW_53 = 9007199254740992.0;
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr std::size_t ROW_FLOATS = ROW_BYTES / sizeof(float);

using Scratch = std::array<float, 2 * WINDOW_FRAMES>;

// Copies `count` frames of both channels from buffer frame `from` into window frames
// starting at `to`.
void copy_run(std::span<const float> left, std::span<const float> right, std::size_t from,
              std::size_t count, std::size_t to, Scratch& scratch) noexcept {
    // Runs are measured against left.size() by the callers, so the length of the right span is
    // what remains to be checked.
    base_core::check(from + count <= right.size(), INDEX_OUT_OF_RANGE);
    std::copy_n(left.data() + from, count, scratch.data() + to);
    // Scratch holds the whole left window first and the right window after it, WINDOW_FRAMES
    // further on.
    std::copy_n(right.data() + from, count, scratch.data() + WINDOW_FRAMES + to);
}

// Fills `count` window frames starting at `to` with buffer frame `frame` of both channels.
void hold_run(std::span<const float> left, std::span<const float> right, std::size_t frame,
              std::size_t count, std::size_t to, Scratch& scratch) noexcept {
    base_core::check(frame < right.size(), INDEX_OUT_OF_RANGE);
    std::fill_n(scratch.data() + to, count, left[frame]);
    std::fill_n(scratch.data() + WINDOW_FRAMES + to, count, right[frame]);
}

// The non-negative remainder of `value` divided by `modulus` (> 0).
std::size_t wrap_index(int64_t value, std::size_t modulus) noexcept {
    if (value >= 0) {
        return static_cast<std::size_t>(value) % modulus;
    }
    // -(value + 1) cannot overflow, even for the smallest 64-bit integer.
    const auto below = static_cast<std::size_t>(-(value + 1));
    // With modulus 5, -1 gives below 0 and index 4, -5 gives below 4 and index 0, and -6 comes
    // round to index 4 again.
    return modulus - 1 - below % modulus;
}

bool lies_inside(int64_t start, std::size_t frame_count) noexcept {
    // The size test must precede the subtraction, which would wrap for a buffer shorter than a
    // window. The largest start accepted puts the last window frame on the last buffer frame.
    return start >= 0 && frame_count >= WINDOW_FRAMES &&
           static_cast<std::size_t>(start) <= frame_count - WINDOW_FRAMES;
}

WindowPair in_place(std::span<const float> left, std::span<const float> right,
                    int64_t start) noexcept {
    const auto first = static_cast<std::size_t>(start);
    base_core::check(first + WINDOW_FRAMES <= right.size(), INDEX_OUT_OF_RANGE);
    // These pointers refer to the caller's buffers and are valid only as long as those are.
    return {left.data() + first, right.data() + first};
}

// The address of both windows of one read: in place when the window lies inside the
// buffer, else gathered into `scratch`.
WindowPair windows_of(std::span<const float> left, std::span<const float> right, int64_t start,
                      bool looping, Scratch& scratch) noexcept {
    if (lies_inside(start, left.size())) {
        return in_place(left, right, start);
    }
    gather_window(left, right, start, looping, scratch);
    // The result points into scratch, so scratch must stay alive and unchanged until the kernel
    // has run.
    return {scratch.data(), scratch.data() + WINDOW_FRAMES};
}

// Steps 2 to 5 of a read of a position already brought near its buffer.
void address(const float* table, double position, double step, SincKernelCoordinates& coordinates,
             int64_t& start) noexcept {
    const SplitPosition split = split_position(position);
    coordinates = table_coordinates(table, split.fraction, step);
    start = window_start(split.integer);
}

template <std::size_t N, typename Kernel, typename Plan>
void read_many(std::array<SincValue, N>& output, const SincReader& reader,
               const std::array<SincReadRequest, N>& requests, bool looping, Kernel kernel,
               Plan plan) noexcept {
    SincBatch batch;
    for (std::size_t k = 0; k < N; ++k) {
        batch.requests[k] = requests[k];
        const std::size_t n = requests[k].left.size();
        // An empty buffer is left out because the looping remainder by 0 frames would be NaN.
        if (n != 0) {
            batch.requests[k].position = adjust_far_position(requests[k].position, n, looping);
        }
    }
    bool planned = false;
    // Only the eight-lane read has a plan. For four lanes plan is a null pointer constant, and if
    // constexpr keeps the call from being compiled.
    if constexpr (N == 8) {
        planned = plan != nullptr &&
                  plan(reader.tables, batch.requests, batch.coordinates, batch.window_starts);
    }
    // When the plan is null or returns false, the coordinates and starts of every request are
    // computed here, replacing anything the plan may have written.
    if (!planned) {
        for (std::size_t k = 0; k < N; ++k) {
            address(reader.tables, batch.requests[k].position, batch.requests[k].step,
                    batch.coordinates[k], batch.window_starts[k]);
        }
    }
    // Each request has its own scratch because the kernel reads all N windows in one call.
    std::array<Scratch, N> scratch;
    std::array<SincKernelCoordinates, N> coordinates;
    std::array<const float*, N> left_windows;
    std::array<const float*, N> right_windows;
    for (std::size_t k = 0; k < N; ++k) {
        const SincReadRequest& request = batch.requests[k];
        coordinates[k] = batch.coordinates[k];
        const WindowPair windows =
            windows_of(request.left, request.right, batch.window_starts[k], looping, scratch[k]);
        left_windows[k] = windows.left;
        right_windows[k] = windows.right;
    }
    kernel(output, coordinates, left_windows, right_windows);
    // Empty requests still occupy a kernel lane, fed with zero windows, and their output is
    // replaced afterwards. That also removes a NaN caused by a non-finite position.
    for (std::size_t k = 0; k < N; ++k) {
        if (requests[k].left.empty()) {
            output[k] = SincValue{};
        }
    }
}

} // namespace

bool needs_far_adjustment(double position) noexcept {
    // NaN and infinities are left alone here; split_position deals with them.
    return std::isfinite(position) && std::fabs(position) >= TWO_POW_63;
}

double adjust_far_position(double position, std::size_t frame_count, bool looping) noexcept {
    if (!needs_far_adjustment(position)) {
        return position;
    }
    const auto n = static_cast<double>(frame_count);
    if (looping) {
        // Doubles this large are whole numbers and fmod is exact, so no fraction is lost. With
        // 1000 frames, 2^63 gives 808, while -2^63 gives -808 and then 192.
        const double remainder = std::fmod(position, n);
        return remainder < 0.0 ? remainder + n : remainder;
    }
    // Without looping only the side matters, since frames beyond an end repeat the edge frame.
    return position < 0.0 ? -64.0 : n + 64.0;
}

SplitPosition split_position(double position) noexcept {
    const double floor = std::floor(position);
    int64_t integer = 0;
    // Truncation equals floor for positive values, so this shortcut agrees with the floor used for
    // the fraction.
    if (position > 0.0 && position < TWO_POW_53) {
        integer = static_cast<int64_t>(position);
    } else if (std::isnan(floor)) {
        integer = 0;
    } else if (floor >= TWO_POW_63) {
        integer = I64_MAX;
    } else if (floor < -TWO_POW_63) {
        integer = I64_MIN;
    } else {
        integer = static_cast<int64_t>(floor);
    }
    // Flooring keeps the fraction non-negative: -2.25 gives frame -3 and fraction 0.75. NaN gives
    // frame 0, infinities saturate, and in both cases the fraction is NaN.
    return {integer, position - floor};
}

SincKernelCoordinates table_coordinates(const float* table, double fraction, double step) noexcept {
    // Steps up to 1 (and NaN) use the widest band, steps of 2 and more the narrowest.
    const double band = std::fmin(1.0, std::fmax(0.0, std::fmax(step, 1.0) - 1.0));
    const double u = 512.0 * fraction;
    const double v = 32.0 * band;
    std::size_t phase = 0;
    // Capping the phase at 511 covers a fraction that rounds to 1.0, as for a position of -1e-20:
    // u is 512, the phase 511 and the remainder 1. A NaN matches neither branch and keeps phase 0,
    // so the table index stays in range.
    if (u >= 511.0) {
        phase = 511;
    } else if (u > 0.0) {
        phase = static_cast<std::size_t>(u);
    }
    std::size_t row = 0;
    // The row is capped likewise: a step of 1.5 gives v = 16, row 16 and remainder 0, and a step
    // of 2 gives v = 32, row 31 and remainder 1.
    if (v >= 31.0) {
        row = 31;
    } else if (v > 0.0) {
        row = static_cast<std::size_t>(v);
    }
    // The table is laid out row by row, with TAPS floats for each phase inside a row.
    const float* entry = table + row * ROW_FLOATS + phase * TAPS;
    return {entry, u - static_cast<double>(phase), v - static_cast<double>(row)};
}

int64_t window_start(int64_t integer) noexcept {
    // Shifting back by WINDOW_CENTRE_TAP puts the integer frame at that tap; starts that would
    // fall below the smallest int64_t saturate there.
    return integer < I64_MIN + WINDOW_CENTRE_TAP ? I64_MIN : integer - WINDOW_CENTRE_TAP;
}

std::size_t clamp_frame_index(int64_t index, std::size_t frame_count) noexcept {
    if (index < 0) {
        return 0;
    }
    const auto frame = static_cast<std::size_t>(index);
    // The buffer must have at least one frame, as frame_count - 1 would wrap for 0;
    // gather_clamped_window returns early in that case.
    return frame >= frame_count ? frame_count - 1 : frame;
}

void gather_window(std::span<const float> left, std::span<const float> right, int64_t start,
                   bool looping, Scratch& scratch) noexcept {
    const std::size_t n = left.size();
    if (n == 0) {
        scratch.fill(0.0f);
        return;
    }
    if (!looping) {
        gather_clamped_window(left, right, start, scratch);
        return;
    }
    // For 3 frames and start -1, first is 2: frame 2 is copied, then runs of 0, 1, 2 follow until
    // the window is full. Buffers shorter than the window may repeat several times.
    const std::size_t first = wrap_index(start, n);
    std::size_t filled = std::min(WINDOW_FRAMES, n - first);
    copy_run(left, right, first, filled, 0, scratch);
    while (filled < WINDOW_FRAMES) {
        const std::size_t run = std::min(WINDOW_FRAMES - filled, n);
        copy_run(left, right, 0, run, filled, scratch);
        filled += run;
    }
}

void gather_clamped_window(std::span<const float> left, std::span<const float> right, int64_t start,
                           Scratch& scratch) noexcept {
    const std::size_t n = left.size();
    if (n == 0) {
        scratch.fill(0.0f);
        return;
    }
    constexpr auto LAST_TAP = static_cast<int64_t>(WINDOW_FRAMES - 1);
    if (start > I64_MAX - LAST_TAP - 1) {
        // start + k could overflow: clamp every frame index on its own.
        for (std::size_t k = 0; k < WINDOW_FRAMES; ++k) {
            const auto offset = static_cast<int64_t>(k);
            // A saturated index lies past the end of the buffer, so clamping turns it into the
            // last frame.
            const int64_t index = start > I64_MAX - offset ? I64_MAX : start + offset;
            hold_run(left, right, clamp_frame_index(index, n), 1, k, scratch);
        }
        return;
    }
    // Held first frame, the frames inside the buffer, held last frame.
    std::size_t lead = 0;
    // Very negative starts are caught before the negation below, which would overflow for the
    // smallest int64_t.
    if (start <= -static_cast<int64_t>(WINDOW_FRAMES)) {
        lead = WINDOW_FRAMES;
    } else if (start < 0) {
        lead = static_cast<std::size_t>(-start);
    }
    if (lead > 0) {
        hold_run(left, right, 0, lead, 0, scratch);
    }
    std::size_t inside = 0;
    if (lead < WINDOW_FRAMES) {
        // For a negative start the sum is 0, the first buffer frame; otherwise lead is 0 and this
        // is start itself.
        const auto first = static_cast<std::size_t>(start + static_cast<int64_t>(lead));
        if (first < n) {
            inside = std::min(WINDOW_FRAMES - lead, n - first);
            copy_run(left, right, first, inside, lead, scratch);
        }
    }
    // The three runs add up to WINDOW_FRAMES, so every scratch frame is written. With 2 frames and
    // start -1, lead is 1, inside is 2, and the rest holds frame 1. A start past the end leaves
    // inside at 0 and holds the last frame throughout.
    const std::size_t trail = WINDOW_FRAMES - lead - inside;
    if (trail > 0) {
        hold_run(left, right, n - 1, trail, lead + inside, scratch);
    }
}

std::optional<WindowPair> direct_window(const SincBatch& batch, std::size_t k) noexcept {
    base_core::check(k < batch.requests.size(), INDEX_OUT_OF_RANGE);
    const SincReadRequest& request = batch.requests[k];
    // The window starts must be filled in before this call; nullopt means that the window has to
    // be gathered instead.
    if (!lies_inside(batch.window_starts[k], request.left.size())) {
        return std::nullopt;
    }
    return in_place(request.left, request.right, batch.window_starts[k]);
}

SincValue read_at(const SincReader& reader, std::span<const float> left,
                  std::span<const float> right, double position, double step,
                  bool looping) noexcept {
    // Returning early keeps an empty buffer away from the remainder by 0 frames and from the
    // kernel.
    if (left.empty()) {
        return {};
    }
    SincKernelCoordinates coordinates;
    int64_t start = 0;
    address(reader.tables, adjust_far_position(position, left.size(), looping), step, coordinates,
            start);
    Scratch scratch;
    const WindowPair windows = windows_of(left, right, start, looping, scratch);
    return reader.kernel_1(coordinates, windows.left, windows.right);
}

void read_four(std::array<SincValue, 4>& output, const SincReader& reader,
               const std::array<SincReadRequest, 4>& requests, bool looping) noexcept {
    read_many<4>(output, reader, requests, looping, reader.kernel_4, nullptr);
}

void read_batch(std::array<SincValue, 8>& output, const SincReader& reader,
                const std::array<SincReadRequest, 8>& requests, bool looping) noexcept {
    // plan_8 may be null, in which case read_many addresses each request itself.
    read_many<8>(output, reader, requests, looping, reader.kernel_8, reader.plan_8);
}

} // namespace dsp_core::sample_sinc
