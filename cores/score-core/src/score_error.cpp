/*
 * Words a ScoreError in two ways by visiting its variant: message() adds what was being done when
 * it failed, user_message() leaves that out and replaces texts that would mean little to a user.
 * std::visit needs a handler for each alternative, so a new kind of error has to be added to both.
 */
#include "score_core/score_error.hpp"

#include "base_core/overloaded.hpp"

namespace score_core {
using base_core::Overloaded;

std::string ScoreError::message() const {
    return std::visit(
        Overloaded{
            [](const ReadFailed& e) { return "the score could not be read: " + e.message; },
            [](const NoPlayableNote& e) { return "the score has no playable note: " + e.message; },
            [](const InvalidRequest& e) { return "the score request is invalid: " + e.text; },
            [](const CorrectionFailed& e) {
                return "the correction could not be applied: " + e.error.message();
            },
            [](const Io& e) { return e.code.message(); },
            [](const Smf& e) { return e.error.message(); },
        },
        value);
}

std::string ScoreError::user_message() const {
    return std::visit(
        Overloaded{
            [](const ReadFailed& e) { return e.message; },
            [](const NoPlayableNote& e) { return e.message; },
            [](const InvalidRequest& e) { return e.text; },
            [](const CorrectionFailed& e) { return e.error.message(); },
            [](const Io&) {
                // Built as a std::string because the handlers of one visit must all return the
                // same type.
                return std::string("The score could not be written to the selected destination.");
            },
            [](const Smf& e) {
                // Only the size limit gets its own wording; other MIDI export errors keep theirs.
                if (e.error.kind == midi_core::SmfExportError::Kind::SizeBounds) {
                    return std::string("this score is too large to write as one MIDI file");
                }
                return e.error.message();
            },
        },
        value);
}

} // namespace score_core
