/*
 * Lays out and draws the area below the title bar, from notice panels through the score to the
 * drop overlay. show_workspace_body decides which parts appear and passes an open document to
 * show_split_panes, which draws the score alone or beside a studio or reference pane with a
 * draggable handle between them. The score pane ends in show_notation_view, where staff events
 * become commands. The app is only read: changes leave as queued commands or as edits of the
 * view-state draft, which also keeps the width of each split between passes. The split functions
 * are plain arithmetic on widths, and their order in a pass matters: resolve the stored width,
 * apply the handle, draw, store.
 */
#include "ui/workspace/workspace_body.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "ui/context_menus.hpp"
#include "ui/empty_state.hpp"
#include "ui/main_window.hpp"
#include "ui/notation_area.hpp"
#include "ui/workspace/catalog_text.hpp"
#include "ui/workspace/drop_overlay.hpp"
#include "ui/workspace/note_inspector.hpp"
#include "ui/workspace/notice_text.hpp"
#include "ui/workspace/pages_view.hpp"
#include "ui/workspace/playback_checks.hpp"
#include "ui/workspace/score_band.hpp"
#include "ui/workspace/score_notice_text.hpp"
#include "ui/workspace/screen_parts.hpp"
#include "ui/workspace/studio_pane.hpp"

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/notification_body.hpp"
#include "kestro_core/components/section.hpp"
#include "kestro_core/components/staff/zoom.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace tavrin::ui::workspace {

namespace catalog_text = tavrin::workspace::catalog_text;

namespace {

namespace tk = kestro_core::toolkit;
namespace theme = kestro_core::theme;
namespace staff = kestro_core::staff;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::Notice;
using tavrin_engine::domain::OpenState;
using tavrin_engine::domain::ScoreDocument;
using tk::Rect;
using tk::Vec2;

// The two minimums below are floors, not limits on the window: a smaller area still gets a pane of
// this size, and the clip rectangle of child_area cuts off what sticks out.
constexpr float PANEL_GAP = 6.0f;
constexpr float SCORE_PANE_MIN_WIDTH = 240.0f;
constexpr float SCORE_PANE_MIN_HEIGHT = 160.0f;

// Intersecting with the parent's clip matters because callers pass rectangles raised to a minimum
// size; without it such a child could paint over its neighbours.
tk::Ui child_area(tk::Ui& ui, std::string_view salt, Rect rect) {
    return ui.new_child(tk::UiBuilder()
                            .with_id_salt(std::string(salt))
                            .with_max_rect(rect)
                            .with_clip_rect(ui.clip_rect().intersect(rect)));
}

// The content of one warning panel. The id is a view and has to refer to storage that outlives the
// panel, as the literals in panel_of do. The command counts only when there is an action label;
// without one no button leads to it.
struct PanelSpec {
    std::string_view id;
    std::string title;
    std::string message;
    std::optional<std::string> action;
    UiCommand command;
};

// Maps each failure notice to its title, explanation and follow-up command. Other notices give no
// value, and show_notice_panel then draws nothing. The retry label is passed in because it comes
// from the kit's catalog, while the other labels come from the application's.
std::optional<PanelSpec> panel_of(const Notice& notice, const kestro_core::i18n::Catalog& app,
                                  std::string_view retry) {
    using catalog_text::fill;
    using catalog_text::text;
    if (const auto* open = std::get_if<Notice::CouldNotOpen>(&notice.value)) {
        return PanelSpec{"score-open-failed", fill(app, "notice.open", {{"name", open->name}}),
                         tavrin::workspace::open_failure_text(open->failure, app),
                         std::string(retry), UiCommand::retry_open()};
    }
    if (const auto* save = std::get_if<Notice::SaveFailedNamed>(&notice.value)) {
        PanelSpec spec{"score-export-failed", fill(app, "save.failed_name", {{"name", save->name}}),
                       tavrin::workspace::save_error_text(save->failure, app), std::nullopt,
                       UiCommand::save_music_xml()};
        // Kinds from 11 upwards get no action label, so their panel can only be dismissed; the
        // command chosen below is then never sent.
        if (save->failure.kind < 11) {
            spec.action = text(app, "save.choose");
        }
        // The spec starts out with the MusicXML command, which stays for an export kind other than
        // 0 or 1. The follow-up thus repeats the format that failed.
        if (save->export_kind == 0) {
            spec.command = UiCommand::export_midi();
        } else if (save->export_kind == 1) {
            spec.command = UiCommand::export_wav();
        }
        return spec;
    }
    if (const auto* page = std::get_if<Notice::PageFileFailed>(&notice.value)) {
        PanelSpec spec{"score-page-input-failed", notice.text(),
                       tavrin::workspace::input_error_text(page->failure, app),
                       text(app, "read.another"), UiCommand::open_score()};
        // Label and command change together, so the button names what it sends. Contexts other
        // than 1 and 2 keep opening another score.
        if (page->context == 1) {
            spec.action = text(app, "file.append");
            spec.command = UiCommand::add_pages();
        } else if (page->context == 2) {
            spec.action = text(app, "file.reference");
            spec.command = UiCommand::open_pages();
        }
        return spec;
    }
    // The same flag picks both label and command: a failed read beside an open score offers to add
    // pages, any other offers to open a score.
    if (const auto* read = std::get_if<Notice::ReadFailed>(&notice.value)) {
        return PanelSpec{"score-scan-failed", notice.text(),
                         tavrin::workspace::scan_error_text(read->failure, app),
                         text(app, read->beside ? "file.append" : "read.another"),
                         read->beside ? UiCommand::add_pages() : UiCommand::open_score()};
    }
    return std::nullopt;
}

void show_export_details(tk::Ui& ui, const std::vector<score_core::model::ScoreNotice>& details,
                         const kestro_core::i18n::Catalog& app) {
    const std::string header =
        catalog_text::fill(app, "midi.details", {{"count", std::to_string(details.size())}});
    // A third of the free height, held between 66 and 180 px: 300 px free gives 100, 600 gives 180
    // and 150 gives 66.
    const float limit = std::clamp(ui.available_size().y / 3.0f, 66.0f, 180.0f);
    kestro_core::disclosure::show_kept(
        ui, tk::Id::root("score-export-details"), header, kestro_core::icons::Icon::InfoCircle,
        false, true, [&](tk::Ui& body) {
            tk::ScrollArea scroll;
            scroll.id_salt = "score-export-detail-list";
            // std::clamp passes NaN through, since its comparisons are all false, so an undefined
            // height has to be caught here.
            scroll.max_height = std::isnan(limit) ? 66.0f : limit;
            scroll.show(body, [&](tk::Ui& list) {
                for (const auto& detail : details) {
                    tk::label_job(list, tk::LayoutJob::simple(
                                            tavrin::workspace::score_notice_text(detail, app),
                                            list.style().font(tk::TextStyle::Body),
                                            theme::current(list).text,
                                            std::max(list.available_width(), 1.0f)));
                }
            });
        });
    ui.add_space(PANEL_GAP);
}

// The split handle over `rect`; returns the right pane's width after this pass's drag or
// double click.
float show_split_handle(tk::Ui& ui, tk::Id split_id, Rect rect, float total, float width,
                        const SplitSpec& split) {
    // The handle's id comes from the split's own id, so a drag on one split is not mistaken for a
    // drag on the other.
    const tk::Response handle =
        ui.interact(rect, split_id.with("handle"), tk::Sense::click_and_drag());
    // A button held down counts as dragging for the cursor and the colours, so the handle reacts
    // before the pointer has moved. The width changes only on a real drag or double click.
    const bool dragged = handle.dragged() || handle.is_pointer_button_down_on;
    if (handle.hovered || dragged) {
        ui.ctx().set_cursor(tk::CursorIcon::ResizeHorizontal);
    }
    // The double click is tested first, so it wins over a drag in the same pass. The default width
    // still goes through split_right_width and is therefore cut to what the window allows.
    if (handle.double_clicked()) {
        width = split_right_width(total, split.fallback, split);
    } else if (handle.dragged()) {
        width = split_dragged_width(total, width, handle.drag_delta().x, split);
    }
    // Only the painting is skipped for an invisible ui; a width changed above is still returned.
    if (!ui.is_visible()) {
        return width;
    }
    const theme::Theme th = theme::current(ui);
    const bool active = handle.hovered || dragged;
    const tk::Color32 line = dragged          ? th.accent
                             : handle.hovered ? theme::mix(th.border, th.accent, 0.55f)
                                              : th.border;
    tk::Painter painter = ui.painter();
    const float x = rect.center().x;
    painter.line_segment({x, rect.min.y}, {x, rect.max.y}, {active ? 1.5f : 1.0f, line});
    const Vec2 grip = active ? Vec2{3.0f, 26.0f} : Vec2{2.0f, 14.0f};
    painter.rect_filled(Rect::from_center_size(rect.center(), grip), tk::CornerRadius::same(2),
                        active ? th.accent : theme::mix(th.border, th.muted_text, 0.35f));
    return width;
}

} // namespace

// The width both panes share once the handle is taken out. The floor of 2 keeps it positive in a
// tiny window, so that each half is at least 1.
float split_total(float width) {
    return std::max(width - SPLIT_HANDLE, 2.0f);
}

// Fits a remembered width to the current window, leaving the left pane 440 px or half the total,
// whichever is less. With min 300, max 600 and total 1000 the bounds are 300 and 560, so a stored
// 700 is cut to 600 and then to 560. With total 400 both bounds are 200 and the panes share
// equally.
float split_right_width(float total, float stored, const SplitSpec& split) {
    const float lower = std::min(total * 0.5f, split.min);
    // The outer max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const float upper = std::max(total - std::min(total * 0.5f, 440.0f), lower);
    // NaN is tested apart because std::max would return its first argument for it, giving the
    // minimum instead of the default width.
    const float wanted = std::isnan(stored) ? split.fallback : std::max(split.min, stored);
    return std::clamp(std::min(wanted, split.max), lower, upper);
}

// The pane sits on the right, so moving the handle right narrows it: with bounds 300 and 560, a
// width of 400 and a dx of -50 give 450, while a dx of 150 gives 250, raised to 300. The bounds
// must match those of split_right_width. The maximum of the split is not applied here but in
// split_stored_width.
float split_dragged_width(float total, float width, float dx, const SplitSpec& split) {
    const float lower = std::min(total * 0.5f, split.min);
    const float upper = std::max(total - std::min(total * 0.5f, 440.0f), lower);
    const float moved = std::isnan(dx) ? width : width - dx;
    return std::clamp(moved, lower, upper);
}

// Limits the value by the split's own range, not by the window: a pane squeezed to 200 px by a
// small window is stored as 300 when that is the minimum. split_right_width fits it to the window
// again in the next pass.
float split_stored_width(float width, const SplitSpec& split) {
    return std::clamp(width, split.min, split.max);
}

// Selecting a note and dragging its pitch give commands even while a job runs; the bar events come
// after the busy test and are dropped then. A single click goes to a bar and a double click seeks
// to it, through two different commands. An event without a case here gives no command.
std::optional<UiCommand> notation_event_command(const staff::StaffEvent& event, bool busy) {
    if (const auto* note = std::get_if<staff::NoteClicked>(&event)) {
        return UiCommand::select_note(note->note);
    }
    if (const auto* drag = std::get_if<staff::PitchDragged>(&event)) {
        return UiCommand::move_by_steps(drag->steps, drag->note);
    }
    if (busy) {
        return std::nullopt;
    }
    if (const auto* bar = std::get_if<staff::BarClicked>(&event)) {
        return UiCommand::go_to_bar(bar->bar);
    }
    if (const auto* bar = std::get_if<staff::BarDoubleClicked>(&event)) {
        return UiCommand::seek_to_bar(bar->bar);
    }
    return std::nullopt;
}

// A successful save shows at most a list of details, and nothing when there are no notes. Failures
// go through panel_of and become a warning panel. The notice itself is not cleared here:
// dismissing only queues a command, so the panel is drawn again as long as the session keeps the
// notice.
void show_notice_panel(tk::Ui& ui, const Notice& notice, Commands& commands) {
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    if (const auto* saved = std::get_if<Notice::Saved>(&notice.value)) {
        if (!saved->notes.empty()) {
            show_export_details(ui, saved->notes, app);
        }
        return;
    }
    const std::optional<PanelSpec> panel =
        panel_of(notice, app, kestro_core::i18n::kit_text(ui.ctx(), "action.retry"));
    if (!panel) {
        return;
    }
    namespace notification = kestro_core::components::notification;
    notification::NotificationSpec spec;
    spec.title = panel->title;
    spec.body = panel->message;
    spec.action_label = panel->action;
    spec.tone = theme::Tone::Warning;
    spec.id_salt = tk::Id::root(panel->id).value();
    spec.dismiss_label = std::string(kestro_core::i18n::kit_text(ui.ctx(), "notification.dismiss"));
    ui.scope_builder(tk::UiBuilder().with_id_salt(std::string(panel->id)), [&](tk::Ui& scope) {
        const notification::NotificationResponse shown = notification::show(scope, spec);
        // Dismissal is tested first, so one pass sends either the dismissal or the follow-up
        // command, not both.
        if (shown.dismissed) {
            commands.push_back(UiCommand::dismiss_notice());
        } else if (shown.action_clicked && panel->action) {
            commands.push_back(panel->command);
        }
    });
    ui.add_space(PANEL_GAP);
}

// Draws the score, or a placeholder when the timeline has no bars, on a filled rectangle. The
// document pointer in the inputs is used unchecked and must not be null.
void show_score_pane(tk::Ui& ui, const ScorePaneInputs& inputs, app::ViewState& draft,
                     Commands& commands) {
    const theme::Theme th = theme::current(ui);
    const Vec2 available = ui.available_size();
    const Vec2 size{std::max(available.x, SCORE_PANE_MIN_WIDTH),
                    std::max(available.y, SCORE_PANE_MIN_HEIGHT)};
    const Rect frame = Rect::from_min_size(ui.cursor(), size);
    ui.painter().rect_filled(frame, {}, th.surface);
    tk::Ui pane = child_area(ui, "tavrin-score-pane", frame);
    if (inputs.document->timeline.bar_spans.empty()) {
        pane.with_layout(tk::Layout::top_down(tk::Align::Center), [&](tk::Ui& column) {
            show_empty_state(column, kestro_core::icons::Icon::MusicNotes, "score.no_bars",
                             "score.try_file", false, commands);
        });
    } else {
        // The margin is the sum of both sides: a 1000 px pane gets a 980 px column with 10 px left
        // and right, a 500 px pane gets 488 px. At the minimum of 240 px the column takes the full
        // width and the margin disappears.
        const float margin = size.x >= 900.0f ? 20.0f : 12.0f;
        const float width = std::min(std::max(size.x - margin, 240.0f), std::max(size.x, 240.0f));
        const float height = std::max(size.y - 6.0f, 154.0f);
        const Rect column = Rect::from_min_size(
            {frame.center().x - width / 2.0f, frame.min.y + 6.0f}, {width, height});
        tk::Ui host = child_area(pane, "tavrin-score-column", column);
        ui::show_notation_view(host, inputs, draft, commands);
    }
    // The child areas were placed by rectangle, so the parent's space is claimed here, once the
    // content is drawn.
    ui.allocate_rect(frame, tk::Sense::hover());
}

void show_reference_pane(tk::Ui& ui, const app::App& app, const app::FrameDrawInputs& inputs,
                         app::ViewState& draft, Commands& commands) {
    const theme::Theme th = theme::current(ui);
    const Vec2 available = ui.available_size();
    const Vec2 size{std::max(available.x, 180.0f), std::max(available.y, 160.0f)};
    const Rect frame = Rect::from_min_size(ui.cursor(), size);
    ui.painter().rect_filled(frame, {}, th.surface);
    // The differences of 20 and 16 px are twice the inset of 10 and 8 px used for the inner
    // rectangle below, which centres the content in the frame.
    const Vec2 content{std::max(size.x - 20.0f, 160.0f), std::max(size.y - 16.0f, 140.0f)};
    const Rect inner = Rect::from_min_size(frame.min + Vec2{10.0f, 8.0f}, content);
    tk::Ui area = child_area(ui, "tavrin-reference-pane", inner);
    tk::ScrollArea scroll;
    scroll.id_salt = "tavrin-reference-scroll";
    scroll.vertical = true;
    // Keeps the scroll area at its full size when the pages are smaller than the pane.
    scroll.auto_shrink = false;
    scroll.show(area, [&](tk::Ui& view) {
        view.set_min_width(64.0f);
        view.set_min_height(64.0f);
        pages::show_pages_view(view, app.session, inputs.page_texture, inputs.page_trimmed,
                               draft.pages_total_seen, commands);
    });
    ui.allocate_rect(frame, tk::Sense::hover());
}

// Expects an open document, which show_workspace_body checks before the call. Draws the score
// band, then chooses between the score alone, the studio split and the reference split.
void show_split_panes(tk::Ui& ui, const app::App& app, const app::FrameDrawInputs& inputs,
                      std::string_view title, app::ViewState& draft, Commands& commands) {
    const DocumentSession& session = app.session;
    const ScoreDocument& document = *session.document;
    show_score_band(ui, app, document, title, draft, commands);
    ui.add_space(PANEL_GAP);

    // Filled after the score band has run, so a change the band makes to the draft already counts
    // in this pass. The pointers refer to the app's session and are used only during this call.
    ScorePaneInputs pane;
    pane.session = &session;
    pane.document = &document;
    pane.shown_part = draft.shown_part;
    pane.current_pass = session.playing_bar();
    pane.checks_open = draft.checks_open;
    pane.audio = inputs.audio;

    const bool studio = draft.studio_pane;
    // The studio pane takes precedence, so the two splits never show together. Comparing also
    // needs a page set, so the draft flag alone is not enough.
    const bool reference = !studio && session.page_set && draft.pages_compare;
    const Vec2 available = ui.available_size();
    const Rect area =
        ui.allocate_exact_size({std::max(available.x, 96.0f), std::max(available.y, 64.0f)},
                               tk::Sense::hover())
            .rect;
    if (!studio && !reference) {
        tk::Ui alone = child_area(ui, "tavrin-score-alone", area);
        show_score_pane(alone, pane, draft, commands);
        return;
    }
    const SplitSpec& split = studio ? STUDIO_SPLIT : REFERENCE_SPLIT;
    // A reference into the draft, so the write at the end reaches the width of the split on show
    // and leaves the other one alone.
    float& stored = studio ? draft.studio_width : draft.reference_width;
    const tk::Id split_id = tk::Id::root(split.id);
    const float total = split_total(area.width());
    float width = split_right_width(total, stored, split);
    // Measured from the right edge: with the edge at 1000 and a width of 400, the right pane
    // starts at 600 and the handle ends there. The handle has to be placed before its response can
    // change the width.
    const Rect handle_rect{{area.max.x - width - SPLIT_HANDLE, area.min.y},
                           {area.max.x - width, area.max.y}};
    width = show_split_handle(ui, split_id, handle_rect, total, width, split);

    // Both panes are worked out from the width the handle returned, so a drag moves them in the
    // same pass.
    const Rect right{{area.max.x - width, area.min.y}, area.max};
    const Rect left{area.min, {area.max.x - width - SPLIT_HANDLE, area.max.y}};
    // Each pane collects its own commands, and they are joined after both are drawn, the score's
    // first, so the order in the queue is fixed.
    Commands left_commands;
    Commands right_commands;
    {
        tk::Ui secondary = ui.new_child(tk::UiBuilder()
                                            .with_id_salt(std::string(split.id) + "/secondary")
                                            .with_max_rect(left)
                                            .with_clip_rect(ui.clip_rect().intersect(left)));
        // Makes show_notation_view leave out the playback checks beside the studio pane; beside
        // the reference pane they remain.
        pane.in_studio_split = studio;
        show_score_pane(secondary, pane, draft, left_commands);
    }
    {
        tk::Ui primary = ui.new_child(tk::UiBuilder()
                                          .with_id_salt(std::string(split.id) + "/primary")
                                          .with_max_rect(right)
                                          .with_clip_rect(ui.clip_rect().intersect(right)));
        if (studio) {
            right_commands = run_studio_pane(primary, right, app, draft, draft.shown_part,
                                             editor_bar(session, draft));
        } else {
            show_reference_pane(primary, app, inputs, draft, right_commands);
        }
    }
    commands.insert(commands.end(), left_commands.begin(), left_commands.end());
    commands.insert(commands.end(), right_commands.begin(), right_commands.end());
    // Stored on every pass that shows a split, not only after a drag.
    stored = split_stored_width(width, split);
}

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

namespace {
namespace tk = kestro_core::toolkit;
}

// Builds the notation model afresh in each pass from the document, the session and the draft,
// draws it, and queues what the user did to it. Session and document must both be set.
void show_notation_view(tk::Ui& ui, const workspace::ScorePaneInputs& inputs, app::ViewState& draft,
                        std::vector<UiCommand>& commands) {
    namespace staff = kestro_core::staff;
    const auto& session = *inputs.session;
    const auto& document = *inputs.document;
    if (!inputs.in_studio_split) {
        workspace::show_playback_checks(ui, session, document, inputs.checks_open, commands);
    }
    // Measured after the playback checks have been drawn, so the notation gets only the space they
    // leave. The floor of 1 avoids an empty or negative size.
    const tk::Vec2 size{std::max(ui.available_width(), 1.0f),
                        std::max(ui.available_size().y, 1.0f)};
    // The pinch is applied before the model reads the zoom, so the new scale shows in this same
    // pass.
    staff::zoom::apply_pinch_zoom(ui, tk::Rect::from_min_size(ui.cursor(), size), draft.staff_zoom);

    // The model borrows rather than owns: it points at the score, the bar spans and the follow
    // state in the draft, which must all outlive the drawing call below.
    staff::NotationModel model;
    model.current_pass = inputs.current_pass;
    model.selected_note = document.focus_note;
    model.use_zoom = 1;
    model.zoom = staff::zoom::zoom_factor(draft.staff_zoom);
    model.bars.score = &document.score;
    model.bars.written_bars = document.bar_spans;
    model.bars.played_bars =
        std::span<const score_core::timeline::BarSpan>(document.timeline.bar_spans);
    model.bars.ticks_per_quarter = document.timeline.ticks_per_quarter;
    model.follow = &draft.follow;
    model.part = inputs.shown_part;
    model.position = session.cursor_position().value_or(0);

    const bool busy = session.wait.has_value();
    staff::StaffEvent event = staff::Nothing{};
    // While a job runs the notation is drawn without a note menu, so no menu command can be queued
    // from here.
    if (busy) {
        event = show_notation_area(ui, "tavrin-notation", size, model, false);
    } else {
        // The callback captures locals by reference and is passed by address, so it is usable only
        // until the drawing call returns. Menu commands go straight into the queue, ahead of the
        // command for the event pushed below.
        const staff::NoteMenuCallback menu = [&](tk::Ui& area, const tk::Response& response,
                                                 const staff::NoteMenuTarget& target) {
            show_context_menu(area, response, {&document, target, inputs.audio, &commands});
        };
        event = show_notation_area(ui, "tavrin-notation", size, model, true, &menu);
    }
    if (const auto command = workspace::notation_event_command(event, busy)) {
        commands.push_back(*command);
    }
}

void show_workspace_body(tk::Ui& ui, const app::App& app, std::vector<UiCommand>& commands,
                         const app::FrameDrawInputs& inputs, app::ViewState& draft, bool startup,
                         bool dialog_open) {
    using tavrin_engine::domain::OpenState;
    const auto& session = app.session;
    ui.set_style(kestro_core::components::controls::with_item_spacing(ui, std::nullopt, 8.0f));
    if (session.notice) {
        workspace::show_notice_panel(ui, *session.notice, commands);
    }
    // The drop target covers what lies below the notice panels.
    const tk::Rect area = ui.available_rect();
    const auto* opening = std::get_if<OpenState::Opening>(&session.open_state.value);
    // Both this block and the next run when another score is being opened over a document: the
    // opening view comes first and the current score stays visible under it.
    if (!session.document || opening) {
        show_workspace_before_score(ui, app, commands, draft, startup, true, std::nullopt);
    }
    if (session.document) {
        if (opening) {
            ui.add_space(6.0f);
        }
        // An untitled score shows its file name. Both choices are strings owned by the document,
        // so the reference makes no copy.
        const std::string& title =
            session.document->title.empty() ? session.document->file_name : session.document->title;
        workspace::show_split_panes(ui, app, inputs, title, draft, commands);
    }
    // Drawn last so that it lies over the content. The area was measured before the panes took
    // their space, so it still spans all of them, and an open dialog suppresses the overlay.
    if (!dialog_open && inputs.drop_summary) {
        workspace::show_drop_overlay(ui, area, *inputs.drop_summary);
    }
}

} // namespace tavrin::ui
