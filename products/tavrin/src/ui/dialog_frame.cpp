/*
 * A constant table describes the dialogs, and app_dialog_spec turns one row into the kit's modal
 * record, looking its texts up in the app's or the kit's catalog on each call. show_app_dialog
 * then runs one pass of such a record and clears the caller's open flag when the modal or the
 * footer asks to close. The caller owns that flag and keeps calling while the dialog is closed, so
 * that the open animation can follow it.
 */
#include "ui/dialog_frame.hpp"

#include "app/catalog.hpp"

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <cmath>

namespace tavrin::ui {

namespace {

namespace tk = kestro_core::toolkit;
namespace modal = kestro_core::components::modal;
using kestro_core::icons::Icon;
using kestro_core::theme::Tone;

struct DialogRow {
    std::string_view id;
    // The title's key, or the title itself when `title_literal` is set.
    std::string_view title;
    bool title_literal = false;
    bool title_in_kit = false;
    std::optional<std::string_view> subtitle_key;
    bool subtitle_in_kit = false;
    // The close label's kit key, or the label itself when `close_literal` is set.
    std::string_view close_label;
    bool close_literal = false;
    float width = 0.0f;
    bool tall = false;
    Icon icon = Icon::None;
    Tone tone = Tone::Neutral;
    bool backdrop_closes = true;
    bool measure_first = false;
};

// Indexed by the numeric value of AppDialog, so the rows must stay in the enum's order: Voice has
// the value 4 and picks the fifth row, "tavrin-sound". A new dialog needs its enum value and its
// row at the same position.
constexpr std::array<DialogRow, 6> ROWS = {{
    {"tavrin-settings", "settings.title", false, true, "settings.remembered", true, "window.close",
     false, 464.0f, true, Icon::Gear, Tone::Accent, false, false},
    {"tavrin-about", "Tavrin", true, false, "about.tagline", false, "window.close", false, 430.0f,
     false, Icon::InfoCircle, Tone::Neutral, true, false},
    {"tavrin_notices", "about.licences", false, false, "about.licence_hint", false, "window.close",
     false, 640.0f, true, Icon::InfoCircle, Tone::Neutral, true, false},
    {"tavrin-startup", "open.title", false, false, "open.formats", false, "action.start_empty",
     false, 480.0f, false, Icon::MusicNotes, Tone::Accent, true, true},
    {"tavrin-sound", "voice.title", false, false, "voice.help", false, "Close", true, 420.0f, false,
     Icon::Waveform, Tone::Accent, true, false},
    {"tavrin-unsaved", "edit.unsaved", false, false, std::nullopt, false, "edit.keep", false,
     530.0f, false, Icon::WarningTriangle, Tone::Warning, false, false},
}};

} // namespace

std::optional<float> tall_dialog_max_height(float content_height) {
    const float limit = content_height - 48.0f;
    // std::max would pass a NaN through, so this check comes first. A content height of 800 gives
    // 752, while 150 gives 102 and is raised to 140.
    if (!std::isfinite(limit)) {
        return std::nullopt;
    }
    return std::max(limit, 140.0f);
}

modal::ModalSpec app_dialog_spec(const tk::Context& ctx, AppDialog dialog, float content_height,
                                 bool preferences_saved) {
    const DialogRow& row = ROWS[static_cast<size_t>(dialog)];
    const kestro_core::i18n::Catalog app = app::app_catalog(ctx);
    const kestro_core::i18n::Catalog kit = kestro_core::i18n::kit_catalog(ctx);
    const auto text = [&](std::string_view key, bool in_kit) {
        return std::string(in_kit ? kit.text(key) : app.text(key));
    };
    modal::ModalSpec spec;
    spec.id = tk::Id::root(row.id);
    spec.title = row.title_literal ? std::string(row.title) : text(row.title, row.title_in_kit);
    spec.close_label =
        row.close_literal ? std::string(row.close_label) : text(row.close_label, true);
    // The saved flag matters to Settings alone; the other rows show a subtitle whenever they have
    // a key, and Unsaved has none.
    if (row.subtitle_key && (dialog != AppDialog::Settings || preferences_saved)) {
        if (dialog == AppDialog::Settings) {
            const kestro_core::i18n::FormatArgument product[] = {{"product", "Tavrin"}};
            spec.subtitle = kit.format(*row.subtitle_key, product);
        } else {
            spec.subtitle = text(*row.subtitle_key, row.subtitle_in_kit);
        }
    }
    spec.width = row.width;
    if (row.tall) {
        spec.max_height = tall_dialog_max_height(content_height);
    }
    spec.icon = row.icon;
    spec.tone = row.tone;
    spec.close_button = true;
    spec.close_on_backdrop = row.backdrop_closes;
    spec.close_on_escape = true;
    spec.area_flag = row.measure_first;
    return spec;
}

bool show_app_dialog(tk::Context& ctx, const modal::ModalSpec& spec, bool& open,
                     const DialogPass& pass) {
    float factor = 1.0f;
    // Runs before the closed check so that the factor can fall back while the flag is clear;
    // otherwise the next opening would not animate from the closed state.
    if (pass.animation_key) {
        const kestro_core::theme::Theme th = kestro_core::theme::current_for_context(ctx);
        factor = kestro_core::animation::animate_bool(
            th, ctx, spec.id.with(*pass.animation_key), open, 0.2f,
            kestro_core::animation::TransitionCurve::EaseOutCubic);
    }
    if (!open) {
        return false;
    }
    // Without a known rectangle for the dialog's area, this pass is only a measurement. Drawing
    // still goes on below, because that is what gives a later pass the size.
    if (spec.area_flag && !ctx.area_rect(spec.id.with("dialog"))) {
        ctx.request_discard(MEASURE_STARTUP_REASON);
    }
    // Set by the footer through a reference while modal::show runs, then joined with the modal's
    // own outcome, so both ways of closing clear the flag in one place.
    bool dismissed = false;
    const modal::Content body = [&](tk::Ui& ui) {
        if (pass.body) {
            pass.body(ui, factor);
        }
    };
    modal::Content footer;
    if (pass.footer) {
        footer = [&](tk::Ui& ui) { pass.footer(ui, dismissed); };
    }
    const modal::ModalOutcome outcome = modal::show(ctx, spec, body, footer);
    if (outcome.closed || dismissed) {
        open = false;
    }
    // Also true on the pass that closes the dialog, since it was still drawn.
    return true;
}

} // namespace tavrin::ui
