/*
 * Draws the band over the workspace: a one-row toolbar and, while the studio pane is on, the note
 * inspector and a clickable strip of bars. The drawing functions read the document and the session
 * and push UiCommand values into the caller's list instead of editing the score; view settings
 * such as the shown part are written to the draft directly. The toolbar has to run before the
 * strip, because it may change the shown part that the strip reads in the same frame. Two bar
 * numberings meet here: written bars index a part's bar list and the map cells, while played bars
 * index timeline.bar_spans and are what the playing position and the go-to command use.
 */
#include "ui/workspace/score_band.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/catalog_text.hpp"
#include "ui/workspace/note_inspector.hpp"
#include "ui/workspace/screen_parts.hpp"
#include "ui/workspace/workspace_body.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/select/popup.hpp"
#include "kestro_core/components/select/select_box.hpp"
#include "kestro_core/components/staff/zoom.hpp"
#include "kestro_core/menu/menu_row.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include "base_core/text.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace tavrin::ui::workspace {

namespace catalog_text = tavrin::workspace::catalog_text;

namespace {

namespace tk = kestro_core::toolkit;
namespace theme = kestro_core::theme;
namespace button = kestro_core::button;
using kestro_core::icons::Icon;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::ScoreDocument;
using tk::Rect;
using tk::Vec2;

// Shared by the toolbar row and the two child rows placed inside it, so a child fills the
// toolbar's height and centred content lines up across them.
constexpr float ROW_HEIGHT = 28.0f;

// Text of nothing but white space counts as blank, so callers fall back to the part id, the file
// name or a summary without composer instead of showing an empty gap.
bool blank(std::string_view text) {
    return base_core::trim_unicode_white_space(text).empty();
}

tk::Color32 scaled(tk::Color32 c, float factor) {
    return c.multiply(factor);
}

// A label cut to `width` on one line, reported to the accessibility layer with its whole
// text, or with `spoken` where the drawn text carries a separator.
tk::Response cut_label(tk::Ui& ui, std::string text, tk::FontId font, tk::Color32 colour,
                       float width, std::optional<std::string> spoken = std::nullopt) {
    // The copy of `text` has to be taken here, before the next line moves the string into the
    // layout job.
    std::string reported = spoken ? std::move(*spoken) : text;
    tk::LayoutJob job = tk::LayoutJob::simple(std::move(text), std::move(font), colour);
    // At least 1, so a row with no room left, or a negative remainder, still gives a positive wrap
    // width.
    job.wrap = tk::TextWrapping::truncate_at(std::max(width, 1.0f));
    const tk::Response r = tk::label_job(ui, std::move(job));
    // Carries the uncut text next to the cut drawing, and is built only when the context asks for
    // it.
    if (ui.ctx().wants_widget_info(r)) {
        tk::WidgetInfo info;
        info.type = tk::WidgetType::Label;
        info.enabled = ui.is_enabled();
        info.label = std::move(reported);
        ui.ctx().widget_info(r, std::move(info));
    }
    return r;
}

} // namespace

std::string score_summary(const kestro_core::i18n::Catalog& app, const ScoreDocument& document) {
    // This is the document's own span list, a different member from timeline.bar_spans, which
    // lists the played bars used further down.
    const uint64_t bars = document.bar_spans.size();
    // The two counts are there in every case. The composer is put before them and the part count
    // after them, each bringing its own separator, so an absent one leaves no stray dot.
    std::string summary =
        catalog_text::plural(app, "count.bar.one", "count.bar.other", bars) + " \u00B7 " +
        catalog_text::plural(app, "count.note.one", "count.note.other", document.note_count);
    if (document.composer && !blank(*document.composer)) {
        summary = *document.composer + " \u00B7 " + summary;
    }
    const uint64_t parts = document.score.parts.size();
    if (parts > 1) {
        summary +=
            " \u00B7 " + catalog_text::fill(app, "count.parts", {{"count", std::to_string(parts)}});
    }
    return summary;
}

std::string note_value_text(const kestro_core::i18n::Catalog& app,
                            const std::optional<score_core::model::NoteValue>& value) {
    // Pairs the type strings of the note value with catalog keys. A type missing from this table
    // keeps the custom wording set below.
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {"whole", "note.whole"},   {"half", "note.half"}, {"quarter", "note.quarter"},
        {"eighth", "note.eighth"}, {"16th", "note.16th"}, {"32nd", "note.32nd"},
        {"64th", "note.64th"}};
    // The fallback stays in place when no type matches, and the dots are still applied to it: an
    // unknown type with one dot gives the dotted phrase around the custom wording.
    std::string words = catalog_text::text(app, "note.custom");
    if (!value) {
        return words;
    }
    for (const auto& [type, key] : TYPES) {
        if (value->type == type) {
            words = catalog_text::text(app, key);
        }
    }
    if (value->dots == 1) {
        return catalog_text::fill(app, "note.dotted", {{"value", words}});
    }
    if (value->dots == 2) {
        return catalog_text::fill(app, "note.double", {{"value", words}});
    }
    // One and two dots have phrases of their own; from three on, a space and one sign per dot
    // follow the word, so a quarter with 4 dots ends in four signs. No dots at all leaves the bare
    // word.
    if (value->dots >= 3) {
        words += ' ';
        for (uint8_t i = 0; i < value->dots; ++i) {
            words += "\u00B7";
        }
    }
    return words;
}

// Keeps the order and the length of score.parts. The part selector depends on that, as it uses a
// position in this list as the part index.
std::vector<std::string> part_display_names(const ScoreDocument& document) {
    std::vector<std::string> names;
    for (const auto& part : document.score.parts) {
        names.push_back(blank(part.name) ? part.id : part.name);
    }
    return names;
}

std::vector<uint8_t> bar_check_states(const DocumentSession& session, uint64_t part,
                                      uint64_t bar_count) {
    // Each bar starts at 0 and is only ever raised, so the order of the findings does not matter:
    // states 1, 3 and 2 on one bar end as 3 in whatever order they come.
    std::vector<uint8_t> states(bar_count, 0);
    for (const auto& finding : session.findings) {
        const auto& notice = finding.notice;
        // A finding without a bar, or with one past the end, has no cell; skipping it also keeps
        // the index below in range. A finding without a part is not tied to one, so it counts for
        // whichever part is asked for.
        if (!notice.measure || *notice.measure >= bar_count ||
            (notice.part && *notice.part != part)) {
            continue;
        }
        // Dismissal is tested first, so a dismissed severity-2 finding counts as 1 and not as 3.
        const uint8_t state = session.is_finding_dismissed(finding) ? 1
                              : notice.severity == 2                ? 3
                                                                    : 2;
        uint8_t& slot = states[*notice.measure];
        slot = std::max(slot, state);
    }
    return states;
}

MapCells score_map_cells(float inner_width, uint64_t bars) {
    // Returns a pitch of 0 and no cells, and keeps the division below from running with zero bars.
    if (bars == 0) {
        return {};
    }
    const float w = std::max(inner_width, 0.0f);
    // The pitch never drops below 2, so many bars may not fit. Width 100 with 20 bars gives pitch
    // 5 and all 20 cells; with 80 bars the share of 1.25 is raised to 2 and only 50 cells start
    // inside the strip.
    const float pitch = std::max(w / static_cast<float>(bars), 2.0f);
    uint64_t drawn = 0;
    // Counts the cells whose left edge lies before the right end. A width of 0 fails the test at
    // once and draws none.
    while (drawn < bars && static_cast<float>(drawn) * pitch < w) {
        ++drawn;
    }
    return {pitch, drawn};
}

uint64_t score_map_bar_at(float x, float inner_left, float inner_width, uint64_t bars) {
    if (bars == 0) {
        return 0;
    }
    // The position as a fraction of the strip; a strip without width counts as its left end.
    const float t = inner_width > 0.0f ? (x - inner_left) / inner_width : 0.0f;
    // std::clamp hands a NaN back unchanged, and converting that to an integer is undefined, so it
    // becomes 0 first. Positions outside the strip land on its nearest end.
    const float f = std::clamp(std::isnan(t) ? 0.0f : t, 0.0f, 1.0f);
    const auto cell = static_cast<uint64_t>(std::floor(f * static_cast<float>(bars)));
    // At the right edge the fraction is 1 and the floor equals the bar count, one too many. With
    // 10 bars over a width of 200 from 0, x = 50 gives 2.5 and bar 2, while x = 200 gives 10,
    // capped to 9.
    return std::min(cell, bars - 1);
}

std::optional<uint64_t> first_pass_of_bar(const ScoreDocument& document, uint64_t bar) {
    const auto& spans = document.timeline.bar_spans;
    // Searches in playing order, so a repeated bar yields its earliest pass. With measure indexes
    // 0, 1, 0, 1, 2 in the timeline, bar 1 gives position 1 and bar 2 gives position 4. The result
    // is an index into the timeline, not a written bar.
    for (size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].measure_index == bar) {
            return i;
        }
    }
    return std::nullopt;
}

void show_score_map(tk::Ui& ui, const DocumentSession& session, const ScoreDocument& document,
                    uint64_t part, uint64_t editor_bar, Commands& commands) {
    const auto& parts = document.score.parts;
    // A part out of range or without bars draws nothing, caption included. The code below relies
    // on at least one bar.
    if (part >= parts.size() || parts[part].bars.empty()) {
        return;
    }
    const auto& bars = parts[part].bars;
    const uint64_t n = bars.size();
    const std::vector<uint8_t> states = bar_check_states(session, part, n);
    // The session reports a played position. Turning it into the written bar makes each pass of a
    // repeat light up the same cell; a position past the end of the timeline marks none.
    std::optional<uint64_t> playing;
    if (const auto pass = session.playing_bar();
        pass && *pass < document.timeline.bar_spans.size()) {
        playing = document.timeline.bar_spans[*pass].measure_index;
    }
    const theme::Theme th = theme::current(ui);
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    ui.horizontal([&](tk::Ui& row) {
        row.set_style(
            kestro_core::components::controls::with_item_spacing(row, 6.0f, std::nullopt));
        tk::label_job(row, tk::LayoutJob::simple(catalog_text::text(app, "studio.minimap"),
                                                 styled_font(row, SCORE_CAPTION), th.muted_text));
        // At least 120 even when the row has less left, so the strip keeps a usable width for
        // cells and clicks.
        const float width = std::max(row.available_width(), 120.0f);
        const tk::Response strip = row.allocate_exact_size({width, 18.0f}, tk::Sense::click());
        // The cells, the hover text and the click all measure from this inset rectangle rather
        // than from the bordered outer one.
        const Rect inner = strip.rect.shrink(3.0f);
        const MapCells cells = score_map_cells(inner.width(), n);
        // Only the painting is skipped when the row is out of sight; the space was already
        // allocated above, so the layout stays the same.
        if (row.is_visible()) {
            tk::Painter painter = row.painter();
            painter.rect(strip.rect, tk::CornerRadius::same(4), th.surface, {1.0f, th.border},
                         tk::StrokeKind::Inside);
            for (uint64_t i = 0; i < cells.drawn; ++i) {
                const float x = inner.min.x + static_cast<float>(i) * cells.pitch;
                // Leaves a gap of 1 before the next cell and never passes the end of the strip:
                // pitch 5 gives a cell 4 wide, pitch 2 one that is 1 wide.
                const float right =
                    std::min(inner.max.x, std::max(x + 1.0f, x + cells.pitch - 1.0f));
                const Rect cell{{x, inner.min.y}, {right, inner.max.y}};
                // An empty `playing` compares unequal to every index, so no cell is lit when
                // nothing plays.
                const bool is_playing = playing == i;
                const bool is_editor = editor_bar == i;
                // One colour wins per cell: the playing bar first, then the check state, then the
                // editor's bar. The raised colour remains for a bar with none of these.
                tk::Color32 fill = th.raised;
                if (is_playing) {
                    fill = th.accent;
                } else if (states[i] == 1) {
                    fill = th.success;
                } else if (states[i] == 2) {
                    fill = th.warning;
                } else if (states[i] == 3) {
                    fill = th.danger;
                } else if (is_editor) {
                    fill = scaled(th.accent, 0.45f);
                }
                painter.rect_filled(cell, tk::CornerRadius::same(2), fill);
                // A check colour hides the editor's tint, so the outline keeps that bar
                // recognisable. The playing cell is already filled with the accent.
                if (is_editor && !is_playing) {
                    painter.rect_stroke(cell, tk::CornerRadius::same(2), {1.0f, th.accent},
                                        tk::StrokeKind::Inside);
                }
            }
        }
        if (strip.hovered) {
            if (const auto pos = strip.hover_pos) {
                const uint64_t bar = score_map_bar_at(pos->x, inner.min.x, inner.width(), n);
                tk::on_hover_text(
                    row, strip,
                    catalog_text::fill(app, "bar.current", {{"bar", bars[bar].number_text}}));
            }
        }
        // With session.wait set, a click is ignored unless the job is a page preview. The hover
        // text above works either way.
        const bool accepts = !session.wait || session.job_kind == JobKind::PagePreview;
        if (strip.clicked() && accepts) {
            if (const auto pos = strip.interact_pointer_pos) {
                const uint64_t bar = score_map_bar_at(pos->x, inner.min.x, inner.width(), n);
                // The command takes a played position, so a click on a written bar that does not
                // occur in the timeline does nothing.
                if (const auto pass = first_pass_of_bar(document, bar)) {
                    commands.push_back(UiCommand::go_to_bar(*pass));
                }
            }
        }
    });
}

void show_note_value_tools(tk::Ui& ui, const app::App& app, const ScoreDocument& document,
                           Commands& commands) {
    // Without a focused note, or when the event found for it holds no note, the function returns
    // before allocating, so the toolbar keeps no empty slot.
    if (!document.focus_note) {
        return;
    }
    const uint64_t note = *document.focus_note;
    const auto* event = document.find_note(note);
    if (!event || !event->note) {
        return;
    }
    const kestro_core::i18n::Catalog catalog = app::app_catalog(ui.ctx());
    const theme::Theme th = theme::current(ui);
    // Serves as the drawn label and as its hover text, because the slot below may cut it.
    const std::string label = event->note->pitch.spelled_name() + " \u00B7 " +
                              note_value_text(catalog, document.written_value_of_note(note));
    const bool idle = !app.session.wait.has_value();
    // Takes a fixed block from the parent and lays it out left to right. The parent toolbar runs
    // from right to left, and adding the tools to it directly would reverse their order.
    const Rect region = ui.allocate_exact_size({332.0f, ROW_HEIGHT}, tk::Sense::hover()).rect;
    tk::Ui row = ui.new_child(tk::UiBuilder()
                                  .with_id_salt("tavrin-note-tools")
                                  .with_max_rect(region)
                                  .with_layout(tk::Layout::left_to_right(tk::Align::Center)));
    row.set_style(kestro_core::components::controls::with_item_spacing(row, 3.0f, std::nullopt));
    {
        // The slot has a fixed size, so the buttons stay in place while the label's length changes
        // from note to note.
        const Rect slot = row.allocate_exact_size({142.0f, 24.0f}, tk::Sense::hover()).rect;
        tk::Ui text = row.new_child(tk::UiBuilder().with_max_rect(slot).with_layout(
            tk::Layout::left_to_right(tk::Align::Center)));
        const tk::Response shown =
            cut_label(text, label, text.style().font(tk::TextStyle::Button), th.text, 142.0f);
        tk::on_hover_text(text, shown, label);
    }
    kestro_core::components::controls::toolbar_separator(row);
    // The command is built on each frame and pushed only on a click. The four edits carry the
    // note's id, so they name their target themselves.
    const auto tool = [&](std::string_view key, Icon icon, bool enabled, UiCommand command) {
        const std::string text = catalog_text::text(catalog, key);
        row.add_enabled_ui(enabled, [&](tk::Ui& slot) {
            button::IconButtonSpec spec;
            spec.label = text;
            spec.icon = icon;
            if (button::show_icon(slot, spec).clicked()) {
                commands.push_back(command);
            }
        });
    };
    // The first argument is a signed step in semitones, -1 down and 1 up. In the duration pair
    // below, the flag is true for longer.
    tool("note.lower", Icon::ArrowDown, idle, UiCommand::shift_semitones(-1, note));
    tool("note.raise", Icon::ArrowUp, idle, UiCommand::shift_semitones(1, note));
    kestro_core::components::controls::toolbar_separator(row);
    tool("note.shorter", Icon::Minus, idle, UiCommand::set_duration(false, note));
    tool("note.longer", Icon::Plus, idle, UiCommand::set_duration(true, note));
    // Stays enabled while the session waits, unlike the four edits, since it changes no note.
    tool("note.clear", Icon::Cross, true, UiCommand::clear_selection());
}

void show_score_title(tk::Ui& ui, const app::App& app, const ScoreDocument& document,
                      std::string_view title) {
    const kestro_core::i18n::Catalog catalog = app::app_catalog(ui.ctx());
    const theme::Theme th = theme::current(ui);
    ui.set_style(kestro_core::components::controls::with_item_spacing(ui, 8.0f, std::nullopt));
    // A blank title is replaced by the file name; the hover text gives the file name in both
    // cases.
    const std::string shown = blank(title) ? document.file_name : std::string(title);
    // The title may use the whole width, and the labels after it share what it leaves, so a narrow
    // row cuts the later ones first.
    const tk::Response title_label =
        cut_label(ui, shown, ui.style().font(tk::TextStyle::Button), th.text, ui.available_width());
    tk::on_hover_text(ui, title_label, document.file_name);
    if (document.focus_note) {
        if (const auto bar = document.score.measure_index_of_note(*document.focus_note)) {
            const auto pass = first_pass_of_bar(document, *bar);
            // The note lookup gives a written bar and the change count takes a played position,
            // hence the conversion between them. Two changed notes show nothing, three bring up
            // the label.
            if (pass && document.changed_note_count(*pass) >= 3) {
                const tk::Response warn =
                    cut_label(ui, catalog_text::text(catalog, "score.check_source"),
                              styled_font(ui, SCORE_CAPTION), th.warning, ui.available_width());
                tk::on_hover_text(ui, warn, catalog_text::text(catalog, "score.changed_notes"));
            }
        }
    }
    (void)app;
    std::string summary = score_summary(catalog, document);
    cut_label(ui, "\u00B7   " + summary, styled_font(ui, SCORE_CAPTION), th.muted_text,
              ui.available_width(), std::move(summary));
}

void show_score_toolbar(tk::Ui& ui, const app::App& app, const ScoreDocument& document,
                        std::string_view title, app::ViewState& draft, Commands& commands) {
    // The order of the blocks below is part of the layout: each takes its width from the right
    // edge, and the title row comes last because it claims the rest.
    const kestro_core::i18n::Catalog catalog = app::app_catalog(ui.ctx());
    const auto& session = app.session;
    // 1. Studio toggle.
    {
        const std::string label = catalog_text::text(catalog, "studio.toggle");
        button::ButtonSpec spec;
        spec.label = label;
        spec.kind = button::ButtonKind::Secondary;
        spec.selected = draft.studio_pane;
        if (button::show(ui, spec).clicked()) {
            // Asks for the opposite of the state just drawn and leaves the draft untouched, so the
            // remaining blocks of this frame still see the old value.
            commands.push_back(UiCommand::set_studio_pane(!draft.studio_pane));
        }
    }
    // 2. Reference toggle.
    if (session.page_set && !draft.studio_pane) {
        const std::string label = catalog_text::text(catalog, "pages.toggle");
        button::ButtonSpec spec;
        spec.label = label;
        spec.kind = button::ButtonKind::Secondary;
        spec.selected = draft.pages_compare;
        const tk::Response r = button::show(ui, spec);
        tk::on_hover_text(ui, r, catalog_text::text(catalog, "pages.compare"));
        if (r.clicked()) {
            commands.push_back(UiCommand::set_pages_compare(!draft.pages_compare));
        }
    }
    // 3. Part selector.
    const uint64_t parts = document.score.parts.size();
    if (parts > 1) {
        std::vector<kestro_core::select::SelectOption> options;
        for (auto& name : part_display_names(document)) {
            kestro_core::select::SelectOption option;
            option.label = std::move(name);
            options.push_back(std::move(option));
        }
        kestro_core::select::SelectSpec spec;
        spec.id = tk::Id::root("tavrin-parts");
        spec.width = 136.0f;
        spec.placeholder = catalog_text::text(catalog, "score.part");
        // An index kept from a longer part list is capped: 5 with three parts becomes 2. The
        // capped value then differs from the draft, so the block below stores it and clears the
        // selection even without a choice by the user.
        std::optional<std::size_t> chosen = std::min<uint64_t>(draft.shown_part, parts - 1);
        const tk::Response r = kestro_core::select::show(ui, spec, chosen, options);
        tk::on_hover_text(ui, r, catalog_text::text(catalog, "score.part_hint"));
        if (chosen && *chosen != draft.shown_part) {
            // The follow state returns to its default and the selection is dropped, so neither
            // carries over from the part shown before.
            draft.shown_part = *chosen;
            draft.follow = {};
            commands.push_back(UiCommand::clear_selection());
        }
    } else {
        // With a single part, an index above 0 would point past the list and the score map would
        // draw nothing.
        draft.shown_part = 0;
    }
    // 4. Quick note tools.
    show_note_value_tools(ui, app, document, commands);
    // 5. Zoom controls.
    kestro_core::staff::zoom::show_zoom_controls(ui, draft.staff_zoom,
                                                 catalog_text::text(catalog, "score.zoom_reset"));
    // 6. Title row.
    const float width = std::max(ui.available_width() - 4.0f, 0.0f);
    const Rect region = ui.allocate_exact_size({width, ROW_HEIGHT}, tk::Sense::hover()).rect;
    // Left to right again, so the title comes before the summary. The clip keeps labels from
    // painting over the neighbouring controls when little or no width is left.
    tk::Ui row = ui.new_child(tk::UiBuilder()
                                  .with_id_salt("tavrin-score-title")
                                  .with_max_rect(region)
                                  .with_clip_rect(ui.clip_rect().intersect(region))
                                  .with_layout(tk::Layout::left_to_right(tk::Align::Center)));
    show_score_title(row, app, document, title);
}

void show_score_band(tk::Ui& ui, const app::App& app, const ScoreDocument& document,
                     std::string_view title, app::ViewState& draft, Commands& commands) {
    const theme::Theme th = theme::current(ui);
    ui.vertical([&](tk::Ui& band) {
        // No vertical spacing, so the frames and the rules between them touch.
        band.set_style(
            kestro_core::components::controls::with_item_spacing(band, std::nullopt, 0.0f));
        // The 20 taken off matches the two margins of 10, which makes the frame with its margins
        // as wide as the band.
        show_filled_frame(
            band, th.surface, {10.0f, 10.0f, 6.0f, 6.0f},
            std::max(band.available_width() - 20.0f, 0.0f), [&](tk::Ui& frame) {
                const float width = std::max(frame.available_width(), 200.0f);
                const Rect region =
                    frame.allocate_exact_size({width, ROW_HEIGHT}, tk::Sense::hover()).rect;
                // The toolbar adds its blocks starting from the right edge and depends on this
                // layout direction.
                tk::Ui row =
                    frame.new_child(tk::UiBuilder()
                                        .with_id_salt("tavrin-score-toolbar")
                                        .with_max_rect(region)
                                        .with_layout(tk::Layout::right_to_left(tk::Align::Center)));
                show_score_toolbar(row, app, document, title, draft, commands);
            });
        show_rule(band, band.available_width(), th.border);
        // A click on the studio toggle has only queued a command by now, so the pane opens or
        // closes in a later frame, once the draft has changed.
        if (draft.studio_pane) {
            show_note_inspector_panel(band, app, &document, draft, commands);
            show_filled_frame(band, th.surface, {10.0f, 10.0f, 5.0f, 5.0f},
                              std::max(band.available_width() - 20.0f, 0.0f), [&](tk::Ui& frame) {
                                  show_score_map(frame, app.session, document, draft.shown_part,
                                                 editor_bar(app.session, draft), commands);
                              });
            show_rule(band, band.available_width(), th.border);
        }
    });
}

} // namespace tavrin::ui::workspace
