#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kestro_core/components/select/popup.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// The select box: a button showing the chosen option (or a prompt) with a chevron, and the
// popup list of options under it.
namespace kestro_core::select {

struct SelectSpec {
    // The button's width; 180 when absent.
    std::optional<float> width;
    // The popup's width; when absent the larger of the button's width and 220.
    std::optional<float> popup_width;
    // Combined with the area's Id to form the select's Id.
    toolkit::Id id;
    // Shown while nothing is chosen; the kit text "select.prompt" when absent.
    std::optional<std::string> placeholder;
    // When present the popup starts with a search field editing it; emptied on opening.
    std::string* search = nullptr;
    std::string search_placeholder;
    // Shown when no option passes the search; the kit text "select.empty" when absent.
    std::optional<std::string> empty_text;
    // The search field's clear button hover text; the kit text "search.clear" when absent.
    std::optional<std::string> clear_label;
    // 1 small, 2 medium, 3 large; any other byte: medium when comfortable, else small.
    uint8_t size = 0;
    // The leading glyph when the chosen option has none of its own.
    icons::Icon icon = icons::Icon::None;
};

// The button's height, text size and corner radius.
struct SelectMetrics {
    float height = 28.0f;
    float text_size = 13.0f;
    uint8_t radius = 5;
    bool operator==(const SelectMetrics&) const = default;
};
SelectMetrics select_metrics(uint8_t size, bool comfortable);

// The popup's width: min(requested or max(button, 220), max(screen width - 24, 140)).
float popup_width(std::optional<float> requested, float button_width, float screen_width);

// Shows the select box; `chosen` is rewritten when the user picks an option, and the
// response is marked changed in that pass.
toolkit::Response show(toolkit::Ui& ui, const SelectSpec& spec, std::optional<std::size_t>& chosen,
                       std::span<const SelectOption> options);

} // namespace kestro_core::select
