#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The inline notification's record and the measurements its layouts follow.
namespace kestro_core::components::notification {

struct NotificationSpec {
    std::optional<std::string> action_label;
    // The main text.
    std::string title;
    // The detail text (may be empty).
    std::string body;
    // The dismiss button's hover text.
    std::string dismiss_label;
    // The whole card's hover text, shown when not empty.
    std::optional<std::string> hover_text;
    uint64_t id_salt = 0;
    // None: the tone's default icon.
    icons::Icon icon = icons::Icon::None;
    theme::Tone tone = theme::Tone::Neutral;
    bool dismissible = true;
};

struct NotificationMetrics {
    float width = 0.0f;
    float gap = 10.0f;
    float icon_size = 20.0f;
    // 30 when dismissible, else 0.
    float dismiss_width = 0.0f;
    // 0 without an action, else the label's width at 12 px + 22, at least 76.
    float action_width = 0.0f;
    // No action, or the text column keeps at least 170 px beside it.
    bool action_inline = true;
    // The icon sits beside the text (else the stacked layout).
    bool wide = false;
    bool operator==(const NotificationMetrics&) const = default;
};

NotificationMetrics compute_metrics(toolkit::Context& ctx, float width,
                                    const NotificationSpec& spec);

struct NotificationResponse {
    toolkit::Response response;
    bool action_clicked = false;
    bool dismissed = false;
};

// The tone's colours: the tone colour (Neutral muted text, Accent accent strong, then
// success, warning, danger), the card's fill and outline (Neutral: surface, and surface
// mixed 0.35 towards the border; others: raised mixed towards the tone colour by 0.09 dark
// or 0.055 light, and that fill mixed towards it by 0.18 dark or 0.14 light).
struct ToneColours {
    toolkit::Color32 tone;
    toolkit::Color32 fill;
    toolkit::Color32 outline;
    bool operator==(const ToneColours&) const = default;
};
ToneColours tone_colours(const theme::Theme& theme, theme::Tone tone);

// The tone's icon when the notification names none: 131 Success, 133 Warning, 134 Danger, else 132.
icons::Icon default_icon(theme::Tone tone);

// The inline notification: the card in the tone's colours under the area's Id with the
// spec's Id salt, its body text in text mixed 0.62 towards muted text, and the card's
// hover text.
NotificationResponse show(toolkit::Ui& ui, const NotificationSpec& spec);

// What the card's content draws with and reports.
struct BodyArgs {
    const NotificationSpec& spec;
    const theme::Theme& theme;
    toolkit::Color32 tone_colour;
    // The icon shown (the notification's own, else its tone's default).
    icons::Icon icon = icons::Icon::None;
    toolkit::Color32 detail_colour;
    // Set when the action button or the dismiss button is clicked; never cleared here.
    bool& action_clicked;
    bool& dismissed;
};

// The card: `content` inside margins of 13 (left and right) and 10 (top and bottom), over
// a rounded rectangle (radius 8) in `fill` with a 1-point `outline` inside its edge.
toolkit::Response show_card(toolkit::Ui& ui, toolkit::Color32 fill, toolkit::Color32 outline,
                            const std::function<void(toolkit::Ui&)>& content);

// The card's content at the available width: the wide layout (icon beside the text) or the
// stacked one, then an action that does not fit beside the text on its own row, right-
// aligned, 8 below.
void show_body(toolkit::Ui& ui, const BodyArgs& args);

// The wide layout: a 24 x 22 icon slot (a faint tone disc of radius 11 unless Neutral, the
// icon at 15.5), the text column and the trailing controls, 10 apart.
void show_wide_layout(toolkit::Ui& ui, const BodyArgs& args, const NotificationMetrics& m);

// The main text at 13 in the text colour and a non-empty detail at 12, both wrapped at
// `width`, 3 apart.
void show_text_column(toolkit::Ui& ui, float width, const BodyArgs& args);

// Right to left, 6 apart: the dismiss button (when dismissible) and an inline action.
void show_trailing_controls(toolkit::Ui& ui, const BodyArgs& args, const NotificationMetrics& m);

// A right-aligned row holding the action button.
void show_action_row(toolkit::Ui& ui, const BodyArgs& args, const NotificationMetrics& m);

// The action: a size-1 kit button (DangerSoft for the Danger tone, else Secondary) at least
// `min_width` wide (none when not a finite positive number). True when clicked.
bool show_action_button(toolkit::Ui& ui, const NotificationSpec& spec, float min_width);

// The narrow layout: the icon row, 4 of space, the main text at 13 and, when not empty, 2
// of space and the detail at 12, both wrapped.
void show_stacked_layout(toolkit::Ui& ui, const BodyArgs& args);

// The icon row: an 18 x 18 icon slot and, when dismissible, the dismiss button at the
// row's far end.
void show_stacked_header(toolkit::Ui& ui, const BodyArgs& args);

// The dismiss button of the stacked layout's icon row; sets `dismissed` when clicked.
void show_stacked_dismiss(toolkit::Ui& ui, bool& dismissed, std::string_view label);

// The cross (Icon 76, Quiet, size 1) with `label` as its hover text, when `show` is set;
// true when clicked (pointer or keyboard).
bool dismiss_button(toolkit::Ui& ui, bool show, std::string_view label);

} // namespace kestro_core::components::notification
