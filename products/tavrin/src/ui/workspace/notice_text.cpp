/*
 * Turns notices, failures and session states into the sentences shown to the user. notice_message
 * picks the wording for a notice and hands nested failures to the open, page, save and read error
 * functions, which can also be called on their own. footer_status takes a separate path:
 * base_status describes the session, audio_status_suffix puts a remark on sound in front, and the
 * unsaved mark goes before both. No state is kept or changed here; the functions look up catalog
 * keys and return text.
 */
#include "ui/workspace/notice_text.hpp"

#include "ui/workspace/catalog_text.hpp"
#include "ui/workspace/page_text.hpp"

#include "app/frame_transaction.hpp"

#include "base_core/input_limits.hpp"
#include "base_core/overloaded.hpp"
#include "base_core/text.hpp"
#include "tavrin_engine/domain/session.hpp"

namespace tavrin::workspace {

namespace {

using base_core::Overloaded;
using catalog_text::fill;
using catalog_text::plural;
using kestro_core::i18n::Catalog;
using namespace tavrin_engine::domain;

// A file that could not be read; `page_file` when it was chosen as pages rather than a score.
std::string io_error_text(const FileReadError& error, bool page_file, const Catalog& catalog) {
    // Only the folder case depends on `page_file`. The switch has no default label, so a compiler
    // can warn when an enumerator is added; until it is handled, its value ends at the general
    // sentence below, as `Other` does.
    switch (error.kind) {
    case FileErrorKind::NotFound:
        return catalog_text::text(catalog, "input.missing");
    case FileErrorKind::PermissionDenied:
        return catalog_text::text(catalog, "input.denied");
    case FileErrorKind::IsDirectory:
        return catalog_text::text(catalog, page_file ? "input.folder_pages" : "input.folder");
    case FileErrorKind::NotRegularFile:
        return catalog_text::text(catalog, "input.not_file");
    case FileErrorKind::TooLarge:
        return fill(catalog, "input.too_large",
                    {{"size", std::to_string(error.file_megabytes())},
                     {"limit", std::to_string(error.limit_megabytes())}});
    case FileErrorKind::Other:
        break;
    }
    return catalog_text::text(catalog, "notice.unreadable");
}

std::string page_error_text(const page_core::PageError& error, const Catalog& catalog) {
    using page_core::PageError;
    // std::visit needs a handler for each alternative, so a new kind of page error does not
    // compile until it is given a sentence here.
    return std::visit(
        Overloaded{
            [&](const PageError::NotPageBytes&) {
                return catalog_text::text(catalog, "input.format");
            },
            [&](const PageError::UnreadablePicture& e) {
                // A picture of an unsupported kind reads the same as bytes that are no page at
                // all; only a supported picture that fails to decode gets its own sentence.
                return catalog_text::text(catalog, e.unsupported ? "input.format" : "input.image");
            },
            [&](const PageError::UnreadablePdf&) {
                return catalog_text::text(catalog, "input.pdf");
            },
            [&](const PageError::DamagedPdfPage& e) {
                using Budget = PageError::DamagedPdfPage::Budget;
                // The unit of `limit` depends on which budget ran out: it is printed as seconds
                // for time, but converted to megabytes for memory. When neither ran out, the page
                // itself is reported as the problem. The `photo` flag changes only the wording,
                // not the numbers.
                if (e.over == Budget::Time) {
                    return fill(catalog, e.photo ? "input.photo_time" : "input.page_time",
                                {{"seconds", std::to_string(e.limit)}});
                }
                if (e.over == Budget::Memory) {
                    return fill(
                        catalog, e.photo ? "input.photo_memory" : "input.page_memory",
                        {{"limit", std::to_string(base_core::input_limits::megabytes(e.limit))}});
                }
                return catalog_text::text(catalog, "input.pdf_page");
            },
            [&](const PageError::LockedPdf&) {
                return catalog_text::text(catalog, "input.locked");
            },
            [&](const PageError::PageTooSmall& e) {
                return fill(catalog, "input.small",
                            {{"w", std::to_string(e.width)},
                             {"h", std::to_string(e.height)},
                             {"min", std::to_string(e.needed)}});
            },
            [&](const PageError::NoSuchPage& e) {
                // A document without pages is told apart from a request for a page that is not
                // there.
                return catalog_text::text(catalog,
                                          e.empty_document ? "input.empty_pdf" : "notice.no_pages");
            },
            [&](const PageError::PhotoTooLarge& e) {
                // The limit in this sentence is a literal, whereas the too-small case prints the
                // `needed` value carried by the error. A change to the accepted size therefore has
                // to be repeated here.
                return fill(catalog, "input.large",
                            {{"w", std::to_string(e.width)},
                             {"h", std::to_string(e.height)},
                             {"limit", "64"}});
            },
            [&](const PageError::Other&) { return catalog_text::text(catalog, "input.skipped"); },
            [&](const PageError::NothingRead& e) {
                // Each page looked at with its own reason, then the limit that ended reading.
                std::string text;
                // Reasons are joined in the order of the list, and an empty list gives an empty
                // text.
                for (const page_core::PageIssue& issue : e.issues) {
                    // A page's own reason (English only) ends without a period.
                    if (!text.empty()) {
                        // A reason that ends in a period, or in any non-ASCII character, gets just
                        // a space; others get a period and a space. The second test covers the
                        // ideographic full stop, whose last UTF-8 byte is 0x82. The cast is needed
                        // because plain char may be signed, and such a byte would then be negative
                        // and fail the comparison with 0x80.
                        const auto last = static_cast<unsigned char>(text.back());
                        text += last == '.' || last >= 0x80 ? " " : ". ";
                    }
                    // Page issues count from zero and readers count from one, so issue.page 0 is
                    // shown as page 1.
                    text += page_quality_text(issue.page + 1, issue.kind, catalog);
                }
                return text;
            },
        },
        error.value);
}

// Maps the engine's numeric edit error to a catalog key. Tags 1 and 2 share one sentence, and a
// tag outside 0 to 7 gives the general refusal, so the result is not null. The numbers have to
// stay in step with the engine's tags.
const char* edit_error_key(uint8_t tag) {
    switch (tag) {
    case 0:
        return "edit.same_pitch";
    case 1:
    case 2:
        return "edit.pitch_range";
    case 3:
        return "edit.zero_duration";
    case 4:
        return "edit.beyond_bar";
    case 5:
        return "edit.same_duration";
    case 6:
        return "edit.missing_note";
    case 7:
        return "edit.rest";
    default:
        break;
    }
    return "notice.refused";
}

// Values 0 to 3 have their own keys; 4 and anything above read as the dark page. A new verdict
// therefore needs its own case, or it takes that wording without any warning.
const char* page_quality_key(uint8_t verdict) {
    switch (verdict) {
    case 0:
        return "quality.blank";
    case 1:
        return "quality.faint";
    case 2:
        return "quality.blur";
    case 3:
        return "quality.dim";
    default:
        break;
    }
    return "quality.dark";
}

// "name · reason"; the reason alone when no name was given.
std::string named(const std::string& name, std::string reason) {
    return name.empty() ? reason : name + " \u00b7 " + reason;
}

// Gives a phrase such as a page count in the right grammatical number, meant to be placed inside a
// longer sentence through its `pages` argument.
std::string pages_read(const Catalog& catalog, uint64_t pages) {
    return plural(catalog, "count.page.one", "count.page.other", pages);
}

// The notice numbers whose English sentence also comes from the catalog. The appearance
// notice (14) is worded for the settings it comes from, unlike the engine's own sentence.
bool catalog_in_english(uint8_t number) {
    return number == 3 || number == 12 || number == 14 || number == 29;
}

// The file name of the open document, empty without one.
std::string document_name(const DocumentSession& session) {
    return session.document ? session.document->file_name : std::string{};
}

std::string notice_status(const Notice& notice, const DocumentSession& session,
                          const Catalog& catalog) {
    const uint8_t number = notice.number();
    // For these four notices the footer shows the open document's name instead of the message, and
    // nothing when no document is open. The numbers must match Notice::number(), since no type
    // check ties them together.
    if (number == 3 || number == 9 || number == 12 || number == 29) {
        return document_name(session);
    }
    // This notice falls back in steps: the document's name, then the summary of the page set, then
    // an empty text.
    if (number == 30) {
        if (session.document) {
            return session.document->file_name;
        }
        return session.page_set ? pages::page_set_summary(catalog, *session.page_set)
                                : std::string{};
    }
    return notice_message(notice, catalog);
}

std::string base_status(const DocumentSession& session, const Catalog& catalog) {
    // The view is held in a local so that its alternatives stay alive while the handlers read them
    // by reference.
    const SessionView view = session.view_state();
    return std::visit(
        Overloaded{
            [](const SessionView::Empty&) { return std::string{}; },
            [&](const SessionView::Writing& v) {
                switch (v.activity) {
                case WriteActivity::WriteMidi:
                    return catalog_text::text(catalog, "footer.write_midi");
                case WriteActivity::WriteAudio:
                    return catalog_text::text(catalog, "footer.write_audio");
                case WriteActivity::WriteMusicXml:
                    return catalog_text::text(catalog, "footer.write_xml");
                case WriteActivity::None:
                    break;
                }
                // Reached when the view says writing but names no activity. The empty text still
                // lets footer_status add its remarks.
                return std::string{};
            },
            [&](const SessionView::NoticeShown& v) {
                return notice_status(*v.notice, session, catalog);
            },
            [&](const SessionView::Pages& v) { return pages::page_set_summary(catalog, *v.pages); },
            [&](const SessionView::Opening& v) {
                // The ellipsis is added here, so the catalog sentence should come without one.
                return fill(catalog, "read.file", {{"name", *v.title}}) + "\u2026";
            },
            [&](const SessionView::Failed& v) {
                return fill(catalog, "notice.open", {{"name", *v.title}});
            },
            [&](const SessionView::Document& v) {
                // Bars and notes are pluralised separately, each with its own pair of keys, so one
                // bar with two notes takes the singular for the first half and the plural for the
                // second.
                return plural(catalog, "count.bar.one", "count.bar.other",
                              v.document->bar_spans.size()) +
                       " \u00b7 " +
                       plural(catalog, "count.note.one", "count.note.other",
                              v.document->note_count);
            },
        },
        view.value);
}

} // namespace

std::string notice_message(const Notice& notice, const Catalog& catalog) {
    // In English the engine's own sentence is used, except for the numbers listed in
    // catalog_in_english. A change to the English catalog entry of another notice therefore has no
    // effect on this function's result, while the other languages go through the handlers below.
    if (catalog_text::speaks_english(catalog) && !catalog_in_english(notice.number())) {
        return notice.text();
    }
    using N = Notice;
    return std::visit(
        Overloaded{
            [&](const N::Unreadable&) { return catalog_text::text(catalog, "notice.unreadable"); },
            [&](const N::ChooserFailed&) { return catalog_text::text(catalog, "notice.chooser"); },
            [&](const N::NotAScore& n) {
                // An empty detail selects a sentence without a placeholder, so no sentence is left
                // with a gap at its end. The failed save and the unreadable page below follow the
                // same rule.
                return n.detail.empty()
                           ? catalog_text::text(catalog, "notice.unsupported")
                           : fill(catalog, "notice.read_detail", {{"detail", n.detail}});
            },
            [&](const N::CouldNotOpen& n) {
                std::string head = fill(catalog, "notice.open", {{"name", n.name}});
                const std::string reason = open_failure_text(n.failure, catalog);
                // The reason can be empty, for example for OpenFailure::Other without a message.
                // The sentence then ends after the name, without a trailing space.
                return reason.empty() ? head : head + " " + reason;
            },
            [&](const N::EmptyScore&) { return catalog_text::text(catalog, "notice.empty_score"); },
            [&](const N::OnlyRests&) { return catalog_text::text(catalog, "notice.rest"); },
            [&](const N::NoAudioDevice&) { return catalog_text::text(catalog, "notice.device"); },
            [&](const N::Saved& n) {
                return fill(catalog, "notice.saved", {{"name", n.name}});
            },
            [&](const N::SaveFailed& n) {
                return n.detail.empty()
                           ? catalog_text::text(catalog, "notice.save_failed")
                           : fill(catalog, "notice.save_detail", {{"detail", n.detail}});
            },
            [&](const N::SaveFailedNamed& n) {
                return named(n.name, save_error_text(n.failure, catalog));
            },
            [&](const N::AudioTooLong&) {
                return catalog_text::text(catalog, "notice.audio_long");
            },
            [&](const N::ChecksFound& n) {
                return plural(catalog, "check.one", "check.other", n.count);
            },
            [&](const N::EditRefused& n) {
                // The refusal carries only a small tag; edit_error_key turns it into a key and
                // covers unknown tags as well.
                return catalog_text::text(catalog, edit_error_key(n.error.tag));
            },
            [&](const N::DurationLimit& n) {
                return catalog_text::text(catalog,
                                          n.longest ? "notice.longest" : "notice.shortest");
            },
            [&](const N::PreferencesNotSaved&) {
                return catalog_text::text(catalog, "notice.preferences");
            },
            [&](const N::Corrected&) { return catalog_text::text(catalog, "notice.corrected"); },
            [&](const N::CorrectedPlaying&) {
                return catalog_text::text(catalog, "notice.corrected_play");
            },
            [&](const N::NoPages&) { return catalog_text::text(catalog, "notice.no_pages"); },
            [&](const N::PagesAdded& n) {
                return count_message(catalog, "notice.pages_added", n.count);
            },
            [&](const N::PagesAddedBeside& n) {
                return count_message(catalog, "notice.pages_beside", n.count);
            },
            [&](const N::PagesSkipped& n) {
                return count_message(catalog, "notice.skipped", n.count);
            },
            [&](const N::ExtraFiles& n) { return count_message(catalog, "notice.extra", n.count); },
            [&](const N::Stopping&) { return catalog_text::text(catalog, "notice.stopping"); },
            [&](const N::ReadingStopped& n) {
                // Stopping before the first page has its own sentence, so the count phrase is not
                // built for zero pages.
                if (n.pages == 0) {
                    return catalog_text::text(catalog, "notice.no_pages_read");
                }
                return fill(catalog, "notice.pages_stopped",
                            {{"pages", pages_read(catalog, n.pages)}});
            },
            [&](const N::SetStopped& n) {
                // The sentence takes three numbers: pages read, pages left and the total. Only the
                // first goes through the plural forms; the other two are inserted as bare digits.
                return fill(catalog, "notice.set_stopped",
                            {{"pages", pages_read(catalog, n.pages)},
                             {"left", std::to_string(n.missing)},
                             {"total", std::to_string(n.total)}});
            },
            [&](const N::PageUnreadable& n) {
                return n.detail.empty()
                           ? catalog_text::text(catalog, "notice.page_error")
                           : fill(catalog, "notice.page_detail", {{"detail", n.detail}});
            },
            [&](const N::PageFileFailed& n) {
                // Here and for a failed read the file name is put before the reason, and the
                // reason stands alone when the name is empty.
                return named(n.name, input_error_text(n.failure, catalog));
            },
            [&](const N::ReadFailed& n) {
                return named(n.name, scan_error_text(n.failure, catalog));
            },
            [&](const N::PreviewFailed&) { return catalog_text::text(catalog, "notice.preview"); },
            [&](const N::ChangeFailed&) {
                return catalog_text::text(catalog, "notice.change_failed");
            },
            [&](const N::Busy&) { return catalog_text::text(catalog, "notice.busy"); },
            [&](const N::StartFailed&) {
                return catalog_text::text(catalog, "notice.start_failed");
            },
            [&](const N::TargetIsSource&) {
                return catalog_text::text(catalog, "notice.target_source");
            },
            [&](const N::Interrupted&) {
                return catalog_text::text(catalog, "notice.interrupted");
            },
        },
        notice.value);
}

std::string open_failure_text(const OpenFailure& failure, const Catalog& catalog) {
    // Kinds with a sentence of their own return from the switch. FileUnreadable leaves it, and
    // only then is the file error read from the failure; a kind without a case would take the same
    // way out.
    switch (failure.kind) {
    case OpenFailure::NotMusicXml:
        return catalog_text::text(catalog, "notice.unsupported");
    case OpenFailure::Damaged: {
        std::string text = catalog_text::text(catalog, "input.xml_damaged");
        // The parser's message is optional and goes into a second sentence, so a damaged file
        // without one still gives a complete text.
        if (!failure.message.empty()) {
            text += " " + fill(catalog, "input.stopped_at", {{"detail", failure.message}});
        }
        return text;
    }
    case OpenFailure::EmptyScore:
        return catalog_text::text(catalog, "input.empty_score");
    case OpenFailure::Package:
        return catalog_text::text(catalog, "input.mxl");
    case OpenFailure::WrongEncoding:
        return catalog_text::text(catalog, "input.encoding");
    case OpenFailure::Timewise:
        return catalog_text::text(catalog, "input.timewise");
    case OpenFailure::NoPlayableNote:
        return catalog_text::text(catalog, "notice.empty_score");
    case OpenFailure::Busy:
        return catalog_text::text(catalog, "notice.busy");
    case OpenFailure::CouldNotStart:
        return catalog_text::text(catalog, "notice.start_failed");
    case OpenFailure::Interrupted:
        return catalog_text::text(catalog, "notice.interrupted");
    case OpenFailure::Other:
        // The message is passed through as it is, without a catalog entry, and may be empty.
        // Callers that join it to other text have to allow for that, as notice_message does.
        return failure.message;
    case OpenFailure::FileUnreadable:
        break;
    }
    return io_error_text(failure.file_read_error(), false, catalog);
}

std::string input_error_text(const PageFileFailure& failure, const Catalog& catalog) {
    return std::visit(
        Overloaded{
            [&](const page_core::PageError& e) { return page_error_text(e, catalog); },
            [&](const PageFileFailure::Io& e) {
                // The file error is rebuilt by position as kind, file size, size limit, so
                // reordering the members of FileReadError would silently swap the two sizes. The
                // `true` selects the wording for files chosen as pages, while open_failure_text
                // passes `false` for scores.
                return io_error_text({e.kind, e.file_bytes, e.limit_bytes}, true, catalog);
            },
            [&](const PageFileFailure::NoPages&) {
                return catalog_text::text(catalog, "notice.no_pages");
            },
        },
        failure.value);
}

// Several kinds reuse sentences that notices also show, such as the failed write and the audio
// that is too long, so changing those catalog entries changes both places.
std::string save_error_text(const SaveFailure& failure, const Catalog& catalog) {
    switch (failure.kind) {
    case SaveFailure::ReadOnlyFile:
        return catalog_text::text(catalog, "save.file_readonly");
    case SaveFailure::FolderNotWritable:
        return catalog_text::text(catalog, "save.folder_readonly");
    case SaveFailure::FolderMissing:
        // The flag separates a path that runs through a file from a folder that is missing; the
        // kind is the same for both.
        return catalog_text::text(catalog,
                                  failure.path_through_file ? "save.through_file" : "save.missing");
    case SaveFailure::DiskFull:
        return catalog_text::text(catalog, "save.full");
    case SaveFailure::NameIsFolder:
        return catalog_text::text(catalog, "save.directory");
    case SaveFailure::ReadOnlyDrive:
        return catalog_text::text(catalog, "save.drive");
    case SaveFailure::NameTooLong:
        return catalog_text::text(catalog, "save.long_name");
    case SaveFailure::NameRefused:
        return catalog_text::text(catalog, "save.invalid_name");
    case SaveFailure::WriteFailed:
        return catalog_text::text(catalog, "notice.save_failed");
    case SaveFailure::ForeignLink:
        return catalog_text::text(catalog, "save.foreign_link");
    case SaveFailure::NotAFile:
        return catalog_text::text(catalog, "save.not_a_file");
    case SaveFailure::LinkLoop:
        return catalog_text::text(catalog, "save.link_loop");
    case SaveFailure::OtherUsersFile:
        return catalog_text::text(catalog, "save.others_file");
    case SaveFailure::NeedsMusicXmlName:
        return catalog_text::text(catalog, "save.xml_name");
    case SaveFailure::VoiceOverlap:
        // For this kind `detail` is not a message but the bar to name, and it is inserted into the
        // sentence as it stands.
        return fill(catalog, "save.overlap", {{"bar", failure.detail}});
    case SaveFailure::AudioTooLong:
        return catalog_text::text(catalog, "notice.audio_long");
    case SaveFailure::Message:
        return catalog_text::text(catalog, "save.content");
    case SaveFailure::TargetIsSource:
    case SaveFailure::Written:
        break;
    }
    // Kind 0, kind 14 and any unknown kind read as the opened file being the target.
    return catalog_text::text(catalog, "notice.target_source");
}

std::string scan_error_text(const ReadFailure& failure, const Catalog& catalog) {
    using R = ReadFailure;
    return std::visit(
        Overloaded{
            [&](const R::FilesUnreadable&) { return catalog_text::text(catalog, "scan.missing"); },
            [&](const R::PageIssue& f) {
                // The page number is used as it comes, without the + 1 that page_error_text
                // applies to its own issues. Adding one here would name the page after the one
                // meant.
                return page_quality_text(f.page_number, f.issue, catalog);
            },
            [&](const R::PageQuality& f) {
                // This failure carries a numeric verdict instead of an issue kind, so its key
                // comes from page_quality_key and the page number is filled in here.
                return fill(catalog, page_quality_key(f.quality),
                            {{"page", std::to_string(f.page_number)}});
            },
            [&](const R::Stopped&) { return catalog_text::text(catalog, "scan.stopped"); },
            [&](const R::ReaderUnavailable& f) {
                // The reason goes beside the sentence: a models folder that does not exist
                // reads differently from a damaged install.
                std::string text = catalog_text::text(catalog, "scan.reader");
                // The cause is a separate sentence and is added only when there is one, so the
                // text does not end in an empty explanation.
                if (!f.reason.empty()) {
                    text += " " + fill(catalog, "scan.cause", {{"reason", f.reason}});
                }
                return text;
            },
            [&](const R::NoReadableStaff& f) {
                // A page refused for its layout gives its reason beside the sentence.
                std::string text =
                    fill(catalog, "scan.staff", {{"page", std::to_string(f.page_number)}});
                if (!f.reason.empty()) {
                    text += " " + fill(catalog, "scan.cause", {{"reason", f.reason}});
                }
                return text;
            },
            [&](const R::NotesUnreadable& f) {
                return fill(catalog, "scan.failed", {{"page", std::to_string(f.page_number)}});
            },
            [&](const R::NoPlayableNotes&) { return catalog_text::text(catalog, "scan.no_notes"); },
        },
        failure.value);
}

std::string footer_status(const DocumentSession& session, app::AudioState audio,
                          const Catalog& catalog) {
    // The parts are added from back to front. With base text B, sound remark R and unsaved mark U
    // the footer reads "U · R · B". Without unsaved changes it is "R · B", and with an empty base
    // just "U · R".
    std::string status =
        audio_status_suffix(base_status(session, catalog), session, audio, catalog);
    if (session.has_unsaved_changes()) {
        return join_status(catalog.text("edit.unsaved"), status);
    }
    return status;
}

// Fills the number into one fixed sentence. Unlike `plural` it has no separate form for one, so
// the catalog entry behind `key` must also read well with a count of 1.
std::string count_message(const Catalog& catalog, std::string_view key, uint64_t count) {
    return fill(catalog, key, {{"count", std::to_string(count)}});
}

std::string join_status(std::string_view head, std::string_view tail) {
    // A tail of nothing but white space, Unicode spaces included, counts as empty, so no separator
    // is left hanging after the head. Trimming serves only this test; a tail with content is
    // appended unchanged. The head is not tested, so callers should pass a text that is not empty.
    if (base_core::trim_unicode_white_space(tail).empty()) {
        return std::string(head);
    }
    std::string joined(head);
    joined += " \u00b7 ";
    joined += tail;
    return joined;
}

// Despite the name, the remark goes in front of the status. `status` is taken by value so that the
// paths without a remark can return it unchanged, and without a document there is nothing to play
// and so no remark.
std::string audio_status_suffix(std::string status, const DocumentSession& session,
                                app::AudioState audio, const Catalog& catalog) {
    if (!session.document) {
        return status;
    }
    // The no-output notice already says what the remark would.
    if (audio == app::AudioState::Off && session.activity == WriteActivity::None &&
        session.notice && std::holds_alternative<Notice::NoAudioDevice>(session.notice->value)) {
        return status;
    }
    // Holds a catalog key, not the text shown. The view can be assigned in the branches below
    // because the keys are string literals, which live as long as the program.
    std::string_view remark;
    // Nothing prepared to play comes before the state of the device: even with audio running, a
    // document whose `playback_prepared` is 0 gets the no-take remark. Once something is prepared,
    // a running device needs no remark, one that is off is reported as missing, and any other
    // state reads as still opening.
    if (session.document->playback_prepared == 0) {
        remark = "footer.no_take";
    } else if (audio == app::AudioState::Running) {
        return status;
    } else if (audio == app::AudioState::Off) {
        remark = "footer.no_device";
    } else {
        remark = "footer.opening_audio";
    }
    return join_status(catalog.text(remark), status);
}

} // namespace tavrin::workspace
