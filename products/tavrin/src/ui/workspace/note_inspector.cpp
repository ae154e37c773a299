/*
 * Builds the strip of note and bar tools as plain data and hands it to the shared button row for
 * drawing. note_inspector_inputs gathers what is needed from session, document and draft into one
 * snapshot, and note_inspector_row turns that snapshot into buttons carrying the commands they
 * stand for. The panel and body functions wrap the row in a frame, a minimum width and a compact
 * theme, passing the caller's command list down. Nothing here edits the score; an edit is
 * expressed as a UiCommand.
 */
#include "ui/workspace/note_inspector.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "ui/workspace/check_list.hpp"
#include "ui/workspace/screen_parts.hpp"

#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/model/score.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <algorithm>
#include <array>

namespace tavrin::ui::workspace {

namespace {

namespace tk = kestro_core::toolkit;
using kestro_core::i18n::Catalog;
using studio::ButtonKind;
using studio::ButtonModel;
using studio::Icon;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::ScoreDocument;

ButtonModel separator() {
    ButtonModel model;
    model.separator = true;
    return model;
}

ButtonModel icon_control(std::string label, Icon icon, bool enabled,
                         std::optional<UiCommand> command) {
    ButtonModel model = studio::make_button(std::move(label), ButtonKind::Quiet, enabled, command);
    model.icon = icon;
    model.icon_only = true;
    return model;
}

} // namespace

// Each candidate is checked against the current score before it is returned, and one that fails
// falls through to the next instead of ending the search. A focused note that no longer has a bar
// therefore still lets the selected bar or the playback position decide. The final 0 is also the
// answer without a document, so it does not prove that a bar 0 exists.
uint64_t editor_bar(const DocumentSession& session, const app::ViewState& draft) {
    const ScoreDocument* document = session.document.get();
    if (document == nullptr) {
        return 0;
    }
    if (document->focus_note) {
        if (const auto bar = document->score.measure_index_of_note(*document->focus_note)) {
            return *bar;
        }
    }
    const auto& parts = document->score.parts;
    // The part index must be tested before the bar index, because the bar test already indexes
    // `parts` with it.
    if (draft.selected_bar && draft.shown_part < parts.size() &&
        *draft.selected_bar < parts[draft.shown_part].bars.size()) {
        return *draft.selected_bar;
    }
    // The playing position indexes the timeline's spans, not the written bars, and the span names
    // the written bar. If the spans hold the measures 0, 1, 0, 1, position 2 gives bar 0.
    if (const std::optional<uint64_t> pass = session.playing_bar()) {
        const auto& spans = document->timeline.bar_spans;
        if (*pass < spans.size()) {
            return spans[*pass].measure_index;
        }
    }
    return 0;
}

NoteInspectorInputs note_inspector_inputs(const DocumentSession& session,
                                          const ScoreDocument* document,
                                          const app::ViewState& draft) {
    NoteInspectorInputs inputs;
    inputs.idle = session_idle(session);
    inputs.part = draft.shown_part;
    // The bar is derived from the session's own document, while the note facts and the bar count
    // below come from the `document` argument. They describe the same score only if the caller
    // passes the session's document.
    inputs.bar = editor_bar(session, draft);
    inputs.entry_staff = draft.entry_staff;
    inputs.entry_voice = draft.entry_voice;
    if (document != nullptr) {
        inputs.selected = document->focus_note;
        if (inputs.selected) {
            inputs.note = studio::note_facts(*document, *inputs.selected);
        }
        const auto& parts = document->score.parts;
        // For a part that does not exist the count stays empty, which later disables bar removal.
        if (draft.shown_part < parts.size()) {
            inputs.part_bar_count = parts[draft.shown_part].bars.size();
        }
    }
    return inputs;
}

// Commands are built whether or not their button is enabled. Without a selection the id falls back
// to 0, and note_command then drops the command, so that 0 does not reach a button.
studio::ButtonRow note_inspector_row(const NoteInspectorInputs& inputs, const Catalog& catalog) {
    const bool selected = inputs.selected.has_value();
    const uint64_t id = inputs.selected.value_or(0);
    const bool pitched = inputs.note && inputs.note->pitched;
    const std::optional<score_core::model::NoteValue> written =
        inputs.note ? inputs.note->written : std::nullopt;
    // The current dots go into each length command, so changing the length keeps them: a quarter
    // with one dot turned into a half sends the half with one dot. Without a written value 0 is
    // sent.
    const uint8_t dots = written ? written->dots : 0;
    // There are two gates: length, rest and delete buttons need an idle session and a selection,
    // while accidentals, octaves, chord tones and ties also need the selected event to have a
    // pitch.
    const bool with_note = inputs.idle && selected;
    const bool with_pitch = inputs.idle && pitched;
    // Note commands exist only while a note is selected.
    const auto note_command = [&](UiCommand command) {
        return selected ? std::optional(command) : std::nullopt;
    };

    studio::ButtonRow row;
    for (const auto& [label, type] : studio::VALUE_BUTTONS) {
        row.push_back(studio::make_button(
            std::string(label), ButtonKind::Secondary, with_note,
            note_command(UiCommand::set_note_value(dots, id, studio::note_value_index(type))),
            written && written->type == type));
    }
    ButtonModel dot = studio::make_button("\u00b7", ButtonKind::Secondary, with_note,
                                          note_command(UiCommand::toggle_dot(id)), dots > 0);
    dot.hover = std::string(catalog.text("studio.dot"));
    row.push_back(std::move(dot));
    row.push_back(separator());

    // Without a pitch this 0 is only a filler. The `pitched` test in the loop keeps the natural
    // sign from being shown as active because of it.
    const int8_t alter = pitched ? inputs.note->pitch.alter : 0;
    for (const int8_t sign : {-1, 0, 1}) {
        row.push_back(studio::accidental_button(sign, with_pitch,
                                                note_command(UiCommand::set_alter(sign, id)),
                                                pitched && alter == sign, catalog));
    }
    row.push_back(studio::make_button("-8va", ButtonKind::Quiet, with_pitch,
                                      note_command(UiCommand::shift_octave(-1, id))));
    row.push_back(studio::make_button("+8va", ButtonKind::Quiet, with_pitch,
                                      note_command(UiCommand::shift_octave(1, id))));
    row.push_back(separator());

    row.push_back(studio::make_button(std::string(catalog.text("studio.chord_third")),
                                      ButtonKind::Quiet, with_pitch,
                                      note_command(UiCommand::add_chord_tone(2, id))));
    row.push_back(studio::make_button(
        std::string(catalog.text("studio.tie")), ButtonKind::Secondary, with_pitch,
        note_command(UiCommand::toggle_tie(id)), pitched && inputs.note->tie_start));
    row.push_back(studio::make_button(std::string(catalog.text("studio.rest_toggle")),
                                      ButtonKind::Quiet, with_note,
                                      note_command(UiCommand::toggle_rest(id))));
    row.push_back(icon_control(std::string(catalog.text("studio.delete")), Icon::Trash, with_note,
                               note_command(UiCommand::delete_event(id))));
    row.push_back(separator());

    const std::string insert_hover(catalog.text("studio.insert"));
    // Insertion needs no selection, only an idle session, and goes to the editor bar with the
    // entry staff and voice. The two lengths are picked by position, so reordering VALUE_BUTTONS
    // changes what is offered here.
    for (const auto& [label, type] : {studio::VALUE_BUTTONS[2], studio::VALUE_BUTTONS[3]}) {
        ButtonModel insert = studio::make_button(
            std::string(label), ButtonKind::Quiet, inputs.idle,
            UiCommand::insert_note(inputs.part, inputs.bar, studio::note_value_index(type),
                                   inputs.entry_staff, 7, 0, 0, inputs.entry_voice));
        insert.icon = Icon::Plus;
        insert.hover = insert_hover;
        row.push_back(std::move(insert));
    }
    row.push_back(separator());

    row.push_back(icon_control(std::string(catalog.text("studio.add_bar")), Icon::BarAdd,
                               inputs.idle, UiCommand::add_bar(inputs.part, inputs.bar)));
    // Removal needs a known count above one, so the only bar of a part cannot be removed from
    // here. The count is tested for presence before it is read.
    const bool can_remove = inputs.idle && inputs.part_bar_count && *inputs.part_bar_count > 1;
    row.push_back(icon_control(std::string(catalog.text("studio.del_bar")), Icon::BarRemove,
                               can_remove, UiCommand::remove_bar(inputs.part, inputs.bar)));
    return row;
}

void show_note_inspector_panel(tk::Ui& ui, const app::App& app, const ScoreDocument* document,
                               app::ViewState& draft, std::vector<UiCommand>& commands) {
    show_note_inspector_panel(ui, note_inspector_inputs(app.session, document, draft), commands);
}

void show_note_inspector_panel(tk::Ui& ui, const NoteInspectorInputs& inputs,
                               std::vector<UiCommand>& commands) {
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);
    // The 20 equals the two 10 px values in the margin list below; the floor keeps a very narrow
    // strip from giving a negative width.
    const float width = std::max(ui.available_width() - 20.0f, 0.0f);
    show_filled_frame(ui, theme.surface, {10.0f, 10.0f, 5.0f, 5.0f}, width, [&](tk::Ui& inner) {
        tk::Ui body = inner.new_child(tk::UiBuilder()
                                          .with_id_salt("tavrin-note-inspector")
                                          .with_max_rect(inner.available_rect())
                                          .with_layout(tk::Layout::top_down()));
        show_note_inspector_body(body, inputs, commands);
        // The child's extent is known only after its body has been drawn, so the space is claimed
        // in the frame afterwards. This call is what reports the body's size to the frame's own
        // layout.
        inner.allocate_rect(body.min_rect(), tk::Sense::hover());
    });
    show_rule(ui, ui.available_width(), theme.border);
}

void show_note_inspector_body(tk::Ui& ui, const NoteInspectorInputs& inputs,
                              std::vector<UiCommand>& commands) {
    ui.set_min_width(std::max(200.0f, ui.available_width()));
    // The theme is changed on a local copy and applied through the scoped call, so the compact
    // density covers only the row drawn inside the callback.
    kestro_core::theme::Theme compact = kestro_core::theme::current(ui);
    compact.comfortable = false;
    kestro_core::theme::with_scoped_theme(
        ui, compact, [&](tk::Ui& scoped) { show_note_inspector_row(scoped, inputs, commands); });
}

void show_note_inspector_row(tk::Ui& ui, const NoteInspectorInputs& inputs,
                             std::vector<UiCommand>& commands) {
    // The parameter `ui` does not get in the way here: a name before `::` is looked up among
    // namespaces and types only, so this reaches the function in tavrin::ui.
    ui::show_note_inspector(ui, inputs, commands);
}

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

void show_note_inspector(kestro_core::toolkit::Ui& ui, const workspace::NoteInspectorInputs& inputs,
                         std::vector<UiCommand>& commands) {
    const kestro_core::i18n::Catalog catalog = app::app_catalog(ui.ctx());
    studio::show_button_row(ui, "note-inspector", workspace::note_inspector_row(inputs, catalog),
                            3.0f, 4.0f, commands);
}

} // namespace tavrin::ui
