#pragma once

#include "score_core/musicxml/score_file.hpp"
#include "score_core/score_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace platform_core::dialog {
class AtomicOutputFile;
}

// Writes a compressed MusicXML archive anew with a corrected root document.
namespace tavrin_engine::domain {

// The largest corrected root text the rebuild accepts (64 MiB).
inline constexpr uint64_t MAX_REBUILT_ROOT_BYTES = 67'108'864;

// Writes `package`'s archive into `file` with the root entry's data replaced by `text`.
// Without a text the archive bytes are written exactly as they were opened. Otherwise
// "mimetype" (unless it is the root) goes first, every other entry is copied as stored
// (local header, data and data descriptor byte for byte) in the archive's order, the
// root entry is written anew under the same name with its compression method, date,
// time and attributes, and the archive comment is kept. Committing `file` is the
// caller's. Failures: a write error of `file` as Io; a text over the limit or an archive
// that cannot be rebuilt as InvalidRequest with the text shown to the user.
std::expected<void, score_core::ScoreError>
rebuild_mxl_package(const score_core::musicxml::MxlSource& package,
                    platform_core::dialog::AtomicOutputFile& file,
                    std::optional<std::string_view> text);

} // namespace tavrin_engine::domain
