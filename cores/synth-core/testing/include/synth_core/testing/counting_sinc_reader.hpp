#pragma once

#include "dsp_core/sample_sinc/sample_sinc.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

// A windowed-sinc reader for tests of the sample readers: every read returns its windows'
// tap 31, the frame at the position's integer part, exactly, and the reader counts its
// kernel calls and keeps what the last call saw. Its table is a zero block it never reads.
// State is process-wide: single-threaded tests only.
namespace synth_core::testing {

// What a kernel saw of one read.
struct CountedRead {
    std::size_t row = 0;
    std::size_t phase = 0;
    double phase_fraction = 0.0;
    double row_fraction = 0.0;
    float left = 0.0f; // window tap 31
    float right = 0.0f;

    // The read's bandwidth as the table coordinates carry it: 1 + (row + row fraction) / 32
    // (so 1 for every bandwidth up to 1).
    double bandwidth() const;
};

struct SincReadCounts {
    uint64_t one = 0;                  // kernel_1 calls
    uint64_t four = 0;                 // kernel_4 calls
    uint64_t eight = 0;                // kernel_8 calls
    std::array<CountedRead, 8> last{}; // the reads of the last call, in request order

    uint64_t calls() const { return one + four + eight; }
};

dsp_core::sample_sinc::SincReader counting_sinc_reader();
const SincReadCounts& sinc_read_counts();
void reset_sinc_read_counts();

} // namespace synth_core::testing
