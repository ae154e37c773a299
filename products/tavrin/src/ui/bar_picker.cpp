/*
 * Builds and shows a palette in which the user picks a bar by its number. Each pass gets its own
 * row, and passes that share a number are told apart by a label. show_go_to_bar_palette runs the
 * helpers in order: counts, then labels, then rows. Labels and rows keep the order of `passes`, so
 * the index of a chosen row leads straight back to its bar position. The caller's `query` holds
 * the open state: without a value, nothing is shown.
 */
#include "ui/bar_picker.hpp"

#include "base_core/text.hpp"
#include "kestro_core/components/command_palette/palette.hpp"
#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "score_core/timeline/timeline.hpp"

namespace tavrin::ui::bar_picker {

std::string_view trimmed_number(std::string_view number) {
    return base_core::trim_unicode_white_space(number);
}

// Counts by trimmed number, as pass_labels looks them up, so " 7" and "7" are two passes of one
// number. std::less<> allows that lookup with a string_view.
std::map<std::string, uint64_t, std::less<>> count_numbers(std::span<const BarSpan> passes) {
    std::map<std::string, uint64_t, std::less<>> counts;
    for (const BarSpan& pass : passes) {
        ++counts[std::string(trimmed_number(pass.number_text))];
    }
    return counts;
}

std::vector<std::optional<std::string>>
pass_labels(std::span<const BarSpan> passes,
            const std::map<std::string, uint64_t, std::less<>>& counts,
            const kestro_core::i18n::Catalog& kit) {
    std::vector<std::optional<std::string>> labels;
    labels.reserve(passes.size());
    std::map<std::string_view, uint64_t> seen;
    for (const BarSpan& pass : passes) {
        const std::string_view number = trimmed_number(pass.number_text);
        const auto it = counts.find(number);
        // A number missing from `counts` is treated as occurring once and gets no label.
        const uint64_t count = it == counts.end() ? 1 : it->second;
        if (count <= 1) {
            // The empty entry keeps labels[i] matched to passes[i].
            labels.emplace_back();
            continue;
        }
        // Places start at 1: the numbers 1, 2, 1, 2, 3 get places 1, 1, 2, 2, each with count 2,
        // and no label for 3.
        const uint64_t place = ++seen[number];
        const std::string place_text = std::to_string(place);
        const std::string count_text = std::to_string(count);
        const kestro_core::i18n::FormatArgument args[] = {{"pass", place_text},
                                                          {"count", count_text}};
        labels.emplace_back(kit.format("bar.pass", args));
    }
    return labels;
}

std::vector<kestro_core::command_palette::PaletteRow>
collect_rows(std::span<const BarSpan> passes, std::span<const std::optional<std::string>> labels) {
    std::vector<kestro_core::command_palette::PaletteRow> rows;
    rows.reserve(passes.size());
    for (std::size_t i = 0; i < passes.size(); ++i) {
        kestro_core::command_palette::PaletteRow row;
        row.label = std::string(trimmed_number(passes[i].number_text));
        // `labels` may be shorter than `passes`; the rows past its end get no secondary text.
        if (i < labels.size()) {
            row.secondary = labels[i];
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tavrin::ui::bar_picker

namespace tavrin::ui {

std::optional<uint64_t> show_go_to_bar_palette(kestro_core::toolkit::Context& ctx,
                                               std::string_view id,
                                               std::optional<std::string>& query,
                                               std::span<const bar_picker::BarSpan> passes,
                                               std::optional<uint64_t> playing) {
    namespace palette = kestro_core::command_palette;
    if (!query) {
        return std::nullopt;
    }
    const kestro_core::i18n::Catalog kit = kestro_core::i18n::kit_catalog(ctx);
    const auto counts = bar_picker::count_numbers(passes);
    const auto labels = bar_picker::pass_labels(passes, counts, kit);
    const auto rows = bar_picker::collect_rows(passes, labels);

    palette::CommandPaletteSpec spec;
    // Compares positions, not number texts, since several passes can share a number. The first
    // match wins; without one, `selected` keeps its default.
    if (playing) {
        for (std::size_t i = 0; i < passes.size(); ++i) {
            if (passes[i].bar_position == *playing) {
                spec.selected = i;
                break;
            }
        }
    }
    spec.id = kestro_core::toolkit::Id::root(id);
    // Points at the caller's own string, so `query` must keep its value until show has returned.
    spec.query = &*query;
    spec.placeholder = std::string(kit.text("bar.prompt"));
    spec.empty_text = std::string(kit.text("bar.empty"));
    spec.navigate_hint = std::string(kit.text("command.navigate"));
    spec.run_hint = std::string(kit.text("bar.go"));
    spec.escape_key = std::string(kit.text("keyboard.escape"));
    spec.enter_key = std::string(kit.text("keyboard.enter"));
    spec.count_text = [kit](std::size_t count) {
        return kit.plural_with("search.result.one", "search.result.other", count, {});
    };
    spec.width = 380.0f;
    spec.prefix_match = true;
    const palette::PaletteOutcome outcome = palette::show(ctx, spec, rows);
    std::optional<uint64_t> chosen;
    // The index is checked against `passes` before it is used to read a position.
    if (outcome.chosen && *outcome.chosen < passes.size()) {
        chosen = passes[*outcome.chosen].bar_position;
    }
    // Clearing the query makes the next call return at once. `chosen` is held separately, so one
    // call can both close the palette and return a bar.
    if (outcome.closed) {
        query.reset();
    }
    return chosen;
}

} // namespace tavrin::ui
