#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/painter.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The kit's modal dialog: one card centred over a dimmed backdrop that blocks the rest of
// the interface, with a header, a scrolling body and an optional footer. Its backdrop
// pieces (the backdrop layer, the dialog area, the shadow and the backdrop click rule)
// also serve the command palette.
namespace kestro_core::components::modal {

struct ModalSpec {
    // The tallest the card may be; none: the dialog area's height.
    std::optional<float> max_height;
    toolkit::Id id;
    std::string title;
    // Hover text of the close button.
    std::string close_label;
    std::optional<std::string> subtitle;
    // Preferred card width.
    float width = 480.0f;
    icons::Icon icon = icons::Icon::InfoCircle;
    // The header badge's colour; none shows no badge.
    std::optional<theme::Tone> tone;
    bool close_button = true;
    bool close_on_backdrop = true;
    bool close_on_escape = true;
    // Handed, inverted, to the card area's settings: set, the card is not measured in a
    // sizing pass of its own when it first shows.
    bool area_flag = false;
};

struct ModalOutcome {
    toolkit::Rect rect;
    bool closed = false;
};

using Content = std::function<void(toolkit::Ui&)>;

// The screen shrunk on each side by 10 % of its width (left, right) and height (top,
// bottom), the insets kept within 0..12 and 0..8; at least 32 wide and high.
toolkit::Rect dialog_area(const toolkit::Context& ctx);
// The same rule for any screen rectangle.
toolkit::Rect dialog_area_of(toolkit::Rect screen);

// Dark: black at alpha 168, offset (0, 18), blur 44; light: alpha 36, (0, 14), blur 36.
theme::Shadow dialog_shadow(bool dark);

// Fills `slot` with a floating card's frame: the dialog shadow, then `rect` in raised with
// a 1-point border outline inside its edge, all corners `radius` (dialogs, the palette,
// the select popup).
void set_card_frame(toolkit::Painter& painter, toolkit::ShapeSlot slot, toolkit::Rect rect,
                    uint8_t radius, const theme::Theme& theme);

// A child area at `max_rect`, top-down, with no vertical spacing between its items: the
// column of a card's parts.
toolkit::Ui card_column(toolkit::Ui& parent, toolkit::Rect max_rect, std::string salt);

// A 1-point strip `width` wide with a 1-point line in `colour` along its middle.
void card_divider(toolkit::Ui& ui, float width, toolkit::Color32 colour);

// Black at `alpha` over the whole screen, painted in the area's layer.
void paint_backdrop(toolkit::Ui& ui, uint8_t alpha);

// A foreground layer of its own under `id` with "scrim", the size of the screen, taking
// every click; painted black at `alpha` (corner radius `radius`) unless alpha is 0. Its
// response is what `backdrop_clicked` reads.
toolkit::Response show_scrim(toolkit::Context& ctx, toolkit::Id id, uint8_t alpha, uint8_t radius);

// Whether the backdrop dismisses the card this pass: a press on the backdrop outside the
// card arms the flag under `id` with "scrim-armed"; a release outside the card while armed
// dismisses, and so does a click the backdrop reports beside the card. A press that starts
// on the card, or on another foreground layer, never dismisses.
bool backdrop_clicked(toolkit::Context& ctx, toolkit::Id id, const toolkit::Response& backdrop,
                      toolkit::Rect card);

// The card's sizes in a dialog area.
struct CardMetrics {
    float width = 0.0f;
    float height_limit = 0.0f;
    float body_width = 0.0f;
};
CardMetrics card_metrics(toolkit::Rect area, float width, std::optional<float> max_height);

// The tallest the body's scroll region may be, never below 0.
float body_height_limit(float card_height_limit, float header_height, bool has_footer,
                        float footer_height);

// The card's header row: the tone badge, the title column and the close button, inside
// margins of 18 (left), 14 (right), 14 (top) and 12 (bottom). Sets `close` on a click of
// the close button; returns the header's height.
float show_dialog_header(toolkit::Ui& ui, const ModalSpec& spec, const theme::Theme& theme,
                         float card_width, bool& close);

// Shows the dialog for this frame. `footer` may be empty (no footer band).
ModalOutcome show(toolkit::Context& ctx, const ModalSpec& spec, const Content& body,
                  const Content& footer = {});

} // namespace kestro_core::components::modal
