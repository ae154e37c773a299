/*
 * Lays out the studio pane and turns its clicks into commands or view-state changes. The entry
 * points narrow the app down to a set of inputs, settle the mode and the size, and hand over to
 * the check view, which stacks the mode switch, the filter bar in check mode and one scroll area.
 * The mode in the view state (0 check, 1 edit, 2 pages) selects what the scroll area shows.
 * Buttons are built as rows of models first and drawn afterwards; edits go into the command list,
 * while mode, filter and entry position are written straight to the view state.
 */
#include "ui/workspace/studio_pane.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/opening.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/pages_view.hpp"
#include "ui/workspace/screen_parts.hpp"

#include "kestro_core/components/section.hpp"
#include "kestro_core/fonts/text_styles.hpp"
#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/i18n/catalog_format.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "score_core/model/score.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavrin::ui::workspace {

namespace {

namespace tk = kestro_core::toolkit;
using kestro_core::i18n::Catalog;
using kestro_core::i18n::FormatArgument;

} // namespace

// An absent texture and one that is not valid both give an empty result, so a caller needs a
// single test. The size is the texture's own, in pixels, as floats.
std::optional<PageTexture> page_texture_of(const app::App& app) {
    if (!app.page_texture || !app.page_texture->valid()) {
        return std::nullopt;
    }
    const tk::TextureHandle& texture = *app.page_texture;
    return PageTexture{texture.id(),
                       {static_cast<float>(texture.width()), static_cast<float>(texture.height())}};
}

// The pane gets a command list of its own, which the caller receives in click order and has to
// carry out. The layout is confined to `pane`, whatever the outer Ui's cursor is.
std::vector<UiCommand> run_studio_pane(tk::Ui& ui, tk::Rect pane, const app::App& app,
                                       app::ViewState& draft, uint64_t part, uint64_t editor_bar) {
    std::vector<UiCommand> commands;
    tk::Ui area = ui.new_child(tk::UiBuilder()
                                   .with_id_salt("tavrin-studio-pane")
                                   .with_max_rect(pane)
                                   .with_layout(tk::Layout::top_down()));
    // Clipping to the overlap of both rectangles keeps the content from painting over its
    // neighbours and outside the parent's own clip.
    area.set_clip_rect(pane.intersect(ui.clip_rect()));
    show_studio_pane(area, app, app.session.document.get(), draft, part, editor_bar, commands);
    // The full pane is claimed even if the content used less, so what follows is placed the same
    // in each mode.
    ui.allocate_rect(pane, tk::Sense::hover());
    return commands;
}

// Gathers the inputs from the app for the overload below. They hold pointers into `app` and the
// document, so they are good for this call only and must not be stored.
void show_studio_pane(tk::Ui& ui, const app::App& app, const ScoreDocument* document,
                      app::ViewState& draft, uint64_t part, uint64_t editor_bar,
                      std::vector<UiCommand>& commands) {
    StudioPaneInputs inputs;
    inputs.session = &app.session;
    inputs.document = document;
    inputs.page_texture = page_texture_of(app);
    // This tests just that a texture is present, while `page_texture` above also needs it to be
    // valid; one can be set while the other is empty.
    inputs.page_handle = app.page_texture ? &*app.page_texture : nullptr;
    inputs.page_trimmed = app::shown_page_trimmed(app);
    inputs.part = part;
    inputs.editor_bar = editor_bar;
    show_studio_pane(ui, inputs, draft, commands);
}

// Settles the mode before anything is drawn, so the switch, the filter bar and the content all see
// the same one.
void show_studio_pane(tk::Ui& ui, const StudioPaneInputs& inputs, app::ViewState& draft,
                      std::vector<UiCommand>& commands) {
    const bool pages_open = inputs.session->page_set != nullptr;
    // The pages mode has no button once the page set is closed, so the pane would be stuck in it
    // with no button selected. It falls back to editing and starts that at the top.
    if (!pages_open && draft.studio_mode == 2) {
        draft.studio_mode = 1;
        draft.studio_scroll_reset = true;
    }
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);
    const tk::Vec2 available = ui.available_size();
    // An unbounded or NaN extent gives the minimum, as it could not be used for a rectangle: an
    // infinite width becomes 220, and so does 150, while 300 stays.
    const auto or_min = [](float value, float minimum) {
        return std::isfinite(value) ? std::max(value, minimum) : minimum;
    };
    const tk::Vec2 size{or_min(available.x, 220.0f), or_min(available.y, 160.0f)};
    const tk::Rect frame = tk::Rect::from_min_size(ui.cursor(), size);
    ui.painter().rect_filled(frame, {}, theme.surface);
    tk::Ui content = ui.new_child(tk::UiBuilder()
                                      .with_id_salt("studio-content")
                                      .with_max_rect(frame)
                                      .with_layout(tk::Layout::top_down()));
    studio::show_check_view(content, size, inputs, draft, commands);
    // The content is a child with its own cursor, so the frame is claimed in the outer Ui here.
    ui.allocate_rect(frame, tk::Sense::hover());
}

// Both counts come from the session on each call. With no open finding the row is just the
// caption, so the command to resolve all is offered only when there is something to resolve.
studio::ButtonRow check_filter_row(const DocumentSession& session, const Catalog& catalog) {
    const uint64_t open = session.open_finding_count();
    const std::string open_text = std::to_string(open);
    const std::string resolved_text = std::to_string(session.dismissed_finding_count());
    const std::array<FormatArgument, 2> arguments{{
        {"open", open_text},
        {"resolved", resolved_text},
    }};
    studio::ButtonRow row{studio::row_caption(catalog.format("studio.open_count", arguments))};
    if (open > 0) {
        studio::ButtonModel resolve_all;
        resolve_all.label = std::string(catalog.text("studio.resolve_all"));
        resolve_all.kind = studio::ButtonKind::Quiet;
        resolve_all.icon = studio::Icon::Check;
        resolve_all.enabled = true;
        resolve_all.command = UiCommand::resolve_all_checks();
        row.push_back(std::move(resolve_all));
    }
    return row;
}

// The position in `KEYS` is the filter's value, and `show_check_filter_buttons` stores the clicked
// position as the filter. Reordering the keys would therefore change what each button selects. A
// filter above 2 leaves all three unselected.
studio::ButtonRow check_filter_buttons(uint8_t filter, const Catalog& catalog) {
    constexpr std::array<std::string_view, 3> KEYS{"studio.filter_open", "studio.filter_resolved",
                                                   "studio.filter_all"};
    studio::ButtonRow row;
    for (uint8_t value = 0; value < KEYS.size(); ++value) {
        studio::ButtonModel model;
        model.label = std::string(catalog.text(KEYS[value]));
        model.kind = studio::ButtonKind::Secondary;
        model.selected = filter == value;
        model.enabled = true;
        row.push_back(std::move(model));
    }
    return row;
}

// The caption row can add a command, while the buttons below it only change `filter`.
void show_check_filter_bar(tk::Ui& ui, const DocumentSession& session, uint8_t& filter,
                           std::vector<UiCommand>& commands) {
    show_check_filter(ui, session, commands);
    ui.add_space(4.0f);
    show_check_filter_buttons(ui, filter);
}

void show_check_filter(tk::Ui& ui, const DocumentSession& session,
                       std::vector<UiCommand>& commands) {
    const Catalog catalog = app::app_catalog(ui.ctx());
    studio::show_button_row(ui, "check-filter", check_filter_row(session, catalog), 6.0f, 4.0f,
                            commands);
}

void show_check_filter_buttons(tk::Ui& ui, uint8_t& filter) {
    const Catalog catalog = app::app_catalog(ui.ctx());
    // The row function needs a command list, but these buttons carry no command; the click comes
    // back as an index instead.
    std::vector<UiCommand> none;
    if (const auto clicked = studio::show_button_row(
            ui, "check-filter-buttons", check_filter_buttons(filter, catalog), 6.0f, 4.0f, none)) {
        // The buttons are already drawn with the old selection, so the highlight follows on the
        // next pass. The list below is drawn later in this pass and uses the new filter at once.
        filter = static_cast<uint8_t>(*clicked);
    }
}

} // namespace tavrin::ui::workspace

namespace tavrin::ui::studio {

namespace {

namespace tk = kestro_core::toolkit;
namespace model = score_core::model;
using kestro_core::i18n::Catalog;
using kestro_core::i18n::FormatArgument;
using tavrin_engine::domain::ScoreDocument;
using workspace::Margins;

// Shared by the header, the filter bar and the content, which keeps their left and right edges in
// line.
constexpr Margins PANE_MARGINS{10.0f, 10.0f, 8.0f, 8.0f};

// A frame without fill at the pane's margins around `add`.
void margin_frame(tk::Ui& ui, const std::function<void(tk::Ui&)>& add) {
    // The margins are taken off here because the frame adds them again: 220 available gives 200 of
    // content and a frame of 220.
    const float width =
        std::max(ui.available_width() - PANE_MARGINS.left - PANE_MARGINS.right, 0.0f);
    // The frame centres its items, so a plain top-down column is put inside it for the content.
    workspace::show_filled_frame(
        ui, tk::Color32::transparent(), PANE_MARGINS, width, [&](tk::Ui& inner) {
            tk::Ui column = inner.new_child(tk::UiBuilder()
                                                .with_max_rect(inner.available_rect())
                                                .with_layout(tk::Layout::top_down()));
            add(column);
            // The frame's height comes from what `inner` has allocated; without this it would
            // shrink to its margins and the next part would overlap the column.
            inner.allocate_rect(column.min_rect(), tk::Sense::hover());
        });
}

void section_header(tk::Ui& ui, std::string_view title) {
    kestro_core::section::SectionHeader header;
    header.title = title;
    kestro_core::section::show_header(ui, header);
}

} // namespace

// The title doubles as the label of the check button in the mode switch, so the number of open
// findings can be seen from the other modes too. At zero the plain word is used.
std::string check_title(const tavrin_engine::domain::DocumentSession& session,
                        const Catalog& catalog) {
    const uint64_t open = session.open_finding_count();
    if (open == 0) {
        return std::string(catalog.text("studio.check"));
    }
    const std::string count = std::to_string(open);
    const FormatArgument argument{"count", count};
    return catalog.format("studio.check_count", std::span(&argument, 1));
}

// Staff and voice count from 1. The entry position outlives a change of bar, so a staff of 2 kept
// from a two-staff bar becomes 1 in a bar with one staff. `staff_count` must be at least 1, since
// a staff above it is set to it; voices stop at 4.
void clamp_entry(app::ViewState& draft, uint8_t staff_count) {
    if (draft.entry_staff == 0) {
        draft.entry_staff = 1;
    } else if (draft.entry_staff > staff_count) {
        draft.entry_staff = staff_count;
    }
    if (draft.entry_voice == 0) {
        draft.entry_voice = 1;
    } else if (draft.entry_voice > 4) {
        draft.entry_voice = 4;
    }
}

// Order matters here: the mode switch and the filter bar run before the content, so a click on
// them already decides what is drawn below in the same pass.
void show_check_view(tk::Ui& ui, tk::Vec2 size, const workspace::StudioPaneInputs& inputs,
                     app::ViewState& draft, std::vector<UiCommand>& commands) {
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);
    const Catalog catalog = app::app_catalog(ui.ctx());
    const tk::Rect area = tk::Rect::from_min_size(ui.cursor(), size);
    tk::Ui view = ui.new_child(tk::UiBuilder()
                                   .with_id_salt("check-view")
                                   .with_max_rect(area)
                                   .with_layout(tk::Layout::top_down()));
    {
        // The frames bring their own margins, so the spacing between items is set to zero;
        // otherwise gaps would open between the frames and the rules. The style is a copy and is
        // set on this view only.
        tk::Style style = view.style();
        style.spacing.item_spacing.y = 0.0f;
        view.set_style(std::make_shared<const tk::Style>(style));
    }
    const bool pages_open = inputs.session->page_set != nullptr;
    const std::string title = check_title(*inputs.session, catalog);
    margin_frame(view, [&](tk::Ui& header) { show_mode_switch(header, title, draft, pages_open); });
    workspace::show_rule(view, view.available_width(), theme.border);
    // The mode is read after the switch has run, so the bar appears or goes away in the pass of
    // the click.
    if (draft.studio_mode == 0) {
        margin_frame(view, [&](tk::Ui& filter) {
            workspace::show_check_filter_bar(filter, *inputs.session, draft.check_filter, commands);
        });
        workspace::show_rule(view, view.available_width(), theme.border);
    }
    margin_frame(view,
                 [&](tk::Ui& content) { show_studio_scroll(content, inputs, draft, commands); });
    ui.allocate_rect(area, tk::Sense::hover());
}

// As with the filters, the position in the row has to equal the mode's value, because
// `show_mode_switch` stores the clicked index as the mode. The pages button can be left out
// without shifting the others only because it comes last.
ButtonRow mode_switch_buttons(const std::string& check_label, uint8_t mode, bool pages_open,
                              const Catalog& catalog) {
    const auto entry = [&](std::string label, uint8_t value) {
        ButtonModel model;
        model.label = std::move(label);
        model.kind = ButtonKind::Secondary;
        model.selected = mode == value;
        model.enabled = true;
        return model;
    };
    ButtonRow row{entry(check_label, 0), entry(std::string(catalog.text("studio.edit")), 1)};
    if (pages_open) {
        row.push_back(entry(std::string(catalog.text("studio.pages")), 2));
    }
    return row;
}

void show_mode_switch(tk::Ui& ui, const std::string& check_label, app::ViewState& draft,
                      bool pages_open) {
    const Catalog catalog = app::app_catalog(ui.ctx());
    std::vector<UiCommand> none;
    const auto clicked = show_button_row(
        ui, "mode-switch", mode_switch_buttons(check_label, draft.studio_mode, pages_open, catalog),
        6.0f, 4.0f, none);
    // A click on the mode already shown is ignored and keeps the scroll position; a real change
    // asks for a scroll to the top.
    if (clicked && *clicked != draft.studio_mode) {
        draft.studio_mode = static_cast<uint8_t>(*clicked);
        draft.studio_scroll_reset = true;
    }
}

void show_studio_scroll(tk::Ui& ui, const workspace::StudioPaneInputs& inputs,
                        app::ViewState& draft, std::vector<UiCommand>& commands) {
    tk::ScrollArea scroll;
    // The mode is part of the id, so the modes do not share one scroll state.
    scroll.id_salt = "tavrin-studio-scroll-" + std::to_string(draft.studio_mode);
    scroll.auto_shrink = false;
    // The request is cleared as it is used, so it holds for a single pass. Left set, it would pin
    // the area to the top and the user could not scroll.
    if (draft.studio_scroll_reset) {
        draft.studio_scroll_reset = false;
        scroll.set_offset = tk::Vec2{0.0f, 0.0f};
    }
    scroll.show(ui,
                [&](tk::Ui& content) { show_editor_sections(content, inputs, draft, commands); });
}

// The default branch is the pages mode. A value above 2 would land there as well, even without a
// page set, since the fallback in `show_studio_pane` tests for exactly 2.
void show_editor_sections(tk::Ui& ui, const workspace::StudioPaneInputs& inputs,
                          app::ViewState& draft, std::vector<UiCommand>& commands) {
    switch (draft.studio_mode) {
    case 0: {
        workspace::CheckListInputs list{inputs.session, inputs.page_texture};
        workspace::show_check_list(ui, list, draft.check_filter, commands);
        break;
    }
    case 1:
        show_editor(ui, inputs, draft, commands);
        break;
    default:
        pages::show_pages_view(ui, *inputs.session, inputs.page_handle, inputs.page_trimmed,
                               draft.pages_total_seen, commands);
        break;
    }
}

// The name may not be installed in the style, in which case the caption takes the Body font.
void show_section_caption(tk::Ui& ui, std::string_view text, tk::Color32 colour) {
    ui.add_space(6.0f);
    const tk::FontId font =
        named_text_style(ui, SCORE_CAPTION).value_or(ui.style().font(tk::TextStyle::Body));
    tk::label_job(ui, tk::LayoutJob::simple(std::string(text), font, colour));
}

// Shows the selected note's rows first, then the rows for one bar. Each row is built afresh from
// the note or bar as it stands now, and clicks only append commands, so the document stays
// unchanged while the pane draws.
void show_editor(tk::Ui& ui, const workspace::StudioPaneInputs& inputs, app::ViewState& draft,
                 std::vector<UiCommand>& commands) {
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);
    const Catalog catalog = app::app_catalog(ui.ctx());
    // Read once and handed to each row builder below, so all rows of a pass agree on whether the
    // session is idle.
    const bool idle = workspace::session_idle(*inputs.session);
    const ScoreDocument* document = inputs.document;
    const auto caption = [&](std::string_view key) {
        show_section_caption(ui, catalog.text(key), theme.muted_text);
    };

    section_header(ui, catalog.text("studio.note_section"));
    // No document and a document without a focused note are treated alike; both lead to the hint.
    const std::optional<uint64_t> selected =
        document != nullptr ? document->focus_note : std::nullopt;
    if (selected) {
        // The focused id may yield no facts. Then neither rows nor hint appear, just the section
        // header, because the hint belongs to the case without a selection.
        if (const std::optional<NoteFacts> note = note_facts(*document, *selected)) {
            const tk::FontId body = ui.style().font(tk::TextStyle::Body);
            tk::label_job(ui, tk::LayoutJob::simple(note_heading(*note),
                                                    kestro_core::fonts::kit_font(ui, body.size),
                                                    theme.text));
            caption("studio.pitch_section");
            show_button_row(ui, "pitch-row", pitch_row(*note, idle, catalog),
                            ui.style().spacing.item_spacing.x, 4.0f, commands);
            caption("studio.rhythm_section");
            show_button_row(ui, "value-row", value_row(*note, idle, catalog),
                            ui.style().spacing.item_spacing.x, 4.0f, commands);
            caption("studio.structure_section");
            show_button_row(ui, "structure-row", structure_row(*note, idle, catalog),
                            ui.style().spacing.item_spacing.x, 4.0f, commands);
            ui.add_space(4.0f);
            show_button_row(ui, "voice-staff-row", voice_staff_row(*note, idle, catalog),
                            ui.style().spacing.item_spacing.x, 4.0f, commands);
        }
    } else {
        workspace::show_styled_text(ui, catalog.text("studio.select_hint"), SCORE_CAPTION,
                                    theme.muted_text);
    }
    ui.add_space(10.0f);
    workspace::show_rule(ui, ui.available_width(), theme.border);
    ui.add_space(8.0f);

    // The note section is complete at this point, so leaving early drops only the bar section. The
    // test for empty parts must stay ahead of the clamp below, where `size() - 1` would wrap round
    // to a huge number.
    if (document == nullptr || document->score.parts.empty()) {
        return;
    }
    const auto& parts = document->score.parts;
    // A part index past the end falls back to the last part: index 5 with two parts becomes 1. The
    // bar is not clamped in this way; one past the end of the part ends the pane here.
    const uint64_t part = std::min<uint64_t>(inputs.part, parts.size() - 1);
    if (inputs.editor_bar >= parts[part].bars.size()) {
        return;
    }
    const model::Measure& measure = parts[part].bars[inputs.editor_bar];
    // The clamp has to come before the target is built, as the target takes the entry staff and
    // voice from the draft. It writes to the draft, so the corrected position stays in force after
    // this pass.
    clamp_entry(draft, model::Measure::staff_count(measure.attributes));
    const FormatArgument bar_argument{"bar", measure.number_text};
    section_header(ui, catalog.format("studio.measure_section", std::span(&bar_argument, 1)));

    // The target carries the clamped part, not `inputs.part`, so commands from the rows aim at the
    // bar that is shown.
    const BarTarget target{part, inputs.editor_bar, draft.entry_staff, draft.entry_voice, idle};
    caption("studio.insert");
    // This row and the bar-fix row at the end are built from the target alone; the rows between
    // them also read the measure.
    show_button_row(ui, "insert-row", insert_row(target), 4.0f, 4.0f, commands);
    caption("studio.pitch_entry");
    show_button_row(ui, "step-entry-row", step_entry_row(measure, target), 3.0f, 4.0f, commands);
    caption("studio.tempo");
    show_button_row(ui, "tempo-row", tempo_row(measure, target), 4.0f, 4.0f, commands);
    caption("studio.meter");
    show_button_row(ui, "meter-row", meter_row(measure, target), 4.0f, 4.0f, commands);
    caption("studio.key");
    show_button_row(ui, "key-row", key_row(measure, target), 4.0f, 4.0f, commands);
    caption("studio.sign");
    show_button_row(ui, "sign-row", sign_row(measure, target, catalog), 4.0f, 4.0f, commands);
    caption("studio.barline");
    show_button_row(ui, "barline-row", barline_row(measure, target, catalog), 4.0f, 4.0f, commands);
    ui.add_space(6.0f);
    show_button_row(ui, "bar-fix-row", bar_fix_row(target, catalog),
                    ui.style().spacing.item_spacing.x, 4.0f, commands);
}

} // namespace tavrin::ui::studio
