#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The select box's popup list: which options match the search text and how the arrow keys
// move the chosen option among them.
namespace kestro_core::select {

// One choice of a select box; the caller's, only read here.
struct SelectOption {
    // Shown under the label; searched when the label does not match.
    std::optional<std::string> secondary;
    std::string label;
    icons::Icon icon = icons::Icon::None;
    // A disabled option is listed but cannot be chosen; the arrow keys skip it.
    bool enabled = true;
    bool operator==(const SelectOption&) const = default;
};

// An option that matches the needle, with its index in the option list.
struct OptionMatch {
    std::size_t index = 0;
    const SelectOption* option = nullptr;
};

// The search text as the options are matched against it: Unicode White_Space trimmed from
// both ends, then the full lowercase mapping.
std::string needle(std::string_view search);

// An empty needle matches every option, disabled ones too; otherwise the lowercased label,
// else the lowercased secondary text, holds the needle.
bool option_matches(std::string_view needle, const SelectOption& option);
// The matching options in list order.
std::vector<OptionMatch> matching_options(std::span<const SelectOption> options,
                                          std::string_view needle);

// +1 when Down was pressed in this pass, else -1 for Up, with every press of that key taken
// (the kit's key rule: presses with Ctrl or the command modifier do not count); the other
// key's presses stay.
std::optional<int> read_arrow_step(toolkit::Context& ctx);

// Moves the chosen index by the arrow keys among the enabled matches, wrapping at both
// ends; a choice that is not among them goes to the first (Down) or last (Up). With no
// enabled match nothing happens and no key is taken. True when the choice changed.
bool step_selection(toolkit::Context& ctx, std::span<const OptionMatch> matches,
                    std::optional<std::size_t>& chosen);

// The popup's search row, when the select box has one: the text (edited in place) and the
// field's placeholder.
struct SelectSearch {
    std::string& text;
    std::string_view placeholder;
};

// What the select box hands its popup's content each frame.
struct SelectPopupContext {
    // The popup's width as the select box computed it.
    float width = 220.0f;
    std::optional<SelectSearch> search;
    toolkit::Id select_id;
    std::string_view clear_label;
    // Set in the frame the popup opened: the search field takes the keyboard focus.
    bool focus_request = false;
    std::span<const SelectOption> options;
    // Written by the popup: the chosen option changed in this frame.
    bool changed = false;
    std::optional<std::size_t>& chosen;
    std::string_view empty_text;
    theme::Theme theme;
};

// The popup's content, max(width - 14, 80) wide: the search row (2 of space, the field
// under the select's Id with "search", 3 of space, a separator, 2 of space), the arrow-key
// stepping, then the matching options' list or, when none matches, the empty text.
void show_popup(toolkit::Ui& ui, SelectPopupContext& popup);

// The options in a scroll area at most 256 high (its offset kept under the select's Id);
// true when a row changed the choice.
bool show_option_list(toolkit::Ui& ui, toolkit::Id select_id, std::span<const OptionMatch> matches,
                      std::optional<std::size_t>& chosen, const theme::Theme& theme);

// One row per match, 2 apart: 40 high with a secondary text, else 28; a click on an
// enabled row chooses it and closes the popup. True when the choice changed.
bool show_option_rows(toolkit::Ui& ui, std::span<const OptionMatch> matches,
                      std::optional<std::size_t>& chosen, const theme::Theme& theme);

// The text at 12 in `colour`, centred, with 8 of space above and below.
void show_empty_text(toolkit::Ui& ui, std::string_view text, toolkit::Color32 colour);

// Accent soft at 55 %: each premultiplied byte x 0.55 + 0.5, truncated.
toolkit::Color32 chosen_fill(toolkit::Color32 accent_soft);

} // namespace kestro_core::select
