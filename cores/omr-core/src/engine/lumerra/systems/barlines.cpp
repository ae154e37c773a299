#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "omr_core/engine/lumerra/order/orders.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace omr_core::lumerra::systems {
namespace {

// Double barlines and the paler barlines of photographs come out of the detector between
// 0.2 and 0.4, where little else of a barline's height does.
constexpr float BARLINE_SCORE = 0.2f;
constexpr float MIN_BARLINE_HEIGHT = 2.3f; // spacings
constexpr float OPENING_REACH = 0.85f;     // spacings past the left edge
constexpr float RIGHT_MARGIN = 0.7f;       // spacings past the right edge

struct Kind {
    std::string_view name;
    uint8_t style;
    bool repeat_start;
    bool repeat_end;
};

constexpr std::array<Kind, 6> KINDS{{
    {"barLine_double", BARLINE_DOUBLE, false, false},
    {"barLine_final", BARLINE_FINAL, false, false},
    {"barLine_dashed", BARLINE_DASHED, false, false},
    {"barLine_dotted", BARLINE_DOTTED, false, false},
    {"barLine_repeat_end", BARLINE_FINAL, false, true},
    {"barLine_repeat_start", BARLINE_PLAIN, true, false},
}};

} // namespace

std::optional<BarlineMark> barline_mark(const Detection& detection, float left, float right,
                                        float spacing) {
    if (!detection.class_name.starts_with("barLine_") || !(detection.score >= BARLINE_SCORE)) {
        return std::nullopt;
    }
    const float x = centre_x(detection);
    if (!(x >= left - spacing && x <= right + spacing) ||
        !(detection.y2 - detection.y1 >= MIN_BARLINE_HEIGHT * spacing)) {
        return std::nullopt;
    }
    BarlineMark mark{x, detection.score, BARLINE_PLAIN, false, false};
    const auto* kind = std::ranges::find(KINDS, detection.class_name, &Kind::name);
    if (kind != KINDS.end()) {
        mark.style = kind->style;
        mark.repeat_start = kind->repeat_start;
        mark.repeat_end = kind->repeat_end;
    }
    return mark;
}

std::vector<BarlineMark> system_barlines(std::span<const StaffSymbols> staves) {
    if (staves.empty()) {
        return {};
    }
    const Staff& first = staves.front().staff;
    const float left = first.left;
    const float right = first.right;
    const float s = first.spacing;

    std::vector<BarlineMark> found;
    for (const StaffSymbols& staff : staves) {
        for (const Detection* d : staff.detections) {
            if (const std::optional<BarlineMark> mark = barline_mark(*d, left, right, s)) {
                found.push_back(*mark);
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const BarlineMark& a, const BarlineMark& b) {
        return order::total_less(a.x, b.x);
    });

    std::vector<BarlineMark> marks{BarlineMark{left - s, 0.0f, BARLINE_PLAIN, false, false}};
    for (const BarlineMark& mark : found) {
        BarlineMark& last = marks.back();
        if (mark.x <= left + OPENING_REACH * s) {
            last.repeat_start = last.repeat_start || mark.repeat_start;
        } else if (mark.x - last.x < s) {
            const bool repeat_start = last.repeat_start || mark.repeat_start;
            const bool repeat_end = last.repeat_end || mark.repeat_end;
            if (mark.score > last.score || (mark.repeat_end && !last.repeat_end)) {
                last = mark;
            }
            last.repeat_start = repeat_start;
            last.repeat_end = repeat_end;
        } else {
            marks.push_back(mark);
        }
    }
    BarlineMark& last = marks.back();
    if (last.x >= right - s) {
        last.x = std::max(last.x, right) + RIGHT_MARGIN * s;
    } else {
        marks.push_back(BarlineMark{right + RIGHT_MARGIN * s, 0.0f, BARLINE_PLAIN, false, false});
    }
    return marks;
}

} // namespace omr_core::lumerra::systems
