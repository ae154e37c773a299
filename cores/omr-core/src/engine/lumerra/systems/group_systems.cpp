#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "omr_core/engine/lumerra/order/orders.hpp"

#include "base_core/arith.hpp"
#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <string_view>

namespace omr_core::lumerra::systems {
namespace {

constexpr float ASSIGN_SCORE = 0.22f;
constexpr float MAX_STAFF_OFFSET = 8.0f; // spacings from the middle line
constexpr float HINT_CONFIDENCE = 0.55f;
constexpr float JOIN_SCORE = 0.45f; // group symbols and barline candidates
constexpr uint8_t STRIP_INK = 144;
constexpr int64_t CONNECTED_ROWS_PERCENT = 85;
// A pixel of the strip is dark when it lies this far below the brightest of its row in the
// strip and, read as printed, is darker than STRIP_INK too; read tolerantly, a barline paler
// than that counts. A thin barline blurred in a photograph lies 40 to 65 below its paper; the
// paper between two systems, where no barline runs, varies by a few steps.
constexpr int PHOTO_INK_CONTRAST = 35;
// The gaps between systems of a score of many staves are this much wider than the gaps
// between the staves of one system.
constexpr float GROUP_GAP_RATIO = 1.5f;
constexpr float TWO_GROUP_GAP_RATIO = 2.5f;
// Two groups whose inner gaps are alike within this share need only GROUP_GAP_RATIO.
constexpr float ALIKE_GAPS = 0.15f;
// A line joining two staves at their left edges may span a staff missed between them.
constexpr float MAX_JOINED_GAP = 24.0f; // spacings
// Staves closer than this are one staff found twice or a fragment, not two staves of a system.
constexpr float MIN_JOINED_GAP = 2.0f; // spacings
constexpr int64_t JOIN_ROWS_PERCENT = 60;
// On a page of grand staves, two staves left unjoined next to each other are taken as one
// system when they lie at most this much further apart than the staves of a joined system.
constexpr float PAIRED_GAP_RATIO = 1.6f;

// How the gaps between staves are read: as printed, or with a photograph's allowance.
enum class Reading : uint8_t { Strict, Tolerant };

// The staff a detection lies on: the candidate of lowest cost, the first on equal costs.
std::optional<size_t> staff_of(const Detection& d, std::span<const Staff> staves) {
    const float xc = centre_x(d);
    const float yc = centre_y(d);
    std::optional<float> hint;
    if (d.class_name.size() > 4 && d.class_name.starts_with("note_") && d.staff_position &&
        d.staff_position->confidence >= HINT_CONFIDENCE) {
        hint = static_cast<float>(d.staff_position->position) * 0.5f;
    }
    std::optional<size_t> chosen;
    float chosen_cost = 0.0f;
    for (size_t i = 0; i < staves.size(); ++i) {
        const Staff& s = staves[i];
        const float u = (s.centre_y - yc) / s.spacing;
        if (!(xc >= s.left - 2.0f * s.spacing && xc <= s.right + s.spacing &&
              std::abs(u) <= MAX_STAFF_OFFSET)) {
            continue;
        }
        const float cost = hint ? std::abs(u - *hint) + 0.1f * std::abs(u) : std::abs(u);
        if (!chosen || cost < chosen_cost) {
            chosen = i;
            chosen_cost = cost;
        }
    }
    return chosen;
}

bool is_group_symbol(std::string_view name) {
    return name == "grpSym_line" || name == "grpSym_bracket" || name == "grpSym_brace";
}

// A group symbol at both left edges spanning both middle lines.
bool grouped(const Staff& a, const Staff& b, std::span<const Detection> detections) {
    return std::ranges::any_of(detections, [&](const Detection& d) {
        const float xc = centre_x(d);
        return d.score >= JOIN_SCORE && is_group_symbol(d.class_name) &&
               std::abs(a.left - xc) <= 3.0f * a.spacing &&
               std::abs(b.left - xc) <= 3.0f * b.spacing && d.y1 <= a.centre_y &&
               d.y2 >= b.centre_y;
    });
}

// Reads the gap between two staves for barlines drawn through it.
class GapStrip {
public:
    GapStrip(const page_core::PageImage& page, const Staff& a, const Staff& b, float l,
             Reading reading)
        : page_(page), l_(l), reading_(reading) {
        row_begin_ = std::max<int64_t>(base_core::round_to_i64(a.centre_y + 2.0f * a.spacing), 0);
        row_end_ = std::min<int64_t>(base_core::round_to_i64(b.centre_y - 2.0f * b.spacing),
                                     int64_t{page.height});
    }

    // Whether a dark pixel lies within 0.38 l of `x` in at least 85 % of the gap's rows.
    bool connects(float x) const {
        const int64_t width = page_.width;
        const int64_t c0 =
            std::max<int64_t>(base_core::round_to_i64(std::floor(x - 0.38f * l_)), 0);
        const int64_t c1 = std::min<int64_t>(
            std::min(base_core::round_to_i64(std::ceil(x + 0.38f * l_)), width) + 1, width);
        if (row_end_ <= row_begin_ || c1 <= c0) {
            return false;
        }
        int64_t dark_rows = 0;
        for (int64_t y = row_begin_; y < row_end_; ++y) {
            const uint8_t* row = page_.pixels.data() + static_cast<size_t>(y) * page_.width;
            const auto [darkest, brightest] = std::minmax_element(row + c0, row + c1);
            // A line stands out from the paper beside it: paper in a photograph's shadow
            // can be darker than STRIP_INK.
            const bool dark = *darkest + PHOTO_INK_CONTRAST <= *brightest &&
                              (*darkest <= STRIP_INK || reading_ == Reading::Tolerant);
            if (dark) {
                ++dark_rows;
            }
        }
        return dark_rows * 100 >= CONNECTED_ROWS_PERCENT * (row_end_ - row_begin_);
    }

private:
    const page_core::PageImage& page_;
    float l_;
    Reading reading_;
    int64_t row_begin_ = 0;
    int64_t row_end_ = 0;
};

// Whether barlines drawn through the gap join staff `b` to the system ending with `a`.
bool barlined(const page_core::PageImage& page, const Staff& a, const Staff& b,
              std::span<const Detection> detections, Reading reading) {
    const float l = std::max(a.spacing, b.spacing);
    const float gap = (b.centre_y - 2.0f * b.spacing) - (a.centre_y + 2.0f * a.spacing);
    if (!(gap >= l && gap <= 12.0f * l) || detections.empty()) {
        return false;
    }
    const float inner_left = std::max(a.left, b.left);
    const float d_from = inner_left + 3.0f * l;
    const float w_to = std::min(a.right, b.right) + l;
    if (!(w_to - d_from >= 0.72f * std::min(a.right - a.left, b.right - b.left))) {
        return false;
    }
    const auto is_candidate = [&](const Detection& d) {
        return d.class_name.starts_with("barLine_") && d.score >= JOIN_SCORE &&
               d.y2 >= a.centre_y - l && d.y1 <= b.centre_y + l;
    };
    const GapStrip strip(page, a, b, l, reading);

    // Two distinct barlines through the gap.
    size_t connected = 0;
    float last_connected = 0.0f;
    for (const Detection& d : detections) {
        const float x = centre_x(d);
        if (!is_candidate(d) || !(x >= d_from && x <= w_to)) {
            continue;
        }
        if (connected > 0 && std::abs(x - last_connected) <= 2.0f * l) {
            continue;
        }
        if (strip.connects(x)) {
            ++connected;
            last_connected = x;
            if (connected == 2) {
                return true;
            }
        }
    }
    // One barline and an opening barline, on staves of the same extent.
    if (connected != 1 || !(std::abs(a.left - b.left) <= 2.0f * l) ||
        !(std::abs(a.right - b.right) <= 2.0f * l)) {
        return false;
    }
    return std::ranges::any_of(detections, [&](const Detection& d) {
        const float x = centre_x(d);
        return is_candidate(d) && x >= inner_left - 2.0f * l && x <= inner_left + 3.0f * l &&
               strip.connects(x);
    });
}

// Whether a line of ink runs down the gap between two staves from near `x`, broken or faint
// as a scanned or photographed line may be: row by row, the darkest pixel within a pixel of
// where the line was last seen, darker by a photograph's ink contrast than the paper on both
// sides of it within 1.5 `reach`, the line followed as it leans, at most `reach` from `x`;
// joined when most rows (JOIN_ROWS_PERCENT) show it.
bool line_down_the_gap(const page_core::PageImage& page, const Staff& a, const Staff& b, float x,
                       float reach) {
    const int64_t row_begin =
        std::max<int64_t>(base_core::round_to_i64(a.centre_y + 2.0f * a.spacing), 0);
    const int64_t row_end = std::min<int64_t>(
        base_core::round_to_i64(b.centre_y - 2.0f * b.spacing), int64_t{page.height});
    const int64_t width = page.width;
    const int64_t r = std::max<int64_t>(base_core::round_to_i64(reach), 1);
    const int64_t side = std::max<int64_t>(base_core::round_to_i64(1.5f * reach), 3);
    const int64_t start = base_core::round_to_i64(x);
    if (row_end <= row_begin || start < 0 || start >= width) {
        return false;
    }
    int64_t centre = start;
    int64_t dark_rows = 0;
    for (int64_t y = row_begin; y < row_end; ++y) {
        const uint8_t* row = page.pixels.data() + static_cast<size_t>(y) * page.width;
        const int64_t c0 = std::max<int64_t>(std::max(centre - 1, start - r), 0);
        const int64_t c1 = std::min<int64_t>(std::min(centre + 1, start + r) + 1, width);
        const uint8_t* darkest = std::min_element(row + c0, row + c1);
        const int64_t c = darkest - row;
        // A line has paper on both sides: the edge of a shadow or of the page against the
        // table behind it has not.
        const int64_t lo = std::max<int64_t>(c - side, 0);
        const int64_t hi = std::min<int64_t>(c + side + 1, width);
        const int paper_left = c - 2 > lo ? *std::max_element(row + lo, row + c - 1) : 0;
        const int paper_right = hi > c + 2 ? *std::max_element(row + c + 2, row + hi) : 0;
        if (std::min(paper_left, paper_right) >= *darkest + PHOTO_INK_CONTRAST) {
            ++dark_rows;
            centre = c;
        }
    }
    return dark_rows * 100 >= JOIN_ROWS_PERCENT * (row_end - row_begin);
}

// Whether a line of ink joins two staves at their left edges, where a system's opening
// barline, bracket or brace stands: a line, with paper on both sides (a shadow's edge is no
// line), followed down most of the gap from some column from 2.5 spacings left of the edges
// to half a spacing right of them (ink broken or faint). Staff finding may cut a staff of a scan or
// photograph short on the left, so where the two edges differ each is tried, and so is the page's
// leftmost staff edge
// (`page_left`). Staves of separate systems have paper there.
bool joined_at_the_left(const page_core::PageImage& page, const Staff& a, const Staff& b,
                        float page_left) {
    const float l = std::max(a.spacing, b.spacing);
    const float gap = (b.centre_y - 2.0f * b.spacing) - (a.centre_y + 2.0f * a.spacing);
    if (!(gap >= MIN_JOINED_GAP * l && gap <= MAX_JOINED_GAP * l)) {
        return false;
    }
    std::vector<float> edges;
    if (std::abs(a.left - b.left) <= l) {
        edges.push_back(std::max(a.left, b.left));
    } else {
        edges.push_back(a.left);
        edges.push_back(b.left);
    }
    if (std::ranges::none_of(edges, [&](float e) { return std::abs(e - page_left) <= l; })) {
        edges.push_back(page_left);
    }
    for (const float edge : edges) {
        for (float x = edge - 2.5f * l; x <= edge + 0.5f * l; x += 0.25f * l) {
            if (line_down_the_gap(page, a, b, x, 0.5f * l)) {
                return true;
            }
        }
    }
    return false;
}

// The number of staves a system of the page holds where its staves stand as groups of N
// (3 or more) that repeat down the page: every N-th gap between staves is wider, by half
// again (two and a half times on a page of only two groups), than every gap inside the
// groups. None when the gaps show no such pattern.
std::optional<size_t> repeating_group(std::span<const Staff> staves) {
    const size_t n = staves.size();
    if (n < 6) {
        return std::nullopt;
    }
    std::vector<float> gaps;
    gaps.reserve(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) {
        const Staff& a = staves[i];
        const Staff& b = staves[i + 1];
        const float l = std::max(a.spacing, b.spacing);
        gaps.push_back(((b.centre_y - 2.0f * b.spacing) - (a.centre_y + 2.0f * a.spacing)) / l);
    }
    for (size_t group = 3; 2 * group <= n; ++group) {
        if (n % group != 0) {
            continue;
        }
        float widest_inside = -1.0f;
        float narrowest_inside = std::numeric_limits<float>::infinity();
        float narrowest_between = std::numeric_limits<float>::infinity();
        for (size_t i = 0; i < gaps.size(); ++i) {
            if ((i + 1) % group == 0) {
                narrowest_between = std::min(narrowest_between, gaps[i]);
            } else {
                widest_inside = std::max(widest_inside, gaps[i]);
                narrowest_inside = std::min(narrowest_inside, gaps[i]);
            }
        }
        // On a page of two groups one wide gap is all there is to go by: a part's page may
        // leave one wider gap at a section's start, so it must be far wider, unless the gaps
        // inside both groups are alike (a system's staves set at one distance).
        const bool alike = widest_inside <= (1.0f + ALIKE_GAPS) * narrowest_inside;
        const float ratio =
            n / group >= 3 || (alike && group >= 4) ? GROUP_GAP_RATIO : TWO_GROUP_GAP_RATIO;
        if (widest_inside >= 0.0f && narrowest_between > ratio * widest_inside) {
            return group;
        }
    }
    return std::nullopt;
}

// The largest run's length, of the runs of three staves or more the most frequent one.
size_t most_frequent_large_run(const std::vector<std::pair<size_t, size_t>>& runs) {
    std::map<size_t, size_t> counts;
    for (const auto& run : runs) {
        if (run.second >= 3) {
            ++counts[run.second];
        }
    }
    size_t chosen = 0;
    size_t chosen_count = 0;
    for (const auto& [length, count] : counts) {
        if (count >= chosen_count) {
            chosen = length;
            chosen_count = count;
        }
    }
    return chosen;
}

// A page of grand staves where the join of some systems was not seen (a brace the detector
// missed over a system spread wide by lyrics or ledger lines, a barline past a staff found
// short) comes out as runs of two with single staves between. When most staves are in runs
// of two, the singles come in neighbouring pairs, and each pair lies no further apart than
// PAIRED_GAP_RATIO times the widest joined system, every pair becomes a system of its own.
// Anything else is returned as it was, to be refused.
std::vector<std::pair<size_t, size_t>>
pair_unjoined_staves(std::span<const Staff> staves,
                     const std::vector<std::pair<size_t, size_t>>& runs) {
    size_t in_pairs = 0;
    float widest_pair = 0.0f;
    for (const auto& [first, count] : runs) {
        if (count > 2) {
            return runs;
        }
        if (count == 2) {
            in_pairs += 2;
            widest_pair =
                std::max(widest_pair, staves[first + 1].centre_y - staves[first].centre_y);
        }
    }
    if (in_pairs == 0 || 2 * in_pairs < staves.size()) {
        return runs;
    }
    std::vector<std::pair<size_t, size_t>> paired;
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto [first, count] = runs[i];
        if (count == 2) {
            paired.push_back(runs[i]);
            continue;
        }
        if (i + 1 == runs.size() || runs[i + 1].second != 1 ||
            !(staves[first + 1].centre_y - staves[first].centre_y <=
              PAIRED_GAP_RATIO * widest_pair)) {
            return runs;
        }
        paired.emplace_back(first, 2);
        ++i;
    }
    return paired;
}

} // namespace

std::optional<size_t> staves_per_large_system(const page_core::PageImage& page,
                                              std::span<const Staff> staves,
                                              const std::vector<std::pair<size_t, size_t>>& runs) {
    const size_t joined = most_frequent_large_run(runs);
    if (joined >= 3) {
        return joined;
    }
    // Staves joined at their left edges, over the runs found.
    std::vector<std::pair<size_t, size_t>> at_left;
    float page_left = std::numeric_limits<float>::infinity();
    for (const Staff& s : staves) {
        page_left = std::min(page_left, s.left);
    }
    for (size_t i = 0; i < staves.size(); ++i) {
        const bool same_run = std::ranges::any_of(
            runs, [&](const auto& run) { return i > run.first && i < run.first + run.second; });
        if (i > 0 && (same_run || joined_at_the_left(page, staves[i - 1], staves[i], page_left))) {
            ++at_left.back().second;
        } else {
            at_left.emplace_back(i, 1);
        }
    }
    if (const size_t left = most_frequent_large_run(at_left); left >= 3) {
        return left;
    }
    return repeating_group(staves);
}

std::expected<std::vector<System>, LumerraError>
group_systems(const page_core::PageImage& page, std::span<const Staff> staves,
              std::span<const Detection> detections) {
    if (page.pixels.size() < uint64_t{page.width} * page.height) {
        throw EngineInvariantError("page pixels shorter than the page");
    }
    std::vector<StaffSymbols> on_staff(staves.size());
    for (size_t i = 0; i < staves.size(); ++i) {
        on_staff[i].staff = staves[i];
    }
    for (const Detection& d : detections) {
        if (d.score < ASSIGN_SCORE) {
            continue;
        }
        if (const std::optional<size_t> index = staff_of(d, staves)) {
            on_staff[*index].detections.push_back(&d);
        }
    }
    for (StaffSymbols& s : on_staff) {
        order::sort_symbols_by_column(s.detections);
    }

    // Runs of consecutive staves, as (first, count).
    const auto runs_of = [&](Reading reading) {
        std::vector<std::pair<size_t, size_t>> runs;
        for (size_t i = 0; i < staves.size(); ++i) {
            if (!runs.empty()) {
                const Staff& a = staves[i - 1];
                const Staff& b = staves[i];
                if (grouped(a, b, detections) || barlined(page, a, b, detections, reading)) {
                    ++runs.back().second;
                    continue;
                }
            }
            runs.emplace_back(i, 1);
        }
        return runs;
    };
    const auto even = [](const std::vector<std::pair<size_t, size_t>>& runs) {
        if (runs.empty()) {
            return true;
        }
        const size_t k = runs.front().second;
        return k <= 2 &&
               std::ranges::all_of(runs, [&](const auto& run) { return run.second == k; });
    };
    // A page whose systems do not come out alike when read as printed is read again with a
    // photograph's allowance: a barline paler than printed ink may join two staves.
    std::vector<std::pair<size_t, size_t>> runs = runs_of(Reading::Strict);
    if (!even(runs)) {
        runs = runs_of(Reading::Tolerant);
    }
    // A page of systems of three staves or more is refused, and says so, however its staves
    // were found joined: a score of many parts read as one staff runs its parts together.
    if (const std::optional<size_t> large = staves_per_large_system(page, staves, runs)) {
        return std::unexpected(LumerraError::layout(
            static_cast<uint8_t>(std::min<size_t>(*large, std::numeric_limits<uint8_t>::max()))));
    }
    if (!even(runs)) {
        runs = pair_unjoined_staves(staves, runs);
    }
    if (!even(runs)) {
        return std::unexpected(LumerraError{LumerraError::NoStaff{}});
    }

    std::vector<System> systems;
    systems.reserve(runs.size());
    for (const auto& [first, count] : runs) {
        System system;
        system.staves.assign(std::make_move_iterator(on_staff.begin() + first),
                             std::make_move_iterator(on_staff.begin() + first + count));
        system.barlines = system_barlines(system.staves);
        drop_stems_through_the_system(page, system.staves, system.barlines);
        if (count == 1) {
            add_drawn_barlines(page, system.staves.front(), system.barlines);
        }
        drop_courtesy_stretch(system.staves, system.barlines);
        join_sign_stretches(system.staves, system.barlines);
        systems.push_back(std::move(system));
    }
    return systems;
}

} // namespace omr_core::lumerra::systems
