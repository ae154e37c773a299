#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "base_core/arith.hpp"
#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

namespace omr_core::lumerra::systems {
namespace {

// A pixel is ink at this grey or darker, or where it is this much darker than the paper half
// a spacing to either side (a pale or blurred line on a photograph).
constexpr int INK = 144;
constexpr int LINE_CONTRAST = 40;
// A barline is ink from the top line to the bottom line in this share of the rows...
constexpr int64_t BARLINE_ROWS_PERCENT = 90;
// ...and paper above and below the staff, between these distances from the outer lines (in
// spacings), in all but this share of the rows: a stem runs on past the staff at one end.
constexpr float CLEAR_FROM = 0.3f;
constexpr float CLEAR_TO = 0.8f;
constexpr int64_t CLEAR_INK_PERCENT = 25;
// Beside a barline, this far from its ink (in spacings), lies paper in all but this share of
// the rows between the staff lines: a stem has its head at its side, a digit its strokes.
constexpr float SIDE_GAP = 0.3f;
constexpr int64_t CROWDED_ROWS_PERCENT = 15;
// How far from a staff line's middle its ink may reach, in spacings (at least 1.5 pixels).
constexpr float LINE_REACH = 0.12f;
// The widest run of such columns that is one line (a thick final line included).
constexpr float WIDEST_LINE = 0.6f; // spacings
// How far a detected symbol's box reaches around its ink, in spacings: a stem stands at its
// head's side.
constexpr float SYMBOL_REACH = 0.3f;
// Lines with at most this much paper between them (in spacings) are one barline.
constexpr float PAIR_GAP = 0.7f;
// A line at least this wide (in spacings) beside a thin one is an end's or a repeat's heavy
// line: no stem is drawn so wide.
constexpr float HEAVY_LINE = 0.3f;
// A line this close to a barline already found, or to the staff's ends, is that barline.
constexpr float SAME_BARLINE = 1.2f; // spacings
// Where a drawn line may stand: from past the clef at the staff's opening to short of its end.
constexpr float FIRST_COLUMN = 2.0f; // spacings from the left end
constexpr float LAST_COLUMN = 2.0f;  // spacings from the right end
// A line with ink just above the system and just below it, in this share of those rows, is a
// stem running through the staff from a head beyond one side to a beam beyond the other.
constexpr int64_t THROUGH_INK_PERCENT = 75;
// What a barline read from the pixels alone scores: under a sure barline's, so a line that
// leaves both its bars unfilled is dropped again when the measures are read.
constexpr float DRAWN_SCORE = 0.3f;

// Symbols whose box may cover a barline: they cross or overhang it.
bool may_cover_a_barline(std::string_view name) {
    return name.starts_with("barLine_") || name == "beam" || name == "curve" ||
           name == "tupletNum" || name == "tuplet_3" || name == "ending_volta" || name == "measure";
}

class Columns {
public:
    Columns(const page_core::PageImage& page, float spacing)
        : page_(page), side_(std::max<int64_t>(base_core::round_to_i64(0.5f * spacing), 2)) {}

    // Whether the pixel at (x, y) is ink; columns beyond the page are paper.
    bool ink(int64_t x, int64_t y) const {
        const int p = at(x, y);
        return p <= INK || p + LINE_CONTRAST <= std::min(at(x - side_, y), at(x + side_, y));
    }

    // How many of rows [y0, y1] are ink at column x.
    int64_t ink_rows(int64_t x, int64_t y0, int64_t y1) const {
        int64_t count = 0;
        for (int64_t y = y0; y <= y1; ++y) {
            count += ink(x, y) ? 1 : 0;
        }
        return count;
    }

private:
    int at(int64_t x, int64_t y) const {
        if (x < 0 || x >= int64_t{page_.width} || y < 0 || y >= int64_t{page_.height}) {
            return 255;
        }
        return page_.pixels[static_cast<size_t>(y) * page_.width + static_cast<size_t>(x)];
    }

    const page_core::PageImage& page_;
    int64_t side_;
};

} // namespace

void drop_stems_through_the_system(const page_core::PageImage& page,
                                   std::span<const StaffSymbols> staves,
                                   std::vector<BarlineMark>& marks) {
    if (staves.empty() || marks.size() < 3 ||
        page.pixels.size() < uint64_t{page.width} * page.height) {
        return;
    }
    const Staff& first = staves.front().staff;
    const Staff& last = staves.back().staff;
    const float s = first.spacing;
    if (!(s >= 4.0f)) {
        return;
    }
    const Columns columns(page, s);
    const float top_line = first.centre_y - 2.0f * s;
    const float bottom_line = last.centre_y + 2.0f * last.spacing;
    const int64_t top = base_core::round_to_i64(top_line);
    const int64_t bottom = base_core::round_to_i64(bottom_line);
    const int64_t reach_from = base_core::round_to_i64(CLEAR_FROM * s);
    const int64_t reach_to = base_core::round_to_i64(CLEAR_TO * s);
    const int64_t rows = reach_to - reach_from + 1;
    // Ink in one column on both sides of the system, in this share of the rows looked at.
    const auto inked = [&](int64_t x) {
        return columns.ink_rows(x, top - reach_to, top - reach_from) * 100 >=
                   THROUGH_INK_PERCENT * rows &&
               columns.ink_rows(x, bottom + reach_from, bottom + reach_to) * 100 >=
                   THROUGH_INK_PERCENT * rows;
    };
    // A note head beyond the system's outer lines with a side at x: the stem's foot.
    const auto head_at_the_foot = [&](float x) {
        const float reach = SYMBOL_REACH * s;
        return std::ranges::any_of(staves, [&](const StaffSymbols& staff) {
            return std::ranges::any_of(staff.detections, [&](const Detection* d) {
                const float y = 0.5f * (d->y1 + d->y2);
                const bool beyond = y < top_line || y > bottom_line;
                const bool at_a_side = std::abs(x - d->x1) <= reach || std::abs(x - d->x2) <= reach;
                return d->class_name.starts_with("note_") && beyond && at_a_side;
            });
        });
    };
    const auto through = [&](const BarlineMark& mark) {
        if (mark.score <= 0.0f || mark.style != BARLINE_PLAIN || mark.repeat_start ||
            mark.repeat_end || !head_at_the_foot(mark.x)) {
            return false;
        }
        const int64_t x = base_core::round_to_i64(mark.x);
        return inked(x - 1) || inked(x) || inked(x + 1);
    };
    // The system's edges, its first and last marks, stay.
    const auto kept_end = std::remove_if(marks.begin() + 1, marks.end() - 1, through);
    marks.erase(kept_end, marks.end() - 1);
}

void add_drawn_barlines(const page_core::PageImage& page, const StaffSymbols& staff,
                        std::vector<BarlineMark>& marks) {
    const Staff& st = staff.staff;
    const float s = st.spacing;
    if (marks.empty() || !(s >= 4.0f) || page.pixels.size() < uint64_t{page.width} * page.height) {
        return;
    }
    const Columns columns(page, s);
    const int64_t top = base_core::round_to_i64(st.centre_y - 2.0f * s);
    const int64_t bottom = base_core::round_to_i64(st.centre_y + 2.0f * s);
    const int64_t reach_from = base_core::round_to_i64(CLEAR_FROM * s);
    const int64_t reach_to = base_core::round_to_i64(CLEAR_TO * s);
    const int64_t clear_rows = reach_to - reach_from + 1;
    const auto is_line_column = [&](int64_t x) {
        if (columns.ink_rows(x, top, bottom) * 100 < BARLINE_ROWS_PERCENT * (bottom - top + 1)) {
            return false;
        }
        const int64_t above = columns.ink_rows(x, top - reach_to, top - reach_from);
        const int64_t below = columns.ink_rows(x, bottom + reach_from, bottom + reach_to);
        return above * 100 <= CLEAR_INK_PERCENT * clear_rows &&
               below * 100 <= CLEAR_INK_PERCENT * clear_rows;
    };
    // Rows between the lines, where paper beside a barline shows.
    std::vector<int64_t> open_rows;
    const float line_reach = std::max(1.5f, LINE_REACH * s);
    for (int64_t y = top; y <= bottom; ++y) {
        const float from_line = std::abs(std::remainder(static_cast<float>(y) - st.centre_y, s));
        if (from_line > line_reach) {
            open_rows.push_back(y);
        }
    }
    const int64_t side_gap = std::max<int64_t>(base_core::round_to_i64(SIDE_GAP * s), 2);
    // Whether ink stands at one of the columns in too many of the open rows.
    const auto crowded = [&](std::initializer_list<int64_t> at) {
        const auto count = std::ranges::count_if(open_rows, [&](int64_t y) {
            return std::ranges::any_of(at, [&](int64_t x) { return columns.ink(x, y); });
        });
        return count * 100 > CROWDED_ROWS_PERCENT * static_cast<int64_t>(open_rows.size());
    };
    const auto covered = [&](float x) {
        const float reach = SYMBOL_REACH * s;
        return std::ranges::any_of(staff.detections, [&](const Detection* d) {
            return !may_cover_a_barline(d->class_name) && x >= d->x1 - reach && x <= d->x2 + reach;
        });
    };
    const auto near_a_mark = [&](float x) {
        return std::ranges::any_of(
            marks, [&](const BarlineMark& m) { return std::abs(m.x - x) < SAME_BARLINE * s; });
    };

    const int64_t first = base_core::round_to_i64(st.left + FIRST_COLUMN * s);
    const int64_t last = base_core::round_to_i64(st.right - LAST_COLUMN * s);
    const int64_t widest = base_core::round_to_i64(WIDEST_LINE * s);
    // The runs of line columns no wider than a line, as (first, last) columns.
    std::vector<std::pair<int64_t, int64_t>> lines;
    for (int64_t x = std::max<int64_t>(first, 0); x <= last;) {
        if (!is_line_column(x)) {
            ++x;
            continue;
        }
        const int64_t start = x;
        while (x <= last && is_line_column(x)) {
            ++x;
        }
        if (x - start <= widest) {
            lines.emplace_back(start, x - 1);
        }
    }
    // Lines close together are one barline: a double or a final barline, or a repeat's.
    const int64_t pair_gap = base_core::round_to_i64(PAIR_GAP * s);
    const int64_t heavy = base_core::round_to_i64(HEAVY_LINE * s);
    const auto width = [](const std::pair<int64_t, int64_t>& line) {
        return line.second - line.first + 1;
    };
    // A barline whose sides are clear of ink and of symbols. A heavy line beside a thin one
    // (an end's or a repeat's barline) needs this only on the heavy line's side: the note
    // before it (or after it) may stand hard against the thin line, where a stem beside a
    // single line would crowd both sides.
    const auto clear = [&](std::span<const std::pair<int64_t, int64_t>> group) {
        const int64_t start = group.front().first;
        const int64_t end = group.back().second;
        if (group.size() == 2) {
            for (const bool right : {true, false}) {
                const auto& thick = right ? group[1] : group[0];
                const auto& thin = right ? group[0] : group[1];
                if (width(thick) >= heavy && width(thick) >= 2 * width(thin)) {
                    const int64_t outside = right ? end + side_gap : start - side_gap;
                    return !crowded({outside}) &&
                           !covered(0.5f * static_cast<float>(thick.first + thick.second));
                }
            }
        }
        return !crowded({start - side_gap, end + side_gap}) &&
               !covered(0.5f * static_cast<float>(start + end));
    };
    std::vector<BarlineMark> found;
    for (size_t i = 0; i < lines.size();) {
        size_t next = i + 1;
        while (next < lines.size() && lines[next].first - lines[next - 1].second - 1 <= pair_gap) {
            ++next;
        }
        const std::span<const std::pair<int64_t, int64_t>> group(lines.data() + i, next - i);
        i = next;
        const float centre = 0.5f * static_cast<float>(group.front().first + group.back().second);
        if (!clear(group) || near_a_mark(centre) ||
            (!found.empty() && centre - found.back().x < SAME_BARLINE * s)) {
            continue;
        }
        found.push_back(BarlineMark{centre, DRAWN_SCORE, BARLINE_PLAIN, false, false});
    }
    // A bar holds a note or a rest: a line with none between it and the barline before it or
    // the one after it is no barline.
    const auto holds_content = [&](float from, float to) {
        return std::ranges::any_of(staff.detections, [&](const Detection* d) {
            const float x = centre_x(*d);
            return (d->class_name.starts_with("note_") || d->class_name.starts_with("rest_") ||
                    d->class_name.starts_with("mRest")) &&
                   x > from && x < to;
        });
    };
    size_t kept = 0;
    for (const BarlineMark& mark : found) {
        const auto next =
            std::ranges::find_if(marks, [&](const BarlineMark& m) { return m.x > mark.x; });
        if (next == marks.begin() || next == marks.end()) {
            continue;
        }
        const float before =
            kept > 0 ? std::max(std::prev(next)->x, found[kept - 1].x) : std::prev(next)->x;
        if (holds_content(before, mark.x) && holds_content(mark.x, next->x)) {
            found[kept++] = mark;
        }
    }
    found.resize(kept);
    if (found.empty()) {
        return;
    }
    marks.insert(marks.end(), found.begin(), found.end());
    std::ranges::stable_sort(marks,
                             [](const BarlineMark& a, const BarlineMark& b) { return a.x < b.x; });
}

} // namespace omr_core::lumerra::systems
