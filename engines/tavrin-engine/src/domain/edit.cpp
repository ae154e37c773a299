/*
 * Carries out an edit command on a copy of the score and builds a new document from the result.
 * The command is dispatched to the matching score_core function, which changes the copy and
 * returns the correction that records the change. That correction travels with the new document to
 * the caller, so history and score can be updated together. A failure at either stage yields a
 * notice and no document.
 */
#include "tavrin_engine/domain/edit.hpp"

#include "score_core/edit/correction.hpp"
#include "score_core/edit/measure_edits.hpp"
#include "score_core/edit/notation.hpp"
#include "score_core/edit/pitch_length.hpp"

#include "base_core/overloaded.hpp"

namespace tavrin_engine::domain {

namespace model = score_core::model;
namespace edit = score_core::edit;

namespace {

using C = EditCommand;

// Changes the score in place, so it is to be given a copy. There is no catch-all handler: a
// command kind added to the variant does not compile until it is handled here.
edit::Recorded apply_to(model::Score& score, const EditCommand& command) {
    namespace notation = edit::notation;
    namespace measure = edit::measure;
    return std::visit(
        base_core::Overloaded{
            [&](const C::ReplayCorrection& c) -> edit::Recorded {
                // Applying a correction yields only success or an error, so the replayed
                // correction itself is returned as the record. Undo and redo steps can thus share
                // the path of ordinary edits.
                auto applied = edit::correction::apply(score, c.correction);
                if (!applied) {
                    return std::unexpected(applied.error());
                }
                return c.correction;
            },
            [&](const C::ShiftSemitones& c) {
                return edit::correction::shift_semitones(score, c.note, c.semitones);
            },
            [&](const C::MoveBySteps& c) {
                return edit::correction::move_by_steps(score, c.note, c.steps);
            },
            [&](const C::SetDuration& c) {
                return edit::correction::set_duration(score, c.note, c.duration);
            },
            [&](const C::SetAlter& c) {
                return edit::correction::set_alter(score, c.note, c.alter);
            },
            [&](const C::ShiftOctaves& c) {
                return edit::correction::shift_octaves(score, c.note, c.octaves);
            },
            [&](const C::SetNoteValue& c) {
                return notation::set_note_value(score, c.note, c.note_type, c.dots);
            },
            [&](const C::ToggleDot& c) { return notation::toggle_dot(score, c.note); },
            [&](const C::ToggleRest& c) { return notation::toggle_rest(score, c.note); },
            [&](const C::DeleteEvent& c) { return notation::delete_event(score, c.note); },
            [&](const C::AddChordTone& c) {
                return notation::add_chord_tone(score, c.note, c.steps);
            },
            [&](const C::InsertNote& c) {
                return notation::insert_note(score, c.part, c.bar, c.staff, c.voice, c.pitch,
                                             c.note_type);
            },
            [&](const C::AddBar& c) { return measure::add_bar(score, c.part, c.bar); },
            [&](const C::RemoveBar& c) { return measure::remove_bar(score, c.part, c.bar); },
            [&](const C::SetTempo& c) {
                // The optional tempo is split into a flag and a value; the 0 passed for an absent
                // tempo goes with a false flag and is not a tempo to set.
                return measure::set_tempo(score, c.part, c.bar, c.tempo.has_value(),
                                          c.tempo.value_or(0.0f));
            },
            [&](const C::ToggleTie& c) { return notation::toggle_tie(score, c.note); },
            [&](const C::SetVoice& c) { return notation::set_voice(score, c.note, c.voice); },
            [&](const C::SetStaff& c) { return notation::set_staff(score, c.note, c.staff); },
            [&](const C::SetMeter& c) {
                return measure::set_meter(score, c.part, c.bar, c.beats, c.beat_type);
            },
            [&](const C::SetKey& c) { return measure::set_key(score, c.part, c.bar, c.fifths); },
            [&](const C::SetClef& c) {
                return measure::set_clef(score, c.part, c.bar, c.staff, c.clef);
            },
            [&](const C::SetBarline& c) {
                return measure::set_barline(score, c.part, c.bar, c.barline);
            },
            [&](const C::FixBar& c) { return measure::fix_bar(score, c.part, c.bar); },
            [&](const C::SeparateVoices& c) {
                return measure::separate_voices(score, c.part, c.bar);
            },
        },
        command.value);
}

} // namespace

// The score passed in is never changed. Whatever a failing edit has done to the copy is dropped
// with it, and the caller gets the error as a notice.
std::expected<std::pair<model::Score, model::Correction>, Notice>
apply_edit_command(const model::Score& score, const EditCommand& command) {
    model::Score copy = score;
    auto recorded = apply_to(copy, command);
    if (!recorded) {
        return std::unexpected(Notice::from_edit_error(recorded.error()));
    }
    return std::pair{std::move(copy), std::move(*recorded)};
}

// Takes the command and score by value, so it works on data of its own and touches no open
// document. Tempo and voice are handed through to the rebuilt document so that an edit does not
// reset them.
EditResult run_edit(EditCommand command, model::Score score, std::string file_name,
                    std::optional<uint32_t> keep_tempo, PlaybackVoice voice) {
    auto edited = apply_edit_command(score, command);
    // The edit has its own copy by now, so the unedited score is let go before the document is
    // built and the two need not be held together with the new timeline. It must not be read below
    // this line.
    score = model::Score{};
    if (!edited) {
        return std::unexpected(std::move(edited.error()));
    }
    // Rebuilds the timeline, bar spans and checks from the edited score, with the start tick back
    // at 0. An edit that leaves no playable note fails here, although the edit itself succeeded.
    auto document = ScoreDocument::build_or_text(std::move(edited->first), std::move(file_name),
                                                 keep_tempo, voice, 0);
    if (!document) {
        // The text of the build error is not passed on; the notice says only that the change
        // failed.
        return std::unexpected(Notice{Notice::ChangeFailed{}});
    }
    // The correction may name a note that the edit removed, so the focus is set only when the new
    // score still holds that id. This has to happen before the correction is moved into the
    // result.
    const model::Event* note = document->score.find_note(edited->second.note_id);
    document->focus_note = note ? std::optional<uint64_t>(edited->second.note_id) : std::nullopt;
    return EditApplied{std::move(edited->second), std::move(*document)};
}

// Order counts: the same corrections in another sequence are not equal.
bool corrections_equal(const std::vector<model::Correction>& a,
                       const std::vector<model::Correction>& b) {
    return a == b;
}

// Replaces what the target held; nothing is appended.
void copy_corrections(std::vector<model::Correction>& target,
                      const std::vector<model::Correction>& source) {
    target = source;
}

} // namespace tavrin_engine::domain
