/*
 * Draws the voice rows, the dialog around them and the button that opens it. The button and the
 * dialog share `draft.voice_dialog_open`: the button sets it, and a chosen row clears it. A click
 * travels as an optional index from the row loop through the dialog body to a single `SetVoice`
 * command. `draft.voice` is only read here, so a choice takes effect through that command alone.
 */
#include "ui/voice_dialog.hpp"

#include "app/catalog.hpp"
#include "ui/dialog_frame.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include <memory>
#include <string>

namespace tavrin::ui {

namespace {

namespace tk = kestro_core::toolkit;
namespace button = kestro_core::button;

} // namespace

std::optional<uint8_t> show_voice_rows(tk::Ui& ui, uint64_t voice, float opacity) {
    const kestro_core::i18n::Catalog catalog = app::app_catalog(ui.ctx());
    std::optional<uint8_t> chosen;
    ui.vertical([&](tk::Ui& column) {
        column.multiply_opacity(opacity);
        // The style is set as a shared pointer to a const style, so the spacing is changed on a
        // copy, before the first row is laid out.
        tk::Style style = column.style();
        style.spacing.item_spacing.y = 6.0f;
        column.set_style(std::make_shared<const tk::Style>(style));
        for (uint8_t index = 0; index < VOICE_ROWS.size(); ++index) {
            const VoiceRow& row = VOICE_ROWS[index];
            button::ButtonSpec spec;
            spec.label = catalog.text(row.name_key);
            spec.kind = button::ButtonKind::Secondary;
            spec.leading_icon = row.icon;
            // `voice` is only compared, never used as a subscript, so 6 or more just matches no
            // row.
            spec.selected = voice == index;
            spec.fill_width = true;
            const tk::Response response = button::show(column, spec);
            tk::on_hover_text(column, response, std::string(catalog.text(row.hint_key)));
            // No early exit on a click: the rows below must still be drawn in this frame.
            if (response.clicked()) {
                chosen = index;
            }
        }
    });
    return chosen;
}

void show_voice_dialog(tk::Context& ctx, app::ViewState& draft, std::vector<UiCommand>& commands) {
    const kestro_core::components::modal::ModalSpec spec =
        app_dialog_spec(ctx, AppDialog::Voice, ctx.screen_rect().height());
    std::optional<uint8_t> chosen;
    DialogPass pass;
    pass.animation_key = "rows";
    pass.body = [&](tk::Ui& body, float factor) {
        // Assigned only on a click, so a pass without one cannot erase a choice.
        if (const auto clicked = show_voice_rows(body, draft.voice, factor)) {
            chosen = clicked;
        }
    };
    show_app_dialog(ctx, spec, draft.voice_dialog_open, pass);
    // Handled after the dialog call has returned, so the rows are drawn whole in the frame of the
    // click.
    if (chosen) {
        draft.voice_dialog_open = false;
        commands.push_back(UiCommand::set_voice(*chosen));
    }
}

} // namespace tavrin::ui

namespace tavrin::ui::workspace {

void show_voice_button(tk::Ui& ui, app::ViewState& draft) {
    const kestro_core::i18n::Catalog catalog = app::app_catalog(ui.ctx());
    const std::string_view key = app::voice_label_key(draft.voice);
    button::ButtonSpec spec;
    // An empty key marks an index without a label; voice 0's label then stands in.
    spec.label = catalog.text(key.empty() ? app::voice_label_key(0) : key);
    spec.kind = button::ButtonKind::Secondary;
    spec.min_width = 128.0f;
    spec.leading_icon = kestro_core::icons::Icon::Waveform;
    spec.trailing_icon = kestro_core::icons::Icon::ChevronDown;
    spec.selected = draft.voice_dialog_open;
    if (button::show(ui, spec).clicked()) {
        draft.voice_dialog_open = true;
    }
}

} // namespace tavrin::ui::workspace
