/*
 * Turns the bytes of a score file, either plain MusicXML text or a zipped .mxl archive, into a
 * parsed score kept together with its text. read_score drives the work: read_archive tells the two
 * forms apart and, for an archive, reads the index entry, takes the primary score's path from it
 * and unpacks that entry; read_partwise then parses the text. Plain text is borrowed from the
 * caller's bytes until read_score copies it, while unpacked text is owned. Failures travel back as
 * std::expected values, and the first one ends the read.
 */
#include "score_core/musicxml/score_file.hpp"

#include "score_core/musicxml/utf8.hpp"
#include "score_core/musicxml/xml_tokenizer.hpp"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace score_core::musicxml {
namespace mxl {
namespace {

ScoreError read_failed(std::string message) {
    return ScoreError{ScoreError::ReadFailed{std::move(message)}};
}

ScoreError entry_error(std::string_view before, std::string_view name, std::string_view after) {
    std::string message(before);
    message.append(name);
    message.append(after);
    return read_failed(std::move(message));
}

constexpr std::string_view DAMAGED =
    "This .mxl archive is damaged. Export the score again or try another copy.";
constexpr std::string_view INVALID_INDEX =
    "This .mxl archive has an invalid META-INF/container.xml index.";
constexpr std::string_view NO_FILE_PATH =
    "The primary score in this .mxl archive has no file path.";
constexpr std::string_view INVALID_PATH =
    "The primary score in this .mxl archive has an invalid file path.";
constexpr std::string_view NO_PRIMARY = "The .mxl archive index does not identify a primary score.";

std::string_view local_name(std::string_view name) {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

// When the text is owned, the view points into this object and is valid only while the object
// lives and its string stays unchanged. When it is borrowed, it depends on the caller's bytes
// instead.
std::string_view ArchiveText::view() const {
    if (const auto* borrowed = std::get_if<std::string_view>(&text)) {
        return *borrowed;
    }
    return std::get<std::string>(text);
}

// zip_discard closes the archive without writing anything back and also releases the source that
// the archive took over in open.
void MxlArchive::Closer::operator()(zip* archive) const {
    zip_discard(archive);
}

// The archive reads from the given bytes for as long as it is open, so they must outlive the
// returned object. Both failures, no source and no readable archive, give an empty optional
// without detail.
std::optional<MxlArchive> MxlArchive::open(std::span<const uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The source reads the caller's bytes in place; it never frees or changes them.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return std::nullopt;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    // zip_open_from_source takes over the source only on success. After a failure it still belongs
    // to this function and must be freed here; after a success, freeing it would release it twice.
    if (archive == nullptr) {
        zip_source_free(source);
        return std::nullopt;
    }
    MxlArchive opened;
    opened.handle_.reset(archive);
    return opened;
}

// Both signatures begin with "PK": 03 04 opens the first entry of an ordinary zip, and 05 06 is
// the end record with which a zip without entries starts. read_archive treats anything else as
// plain text.
bool is_archive(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0x50 || bytes[1] != 0x4B) {
        return false;
    }
    return (bytes[2] == 0x03 && bytes[3] == 0x04) || (bytes[2] == 0x05 && bytes[3] == 0x06);
}

// Unpacks one entry into memory, giving at most limit bytes. Name, method, encryption, kind of
// entry and declared size are settled before data is read, and the loop then holds the data to the
// declared size.
std::expected<std::string, ScoreError> read_entry(const MxlArchive& archive, std::string_view name,
                                                  uint64_t limit) {
    const auto no_entry = [&] {
        return std::unexpected(
            entry_error("This .mxl archive has no readable entry at ", name, "."));
    };
    zip_t* handle = archive.handle();
    // libzip takes the name as a C string, which ends at the first null byte. Without this test, a
    // name made of "a", a null byte and "b" would look up "a" and return the wrong entry.
    if (name.find('\0') != std::string_view::npos) {
        return no_entry();
    }
    const std::string wanted(name);
    const zip_int64_t index = zip_name_locate(handle, wanted.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) {
        return no_entry();
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    zip_stat_init(&stat);
    constexpr zip_uint64_t NEEDED =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if (zip_stat_index(handle, entry, ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & NEEDED) != NEEDED ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) ||
        stat.encryption_method != ZIP_EM_NONE) {
        return no_entry();
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(handle, entry, 0));
    if (!file) {
        return no_entry();
    }

    const char* stored_name = zip_get_name(handle, entry, ZIP_FL_ENC_RAW);
    const std::string_view own_name = stored_name != nullptr ? stored_name : "";
    bool symlink = false;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // In zips made on Unix, the upper 16 bits of the external attributes hold the file mode. For
    // 0xA1FF0000 the shift gives 0xA1FF and the mask leaves 0xA000, which equals S_IFLNK, so the
    // entry is a link whose data would be a target path and not a score.
    if (zip_file_get_external_attributes(handle, entry, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    }
    if (own_name.ends_with('/') || own_name.ends_with('\\') || symlink) {
        return std::unexpected(entry_error("The .mxl entry at ", name, " is not a file."));
    }

    const uint64_t declared = stat.size;
    const auto too_large = [&] {
        return std::unexpected(entry_error("The .mxl entry at ", name, " is too large to open."));
    };
    // This has to come before the reserve below, so that a huge declared size can't cause a huge
    // allocation. A size equal to limit is still allowed.
    if (declared > limit) {
        return too_large();
    }
    const auto unreadable = [&] {
        return std::unexpected(
            entry_error("The .mxl entry at ", name, " could not be read in full."));
    };

    // Reads until the entry ends (the CRC is checked there), stopping one byte past the
    // limit, and one byte past the declared size: more data than declared is a bad entry.
    std::string bytes;
    bytes.reserve(static_cast<size_t>(declared));
    std::array<char, 65536> chunk{};
    while (true) {
        // Asking for one byte more than declared makes the loop reach the end of the entry. With
        // 10 bytes declared, the first read asks for 11 and gets 10, and the second asks for 1 and
        // gets 0; an eleventh byte would be caught below.
        const uint64_t room = std::min(limit, declared) + 1 - bytes.size();
        const auto wanted_now = static_cast<zip_uint64_t>(std::min<uint64_t>(room, chunk.size()));
        const zip_int64_t got = zip_fread(file.get(), chunk.data(), wanted_now);
        if (got < 0) {
            return unreadable();
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk.data(), static_cast<size_t>(got));
        if (bytes.size() > declared) {
            if (bytes.size() > limit) {
                return too_large();
            }
            return unreadable();
        }
    }
    if (bytes.size() > limit) {
        return too_large();
    }
    if (bytes.size() != declared) {
        return std::unexpected(entry_error("The .mxl entry at ", name, " has an invalid size."));
    }
    return bytes;
}

// Accepts only relative paths of plain pieces joined by slashes. "scores/a.xml" passes; "/a.xml",
// "a//b", "a/" and an empty path fail through an empty piece, and "../a.xml" fails through its dot
// piece. Colon, backslash and the null byte are refused anywhere.
bool is_valid_entry_path(std::string_view path) {
    if (path.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) {
        return false;
    }
    while (true) {
        const size_t slash = std::min(path.find('/'), path.size());
        const std::string_view piece = path.substr(0, slash);
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
        if (slash == path.size()) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

// Walks the index once, with depth as the number of open elements, and takes the first rootfile
// directly inside a rootfiles element of the container root. The walk goes on after a match, so an
// index that breaks later is still refused.
std::expected<std::string, ScoreError> find_primary_path(std::string_view index) {
    const auto invalid = [] { return std::unexpected(read_failed(std::string(INVALID_INDEX))); };
    XmlTokenizer tokenizer(index);
    size_t depth = 0;
    bool root_seen = false;
    bool in_rootfiles = false;
    std::optional<std::string> path;
    while (true) {
        const auto event = tokenizer.next();
        if (!event) {
            return invalid();
        }
        switch (event->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty: {
            const std::string_view name = local_name(event->name);
            if (depth == 0) {
                if (root_seen || name != "container") {
                    return invalid();
                }
                root_seen = true;
            } else if (depth == 1) {
                in_rootfiles = event->kind == XmlEventKind::Start && name == "rootfiles";
            } else if (depth == 2 && in_rootfiles && !path && name == "rootfile") {
                const XmlAttribute* full_path = event->find_attribute_exact("full-path");
                // Only the first rootfile is examined: if it lacks full-path, the search fails
                // without trying a later one.
                if (full_path == nullptr) {
                    return std::unexpected(read_failed(std::string(NO_FILE_PATH)));
                }
                auto decoded = decode_xml_text(full_path->raw_value);
                if (!decoded) {
                    return invalid();
                }
                if (!is_valid_entry_path(*decoded)) {
                    return std::unexpected(read_failed(std::string(INVALID_PATH)));
                }
                path = std::move(*decoded);
            }
            if (event->kind == XmlEventKind::Start) {
                ++depth;
            }
            break;
        }
        case XmlEventKind::End:
            if (depth == 0) {
                return invalid();
            }
            --depth;
            if (depth == 1) {
                in_rootfiles = false;
            }
            break;
        case XmlEventKind::Eof:
            if (depth != 0) {
                return invalid();
            }
            if (!path) {
                return std::unexpected(read_failed(std::string(NO_PRIMARY)));
            }
            return std::move(*path);
        default:
            break;
        }
    }
}

// Plain text comes back as a view into bytes with no entry path, so the caller's bytes must
// outlive that result. Both forms are checked for UTF-8 here, and a reported offset counts from
// the start of the XML text, not of the archive.
std::expected<ArchiveText, ScoreReadError> read_archive(std::span<const uint8_t> bytes) {
    const auto as_archive_error = [](ScoreError error) {
        return std::unexpected(ScoreReadError{ScoreReadError::Archive{std::move(error)}});
    };
    if (!is_archive(bytes)) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (const auto bad = find_utf8_error(text)) {
            return std::unexpected(ScoreReadError{ScoreReadError::NotUtf8{*bad}});
        }
        return ArchiveText{text, std::nullopt};
    }
    const auto archive = MxlArchive::open(bytes);
    if (!archive) {
        return as_archive_error(read_failed(std::string(DAMAGED)));
    }
    auto index = read_entry(*archive, INDEX_PATH, INDEX_LIMIT);
    if (!index) {
        return as_archive_error(std::move(index.error()));
    }
    auto path = find_primary_path(*index);
    if (!path) {
        return as_archive_error(std::move(path.error()));
    }
    auto score = read_entry(*archive, *path, SCORE_LIMIT);
    if (!score) {
        return as_archive_error(std::move(score.error()));
    }
    if (const auto bad = find_utf8_error(*score)) {
        return std::unexpected(ScoreReadError{ScoreReadError::NotUtf8{*bad}});
    }
    return ArchiveText{std::move(*score), std::move(*path)};
}

} // namespace mxl

std::expected<OpenedScore, ScoreReadError> read_score(std::span<const uint8_t> bytes) {
    auto unpacked = mxl::read_archive(bytes);
    if (!unpacked) {
        return std::unexpected(std::move(unpacked.error()));
    }
    auto score = read_partwise(unpacked->view());
    if (!score) {
        return std::unexpected(std::move(score.error()));
    }
    OpenedScore opened;
    opened.score = std::move(*score);
    // Parsing has to be finished before this point, because the owned string is moved out of
    // unpacked here. Borrowed text is copied, so opened.text does not depend on the caller's
    // bytes.
    if (auto* owned = std::get_if<std::string>(&unpacked->text)) {
        opened.text = std::make_shared<const std::string>(std::move(*owned));
    } else {
        opened.text = std::make_shared<const std::string>(unpacked->view());
    }
    if (unpacked->entry_path) {
        opened.archive = std::make_shared<const MxlSource>(MxlSource{
            std::move(*unpacked->entry_path), std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    return opened;
}

std::expected<OpenedScore, ScoreError> read_score_checked(std::span<const uint8_t> bytes) {
    auto opened = read_score(bytes);
    if (!opened) {
        return std::unexpected(opened.error().to_score_error());
    }
    return std::move(*opened);
}

} // namespace score_core::musicxml
