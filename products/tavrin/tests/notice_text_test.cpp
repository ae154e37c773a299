/*
 * Pins the exact sentences shown for notices, for failures and in the footer line, so a change of
 * wording in the catalog has to be made here too. One shared list pairs notices with their catalog
 * sentences. It is checked once with a catalog outside English, and once in English, where all but
 * four kinds take the engine's own wording instead. Other tests call the text function for one
 * sort of failure directly. The footer tests take a session through opening, editing, writing and
 * notices, and compare the single line built from its state.
 */
#include "ui/workspace/notice_text.hpp"

#include "app/frame_transaction.hpp"
#include "engine_test_scores.hpp"
#include "text_test_catalogs.hpp"

#include "tavrin_engine/domain/session.hpp"

#include <gtest/gtest.h>

#include <set>

namespace notice_text_test {

namespace {

using namespace tavrin_engine::domain;
using kestro_core::i18n::Language;
using score_core::edit::CorrectionError;
using tavrin::app::AudioState;
using tavrin::workspace::audio_status_suffix;
using tavrin::workspace::count_message;
using tavrin::workspace::footer_status;
using tavrin::workspace::input_error_text;
using tavrin::workspace::join_status;
using tavrin::workspace::notice_message;
using tavrin::workspace::open_failure_text;
using tavrin::workspace::save_error_text;
using tavrin::workspace::scan_error_text;
using text_test::catalog_in;
using text_test::english;
using text_test::expect_finished;

// Several failures read alike: the Unreadable notice, and a file error of kind Other both when
// opening a score and when opening pages.
const std::string UNREADABLE = "That file could not be opened. Try another copy of it.";
// Expected for the TargetIsSource notice and for save failures of kinds 0, 14 and 19.
const std::string TARGET_SOURCE =
    "That is the file you opened. Choose another name, so your score is left exactly as it was.";

// Pairs a notice with its expected catalog sentence. In English the window may show notice.text(),
// the engine's own wording, which can differ, so the English test picks between the two.
struct NoticeCase {
    Notice notice;
    std::string catalog_text; // the sentence built from the English catalog
};

// The singular is for 1 alone: 0 gives "0 pages", 1 gives "1 page" and 21 gives "21 pages".
std::string pages_text(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " page" : " pages");
}

// At least one notice of every variant, with the sentence of the English catalog texts.
std::vector<NoticeCase> notice_cases() {
    using N = Notice;
    // Kinds whose sentence depends on their data appear more than once. An empty reason, as in
    // NotAScore{""} or SaveFailed{""}, must not leave a colon with nothing after it, so a complete
    // general sentence is expected instead. A new kind needs an entry here and its number in the
    // range of the next test, which cannot otherwise notice that it is missing.
    std::vector<NoticeCase> cases = {
        {{N::Unreadable{}}, UNREADABLE},
        {{N::ChooserFailed{}}, "The file chooser could not be opened. Try again."},
        {{N::NotAScore{"no root element"}}, "This score could not be read: no root element"},
        {{N::NotAScore{""}}, "This file is not a score this version can read."},
        {{N::CouldNotOpen{"song", OpenFailure::of(OpenFailure::Timewise)}},
         "Could not open song. This score uses score-timewise MusicXML. Export a score-partwise "
         "copy and open it here."},
        {{N::CouldNotOpen{"song", OpenFailure::with_message(OpenFailure::Other, "")}},
         "Could not open song."},
        {{N::EmptyScore{}}, "This score has no notes to play. Check that it is the one you meant."},
        {{N::OnlyRests{}}, "That bar holds only rests, so there is nothing there to play."},
        {{N::NoAudioDevice{}},
         "No audio output is available. Connect headphones or speakers, then try again."},
        {{N::Saved{"song.mid", {}}}, "Saved song.mid."},
        {{N::SaveFailed{"disk error"}}, "That file could not be saved: disk error"},
        {{N::SaveFailed{""}}, "That file could not be saved. Choose another folder."},
        {{N::SaveFailedNamed{SaveFailure::of(SaveFailure::DiskFull), "song.wav"}},
         "song.wav \u00b7 The drive is full. Free some space or choose another drive."},
        {{N::AudioTooLong{}},
         "Audio export is limited to one hour per file. No audio was written. You can still "
         "save MIDI or MusicXML."},
        {{N::DurationLimit{false}}, "That is already the shortest note this score can write."},
        {{N::DurationLimit{true}}, "That is already the longest note this bar holds."},
        {{N::PreferencesNotSaved{}},
         "The appearance changed, but it could not be saved for the next launch."},
        {{N::Corrected{}}, "Changed. Play it again to hear the difference."},
        {{N::CorrectedPlaying{}}, "Changed. Playing from the bar you fixed."},
        {{N::NoPages{}}, "This file has no readable page. Try a photo of the score."},
        {{N::Stopping{}}, "Stopping after the page it is reading\u2026"},
        {{N::ReadingStopped{0}}, "Reading was stopped before any page was finished."},
        {{N::PageUnreadable{"torn"}}, "That page could not be read: torn"},
        {{N::PageUnreadable{""}}, "That page could not be read. Try another copy of it."},
        {{N::PageFileFailed{
             "scan", PageFileFailure{page_core::PageError{page_core::PageError::LockedPdf{}}}}},
         "scan \u00b7 This PDF needs a password. Open it in your PDF reader and save an unlocked "
         "copy."},
        {{N::ReadFailed{"scan", ReadFailure{ReadFailure::Stopped{}}}},
         "scan \u00b7 Score reading stopped."},
        {{N::PreviewFailed{}},
         "That sound or speed could not be prepared. The score itself is unchanged."},
        {{N::ChangeFailed{}}, "That change could not be applied. The score is as it was."},
        {{N::Busy{}}, "Another step is still finishing. Try that again in a moment."},
        {{N::StartFailed{}}, "That could not be started. Try it again."},
        {{N::TargetIsSource{}}, TARGET_SOURCE},
        {{N::Interrupted{}},
         "That did not finish. Nothing you already opened was lost \u2014 try it again."},
    };
    // The position in this array is the error's tag, so the order must follow
    // CorrectionError::Tag. Tags 1 and 2 share one sentence.
    const std::array<const char*, 9> edit_texts = {
        "The note already has this pitch.",
        "This pitch is outside the MIDI range. Move the note in the other direction.",
        "This pitch is outside the MIDI range. Move the note in the other direction.",
        "The duration must be greater than zero.",
        "This duration is longer than the bar. Choose a shorter note.",
        "The note already has this duration.",
        "This note is no longer in the score. Select a note again.",
        "This is a rest. Select a note to edit.",
        "That change does not fit this score.",
    };
    for (uint8_t tag = 0; tag < edit_texts.size(); ++tag) {
        CorrectionError error;
        error.tag = static_cast<CorrectionError::Tag>(tag);
        // Tag 8 alone carries words of its own. "no room" does not occur in its expected sentence,
        // so the catalog's general text has to be used in place of the error's text.
        error.text = tag == 8 ? "no room" : "";
        cases.push_back({{N::EditRefused{error}}, edit_texts[tag]});
    }
    // These counts probe the choice between singular and plural. 0 and 21 are the less obvious
    // ones: some languages, Russian among them, treat 21 like 1, but the texts expected here use
    // the plural for both.
    for (uint64_t count : {0, 1, 2, 5, 21}) {
        const std::string n = std::to_string(count);
        cases.push_back({{N::ChecksFound{count}},
                         n + (count == 1 ? " place may need a look" : " places may need a look")});
        cases.push_back({{N::PagesAdded{count}}, "Pages added: " + n + "."});
        cases.push_back(
            {{N::PagesAddedBeside{count}}, "Pages added alongside the open score: " + n + "."});
        cases.push_back({{N::PagesSkipped{count}},
                         "Unreadable pages: " + n + ". The other pages are available."});
        cases.push_back({{N::ExtraFiles{count}},
                         "Only the first file was opened. Remaining files: " + n + "."});
        // The 1 and the 3 are the unopened files and the total. With a count of 1 the sentence
        // begins "Read 1 page." and the part about the files stays the same, so only the pages
        // need a plural form.
        cases.push_back({{N::SetStopped{count, 1, 3}},
                         "Read " + pages_text(count) +
                             ". Unopened files: 1 of 3. Restart reading to open the rest."});
        // Zero is left out because ReadingStopped{0} has a sentence of its own, listed above with
        // the fixed texts.
        if (count > 0) {
            cases.push_back(
                {{N::ReadingStopped{count}},
                 "Reading stopped after " + pages_text(count) + ". You can open the file again."});
        }
    }
    return cases;
}

TEST(NoticeMessage, EveryVariantReadsFromTheCatalogOutsideEnglish) {
    std::set<int> numbers;
    // Korean has no table here: the catalog's English texts with Korean's own rules.
    const auto korean = catalog_in(Language::Korean);
    for (const NoticeCase& c : notice_cases()) {
        // Collects the kinds that the list really covers, for the comparison at the end of the
        // test.
        numbers.insert(c.notice.number());
        const std::string text = notice_message(c.notice, korean);
        EXPECT_EQ(text, c.catalog_text) << int(c.notice.number());
        expect_finished(text);
    }
    std::set<int> expected;
    // The numbers 0 to 36 without 25, 26 and 27 make 34 kinds. The sets must be equal, so the test
    // fails both when a kind is dropped from the list and when the list holds a number outside
    // this range.
    for (int n = 0; n <= 36; ++n) {
        if (n < 25 || n >= 28) {
            expected.insert(n);
        }
    }
    EXPECT_EQ(numbers, expected);
}

TEST(NoticeMessage, EnglishTakesTheEngineSentenceExceptForOpenEditPreferencesAndPageFiles) {
    const auto catalog = english();
    for (const NoticeCase& c : notice_cases()) {
        const uint8_t n = c.notice.number();
        // The four kinds named in the test's title read from the catalog even in English. For the
        // others the expected text is whatever the engine says, so the catalog sentence stored in
        // the case plays no part here.
        const bool from_catalog = n == 3 || n == 12 || n == 14 || n == 29;
        EXPECT_EQ(notice_message(c.notice, catalog),
                  from_catalog ? c.catalog_text : c.notice.text())
            << int(n);
    }
    // The engine words the unsaved appearance its own way; the window shows the catalog's.
    EXPECT_NE(Notice{Notice::PreferencesNotSaved{}}.text(),
              "The appearance changed, but it could not be saved for the next launch.");
    EXPECT_EQ(notice_message(Notice{Notice::PreferencesNotSaved{}}, catalog),
              "The appearance changed, but it could not be saved for the next launch.");
}

TEST(NoticeMessage, GermanUsesItsTableAndFallsBackToEnglishTexts) {
    const auto german = catalog_in(Language::German);
    // The sentence around the file name is translated, while the name itself goes in unchanged.
    EXPECT_EQ(notice_message(Notice{Notice::Saved{"lied.mid", {}}}, german),
              "lied.mid gespeichert.");
    // The German test table has no entry for this notice, so the English text stands in for it.
    EXPECT_EQ(notice_message(Notice{Notice::OnlyRests{}}, german),
              "That bar holds only rests, so there is nothing there to play.");
    // Zero has a separate sentence. The next two differ only in the number and in "Seite" against
    // "Seiten", so they check that the count picks the German singular or plural.
    EXPECT_EQ(notice_message(Notice{Notice::ReadingStopped{0}}, german),
              "Das Lesen wurde vor der ersten Seite beendet.");
    EXPECT_EQ(notice_message(Notice{Notice::ReadingStopped{1}}, german),
              "Lesen nach 1 Seite beendet.");
    EXPECT_EQ(notice_message(Notice{Notice::ReadingStopped{5}}, german),
              "Lesen nach 5 Seiten beendet.");
    // Two translated texts are joined here: the outer sentence with the file name, and the reason
    // for having been given a folder. Both must come out in German.
    EXPECT_EQ(notice_message(Notice{Notice::CouldNotOpen{
                                 "lied", OpenFailure::file_unreadable(FileErrorKind::IsDirectory)}},
                             german),
              "lied lie\u00df sich nicht \u00f6ffnen. W\u00e4hle die Partiturdatei in diesem "
              "Ordner.");
    // Kinds 1 and 2 of a refused edit read alike in every language.
    for (const auto& catalog : {english(), german}) {
        // One of these errors carries a pitch and the other does not. The sentences must still be
        // equal, so the pitch may not show up in the text.
        EXPECT_EQ(
            notice_message(Notice{Notice::EditRefused{CorrectionError::leaves_playable_range()}},
                           catalog),
            notice_message(Notice{Notice::EditRefused{CorrectionError::outside_playable_range(
                               score_core::model::Pitch{2, 0, 9})}},
                           catalog));
    }
}

TEST(NoticeReasons, OpenFailuresReadAsTheirSentences) {
    const auto catalog = english();
    // The cases differ in what happens to a message. Package drops its own, here "zip: no root
    // entry", in favour of advice, while Other shows its message as the whole sentence. A file
    // error of kind Other carries no message and gets the shared general text.
    const struct {
        OpenFailure failure;
        std::string text;
    } cases[] = {
        {OpenFailure::file_unreadable(FileErrorKind::NotFound),
         "This file could not be found. Choose it from its current location."},
        {OpenFailure::file_unreadable(FileErrorKind::PermissionDenied),
         "Read access was denied. Choose a copy you can open."},
        {OpenFailure::file_unreadable(FileErrorKind::IsDirectory),
         "Choose the score file inside this folder."},
        {OpenFailure::file_unreadable(FileErrorKind::Other), UNREADABLE},
        {OpenFailure::of(OpenFailure::NotMusicXml),
         "This file is not a score this version can read."},
        {OpenFailure::of(OpenFailure::Damaged),
         "This file is damaged, so it could not be read to the end. Save it again from the "
         "program that made it, or try another copy."},
        {OpenFailure::with_message(OpenFailure::Package, "zip: no root entry"),
         "The compressed score could not be opened. Export an uncompressed MusicXML copy from "
         "your notation software."},
        {OpenFailure::of(OpenFailure::WrongEncoding),
         "Export the score as UTF-8 MusicXML and open the new copy."},
        {OpenFailure::of(OpenFailure::NoPlayableNote),
         "This score has no notes to play. Check that it is the one you meant."},
        {OpenFailure::of(OpenFailure::Busy),
         "Another step is still finishing. Try that again in a moment."},
        {OpenFailure::of(OpenFailure::CouldNotStart), "That could not be started. Try it again."},
        {OpenFailure::of(OpenFailure::Interrupted),
         "That did not finish. Nothing you already opened was lost \u2014 try it again."},
        {OpenFailure::with_message(OpenFailure::Other, "The sample is missing."),
         "The sample is missing."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_failure_text(c.failure, catalog), c.text) << int(c.failure.kind);
    }
    // A reason's own text is shown unchanged in every language.
    EXPECT_EQ(open_failure_text(OpenFailure::with_message(OpenFailure::Other, "eigener Text"),
                                catalog_in(Language::German)),
              "eigener Text");
}

TEST(NoticeReasons, PageFileFailuresReadAsTheirSentences) {
    using page_core::PageError;
    const auto catalog = english();
    // This sentence and the next are each the result of two different failures in the table below.
    const std::string format = "Choose a PDF or an image of the printed score.";
    const std::string no_pages = "This file has no readable page. Try a photo of the score.";
    // Fields inside a failure pick the sentence. UnreadablePicture{true} asks for a PDF or an
    // image, {false} calls the image damaged. DamagedPdfPage without a budget asks for another
    // export; with one it names the limit, and a final true speaks of a photo to decode instead of
    // a PDF page to draw. Memory is given in bytes: 768 << 20 is 805,306,368, shown as 768 MB, so
    // a megabyte is 2^20 bytes here. The photo of 70000 by 1000 has 70 million pixels, above the
    // 64 megapixels in its sentence.
    const struct {
        PageFileFailure failure;
        std::string text;
    } cases[] = {
        {{PageError{PageError::NotPageBytes{}}}, format},
        {{PageError{PageError::UnreadablePicture{true}}}, format},
        {{PageError{PageError::UnreadablePicture{false}}},
         "The image is damaged. Try the original photo or export a fresh copy."},
        {{PageError{PageError::UnreadablePdf{}}},
         "This PDF could not be opened. Export a fresh copy from the original document."},
        {{PageError{PageError::DamagedPdfPage{}}},
         "A page in this PDF could not be drawn. Export that page again or use a photo."},
        {{PageError{PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Time, 20}}},
         "A page of this PDF takes longer than 20 seconds to draw, the most this version gives "
         "one page."},
        {{PageError{PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Time, 20, true}}},
         "This photo takes longer than 20 seconds to decode, the most this version gives one "
         "page."},
        {{PageError{PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Memory,
                                              768ull << 20, true}}},
         "This photo needs more than 768 MB of memory to decode, the most this version gives one "
         "page."},
        {{PageError{PageError::PageTooSmall{300, 200, 420}}},
         "This page is 300 \u00d7 200 pixels. Use a scan at least 420 pixels on its longest "
         "side."},
        {{PageError{PageError::NoSuchPage{}}}, no_pages},
        {{PageError{PageError::PhotoTooLarge{70000, 1000}}},
         "This image is 70000 \u00d7 1000 pixels. Resize it to 64 megapixels or less."},
        {{PageError{PageError::Other{"score.docx"}}},
         "Save the page separately as a PDF or image and try again."},
        {{PageFileFailure::Io{FileErrorKind::NotFound}},
         "This file could not be found. Choose it from its current location."},
        {{PageFileFailure::Io{FileErrorKind::PermissionDenied}},
         "Read access was denied. Choose a copy you can open."},
        {{PageFileFailure::Io{FileErrorKind::IsDirectory}},
         "This is a folder. Choose the PDF or photos of the pages inside it."},
        {{PageFileFailure::Io{FileErrorKind::Other}}, UNREADABLE},
        {{PageFileFailure::NoPages{}}, no_pages},
    };
    for (const auto& c : cases) {
        const std::string text = input_error_text(c.failure, catalog);
        EXPECT_EQ(text, c.text);
        expect_finished(text);
    }
}

TEST(NoticeReasons, AReadEndedAtTheBudgetThatReadNothingNamesEachPageItLookedAt) {
    using page_core::PageError;
    using page_core::PageIssue;
    // Pages are stored from zero and shown from one, so 0, 1 and 2 become pages 1, 2 and 3. The
    // three issues differ on purpose: one with a reason, one with an empty reason and one with a
    // pixel limit, where 60'000'000 is shown as 60 MP.
    const PageFileFailure failure{PageError{PageError::NothingRead{
        {{0, PageIssue::Unreadable{"this page of the PDF is damaged, so it could not be drawn"}},
         {1, PageIssue::Unreadable{""}},
         {2, PageIssue::PixelBudget{60'000'000}}}}}};
    // Each page adds complete sentences, joined by a space. The first reason has no full stop of
    // its own and gets one, so that the next page does not run into it. The second reason is
    // empty, so advice to try another copy takes its place.
    const std::string english_text = input_error_text(failure, english());
    EXPECT_EQ(english_text,
              "Page 1 could not be read: this page of the PDF is damaged, so it could not be "
              "drawn. Page 2 could not be read. Try another copy. Page 3 exceeds the 60 MP limit "
              "for this set. Try "
              "a smaller set.");
    expect_finished(english_text);
    const std::string german_text = input_error_text(failure, catalog_in(Language::German));
    // Outside English each page reads as the catalog's sentence for a page not read (the
    // test table has no budget sentence, so that one falls back to English).
    EXPECT_EQ(german_text,
              "Seite 1 lie\u00df sich nicht lesen. Seite 2 lie\u00df sich nicht lesen. Page 3 "
              "exceeds the 60 MP limit for this set. Try a smaller set.");
    expect_finished(german_text);
}

TEST(NoticeReasons, SaveFailuresReadByKindWithLaterKindsAsTheTargetSource) {
    const auto catalog = english();
    // The position is the number of the SaveFailure kind, so a kind inserted in the middle would
    // shift each sentence after it. 14 and 19 read the same as 0.
    const std::array<std::string, 20> texts = {
        TARGET_SOURCE,
        "This file is read-only. Choose a new name.",
        "You cannot write to this folder. Choose another folder.",
        "The destination folder is missing. Choose an existing folder.",
        "The drive is full. Free some space or choose another drive.",
        "This name belongs to a folder. Choose a file name.",
        "This drive is read-only. Choose another drive.",
        "The file name is too long. Shorten it and try again.",
        "The drive cannot use this file name. Choose another name.",
        "That file could not be saved. Choose another folder.",
        "Save this score with a .musicxml or .xml extension.",
        "Two notes overlap in one voice in bar 7a. Shorten one or undo the edit. MIDI and audio "
        "exports are still available.",
        "Audio export is limited to one hour per file. No audio was written. You can still save "
        "MIDI or MusicXML.",
        "The score could not be encoded in this format. Your edits are still open.",
        TARGET_SOURCE,
        "This name is another user\u2019s link in a shared folder. Tavrin does not write "
        "through it. Choose another name.",
        "This name belongs to a device, pipe or socket, not a file. Choose a file name.",
        "This name is a link that loops back to itself. Choose another name or repair the link.",
        "This file belongs to another user in a shared folder, and only they can replace it. "
        "Choose another name.",
        TARGET_SOURCE,
    };
    for (uint64_t kind = 0; kind < texts.size(); ++kind) {
        SaveFailure failure = SaveFailure::of(static_cast<SaveFailure::Kind>(kind));
        // Kind 11 puts the detail into its sentence as the label of the bar. "7a" is not a number,
        // so the label has to pass through as text. The other kinds get the word "detail", which
        // must not appear in their sentences.
        failure.detail = kind == 11 ? "7a" : "detail";
        EXPECT_EQ(save_error_text(failure, catalog), texts[kind]) << kind;
    }
}

TEST(NoticeReasons, ReadFailuresReadByCaseAndVerdict) {
    using R = ReadFailure;
    const auto catalog = english();
    // Pages count from one here: PageIssue{3, ...} reads "Page 3", unlike the zero-based pages
    // inside NothingRead. The second number of PageQuality is the verdict, from 0 for a blank page
    // to 4 for one that is too dark. NoReadableStaff adds its reason after "Cause:" when it has
    // one and ends cleanly without it. NotesUnreadable leaves its reason, "no heads", out of the
    // sentence.
    const struct {
        R failure;
        std::string text;
    } cases[] = {
        {{R::FilesUnreadable{}},
         "Some pages could not be opened. Check the page files and try again."},
        {{R::PageIssue{3, page_core::PageIssue::Unreadable{"torn"}}},
         "Page 3 could not be read: torn"},
        {{R::PageIssue{4, page_core::PageIssue::Stopped{}}}, "Reading stopped before page 4."},
        {{R::PageQuality{2, 0}}, "Page 2 looks blank. Check the page order."},
        {{R::PageQuality{2, 1}},
         "Page 2 has very little ink. Check that the music is in the frame."},
        {{R::PageQuality{2, 2}}, "Page 2 is blurry. Hold the camera still and try again."},
        {{R::PageQuality{2, 3}}, "Page 2 has low contrast. Photograph it in even light."},
        {{R::PageQuality{2, 4}}, "Page 2 is too dark. Photograph the sheet in better light."},
        {{R::Stopped{}}, "Score reading stopped."},
        {{R::ReaderUnavailable{}}, "Reinstall Tavrin to restore the local sheet reader."},
        {{R::NoReadableStaff{5, {}}}, "No readable staff on page 5. Try a clearer scan or photo."},
        {{R::NoReadableStaff{5, "this page has systems of 4 staves; the reader takes one staff "
                                "or a piano system of two"}},
         "No readable staff on page 5. Try a clearer scan or photo. Cause: this page has systems "
         "of 4 staves; the reader takes one staff or a piano system of two"},
        {{R::NotesUnreadable{6, "no heads"}},
         "The notes on page 6 could not be read. Try a clearer copy of this page."},
        {{R::NoPlayableNotes{}}, "No playable notes were found on these pages."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan_error_text(c.failure, catalog), c.text) << c.failure.value.index();
    }
}

// A session as the window sees it: a document of 12 bars and 340 notes, or of a given size.
struct Footer {
    DocumentSession session;

    void open(uint64_t bars = 12, uint64_t notes = 340) {
        auto built = ScoreDocument::build(engine_test::small_score(), "song.musicxml", std::nullopt,
                                          tavrin_engine::domain::PlaybackVoice::Piano, 0);
        ASSERT_TRUE(built.has_value());
        // The sizes are overwritten after the build, so a test can ask for 12 bars and 340 notes
        // without a score of that length. The footer's counts follow these two values, and the
        // added spans need no content.
        built->bar_spans.resize(bars);
        built->note_count = notes;
        // The job number returned by begin_open() is handed to install_document(), so the document
        // arrives as the result of that open.
        session.install_document(session.begin_open("song"),
                                 std::make_unique<ScoreDocument>(std::move(*built)));
    }
    // One entry in the undo history is enough for the footer to show "Unsaved corrections", and an
    // empty one will do. Call open() first, because the history belongs to the document.
    void edit() { session.document->history.undo.push_back(score_core::model::Correction{}); }
    // Sets up pages without a score document: 12 pages from 2 of 3 files. The title is shown as
    // given, so its "(+2)" is plain text and is not worked out from the numbers below it.
    void load_pages() {
        auto pages = std::make_unique<PageSet>();
        pages->title = "scan (+2)";
        pages->entries.resize(12);
        pages->files_opened = 2;
        pages->files_total = 3;
        session.page_set = std::move(pages);
    }
    // Builds the line from the session as it is at the call, so a test can change the session and
    // ask again.
    std::string status(AudioState audio, Language language = Language::English) const {
        return footer_status(session, audio, catalog_in(language));
    }
};

TEST(FooterStatus, ShowsTheUnsavedMarkThenTheSoundRemarkThenTheSession) {
    const std::string counts = "12 bars \u00b7 340 notes";
    {
        Footer f;
        // With no document the line is empty, and a lack of audio output adds no remark to it.
        EXPECT_EQ(f.status(AudioState::Running), "");
        EXPECT_EQ(f.status(AudioState::Off), "");
        f.open();
        EXPECT_EQ(f.status(AudioState::Running), counts);
        // Starting and Off each put a remark before the counts, while Running puts none.
        EXPECT_EQ(f.status(AudioState::Starting), "Starting audio output\u2026 \u00b7 " + counts);
        EXPECT_EQ(f.status(AudioState::Off), "No audio output found \u00b7 " + counts);
        f.edit();
        EXPECT_EQ(f.status(AudioState::Starting),
                  "Unsaved corrections \u00b7 Starting audio output\u2026 \u00b7 " + counts);
        // While a file is being written, the activity takes the place of the counts. The unsaved
        // mark keeps its place in front, because the edit is still in the undo history.
        f.session.activity = WriteActivity::WriteMidi;
        EXPECT_EQ(f.status(AudioState::Running),
                  "Unsaved corrections \u00b7 Writing the MIDI file\u2026");
        f.session.activity = WriteActivity::WriteAudio;
        EXPECT_EQ(f.status(AudioState::Running),
                  "Unsaved corrections \u00b7 Writing the audio file\u2026");
        f.session.activity = WriteActivity::WriteMusicXml;
        EXPECT_EQ(f.status(AudioState::Running),
                  "Unsaved corrections \u00b7 Writing the editable copy\u2026");
    }
    {
        Footer f;
        // One bar and one note check the singular of both counts.
        f.open(1, 1);
        EXPECT_EQ(f.status(AudioState::Running), "1 bar \u00b7 1 note");
        // The German test table has the text for bars but none for notes, so the fallback works on
        // each part and the line mixes the two languages.
        EXPECT_EQ(f.status(AudioState::Running, Language::German), "1 Takt \u00b7 1 note");
        // A score without a playable take says so before any sound state.
        f.session.document->playback_prepared = 0;
        EXPECT_EQ(f.status(AudioState::Running),
                  "This score has nothing to play. \u00b7 1 bar \u00b7 1 note");
        EXPECT_EQ(f.status(AudioState::Off),
                  "This score has nothing to play. \u00b7 1 bar \u00b7 1 note");
    }
}

TEST(FooterStatus, TheNoOutputNoticeStandsWithoutTheRemark) {
    Footer f;
    f.open();
    // A notice takes the place of the counts. This one already says that there is no output, so
    // the usual remark in front would say it twice.
    f.session.show_notice(Notice{Notice::NoAudioDevice{}});
    const std::string device =
        "No audio output is available. Connect headphones or speakers, then try again.";
    EXPECT_EQ(f.status(AudioState::Off), device);
    // Another notice gets the remark in front.
    f.session.show_notice(Notice{Notice::Corrected{}});
    EXPECT_EQ(f.status(AudioState::Off),
              "No audio output found \u00b7 Changed. Play it again to hear the difference.");
}

TEST(FooterStatus, NoticesAboutTheOpenFileShowItsNameAndPageFailuresTheSummary) {
    // For these five kinds the footer leaves out the notice's own sentence and falls back on the
    // name of the open file, or on nothing when no file is open. ReadFailed has to stay last,
    // because the page check at the end takes named.back().
    const std::vector<Notice> named = {
        Notice{Notice::CouldNotOpen{"other", OpenFailure::of(OpenFailure::Damaged)}},
        Notice{Notice::SaveFailedNamed{SaveFailure::of(SaveFailure::DiskFull), "song.wav"}},
        Notice{Notice::EditRefused{CorrectionError::too_long()}},
        Notice{Notice::PageFileFailed{"scan", PageFileFailure{PageFileFailure::NoPages{}}}},
        Notice{Notice::ReadFailed{"scan", ReadFailure{ReadFailure::Stopped{}}}},
    };
    for (const Notice& notice : named) {
        Footer without;
        without.session.show_notice(notice);
        EXPECT_EQ(without.status(AudioState::Running), "") << int(notice.number());
        Footer with;
        with.open();
        with.session.show_notice(notice);
        EXPECT_EQ(with.status(AudioState::Running), "song.musicxml") << int(notice.number());
    }
    Footer pages;
    pages.load_pages();
    pages.session.show_notice(named.back());
    // The summary is made of the title, the number of entries, and the files opened out of the
    // total. It replaces the failure's sentence here.
    EXPECT_EQ(pages.status(AudioState::Running), "scan (+2) \u00b7 12 pages from 2 of 3 files");
    pages.session.clear_notice();
    // The same summary stands without a notice. Audio is off, yet no remark is added, since there
    // is no score document to play.
    EXPECT_EQ(pages.status(AudioState::Off), "scan (+2) \u00b7 12 pages from 2 of 3 files");
}

TEST(FooterStatus, OpeningAndFailedOpensNameTheSource) {
    Footer f;
    // The job number is kept because record_open_failure() takes it to tell which open has failed.
    const uint64_t job = f.session.begin_open("Etude");
    EXPECT_EQ(f.status(AudioState::Running), "Reading Etude\u2026");
    f.session.record_open_failure(job, "Etude", OpenFailure::of(OpenFailure::Damaged));
    // The footer names the source but leaves out the reason, here Damaged.
    EXPECT_EQ(f.status(AudioState::Running), "Could not open Etude.");
}

TEST(FooterStatus, JoinsKeepTheHeadAloneBeforeABlankTail) {
    EXPECT_EQ(join_status("Unsaved corrections", ""), "Unsaved corrections");
    // The no-break space counts as blank too. In UTF-8 it is the two bytes C2 A0, so a check for
    // ASCII spaces alone would let it through and the line would end in a separator with nothing
    // visible after it.
    EXPECT_EQ(join_status("Unsaved corrections", " \t\u00a0"), "Unsaved corrections");
    EXPECT_EQ(join_status("a", "b"), "a \u00b7 b");
    Footer f;
    // Without a document the base text comes back unchanged, even though there is no output.
    EXPECT_EQ(audio_status_suffix("base", f.session, AudioState::Off, english()), "base");
    f.open();
    // With a document and an empty base the remark stands alone, with no separator before or after
    // it.
    EXPECT_EQ(audio_status_suffix("", f.session, AudioState::Off, english()),
              "No audio output found");
    EXPECT_EQ(count_message(english(), "notice.pages_added", 21), "Pages added: 21.");
}

} // namespace

namespace {

TEST(AppCatalog, HoldsEveryKeyOnceWithItsText) {
    std::set<std::string_view> keys;
    for (const auto& entry : tavrin::app::app_english_entries()) {
        // insert() reports false for a key that is already in the set, so a key listed twice fails
        // here and is named in the message.
        EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
        // This check is an ASSERT because the next line reads through the optional, which must
        // hold a text by then.
        ASSERT_TRUE(entry.text.has_value()) << entry.key;
        EXPECT_FALSE(entry.text->empty()) << entry.key;
    }
}

} // namespace

} // namespace notice_text_test
