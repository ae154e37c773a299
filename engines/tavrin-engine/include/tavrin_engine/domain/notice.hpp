#pragma once

#include "page_core/normalize/page_records.hpp"
#include "score_core/edit/correction.hpp"
#include "score_core/model/notice.hpp"

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

// The catalogue of what the user is told in the status bar, with the failure records whose
// texts the notices carry. Texts are whole English sentences.
namespace tavrin_engine::domain {

// The file-system error kinds that the texts tell apart. A file that is not a regular file
// (a FIFO, a device, a socket) and one above the size limit of its kind are refused before
// they are read.
enum class FileErrorKind : uint8_t {
    NotFound,
    PermissionDenied,
    IsDirectory,
    Other,
    NotRegularFile,
    TooLarge,
};

FileErrorKind file_error_kind(std::error_code error);

// Why a file could not be read: the kind, and for a file above its limit (`TooLarge`) its
// size and the limit, in bytes.
struct FileReadError {
    FileErrorKind kind = FileErrorKind::Other;
    uint64_t file_bytes = 0;
    uint64_t limit_bytes = 0;

    // The two sizes in whole megabytes as the texts give them: the file's rounded up, so that
    // a file just over its limit never reads as equal to it.
    uint64_t file_megabytes() const;
    uint64_t limit_megabytes() const;

    bool operator==(const FileReadError&) const = default;
};

// The sentence of a file that could not be read, for a score or for a page file.
std::string file_error_text(const FileReadError& error, bool page_file);

// Why a score could not be opened.
struct OpenFailure {
    enum Kind : uint8_t {
        FileUnreadable = 0, // carries `file_error`
        NotMusicXml = 1,
        Damaged = 2,
        Package = 3, // carries `message`
        WrongEncoding = 4,
        Timewise = 5,
        NoPlayableNote = 6,
        Busy = 7,
        CouldNotStart = 8,
        Interrupted = 9,
        Other = 10,      // carries `message`
        EmptyScore = 11, // a score without a part that holds a bar
    };

    Kind kind = Other;
    FileErrorKind file_error = FileErrorKind::Other;
    // For `Package` and `Other` the whole reason; for `Damaged` what stopped the reading
    // (may be empty).
    std::string message;
    // For a file above its size limit: its size and the limit, in bytes.
    uint64_t file_bytes = 0;
    uint64_t limit_bytes = 0;

    static OpenFailure file_unreadable(FileErrorKind error) { return {FileUnreadable, error, {}}; }
    static OpenFailure file_unreadable(const FileReadError& error) {
        return {FileUnreadable, error.kind, {}, error.file_bytes, error.limit_bytes};
    }
    static OpenFailure of(Kind kind) { return {kind, FileErrorKind::Other, {}}; }
    static OpenFailure with_message(Kind kind, std::string message) {
        return {kind, FileErrorKind::Other, std::move(message)};
    }
    FileReadError file_read_error() const { return {file_error, file_bytes, limit_bytes}; }

    std::string text() const;

    bool operator==(const OpenFailure&) const = default;
};

// The result of a file write.
struct SaveFailure {
    enum Kind : uint64_t {
        TargetIsSource = 0,
        ReadOnlyFile = 1,
        FolderNotWritable = 2,
        FolderMissing = 3,
        DiskFull = 4,
        NameIsFolder = 5,
        ReadOnlyDrive = 6,
        NameTooLong = 7,
        NameRefused = 8,
        WriteFailed = 9,
        NeedsMusicXmlName = 10,
        VoiceOverlap = 11, // carries the bar's number text in `detail`
        AudioTooLong = 12,
        Message = 13,        // carries `detail`
        Written = 14,        // carries the MIDI writer's export notes
        ForeignLink = 15,    // another user's link in a shared sticky folder, not followed
        NotAFile = 16,       // a device, FIFO or socket, never replaced
        LinkLoop = 17,       // links that never end at a file
        OtherUsersFile = 18, // another user's file in a shared sticky folder
    };

    Kind kind = WriteFailed;
    std::string detail;
    std::vector<score_core::model::ScoreNotice> notes;
    // With `FolderMissing`: the folder is not missing, a part of the path is a file.
    bool path_through_file = false;

    static SaveFailure of(Kind kind) { return {kind, {}, {}}; }
    static SaveFailure message(std::string text) { return {Message, std::move(text), {}}; }
    static SaveFailure voice_overlap(std::string bar) { return {VoiceOverlap, std::move(bar), {}}; }
    static SaveFailure path_through_a_file() { return {FolderMissing, {}, {}, true}; }
    static SaveFailure written(std::vector<score_core::model::ScoreNotice> notes = {}) {
        return {Written, {}, std::move(notes)};
    }

    std::string text() const;

    bool operator==(const SaveFailure&) const = default;
};

// Why one page file gave nothing.
struct PageFileFailure {
    struct Io {
        FileErrorKind kind = FileErrorKind::Other;
        // For a file above its size limit: its size and the limit, in bytes.
        uint64_t file_bytes = 0;
        uint64_t limit_bytes = 0;
        bool operator==(const Io&) const = default;
    };
    struct NoPages {
        bool operator==(const NoPages&) const = default;
    };
    std::variant<page_core::PageError, Io, NoPages> value;

    std::string text() const;

    bool operator==(const PageFileFailure&) const = default;
};

// Why reading pages gave no document.
struct ReadFailure {
    struct FilesUnreadable {
        bool operator==(const FilesUnreadable&) const = default;
    };
    struct PageIssue {
        uint64_t page_number = 1;
        page_core::PageIssue::Kind issue;
        bool operator==(const PageIssue&) const = default;
    };
    struct PageQuality {
        uint64_t page_number = 1;
        uint8_t quality = 0; // 0 blank, 1 too faint, 2 blurry, 3 too little contrast, 4 too dark
        bool operator==(const PageQuality&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    // The sheet reader could not be set up; `reason` says why (a missing or damaged model
    // file or runtime library, with its path), in the words of the part that failed.
    struct ReaderUnavailable {
        std::string reason;
        bool operator==(const ReaderUnavailable&) const = default;
    };
    // `reason` says why where the page was refused for its layout (systems of many
    // staves); empty otherwise.
    struct NoReadableStaff {
        uint64_t page_number = 1;
        std::string reason;
        bool operator==(const NoReadableStaff&) const = default;
    };
    struct NotesUnreadable {
        uint64_t page_number = 1;
        std::string detail;
        bool operator==(const NotesUnreadable&) const = default;
    };
    struct NoPlayableNotes {
        bool operator==(const NoPlayableNotes&) const = default;
    };
    std::variant<FilesUnreadable, PageIssue, PageQuality, Stopped, ReaderUnavailable,
                 NoReadableStaff, NotesUnreadable, NoPlayableNotes>
        value;

    std::string text() const;
    // What goes beside the text: the reason the sheet reader is unavailable, or why a page's
    // layout is not read; else empty.
    std::string detail() const;

    bool operator==(const ReadFailure&) const = default;
};

std::string page_quality_text(uint8_t kind, uint64_t page);

// A notice of the status bar. `number()` is the fixed variant number (0..24, 28..36).
struct Notice {
    // clang-format off
    struct Unreadable { bool operator==(const Unreadable&) const = default; };
    struct ChooserFailed { bool operator==(const ChooserFailed&) const = default; };
    struct NotAScore { std::string detail; bool operator==(const NotAScore&) const = default; };
    struct CouldNotOpen { std::string name; OpenFailure failure; bool operator==(const CouldNotOpen&) const = default; };
    struct EmptyScore { bool operator==(const EmptyScore&) const = default; };
    struct OnlyRests { bool operator==(const OnlyRests&) const = default; };
    struct NoAudioDevice { bool operator==(const NoAudioDevice&) const = default; };
    struct Saved { std::string name; std::vector<score_core::model::ScoreNotice> notes; bool operator==(const Saved&) const = default; };
    struct SaveFailed { std::string detail; bool operator==(const SaveFailed&) const = default; };
    // export_kind: 0 MIDI, 1 audio, 2 MusicXML copy.
    struct SaveFailedNamed { SaveFailure failure; std::string name; uint8_t export_kind = 2; bool operator==(const SaveFailedNamed&) const = default; };
    struct AudioTooLong { bool operator==(const AudioTooLong&) const = default; };
    struct ChecksFound { uint64_t count = 0; bool operator==(const ChecksFound&) const = default; };
    struct EditRefused { score_core::edit::CorrectionError error; bool operator==(const EditRefused&) const = default; };
    struct DurationLimit { bool longest = false; bool operator==(const DurationLimit&) const = default; };
    struct PreferencesNotSaved { bool operator==(const PreferencesNotSaved&) const = default; };
    struct Corrected { bool operator==(const Corrected&) const = default; };
    struct CorrectedPlaying { bool operator==(const CorrectedPlaying&) const = default; };
    struct NoPages { bool operator==(const NoPages&) const = default; };
    struct PagesAdded { uint64_t count = 0; bool operator==(const PagesAdded&) const = default; };
    struct PagesAddedBeside { uint64_t count = 0; bool operator==(const PagesAddedBeside&) const = default; };
    struct PagesSkipped { uint64_t count = 0; bool operator==(const PagesSkipped&) const = default; };
    struct ExtraFiles { uint64_t count = 0; bool operator==(const ExtraFiles&) const = default; };
    struct Stopping { bool operator==(const Stopping&) const = default; };
    struct ReadingStopped { uint64_t pages = 0; bool operator==(const ReadingStopped&) const = default; };
    struct SetStopped { uint64_t pages = 0; uint64_t missing = 0; uint64_t total = 0; bool operator==(const SetStopped&) const = default; };
    struct PageUnreadable { std::string detail; bool operator==(const PageUnreadable&) const = default; };
    // context: what the file was chosen as, 0 a score file, 1 pages to add, 2 reference pages.
    struct PageFileFailed { std::string name; PageFileFailure failure; uint8_t context = 0; bool operator==(const PageFileFailed&) const = default; };
    // beside: the pages were being added to an open score.
    struct ReadFailed { std::string name; ReadFailure failure; bool beside = false; bool operator==(const ReadFailed&) const = default; };
    struct PreviewFailed { bool operator==(const PreviewFailed&) const = default; };
    struct ChangeFailed { bool operator==(const ChangeFailed&) const = default; };
    struct Busy { bool operator==(const Busy&) const = default; };
    struct StartFailed { bool operator==(const StartFailed&) const = default; };
    struct TargetIsSource { bool operator==(const TargetIsSource&) const = default; };
    struct Interrupted { bool operator==(const Interrupted&) const = default; };
    // clang-format on

    std::variant<Unreadable, ChooserFailed, NotAScore, CouldNotOpen, EmptyScore, OnlyRests,
                 NoAudioDevice, Saved, SaveFailed, SaveFailedNamed, AudioTooLong, ChecksFound,
                 EditRefused, DurationLimit, PreferencesNotSaved, Corrected, CorrectedPlaying,
                 NoPages, PagesAdded, PagesAddedBeside, PagesSkipped, ExtraFiles, Stopping,
                 ReadingStopped, SetStopped, PageUnreadable, PageFileFailed, ReadFailed,
                 PreviewFailed, ChangeFailed, Busy, StartFailed, TargetIsSource, Interrupted>
        value;

    uint8_t number() const;
    std::string text() const;

    // The notice of a refused edit.
    static Notice from_edit_error(const score_core::edit::CorrectionError& error);

    bool operator==(const Notice&) const = default;
};

} // namespace tavrin_engine::domain
