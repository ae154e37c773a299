#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/color.hpp"

namespace kestro_core::toolkit {
class Painter;
struct Galley;
} // namespace kestro_core::toolkit

// Which of the command palette's rows match its query, how well, in what order, which of
// them the keyboard may make active, and the label with its matched characters in the
// highlight colour. Everything here is rebuilt every frame from the rows and the query.
namespace kestro_core::command_palette {

// One row the palette offers; the caller's, only read here.
struct PaletteRow {
    // A second, smaller line under the label.
    std::optional<std::string> secondary;
    // The group the row belongs to.
    std::optional<std::string> heading;
    // Shown at the right end of the row (a shortcut).
    std::optional<std::string> hint;
    // The text matched against the query; the only highlighted one.
    std::string label;
    // Never shown; searched by the fuzzy rule's fallback only, and only when not empty.
    std::string keywords;
    icons::Icon icon = icons::Icon::None;
    // A row without it is listed but never becomes active or chosen.
    bool selectable = true;
    bool operator==(const PaletteRow&) const = default;
};

// One row that matched.
struct PaletteMatch {
    // The row's index in the caller's list.
    std::size_t row = 0;
    uint32_t score = 0;
    // Matched characters of the label (scalar-value indices), ascending; may be empty.
    std::vector<uint32_t> positions;
    bool operator==(const PaletteMatch&) const = default;
};

// A matcher: a row and the normalised query in, a match (its row left at 0) or none out.
using Matcher = std::optional<PaletteMatch> (*)(const PaletteRow& row, std::string_view query);

// The query as the matchers see it: Unicode White_Space trimmed from both ends, then the
// full lowercase mapping (final sigma included). A query of only spaces becomes empty.
std::string normalize_query(std::string_view query);

// The text's scalar values; each ill-formed UTF-8 sequence gives one U+FFFD.
std::vector<char32_t> label_chars(std::string_view text);
// Each character lowercased on its own, keeping the first character of its mapping: as
// many entries as characters, at the same positions.
std::vector<char32_t> fold_chars(std::span<const char32_t> chars);

// The fuzzy rule: a contiguous run of the query in the folded label (220 at its start,
// 150 - min(j, 40) at character j), else the query's characters in order (60, plus
// 12 + 4 x run per character, plus 12 at a word start after a space, "-" or "/"), else 40
// when the lowercased secondary text, heading or non-empty keywords hold the query. An
// empty query matches with 0.
std::optional<PaletteMatch> fuzzy_match(const PaletteRow& row, std::string_view query);
// The prefix rule: the lowercased label begins with the query; 1 when it equals the
// query, else 0; positions 0 to the query's length - 1 (they may run past the label).
std::optional<PaletteMatch> prefix_match(const PaletteRow& row, std::string_view query);

// The matches of the rows in row order, each with its row index.
std::vector<PaletteMatch> collect_matches(std::span<const PaletteRow> rows, Matcher matcher,
                                          std::string_view query);
// Best first; equal scores keep row order.
void sort_matches(std::vector<PaletteMatch>& matches);
// The positions in the (ordered) match list whose rows are selectable, ascending.
std::vector<std::size_t> selectable_positions(std::span<const PaletteMatch> matches,
                                              std::span<const PaletteRow> rows);

// One frame's matching: the query normalised, the rule by `prefix_only`, the matches
// collected and, for a non-empty query, sorted; then the selectable positions.
struct PaletteMatches {
    std::vector<PaletteMatch> matches;
    std::vector<std::size_t> selectable;
    // The normalised query is empty (the list is in row order).
    bool query_empty = true;
};
PaletteMatches match_rows(std::span<const PaletteRow> rows, std::string_view query,
                          bool prefix_only);

// Where the active match starts in a frame, before the keyboard moves it: on opening, the
// selected row's position when the query is empty and that row is listed (else 0); after
// the query text changed, 0; otherwise the stored position, or 0.
struct ActiveMatchStart {
    bool opened = false;
    bool query_changed = false;
    bool query_empty = true;
    std::optional<std::size_t> selected_row;
    std::optional<std::size_t> stored;
};
std::size_t active_match_start(const ActiveMatchStart& start,
                               std::span<const PaletteMatch> matches);

// The active match after a navigation step: 0 with nothing selectable; else a start that
// is not selectable becomes the first selectable position, then a step of -1000 or less
// goes to the first, 1000 or more to the last, any other wraps around among the
// selectable positions.
std::size_t step_active_match(std::size_t start, std::span<const std::size_t> selectable,
                              std::optional<int16_t> step);

// The label laid out at 13 points in the proportional family, on one row of at most
// `width` (cut with "…"), the characters at `positions` in `highlight` and the others in
// `normal`. Positions past the label are ignored.
std::shared_ptr<const toolkit::Galley> highlighted_label(const toolkit::Painter& painter,
                                                         std::string_view label,
                                                         std::span<const uint32_t> positions,
                                                         toolkit::Color32 normal,
                                                         toolkit::Color32 highlight, float width);

} // namespace kestro_core::command_palette
