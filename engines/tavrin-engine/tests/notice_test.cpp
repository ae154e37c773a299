/*
 * These tests pin the exact user-facing sentences and the numbers behind the engine's notices and
 * failures. Most build a value, call text() on it and compare the result with a literal, so
 * changing a word or a punctuation mark in the domain code means changing it here too. Notice is
 * the outer type: some of its variants wrap an OpenFailure, SaveFailure, PageFileFailure,
 * ReadFailure or CorrectionError and put that value's text inside their own. The later tests check
 * the wrapped types directly, and some take their expected text from a Notice, relying on the
 * first test to pin that wording literally. The tests share no state and can run in any order.
 */
#include "tavrin_engine/domain/notice.hpp"

#include <gtest/gtest.h>

namespace notice_test {

using namespace tavrin_engine::domain;
using score_core::edit::CorrectionError;

// Pins number() and text() together for each row. The number follows the variant and not its
// contents: both SaveFailed rows expect 8, although their sentences differ. The expected numbers
// go from 24 straight to 28, so don't assume they are contiguous.
TEST(Notice, EveryVariantHasItsNumberAndText) {
    // Kept as a std::string so that the SaveFailedNamed row can join a file name to it with +.
    // That row expects the name, a middle dot and then the whole save failure sentence, including
    // its usual lead-in.
    const std::string read_only_text = "That file could not be saved: the file is read-only. "
                                       "Choose another name, or change its permissions.";
    // Variants with a payload get a row for each form of their wording. An absent detail selects a
    // complete fixed sentence, while a given one follows a colon, as with "bad tag". For counts,
    // only 1 is singular: PagesAdded expects "Page added." for 1 but "0 pages added." for 0.
    // ReadingStopped has a separate sentence for 0, spells out "one page" for 1 and uses digits
    // from there. SetStopped takes finished pages, unopened files and total files, so {4, 1, 3}
    // reads "after 4 pages: 1 of the 3 files".
    const std::tuple<Notice, uint8_t, std::string> cases[] = {
        {{Notice::Unreadable{}}, 0, "That file could not be opened. Try another copy of it."},
        {{Notice::ChooserFailed{}}, 1, "The file chooser could not be opened. Try again."},
        {{Notice::NotAScore{}}, 2, "This file is not a score this version can read."},
        {{Notice::NotAScore{"bad tag"}}, 2, "This score could not be read: bad tag"},
        {{Notice::CouldNotOpen{"a.xml", OpenFailure::of(OpenFailure::Timewise)}},
         3,
         "Could not open a.xml. This score uses score-timewise MusicXML. Export a score-partwise "
         "copy and open it here."},
        {{Notice::EmptyScore{}},
         4,
         "This score has no notes to play. Check that it is the one you meant."},
        {{Notice::OnlyRests{}}, 5, "That bar holds only rests, so there is nothing there to play."},
        {{Notice::NoAudioDevice{}},
         6,
         "No audio output is available. Connect headphones or speakers, then try again."},
        {{Notice::Saved{"song.mid", {}}}, 7, "Saved song.mid."},
        {{Notice::SaveFailed{}}, 8, "That file could not be saved. Choose another folder."},
        {{Notice::SaveFailed{"disk gone"}}, 8, "That file could not be saved: disk gone"},
        {{Notice::SaveFailedNamed{SaveFailure::of(SaveFailure::ReadOnlyFile), "song.mid"}},
         9,
         "song.mid \u00b7 " + read_only_text},
        {{Notice::AudioTooLong{}},
         10,
         "This score is longer than the hour of audio this version renders into one file, so no "
         "sound file was written. The MIDI and MusicXML files have no such limit, so those still "
         "save."},
        {{Notice::ChecksFound{1}}, 11, "1 place may need a look."},
        {{Notice::ChecksFound{0}}, 11, "0 places may need a look."},
        {{Notice::EditRefused{CorrectionError::too_long()}},
         12,
         "That change does not fit this score: that is longer than this bar holds"},
        {{Notice::DurationLimit{true}}, 13, "That is already the longest note this bar holds."},
        {{Notice::DurationLimit{false}},
         13,
         "That is already the shortest note this score can write."},
        {{Notice::PreferencesNotSaved{}},
         14,
         "The new look is on screen but this machine would not save the choice, so the next "
         "launch opens the way it did before."},
        {{Notice::Corrected{}}, 15, "Changed. Play it again to hear the difference."},
        {{Notice::CorrectedPlaying{}}, 16, "Changed. Playing from the bar you fixed."},
        {{Notice::NoPages{}},
         17,
         "That file has no page in it this version can read. Try a photo of the sheet."},
        {{Notice::PagesAdded{1}}, 18, "Page added."},
        {{Notice::PagesAdded{0}}, 18, "0 pages added."},
        {{Notice::PagesAddedBeside{1}}, 19, "Page added, beside the score that was already open."},
        {{Notice::PagesAddedBeside{3}},
         19,
         "3 pages added, beside the score that was already open."},
        {{Notice::PagesSkipped{1}},
         20,
         "1 page could not be read. The pages that did load are shown."},
        {{Notice::PagesSkipped{2}},
         20,
         "2 pages could not be read. The pages that did load are shown."},
        {{Notice::ExtraFiles{2}},
         21,
         "One file at a time: this opened the first, and left 2 more alone."},
        {{Notice::Stopping{}}, 22, "Stopping after the page it is reading\u2026"},
        {{Notice::ReadingStopped{0}}, 23, "Reading was stopped before any page was finished."},
        {{Notice::ReadingStopped{1}},
         23,
         "Reading was stopped after one page. You can open the file again."},
        {{Notice::ReadingStopped{2}},
         23,
         "Reading was stopped after 2 pages. You can open the file again."},
        {{Notice::SetStopped{1, 2, 5}},
         24,
         "Reading was stopped after one page: 2 of the 5 files were not opened. Start the read "
         "again to get the rest."},
        {{Notice::SetStopped{4, 1, 3}},
         24,
         "Reading was stopped after 4 pages: 1 of the 3 files were not opened. Start the read "
         "again to get the rest."},
        {{Notice::PageUnreadable{}}, 28, "That page could not be read. Try another copy of it."},
        {{Notice::PageUnreadable{"torn"}}, 28, "That page could not be read: torn"},
        {{Notice::PageFileFailed{"p.pdf", {PageFileFailure::NoPages{}}}},
         29,
         "p.pdf \u00b7 That file has no page in it this version can read. Try a photo of the "
         "sheet."},
        {{Notice::ReadFailed{"p.pdf", {ReadFailure::Stopped{}}}},
         30,
         "p.pdf \u00b7 Score reading stopped."},
        {{Notice::PreviewFailed{}},
         31,
         "That sound or speed could not be prepared. The score itself is unchanged."},
        {{Notice::ChangeFailed{}}, 32, "That change could not be applied. The score is as it was."},
        {{Notice::Busy{}}, 33, "Another step is still finishing. Try that again in a moment."},
        {{Notice::StartFailed{}}, 34, "That could not be started. Try it again."},
        {{Notice::TargetIsSource{}},
         35,
         "That is the file you opened. Choose another name, so your score is left exactly as it "
         "was."},
        {{Notice::Interrupted{}},
         36,
         "That did not finish. Nothing you already opened was lost \u2014 try it again."},
    };
    for (const auto& [notice, number, text] : cases) {
        // EXPECT_EQ does not end the test on a mismatch, so one run reports all the wrong rows,
        // and a wrong number does not hide a wrong text.
        EXPECT_EQ(notice.number(), number);
        EXPECT_EQ(notice.text(), text);
    }
}

// Covers the reasons a score does not open. File errors are worded by their FileErrorKind, while
// the other rows are worded by the failure's own kind.
TEST(OpenFailure, TextsByKind) {
    // Rows that call Notice{...}.text() require both types to give the same sentence. They still
    // pass if that shared wording changes in both places; the literals in the Notice table are
    // what catch such a change. The Package and Other rows expect the supplied message back
    // exactly, with no lead-in added.
    const std::pair<OpenFailure, std::string> cases[] = {
        {OpenFailure::file_unreadable(FileErrorKind::NotFound),
         "That file is not there any more. Choose it again."},
        {OpenFailure::file_unreadable(FileErrorKind::PermissionDenied),
         "That file cannot be opened: this program is not allowed to read it."},
        {OpenFailure::file_unreadable(FileErrorKind::IsDirectory),
         "That is a folder, not a score. Choose the score file inside it."},
        {OpenFailure::file_unreadable(FileErrorKind::Other),
         "That file could not be opened. Try another copy of it."},
        {OpenFailure::of(OpenFailure::NotMusicXml), Notice{Notice::NotAScore{}}.text()},
        {OpenFailure::of(OpenFailure::Damaged),
         "This file is damaged, so it could not be read to the end. Save it again from the "
         "program that made it, or try another copy."},
        {OpenFailure::with_message(OpenFailure::Package, "This .mxl archive is damaged."),
         "This .mxl archive is damaged."},
        {OpenFailure::of(OpenFailure::WrongEncoding),
         "Export the score as UTF-8 MusicXML and open the new copy."},
        {OpenFailure::of(OpenFailure::NoPlayableNote), Notice{Notice::EmptyScore{}}.text()},
        {OpenFailure::of(OpenFailure::Busy), Notice{Notice::Busy{}}.text()},
        {OpenFailure::of(OpenFailure::CouldNotStart), Notice{Notice::StartFailed{}}.text()},
        {OpenFailure::of(OpenFailure::Interrupted), Notice{Notice::Interrupted{}}.text()},
        {OpenFailure::with_message(OpenFailure::Other, "odd"), "odd"},
    };
    for (const auto& [failure, text] : cases) {
        EXPECT_EQ(failure.text(), text);
    }
    // These checks cover the step before the wording: turning a std::error_code into the
    // FileErrorKind that selects a sentence. An I/O error has no kind of its own here and must
    // come out as Other, which gives the general advice to try another copy.
    EXPECT_EQ(file_error_kind(std::make_error_code(std::errc::no_such_file_or_directory)),
              FileErrorKind::NotFound);
    EXPECT_EQ(file_error_kind(std::make_error_code(std::errc::is_a_directory)),
              FileErrorKind::IsDirectory);
    EXPECT_EQ(file_error_kind(std::make_error_code(std::errc::io_error)), FileErrorKind::Other);
}

// Separates save failures that share one lead-in from those whose text is already a full message.
TEST(SaveFailure, TextsByKind) {
    // Ends with a colon and a space, so each detail below starts in lower case and reads on as one
    // sentence. DiskFull, for example, gives "That file could not be saved: there is not enough
    // space left for this file."
    const std::string prefix = "That file could not be saved: ";
    const std::pair<SaveFailure::Kind, std::string> prefixed[] = {
        {SaveFailure::ReadOnlyFile,
         "the file is read-only. Choose another name, or change its permissions."},
        {SaveFailure::FolderNotWritable,
         "the folder is not writable. Choose another folder, or change its permissions."},
        {SaveFailure::FolderMissing, "the folder no longer exists. Choose another one."},
        {SaveFailure::DiskFull, "there is not enough space left for this file."},
        {SaveFailure::NameIsFolder, "that name is a folder. Choose a file name instead."},
        {SaveFailure::ReadOnlyDrive, "that drive is read-only. Choose somewhere else."},
        {SaveFailure::NameTooLong, "that name is too long to save. Choose a shorter one."},
        {SaveFailure::NameRefused, "the filesystem will not accept that name. Choose another one."},
        {SaveFailure::WriteFailed, "try another folder."},
    };
    for (const auto& [kind, detail] : prefixed) {
        EXPECT_EQ(SaveFailure::of(kind).text(), prefix + detail);
    }
    // From here the kinds carry no lead-in. Comparing with the Notice keeps the advice the same
    // whether this case arrives as a notice or as a save failure.
    EXPECT_EQ(SaveFailure::of(SaveFailure::TargetIsSource).text(),
              Notice{Notice::TargetIsSource{}}.text());
    EXPECT_EQ(SaveFailure::of(SaveFailure::NeedsMusicXmlName).text(),
              "Choose a MusicXML file name ending in .musicxml or .xml for this score.");
    // The measure is passed as text and placed straight after the word "measure". The sentence
    // also says that MIDI and audio saves still work, because only writing the notation back out
    // is blocked by the overlap.
    EXPECT_EQ(SaveFailure::voice_overlap("7").text(),
              "measure 7 has two notes sounding at once in one voice, which cannot be written "
              "back out. Make one of them shorter, or undo the change that made it. The MIDI and "
              "audio saves still work.");
    // The hour limit is worded once for both types, so this must match the AudioTooLong notice
    // exactly.
    EXPECT_EQ(SaveFailure::of(SaveFailure::AudioTooLong).text(),
              Notice{Notice::AudioTooLong{}}.text());
    // Free text from the caller is treated like the listed kinds and goes after the same lead-in.
    EXPECT_EQ(SaveFailure::message("no room").text(), prefix + "no room");
    // The expected sentence is the one the Notice table gives for SaveFailed without a detail.
    EXPECT_EQ(SaveFailure::message("").text(),
              "That file could not be saved. Choose another folder.");
}

// Checks the reading failures, most of which name the page they concern.
TEST(ReadFailure, TextsByVariant) {
    // PageQuality takes the page and then a code from 0 to 4 that selects the complaint, so {2, 2}
    // is page 2 reported as blurry. Reordering those codes would give users the wrong advice. The
    // two NoReadableStaff rows expect the same text with and without a reason, and the "x" given
    // to NotesUnreadable does not appear in its sentence either.
    const std::pair<ReadFailure, std::string> cases[] = {
        {{ReadFailure::FilesUnreadable{}},
         "Some pages could not be opened. Check the page files and try again."},
        {{ReadFailure::PageIssue{3, page_core::PageIssue::Stopped{}}},
         "Page 3 and the rest were not read: reading was stopped."},
        {{ReadFailure::PageQuality{2, 0}}, "Page 2 looks blank. Check the page order."},
        {{ReadFailure::PageQuality{2, 1}},
         "Page 2 is too faint. Check the exposure and try again."},
        {{ReadFailure::PageQuality{2, 2}}, "Page 2 is blurry. Try holding the camera steady."},
        {{ReadFailure::PageQuality{2, 3}}, "Page 2 has too little contrast. Try better lighting."},
        {{ReadFailure::PageQuality{2, 4}},
         "Page 2 is too dark or heavily shadowed. Try better lighting."},
        {{ReadFailure::Stopped{}}, "Score reading stopped."},
        {{ReadFailure::ReaderUnavailable{}}, "Reinstall Tavrin to restore the local sheet reader."},
        {{ReadFailure::NoReadableStaff{4, {}}},
         "No readable staff on page 4. Try a clearer scan or photo."},
        {{ReadFailure::NoReadableStaff{4, "systems of 3 staves"}},
         "No readable staff on page 4. Try a clearer scan or photo."},
        {{ReadFailure::NotesUnreadable{5, "x"}},
         "The notes on page 5 could not be read. Try a clearer copy of this page."},
        {{ReadFailure::NoPlayableNotes{}}, "No playable notes were found on these pages."},
    };
    for (const auto& [failure, text] : cases) {
        EXPECT_EQ(failure.text(), text);
    }
    // The reason a page's layout is not read goes beside the text.
    EXPECT_EQ((ReadFailure{ReadFailure::NoReadableStaff{4, "systems of 3 staves"}}.detail()),
              "systems of 3 staves");
    // Without a reason, detail() is empty rather than repeating the text. The extra parentheses
    // are needed because the preprocessor does not group by braces, so the comma in {4, {}} would
    // otherwise split the macro's arguments.
    EXPECT_EQ((ReadFailure{ReadFailure::NoReadableStaff{4, {}}}.detail()), "");
}

// PageFileFailure can hold an error from page_core or a file error of its own; one of each is
// checked here. Its NoPages form is covered by the PageFileFailed row of the Notice table.
TEST(PageFileFailure, TextsByVariant) {
    EXPECT_EQ((PageFileFailure{page_core::PageError{page_core::PageError::LockedPdf{}}}.text()),
              "this PDF is locked; open it once in a PDF reader, save an unlocked copy, and try "
              "that");
    // The same IsDirectory kind is worded differently in OpenFailure, which tells the user to
    // choose a score file. Here the advice must be about a PDF or photos.
    EXPECT_EQ((PageFileFailure{PageFileFailure::Io{FileErrorKind::IsDirectory}}.text()),
              "That is a folder, not a page file. Choose the PDF or photos of the pages inside "
              "it.");
}

// An edit error the conversion recognises is kept whole inside EditRefused, and one it does not
// recognise becomes a general notice.
TEST(Notice, FromEditError) {
    // Compares whole Notice values, so the wrapped error has to match as well as the variant.
    EXPECT_EQ(Notice::from_edit_error(CorrectionError::is_rest()),
              (Notice{Notice::EditRefused{CorrectionError::is_rest()}}));
    // Starts from a properly built error so that only the tag is out of the ordinary.
    CorrectionError unknown = CorrectionError::no_change();
    unknown.tag = static_cast<CorrectionError::Tag>(9);
    // 32 is the number the Notice table gives for ChangeFailed, so an unknown tag still ends in a
    // plain sentence saying the score is as it was.
    EXPECT_EQ(Notice::from_edit_error(unknown).number(), 32);
}

} // namespace notice_test
