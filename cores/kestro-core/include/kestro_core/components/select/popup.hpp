#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/icons/icon.hpp"

namespace kestro_core::toolkit {
class Context;
}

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

} // namespace kestro_core::select
