/*
 * Draws the context menu of one note: a heading, two playback rows and four corrections.
 * note_menu_heading doubles as the check that the target is still a note, so it runs before
 * anything is drawn. A click does not act on the document; it appends commands to the caller's
 * list and closes the popup. The menu is rebuilt from the document and the audio state on each
 * call.
 */
#include "ui/workspace/note_menu.hpp"

#include "app/catalog.hpp"
#include "ui/workspace/score_band.hpp"
#include "ui/workspace/transport.hpp"

#include "kestro_core/menu/menu_row.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include "tavrin_engine/domain/document.hpp"

#include <array>
#include <utility>

namespace tavrin::ui::workspace {

namespace {

namespace tk = kestro_core::toolkit;
using kestro_core::icons::Icon;
using kestro_core::menu::MenuItem;

constexpr float MIN_WIDTH = 180.0f;

MenuItem item(std::string_view label, bool enabled, Icon icon) {
    MenuItem it;
    it.label = std::string(label);
    it.enabled = enabled;
    it.icon = icon;
    return it;
}

} // namespace

std::optional<std::string> note_menu_heading(const kestro_core::i18n::Catalog& catalog,
                                             const tavrin_engine::domain::ScoreDocument& document,
                                             uint64_t note) {
    // An event that exists but carries no note counts as gone too, so a note that has become a
    // rest also yields no heading and closes the menu.
    const score_core::model::Event* event = document.find_note(note);
    if (event == nullptr || !event->note) {
        return std::nullopt;
    }
    return event->note->pitch.spelled_name() + " \u00B7 " +
           note_value_text(catalog, document.written_value_of_note(note));
}

void note_context_menu(tk::Ui& ui, const tavrin_engine::domain::ScoreDocument& document,
                       const kestro_core::staff::NoteMenuTarget& target, app::AudioState audio,
                       std::vector<UiCommand>& commands) {
    // 1. The note is gone: the menu closes.
    const kestro_core::i18n::Catalog catalog = app::app_catalog(ui.ctx());
    const std::optional<std::string> heading = note_menu_heading(catalog, document, target.note);
    if (!heading) {
        ui.ctx().close_popup();
        return;
    }
    // 2.-4.
    ui.set_min_width(MIN_WIDTH);
    tk::label(ui, *heading);
    tk::separator(ui);

    // 5., 6. Playback from the note.
    const PlaybackReadiness ready = playback_readiness(&document, audio);
    // A target without a bar disables both playback rows. The fallback pass 0 is then not sent,
    // because a click counts only on an enabled row.
    const bool plays = target.bar.has_value();
    const uint64_t pass = target.bar.value_or(0);
    const std::array<std::pair<bool, std::string_view>, 2> playback{
        std::pair{true, std::string_view("note.play")},
        std::pair{false, std::string_view("note.cue")}};
    for (const auto& [play, key] : playback) {
        // Readiness matters only for the play row. Cueing needs just a bar, so it stays available
        // while playback cannot start.
        const bool enabled = plays && (!play || ready.can_play);
        const tk::Response r = kestro_core::menu::menu_item(
            item(catalog.text(key), enabled, play ? Icon::Play : Icon::Crosshair), ui);
        // A disabled row is never hovered; its reason shows while the pointer is on it.
        tk::Response pointed = r;
        pointed.hovered = r.hovered || r.contains_pointer;
        // The missing bar is explained first, since it blocks both rows whatever the audio state.
        // The readiness reason is the second choice and is left out when its key is empty.
        if (!plays) {
            tk::on_hover_text(ui, pointed, std::string(catalog.text("note.skipped")));
        } else if (!enabled && !ready.reason_key.empty()) {
            tk::on_hover_text(ui, pointed, std::string(catalog.text(ready.reason_key)));
        }
        if (enabled && r.clicked()) {
            commands.push_back(UiCommand::play_from_note(play, target.part, target.note, pass));
            ui.ctx().close_popup();
        }
    }
    tk::separator(ui);

    // 8. The corrections: the note becomes selected first.
    const uint64_t id = target.note;
    // All four commands are built on each pass, but only a clicked row's command is copied out.
    // These rows stay enabled even when playback is not ready.
    const std::array<std::tuple<std::string_view, Icon, UiCommand>, 4> corrections{
        std::tuple{std::string_view("note.raise"), Icon::ArrowUp,
                   UiCommand::shift_semitones(1, id)},
        std::tuple{std::string_view("note.lower"), Icon::ArrowDown,
                   UiCommand::shift_semitones(-1, id)},
        std::tuple{std::string_view("note.shorter"), Icon::Minus,
                   UiCommand::set_duration(false, id)},
        std::tuple{std::string_view("note.longer"), Icon::Plus, UiCommand::set_duration(true, id)},
    };
    for (const auto& [key, icon, command] : corrections) {
        if (kestro_core::menu::menu_item(item(catalog.text(key), true, icon), ui).clicked()) {
            // The order in the list matters: the selection goes ahead of the edit, and both carry
            // the same note id.
            commands.push_back(UiCommand::select_note(id));
            commands.push_back(command);
            ui.ctx().close_popup();
        }
    }
}

} // namespace tavrin::ui::workspace
