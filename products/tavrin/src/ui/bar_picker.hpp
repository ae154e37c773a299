#pragma once

#include "kestro_core/components/command_palette/matching.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro_core::toolkit {
class Context;
}
namespace kestro_core::i18n {
struct Catalog;
}
namespace score_core::timeline {
struct BarSpan;
}

// The go-to-bar palette's rows: one per bar pass of the timeline, in play order, labelled
// with the printed number; a number that more than one pass prints gets "Pass n of m".
namespace tavrin::ui::bar_picker {

using score_core::timeline::BarSpan;

// The printed number without blanks at either end.
std::string_view trimmed_number(std::string_view number);

// How many bar passes print each trimmed number.
std::map<std::string, uint64_t, std::less<>> count_numbers(std::span<const BarSpan> passes);

// Each pass's label in list order: none when its trimmed number is printed once, else the
// kit's "bar.pass" with its place among the passes of that number and their count.
std::vector<std::optional<std::string>>
pass_labels(std::span<const BarSpan> passes,
            const std::map<std::string, uint64_t, std::less<>>& counts,
            const kestro_core::i18n::Catalog& kit);

// The palette rows: the trimmed number, the pass label as second line.
std::vector<kestro_core::command_palette::PaletteRow>
collect_rows(std::span<const BarSpan> passes, std::span<const std::optional<std::string>> labels);

} // namespace tavrin::ui::bar_picker

namespace tavrin::ui {

// The go-to-bar palette while `query` holds a text (Id `id`, the query edited in place):
// the row of `playing` is selected when the query is empty. Closing it (Escape, the
// backdrop, a chosen row) clears the query. Returns the chosen bar pass index.
std::optional<uint64_t> show_go_to_bar_palette(kestro_core::toolkit::Context& ctx,
                                               std::string_view id,
                                               std::optional<std::string>& query,
                                               std::span<const bar_picker::BarSpan> passes,
                                               std::optional<uint64_t> playing);

} // namespace tavrin::ui
