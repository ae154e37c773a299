/*
 * Draws what stands in the workspace while a score is being read, after an open has failed, and
 * around the pages view. Progress is first reduced to a fraction, whose presence decides between a
 * measured bar with a stage label and a busy bar with a general one. Buttons carry nothing out
 * themselves: they append a UiCommand to the caller's list. Both centred screens draw in a child
 * region and then reserve its rectangle in the parent, so that whatever follows lands below it.
 */
#include "ui/workspace/open_screens.hpp"
#include "ui/workspace/pages_view.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/opening.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/notice_text.hpp"
#include "ui/workspace/screen_parts.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/progress.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::ui::workspace {

namespace {

namespace tk = kestro_core::toolkit;
namespace button = kestro_core::button;
using kestro_core::i18n::FormatArgument;
using kestro_core::icons::Icon;

// Compared with ReadProgress::stage; any other value falls through to the "preparing" text.
constexpr uint8_t STAGE_PAGES = 1;
constexpr uint8_t STAGE_FILES = 2;
constexpr uint8_t STAGE_NOTES = 3;

// A child laid out top-down and centred over the rest of `ui`, at most `max_width` wide.
tk::Ui centred_region(tk::Ui& ui, std::string_view salt, float max_width) {
    // In a space 1000 wide starting at x = 0, a limit of 480 gives a region from 260 to 740; a
    // space 300 wide is used whole. The height is all that remains, so add any top spacing before
    // calling this.
    const tk::Rect space = ui.available_rect();
    const float width = std::min(space.width(), max_width);
    const tk::Rect rect{{space.center().x - width / 2.0f, space.min.y},
                        {space.center().x + width / 2.0f, space.max.y}};
    return ui.new_child(tk::UiBuilder()
                            .with_id_salt(std::string(salt))
                            .with_max_rect(rect)
                            .with_layout(tk::Layout::top_down(tk::Align::Center)));
}

// A rule `width` wide in the middle of the area's full width, which may be narrower.
void wide_rule(tk::Ui& ui, float width, tk::Color32 color) {
    const tk::Rect space = ui.available_rect();
    // The width is not cut to the space: a 680 rule in a 400 wide space starts 140 to the left of
    // it and ends 140 to the right.
    const tk::Rect rule =
        tk::Rect::from_min_size({space.center().x - width / 2.0f, space.min.y}, {width, 1.0f});
    ui.painter().rect_filled(rule, {}, color);
    // Reserves the space's own width instead of the rule's, so an overhanging rule does not ask
    // the layout for more room than there is.
    ui.allocate_rect(tk::Rect{{space.min.x, rule.min.y}, {space.max.x, rule.max.y}},
                     tk::Sense::hover());
}

} // namespace

// An empty result means the amount is unknown and makes the reading screen show a busy bar. A
// fraction of 1.2 becomes 1, while NaN and both infinities become 0; the finite test has to come
// first because std::clamp would hand NaN back unchanged.
std::optional<float> reading_bar_fraction(const std::optional<ReadProgress>& progress) {
    if (!progress) {
        return std::nullopt;
    }
    const std::optional<float> fraction = progress->fraction();
    if (!fraction) {
        return std::nullopt;
    }
    return std::isfinite(*fraction) ? std::clamp(*fraction, 0.0f, 1.0f) : 0.0f;
}

std::string reading_progress_text(const kestro_core::i18n::Catalog& app,
                                  const ReadProgress& progress) {
    const uint64_t a = progress.done;
    const uint64_t b = progress.total;
    switch (progress.stage) {
    case STAGE_PAGES: {
        // Here the done count is shown as it is, without adding one, and capped at the total: 12
        // of 10 reads as page 10 of 10.
        const std::string page = std::to_string(std::min(a, b));
        const std::string total = std::to_string(b);
        const FormatArgument args[] = {{"page", page}, {"total", total}};
        return app.format("read.pages", args);
    }
    case STAGE_FILES: {
        const std::string done = std::to_string(a);
        const std::string total = std::to_string(b);
        const FormatArgument args[] = {{"done", done}, {"total", total}};
        return app.format("read.files", args);
    }
    case STAGE_NOTES:
        // The done count is turned into the number of the page in work: 0 of 3 shows page 1 and 2
        // of 3 shows page 3. At 3 of 3, or with a total of 0, no page is left to name and the
        // playback text takes over.
        if (a < b) {
            const std::string page = std::to_string(a + 1);
            const std::string total = std::to_string(b);
            const FormatArgument args[] = {{"page", page}, {"total", total}};
            return app.format("read.notes_page", args);
        }
        return std::string(app.text("read.playback"));
    default:
        return std::string(app.text("read.preparing"));
    }
}

bool stop_reading_allowed(bool progress_expected, bool waiting) {
    return progress_expected && waiting;
}

void show_reading_screen(tk::Ui& ui, std::string_view title, bool stop_allowed,
                         const std::optional<ReadProgress>& progress, Commands& commands) {
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    tk::Ui region = centred_region(ui, "tavrin-reading", 480.0f);
    region.add_space(4.0f);
    const FormatArgument name[] = {{"name", title}};
    show_styled_text(region, app.format("read.file", name), SCORE_SUBTITLE, th.text);
    region.add_space(6.0f);
    kestro_core::components::ProgressSpec bar;
    bar.id_salt = "tavrin_loading";
    bar.bar_height = 6.0f;
    bar.tone = kestro_core::theme::Tone::Neutral;
    bar.show_percentage = true;
    // A fraction exists only when progress does, so progress can be dereferenced in this branch.
    // Progress without a fraction goes to the busy branch, and its stage is not shown.
    if (const std::optional<float> fraction = reading_bar_fraction(progress)) {
        bar.progress = *fraction;
        bar.label = reading_progress_text(app, *progress);
    } else {
        bar.busy = true;
        bar.progress = 0.0f;
        bar.label = std::string(app.text("read.preparing"));
    }
    kestro_core::progress::show(region, bar);
    if (stop_allowed) {
        region.add_space(6.0f);
        if (button_clicked(region, app.text("read.stop"), button::ButtonKind::Quiet, Icon::Cross,
                           0.0f)) {
            // Only asks for the stop; the screen keeps drawing from the progress it is given.
            commands.push_back(UiCommand::stop_reading());
        }
    }
    // Moves the parent past the child's drawn area; without it the closing rule would be placed
    // from the parent's old position.
    ui.allocate_rect(region.min_rect(), tk::Sense::hover());
    ui.add_space(6.0f);
    show_rule(ui, ui.available_width(), th.border);
}

float read_failure_top_space(float available_height) {
    // Takes 36% of the height beyond 220, held between 16 and 96: a height of 320 gives 36, 200
    // gives 16 and 600 gives 96.
    return round_to_32nd(std::clamp((available_height - 220.0f) * 0.36f, 16.0f, 96.0f));
}

void show_read_failure(tk::Ui& ui, std::string_view title, const OpenFailure& failure,
                       Commands& commands) {
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    // Must come before the region is made, since the region takes its top edge from the space left
    // at that moment.
    ui.add_space(read_failure_top_space(ui.available_size().y));
    tk::Ui region = centred_region(ui, "score-open-failed", 680.0f);
    wide_rule(region, 680.0f, th.border);
    // The 48 is the two 24 margins of the frame below, so a full 680 region leaves 632 for
    // content. The floor of 0 covers regions narrower than the margins.
    const float content_width = std::max(region.available_width() - 48.0f, 0.0f);
    show_filled_frame(
        region, th.surface, {24.0f, 24.0f, 20.0f, 20.0f}, content_width, [&](tk::Ui& panel) {
            // The empty-state panel: icon, title, reason, then the two ways on.
            const tk::Response icon = panel.allocate_exact_size({28.0f, 28.0f}, tk::Sense::hover());
            kestro_core::icons::paint_icon(Icon::AlertCircle, panel.painter(), icon.rect,
                                           th.muted_text);
            panel.add_space(4.0f);
            show_styled_text(panel, app.text("read.failed"), SCORE_SUBTITLE, th.text);
            // The reason can be an empty text; the title above still says that the open failed.
            show_styled_text(panel, tavrin::workspace::open_failure_text(failure, app),
                             SCORE_CAPTION, th.muted_text);
            panel.add_space(8.0f);
            ui::show_read_failure_actions(panel, title, commands);
        });
    wide_rule(region, 680.0f, th.border);
    ui.allocate_rect(region.min_rect(), tk::Sense::hover());
}

void show_pages_frame(tk::Ui& ui, const app::App& app, app::ViewState& draft, Commands& commands) {
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    show_filled_frame(ui, th.surface, {12.0f, 12.0f, 10.0f, 10.0f},
                      std::max(ui.available_width() - 24.0f, 0.0f), [&](tk::Ui& frame) {
                          // A null pointer tells the pages view that there is no page texture at
                          // present.
                          pages::show_pages_view(
                              frame, app.session, app.page_texture ? &*app.page_texture : nullptr,
                              app::shown_page_trimmed(app), draft.pages_total_seen, commands);
                      });
}

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

// Offers a new file as the Primary choice and a retry as the Quiet one. The title only fills the
// retry label; the retry command carries no name or path.
void show_read_failure_actions(kestro_core::toolkit::Ui& ui, std::string_view title,
                               std::vector<UiCommand>& commands) {
    namespace tk = kestro_core::toolkit;
    namespace button = kestro_core::button;
    using kestro_core::icons::Icon;
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    ui.with_layout(tk::Layout::top_down(tk::Align::Center), [&](tk::Ui& column) {
        button::ButtonSpec another;
        another.label = app.text("read.another");
        another.kind = button::ButtonKind::Primary;
        another.leading_icon = Icon::FolderOpen;
        another.min_width = 220.0f;
        if (button::show(column, another).clicked()) {
            commands.push_back(UiCommand::open_score());
        }
        column.add_space(4.0f);
        const kestro_core::i18n::FormatArgument name[] = {{"name", title}};
        // Held in a local that lives until the button is drawn, so the label's text stays valid
        // even if the spec merely refers to it.
        const std::string retry_label = app.format("read.retry", name);
        button::ButtonSpec retry;
        retry.label = retry_label;
        retry.kind = button::ButtonKind::Quiet;
        retry.leading_icon = Icon::RotateClockwise;
        if (button::show(column, retry).clicked()) {
            commands.push_back(UiCommand::retry_open());
        }
    });
}

// Pushes the same open command as the Primary button of the failure panel, but sets no minimum
// width or layout, leaving placement to the caller's layout.
void show_try_another_file_action(kestro_core::toolkit::Ui& ui, std::vector<UiCommand>& commands) {
    namespace button = kestro_core::button;
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    button::ButtonSpec another;
    another.label = app.text("read.another");
    another.kind = button::ButtonKind::Primary;
    another.leading_icon = kestro_core::icons::Icon::FolderOpen;
    if (button::show(ui, another).clicked()) {
        commands.push_back(UiCommand::open_score());
    }
}

} // namespace tavrin::ui
