#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Ui;
struct Response;
} // namespace kestro_core::toolkit

// The one-line bar along the bottom of a window: a toned message on the left (a dot and
// the text for a neutral message, a tinted pill with an icon for the other tones) and a
// short summary on the right. Text that does not fit is cut with "…" and shown whole as
// hover text.
namespace kestro_core::components::status_bar {

constexpr float BAR_HEIGHT = 29.0f;

struct StatusBarSpec {
    // Added under the message in its hover text.
    std::optional<std::string> detail;
    // A ready summary; the items are not used when it is given.
    std::optional<std::string> summary_text;
    std::string message;
    // Joined with " · "; empty ones are skipped.
    std::vector<std::string> summary_items;
    // The panel's Id; the summary's area is its Id with "performance".
    toolkit::Id id;
    theme::Tone tone = theme::Tone::Neutral;
};

std::vector<std::string> non_empty_items(std::span<const std::string> items);

// The bar along the bottom edge of `area`: a 29 px panel in the surface colour with a
// 1 px line in the border colour along its top; returns the panel's response.
toolkit::Response show(toolkit::Ui& area, const StatusBarSpec& spec);

// The bar's content in the panel's inner area.
toolkit::Response show_row(toolkit::Ui& ui, const StatusBarSpec& spec, const theme::Theme& theme);

} // namespace kestro_core::components::status_bar
