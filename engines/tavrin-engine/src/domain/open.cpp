/*
 * Turns a score file on disk, or the sample built into the program, into a `ScoreDocument`. Bytes
 * come in under a size limit, the MusicXML reader parses them, and the document is built from the
 * parsed score; the source text and the package are attached last, once the build has succeeded.
 * Failures travel back as `std::expected` errors: a file error is wrapped as unreadable, while a
 * refused parse goes through `open_failure_of`, which may examine the raw bytes a second time to
 * choose its kind. No state is kept between calls.
 */
#include "tavrin_engine/domain/open.hpp"

#include "tavrin_engine/domain/sample_score.hpp"

#include "score_core/musicxml/score_file.hpp"
#include "score_core/musicxml/utf8.hpp"

#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"
#include "base_core/overloaded.hpp"

namespace tavrin_engine::domain {

namespace fs = std::filesystem;
namespace musicxml = score_core::musicxml;

// Sizes are filled in only for a file over the limit, where both the size and the limit are known;
// the other failures carry a kind alone.
std::expected<std::vector<uint8_t>, FileReadError> read_whole_file(const fs::path& path,
                                                                   uint64_t limit) {
    namespace input = base_core::input_file;
    auto bytes = input::read_input(path, limit);
    if (bytes) {
        return std::move(*bytes);
    }
    const input::InputFileError& error = bytes.error();
    switch (error.kind) {
    // A directory is one case of "not regular", told apart by the error code that comes beside the
    // kind.
    case input::InputFileError::NotRegular:
        return std::unexpected(FileReadError{error.error == std::errc::is_a_directory
                                                 ? FileErrorKind::IsDirectory
                                                 : FileErrorKind::NotRegularFile});
    case input::InputFileError::TooLarge:
        return std::unexpected(FileReadError{FileErrorKind::TooLarge, error.size, error.limit});
    // Leaves the switch for the return below, where the system's own error code decides the kind.
    case input::InputFileError::System:
        break;
    }
    return std::unexpected(FileReadError{file_error_kind(error.error)});
}

namespace {

// Whether bytes that are not UTF-8 still look like a score in another encoding: a ZIP
// archive, UTF-16 text, or markup after white space and a byte-order mark.
bool looks_like_markup(std::span<const uint8_t> bytes) {
    // The size test comes first so that neither byte is read from shorter input. UTF-16 without a
    // mark falls through to the last line, which still finds little-endian text, since its `<` is
    // stored as 3C 00.
    if (bytes.size() >= 2) {
        const uint8_t a = bytes[0];
        const uint8_t b = bytes[1];
        if ((a == 'P' && b == 'K') || (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
            return true;
        }
    }
    // White space is skipped before the mark but not after it: EF BB BF 3C counts as markup, EF BB
    // BF 20 3C does not.
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\f' ||
                                bytes[i] == '\r' || bytes[i] == ' ')) {
        ++i;
    }
    // `i` is at most the size here, so the unsigned subtraction cannot wrap, and three bytes are
    // known to remain before they are compared.
    if (bytes.size() - i >= 3 && bytes[i] == 0xEF && bytes[i + 1] == 0xBB && bytes[i + 2] == 0xBF) {
        i += 3;
    }
    return i < bytes.size() && bytes[i] == '<';
}

// `bytes` must be the bytes that the reader refused, because `NotUtf8` alone does not say whether
// they were a score in another encoding or no score at all. Archive and read errors bring their
// own message along; the rest are told by kind.
OpenFailure open_failure_of(const musicxml::ScoreReadError& error, std::span<const uint8_t> bytes) {
    using E = musicxml::ScoreReadError;
    return std::visit(
        base_core::Overloaded{
            [](const E::NotMusicXml&) { return OpenFailure::of(OpenFailure::NotMusicXml); },
            [](const E::Timewise&) { return OpenFailure::of(OpenFailure::Timewise); },
            [&](const E::NotUtf8&) {
                return OpenFailure::of(looks_like_markup(bytes) ? OpenFailure::WrongEncoding
                                                                : OpenFailure::NotMusicXml);
            },
            [](const E::Archive& archive) {
                return OpenFailure::with_message(OpenFailure::Package,
                                                 archive.error.user_message());
            },
            [](const E::Read& read) {
                return OpenFailure::with_message(OpenFailure::Damaged, read.error.user_message());
            },
            [](const E::Empty&) { return OpenFailure::of(OpenFailure::EmptyScore); },
        },
        error.value);
}

} // namespace

std::expected<ReadScore, OpenFailure> read_score_file(const fs::path& path) {
    auto bytes = read_whole_file(path, base_core::input_limits::SCORE_FILE_BYTES);
    if (!bytes) {
        return std::unexpected(OpenFailure::file_unreadable(bytes.error()));
    }
    auto opened = musicxml::read_score(*bytes);
    if (!opened) {
        return std::unexpected(open_failure_of(opened.error(), *bytes));
    }
    return ReadScore{std::move(opened->score), ScoreSource{opened->text, opened->archive}};
}

std::expected<ScoreDocument, OpenFailure>
open_score_file(const fs::path& path, std::optional<uint32_t> keep_tempo, PlaybackVoice voice) {
    auto read = read_score_file(path);
    if (!read) {
        return std::unexpected(read.error());
    }
    auto document = ScoreDocument::build(std::move(read->score), document_file_name(path),
                                         keep_tempo, voice, 0);
    // `build` fails with the same `OpenFailure` that this function returns, so its result is
    // passed on unchanged.
    if (!document) {
        return document;
    }
    document->source_text = read->source.text;
    document->package = read->source.package;
    return document;
}

// Any parse error ends as the same "not a score" notice here, and the error type is plain text
// instead of `OpenFailure`. Only the source text is attached afterwards; `package` stays as the
// build left it.
std::expected<ScoreDocument, std::string> open_sample_score(PlaybackVoice voice,
                                                            std::optional<uint32_t> keep_tempo) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(SAMPLE_SCORE.data()),
                                         SAMPLE_SCORE.size());
    auto opened = musicxml::read_score_checked(bytes);
    if (!opened) {
        return std::unexpected(Notice{Notice::NotAScore{}}.text());
    }
    auto document = ScoreDocument::build_or_text(
        std::move(opened->score), std::string(SAMPLE_FILE_NAME), keep_tempo, voice, 0);
    if (!document) {
        return document;
    }
    document->source_text = opened->text;
    return document;
}

// The result is never empty, so it can be shown as it is. A path that ends in a separator has an
// empty file name and gives "score", and so does one that ends in "..".
std::string document_file_name(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return "score";
    }
    // Only a name that is valid UTF-8 is shown.
    return musicxml::is_utf8(name) ? name : "score";
}

// Applies the same limit as `read_score_file`, but flattens the failure to text, so a caller can
// no longer tell its kind.
std::expected<std::vector<uint8_t>, std::string> read_input_file(const fs::path& path) {
    auto bytes = read_whole_file(path, base_core::input_limits::SCORE_FILE_BYTES);
    if (!bytes) {
        return std::unexpected(OpenFailure::file_unreadable(bytes.error()).text());
    }
    return std::move(*bytes);
}

} // namespace tavrin_engine::domain
