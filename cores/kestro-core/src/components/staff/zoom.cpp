/*
 * Turns a staff zoom stored in permille into a drawing factor, a percent label, and a row of two
 * step buttons around a reset button, and applies pinch or wheel zoom over an area. The caller
 * owns the permille value; the controls and the pinch handler change it in place through a
 * reference. Stepping goes through zoom_step_target, whose empty result also disables the button.
 */
#include "kestro_core/components/staff/zoom.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/zoom.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::staff::zoom {

namespace {

constexpr uint16_t MIN_PERMILLE = kestro_core::zoom::MIN_ZOOM_PERMILLE;
constexpr uint16_t MAX_PERMILLE = kestro_core::zoom::MAX_ZOOM_PERMILLE;

uint16_t clamp_permille(uint16_t permille) {
    return std::clamp(permille, MIN_PERMILLE, MAX_PERMILLE);
}

} // namespace

float zoom_factor(uint16_t permille) {
    return static_cast<float>(clamp_permille(permille)) / 1000.0f;
}

// An empty result means the zoom is already at or past the limit in that direction. The loops rely
// on ZOOM_STEPS being in ascending order: zooming in takes the first stop above the value, zooming
// out the last one below it. A value between two stops therefore moves to its neighbour, not by a
// fixed amount.
std::optional<uint16_t> zoom_step_target(uint16_t permille, bool zoom_in) {
    if (zoom_in) {
        if (permille >= MAX_PERMILLE) {
            return std::nullopt;
        }
        for (const uint16_t stop : ZOOM_STEPS) {
            if (stop > permille) {
                return stop;
            }
        }
        return MAX_PERMILLE;
    }
    if (permille <= MIN_PERMILLE) {
        return std::nullopt;
    }
    // A stored value above the range first comes back to the maximum before any stop is tried.
    if (permille > MAX_PERMILLE) {
        return MAX_PERMILLE;
    }
    uint16_t target = MIN_PERMILLE;
    for (const uint16_t stop : ZOOM_STEPS) {
        if (stop < permille) {
            target = stop;
        }
    }
    return target;
}

std::string percent_text(uint16_t permille, i18n::Language stored) {
    const float percent = static_cast<float>(clamp_permille(permille)) / 1000.0f * 100.0f;
    const auto whole = static_cast<uint32_t>(std::round(percent));
    std::string text = std::to_string(whole);
    switch (stored) {
    case i18n::Language::German:
    case i18n::Language::French:
    case i18n::Language::Spanish:
    case i18n::Language::Russian:
        // The no-break space keeps the number and the percent sign on one line.
        text += "\u00A0";
        break;
    default:
        break;
    }
    text += "%";
    return text;
}

toolkit::Response zoom_button(toolkit::Ui& ui, uint16_t& permille, bool zoom_in) {
    const std::optional<uint16_t> target = zoom_step_target(permille, zoom_in);
    button::IconButtonSpec spec;
    spec.label = i18n::kit_text(ui.ctx(), zoom_in ? "zoom.in" : "zoom.out");
    spec.icon = zoom_in ? icons::Icon::ZoomIn : icons::Icon::ZoomOut;
    toolkit::Response response;
    // The target is worked out before drawing, so a button with nowhere to go is shown disabled.
    ui.add_enabled_ui(target.has_value(),
                      [&](toolkit::Ui& scope) { response = button::show_icon(scope, spec); });
    if (target && response.clicked()) {
        permille = *target;
    }
    return response;
}

void show_zoom_controls(toolkit::Ui& ui, uint16_t& permille, std::string_view reset_hint) {
    const uint16_t entry = permille;
    const auto row = [&](toolkit::Ui& r) {
        // In a right-to-left row the first widget sits at the right, so zoom-in is added first
        // there. On screen, zoom-out stays left and zoom-in right in both directions.
        const bool right_to_left = r.layout().main_dir == toolkit::Direction::RightToLeft;
        zoom_button(r, permille, right_to_left);
        const std::string text = percent_text(permille, i18n::stored_language(r.ctx()));
        button::ButtonSpec spec;
        spec.label = text;
        spec.kind = button::ButtonKind::Quiet;
        spec.size = 0;
        spec.min_width = 48.0f;
        const toolkit::Response percent = button::show(r, spec);
        toolkit::on_hover_text(r, percent, std::string(reset_hint));
        if (percent.clicked()) {
            permille = 1000;
        }
        zoom_button(r, permille, !right_to_left);
    };
    if (ui.layout().is_horizontal()) {
        row(ui);
    } else {
        ui.horizontal(row);
    }
    // The label was built before the reset and the second button ran, so a further frame is needed
    // to show their change.
    if (permille != entry) {
        ui.ctx().request_repaint();
    }
}

void apply_pinch_zoom(toolkit::Ui& ui, toolkit::Rect area, uint16_t& permille) {
    toolkit::Context& ctx = ui.ctx();
    const std::optional<toolkit::Vec2> pointer = ctx.pointer().pos;
    if (!pointer || !area.intersect(ui.clip_rect()).contains(*pointer) ||
        ctx.layer_id_at(*pointer) != ui.layer_id()) {
        return;
    }
    const float delta = kestro_core::zoom::frame_zoom_delta(ctx);
    // Written as a negated comparison so that a NaN delta returns here too.
    if (!(std::fabs(delta - 1.0f) > 0.0001f)) {
        return;
    }
    const double scaled = std::round(static_cast<double>(delta) *
                                     static_cast<double>(zoom_factor(permille)) * 1000.0);
    // Bounded before the cast, because converting a double outside the uint16_t range is
    // undefined. With 1000 permille and a delta of 1.1, scaled is 1100 and passes unchanged to the
    // zoom limits.
    const double bounded = std::clamp(std::isnan(scaled) ? 0.0 : scaled, 0.0, 65535.0);
    permille = clamp_permille(static_cast<uint16_t>(bounded));
    // The Ctrl + wheel movement zoomed; it must not scroll the notation area as well.
    ctx.consume_scroll();
}

} // namespace kestro_core::staff::zoom
