/*
 * Shows a message with three ways out and turns each button into one queued command. The button
 * row can be drawn on its own with given catalogs, or inside the app's dialog frame by
 * show_unsaved_dialog. Nothing is kept between passes: the caller decides each time whether the
 * dialog is up.
 */
#include "ui/unsaved_prompt.hpp"

#include "app/catalog.hpp"
#include "ui/dialog_frame.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include <algorithm>

namespace tavrin::ui {

namespace {

namespace tk = kestro_core::toolkit;
namespace button = kestro_core::button;

bool clicked(tk::Ui& row, std::string_view label, button::ButtonKind kind) {
    button::ButtonSpec spec;
    spec.label = label;
    spec.kind = kind;
    return button::show(row, spec).clicked();
}

} // namespace

void show_unsaved_prompt(tk::Ui& footer, const kestro_core::i18n::Catalog& kit,
                         const kestro_core::i18n::Catalog& app, std::vector<UiCommand>& commands) {
    footer.with_layout(tk::Layout::right_to_left(tk::Align::Center), [&](tk::Ui& row) {
        // The row fills from the right, so the buttons read save, discard, keep from left to
        // right.
        if (clicked(row, kit.text("edit.keep"), button::ButtonKind::Primary)) {
            commands.push_back(UiCommand::keep_editing());
        }
        if (clicked(row, app.text("edit.discard_score"), button::ButtonKind::DangerSoft)) {
            commands.push_back(UiCommand::discard_and_continue());
        }
        // The ellipsis is added here, so the catalog text must come without one.
        const std::string save = std::string(kit.text("edit.save_continue")) + "\u2026";
        if (clicked(row, save, button::ButtonKind::Secondary)) {
            commands.push_back(UiCommand::save_and_continue());
        }
    });
}

bool show_unsaved_dialog(tk::Ui& root, const std::string& message,
                         std::vector<UiCommand>& commands) {
    tk::Context& ctx = root.ctx();
    const auto spec = app_dialog_spec(ctx, AppDialog::Unsaved, ctx.screen_rect().height());
    const kestro_core::i18n::Catalog kit = kestro_core::i18n::kit_catalog(ctx);
    const kestro_core::i18n::Catalog app = app::app_catalog(ctx);
    // Starts true in every call; the result is true only when show_app_dialog has cleared it in
    // this pass.
    bool open = true;
    DialogPass pass;
    pass.body = [&](tk::Ui& ui, float) {
        const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
        ui.set_min_width(ui.available_width());
        tk::label_job(ui, tk::LayoutJob::simple(message, ui.style().font(tk::TextStyle::Body),
                                                th.text, std::max(ui.available_width(), 1.0f)));
    };
    // The frame's close flag is ignored: a button queues its command but does not itself make the
    // function return true, so the caller has to act on the queue as well as on the result.
    pass.footer = [&](tk::Ui& footer, bool&) { show_unsaved_prompt(footer, kit, app, commands); };
    show_app_dialog(ctx, spec, open, pass);
    return !open;
}

} // namespace tavrin::ui
