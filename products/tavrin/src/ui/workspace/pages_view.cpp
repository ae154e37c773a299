/*
 * Draws the opened page pictures from top to bottom: header, actions, page buttons, messages,
 * guide line, then zoom row and picture. The session is only read; clicks are appended to the
 * command list for the caller to carry out. Two things outlast a pass: the zoom level, in the
 * toolkit's temporary memory, and the last page total, in the caller's total_seen. place_page
 * holds the geometry and needs no Ui, so fitting and centring can be worked out apart from the
 * drawing.
 */
#include "ui/workspace/pages_view.hpp"

#include "app/catalog.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/catalog_text.hpp"
#include "ui/workspace/page_text.hpp"
#include "ui/workspace/screen_parts.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/section.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/textures.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include "tavrin_engine/domain/session.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::ui::workspace {

std::string format_percent(kestro_core::i18n::Language language, uint64_t n) {
    using kestro_core::i18n::Language;
    // The no-break space keeps the number and its sign on one line when text wraps: 150 becomes
    // "150%" in English, but has the space before the sign in German.
    const bool spaced = language == Language::German || language == Language::French ||
                        language == Language::Spanish || language == Language::Russian;
    return std::to_string(n) + (spaced ? "\u00A0%" : "%");
}

} // namespace tavrin::ui::workspace

namespace tavrin::pages {

namespace {

namespace tk = kestro_core::toolkit;
namespace theme = kestro_core::theme;
namespace button = kestro_core::button;
using kestro_core::icons::Icon;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::PageSet;
using tk::Rect;
using tk::Vec2;

constexpr float PAGE_BUTTON = 32.0f;

void caption(tk::Ui& ui, std::string text, tk::Color32 colour) {
    // The wrap width is held to at least 1, so a pane with no room left never passes a zero or
    // negative width to the layout.
    tk::label_job(ui, tk::LayoutJob::simple(std::move(text),
                                            ui::workspace::styled_font(ui, ui::SCORE_CAPTION),
                                            colour, std::max(ui.available_width(), 1.0f)));
}

// The button is drawn inside a nested slot so that enabled applies to it alone; the click is
// carried out of the callback through the captured flag.
bool quiet_button(tk::Ui& ui, std::string_view label, Icon icon, bool enabled) {
    bool clicked = false;
    ui.add_enabled_ui(enabled, [&](tk::Ui& slot) {
        button::ButtonSpec spec;
        spec.label = label;
        spec.kind = button::ButtonKind::Quiet;
        spec.leading_icon = icon;
        clicked = button::show(slot, spec).clicked();
    });
    return clicked;
}

bool icon_button(tk::Ui& ui, std::string_view label, Icon icon, bool enabled) {
    bool clicked = false;
    ui.add_enabled_ui(enabled, [&](tk::Ui& slot) {
        button::IconButtonSpec spec;
        spec.label = label;
        spec.icon = icon;
        spec.kind = button::ButtonKind::Quiet;
        clicked = button::show_icon(slot, spec).clicked();
    });
    return clicked;
}

// The band of page buttons, wrapping onto further rows.
void show_page_band(tk::Ui& ui, const PageSet& pages, uint64_t total, Commands& commands) {
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    const theme::Theme th = theme::current(ui);
    tk::ScrollArea scroll;
    scroll.id_salt = "tavrin-page-band";
    scroll.auto_shrink = false;
    // The height is capped whatever the page count, so a long set scrolls within the band and does
    // not push the messages and picture down. The scroll bar's width is added on top of the row
    // space.
    scroll.max_height = (th.comfortable ? 56.0f : 48.0f) + ui.style().spacing.scroll_bar_width;
    scroll.show(ui, [&](tk::Ui& band) {
        band.set_min_width(std::max(band.available_width(), 64.0f));
        const float spacing = band.style().spacing.item_spacing.x;
        uint64_t i = 0;
        bool first_row = true;
        // Each turn draws one row. The first_row test draws the caption row even for a total of 0,
        // and the inner loop places at least one button per row while pages remain, which is what
        // makes this loop end.
        while (i < total || first_row) {
            band.horizontal([&](tk::Ui& row) {
                float used = 0.0f;
                if (first_row) {
                    const tk::Response label = tk::label_job(
                        row,
                        tk::LayoutJob::simple(workspace::catalog_text::text(app, "pages.page"),
                                              ui::workspace::styled_font(row, ui::SCORE_CAPTION),
                                              th.muted_text));
                    used += label.rect.width() + spacing;
                }
                // On the first row the available width has already lost the caption, so used is
                // added back to compare whole row widths. The floor of PAGE_BUTTON covers a band
                // narrower than one button.
                const float width = std::max(row.available_width() + used, PAGE_BUTTON);
                while (i < total) {
                    const float taken = row.min_rect().width();
                    // A row breaks when another button of minimum width would not fit: with a
                    // width of 200 and spacing of 8, a row 152 wide takes one more (192), but one
                    // 192 wide does not (232). The tests against 0 and used let the first button
                    // of a row through however narrow the band is; without them a narrow band
                    // would add empty rows forever.
                    if (taken > 0.0f && taken + PAGE_BUTTON + spacing > width &&
                        row.min_rect().width() > used) {
                        break;
                    }
                    const std::string label = std::to_string(i + 1);
                    const bool selected = i == pages.selected;
                    // i runs over held and unread pages together, so a page for which
                    // source_of_page is false keeps its number but gets a disabled button.
                    row.add_enabled_ui(pages.source_of_page(i), [&](tk::Ui& slot) {
                        button::ButtonSpec spec;
                        spec.label = label;
                        spec.kind = button::ButtonKind::Secondary;
                        spec.min_width = PAGE_BUTTON;
                        spec.selected = selected;
                        // A click on the page already selected sends no command. The command
                        // carries the zero-based index, while the label shows i + 1.
                        if (button::show(slot, spec).clicked() && !selected) {
                            commands.push_back(ui::UiCommand::select_reference_page(i));
                        }
                    });
                    ++i;
                }
            });
            first_row = false;
        }
    });
}

} // namespace

PagePlacement place_page(Vec2 area, Vec2 picture, float factor) {
    // The lower bounds keep both sides of the area above the 6 taken off below and keep the
    // divisions by the picture's size away from zero.
    const Vec2 a{std::max(area.x, 40.0f), std::max(area.y, 80.0f)};
    const Vec2 p{std::max(picture.x, 1.0f), std::max(picture.y, 1.0f)};
    // The tighter side decides. An area of 506 x 606 and a picture of 800 x 1200 give min(0.625,
    // 0.5) = 0.5, so at factor 1 the picture is 400 x 600 with margins of 50 and 0. At factor 2 it
    // is 800 x 1200, both margins drop to 0 and the view scrolls.
    const float fit = std::clamp(std::min((a.x - 6.0f) / p.x, (a.y - 6.0f) / p.y), 0.0f, 1.0f);
    const Vec2 size{factor * fit * p.x, factor * fit * p.y};
    // std::max would return a NaN first argument unchanged, hence the separate test. Negative
    // margins, which arise once the zoomed picture outgrows the area, become 0.
    const auto margin = [](float m) { return std::isnan(m) ? 0.0f : std::max(m, 0.0f); };
    return {size, {margin((a.x - size.x - 6.0f) / 2.0f), margin((a.y - size.y - 6.0f) / 2.0f)}};
}

void show_pages_actions(tk::Ui& ui, const DocumentSession& session, Commands& commands) {
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    // While the session waits for a job, adding and retrying are disabled; putting the pages away
    // stays possible.
    const bool idle = !session.wait.has_value();
    // The caller must make sure a page set is present, as show_pages_view does by returning early
    // without one.
    const PageSet& pages = *session.page_set;
    ui.horizontal([&](tk::Ui& row) {
        if (quiet_button(row, workspace::catalog_text::text(app, "pages.add"), Icon::DocumentImage,
                         idle)) {
            commands.push_back(ui::UiCommand::add_pages());
        }
        if (quiet_button(row, workspace::catalog_text::text(app, "pages.dismiss"), Icon::Cross,
                         true)) {
            commands.push_back(ui::UiCommand::put_pages_away());
        }
        if (!pages.batch.issues.empty() &&
            quiet_button(row, kestro_core::i18n::kit_text(row.ctx(), "action.retry"),
                         Icon::RotateClockwise, idle)) {
            commands.push_back(ui::UiCommand::retry_pages());
        }
    });
}

void show_pages_view(tk::Ui& ui, const DocumentSession& session, const tk::TextureHandle* texture,
                     bool trimmed, std::optional<uint64_t>& total_seen, Commands& commands) {
    if (!session.page_set) {
        return;
    }
    const PageSet& pages = *session.page_set;
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    const theme::Theme th = theme::current(ui);
    // Unread pages count too, so the band and the scroll check below cover the whole set and not
    // just the pages that were read.
    const uint64_t total = pages.entries.size() + pages.batch.issues.size();

    // 1. Header.
    const std::string title = workspace::catalog_text::text(app, "pages.title");
    const std::string summary = page_set_summary(app, pages);
    kestro_core::section::SectionHeader header;
    header.title = title;
    header.secondary = summary;
    const tk::Response head = kestro_core::section::show_header(ui, header);
    // 2. Actions.
    show_pages_actions(ui, session, commands);
    // 3. A set that grew or shrank is shown from its header again.
    if (total_seen != total) {
        // An empty total_seen differs from any total, so the first showing scrolls to the header
        // as well. Storing the total at once limits this to one pass per change; otherwise the
        // user could not scroll away from the header.
        total_seen = total;
        ui.scroll_to_rect(head.rect, tk::Align::Min);
    }
    // 4. Page band.
    if (total > 1) {
        ui.add_space(4.0f);
        show_page_band(ui, pages, total, commands);
    }
    // 5. Page messages.
    for (std::string& message : page_quality_messages(pages.entries, pages.batch.issues, app)) {
        ui.add_space(4.0f);
        caption(ui, std::move(message), ui.style().visuals.weak_text_color);
    }
    // 6. Guide line.
    ui.add_space(6.0f);
    caption(ui, workspace::catalog_text::text(app, trimmed ? "pages.only_trim" : "pages.only"),
            ui.style().visuals.weak_text_color);
    ui.add_space(6.0f);
    // Without a usable picture the counts, actions and messages above still stand; only the zoom
    // row and the page are left out.
    if (!texture || !texture->valid()) {
        return;
    }

    // 7. Zoom row and picture.
    const tk::Id zoom_id = ui.id().with("tavrin-page-zoom");
    // The level indexes PAGE_ZOOM_FACTORS, so the stored value is capped at 4, the last entry.
    // Nothing stored yet means 0, the fitted size.
    const uint8_t stored =
        std::min<uint8_t>(ui.ctx().memory().get_temp<uint8_t>(zoom_id).value_or(0), 4);
    uint8_t level = stored;
    bool reset_scroll = false;
    ui.horizontal([&](tk::Ui& row) {
        // Zooming out is enabled only above 0 and zooming in only below 4, which keeps the
        // unsigned level from wrapping and the index in range.
        if (icon_button(row, workspace::catalog_text::text(app, "pages.zoom_out"), Icon::ZoomOut,
                        level > 0)) {
            --level;
        }
        const std::string readout =
            level == 0 ? workspace::catalog_text::text(app, "pages.fit")
                       : ui::workspace::format_percent(
                             kestro_core::i18n::stored_language(row.ctx()),
                             static_cast<uint64_t>(std::lround(PAGE_ZOOM_FACTORS[level] * 100.0f)));
        button::ButtonSpec spec;
        spec.label = readout;
        spec.kind = button::ButtonKind::Quiet;
        spec.min_width = 52.0f;
        const tk::Response r = button::show(row, spec);
        tk::on_hover_text(row, r, workspace::catalog_text::text(app, "pages.fit_page"));
        // The readout doubles as a reset: it returns to the fitted size and, even when already
        // there, moves the scroll position back to the corner.
        if (r.clicked()) {
            level = 0;
            reset_scroll = true;
        }
        if (icon_button(row, workspace::catalog_text::text(app, "pages.zoom_in"), Icon::ZoomIn,
                        level < 4)) {
            ++level;
        }
    });
    if (level != stored) {
        // The readout shows the new level in the next pass.
        ui.ctx().memory().insert_temp<uint8_t>(zoom_id, level);
        ui.ctx().request_repaint();
    }
    ui.add_space(4.0f);

    const Vec2 area{std::max(ui.available_width(), 40.0f), std::max(ui.available_size().y, 80.0f)};
    // The level just clicked is used here, so the picture changes size in the same pass as the
    // click.
    const PagePlacement placed = place_page(
        area, {static_cast<float>(texture->width()), static_cast<float>(texture->height())},
        PAGE_ZOOM_FACTORS[level]);
    tk::ScrollArea scroll;
    scroll.id_salt = "tavrin-reference-page";
    scroll.vertical = true;
    scroll.horizontal = true;
    scroll.auto_shrink = false;
    scroll.max_width = area.x;
    scroll.max_height = area.y;
    if (reset_scroll) {
        scroll.set_offset = Vec2{0.0f, 0.0f};
    }
    scroll.show(ui, [&](tk::Ui& content) {
        content.set_min_width(64.0f);
        content.set_min_height(64.0f);
        content.add_space(ui::workspace::round_to_32nd(placed.margin.y));
        content.horizontal([&](tk::Ui& row) {
            row.add_space(ui::workspace::round_to_32nd(placed.margin.x));
            // The frame is 6 larger than the picture, 3 on each side, matching the 6 that
            // place_page keeps free. With the border 1 wide and drawn inside, a white strip of 2
            // remains around the picture.
            const Vec2 framed = placed.size + Vec2{6.0f, 6.0f};
            const Rect frame = row.allocate_exact_size(framed, tk::Sense::hover()).rect;
            tk::Painter painter = row.painter();
            painter.rect(frame, tk::CornerRadius::same(3), tk::Color32::white(), {1.0f, th.border},
                         tk::StrokeKind::Inside);
            painter.image(texture->id(),
                          Rect::from_min_size(frame.min + Vec2{3.0f, 3.0f}, placed.size));
        });
    });
}

} // namespace tavrin::pages
