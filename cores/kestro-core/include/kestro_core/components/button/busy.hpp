#pragma once

#include <optional>
#include <string>

#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The content of the kit's progress bar: an optional row (label left, value right) above
// the bar, and the bar's track, its fill or moving busy segment, the fill's glow and a
// sheen that travels along a filling bar.
namespace kestro_core::components {

// The progress bar's arguments.
struct ProgressSpec {
    std::optional<std::string> label;
    std::optional<std::string> value_text;
    std::string id_salt;
    // The requested fraction, 0 to 1.
    float progress = 0.0f;
    float bar_height = 6.0f;
    theme::Tone tone = theme::Tone::Accent;
    // The amount is not known: a segment moves along the bar instead of a fill.
    bool busy = false;
    bool show_percentage = false;
};

namespace busy {

// What the progress bar's frame hands its content besides its `ProgressSpec`.
struct BusyContent {
    // The widget's Id (the busy and sheen cycles live under it with "busy" and "sheen").
    toolkit::Id id;
    // The fraction to draw (the frame eases it towards the progress; 0 while busy).
    float displayed_fill = 0.0f;
    theme::Theme theme;
};

// The value shown at the right of the row: the `ProgressSpec`'s value text, else (with the
// percentage flag, not busy) the rounded percentage, with a no-break space before "%" in
// German, French, Spanish and Russian; else none.
std::optional<std::string> value_text(const toolkit::Context& ctx, const ProgressSpec& spec);

// The tone's colour: Neutral muted text, Accent accent, then success, warning, danger.
toolkit::Color32 tone_colour(const theme::Theme& theme, theme::Tone tone);

// The colour with its four linear premultiplied components multiplied by `factor`.
toolkit::Color32 linear_multiply(toolkit::Color32 colour, float factor);

// Lays the row and the bar out in `ui` and paints them; the bar strip's response.
toolkit::Response show(toolkit::Ui& ui, const ProgressSpec& spec, const BusyContent& content);

} // namespace busy
} // namespace kestro_core::components
