#pragma once

#include "dsp_core/sample_sinc/sample_sinc.hpp"

#include <cstddef>

// The process table's storage, shared by the table build and the kernels (private to them).
namespace synth_core::sample::detail {

inline constexpr std::size_t SINC_ROW_FLOATS = dsp_core::sample_sinc::ROW_BYTES / sizeof(float);

// Zero until the first prepared sample builds it; untouched pages cost no memory.
extern float sinc_table_storage[dsp_core::sample_sinc::TABLE_FLOATS];

// The entry of the next narrower row at the same phase: the entry itself in the last row,
// whose blend with itself would give the same bits.
inline const float* next_row_entry(const float* entry) noexcept {
    const auto offset = static_cast<std::size_t>(entry - sinc_table_storage);
    return offset / SINC_ROW_FLOATS + 1 < dsp_core::sample_sinc::TABLE_ROWS
               ? entry + SINC_ROW_FLOATS
               : entry;
}

} // namespace synth_core::sample::detail
