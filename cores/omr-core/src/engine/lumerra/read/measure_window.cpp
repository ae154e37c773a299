/*
 * Cuts one staff's detections at two barlines into overlapping views of the same list: the bar's
 * own symbols, and the signs around its left barline as far as the nearest note or rest on either
 * side.
 */
#include "omr_core/engine/lumerra/read/measure_window.hpp"

#include "omr_core/engine/lumerra/tokens/class_names.hpp"

#include <algorithm>
#include <cmath>

namespace omr_core::lumerra::read {
namespace {

bool is_note_or_rest(const Detection& detection) {
    return tokens::value_of_class(detection.class_name, 0).kind != tokens::ValueKind::None;
}

} // namespace

MeasureWindow measure_window(const StaffSymbols& staff_symbols, float left, float right) {
    const std::span<const Detection* const> all(staff_symbols.detections);
    // The number of leading entries centred left of v; a NaN v gives 0.
    const auto count_before = [&](float v) -> size_t {
        if (std::isnan(v)) {
            return 0;
        }
        // The binary search needs the detections ordered by centre_x.
        const auto it = std::partition_point(all.begin(), all.end(),
                                             [v](const Detection* d) { return centre_x(*d) < v; });
        return static_cast<size_t>(it - all.begin());
    };
    const size_t a = count_before(left);
    // A reversed pair of barlines gives no symbols rather than a reversed range.
    const size_t b = std::max(a, count_before(right));
    // With left 100 and spacing 10, signs centred from 55 on may join the zone; the min keeps
    // reach within a, so the subspan length below cannot underflow.
    const size_t reach = std::min(a, count_before(left - 4.5f * staff_symbols.staff.spacing));

    size_t zone_start = reach;
    for (size_t k = a; k > reach; --k) {
        if (is_note_or_rest(*all[k - 1])) {
            zone_start = k;
            break;
        }
    }
    // A bar without notes or rests gives its whole width to the zone.
    size_t zone_end = b;
    for (size_t k = a; k < b; ++k) {
        if (is_note_or_rest(*all[k])) {
            zone_end = k;
            break;
        }
    }
    return MeasureWindow{all.subspan(zone_start, zone_end - zone_start), all.subspan(a, b - a)};
}

} // namespace omr_core::lumerra::read
