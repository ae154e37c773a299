/*
 * Checks the two texts a ScoreError yields: message(), which puts the kind of failure in front of
 * the detail, and user_message(), which is the sentence shown to the user. The first test runs a
 * table in which both texts are spelled out. The second takes the Io alternative, whose message
 * comes from the system's own error text, while the user sentence stays the same for any of the
 * causes tried.
 */
#include "score_core/score_error.hpp"

#include <gtest/gtest.h>

namespace score_error_test {

using midi_core::SmfExportError;
using score_core::ScoreError;
using score_core::edit::CorrectionError;

TEST(ScoreError, DisplayAndUserTexts) {
    const std::string damaged =
        "This .mxl archive is damaged. Export the score again or try another copy.";
    struct Case {
        ScoreError error;
        std::string display;
        std::string user;
    };
    // In the first four rows the user text is the payload without the prefix. The Smf rows pass
    // the inner error through instead: invalid and encoding read the same in both columns, while
    // size_bounds has a separate user sentence.
    const Case cases[] = {
        {{ScoreError::ReadFailed{damaged}}, "the score could not be read: " + damaged, damaged},
        {{ScoreError::NoPlayableNote{"this score has no part with a note to write"}},
         "the score has no playable note: this score has no part with a note to write",
         "this score has no part with a note to write"},
        {{ScoreError::InvalidRequest{"this score is too finely divided to write as a MIDI file"}},
         "the score request is invalid: this score is too finely divided to write as a MIDI file",
         "this score is too finely divided to write as a MIDI file"},
        {{ScoreError::CorrectionFailed{CorrectionError::note_not_found(12)}},
         "the correction could not be applied: note 12 is not in this score",
         "note 12 is not in this score"},
        {{ScoreError::Smf{SmfExportError::invalid("tempo or PPQ outside SMF bounds")}},
         "invalid SMF export: tempo or PPQ outside SMF bounds",
         "invalid SMF export: tempo or PPQ outside SMF bounds"},
        {{ScoreError::Smf{SmfExportError::size_bounds()}},
         "SMF export exceeds its supported size bounds",
         "this score is too large to write as one MIDI file"},
        {{ScoreError::Smf{SmfExportError::encoding("overflow")}},
         "SMF encoding failed: overflow",
         "SMF encoding failed: overflow"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.display);
        EXPECT_EQ(c.error.user_message(), c.user);
    }
}

TEST(ScoreError, WriteFailuresReadTheSameToTheUser) {
    const ScoreError full{ScoreError::Io{std::make_error_code(std::errc::no_space_on_device)}};
    const ScoreError denied{ScoreError::Io{std::make_error_code(std::errc::permission_denied)}};
    EXPECT_EQ(full.user_message(), "The score could not be written to the selected destination.");
    EXPECT_EQ(denied.user_message(), full.user_message());
    // The wording differs between platforms, so the expected text is taken from the same error
    // code and not from a literal.
    EXPECT_EQ(full.message(), std::make_error_code(std::errc::no_space_on_device).message());
    EXPECT_NE(full.message(), denied.message());
}

} // namespace score_error_test
