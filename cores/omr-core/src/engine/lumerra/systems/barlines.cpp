#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "omr_core/engine/lumerra/order/orders.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>

namespace omr_core::lumerra::systems {
namespace {

// Double barlines and the paler barlines of photographs come out of the detector between
// 0.2 and 0.4, where little else of a barline's height does.
constexpr float BARLINE_SCORE = 0.2f;
constexpr float MIN_BARLINE_HEIGHT = 2.3f; // spacings
constexpr float OPENING_REACH = 0.85f;     // spacings past the left edge
constexpr float RIGHT_MARGIN = 0.7f;       // spacings past the right edge
// How far a stem stands inside and outside its head's side, in spacings.
constexpr float STEM_INSIDE = 0.35f;
constexpr float STEM_OUTSIDE = 0.15f;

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

// Whether the barline-like `detection` is a stem: chords' stems close together read as a
// barline. A stem going up stands on its head's right side, the head at its foot; a stem going
// down hangs from its head's left side, the head at its top. A note placed hard against a
// barline touches it with the other side, or away from the barline's ends. Only a plain or
// double barline can be stems; a thick one cannot.
bool is_a_stem(const Detection& detection, std::span<const StaffSymbols> staves, float spacing) {
    if (detection.class_name != "barLine_single" && detection.class_name != "barLine_double") {
        return false;
    }
    const float x = centre_x(detection);
    const float inside = STEM_INSIDE * spacing;
    const float outside = STEM_OUTSIDE * spacing;
    return std::ranges::any_of(staves, [&](const StaffSymbols& staff) {
        return std::ranges::any_of(staff.detections, [&](const Detection* d) {
            if (!d->class_name.starts_with("note_")) {
                return false;
            }
            const float y = (d->y1 + d->y2) * 0.5f;
            const bool up = x >= d->x2 - inside && x <= d->x2 + outside &&
                            std::abs(y - detection.y2) <= spacing;
            const bool down = x >= d->x1 - outside && x <= d->x1 + inside &&
                              std::abs(y - detection.y1) <= spacing;
            return up || down;
        });
    });
}

// Whether a staff of the system other than `own` shows a barline, however faint, within a
// spacing of x: a barline crosses every staff of its system.
bool crosses_the_other_staves(float x, const StaffSymbols& own,
                              std::span<const StaffSymbols> staves, float spacing) {
    return std::ranges::all_of(staves, [&](const StaffSymbols& staff) {
        return &staff == &own || std::ranges::any_of(staff.detections, [&](const Detection* d) {
            return d->class_name.starts_with("barLine_") && std::abs(centre_x(*d) - x) <= spacing;
        });
    });
}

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
            std::optional<BarlineMark> mark = barline_mark(*d, left, right, s);
            const bool doubtful = d->score < SURE_BARLINE_SCORE;
            if (!mark || (doubtful && (is_a_stem(*d, staves, s) ||
                                       !crosses_the_other_staves(mark->x, staff, staves, s)))) {
                continue;
            }
            // A start repeat's dots widen it: it opens the system when its left side does.
            if (mark->repeat_start && d->x1 <= left + OPENING_REACH * s) {
                mark->x = std::min(mark->x, d->x1);
            }
            found.push_back(*mark);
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
