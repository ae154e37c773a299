/*
 * Turns detected measure boxes into staves and reconciles them with staves found by another route.
 * Boxes are filtered, sorted and split into rows, and a row becomes a staff only if its boxes
 * spread sideways and enough notes or rests lie on it. Merging then keeps each staff of the first
 * list with its own middle line and spacing, at most lengthening it. A measure staff that matches
 * none of these is added only when it has an opening clef and a brace ties it to a staff already
 * in the result. No state survives between calls; the same detections serve as evidence at each
 * step.
 */
#include "omr_core/engine/lumerra/staff/measure_staves.hpp"

#include "omr_core/engine/lumerra/order/orders.hpp"
#include "omr_core/engine/lumerra/tokens/class_names.hpp"

#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace omr_core::lumerra::staff {
namespace {

constexpr float MEASURE_SCORE = 0.3f;
constexpr float MIN_MEASURE_HEIGHT = 10.0f;
constexpr float MAX_MEASURE_HEIGHT_SHARE = 0.4f;
// Least width as a share of height: a box 40 high must be at least 30 wide.
constexpr float MIN_MEASURE_ASPECT = 0.75f;
constexpr float SYMBOL_SCORE = 0.4f;
constexpr size_t ROW_EVIDENCE = 3;
constexpr float CLEF_SCORE = 0.75f;
constexpr float BRACE_SCORE = 0.65f;

float height(const Detection& d) {
    return d.y2 - d.y1;
}

// A class name longer than four characters that begins with one of `prefixes`.
bool named_in(std::string_view name, std::initializer_list<std::string_view> prefixes) {
    return name.size() > 4 && std::ranges::any_of(prefixes, [&](std::string_view prefix) {
               return name.starts_with(prefix);
           });
}

bool is_note_or_rest(const Detection& d) {
    return named_in(d.class_name, {"note_", "rest_"}) && d.score >= SYMBOL_SCORE;
}

bool is_staff_symbol(const Detection& d) {
    return named_in(d.class_name, {"note_", "rest_", "clef_"}) && d.score >= SYMBOL_SCORE;
}

// The element at index n / 2 of the values sorted ascending.
float middle_value(std::vector<float> values) {
    std::stable_sort(values.begin(), values.end(), order::total_less);
    // An even count yields the upper of the two middle values, so 40 and 44 give 44. The list must
    // not be empty, since index 0 would then be out of range.
    return values[values.size() / 2];
}

// Whether measure staff `m` lies on staff `s`: close middle lines, similar spacings and at
// least two spacings of shared length.
bool matches(const Staff& s, const Staff& m) {
    // The test is not symmetric, because `s` sets the scale. With spacings 10 for `s` and 14 for
    // `m` the ratio 1.4 passes; swapped, it is about 0.71 and fails.
    const float spacing = s.spacing;
    return std::abs(s.centre_y - m.centre_y) <= 0.8f * spacing && m.spacing / spacing >= 0.72f &&
           m.spacing / spacing <= 1.4f &&
           std::min(s.right, m.right) - std::max(s.left, m.left) >= 2.0f * spacing;
}

// Whether a symbol lies within [from, to] across, within four spacings of the middle line.
bool symbol_between(std::span<const Detection> detections, const Staff& p, float from, float to) {
    return std::ranges::any_of(detections, [&](const Detection& d) {
        const float x = centre_x(d);
        return is_staff_symbol(d) && x >= from && x <= to &&
               std::abs(centre_y(d) - p.centre_y) <= 4.0f * p.spacing;
    });
}

// The ink staff widened to the measure staff's edges where symbols lie beyond its own.
Staff widened(Staff p, std::span<const Staff> measure, std::span<const Detection> detections) {
    const Staff* chosen = nullptr;
    for (const Staff& m : measure) {
        // Of several matches the one with the nearest middle line wins, and the earlier one on a
        // tie.
        if (matches(p, m) && (chosen == nullptr || std::abs(p.centre_y - m.centre_y) <
                                                       std::abs(p.centre_y - chosen->centre_y))) {
            chosen = &m;
        }
    }
    if (chosen == nullptr || detections.empty()) {
        return p;
    }
    const float s = p.spacing;
    const Staff& m = *chosen;
    // With spacing 10, a left edge at 200 and a measure edge at 150, a symbol must be centred
    // between 150 and 195. Stopping half a spacing short keeps a symbol sitting on the present
    // edge from justifying the move.
    if (m.left < p.left - s && symbol_between(detections, p, m.left, p.left - 0.5f * s)) {
        p.left = m.left;
    }
    if (m.right > p.right + s && symbol_between(detections, p, p.right + 0.5f * s, m.right)) {
        p.right = m.right;
    }
    return p;
}

bool has_opening_clef(const Staff& m, std::span<const Detection> detections) {
    return std::ranges::any_of(detections, [&](const Detection& d) {
        const float x = centre_x(d);
        return tokens::clef_of_class(d.class_name).has_value() && d.score >= CLEF_SCORE &&
               std::abs(centre_y(d) - m.centre_y) <= 1.6f * m.spacing &&
               x >= m.left - 3.0f * m.spacing && x <= m.left + 5.0f * m.spacing;
    });
}

// Whether a brace at the left edges spans the middle lines of `m` and `s`.
bool braced(const Staff& m, const Staff& s, std::span<const Detection> detections) {
    // The larger spacing sets the reach, and both left edges must lie within it of the brace's
    // centre.
    const float reach = 3.0f * std::max(m.spacing, s.spacing);
    return std::ranges::any_of(detections, [&](const Detection& d) {
        const float x = centre_x(d);
        return d.class_name == "grpSym_brace" && d.score >= BRACE_SCORE &&
               d.y1 <= std::min(m.centre_y, s.centre_y) &&
               d.y2 >= std::max(m.centre_y, s.centre_y) && std::abs(x - m.left) <= reach &&
               std::abs(x - s.left) <= reach;
    });
}

} // namespace

std::vector<Staff> staves_from_measures(const page_core::PageImage& page,
                                        std::span<const Detection> detections) {
    const float max_height = MAX_MEASURE_HEIGHT_SHARE * static_cast<float>(page.height);
    std::vector<const Detection*> boxes;
    for (const Detection& d : detections) {
        const float h = height(d);
        if (d.class_name == "measure" && d.score >= MEASURE_SCORE && h >= MIN_MEASURE_HEIGHT &&
            h <= max_height && d.x2 - d.x1 >= MIN_MEASURE_ASPECT * h) {
            boxes.push_back(&d);
        }
    }
    // Rows are cut from consecutive boxes, so the boxes of one row have to stand together before
    // the loop starts.
    order::sort_symbols_by_row(boxes);

    std::vector<Staff> staves;
    size_t row_start = 0;
    const auto close_row = [&](size_t row_end) {
        if (const std::optional<Staff> staff = staff_from_measure_row(
                std::span(boxes).subspan(row_start, row_end - row_start), page, detections)) {
            staves.push_back(*staff);
        }
        // The start moves on even when the row gave no staff, so rejected boxes never leak into
        // the next row.
        row_start = row_end;
    };
    for (size_t i = 1; i < boxes.size(); ++i) {
        const Detection& first = *boxes[row_start];
        const float h1 = height(first);
        const float h = height(*boxes[i]);
        const float ratio = h / h1;
        // Each box is compared with the row's first box, not its predecessor, so small vertical
        // steps cannot add up and chain two rows together. For heights 40 and 50 the centres must
        // be less than 20 apart.
        const bool joins =
            std::abs(centre_y(*boxes[i]) - centre_y(first)) < 0.5f * std::min(h, h1) &&
            ratio >= 0.6f && ratio <= 1.6f;
        if (!joins) {
            close_row(i);
        }
    }
    // A row is otherwise closed only by a box that doesn't join it, so the last one is closed
    // here.
    if (!boxes.empty()) {
        close_row(boxes.size());
    }
    return staves;
}

std::optional<Staff> staff_from_measure_row(std::span<const Detection* const> row,
                                            const page_core::PageImage& page,
                                            std::span<const Detection> detections) {
    if (row.size() < 2) {
        return std::nullopt;
    }
    std::vector<const Detection*> boxes(row.begin(), row.end());
    order::sort_symbols_by_column(boxes);
    const Detection& first = *boxes.front();
    const Detection& last = *boxes.back();
    // Boxes piled on one measure are no row: for 100 to 300 and 110 to 310, the first ends beyond
    // the last's centre at 210.
    if (first.x2 >= centre_x(last)) {
        return std::nullopt;
    }
    std::vector<float> centres;
    std::vector<float> heights;
    for (const Detection* box : boxes) {
        centres.push_back(centre_y(*box));
        heights.push_back(height(*box));
    }
    Staff staff;
    staff.centre_y = middle_value(std::move(centres));
    // Five lines enclose four gaps, so a box 40 high gives a spacing of 10.
    staff.spacing = middle_value(std::move(heights)) * 0.25f;
    staff.left = std::max(first.x1, 0.0f);
    staff.right = std::min(last.x2, static_cast<float>(page.width));
    if (10.0f * staff.spacing > staff.right - staff.left) {
        return std::nullopt;
    }
    size_t evidence = 0;
    for (const Detection& d : detections) {
        const float x = centre_x(d);
        // The outer lines lie two spacings from the middle one, so this admits symbols centred up
        // to one and a half spacings beyond them.
        if (is_note_or_rest(d) && x >= staff.left && x <= staff.right &&
            std::abs(centre_y(d) - staff.centre_y) <= 3.5f * staff.spacing) {
            ++evidence;
        }
    }
    if (evidence < ROW_EVIDENCE) {
        return std::nullopt;
    }
    return staff;
}

std::vector<Staff> merge_staves(std::span<const Staff> projection, std::span<const Staff> measure,
                                std::span<const Detection> detections) {
    std::vector<Staff> result;
    result.reserve(projection.size() + measure.size());
    for (const Staff& p : projection) {
        result.push_back(widened(p, measure, detections));
    }
    if (!detections.empty()) {
        for (const Staff& m : measure) {
            // `result` grows during the loop: a measure staff just added hides later ones that
            // match it, and can serve as the brace partner of a later one.
            const bool known =
                std::ranges::any_of(result, [&](const Staff& s) { return matches(s, m); });
            if (known || !has_opening_clef(m, detections)) {
                continue;
            }
            if (std::ranges::any_of(result,
                                    [&](const Staff& s) { return braced(m, s, detections); })) {
                result.push_back(m);
            }
        }
    }
    // Added staves were appended after the others, so the list is put in order again.
    order::sort_staves(result);
    return result;
}

} // namespace omr_core::lumerra::staff
