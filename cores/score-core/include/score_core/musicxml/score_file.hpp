#pragma once

#include "score_core/model/score.hpp"
#include "score_core/musicxml/reader.hpp"
#include "score_core/score_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct zip; // libzip's archive handle

// Opening a score file's bytes: plain MusicXML text, or a compressed MusicXML archive
// (.mxl) told apart by its first four bytes. Nothing here touches the disk.
namespace score_core::musicxml {

// Where a score read from a compressed archive came from.
struct MxlSource {
    std::string entry_path;             // the primary score's path inside the archive
    std::vector<uint8_t> archive_bytes; // the whole archive, as it was opened

    bool operator==(const MxlSource&) const = default;
};

// What opening a score file yields. The text and the archive are shared read-only with
// later saves.
struct OpenedScore {
    model::Score score;
    std::shared_ptr<const std::string> text;  // the score-partwise text that was read
    std::shared_ptr<const MxlSource> archive; // set exactly when the input was an archive
};

// Reads a whole score file: unpacks an archive, checks that the text is UTF-8 and reads it.
std::expected<OpenedScore, ScoreReadError> read_score(std::span<const uint8_t> bytes);

// The same, with the error as a ScoreError.
std::expected<OpenedScore, ScoreError> read_score_checked(std::span<const uint8_t> bytes);

namespace mxl {

// Size limits of archive entries, in uncompressed bytes.
inline constexpr uint64_t INDEX_LIMIT = 65536;
inline constexpr uint64_t SCORE_LIMIT = 67108864;
inline constexpr std::string_view INDEX_PATH = "META-INF/container.xml";

// The score text of a file: borrowed from the input for plain text, owned for an archive
// entry, which also gives its path.
struct ArchiveText {
    std::variant<std::string_view, std::string> text;
    std::optional<std::string> entry_path;

    std::string_view view() const;
};

// An archive opened over bytes that the caller keeps alive.
class MxlArchive {
public:
    static std::optional<MxlArchive> open(std::span<const uint8_t> bytes);

    zip* handle() const { return handle_.get(); }

private:
    struct Closer {
        void operator()(zip* archive) const;
    };
    std::unique_ptr<zip, Closer> handle_;
};

// True when the bytes begin with a ZIP local file header or end record.
bool is_archive(std::span<const uint8_t> bytes);

std::expected<ArchiveText, ScoreReadError> read_archive(std::span<const uint8_t> bytes);

// The entry named exactly `name`, read whole within `limit` bytes.
std::expected<std::string, ScoreError> read_entry(const MxlArchive& archive, std::string_view name,
                                                  uint64_t limit);

// The primary score path named by the bytes of META-INF/container.xml.
std::expected<std::string, ScoreError> find_primary_path(std::string_view index);

// The path rules for the primary score: relative, "/"-separated, no empty, "." or ".."
// piece, and no NUL, ":" or "\".
bool is_valid_entry_path(std::string_view path);

} // namespace mxl
} // namespace score_core::musicxml
