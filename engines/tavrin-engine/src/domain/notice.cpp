/*
 * Turns the outcomes of opening, saving, reading and editing scores into the plain sentences shown
 * to the user. Each failure type holds a kind or a variant, and its text() picks a sentence from
 * that and the few fields that go with it. Notice::text() sits on top: for outcomes tied to a
 * named file it puts the name in front and lets the nested failure supply the rest. An I/O error
 * code becomes a FileErrorKind first, and file_error_text words it for both scores and page files.
 * Wordings needed in more than one place are constants at the top, so the same event reads the
 * same by either route.
 */
#include "tavrin_engine/domain/notice.hpp"

#include "base_core/input_limits.hpp"
#include "base_core/overloaded.hpp"

namespace tavrin_engine::domain {
namespace {

using base_core::Overloaded;

const char* const UNREADABLE_TEXT = "That file could not be opened. Try another copy of it.";
const char* const NOT_A_SCORE_TEXT = "This file is not a score this version can read.";
// Used for a score without a playable note, and for the EmptyScore notice. OpenFailure's own
// EmptyScore kind means no part holds a bar and has a different sentence, so the two are not
// interchangeable.
const char* const EMPTY_SCORE_TEXT =
    "This score has no notes to play. Check that it is the one you meant.";
const char* const SAVE_FAILED_TEXT = "That file could not be saved. Choose another folder.";
// The hour is spelled out here, not taken from a constant, so a change to the rendering limit
// needs this wording changed by hand.
const char* const AUDIO_TOO_LONG_TEXT =
    "This score is longer than the hour of audio this version renders into one file, so no "
    "sound file was written. The MIDI and MusicXML files have no such limit, so those still "
    "save.";
const char* const NO_PAGES_TEXT =
    "That file has no page in it this version can read. Try a photo of the sheet.";
const char* const BUSY_TEXT = "Another step is still finishing. Try that again in a moment.";
const char* const START_FAILED_TEXT = "That could not be started. Try it again.";
// A complete sentence that does not go through save_failed, because nothing was attempted that
// could have failed: the name itself is turned down.
const char* const TARGET_IS_SOURCE_TEXT =
    "That is the file you opened. Choose another name, so your score is left exactly as it was.";
const char* const INTERRUPTED_TEXT =
    "That did not finish. Nothing you already opened was lost \u2014 try it again.";

// The detail is appended as it stands, with no capital and no closing full stop added. It should
// therefore start in lower case and bring its own punctuation, as in "That file could not be
// saved: that drive is read-only. Choose somewhere else." An empty detail gives the general
// sentence in place of a dangling colon.
std::string save_failed(const std::string& detail) {
    return detail.empty() ? std::string(SAVE_FAILED_TEXT)
                          : "That file could not be saved: " + detail;
}

// "{count} {plural}" unless the count is exactly 1.
std::string counted(uint64_t count, const char* one, const std::string& plural_tail) {
    // The singular is a whole phrase and the plural only a tail, which must start with a space.
    // With " pages added." a count of 3 gives "3 pages added.", 0 gives "0 pages added.", and 1
    // gives "Page added." with no number unless the singular text spells one out.
    return count == 1 ? std::string(one) : std::to_string(count) + plural_tail;
}

} // namespace

// Rounds up, so a file just over a limit never shows as equal to it: one byte more than 64 MIB
// gives 64 + 1 = 65, where plain division would say 64 MB is over 64 MB. An exact multiple is left
// alone. Testing the remainder also avoids adding to file_bytes first, which could overflow near
// the top of the range.
uint64_t FileReadError::file_megabytes() const {
    constexpr uint64_t MIB = base_core::input_limits::MIB;
    return file_bytes / MIB + (file_bytes % MIB != 0 ? 1 : 0);
}

uint64_t FileReadError::limit_megabytes() const {
    return base_core::input_limits::megabytes(limit_bytes);
}

// page_file changes only the folder sentence; the other kinds read the same for scores and pages.
// The two sizes in the error matter only for TooLarge, so other kinds may leave them unset.
std::string file_error_text(const FileReadError& error, bool page_file) {
    switch (error.kind) {
    case FileErrorKind::NotFound:
        return "That file is not there any more. Choose it again.";
    case FileErrorKind::PermissionDenied:
        return "That file cannot be opened: this program is not allowed to read it.";
    case FileErrorKind::IsDirectory:
        return page_file ? "That is a folder, not a page file. Choose the PDF or photos of the "
                           "pages inside it."
                         : "That is a folder, not a score. Choose the score file inside it.";
    case FileErrorKind::NotRegularFile:
        return "That is not an ordinary file but a device, pipe or socket. Choose a saved file "
               "instead.";
    case FileErrorKind::TooLarge:
        return "That file is " + std::to_string(error.file_megabytes()) + " MB, over the " +
               std::to_string(error.limit_megabytes()) +
               " MB this version reads. Real scores and pages are far smaller, so it is "
               "probably not the file you meant.";
    // Leaves the switch instead of returning, so that Other and a value outside the enumeration
    // share the general sentence below.
    case FileErrorKind::Other:
        break;
    }
    return UNREADABLE_TEXT;
}

// Comparing with std::errc goes through the error category, so platform codes that map to these
// conditions match as well as the plain POSIX ones. NotRegularFile and TooLarge never come from
// here, since no error code is tested for them; a caller has to set those from its own checks.
// Whatever is not recognised becomes Other.
FileErrorKind file_error_kind(std::error_code error) {
    if (error == std::errc::no_such_file_or_directory) {
        return FileErrorKind::NotFound;
    }
    // Systems report a refused open under either condition, and the advice to the user is the same
    // for both.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return FileErrorKind::PermissionDenied;
    }
    if (error == std::errc::is_a_directory) {
        return FileErrorKind::IsDirectory;
    }
    return FileErrorKind::Other;
}

// What message means depends on the kind: for Damaged it is an optional clause, for Package and
// Other it is the entire text, and the remaining kinds with a case here ignore it. Whoever builds
// a Package or Other failure must supply a finished sentence, because an empty message comes back
// as empty text.
std::string OpenFailure::text() const {
    switch (kind) {
    case FileUnreadable:
        return file_error_text(file_read_error(), false);
    case NotMusicXml:
        return NOT_A_SCORE_TEXT;
    case Damaged: {
        std::string text = "This file is damaged, so it could not be read to the end. Save it "
                           "again from the program that made it, or try another copy.";
        if (!message.empty()) {
            text += " Where it stopped: " + message + ".";
        }
        return text;
    }
    case EmptyScore:
        return "This score is empty: it has no part that holds a bar.";
    case Package:
    case Other:
        return message;
    case WrongEncoding:
        return "Export the score as UTF-8 MusicXML and open the new copy.";
    case Timewise:
        return "This score uses score-timewise MusicXML. Export a score-partwise copy and open it "
               "here.";
    case NoPlayableNote:
        return EMPTY_SCORE_TEXT;
    case Busy:
        return BUSY_TEXT;
    case CouldNotStart:
        return START_FAILED_TEXT;
    case Interrupted:
        return INTERRUPTED_TEXT;
    }
    // Every case above returns, so only a kind without a case of its own gets this far.
    return message;
}

// Most kinds supply a lower-case reason for save_failed to complete. The ones that return a full
// sentence directly skip that prefix. The detail field is read for two kinds only, with a
// different meaning in each: a measure label for VoiceOverlap and a reason for Message.
std::string SaveFailure::text() const {
    switch (kind) {
    case TargetIsSource:
        return TARGET_IS_SOURCE_TEXT;
    case ReadOnlyFile:
        return save_failed(
            "the file is read-only. Choose another name, or change its permissions.");
    case FolderNotWritable:
        return save_failed(
            "the folder is not writable. Choose another folder, or change its permissions.");
    case FolderMissing:
        // One kind covers two causes, and path_through_file tells them apart: a file standing
        // where a folder is needed, or a folder that has gone. No other kind reads the flag.
        return save_failed(path_through_file
                               ? "part of that path is a file, not a folder. Choose an existing "
                                 "folder."
                               : "the folder no longer exists. Choose another one.");
    case DiskFull:
        return save_failed("there is not enough space left for this file.");
    case NameIsFolder:
        return save_failed("that name is a folder. Choose a file name instead.");
    case ReadOnlyDrive:
        return save_failed("that drive is read-only. Choose somewhere else.");
    case NameTooLong:
        return save_failed("that name is too long to save. Choose a shorter one.");
    case NameRefused:
        return save_failed("the filesystem will not accept that name. Choose another one.");
    case WriteFailed:
        return save_failed("try another folder.");
    case ForeignLink:
        return save_failed("that name is a link another user put in a shared folder, and it is "
                           "not followed. Choose another name.");
    case NotAFile:
        return save_failed(
            "that name is a device, a pipe or a socket, not a file. Choose a file name.");
    case LinkLoop:
        return save_failed(
            "that name is a link that leads back to itself. Choose another name, or mend the "
            "link.");
    case OtherUsersFile:
        return save_failed("that file belongs to another user in a shared folder, and only they "
                           "may replace it. Choose another name.");
    case NeedsMusicXmlName:
        return "Choose a MusicXML file name ending in .musicxml or .xml for this score.";
    // Here detail must hold just the label of the measure, since it lands in the middle of the
    // sentence: "12" gives "measure 12 has two notes sounding at once".
    case VoiceOverlap:
        return "measure " + detail +
               " has two notes sounding at once in one voice, which cannot be written back out. "
               "Make one of them shorter, or undo the change that made it. The MIDI and audio "
               "saves still work.";
    case AudioTooLong:
        return AUDIO_TOO_LONG_TEXT;
    // An empty detail is fine here, because save_failed then falls back to its general sentence.
    case Message:
        return save_failed(detail);
    case Written:
        break;
    }
    // A finished write has no failure text of its own.
    return {};
}

std::string PageFileFailure::text() const {
    // There is one lambda for each alternative and no catch-all, so a new alternative fails to
    // compile until it is given a sentence. std::visit also needs the same return type from each
    // lambda, which is why the constant is wrapped in a std::string.
    return std::visit(
        Overloaded{
            [](const page_core::PageError& error) { return error.text(); },
            [](const Io& io) {
                // The braces fill a FileReadError by position. Both sizes are byte counts, so
                // swapping them would still compile and would report the limit as the file's size.
                // Passing true selects the page wording for a folder.
                return file_error_text({io.kind, io.file_bytes, io.limit_bytes}, true);
            },
            [](const NoPages&) { return std::string(NO_PAGES_TEXT); },
        },
        value);
}

// The page number is printed as passed, with no offset added, so callers must hand over the number
// the user should see.
std::string page_quality_text(uint8_t kind, uint64_t page) {
    const std::string number = std::to_string(page);
    switch (kind) {
    case 0:
        return "Page " + number + " looks blank. Check the page order.";
    case 1:
        return "Page " + number + " is too faint. Check the exposure and try again.";
    case 2:
        return "Page " + number + " is blurry. Try holding the camera steady.";
    case 3:
        return "Page " + number + " has too little contrast. Try better lighting.";
    default:
        break;
    }
    // Any kind of 4 or above ends here, so a new quality number needs its own case or it will be
    // reported as a dark page.
    return "Page " + number + " is too dark or heavily shadowed. Try better lighting.";
}

// The reason stored with ReaderUnavailable and NoReadableStaff is left out of these sentences and
// is available from detail(). The explicit return types are needed because a lambda returning a
// bare literal would otherwise yield a pointer, and std::visit would not accept the mix.
std::string ReadFailure::text() const {
    return std::visit(
        Overloaded{
            [](const FilesUnreadable&) -> std::string {
                return "Some pages could not be opened. Check the page files and try again.";
            },
            [](const PageIssue& f) -> std::string {
                return page_core::PageIssue::text(f.issue, f.page_number);
            },
            [](const PageQuality& f) -> std::string {
                return page_quality_text(f.quality, f.page_number);
            },
            [](const Stopped&) -> std::string { return "Score reading stopped."; },
            [](const ReaderUnavailable&) -> std::string {
                return "Reinstall Tavrin to restore the local sheet reader.";
            },
            [](const NoReadableStaff& f) -> std::string {
                return "No readable staff on page " + std::to_string(f.page_number) +
                       ". Try a clearer scan or photo.";
            },
            [](const NotesUnreadable& f) -> std::string {
                return "The notes on page " + std::to_string(f.page_number) +
                       " could not be read. Try a clearer copy of this page.";
            },
            [](const NoPlayableNotes&) -> std::string {
                return "No playable notes were found on these pages.";
            },
        },
        value);
}

// get_if gives null when another alternative is held, so each test doubles as the type check. An
// empty result means there is no further reason to give, either because this kind of failure has
// none or because its reason was empty.
std::string ReadFailure::detail() const {
    if (const auto* unavailable = std::get_if<ReaderUnavailable>(&value)) {
        return unavailable->reason;
    }
    if (const auto* no_staff = std::get_if<NoReadableStaff>(&value)) {
        return no_staff->reason;
    }
    return {};
}

// The number comes from an alternative's position in the variant: index 24 stays 24, index 25
// becomes 28 and 26 becomes 29, so 25 to 27 are not given out. Inserting or reordering
// alternatives would renumber those after them; adding at the end leaves existing numbers alone.
uint8_t Notice::number() const {
    // Variants 0..24 keep their place; the rest are numbered from 28.
    const auto index = static_cast<uint8_t>(value.index());
    return index <= 24 ? index : static_cast<uint8_t>(index + 3);
}

// As in the other visitors, each alternative needs its own lambda. Those that carry a failure call
// its text() and add only the name, so a wording change belongs in the failure type and not here.
std::string Notice::text() const {
    using std::string;
    return std::visit(
        Overloaded{
            [](const Unreadable&) -> string { return UNREADABLE_TEXT; },
            [](const ChooserFailed&) -> string {
                return "The file chooser could not be opened. Try again.";
            },
            [](const NotAScore& n) -> string {
                return n.detail.empty() ? string(NOT_A_SCORE_TEXT)
                                        : "This score could not be read: " + n.detail;
            },
            [](const CouldNotOpen& n) -> string {
                // The name ends its own sentence, so the failure has to supply a complete one to
                // follow it.
                return "Could not open " + n.name + ". " + n.failure.text();
            },
            [](const EmptyScore&) -> string { return EMPTY_SCORE_TEXT; },
            [](const OnlyRests&) -> string {
                return "That bar holds only rests, so there is nothing there to play.";
            },
            [](const NoAudioDevice&) -> string {
                return "No audio output is available. Connect headphones or speakers, then try "
                       "again.";
            },
            [](const Saved& n) -> string { return "Saved " + n.name + "."; },
            [](const SaveFailed& n) -> string { return save_failed(n.detail); },
            [](const SaveFailedNamed& n) -> string {
                // The middle dot sets the name apart from a text that may be one sentence or
                // several. A SaveFailure of kind Written has empty text and would leave just the
                // name and the dot, so this notice suits only saves that failed.
                return n.name + " \u00b7 " + n.failure.text();
            },
            [](const AudioTooLong&) -> string { return AUDIO_TOO_LONG_TEXT; },
            [](const ChecksFound& n) -> string {
                return n.count == 1 ? string("1 place may need a look.")
                                    : std::to_string(n.count) + " places may need a look.";
            },
            [](const EditRefused& n) -> string {
                // from_edit_error uses this notice just for refused corrections, whose message can
                // complete the sentence.
                return "That change does not fit this score: " + n.error.message();
            },
            [](const DurationLimit& n) -> string {
                // The flag says which end of the range was reached: true for the longest note,
                // false for the shortest.
                return n.longest ? "That is already the longest note this bar holds."
                                 : "That is already the shortest note this score can write.";
            },
            [](const PreferencesNotSaved&) -> string {
                return "The new look is on screen but this machine would not save the choice, so "
                       "the next launch opens the way it did before.";
            },
            [](const Corrected&) -> string {
                return "Changed. Play it again to hear the difference.";
            },
            [](const CorrectedPlaying&) -> string {
                return "Changed. Playing from the bar you fixed.";
            },
            [](const NoPages&) -> string { return NO_PAGES_TEXT; },
            [](const PagesAdded& n) -> string {
                return counted(n.count, "Page added.", " pages added.");
            },
            [](const PagesAddedBeside& n) -> string {
                return counted(n.count, "Page added, beside the score that was already open.",
                               " pages added, beside the score that was already open.");
            },
            [](const PagesSkipped& n) -> string {
                return counted(n.count,
                               "1 page could not be read. The pages that did load are shown.",
                               " pages could not be read. The pages that did load are shown.");
            },
            [](const ExtraFiles& n) -> string {
                // The count covers the files left over and excludes the one that was opened: with
                // five files dropped it should be 4.
                return "One file at a time: this opened the first, and left " +
                       std::to_string(n.count) + " more alone.";
            },
            [](const Stopping&) -> string { return "Stopping after the page it is reading\u2026"; },
            [](const ReadingStopped& n) -> string {
                if (n.pages == 0) {
                    return "Reading was stopped before any page was finished.";
                }
                if (n.pages == 1) {
                    return "Reading was stopped after one page. You can open the file again.";
                }
                return "Reading was stopped after " + std::to_string(n.pages) +
                       " pages. You can open the file again.";
            },
            [](const SetStopped& n) -> string {
                // Pages and files are counted separately here. With 3 pages, 2 missing and a total
                // of 5 it reads "after 3 pages: 2 of the 5 files were not opened". The missing
                // count is taken as stored and is not worked out from the other two.
                const string pages =
                    n.pages == 1 ? string("one page") : std::to_string(n.pages) + " pages";
                return "Reading was stopped after " + pages + ": " + std::to_string(n.missing) +
                       " of the " + std::to_string(n.total) +
                       " files were not opened. Start the read again to get the rest.";
            },
            [](const PageUnreadable& n) -> string {
                return n.detail.empty() ? string("That page could not be read. Try another copy "
                                                 "of it.")
                                        : "That page could not be read: " + n.detail;
            },
            [](const PageFileFailed& n) -> string {
                return n.name + " \u00b7 " + n.failure.text();
            },
            [](const ReadFailed& n) -> string { return n.name + " \u00b7 " + n.failure.text(); },
            [](const PreviewFailed&) -> string {
                return "That sound or speed could not be prepared. The score itself is unchanged.";
            },
            [](const ChangeFailed&) -> string {
                return "That change could not be applied. The score is as it was.";
            },
            [](const Busy&) -> string { return BUSY_TEXT; },
            [](const StartFailed&) -> string { return START_FAILED_TEXT; },
            [](const TargetIsSource&) -> string { return TARGET_IS_SOURCE_TEXT; },
            [](const Interrupted&) -> string { return INTERRUPTED_TEXT; },
        },
        value);
}

// Relies on the order of the tags: everything up to and including Refused is shown with the
// error's own message, while later tags become a general ChangeFailed and the error is dropped. A
// new tag placed before Refused would therefore have its message shown to the user.
Notice Notice::from_edit_error(const score_core::edit::CorrectionError& error) {
    if (error.tag <= score_core::edit::CorrectionError::Refused) {
        return Notice{EditRefused{error}};
    }
    return Notice{ChangeFailed{}};
}

} // namespace tavrin_engine::domain
