/*
 * Shows the licence text built into the program inside the application's dialog frame. The frame
 * gets a body callback, a footer callback and a local open flag; once it returns, that flag is
 * compared with the draft's to find out whether the dialog was closed. The footer only reports its
 * click, so the draft and the command list change in one place.
 */
#include "ui/workspace/notices_dialog.hpp"

#include "ui/dialog_frame.hpp"
#include "ui/text_styles.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include "kestro_embed/tavrin_notices.hpp"

#include <algorithm>
#include <string>

namespace tavrin::ui::workspace {

namespace tk = kestro_core::toolkit;
namespace button = kestro_core::button;

std::string_view notices_text() {
    const std::span<const std::byte> bytes = kestro_embed::tavrin_notices();
    // The length comes from the span, so the bytes need no terminating zero; the view borrows them
    // without a copy.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void show_notices_text(tk::Ui& ui) {
    ui.set_min_width(ui.available_width());
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    const tk::FontId font =
        named_text_style(ui, SCORE_CAPTION).value_or(ui.style().font(tk::TextStyle::Small));
    // The floor of 1 keeps the wrap width positive when no room is left.
    tk::label_job(ui, tk::LayoutJob::simple(std::string(notices_text()), font, th.text,
                                            std::max(ui.available_width(), 1.0f)));
}

void show_notices_footer(tk::Ui& footer, bool& clicked, std::string_view close_label) {
    footer.with_layout(tk::Layout::right_to_left(tk::Align::Center), [&](tk::Ui& row) {
        button::ButtonSpec spec;
        spec.label = close_label;
        spec.kind = button::ButtonKind::Primary;
        spec.leading_icon = kestro_core::icons::Icon::Cross;
        clicked = button::show(row, spec).clicked();
    });
}

void show_notices_dialog(tk::Ui& root, app::ViewState& draft, std::vector<UiCommand>& commands) {
    tk::Context& ctx = root.ctx();
    const auto spec = app_dialog_spec(ctx, AppDialog::Notices, ctx.screen_rect().height());
    bool open = draft.notices_open;
    DialogPass pass;
    pass.body = [](tk::Ui& ui, float) { show_notices_text(ui); };
    pass.footer = [&](tk::Ui& footer, bool& clicked) {
        show_notices_footer(footer, clicked, spec.close_label);
    };
    show_app_dialog(ctx, spec, open, pass);
    // True only on the pass that closes the dialog; clearing the draft's flag keeps a later pass
    // from pushing a second command.
    if (draft.notices_open && !open) {
        draft.notices_open = false;
        commands.push_back(UiCommand::close_notices());
    }
}

} // namespace tavrin::ui::workspace
