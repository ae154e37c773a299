#pragma once

#include "omr_core/engine/lumerra/symbols.hpp"

#include <span>

namespace omr_core::lumerra::read {

// One staff's cut into one measure: two runs of the staff's detection list (views, no copies).
struct MeasureWindow {
    // The signs around the left barline that are neither notes nor rests: back over the
    // previous measure's trailing signs (at most 4.5 staff spaces) and on to the first note
    // or rest of this measure.
    std::span<const Detection* const> attribute_zone;
    // Every symbol whose x-centre lies in [left, right).
    std::span<const Detection* const> symbols;
};

// The measure between the barlines at x `left` and `right` on one staff. With `left` >
// `right` the symbol run is empty.
MeasureWindow measure_window(const StaffSymbols& staff_symbols, float left, float right);

} // namespace omr_core::lumerra::read
