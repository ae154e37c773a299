/*
 * Supplies a sinc reader whose kernels do no filtering: they record where each read was aimed and
 * return the centre sample unchanged. All readers share one table and one set of counts, so counts
 * must be reset between measurements.
 */
#include "synth_core/testing/counting_sinc_reader.hpp"

namespace synth_core::testing {

namespace {

using dsp_core::sample_sinc::SincKernelCoordinates;
using dsp_core::sample_sinc::SincValue;
using dsp_core::sample_sinc::TAPS;

constexpr std::size_t ROW_FLOATS = dsp_core::sample_sinc::ROW_BYTES / sizeof(float);
// The left and right pointers must each have at least 32 readable floats.
constexpr std::size_t CENTRE = 31;

// Only addressed, never read; untouched pages cost nothing.
alignas(64) float table[dsp_core::sample_sinc::TABLE_FLOATS];
SincReadCounts counts;

SincValue read_one(std::size_t slot, const SincKernelCoordinates& coordinates, const float* left,
                   const float* right) {
    // Turns the entry pointer back into table indices, so it must point into this table. An offset
    // of 2 * ROW_FLOATS + 3 * TAPS is recorded as 2 and 3.
    const auto offset = static_cast<std::size_t>(coordinates.entry - table);
    counts.last[slot] = CountedRead{offset / ROW_FLOATS,
                                    (offset % ROW_FLOATS) / TAPS,
                                    coordinates.phase_fraction,
                                    coordinates.row_fraction,
                                    left[CENTRE],
                                    right[CENTRE]};
    return {static_cast<double>(left[CENTRE]), static_cast<double>(right[CENTRE])};
}

SincValue kernel_1(const SincKernelCoordinates& coordinates, const float* left,
                   const float* right) {
    ++counts.one;
    return read_one(0, coordinates, left, right);
}

template <std::size_t N>
void kernel_n(std::array<SincValue, N>& output,
              const std::array<SincKernelCoordinates, N>& coordinates,
              const std::array<const float*, N>& left, const std::array<const float*, N>& right) {
    // Counts one call, not N reads. Only 4 and 8 are instantiated, so the other branch means 8.
    ++(N == 4 ? counts.four : counts.eight);
    for (std::size_t k = 0; k < N; ++k) {
        // Fills slots 0 to N - 1; higher slots keep the reads of an earlier, wider call.
        output[k] = read_one(k, coordinates[k], left[k], right[k]);
    }
}

} // namespace

double CountedRead::bandwidth() const {
    // Row 16 with fraction 0.5 gives 1 + 16.5 / 32 = 1.515625.
    return 1.0 + (static_cast<double>(row) + row_fraction) / 32.0;
}

dsp_core::sample_sinc::SincReader counting_sinc_reader() {
    dsp_core::sample_sinc::SincReader reader;
    reader.tables = table;
    reader.kernel_1 = kernel_1;
    reader.kernel_4 = kernel_n<4>;
    reader.kernel_8 = kernel_n<8>;
    return reader;
}

// The reference shows later reads and resets too; copy it to keep a snapshot.
const SincReadCounts& sinc_read_counts() {
    return counts;
}

void reset_sinc_read_counts() {
    counts = SincReadCounts{};
}

} // namespace synth_core::testing
