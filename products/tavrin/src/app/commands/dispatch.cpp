/*
 * Carries out one command from the user interface by changing the App's view and session state, or
 * by handing work on to the player, the edit path, the dialogs or the workers. run_ui_command is
 * the way in: it holds commands back while a request waits on the prompt, sends edits to run_edit
 * and switches on the tag for the rest. Edits are only built here and passed to submit_edit; the
 * score itself is not changed in these functions. The transport functions share the player, the
 * plan on its way and the session clock, and have to keep them in step so that a seek or a start
 * is not lost when the plan loads.
 */
#include "app/commands/dispatch.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/dialogs.hpp"
#include "app/opening.hpp"

#include "score_core/edit/pitch_length.hpp"
#include "score_core/validate/proofread.hpp"
#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/edit.hpp"
#include "tavrin_engine/domain/notice.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tavrin::app {

namespace {

namespace model = score_core::model;
using platform::DialogPurpose;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::Notice;
using tavrin_engine::domain::PlaybackVoice;
using ui::UiTag;

// The transport may be driven: the session is idle, or busy only with a page preview.
bool idle_or_previewing(const App& app) {
    // The job kind is read only while the session waits on something; with no wait its value does
    // not matter.
    return !app.session.wait.has_value() || app.session.job_kind == JobKind::PagePreview;
}

// The prompt's answers run while a request waits on it; nothing else does.
bool is_prompt_answer(UiTag tag) {
    return tag == UiTag::KeepEditing || tag == UiTag::SaveAndContinue ||
           tag == UiTag::DiscardAndContinue;
}

// Up to three places hold the playhead: the player, the plan on its way and the session's clock. A
// seek given only to the player would be undone when the plan loads at its own start.
void move_playhead(App& app, double seconds) {
    if (app.playback != nullptr) {
        app.playback->seek(seconds);
    }
    if (app.plan_wait) {
        // The plan on its way loads there too.
        app.plan_wait->start_at = true;
        app.plan_wait->start_seconds = seconds;
    }
    // Only the session's clock is held at zero or above here; the player and the plan get the
    // value as given.
    app.session.clock.elapsed_seconds = std::max(seconds, 0.0);
}

// While a plan is on its way the transport waits for it: it starts, or stays stopped, once
// the plan has loaded.
bool request_of_plan(App& app, PlayRequest request) {
    // True means the plan has taken the request and the caller leaves the start to it; false means
    // the caller drives the player itself. A later request replaces an earlier one, so Playing
    // followed by Paused loads stopped.
    if (!app.plan_wait || app.playback == nullptr) {
        return false;
    }
    app.plan_wait->request = request;
    return true;
}

// Used after move_playhead has set the position, so unlike play it neither rewinds at the end nor
// shows a notice when there is no player. The plan is asked first, because a waiting plan must do
// the starting. With no player but a value in playback_rx, the wish is left in play_request.
void start_play_at_playhead(App& app) {
    if (request_of_plan(app, PlayRequest::Playing)) {
        return;
    }
    if (app.playback != nullptr) {
        app.playback->play();
        app.session.clock.playing = 1;
    } else if (app.playback_rx.has_value()) {
        app.play_request = PlayRequest::Playing;
    }
}

// The start of played bar `span` (a pass, counted with repeats) in seconds, when a document
// is open and the pass exists.
std::optional<double> span_start_seconds(const App& app, uint64_t span) {
    // Spans count passes, not written bars: when two bars are played twice, span 2 is the first
    // bar again. A span at or past the end gives none, so callers may index the timeline with it
    // once they have a result.
    const auto* document = app.session.document.get();
    if (document == nullptr || span >= document->timeline.bar_spans.size()) {
        return std::nullopt;
    }
    return document->seconds_to(document->timeline.bar_spans[span].start_tick);
}

// Play from (or go to) a bar span: the selection goes, the playhead moves.
void go_to_span(App& app, uint64_t span, bool play) {
    if (!idle_or_previewing(app)) {
        return;
    }
    const std::optional<double> seconds = span_start_seconds(app, span);
    if (!seconds) {
        return;
    }
    // The document can be used unchecked here, since span_start_seconds gives a value only when
    // one is open.
    app.session.document->focus_note.reset();
    move_playhead(app, *seconds);
    if (play) {
        start_play_at_playhead(app);
    }
}

// The pass picks which playing of a repeated note is meant. Selection and playhead change only
// once the tick is found, so an unknown note or pass leaves both as they were.
void play_from_note(App& app, const ui::UiCommand& command) {
    const auto* document = app.session.document.get();
    if (document == nullptr || !idle_or_previewing(app)) {
        return;
    }
    const std::optional<uint64_t> tick =
        document->note_start_tick(command.part(), command.note(), command.pass());
    if (!tick) {
        return;
    }
    app.session.document->focus_note = command.note();
    move_playhead(app, document->seconds_to(*tick));
    if (command.plays()) {
        start_play_at_playhead(app);
    }
}

// Shows the page beside the score when the page set holds it as a read page.
bool show_page_if_read(App& app, uint64_t page) {
    // The result tells whether the page was shown; with no page set, or a page that has no source
    // in it, the reference page stays as it is.
    if (app.session.page_set == nullptr || !app.session.page_set->source_of_page(page)) {
        return false;
    }
    select_reference_page(app, page);
    return true;
}

// Works from the sure to the less sure: the part, then the pass, then the page. Each early return
// keeps what was already done, so an unknown pass still switches the part, and a bar without a
// page still moves the playhead.
void locate_check(App& app, const ui::UiCommand& command) {
    if (!idle_or_previewing(app)) {
        return;
    }
    if (const auto part = command.located_part()) {
        app.view.shown_part = *part;
    }
    app.view.follow = {};
    const uint64_t span = command.pass();
    const std::optional<double> seconds = span_start_seconds(app, span);
    if (!seconds) {
        return;
    }
    app.session.document->focus_note.reset();
    move_playhead(app, *seconds);
    // The page of the written bar that the pass plays.
    const tavrin_engine::domain::ScoreDocument& document = *app.session.document;
    // Two lists are in play: the timeline's spans are the played passes, the document's own are
    // the written bars. The measure index leads from one to the other. Indexing with the span is
    // in range because span_start_seconds has checked it.
    const uint64_t measure = document.timeline.bar_spans[span].measure_index;
    const auto written = std::ranges::find_if(
        document.bar_spans, [&](const auto& s) { return s.measure_index == measure; });
    if (written == document.bar_spans.end()) {
        return;
    }
    const std::optional<uint64_t> page = written->source_page;
    const auto* pages = app.session.page_set.get();
    // A page number from the score is used only if the page set holds the same files as
    // export_names, for in another set the same number would be another page. It must also lie
    // below the known page count and have a source in the set.
    if (!page || pages == nullptr || !app.export_names || !app.export_names->page_count ||
        *page >= *app.export_names->page_count || pages->files != app.export_names->paths ||
        !pages->source_of_page(*page)) {
        return;
    }
    app.view.pages_compare = true;
    select_reference_page(app, *page);
}

// The view's tempo is set even when the session already has the written one, so a differing value
// there goes back too. Only a real change of the session's tempo prepares playback again, at the
// current position and with the transport kept as it is.
void restore_written_tempo(App& app) {
    const std::optional<uint32_t> bpm = app.session.start_bpm();
    if (!bpm) {
        return;
    }
    app.view.target_bpm = *bpm;
    if (*bpm == app.session.target_bpm) {
        return;
    }
    app.session.set_target_bpm(*bpm);
    app.prepare_playback(true, app.session.playback_clock().elapsed_seconds, PlayRequest::Keep);
}

// The voice is held by the view, the session, the open document and the player, and all are
// brought to the same value here. An unchanged voice ends after the view is set, which spares a
// new preparation.
void set_voice(App& app, PlaybackVoice voice) {
    app.view.voice = tavrin_engine::domain::playback_voice_byte(voice);
    if (voice == app.session.voice) {
        return;
    }
    app.session.voice = voice;
    app.session.preparation_failed = false;
    if (app.session.document) {
        app.session.document->voice = voice;
    }
    // Without a player the choice still stands in the session and the document.
    if (app.playback == nullptr) {
        return;
    }
    // The player gets the voice before playback is prepared again, which happens only with a
    // document open and keeps the position and the transport state.
    app.playback->set_voice(voice, app.bank);
    if (app.session.document) {
        app.prepare_playback(true, app.session.playback_clock().elapsed_seconds, PlayRequest::Keep);
    }
}

// With a plan on its way the start is left to it, and the rewind below is skipped because the plan
// brings its own start position.
void play(App& app) {
    if (app.playback == nullptr) {
        app.session.show_notice(Notice{Notice::NoAudioDevice{}});
        return;
    }
    if (request_of_plan(app, PlayRequest::Playing)) {
        return;
    }
    const auto clock = app.session.playback_clock();
    // Play at the end starts over. The 0.05 seconds allow for a clock that stops just short: with
    // a total of 120, a stop at 119.96 rewinds and one at 119.90 goes on from there. A total of
    // zero never rewinds, and neither does a transport that is already playing.
    if (clock.total_seconds > 0.0 && clock.playing == 0 &&
        clock.elapsed_seconds + 0.05 >= clock.total_seconds) {
        app.playback->seek(0.0);
        app.session.clock.elapsed_seconds = 0.0;
        app.session.clock.playing = 0;
    }
    app.playback->play();
    app.session.clock = session_clock_of(app.playback->clock());
    // Set after the clock is copied, so the session shows playing whatever the player's clock says
    // at this moment.
    app.session.clock.playing = 1;
}

// The player is paused even while a plan is on its way, and the plan is told as well; otherwise an
// earlier request to play would start it once loaded.
void pause(App& app) {
    if (app.playback == nullptr) {
        return;
    }
    app.playback->pause();
    request_of_plan(app, PlayRequest::Paused);
    app.session.clock = session_clock_of(app.playback->clock());
    app.session.clock.playing = 0;
}

// Works without a player too, in which case only the session's clock is reset.
void stop(App& app) {
    if (app.playback != nullptr) {
        app.playback->stop();
    }
    if (request_of_plan(app, PlayRequest::Paused)) {
        // A true result means plan_wait holds a plan. Its start goes to zero as well, or it would
        // load at the position of an earlier seek.
        app.plan_wait->start_at = true;
        app.plan_wait->start_seconds = 0.0;
    }
    app.session.clock = {};
}

// The entry staff and voice follow the selected note, and keep their last values when the score
// has no event for it.
void select_note(App& app, uint64_t note) {
    auto* document = app.session.document.get();
    if (document == nullptr) {
        return;
    }
    document->focus_note = note;
    app.view.selected_bar = document->score.measure_index_of_note(note);
    if (const model::Event* event = document->score.find_note(note)) {
        app.view.entry_staff = event->staff;
        app.view.entry_voice = event->voice;
    }
}

// The finding at `index`, when there is one.
const tavrin_engine::domain::Finding* finding_at(const App& app, uint64_t index) {
    if (index >= app.session.findings.size()) {
        return nullptr;
    }
    // The pointer leads into the session's list, so it must not be kept past a change of that
    // list.
    return &app.session.findings[index];
}

// Shows as much as the finding names, each step on its own: part, bar, note, playhead and page.
// While the session is busy with anything but a page preview the playhead stays, but the selection
// and the page still follow.
void locate_finding(App& app, uint64_t index, bool play) {
    const auto* finding = finding_at(app, index);
    if (finding == nullptr) {
        return;
    }
    // A copy, so the steps below do not depend on the list of findings staying as it is.
    const model::ScoreNotice notice = finding->notice;
    if (notice.part) {
        app.view.shown_part = *notice.part;
    }
    // A finding without a bar clears the bar selection.
    app.view.selected_bar = notice.measure;
    auto* document = app.session.document.get();
    if (document != nullptr && notice.note) {
        document->focus_note = notice.note;
    }
    if (document != nullptr && notice.measure && idle_or_previewing(app)) {
        // The bar's first pass: the played bars, with repeats, in played order.
        const auto& spans = document->timeline.bar_spans;
        const auto span = std::ranges::find_if(
            spans, [&](const auto& s) { return s.measure_index == *notice.measure; });
        if (span != spans.end()) {
            // Unlike the assignment above, this one also clears the focus when the finding names
            // no note, so the playhead moves to the bar without an older note still selected.
            document->focus_note = notice.note;
            move_playhead(app, document->seconds_to(span->start_tick));
            if (play) {
                start_play_at_playhead(app);
            }
        }
    }
    // The page comes from the note's own source region if it has one, else from a notice about a
    // page.
    std::optional<uint64_t> page;
    const model::Event* event =
        document != nullptr && notice.note ? document->score.find_note(*notice.note) : nullptr;
    if (event != nullptr && event->source_region) {
        page = event->source_region->page;
    } else if (notice.kind) {
        if (const auto* on_page = std::get_if<model::ScoreNoticeKind::Page>(&notice.kind->value);
            on_page != nullptr && on_page->page >= 1) {
            // Notices count pages from 1 and the page set from 0, so page 3 becomes 2. The check
            // for at least 1 keeps a 0 from being taken down below the first page.
            page = on_page->page - 1;
        }
    }
    if (page) {
        show_page_if_read(app, *page);
    }
}

// A longer or shorter note: the next written length that fits its bar, or the notice that
// tells why there is none.
void set_duration(App& app, const ui::UiCommand& command) {
    const auto* document = app.session.document.get();
    if (document == nullptr) {
        return;
    }
    const bool longer = command.longer();
    const auto choice =
        score_core::edit::correction::duration_choices(document->score, command.note(), longer);
    // Two outcomes are told apart: an error means that no choice could be worked out, while a
    // choice with nothing found means that the note has no further length in that direction.
    if (!choice) {
        app.session.show_notice(Notice::from_edit_error(choice.error()));
        return;
    }
    if (!choice->found) {
        app.session.show_notice(Notice{Notice::DurationLimit{longer}});
        return;
    }
    app.submit_edit(EditCommand{EditCommand::SetDuration{command.note(), choice->length}});
}

// A number above 2 gives none, and edit_of then makes no edit.
std::optional<model::ClefSign> clef_sign_of(uint8_t sign) {
    switch (sign) {
    case 0:
        return model::ClefSign::G;
    case 1:
        return model::ClefSign::F;
    case 2:
        return model::ClefSign::C;
    default:
        return std::nullopt;
    }
}

// The edit an edit command asks for, and the bar it selects; none when the payload names
// nothing the score can hold.
std::optional<EditCommand> edit_of(App& app, const ui::UiCommand& c) {
    using E = EditCommand;
    // These three are read whatever the tag is, so a case should use only those its command
    // carries. The cases also set the view's selection and entry fields at once, before run_edit
    // submits the edit.
    const uint64_t note = c.note();
    const uint64_t part = c.part();
    const uint64_t bar = c.measure();
    switch (c.tag) {
    case UiTag::ShiftSemitones:
        return E{E::ShiftSemitones{note, c.amount()}};
    case UiTag::MoveBySteps:
        return E{E::MoveBySteps{note, c.amount()}};
    case UiTag::SetAlter:
        return E{E::SetAlter{note, c.alter()}};
    case UiTag::ShiftOctave:
        return E{E::ShiftOctaves{note, c.amount()}};
    case UiTag::SetNoteValue: {
        // An unknown note value makes no edit. InsertNote makes the same check before it selects
        // the bar, so a rejected command leaves the selection alone.
        const auto type = c.note_value_type();
        if (!type) {
            return std::nullopt;
        }
        return E{E::SetNoteValue{std::string(*type), note, c.dots()}};
    }
    case UiTag::ToggleDot:
        return E{E::ToggleDot{note}};
    case UiTag::ToggleRest:
        return E{E::ToggleRest{note}};
    case UiTag::DeleteEvent:
        return E{E::DeleteEvent{note}};
    case UiTag::AddChordTone:
        // The count is unsigned and the edit takes a signed byte, so it is capped first: 200
        // becomes 127, where a bare cast would give -56.
        return E{
            E::AddChordTone{note, static_cast<int8_t>(std::min<uint8_t>(c.steps_above(), 127))}};
    case UiTag::InsertNote: {
        const auto type = c.note_value_type();
        if (!type) {
            return std::nullopt;
        }
        app.view.selected_bar = bar;
        const model::Pitch pitch{c.step(), c.alter(), c.octave()};
        return E{E::InsertNote{std::string(*type), part, bar, c.note_voice(), c.staff(), pitch}};
    }
    case UiTag::AddBar:
        // The selection moves to the next index, from bar 4 to 5. The largest value stays as it
        // is, because adding one would wrap to bar 0.
        app.view.selected_bar = bar == UINT64_MAX ? bar : bar + 1;
        return E{E::AddBar{part, bar}};
    case UiTag::RemoveBar:
        // Removing bar 4 selects bar 3. Bar 0 stays 0, because subtracting one would wrap to the
        // largest index.
        app.view.selected_bar = bar == 0 ? 0 : bar - 1;
        return E{E::RemoveBar{part, bar}};
    case UiTag::SetTempo: {
        app.view.selected_bar = bar;
        // A command without a tempo is still an edit, submitted with the tempo left empty.
        std::optional<float> tempo;
        if (const auto bpm = c.bpm()) {
            tempo = static_cast<float>(*bpm);
        }
        return E{E::SetTempo{tempo, part, bar}};
    }
    // Both tags become the same toggle on the note.
    case UiTag::ToggleTie:
    case UiTag::ClearUnpairedTie:
        return E{E::ToggleTie{note}};
    case UiTag::SetNoteVoice:
        app.view.entry_voice = c.note_voice();
        return E{E::SetVoice{note, c.note_voice()}};
    case UiTag::SetNoteStaff:
        app.view.entry_staff = c.staff();
        return E{E::SetStaff{note, c.staff()}};
    case UiTag::SetMeter:
        app.view.selected_bar = bar;
        return E{E::SetMeter{part, bar, c.beats(), c.beat_type()}};
    case UiTag::SetKey:
        app.view.selected_bar = bar;
        return E{E::SetKey{part, bar, c.fifths()}};
    case UiTag::SetClef: {
        // The sign is checked before the bar is selected, so an unknown one changes nothing.
        const auto sign = clef_sign_of(c.clef_sign());
        if (!sign) {
            return std::nullopt;
        }
        app.view.selected_bar = bar;
        return E{
            E::SetClef{part, bar, c.staff(), model::Clef{*sign, c.clef_line(), c.octave_change()}}};
    }
    case UiTag::SetBarline:
        app.view.selected_bar = bar;
        return E{E::SetBarline{part, bar, c.barline()}};
    case UiTag::FixBar:
        app.view.selected_bar = bar;
        return E{E::FixBar{part, bar}};
    case UiTag::SeparateVoices:
        app.view.selected_bar = bar;
        return E{E::SeparateVoices{part, bar}};
    default:
        return std::nullopt;
    }
}

// A length change goes its own way because the next length has to be worked out from the score
// first. A command for which edit_of gives none is dropped without a notice.
void run_edit(App& app, const ui::UiCommand& command) {
    if (command.tag == UiTag::SetDuration) {
        set_duration(app, command);
        return;
    }
    if (auto edit = edit_of(app, command)) {
        app.submit_edit(std::move(*edit));
    }
}

// The context is needed for the language of the dialog's texts. Opening and adding pages share one
// dialog; the purpose passed along with it keeps them apart.
void open_dialog(App& app, DialogPurpose purpose) {
    if (app.ctx == nullptr) {
        return;
    }
    const kestro_core::i18n::Catalog catalog = app_catalog(*app.ctx);
    platform::DialogRequest request = purpose == DialogPurpose::OpenScore
                                          ? platform::open_score_dialog(catalog)
                                          : platform::add_pages_dialog(catalog);
    start_file_dialog(app, purpose, std::move(request));
}

// This only asks the workers to stop and shows the notice. The session's wait is not cleared here,
// so it still counts as busy afterwards.
void stop_reading(App& app) {
    if (!app.session.progress_expected || !app.session.wait.has_value()) {
        return;
    }
    app.workers.stop.request();
    app.session.stop_reading_notice();
}

// The request is taken out before it is opened, so no request is pending while open_source runs,
// and a repeated answer finds nothing to do.
void discard_and_continue(App& app) {
    if (auto request = std::exchange(app.pending_request, std::nullopt)) {
        open_source(app, std::move(*request));
    }
}

} // namespace

// The check for a pending request comes before everything else, so edits are held back by the
// prompt as well. Commands held back are dropped, not kept for later.
void run_ui_command(App& app, const ui::UiCommand& command) {
    if (app.pending_request.has_value() && !is_prompt_answer(command.tag)) {
        return;
    }
    if (command.is_edit()) {
        run_edit(app, command);
        return;
    }
    auto& session = app.session;
    switch (command.tag) {
    case UiTag::OpenScore:
        open_dialog(app, DialogPurpose::OpenScore);
        return;
    case UiTag::OpenPages:
        open_dialog(app, DialogPurpose::OpenPages);
        return;
    case UiTag::AddPages:
        open_dialog(app, DialogPurpose::AddPages);
        return;
    case UiTag::RetryPages:
        // Retrying goes back to the remembered files, or to the dialog when there are none;
        // RetryOpen does the same with the score's source.
        if (app.page_files) {
            open_page_files(app, *app.page_files);
        } else {
            open_dialog(app, DialogPurpose::OpenPages);
        }
        return;
    case UiTag::OpenSample:
        app.request_open(OpenSource{OpenSource::Sample{}});
        return;
    case UiTag::PutPagesAway:
        clear_pages(app);
        return;
    case UiTag::SelectReferencePage:
        select_reference_page(app, command.page());
        return;
    case UiTag::SetPagesCompare:
        app.view.pages_compare = command.on();
        return;
    case UiTag::RetryOpen:
        if (app.current_source) {
            app.request_open(*app.current_source);
        } else {
            open_dialog(app, DialogPurpose::OpenScore);
        }
        return;
    case UiTag::SeekToBar:
        go_to_span(app, command.pass(), true);
        return;
    case UiTag::PlayFromNote:
        play_from_note(app, command);
        return;
    case UiTag::GoToBar:
        // The same as SeekToBar, but the transport is not started.
        go_to_span(app, command.pass(), false);
        return;
    case UiTag::LocateCheck:
        locate_check(app, command);
        return;
    case UiTag::RestoreWrittenTempo:
        restore_written_tempo(app);
        return;
    case UiTag::SetVoice:
        if (const std::optional<PlaybackVoice> voice = command.voice()) {
            set_voice(app, *voice);
        }
        return;
    case UiTag::Play:
        play(app);
        return;
    case UiTag::Pause:
        pause(app);
        return;
    case UiTag::Stop:
        stop(app);
        return;
    case UiTag::ExportMidi:
        request_export(app, DialogPurpose::ExportMidi);
        return;
    case UiTag::ExportWav:
        request_export(app, DialogPurpose::ExportWav);
        return;
    case UiTag::SaveMusicXml:
        request_export(app, DialogPurpose::SaveMusicXml);
        return;
    case UiTag::StopReading:
        stop_reading(app);
        return;
    case UiTag::OpenNotices:
        app.view.notices_open = true;
        return;
    case UiTag::OpenPlaybackChecks:
        app.view.checks_open = true;
        return;
    case UiTag::ClosePlaybackChecks:
        app.view.checks_open = false;
        return;
    case UiTag::CloseNotices:
        app.view.notices_open = false;
        return;
    case UiTag::SelectNote:
        select_note(app, command.note());
        return;
    case UiTag::ClearSelection:
        if (session.document) {
            session.document->focus_note.reset();
        }
        return;
    case UiTag::SetStudioPane:
        app.view.studio_open = command.on();
        return;
    case UiTag::ResolveCheck:
        // An index past the list does nothing. The finding is dismissed by its key, not by its
        // place in the list, and ReopenCheck restores it by the same key.
        if (const auto* finding = finding_at(app, command.finding())) {
            session.dismiss_finding_key(session.finding_key(*finding));
        }
        return;
    case UiTag::ReopenCheck:
        if (const auto* finding = finding_at(app, command.finding())) {
            session.restore_finding_key(session.finding_key(*finding));
        }
        return;
    case UiTag::ResolveAllChecks:
        session.dismiss_all_findings();
        return;
    case UiTag::LocateFinding:
        locate_finding(app, command.finding(), command.plays());
        return;
    case UiTag::Undo:
        // Undo and redo replay a step as an edit of its own through submit_edit, like other edits;
        // with no step to take, nothing happens.
        if (auto step = session.take_undo_step()) {
            app.submit_edit(EditCommand{EditCommand::ReplayCorrection{std::move(*step)}});
        }
        return;
    case UiTag::Redo:
        if (auto step = session.take_redo_step()) {
            app.submit_edit(EditCommand{EditCommand::ReplayCorrection{std::move(*step)}});
        }
        return;
    case UiTag::DismissNotice:
        session.clear_notice();
        return;
    case UiTag::RequestClose:
        // Closing takes the same way as opening a score, only with no source.
        app.request_open(std::nullopt);
        return;
    case UiTag::KeepEditing:
        // Dropping the request also lifts the hold at the top, so other commands run again.
        app.pending_request.reset();
        return;
    case UiTag::SaveAndContinue:
        // Only starts the save. The request stays pending here, so commands other than the
        // prompt's answers remain held back meanwhile.
        if (app.pending_request) {
            request_export(app, DialogPurpose::SaveMusicXml);
        }
        return;
    case UiTag::DiscardAndContinue:
        discard_and_continue(app);
        return;
    default:
        return;
    }
}

} // namespace tavrin::app
