/*
 * Filters and ranks palette rows against a query, picks the active match and lays out labels with
 * their matched characters coloured. `match_rows` normalizes the query, runs one matcher over the
 * rows, sorts the hits and lists which of them can be selected. `active_match_start` then proposes
 * a place in that match list, and `step_active_match` turns it into a selectable one. Matched
 * positions count characters, not bytes, until `highlighted_label` converts them.
 */
#include "kestro_core/components/command_palette/matching.hpp"

#include <algorithm>
#include <cstdint>

#include "base_core/arith.hpp"
#include "kestro_core/text/case.hpp"
#include "kestro_core/toolkit/painter.hpp"

namespace kestro_core::command_palette {

namespace {

// A run inside the label scores from 149 down to 110 depending on its offset, and one at the start
// scores 220. The weakest subsequence scores 60 + 12 = 72, which keeps every label match above the
// fallback of 40.
constexpr uint32_t PREFIX_RUN_SCORE = 220;
constexpr uint32_t RUN_SCORE = 150;
constexpr uint32_t RUN_OFFSET_LIMIT = 40;
constexpr uint32_t SUBSEQUENCE_BASE = 60;
constexpr uint32_t PER_CHARACTER = 12;
constexpr uint32_t PER_RUN_STEP = 4;
constexpr uint32_t WORD_START = 12;
constexpr uint32_t FALLBACK_SCORE = 40;
constexpr float LABEL_SIZE = 13.0f;

// Takes the unfolded label. Only a space, hyphen or slash opens a new word, so a capital inside a
// word earns no bonus.
bool starts_word(std::span<const char32_t> label, std::size_t pos) {
    if (pos == 0) {
        return true;
    }
    const char32_t before = label[pos - 1];
    return before == U' ' || before == U'-' || before == U'/';
}

std::vector<uint32_t> run_positions(std::size_t from, std::size_t count) {
    std::vector<uint32_t> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = static_cast<uint32_t>(from + k);
    }
    return out;
}

// The query's characters in order in the folded label, each at the current cursor or the
// next place it occurs. None when one of them is not found.
std::optional<PaletteMatch> subsequence(std::span<const char32_t> label,
                                        const std::vector<char32_t>& folded,
                                        std::span<const char32_t> query) {
    // For "of" in "Open File", `o` at 0 gives 60 + 12 + 12 = 84 and `f` at 5 adds 12 + 12, for a
    // score of 108 with positions 0 and 5. Taking the earliest place each time finds a subsequence
    // whenever there is one, though not necessarily the best scoring one.
    PaletteMatch m;
    m.positions.reserve(query.size());
    std::size_t p = 0;
    uint32_t run = 0;
    uint32_t score = SUBSEQUENCE_BASE;
    for (const char32_t c : query) {
        std::size_t at = 0;
        // Past the label's last character nothing equals `c`, and nothing follows.
        if (p < folded.size() && folded[p] == c) {
            at = p;
        } else {
            // The character at `p` has already failed, so the search starts one further on. The
            // `min` keeps the iterator within the label when `p` is already at its end.
            const auto from =
                folded.begin() + static_cast<std::ptrdiff_t>(std::min(p + 1, folded.size()));
            const auto found = std::find(from, folded.end(), c);
            if (found == folded.end()) {
                return std::nullopt;
            }
            at = static_cast<std::size_t>(found - folded.begin());
            run = 0;
        }
        // Adjacent characters earn a growing bonus of 0, 4, 8 and so on, and a gap starts again at
        // 0. The limit is tested before multiplying because the product could wrap.
        const uint32_t run_bonus =
            run > UINT32_MAX / PER_RUN_STEP ? UINT32_MAX : PER_RUN_STEP * run;
        score =
            base_core::saturating_add(score, base_core::saturating_add(PER_CHARACTER, run_bonus));
        run = base_core::saturating_add(run, 1u);
        if (starts_word(label, at)) {
            score = base_core::saturating_add(score, WORD_START);
        }
        m.positions.push_back(static_cast<uint32_t>(at));
        p = at + 1;
    }
    m.score = score;
    return m;
}

// `query` must already be lower case, since only `text` is lowered here. An absent text does not
// match.
bool lowered_contains(const std::optional<std::string>& text, std::string_view query) {
    return text && text::to_lower(*text).find(query) != std::string::npos;
}

} // namespace

// The matchers compare lowered text with the query as given, so they depend on this step having
// been done by `match_rows`.
std::string normalize_query(std::string_view query) {
    return text::to_lower(text::trim_white_space(query));
}

// `next_scalar` advances `pos`, which is what ends the loop. The byte count is an upper bound for
// the number of characters, so the reserve is enough.
std::vector<char32_t> label_chars(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        out.push_back(text::next_scalar(text, pos));
    }
    return out;
}

// Yields exactly one character per input character, so an index in the folded text is also an
// index in the label. `starts_word` and the highlighting rely on that.
std::vector<char32_t> fold_chars(std::span<const char32_t> chars) {
    std::vector<char32_t> out(chars.size());
    std::transform(chars.begin(), chars.end(), out.begin(), text::lower_first_char);
    return out;
}

// Tries a contiguous run in the label, then a subsequence, then the secondary text, heading and
// keywords. The first kind that succeeds decides the score, even if a later one would give more.
// An empty query accepts the row with a default match.
std::optional<PaletteMatch> fuzzy_match(const PaletteRow& row, std::string_view query) {
    if (query.empty()) {
        return PaletteMatch{};
    }
    const std::vector<char32_t> label = label_chars(row.label);
    const std::vector<char32_t> folded = fold_chars(label);
    const std::vector<char32_t> q = label_chars(query);
    const std::size_t n = q.size();
    if (folded.size() >= n) {
        const auto run = std::search(folded.begin(), folded.end(), q.begin(), q.end());
        if (run != folded.end()) {
            const auto j = static_cast<std::size_t>(run - folded.begin());
            PaletteMatch m;
            // "file" in "Open File" starts at 5 and scores 150 - 5 = 145. From offset 40 on the
            // score stays at 110, so the subtraction cannot run below that.
            m.score =
                j == 0
                    ? PREFIX_RUN_SCORE
                    : RUN_SCORE - static_cast<uint32_t>(std::min<std::size_t>(j, RUN_OFFSET_LIMIT));
            m.positions = run_positions(j, n);
            return m;
        }
    }
    if (auto m = subsequence(label, folded, q)) {
        return m;
    }
    if (lowered_contains(row.secondary, query) || lowered_contains(row.heading, query) ||
        (!row.keywords.empty() && text::to_lower(row.keywords).find(query) != std::string::npos)) {
        // The hit lies outside the label, so no positions are set and the label is drawn in one
        // colour.
        PaletteMatch m;
        m.score = FALLBACK_SCORE;
        return m;
    }
    return std::nullopt;
}

// The score of 1 for an exact label puts it ahead of longer labels, which score 0. An empty query
// is a prefix of every label and highlights nothing.
std::optional<PaletteMatch> prefix_match(const PaletteRow& row, std::string_view query) {
    const std::string lowered = text::to_lower(row.label);
    if (!std::string_view(lowered).starts_with(query)) {
        return std::nullopt;
    }
    PaletteMatch m;
    m.score = lowered == query ? 1 : 0;
    m.positions = run_positions(0, text::count_scalars(query));
    return m;
}

// The matchers leave `row` unset. It is filled in here and is the only link back to the row once
// the matches are sorted.
std::vector<PaletteMatch> collect_matches(std::span<const PaletteRow> rows, Matcher matcher,
                                          std::string_view query) {
    std::vector<PaletteMatch> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (auto m = matcher(rows[i], query)) {
            m->row = i;
            out.push_back(std::move(*m));
        }
    }
    return out;
}

// The sort is stable, so rows with equal scores keep the order the caller gave them.
void sort_matches(std::vector<PaletteMatch>& matches) {
    std::stable_sort(
        matches.begin(), matches.end(),
        [](const PaletteMatch& a, const PaletteMatch& b) { return a.score > b.score; });
}

// Returns positions in `matches`, not row indexes, in ascending order.
std::vector<std::size_t> selectable_positions(std::span<const PaletteMatch> matches,
                                              std::span<const PaletteRow> rows) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (matches[i].row < rows.size() && rows[matches[i].row].selectable) {
            out.push_back(i);
        }
    }
    return out;
}

PaletteMatches match_rows(std::span<const PaletteRow> rows, std::string_view query,
                          bool prefix_only) {
    PaletteMatches out;
    const std::string q = normalize_query(query);
    out.query_empty = q.empty();
    out.matches = collect_matches(rows, prefix_only ? prefix_match : fuzzy_match, q);
    // With no query the matches stay in the caller's order, which the headings of the list depend
    // on.
    if (!out.query_empty) {
        sort_matches(out.matches);
    }
    // Has to follow the sort, because it records places in the sorted list.
    out.selectable = selectable_positions(out.matches, rows);
    return out;
}

// On opening with an empty query the selected row is looked up, and otherwise opening or editing
// goes back to the first match. The result may be past the end or not selectable, so it has to go
// through `step_active_match`.
std::size_t active_match_start(const ActiveMatchStart& start,
                               std::span<const PaletteMatch> matches) {
    if (start.opened) {
        if (start.query_empty && !matches.empty() && start.selected_row) {
            const auto it =
                std::find_if(matches.begin(), matches.end(),
                             [&](const PaletteMatch& m) { return m.row == *start.selected_row; });
            return it == matches.end() ? 0 : static_cast<std::size_t>(it - matches.begin());
        }
        return 0;
    }
    if (start.query_changed) {
        return 0;
    }
    return start.stored.value_or(0);
}

// A start that is not selectable is replaced by the first selectable match before the step is
// applied. Steps of 1000 or more either way jump to the ends. With nothing selectable the result
// is 0, which the caller must check before using it as an index.
std::size_t step_active_match(std::size_t start, std::span<const std::size_t> selectable,
                              std::optional<int16_t> step) {
    if (selectable.empty()) {
        return 0;
    }
    auto at = std::find(selectable.begin(), selectable.end(), start);
    if (at == selectable.end()) {
        at = selectable.begin();
    }
    if (!step) {
        return *at;
    }
    if (*step <= -1000) {
        return selectable.front();
    }
    if (*step >= 1000) {
        return selectable.back();
    }
    const auto n = static_cast<int64_t>(selectable.size());
    const int64_t i = at - selectable.begin();
    // In C++ `%` keeps the sign of the dividend, so `n` is added before the second `%`. With
    // `selectable` {0, 2, 5}, one step down from 5 wraps to 0, and one step up from 0 gives (-1 +
    // 3) % 3 = 2, which is 5.
    const int64_t next = ((i + *step) % n + n) % n;
    return selectable[static_cast<std::size_t>(next)];
}

// `positions` must be ascending, because they are looked up by binary search. Neighbouring
// characters of the same kind share a section: "Open File" with positions 5 to 8 gives bytes 0 to
// 5 in `normal` and 5 to 9 in `highlight`.
std::shared_ptr<const toolkit::Galley> highlighted_label(const toolkit::Painter& painter,
                                                         std::string_view label,
                                                         std::span<const uint32_t> positions,
                                                         toolkit::Color32 normal,
                                                         toolkit::Color32 highlight, float width) {
    toolkit::LayoutJob job;
    job.text = std::string(label);
    job.wrap = toolkit::TextWrapping::truncate_at(width);
    const toolkit::FontId font = toolkit::FontId::proportional(LABEL_SIZE);
    const auto section = [&](std::size_t begin, std::size_t end, bool matched) {
        toolkit::TextFormat format;
        format.font = font;
        format.color = matched ? highlight : normal;
        job.sections.push_back({0.0f, begin, end, format});
    };
    if (positions.empty()) {
        section(0, label.size(), false);
        return painter.layout_job(std::move(job));
    }
    std::size_t begin = 0;
    bool begin_matched = false;
    uint32_t index = 0;
    // `index` counts characters to compare with `positions`, while `pos` and `at` are byte offsets
    // for the sections. The two drift apart after the first multi-byte character.
    for (std::size_t pos = 0; pos < label.size(); ++index) {
        const std::size_t at = pos;
        text::next_scalar(label, pos);
        const bool matched = std::binary_search(positions.begin(), positions.end(), index);
        if (at == 0) {
            begin_matched = matched;
        } else if (matched != begin_matched) {
            section(begin, at, begin_matched);
            begin = at;
            begin_matched = matched;
        }
    }
    section(begin, label.size(), begin_matched);
    return painter.layout_job(std::move(job));
}

} // namespace kestro_core::command_palette
