/*
 * Sums up the files hovering over the window and paints a drop target with a centred card that
 * says what releasing them will do. hovered_drop_summary passes the hovered files to
 * drop_summary_of, which gives a result only when there is at least one file. show_drop_overlay
 * takes such a summary, asks drop_hint_text for the sentence and returns the rectangles it used.
 * Nothing is kept between calls, so text and sizes are worked out afresh each time.
 */
#include "ui/workspace/drop_overlay.hpp"

#include "app/catalog.hpp"
#include "ui/text_styles.hpp"

#include "base_core/text.hpp"
#include "tavrin_engine/domain/drop.hpp"

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/painter.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <algorithm>
#include <filesystem>

namespace tavrin::ui::workspace {

namespace tk = kestro_core::toolkit;

std::optional<DropSummary> drop_summary_of(std::span<const tk::DroppedFile> files) {
    if (files.empty()) {
        return std::nullopt;
    }
    DropSummary summary;
    summary.count = files.size();
    // Only the first file supplies the name. A name that is not valid UTF-8 is dropped, and the
    // card then shows the hint alone.
    if (files.front().path) {
        std::string name = std::filesystem::path(*files.front().path).filename().string();
        if (base_core::is_utf8(name)) {
            summary.name = std::move(name);
        }
    }
    // Starts at the best case and is lowered as files are checked. A missing path is provisional,
    // so the loop goes on: a later file that is not a page outranks it. That finding ends the
    // loop, or a later file without a path would overwrite it. No path followed by a text file
    // gives 1; a page followed by no path gives 2.
    summary.kind = DROP_PAGES;
    for (const tk::DroppedFile& file : files) {
        if (!file.path) {
            summary.kind = DROP_UNKNOWN;
            continue;
        }
        if (!tavrin_engine::domain::drop::is_page_file_extension(*file.path)) {
            summary.kind = DROP_OTHER;
            break;
        }
    }
    return summary;
}

std::string drop_hint_text(const DropSummary& summary, const kestro_core::i18n::Catalog& app) {
    // With one file the kind plays no part in the wording.
    if (summary.count <= 1) {
        return std::string(app.text("drop.release"));
    }
    switch (summary.kind) {
    case DROP_PAGES: {
        const std::string count = std::to_string(summary.count);
        const kestro_core::i18n::FormatArgument args[] = {{"count", count}};
        return app.format("drop.pages", args);
    }
    case DROP_OTHER:
        return std::string(app.text("drop.first"));
    default:
        return std::string(app.text("drop.unknown"));
    }
}

DropOverlayLayout show_drop_overlay(tk::Ui& ui, tk::Rect workspace, const DropSummary& summary) {
    tk::Context& ctx = ui.ctx();
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    const kestro_core::i18n::Catalog app = app::app_catalog(ctx);
    DropOverlayLayout layout;
    layout.target = workspace.shrink(6.0f);
    tk::Painter painter(ctx, {tk::Order::Foreground, tk::Id::root("tavrin-drop-target")},
                        ctx.screen_rect());
    kestro_core::components::controls::paint_hint_bubble(
        painter, layout.target, tk::CornerRadius::same(12), th.dark, th.accent, "");
    // The 44 px taken off here are added back to the card's width, so text that fills the wrap
    // width makes a card as wide as the target: 500 gives 456, then 500 again. The floor of 1
    // keeps the wrap width positive in a tiny workspace.
    layout.wrap_width = std::max(layout.target.width() - 44.0f, 1.0f);
    const tk::FontId body = ui.style().font(tk::TextStyle::Body);
    const tk::FontId hint_font = named_text_style(ui, SCORE_SUBTITLE).value_or(body);
    const tk::FontId name_font = named_text_style(ui, SCORE_CAPTION).value_or(body);
    const auto hint = ctx.layout(
        tk::LayoutJob::simple(drop_hint_text(summary, app), hint_font, th.text, layout.wrap_width));
    const auto name = ctx.layout(
        tk::LayoutJob::simple(summary.name, name_font, th.muted_text, layout.wrap_width));
    const tk::Vec2 hint_size = hint->size();
    const tk::Vec2 name_size = name->size();
    const tk::Vec2 card_size{std::max(hint_size.x, name_size.x) + 44.0f,
                             hint_size.y + name_size.y + 28.0f};
    layout.card = tk::Rect::from_center_size(layout.target.center(), card_size);
    const tk::Color32 fill = th.dark ? tk::Color32::from_rgba_unmultiplied(28, 32, 42, 245)
                                     : tk::Color32::from_rgba_unmultiplied(255, 255, 255, 250);
    painter.rect(layout.card, tk::CornerRadius::same(12), fill,
                 tk::Stroke{1.0f, th.accent.multiply(0.55f)});
    // The card is 28 px taller than both texts and the block 4 px, which leaves 12 px above and
    // below. With heights 20 and 14 the card is 62 and the block 38, so the text starts 19 above
    // the centre. The name's measured height counts even when the name is empty.
    const float block = hint_size.y + 4.0f + name_size.y;
    const float top = layout.card.center().y - block / 2.0f;
    painter.galley({layout.card.center().x - hint_size.x / 2.0f, top}, hint, th.text);
    if (!summary.name.empty()) {
        painter.galley({layout.card.center().x - name_size.x / 2.0f, top + hint_size.y + 4.0f},
                       name, th.muted_text);
    }
    return layout;
}

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

std::optional<workspace::DropSummary>
hovered_drop_summary(const kestro_core::toolkit::Context& ctx) {
    return workspace::drop_summary_of(ctx.hovered_files());
}

} // namespace tavrin::ui
