/*
 * Saves a corrected score and turns each kind of failure into a SaveFailure the user can be told
 * about. The extension picks the route: an .mxl target gets its source package rebuilt, while
 * other names get plain MusicXML text, either patched into the source text or written afresh. Both
 * routes create an AtomicOutputFile, fill it and commit it last, and a failure on the way returns
 * before the commit. System error codes are translated in one place, which looks at the target
 * again when a permission error alone doesn't tell the cause.
 */
#include "tavrin_engine/domain/save.hpp"

#include "tavrin_engine/domain/mxl_rebuild.hpp"

#include "score_core/musicxml/preserve.hpp"
#include "score_core/musicxml/writer.hpp"

#include "platform_core/dialog/atomic_output_file.hpp"

#include "base_core/text.hpp"

#include <algorithm>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin_engine::domain {

namespace fs = std::filesystem;
namespace model = score_core::model;
namespace musicxml = score_core::musicxml;
using platform_core::dialog::AtomicOutputFile;
using score_core::ScoreError;

namespace {

const char* const NEEDS_MUSICXML_NAME =
    "Choose a MusicXML file name ending in .musicxml or .xml for this score.";

// A correction the preserving re-save cannot express: it changed whole bars.
bool is_bar_level(const model::Correction& correction) {
    return std::holds_alternative<model::CorrectionValue::Measures>(correction.after.value) ||
           std::holds_alternative<model::CorrectionValue::PartMeasures>(correction.after.value);
}

bool has_bar_level_correction(const model::Score& score) {
    return std::any_of(score.applied_corrections.begin(), score.applied_corrections.end(),
                       is_bar_level);
}

// The number text of the first bar in which one voice has two notes sounding at once.
std::optional<std::string> first_overlapping_bar(const model::Score& score) {
    // Parts are searched one after the other, so a late bar of the first part is reported before
    // an early bar of the second.
    for (const model::Part& part : score.parts) {
        for (const model::Measure& bar : part.bars) {
            if (bar.count_voice_overlaps() != 0) {
                return bar.number_text;
            }
        }
    }
    return std::nullopt;
}

// The root text of a compressed save, rebuilt into `file`.
std::expected<void, ScoreError>
save_mxl_package(const ScoreSource& source, const model::Score& score, AtomicOutputFile& file) {
    // Rebuilding needs both the package to copy and its root text to patch; a source lacking
    // either is asked for a plain MusicXML name.
    if (!source.package || !source.text) {
        return std::unexpected(ScoreError{ScoreError::InvalidRequest{NEEDS_MUSICXML_NAME}});
    }
    // The preserving save is tried first even when whole bars have changed. Only if it fails for
    // such a score is the text written afresh; for other scores its error is returned.
    auto preserved = musicxml::preserve::save_corrected(source.text, score);
    std::optional<std::string> fresh;
    if (!preserved) {
        if (!has_bar_level_correction(score)) {
            return std::unexpected(preserved.error());
        }
        fresh = musicxml::write_partwise(score);
    }
    // Stays unset when the preserving save handed back the very same text object, which tells the
    // rebuild that there is no new root text. The view points into `fresh` or `preserved`, so both
    // must live until the call below.
    std::optional<std::string_view> text;
    if (fresh) {
        text = *fresh;
    } else if (*preserved != source.text) {
        text = **preserved;
    }
    return rebuild_mxl_package(*source.package, file, text);
}

// Whether the target (`status`, links followed) is another user's file in a sticky folder
// that this user does not own: there only the file's owner or the folder's owner may
// replace it, however writable the folder is.
bool is_other_users_file_in_shared_folder(const fs::path& path, const struct stat& status) {
    const uid_t me = ::geteuid();
    if (status.st_uid == me) {
        return false;
    }
    // The sticky bit that matters is that of the folder holding the real file, not of the folder
    // holding a link to it.
    const auto followed = platform_core::dialog::follow_links(path);
    const fs::path folder = (followed ? *followed : path).parent_path();
    struct stat folder_status {};
    // A bare file name has an empty parent path, which means the current folder. If the folder
    // can't be examined, the answer is no and the caller goes on to other reasons.
    if (::stat(folder.empty() ? "." : folder.c_str(), &folder_status) != 0) {
        return false;
    }
    return (folder_status.st_mode & S_ISVTX) != 0 && folder_status.st_uid != me;
}

// Input and output errors are explained by their code and the path; other errors already carry
// their own message.
SaveFailure failure_of(const ScoreError& error, const fs::path& path) {
    if (const auto* io = std::get_if<ScoreError::Io>(&error.value)) {
        return save_failure_from_io(io->code, path);
    }
    return SaveFailure::message(error.user_message());
}

} // namespace

SaveFailure save_corrected_score(const model::Score& score,
                                 const std::optional<ScoreSource>& source, const fs::path& path) {
    // Only a score that has a source and no corrections skips the overlap check. In other cases
    // the first bar with overlapping notes stops the save before a file is created.
    if (!source || !score.applied_corrections.empty()) {
        if (auto bar = first_overlapping_bar(score)) {
            return SaveFailure::voice_overlap(std::move(*bar));
        }
    }
    const std::string extension = path.extension().string();
    if (base_core::equals_ignoring_ascii_case(extension, ".mxl")) {
        if (!source) {
            return SaveFailure::of(SaveFailure::NeedsMusicXmlName);
        }
        // The package is rebuilt straight into this file, so it has to exist first; the commit
        // follows only once the rebuild has succeeded.
        auto file = AtomicOutputFile::create(path, true);
        if (!file) {
            return save_failure_from_io(file.error(), path);
        }
        if (auto rebuilt = save_mxl_package(*source, score, *file); !rebuilt) {
            return failure_of(rebuilt.error(), path);
        }
        if (auto committed = file->commit(); !committed) {
            return save_failure_from_io(committed.error(), path);
        }
        return SaveFailure::written();
    }

    std::shared_ptr<const std::string> text;
    // Unlike the .mxl route, whole-bar corrections go directly to a fresh write here, without
    // trying the preserving save.
    if (!source || !source->text || has_bar_level_correction(score)) {
        text = std::make_shared<const std::string>(musicxml::write_partwise(score));
    } else {
        auto preserved = musicxml::preserve::save_corrected(source->text, score);
        if (!preserved) {
            return SaveFailure::message(preserved.error().user_message());
        }
        text = std::move(*preserved);
    }
    // Text of nothing but white space is refused before write_text_file runs, so it can't replace
    // an existing score.
    if (base_core::trim_unicode_white_space(*text).empty()) {
        return SaveFailure::message("");
    }
    return write_text_file(path, *text);
}

SaveFailure save_failure_from_io(std::error_code error, const fs::path& path) {
    if (error == platform_core::dialog::foreign_link()) {
        return SaveFailure::of(SaveFailure::ForeignLink);
    }
    if (error == platform_core::dialog::not_a_regular_file()) {
        return SaveFailure::of(SaveFailure::NotAFile);
    }
    // The switch below reads errno numbers, which have that meaning in these two categories only;
    // a number from another category could match one by chance.
    if (error.category() != std::generic_category() && error.category() != std::system_category()) {
        return SaveFailure::of(SaveFailure::WriteFailed);
    }
    switch (error.value()) {
    case ELOOP:
        return SaveFailure::of(SaveFailure::LinkLoop);
    case ENOENT:
        return SaveFailure::of(SaveFailure::FolderMissing);
    case ENOTDIR:
        return SaveFailure::path_through_a_file();
    case EISDIR:
        return SaveFailure::of(SaveFailure::NameIsFolder);
    case EACCES:
    case EPERM: {
        // Permission errors have several causes, so the target is examined, most specific answer
        // first: a folder of that name, another user's file in a sticky folder, then the mode
        // bits. If the target can't be examined at all, its folder is blamed.
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            return SaveFailure::of(SaveFailure::FolderNotWritable);
        }
        if (S_ISDIR(status.st_mode)) {
            return SaveFailure::of(SaveFailure::NameIsFolder);
        }
        if (is_other_users_file_in_shared_folder(path, status)) {
            return SaveFailure::of(SaveFailure::OtherUsersFile);
        }
        // Any write bit counts, whoever it belongs to: mode 0644 puts the blame on the folder,
        // 0444 on the file.
        const bool writable = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
        return SaveFailure::of(writable ? SaveFailure::FolderNotWritable
                                        : SaveFailure::ReadOnlyFile);
    }
    case EROFS:
        return SaveFailure::of(SaveFailure::ReadOnlyDrive);
    case ENOSPC:
    case EDQUOT:
        return SaveFailure::of(SaveFailure::DiskFull);
    case ENAMETOOLONG:
        return SaveFailure::of(SaveFailure::NameTooLong);
    case EINVAL:
    case EILSEQ:
        return SaveFailure::of(SaveFailure::NameRefused);
    default:
        break;
    }
    return SaveFailure::of(SaveFailure::WriteFailed);
}

// The three steps must run in this order. A failed commit is reported just like a failed write,
// since the save has succeeded only once the commit has.
SaveFailure write_text_file(const fs::path& path, std::string_view bytes) {
    auto file = AtomicOutputFile::create(path, true);
    if (!file) {
        return save_failure_from_io(file.error(), path);
    }
    if (auto written = file->write(bytes); !written) {
        return save_failure_from_io(written.error(), path);
    }
    if (auto committed = file->commit(); !committed) {
        return save_failure_from_io(committed.error(), path);
    }
    return SaveFailure::written();
}

} // namespace tavrin_engine::domain
