/*
 * Draws the settings and the About dialog afresh on each call, from the flags and values of the
 * draft. Each dialog is a spec plus a pass with two callbacks, body and footer, handed to the
 * shared dialog frame along with the dialog's open flag. The callbacks forward to the public body
 * and footer functions, which take all they need as arguments and keep nothing between passes.
 * Choices leave through references: the appearance, the close flags and the queued commands.
 */
#include "ui/settings_dialog.hpp"

#include "app/catalog.hpp"
#include "app/version.hpp"
#include "ui/dialog_frame.hpp"
#include "ui/text_styles.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/settings_row.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include <algorithm>
#include <string>

namespace tavrin::ui {

namespace {

namespace tk = kestro_core::toolkit;
namespace button = kestro_core::button;
namespace settings_row = kestro_core::settings_row;
using kestro_core::i18n::Catalog;
using kestro_core::i18n::FormatArgument;
using kestro_core::icons::Icon;

constexpr std::string_view PRODUCT = "Tavrin";

// Draws the button as well as testing it, so the call must run in every pass in which the button
// is to be seen.
bool clicked(tk::Ui& row, std::string_view label, button::ButtonKind kind, Icon icon) {
    button::ButtonSpec spec;
    spec.label = label;
    spec.kind = kind;
    spec.leading_icon = icon;
    return button::show(row, spec).clicked();
}

// A label wrapped to the area's width in `colour`, faded by `factor`.
void wrapped(tk::Ui& ui, const std::string& text, const tk::FontId& font, tk::Color32 colour,
             float factor) {
    // The floor of 1 keeps the wrap width positive when the area has no room left: an available
    // width of 0 wraps at 1, one of 320 at 320.
    tk::label_job(ui, tk::LayoutJob::simple(text, font, colour.multiply(factor),
                                            std::max(ui.available_width(), 1.0f)));
}

// The body's common start: the dialog's spacing (vertical `spacing` when given) and at least
// the available width.
void begin_body(tk::Ui& ui, std::optional<float> spacing) {
    // Without a value the area's spacing stays as it is, as in the About body; the settings body
    // asks for 10.
    if (spacing) {
        ui.set_style(
            kestro_core::components::controls::with_item_spacing(ui, std::nullopt, *spacing));
    }
    ui.set_min_width(ui.available_width());
}

} // namespace

void show_settings_body(tk::Ui& ui, float factor, float content_width,
                        kestro_core::theme::Appearance& appearance, bool preferences_saved,
                        const Catalog& kit) {
    begin_body(ui, 10.0f);
    ui.set_min_width(content_width);
    settings_row::show_language(ui, "tavrin-language");
    settings_row::show_appearance(ui, "settings-appearance", appearance);
    // The fade factor is applied to this text only; the two rows above are drawn without it.
    if (!preferences_saved) {
        const FormatArgument product[] = {{"product", PRODUCT}};
        const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
        wrapped(ui, kit.format("settings.save_failed", product),
                ui.style().font(tk::TextStyle::Body), th.warning, factor);
    }
}

void show_settings_footer(tk::Ui& footer, bool& close, const Catalog& kit) {
    footer.with_layout(tk::Layout::right_to_left(tk::Align::Center), [&](tk::Ui& row) {
        if (clicked(row, kit.text("window.close"), button::ButtonKind::Primary, Icon::Cross)) {
            close = true;
        }
    });
}

void show_about_body(tk::Ui& ui, float factor, float content_width, const Catalog& kit,
                     const Catalog& app) {
    begin_body(ui, std::nullopt);
    ui.set_min_width(content_width);
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    const FormatArgument version[] = {{"version", app::VERSION}};
    // The named style is none until install_text_styles has run for this context; the toolkit's
    // Small style then stands in, so the version is still drawn.
    const tk::FontId caption =
        named_text_style(ui, SCORE_CAPTION).value_or(ui.style().font(tk::TextStyle::Small));
    wrapped(ui, kit.format("about.version", version), caption, th.muted_text, factor);
    ui.add_space(6.0f);
    wrapped(ui, std::string(app.text("about.local")), ui.style().font(tk::TextStyle::Body), th.text,
            factor);
}

void show_about_footer(tk::Ui& footer, bool& close, const Catalog& kit,
                       std::vector<UiCommand>& commands) {
    footer.with_layout(tk::Layout::right_to_left(tk::Align::Center), [&](tk::Ui& row) {
        if (clicked(row, kit.text("window.close"), button::ButtonKind::Primary, Icon::Cross)) {
            close = true;
        }
        // Added after Close in a right-to-left row, so it sits to the left of it.
        if (clicked(row, kit.text("about.notices"), button::ButtonKind::Quiet, Icon::None)) {
            commands.push_back(UiCommand::open_notices());
        }
    });
}

void show_settings_and_about(tk::Ui& root, app::ViewState& draft,
                             std::vector<UiCommand>& commands) {
    tk::Context& ctx = root.ctx();
    const float content_height = ctx.screen_rect().height();
    const Catalog kit = kestro_core::i18n::kit_catalog(ctx);
    {
        // The saved flag goes to the spec as well as to the body, where it decides on the extra
        // warning; both need the same value to agree.
        const auto spec =
            app_dialog_spec(ctx, AppDialog::Settings, content_height, draft.preferences_saved);
        DialogPass pass;
        pass.animation_key = "body";
        // The callbacks capture locals by reference, so they must run inside show_app_dialog and
        // not be kept beyond this block.
        pass.body = [&](tk::Ui& ui, float factor) {
            // The width is measured before the body changes spacing or minimum width. The
            // appearance goes in by reference, so a choice lands in the draft directly.
            show_settings_body(ui, factor, ui.available_width(), draft.appearance,
                               draft.preferences_saved, kit);
        };
        pass.footer = [&](tk::Ui& row, bool& close) { show_settings_footer(row, close, kit); };
        show_app_dialog(ctx, spec, draft.settings_open, pass);
    }
    {
        // Looked up again: a language chosen in the settings above shows here in this pass.
        const Catalog kit_now = kestro_core::i18n::kit_catalog(ctx);
        const Catalog app = app::app_catalog(ctx);
        const auto spec = app_dialog_spec(ctx, AppDialog::About, content_height);
        DialogPass pass;
        pass.animation_key = "body";
        pass.body = [&](tk::Ui& ui, float factor) {
            show_about_body(ui, factor, ui.available_width(), kit_now, app);
        };
        pass.footer = [&](tk::Ui& row, bool& close) {
            show_about_footer(row, close, kit_now, commands);
        };
        show_app_dialog(ctx, spec, draft.about_open, pass);
    }
}

} // namespace tavrin::ui
