/*
 * Keeps the undo and redo stacks of corrections, applies finished edits to the open session and
 * tracks which findings are dismissed. A replay starts in take_undo_step or take_redo_step, which
 * leave the stacks alone and note the direction in pending_step; the entry changes stack when
 * apply_edit_result gets the result and confirm_step accepts it. Findings are recomputed after an
 * applied edit, so dismissals are stored as text keys instead of positions in the list.
 */
#include "tavrin_engine/domain/history.hpp"

#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/edit.hpp"
#include "tavrin_engine/domain/session.hpp"

#include "base_core/text.hpp"
#include "score_core/model/score.hpp"

#include <array>
#include <limits>
#include <utility>

namespace tavrin_engine::domain {

namespace model = score_core::model;

// A new correction empties the redo stack, because the undone corrections there were made against
// a score that no longer exists.
void CorrectionHistory::record(model::Correction correction) {
    undo.push_back(std::move(correction));
    redo.clear();
}

// Moves the top entry to the other stack if it matches what was applied, and otherwise changes
// nothing. Both stacks hold the forward correction, so an undo is compared with the inverse. With
// undo [A, B], applying B.inverse() leaves undo [A] and puts B on redo.
bool CorrectionHistory::confirm_step(HistoryStep step, const model::Correction& applied) {
    if (step == HistoryStep::Redo) {
        if (redo.empty() || !(applied == redo.back())) {
            return false;
        }
        undo.push_back(std::move(redo.back()));
        redo.pop_back();
        return true;
    }
    if (step == HistoryStep::Undo) {
        if (undo.empty() || !(applied == undo.back().inverse())) {
            return false;
        }
        redo.push_back(std::move(undo.back()));
        undo.pop_back();
        return true;
    }
    return false;
}

// The position in NAMES is the category value, so the order must not change. The names are also
// part of finding_key, so rewording one changes the keys built from it.
std::string_view category_name(uint8_t category) {
    static constexpr std::array<std::string_view, 9> NAMES = {
        "MalformedInput",  "UnsupportedNotation", "UnsupportedNavigation",
        "MeasureDuration", "PitchOutOfRange",     "ZeroDuration",
        "PartMismatch",    "Approximation",       "LowConfidence"};
    return category < NAMES.size() ? NAMES[category] : std::string_view("Unknown");
}

// Joins part, measure, note, trimmed message and category name. A missing measure becomes the
// largest uint64_t so that it differs from measure 0. Part 1, measure 0, no note, " Too long " and
// category 3 give "1:0:0:Too long:MeasureDuration".
std::string finding_key(const Finding& finding) {
    const model::ScoreNotice& notice = finding.notice;
    std::string key = std::to_string(notice.part.value_or(0));
    key += ':';
    key += std::to_string(notice.measure.value_or(std::numeric_limits<uint64_t>::max()));
    key += ':';
    key += std::to_string(notice.note.value_or(0));
    key += ':';
    key += base_core::trim_unicode_white_space(notice.message);
    key += ':';
    key += category_name(notice.category);
    return key;
}

// Compares the stacks themselves, so undoing back to the saved state counts as unchanged again.
bool DocumentSession::has_unsaved_changes() const {
    return document && !corrections_equal(document->history.undo, document->history.saved);
}

// Returns a copy of the step and leaves it on the stack, so an edit that fails later loses no
// history. Nothing is handed out while another job is awaited.
std::optional<model::Correction> DocumentSession::take_undo_step() {
    if (wait || !document || document->history.undo.empty()) {
        return std::nullopt;
    }
    pending_step = HistoryStep::Undo;
    return document->history.undo.back().inverse();
}

std::optional<model::Correction> DocumentSession::take_redo_step() {
    if (wait || !document || document->history.redo.empty()) {
        return std::nullopt;
    }
    pending_step = HistoryStep::Redo;
    return document->history.redo.back();
}

bool DocumentSession::apply_edit_result(uint64_t job, model::Correction correction,
                                        std::unique_ptr<ScoreDocument> new_document,
                                        bool replayed) {
    if (!waits_for(job) || !new_document) {
        return false;
    }
    // Copied before end_wait() runs, since the check below needs the step as it stood during the
    // wait.
    const HistoryStep step = pending_step;
    end_wait();
    if (replayed && (step == HistoryStep::None || !document ||
                     !document->history.confirm_step(step, correction))) {
        notice = Notice{Notice::ChangeFailed{}};
        return false;
    }
    // The old document gives up its history, source text and package here, so every check that can
    // reject the result has to come before this point.
    if (document) {
        new_document->history = std::move(document->history);
        new_document->source_text = std::move(document->source_text);
        new_document->package = std::move(document->package);
        document.reset();
    }
    const model::Event* note = new_document->score.find_note(correction.note_id);
    new_document->focus_note =
        note != nullptr && !note->is_rest() ? std::optional(correction.note_id) : std::nullopt;
    // A replay already moved its entry in confirm_step; recording it as well would add it twice
    // and clear the redo stack.
    if (!replayed) {
        new_document->history.record(std::move(correction));
    }
    document = std::move(new_document);
    take_tempo_numbers();
    findings = score_core::validate::proofread::find_issues(document->score);
    notice.reset();
    return true;
}

std::string DocumentSession::finding_key(const Finding& finding) const {
    return domain::finding_key(finding);
}

bool DocumentSession::is_finding_dismissed(const Finding& finding) const {
    return dismissed_findings.contains(domain::finding_key(finding));
}

uint64_t DocumentSession::dismissed_finding_count() const {
    uint64_t count = 0;
    for (const Finding& finding : findings) {
        count += is_finding_dismissed(finding) ? 1 : 0;
    }
    return count;
}

// Cannot go below zero, because the dismissed count is taken over this same list and ignores
// stored keys that match no current finding.
uint64_t DocumentSession::open_finding_count() const {
    return findings.size() - dismissed_finding_count();
}

void DocumentSession::dismiss_finding_key(std::string key) {
    dismissed_findings.insert(std::move(key));
}

void DocumentSession::restore_finding_key(std::string_view key) {
    if (const auto found = dismissed_findings.find(key); found != dismissed_findings.end()) {
        dismissed_findings.erase(found);
    }
}

void DocumentSession::dismiss_all_findings() {
    for (const Finding& finding : findings) {
        dismissed_findings.insert(domain::finding_key(finding));
    }
}

} // namespace tavrin_engine::domain
